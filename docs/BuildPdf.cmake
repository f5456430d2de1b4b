# Turns the instructions' groff source into the PDF.
#   cmake -DGROFF=<groff> -DSOURCE=<instructions.ms> -DOUTPUT=<pdf> -P BuildPdf.cmake
# groff writes the PDF to its standard output; it goes to a temporary file first
# so a failed run never leaves a truncated document behind.
execute_process(
  COMMAND "${GROFF}" -t -ms -Tpdf "${SOURCE}"
  OUTPUT_FILE "${OUTPUT}.part"
  ERROR_VARIABLE messages
  RESULT_VARIABLE result)
file(SIZE "${OUTPUT}.part" size)
if(NOT result EQUAL 0 OR size EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "groff could not build the instructions (${result}):\n${messages}")
endif()
if(messages)
  message(WARNING "groff: ${messages}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")

# Compresses one file the way Debian wants manual pages and changelogs: best
# compression and no name or time stamp in the header, so that every build of
# the same text gives the same bytes.
#   cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P Gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(
  COMMAND "${GZIP}" -9 -n -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.part"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "gzip could not compress ${INPUT} (${result})")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")

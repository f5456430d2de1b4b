# Where Tonelane's files go when installed, relative to the install prefix.
# Included by the self-check (which compiles these places in), the instructions
# and the install rules, so that all three agree. Each folder that needs the
# names includes this file again: CMake variables live per folder.
include(GNUInstallDirs)

# Tonelane is a game, so it lives where Debian's policy puts games: the program
# in games/, its own data under share/games/, its manual page in section 6.
set(TONELANE_INSTALL_BINDIR "games")
set(TONELANE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tonelane")
set(TONELANE_INSTALL_SONGDIR "${CMAKE_INSTALL_DATAROOTDIR}/games/tonelane")
set(TONELANE_INSTALL_MAN6DIR "${CMAKE_INSTALL_MANDIR}/man6")
set(TONELANE_INSTRUCTIONS_NAME "Tonelane Instructions.pdf")
set(TONELANE_DEMO_SONG_NAME "first-light.mid")

# The self-check also looks relative to the running program, so an installed
# tree that was moved (a package unpacked into a scratch root) still finds its
# files.
foreach(dir BINDIR DOCDIR SONGDIR)
  if(IS_ABSOLUTE "${TONELANE_INSTALL_${dir}}")
    set(TONELANE_INSTALL_FULL_${dir} "${TONELANE_INSTALL_${dir}}")
  else()
    set(TONELANE_INSTALL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${TONELANE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(dir DOCDIR SONGDIR)
  file(RELATIVE_PATH TONELANE_BINDIR_TO_${dir} "${TONELANE_INSTALL_FULL_BINDIR}" "${TONELANE_INSTALL_FULL_${dir}}")
endforeach()

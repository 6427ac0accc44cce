# What is installed: the programs, their manuals and bash completions, the
# documentation and the example board; and CPack's Debian package and
# Windows zip of it. Included from the top CMakeLists.txt.
include(GNUInstallDirs)
if(NOT WIN32)
  add_subdirectory(${PROJECT_SOURCE_DIR}/completions ${CMAKE_BINARY_DIR}/completions)
endif()
install(TARGETS rulesmod pollmaint polltool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's notes in .comment are of no use in a package.
if(NOT WIN32 AND CMAKE_OBJCOPY)
  foreach(program rulesmod pollmaint polltool)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")")
  endforeach()
endif()

# The short README and the manuals name the example board (and the README
# the manuals) where each package puts them; the zip's README and LICENSE
# have CR LF line ends, as Windows' own editors want them.
if(WIN32)
  set(BOARD_MANUALS "rulesmod.txt, pollmaint.txt and polltool.txt beside this file")
  set(BOARD_EXAMPLE_BOARD "examples\\board beside this file")
  set(BOARD_EXAMPLE_COMMANDS "xcopy /E /I examples\\board %TEMP%\\board && cd /d %TEMP%\\board && rulesmod")
  set(BOARD_LICENCE_FILE LICENSE.txt)
  set(BOARD_MANUAL_EXAMPLE_BOARD "examples\\eboard")
  set(BOARD_MANUAL_EXAMPLE_COPY "xcopy /E /I examples\\eboard %TEMP%\\eboard\ncd /d %TEMP%\\eboard")
  set(board_readme ${CMAKE_BINARY_DIR}/packaging/README.txt)
else()
  set(BOARD_MANUALS "man rulesmod, man pollmaint, man polltool")
  set(BOARD_EXAMPLE_BOARD "/usr/share/doc/board-maintenance/examples/board")
  set(BOARD_EXAMPLE_COMMANDS "cp -R /usr/share/doc/board-maintenance/examples/board /tmp/board && cd /tmp/board && rulesmod")
  set(BOARD_LICENCE_FILE copyright)
  set(BOARD_MANUAL_EXAMPLE_BOARD "/usr/share/doc/board\\-maintenance/examples/board")
  set(BOARD_MANUAL_EXAMPLE_COPY "cp \\-R /usr/share/doc/board\\-maintenance/examples/board /tmp/board\ncd /tmp/board")
  set(board_readme ${CMAKE_BINARY_DIR}/packaging/README)
endif()

# The Unicode version of the column table the report measures with.
file(STRINGS ${PROJECT_SOURCE_DIR}/platform/text_columns_table.inc board_unicode_line REGEX "unicode_version = ")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" BOARD_UNICODE_VERSION "${board_unicode_line}")

# The manuals, with the version and date filled in; compressed for the
# package, as text for the Windows zip.
set(board_manuals rulesmod pollmaint polltool)
set(board_manual_outputs)
foreach(manual IN LISTS board_manuals)
  configure_file(${PROJECT_SOURCE_DIR}/man/${manual}.1.in ${CMAKE_BINARY_DIR}/man/${manual}.1 @ONLY)
  if(WIN32)
    find_program(BOARD_GROFF groff)
    if(BOARD_GROFF)
      # As text with CR LF line ends, as Windows' own editors want them.
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${manual}.txt
        COMMAND ${BOARD_GROFF} -man -Tutf8 -P-cbou ${CMAKE_BINARY_DIR}/man/${manual}.1 > ${CMAKE_BINARY_DIR}/man/${manual}.lf
        COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_BINARY_DIR}/man/${manual}.lf -DOUT=${CMAKE_BINARY_DIR}/man/${manual}.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
        DEPENDS ${CMAKE_BINARY_DIR}/man/${manual}.1 ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake VERBATIM)
      list(APPEND board_manual_outputs ${CMAKE_BINARY_DIR}/man/${manual}.txt)
      install(FILES ${CMAKE_BINARY_DIR}/man/${manual}.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
  else()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${manual}.1.gz
      COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${manual}.1 > ${CMAKE_BINARY_DIR}/man/${manual}.1.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/${manual}.1 VERBATIM)
    list(APPEND board_manual_outputs ${CMAKE_BINARY_DIR}/man/${manual}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${manual}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The changelog in Debian's format, dated from the release date.
execute_process(COMMAND date -u -R -d "${BOARD_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE BOARD_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
if(NOT WIN32)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  list(APPEND board_manual_outputs ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # lintian's tags that are no fault of the package, each with its reason.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME board-maintenance)
else()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt ${CMAKE_BINARY_DIR}/packaging/NOTICES.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
add_custom_target(manuals ALL DEPENDS ${board_manual_outputs})

configure_file(${PROJECT_SOURCE_DIR}/packaging/README.in ${CMAKE_BINARY_DIR}/packaging/README.lf @ONLY)
if(WIN32)
  # NOTICES: the licences of what the static linking puts into the .exe
  # files (winpthreads, the GCC runtime), which ask for them in binary
  # copies.
  foreach(text README LICENSE NOTICES)
    if(text STREQUAL README)
      set(text_in ${CMAKE_BINARY_DIR}/packaging/README.lf)
    elseif(text STREQUAL LICENSE)
      set(text_in ${PROJECT_SOURCE_DIR}/LICENSE)
    else()
      set(text_in ${PROJECT_SOURCE_DIR}/packaging/NOTICES.txt)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${text_in} -DOUT=${CMAKE_BINARY_DIR}/packaging/${text}.txt
      -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
else()
  configure_file(${CMAKE_BINARY_DIR}/packaging/README.lf ${board_readme} COPYONLY)
endif()
install(FILES ${board_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/file-formats.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # Documentation over 4 KB is compressed, as Debian has it.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/docs/file-formats.md.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/file-formats.md > ${CMAKE_BINARY_DIR}/docs/file-formats.md.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/file-formats.md VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/docs/file-formats.md.gz)
  install(FILES ${CMAKE_BINARY_DIR}/docs/file-formats.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/board DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME board-maintenance)
set(CPACK_PACKAGE_VERSION "${BOARD_VERSION}")
set(CPACK_PACKAGE_VENDOR "The board maintenance tools authors")
set(CPACK_PACKAGE_CONTACT "The board maintenance tools authors <maintainers@board-maintenance.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance programs for a bulletin-board host's games and polls")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${board_readme}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The bash completions the package installs work only with it.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
  # The versions the binaries need, read from them (dpkg-dev's
  # dpkg-shlibdeps); without it, the least this build's toolchain needs.
  find_program(BOARD_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BOARD_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Console programs for the operator of a multi-user bulletin-board host,
each run through a dialogue or from a script:

 - rulesmod edits the rules file of the space strategy game Vorkanes;
 - pollmaint compiles a poll question source into the poll booth's
   question file and clears chosen questions' answers;
 - polltool checks a question source, gives a source back from the
   question file, and reports what users answered.

Every file is replaced in one step, keeping its owner and bits, and the
poll files keep a backup generation.")
endif()
include(CPack)

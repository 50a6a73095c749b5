# Packages: a Debian package of the Linux programs, a zip of flashdl.exe.
#
# Both are CPack's, from the one project version. `make package` runs them;
# tests/package checks what they hold.

set(CPACK_PACKAGE_NAME flashdl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "flashdl developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware download for eight 56K modem models")
set(CPACK_STRIP_FILES ON)
# Directories as Debian wants them, whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The version resource: what Explorer's Properties show.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
  target_sources(flashdl PRIVATE ${CMAKE_BINARY_DIR}/version.rc)
  target_sources(flashdl-cli PRIVATE ${CMAKE_BINARY_DIR}/version.rc)

  # Notepad reads either line end, older ones only CR LF. Its list of
  # models is the catalogue's rows.
  include(${CMAKE_CURRENT_LIST_DIR}/model_rows.cmake)
  configure_file(${CMAKE_SOURCE_DIR}/docs/windows-readme.txt.in ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS flashdl flashdl-cli RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME flashdl-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

# Manual pages and the changelog are installed compressed, without the
# time stamp gzip would put in (the package is then the same on each build).
find_program(GZIP gzip REQUIRED)
set(doc_gz "")
foreach(page flashdl.1 flashdl-modem.1 flashdl-image.1 changelog)
  set(out ${CMAKE_BINARY_DIR}/docs/${page}.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
                     COMMAND sh -c "${GZIP} -9nc \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/docs/${page} ${out}
                     DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} VERBATIM)
  list(APPEND doc_gz ${out})
endforeach()
add_custom_target(flashdl-docs ALL DEPENDS ${doc_gz})

install(FILES ${CMAKE_BINARY_DIR}/docs/flashdl.1.gz ${CMAKE_BINARY_DIR}/docs/flashdl-modem.1.gz
              ${CMAKE_BINARY_DIR}/docs/flashdl-image.1.gz
        DESTINATION share/man/man1)
install(FILES README.md docs/copyright ${CMAKE_BINARY_DIR}/docs/changelog.gz DESTINATION share/doc/flashdl)
# The JSON Schema of the run record (flashdl --json, flashdl-station --results).
install(FILES schema/flashdl-record.schema.json schema/flashdl-status.schema.json DESTINATION share/flashdl)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # flashdl_VERSION_ARCH.deb
set(FLASHDL_MAINTAINER "flashdl developers <flashdl@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FLASHDL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies from the binaries themselves
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long text.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "flashdl finds a 56K modem on one of the serial ports COM1 to COM4\n"
       "(USB serial adapters included), identifies its model and rewrites its\n"
       "firmware by the model's fixed script of AT commands and S-record or\n"
       "Intel HEX images, in one small window.\n"
       "\n"
       "A simulated modem, on a COM port or on a pty (flashdl-modem), checks\n"
       "every record of the real image files before a real modem is touched.")
include(CPack)

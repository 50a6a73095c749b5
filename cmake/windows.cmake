# The Windows programs' own parts beyond the system's sources: the seam that
# win32.h routes calls through, and the link of a hardened executable.
#
# ASLR with high entropy needs a relocatable image (--dynamicbase keeps the
# .reloc section); DEP is --nxcompat. Newer binutils default to all three,
# older ones to none, so they are asked for and tests/package checks them.
file(GLOB FLASHDL_WIN_SEAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win/*.c)
list(APPEND FLASHDL_WIN_SEAM_SOURCES ${CMAKE_SOURCE_DIR}/platform/run_events.c)
set(FLASHDL_WIN_HARDENING -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
target_sources(flashdl PRIVATE ${FLASHDL_WIN_SEAM_SOURCES})
target_link_options(flashdl PRIVATE ${FLASHDL_WIN_HARDENING})

# flashdl-cli.exe: the same system and seam, a console program (cmd.exe
# waits for it and %ERRORLEVEL% holds its status) whose operator is the
# driver's, on the driver's Windows half, with the command line's one
# argument table, texts and record. The JSON library is header-only: its
# headers alone are put where the cross compiler looks, never the host's
# whole /usr/include.
find_path(FLASHDL_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FLASHDL_JSON_DIR)
  message(FATAL_ERROR "no nlohmann/json.hpp: install nlohmann-json3-dev (make deps)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
file(CREATE_LINK ${FLASHDL_JSON_DIR}/nlohmann ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)
set(lib ${CMAKE_SOURCE_DIR}/lib)
set(programs ${CMAKE_SOURCE_DIR}/programs)
add_executable(flashdl-cli ${FLASHDL_SYSTEM_SOURCES} ${FLASHDL_WIN_SEAM_SOURCES} src/ui/flashdl.rc
               ${programs}/flashdl-cli/main.cpp ${programs}/flashdl-cli/command_port_win.cpp
               ${lib}/driver/steps.cpp ${lib}/driver/operator.cpp ${lib}/driver/driver_win.cpp
               ${lib}/driver/run_record.cpp ${lib}/driver/system_view.cpp ${lib}/driver/sha256_bcrypt.cpp
               ${lib}/driver/sha256_text.cpp ${lib}/driver/loader_advice.cpp
               ${lib}/common/program_args.cpp ${lib}/common/utc_time.cpp
               ${programs}/flashdl/command_args.cpp ${programs}/flashdl/command_text.cpp
               ${programs}/flashdl/record.cpp ${programs}/flashdl/record_from_run.cpp ${programs}/flashdl/progress_line.cpp platform/escape.cpp)
target_include_directories(flashdl-cli PRIVATE src platform platform/user platform/comm ${lib}/driver ${programs}/flashdl
                           ${lib}/common)
target_include_directories(flashdl-cli SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/json-include)
# gmtime_r, as the record's times use it, is mingw's only when asked for.
target_compile_definitions(flashdl-cli PRIVATE FLASHDL_VERSION="${PROJECT_VERSION}" _POSIX_THREAD_SAFE_FUNCTIONS)
target_link_libraries(flashdl-cli PRIVATE bcrypt)
target_link_options(flashdl-cli PRIVATE -static ${FLASHDL_WIN_HARDENING})

# For the tests under Wine only, never packaged: a Ctrl-Break for the
# program it starts (tests/wine/ctrl_break.c says why Wine needs it).
add_executable(ctrl-break tests/wine/ctrl_break.c)

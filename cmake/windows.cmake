# The Windows program's own parts beyond the system's sources: the seam that
# win32.h routes two calls through, and the link of a hardened executable.
#
# ASLR with high entropy needs a relocatable image (--dynamicbase keeps the
# .reloc section); DEP is --nxcompat. Newer binutils default to all three,
# older ones to none, so they are asked for and tests/package checks them.
file(GLOB FLASHDL_WIN_SEAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win/*.c)
list(APPEND FLASHDL_WIN_SEAM_SOURCES ${CMAKE_SOURCE_DIR}/platform/run_events.c)
target_sources(flashdl PRIVATE ${FLASHDL_WIN_SEAM_SOURCES})
target_link_options(flashdl PRIVATE -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# The Windows program's own parts beyond the system's sources: the seam that
# win32.h routes two calls through, and the link of a hardened executable.
#
# ASLR with high entropy needs a relocatable image (--dynamicbase keeps the
# .reloc section); DEP is --nxcompat. Newer binutils default to all three,
# older ones to none, so they are asked for and tests/package checks them.
add_subdirectory(${CMAKE_SOURCE_DIR}/platform/win ${CMAKE_BINARY_DIR}/platform/win)
target_sources(flashdl PRIVATE ${CMAKE_SOURCE_DIR}/platform/win/seam.c)
target_link_libraries(flashdl PRIVATE flashdl_win_com_name)
target_link_options(flashdl PRIVATE -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

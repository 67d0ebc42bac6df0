# The part of a cross build that every board's toolchain file shares: set
# CMAKE_SYSTEM_PROCESSOR, MODEMFIND_ARCHITECTURE (the Debian architecture of
# the boards, which the packages and the board test follow), the compilers'
# MODEMFIND_TRIPLET, the user-mode emulator MODEMFIND_QEMU and, where the
# oldest core claimed is not the emulator's default, MODEMFIND_QEMU_CPU; then
# include this. Debian's cross compilers, their libraries under /usr/TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MODEMFIND_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MODEMFIND_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${MODEMFIND_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MODEMFIND_EMULATOR ${MODEMFIND_QEMU} REQUIRED)
# No sysroot (-L, QEMU_LD_PREFIX): the boards' programs are static, and a
# library they wrongly needed must not be found here when a board lacks it.
# A dynamic build's (cmake/debian-*.cmake) loads Debian's own runtime for its
# architecture, installed beside this machine's (multiarch), at its own path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MODEMFIND_EMULATOR})
if(MODEMFIND_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${MODEMFIND_QEMU_CPU})
endif()

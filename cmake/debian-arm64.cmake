# Cross build as Debian's arm64 package is built (debian/rules): the C and
# C++ runtime shared. The tests run under qemu-aarch64, the libraries taken
# from the toolchain's runtime in /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MODEMFIND_ARCHITECTURE arm64)
set(MODEMFIND_TRIPLET aarch64-linux-gnu)
set(MODEMFIND_QEMU qemu-aarch64)
set(MODEMFIND_QEMU_SYSROOT /usr/${MODEMFIND_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

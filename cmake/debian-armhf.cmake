# Cross build as Debian's armhf package is built (debian/rules): Debian's
# own armhf toolchain, ARMv7 Thumb-2 code, the C and C++ runtime shared.
# The tests run under qemu-arm on an ARMv7 core, the libraries taken from
# the toolchain's runtime in /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MODEMFIND_ARCHITECTURE armhf)
set(MODEMFIND_TRIPLET arm-linux-gnueabihf)
set(MODEMFIND_QEMU qemu-arm)
set(MODEMFIND_QEMU_CPU cortex-a7)  # the Pi 2's: Debian's armhf baseline is ARMv7
set(MODEMFIND_QEMU_SYSROOT /usr/${MODEMFIND_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

# Cross build as Debian's armhf package is built (debian/rules): Debian's
# own armhf toolchain, ARMv7 Thumb-2 code, the C and C++ runtime shared.
# The tests run under qemu-arm on an ARMv7 core with Debian's armhf runtime
# (libc6:armhf, libstdc++6:armhf, installed beside this machine's), as the
# package loads it. Not with -L /usr/arm-linux-gnueabihf, the cross
# toolchain's copy: under Debian 12's qemu-user (7.2) every child such a
# program forks crashes or hangs before it runs a line.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MODEMFIND_ARCHITECTURE armhf)
set(MODEMFIND_TRIPLET arm-linux-gnueabihf)
set(MODEMFIND_QEMU qemu-arm)
set(MODEMFIND_QEMU_CPU cortex-a7)  # the Pi 2's: Debian's armhf baseline is ARMv7
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

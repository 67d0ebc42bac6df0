# Cross build for every 32-bit ARM board from ARMv6 on (the Raspberry Pi
# Zero and Pi 1's ARM1176 to ARMv8 cores in 32-bit mode), packaged as armhf,
# which 32-bit Raspberry Pi OS calls its ARMv6 userland too. Debian's armhf
# toolchain cannot serve: its static C library is ARMv7 Thumb-2 code. The
# armel one's is ARMv5TE; with ARMv6KZ in ARM state for our own code (ARMv6K
# for the byte and word atomics that a signal handler may touch) the static
# program runs on ARMv6 and later, whatever the userland's float ABI.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MODEMFIND_ARCHITECTURE armhf)
set(MODEMFIND_TRIPLET arm-linux-gnueabi)
set(MODEMFIND_QEMU qemu-arm)
set(MODEMFIND_QEMU_CPU arm1176)  # the oldest core claimed: the tests run on it
set(CMAKE_C_FLAGS_INIT "-march=armv6kz -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6kz -marm")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

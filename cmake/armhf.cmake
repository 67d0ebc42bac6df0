# Cross build for ARMv7 boards (armhf); tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MODEMFIND_ARCHITECTURE armhf)
set(MODEMFIND_TRIPLET arm-linux-gnueabihf)
set(MODEMFIND_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

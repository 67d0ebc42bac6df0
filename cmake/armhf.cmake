# Cross build for ARMv7 boards (armhf) with Debian's cross compiler; tests run
# under user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The Debian architecture of the boards, which the packages and the board test follow.
set(MODEMFIND_ARCHITECTURE armhf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_ARM qemu-arm REQUIRED)
# No sysroot (-L, QEMU_LD_PREFIX): the programs are static, and a library
# they wrongly needed must not be found here when a board lacks it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})

# Cross build for 64-bit ARM boards (arm64, aarch64); tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MODEMFIND_ARCHITECTURE arm64)
set(MODEMFIND_TRIPLET aarch64-linux-gnu)
set(MODEMFIND_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

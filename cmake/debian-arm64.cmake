# Cross build as Debian's arm64 package is built (debian/rules): the C and
# C++ runtime shared. The tests run under qemu-aarch64 with Debian's arm64
# runtime (libc6:arm64, libstdc++6:arm64, installed beside this machine's),
# as the package loads it; not with -L /usr/aarch64-linux-gnu, under which
# Debian 12's qemu-user (7.2) hangs every child the program forks.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MODEMFIND_ARCHITECTURE arm64)
set(MODEMFIND_TRIPLET aarch64-linux-gnu)
set(MODEMFIND_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

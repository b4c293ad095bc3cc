# Cross-building for arm64 with Debian's cross compiler against an arm64
# Debian root in a folder (scripts/test-arm64.sh makes it): EDACS_ARM64_ROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_SYSROOT $ENV{EDACS_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$ENV{EDACS_ARM64_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{EDACS_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:$ENV{EDACS_ARM64_ROOT}/usr/share/pkgconfig")
# Tests and the programs they start run under qemu's user-mode emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L $ENV{EDACS_ARM64_ROOT})

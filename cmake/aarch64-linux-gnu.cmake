# Cross-compiling the arm64 release with Debian's g++-aarch64-linux-gnu: the
# C library and libstdc++ come with the cross compiler, the other static
# libraries from QIV_SYSROOT (scripts/bootstrap-release.sh sysroot). Build
# tools compiled for arm64 (the asset embedder) run under qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
if(NOT QIV_SYSROOT)
  set(QIV_SYSROOT "$ENV{QIV_SYSROOT}")
endif()
if(NOT QIV_SYSROOT)
  message(FATAL_ERROR "give the arm64 library folder: -DQIV_SYSROOT=<folder> (scripts/bootstrap-release.sh sysroot)")
endif()
# The compiler checks run in projects of their own, which see only the
# environment and the variables listed here.
set(ENV{QIV_SYSROOT} "${QIV_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QIV_SYSROOT)
set(CMAKE_FIND_ROOT_PATH "${QIV_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${QIV_SYSROOT}/usr/include")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)

# Cross build for 32-bit little-endian MIPS with Debian's cross compiler. The target's
# libraries and header-only dependencies come from the sysroot that scripts/prepare-mipsel
# unpacks under the build tree; the C library is the cross compiler's own. Test programs run
# under qemu-mipsel, and everything is linked statically, so the emulator needs no libraries.
#
# time_t stays 32 bits here: the target's c-ares (and OpenSSL, for the comparison build) were
# built that way and c-ares takes struct timeval across its interface, so _TIME_BITS=64 would
# break that interface.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

if(NOT VEXIL_SYSROOT)
  get_filename_component(VEXIL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-mipsel/sysroot" ABSOLUTE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXIL_SYSROOT)
if(NOT EXISTS "${VEXIL_SYSROOT}/usr/include/mbedtls/gcm.h")
  message(FATAL_ERROR "no mipsel sysroot in ${VEXIL_SYSROOT}: run scripts/prepare-mipsel first")
endif()

# The host's /usr/include must never be searched: only the sysroot and the compiler's own.
set(CMAKE_FIND_ROOT_PATH "${VEXIL_SYSROOT}" /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR "${VEXIL_SYSROOT}/usr")
# pkg-config, if anything asks it, reads the target's .pc files, whose paths lie in the sysroot.
set(ENV{PKG_CONFIG_LIBDIR} "${VEXIL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${VEXIL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VEXIL_SYSROOT}")

set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${VEXIL_SYSROOT}/usr/include -isystem ${VEXIL_SYSROOT}/usr/include/mipsel-linux-gnu")
set(VEXIL_STATIC ON CACHE BOOL "Link the executables statically, libraries included")

find_program(VEXIL_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VEXIL_QEMU_MIPSEL}")

# mingw-w64 (posix threads: the win32 model has no std::mutex) cross toolchain for every Windows build on Debian:
# the libraries in the machine-wide cache (windows/build-deps) and the product (engine, client, Windows tests).
# QUORINE_WINDOWS_PREFIXES: folders searched for target libraries (OpenSSL, Qt, QCoro, nlohmann_json).
# VESKEL_MINGW_BOOST: a folder holding only a `boost` link to the host's headers, so that /usr/include and glibc
# stay out of the search path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUORINE_WINDOWS_PREFIXES} ${VESKEL_MINGW_BOOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's host tools (moc, rcc, uic) are Debian's, found through QT_HOST_PATH_CMAKE_DIR outside the root path.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

if(VESKEL_MINGW_BOOST)
    set(Boost_INCLUDE_DIR ${VESKEL_MINGW_BOOST})
    set(Boost_NO_SYSTEM_PATHS ON)
    set(Boost_NO_BOOST_CMAKE ON) # the host's BoostConfig would bring /usr/include back
endif()
set(OPENSSL_USE_STATIC_LIBS ON)

# The runtime goes inside each binary: a bare Windows (or Wine prefix) has no libstdc++ or winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# -O2 rather than -O3: GCC 12 reports false -Wrestrict errors in inlined std::string concatenation at -O3, and
# even at -O2 in some concatenations (GCC bug 105329), so the warning is off for this compiler alone.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

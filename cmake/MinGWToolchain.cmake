# Cross-builds the Windows x64 plug-in on Debian with mingw-w64 (posix threads, for std::thread
# and std::mutex). scripts/windows.sh passes TESSARUNE_WINDOWS_DEPS, the prefix holding the
# static libpng and libjpeg it cross-built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARUNE_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TESSARUNE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-compiling leaves the build machine's multiarch folders out of the search, so JUCE's
# package (and with it the Linux juceaide, which the build only runs) is named directly.
if(NOT JUCE_DIR)
    file(GLOB juce_config_dirs /usr/lib/*-linux-gnu/cmake/JUCE-7.0.5)
    if(NOT juce_config_dirs)
        message(FATAL_ERROR "Debian's JUCE 7.0.5 CMake package is missing (apt-get install juce-modules-source)")
    endif()
    list(GET juce_config_dirs 0 juce_config_dir)
    set(JUCE_DIR "${juce_config_dir}" CACHE PATH "Debian's JUCE package folder")
endif()

# pkg-config must find the Windows zlib, libpng and libjpeg, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TESSARUNE_WINDOWS_DEPS}/lib/pkgconfig:/usr/${mingw_triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The runtime goes into the DLL and the executables, so they import no MinGW DLL a Windows
# machine would lack.
set(static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${static_runtime}")

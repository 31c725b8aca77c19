# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model).
# The programs are linked statically, so Wine runs them without MinGW's DLLs,
# and CTest and test discovery start them through Wine in a private prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries built for Windows by scripts/build-windows live in a prefix of
# their own, searched before the MinGW system root.
set(UPDATER_WINDOWS_PREFIX "" CACHE PATH "Prefix of the dependencies built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${UPDATER_WINDOWS_PREFIX} /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package keeps its loader outside PATH.
find_program(UPDATER_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(UPDATER_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(UPDATER_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
if(UPDATER_WINE)
  # No Mono or Gecko: their installers would only slow down the first start of the prefix.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${UPDATER_WINE_PREFIX}
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${UPDATER_WINE})
endif()

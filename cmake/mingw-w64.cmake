# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which std::thread
# needs). Programs are linked statically, so that Wine needs no DLL beside them; tests and build steps run
# them through tests/env/with-wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

# mingw's ar takes up to a minute to index each of our archives (objects with thousands of COMDAT
# sections); LLVM's takes milliseconds and writes the same format.
find_program(ORVANE_LLVM_AR llvm-ar)
find_program(ORVANE_LLVM_RANLIB llvm-ranlib)
if(ORVANE_LLVM_AR AND ORVANE_LLVM_RANLIB)
    set(CMAKE_AR ${ORVANE_LLVM_AR})
    set(CMAKE_RANLIB ${ORVANE_LLVM_RANLIB})
endif()

# Only the cross compiler's own headers and libraries: the host's /usr/include would stand in for them.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/env/with-wine)

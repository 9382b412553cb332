# The libraries of the Windows build. Debian has mingw builds of none of them, so the header-only ones
# are used from the host's headers, Boost.URL is compiled from its own sources, and GoogleTest from
# Debian's googletest sources. Each header folder is linked into a folder of its own: /usr/include itself
# must never be on the path, or its glibc and Linux headers would stand in for mingw-w64's.
set(ORVANE_WINDOWS_INCLUDES ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORVANE_WINDOWS_INCLUDES})
foreach(lib tl nlohmann fmt spdlog boost)
    if(NOT EXISTS /usr/include/${lib})
        message(FATAL_ERROR "/usr/include/${lib} is missing (scripts/install-deps installs it)")
    endif()
    if(NOT EXISTS ${ORVANE_WINDOWS_INCLUDES}/${lib})
        file(CREATE_LINK /usr/include/${lib} ${ORVANE_WINDOWS_INCLUDES}/${lib} SYMBOLIC)
    endif()
endforeach()

function(orvane_host_headers name)
    cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ORVANE_WINDOWS_INCLUDES}
        INTERFACE_INCLUDE_DIRECTORIES ${ORVANE_WINDOWS_INCLUDES} INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

orvane_host_headers(nlohmann_json::nlohmann_json)
orvane_host_headers(fmt::fmt DEFINES FMT_HEADER_ONLY)
orvane_host_headers(spdlog::spdlog DEFINES SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
orvane_host_headers(Boost::headers)
# Asio's sockets and its Windows event loop.
set_property(TARGET Boost::headers PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

# Boost.URL's own sources, compiled once.
# Written only when it changes, so that a new configure does not compile it again.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost_url.cpp CONTENT "#include <boost/url/src.hpp>\n")
add_library(orvane_boost_url STATIC ${CMAKE_BINARY_DIR}/boost_url.cpp)
target_link_libraries(orvane_boost_url PUBLIC Boost::headers)
target_compile_definitions(orvane_boost_url PUBLIC BOOST_URL_NO_LIB BOOST_URL_STATIC_LINK)
add_library(Boost::url ALIAS orvane_boost_url)

# OpenSSL, libcurl and libsodium, built for mingw from Debian's own sources by scripts/windows-libs, once
# per machine, into a folder outside the checkout that it prints.
set(ORVANE_WINDOWS_LIBS "" CACHE PATH "OpenSSL, libcurl and libsodium for mingw (empty: scripts/windows-libs)")
if(ORVANE_WINDOWS_LIBS STREQUAL "")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-libs OUTPUT_VARIABLE libs_out
                    RESULT_VARIABLE libs_status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT libs_status EQUAL 0)
        message(FATAL_ERROR "scripts/windows-libs could not build the Windows libraries")
    endif()
    string(REGEX REPLACE ".*\n" "" libs_prefix "${libs_out}")
else()
    set(libs_prefix ${ORVANE_WINDOWS_LIBS})
endif()
foreach(lib ssl crypto curl sodium)
    if(NOT EXISTS ${libs_prefix}/lib/lib${lib}.a)
        message(FATAL_ERROR "${libs_prefix}/lib/lib${lib}.a is missing (scripts/windows-libs builds it)")
    endif()
endforeach()

function(orvane_windows_library name file)
    cmake_parse_arguments(ARG "" "" "LINK;DEFINES" ${ARGN})
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${libs_prefix}/lib/${file}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${libs_prefix}/include
        INTERFACE_INCLUDE_DIRECTORIES ${libs_prefix}/include
        INTERFACE_LINK_LIBRARIES "${ARG_LINK}" INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()
orvane_windows_library(OpenSSL::Crypto libcrypto.a LINK ws2_32 crypt32 advapi32 user32 bcrypt)
orvane_windows_library(OpenSSL::SSL libssl.a LINK OpenSSL::Crypto)
orvane_windows_library(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
    LINK OpenSSL::SSL ws2_32 wldap32 crypt32 bcrypt advapi32 shell32 user32 winmm)
orvane_windows_library(sodium::sodium libsodium.a DEFINES SODIUM_STATIC)

if(ORVANE_BUILD_TESTS)
    set(ORVANE_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "Debian's googletest sources")
    if(NOT EXISTS ${ORVANE_GOOGLETEST_SOURCES}/CMakeLists.txt)
        message(FATAL_ERROR "${ORVANE_GOOGLETEST_SOURCES} is missing (the googletest package has it)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ORVANE_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# mingw's own linker (GNU ld) spends a minute on each test program, which pulls in much header-only code;
# LLVM's lld links one in two seconds. Programs are linked by clang's mingw driver with lld, against the
# same runtime and libraries as the cross compiler's (its posix-thread libstdc++ and winpthread).
find_program(ORVANE_CLANGXX clang++)
find_program(ORVANE_LLD ld.lld)
if(ORVANE_CLANGXX AND ORVANE_LLD)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(gcc_libraries ${libgcc} DIRECTORY)
    set(CMAKE_CXX_LINK_EXECUTABLE
        "${ORVANE_CLANGXX} --target=${ORVANE_MINGW_TRIPLE} -fuse-ld=lld -L${gcc_libraries} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lpthread")
else()
    message(STATUS "clang++ or ld.lld is missing: GNU ld links the Windows programs, slowly")
endif()

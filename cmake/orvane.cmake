# Shared flags and the helpers every module uses.

# The system the program is built for, decided here once: src/platform/ builds the folder of that name,
# and texts and log targets that name the system take these words.
if(WIN32)
    set(ORVANE_OS windows)
    set(ORVANE_OS_NAME Windows)
else()
    set(ORVANE_OS linux)
    set(ORVANE_OS_NAME Linux)
endif()

add_library(orvane_flags INTERFACE)
target_compile_options(orvane_flags INTERFACE -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor)
target_compile_definitions(orvane_flags INTERFACE ORVANE_VERSION="${PROJECT_VERSION}"
    ORVANE_OS_FAMILY="${ORVANE_OS}" ORVANE_OS_NAME="${ORVANE_OS_NAME}")
if(WIN32)
    target_compile_definitions(orvane_flags INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
if(ORVANE_WERROR)
    target_compile_options(orvane_flags INTERFACE -Werror)
endif()
if(ORVANE_SANITIZE)
    target_compile_options(orvane_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(orvane_flags INTERFACE -fsanitize=address,undefined)
endif()

function(orvane_wanted name out)
    if(ORVANE_MODULES STREQUAL "" OR name IN_LIST ORVANE_MODULES)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# orvane_module(NAME SOURCES ... [DEPS ...]) makes the static library orvane_NAME.
function(orvane_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(orvane_${name} STATIC ${ARG_SOURCES})
    target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvane_${name} PUBLIC orvane_flags ${ARG_DEPS})
endfunction()

# orvane_test(NAME SOURCES ... [DEPS ...] [LABELS ...]) makes the test program NAME_test.
function(orvane_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name}_test ${ARG_SOURCES})
    target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_test PRIVATE orvane_flags ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name}_test)
    # A program that ends early with status 0 (a test that ran into an exit) has not passed: only
    # GoogleTest's own summary says so. Without the status to go by, a sanitizer's report fails it too.
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];ERROR: AddressSanitizer;runtime error: ")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# orvane_embed_file(OUTPUT cpp FILE path HEADER header NAMESPACE ns FUNCTION name) writes a source file
# that compiles the file in as bytes, served by `std::string_view ns::name()` (declared in `header`).
function(orvane_embed_file)
    cmake_parse_arguments(ARG "" "OUTPUT;FILE;HEADER;NAMESPACE;FUNCTION" "" ${ARGN})
    file(READ ${ARG_FILE} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    file(CONFIGURE OUTPUT ${ARG_OUTPUT} CONTENT "#include \"${ARG_HEADER}\"
namespace ${ARG_NAMESPACE} {
namespace {
const char BYTES[] = {${bytes}};
}
std::string_view ${ARG_FUNCTION}() { return {BYTES, sizeof(BYTES)}; }
} // namespace ${ARG_NAMESPACE}
")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILE})
endfunction()

# orvane_program_version(TARGET VERSION) makes the program TARGET call itself VERSION (a semantic
# version): its `lib::VERSION`, on Windows its version resource, and the file "<program>.version" beside
# it, from which scripts/release takes the version of what it packages. A second build of the program at
# another version is this one call on another target of the same sources: only its link is new.
function(orvane_program_version target version)
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
        message(FATAL_ERROR "${target}: `${version}` is not a semantic version")
    endif()
    set(major ${CMAKE_MATCH_1})
    set(minor ${CMAKE_MATCH_2})
    set(patch ${CMAKE_MATCH_3})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"lib/context.hpp\"

namespace lib {

extern const std::string_view VERSION = \"${version}\";

} // namespace lib
")
    target_sources(${target} PRIVATE ${source})
    if(WIN32)
        set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
        target_sources(${target} PRIVATE ${resource})
    endif()
    file(GENERATE OUTPUT $<TARGET_FILE:${target}>.version CONTENT "${version}\n")
endfunction()

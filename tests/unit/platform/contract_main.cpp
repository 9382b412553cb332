// The platform suite's program: the suite itself, or, started by it, a holder process (os_side.hpp).
#include "unit/platform/os_side.hpp"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    if (int code = 0; os_side::run_holder(argc, argv, code)) {
        return code;
    }
    const auto suite = os_side::start_suite(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // The keyboard hook's thread runs for the life of the process, as in the program, and may still take a
    // key while the statics it reports to are destroyed: end as the program does, without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

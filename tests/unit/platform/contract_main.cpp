// The platform suite's program: the suite itself, or, started by it, a holder process (os_side.hpp).
#include "unit/platform/os_side.hpp"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    if (int code = 0; os_side::run_holder(argc, argv, code)) {
        return code;
    }
    const auto suite = os_side::start_suite(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once

#include "platform/login_item.hpp"

namespace test {

// A login item whose operations can be made to fail; counts the registrations it was asked for.
class FakeLoginItem final : public platform::LoginItem {
  public:
    bool present = false;
    bool switched_off = false;
    bool fail_enable = false;
    bool fail_disable = false;
    bool fail_query = false;
    int enables = 0;

    base::Result<void> enable() override {
        ++enables;
        if (fail_enable) {
            return base::fail("access denied");
        }
        present = true;
        switched_off = false;
        return {};
    }
    base::Result<void> disable() override {
        if (fail_disable) {
            return base::fail("access denied");
        }
        present = false;
        return {};
    }
    base::Result<bool> is_enabled() override {
        if (fail_query) {
            return base::fail("the key cannot be read");
        }
        return present && !switched_off;
    }
};

} // namespace test

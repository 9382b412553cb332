#pragma once

#include "platform/login_item.hpp"
#include "platform/services.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_desktop_links.hpp"
#include "support/fake_window_chrome.hpp"

#include <memory>

namespace test {

// A fake of every platform object. A test keeps the fakes it looks at, changes what it needs and gives
// `services()` to its HeadlessApp.
struct FakeServices {
    std::shared_ptr<FakeAudioHost> audio = std::make_shared<FakeAudioHost>();
    FakeDesktop desktop;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeWindowChrome> chrome = std::make_shared<FakeWindowChrome>();
    std::shared_ptr<FakeDesktopLinks> links = std::make_shared<FakeDesktopLinks>();
    std::shared_ptr<FakePermissionPrompt> prompt = std::make_shared<FakePermissionPrompt>();
    std::shared_ptr<platform::LoginItem> login_item; // none: start at login is missing

    // A record of these fakes, with a keyboard-hook slot of its own (empty, and without a factory: the
    // system's global hook is never installed in a test that does not ask for one).
    platform::Services services() const {
        return platform::Services{
            .audio = audio,
            .desktop = desktop.desktop(),
            .credentials = credentials,
            .chrome = chrome,
            .links = links,
            .prompt = prompt,
            .login_item = login_item,
            .keyboard_hook = {},
        };
    }
};

} // namespace test

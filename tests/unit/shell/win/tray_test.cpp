#include "shell/win/tray.hpp"
#include "unit/shell/win/fixture.hpp"

#include <atomic>
#include <thread>

namespace {

using test::WinLayer;

constexpr UINT WM_TRAY = WM_APP + 2; // the icon's callback message

// A shown top-level window of this process, by class (and title), or null: other programs of the run may
// have windows of the same class on the same desktop.
HWND own_window(const wchar_t* class_name, const wchar_t* title = nullptr) {
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(nullptr, hwnd, class_name, title)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (process == GetCurrentProcessId()) {
            return hwnd;
        }
    }
    return nullptr;
}

// Waits for the menu to be drawn (its window class is the system's "#32768"), then presses the keys.
std::thread press_in_menu(std::vector<WPARAM> keys) {
    return std::thread([keys] {
        for (int i = 0; i < 1000; ++i) {
            HWND menu = own_window(L"#32768");
            if (menu != nullptr && IsWindowVisible(menu)) {
                for (WPARAM key : keys) {
                    PostMessageW(menu, WM_KEYDOWN, key, 0);
                }
                return;
            }
            Sleep(20);
        }
    });
}

TEST_F(WinLayer, TheTrayIconAndItsMenu) {
    std::vector<std::string> got;
    shell::TraySpec plan;
    plan.id = "orvane";
    plan.tooltip = "Orvane \xE2\x80\x94 hold to dictate";
    plan.icon_png = "not a picture";
    plan.menu = {{"dictate", "Start dictation"}, {"", ""}, {"quit", "Quit Orvane"}};
    plan.on_menu_event = [&](const std::string& id) { got.push_back("menu " + id); };
    plan.on_icon_event = [&](const shell::TrayIconEvent& e) {
        got.push_back("icon " + std::to_string(static_cast<int>(e.kind)) + " " +
                      std::to_string(static_cast<int>(e.button)) + " " +
                      std::to_string(static_cast<int>(e.state)));
    };
    auto tray = app->create_tray(plan);
    ASSERT_TRUE(tray);
    EXPECT_EQ((*tray)->icon_error(), "the embedded artwork is not a PNG image");
    HWND hwnd = own_window(L"OrvaneTray", L"orvane");
    ASSERT_NE(hwnd, nullptr);

    // Version 4 of the icon's messages: the event in the low word, the icon's id in the high one.
    SendMessageW(hwnd, WM_TRAY, MAKEWPARAM(10, 10), MAKELPARAM(WM_LBUTTONDOWN, 1));
    SendMessageW(hwnd, WM_TRAY, MAKEWPARAM(10, 10), MAKELPARAM(WM_LBUTTONUP, 1));
    SendMessageW(hwnd, WM_TRAY, MAKEWPARAM(10, 10), MAKELPARAM(WM_RBUTTONUP, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"icon 0 0 0", "icon 0 0 1", "icon 0 1 1"}));
    got.clear();

    // The menu gesture opens the menu; Escape closes it without a choice, the last item is chosen.
    auto escape = press_in_menu({VK_ESCAPE});
    SendMessageW(hwnd, WM_TRAY, MAKEWPARAM(20, 20), MAKELPARAM(WM_CONTEXTMENU, 1));
    escape.join();
    EXPECT_TRUE(got.empty());
    auto choose = press_in_menu({VK_UP, VK_RETURN});
    SendMessageW(hwnd, WM_TRAY, MAKEWPARAM(20, 20), MAKELPARAM(WM_CONTEXTMENU, 1));
    choose.join();
    EXPECT_EQ(got, (std::vector<std::string>{"menu quit"}));

    EXPECT_TRUE((*tray)->set_label("quit", "Quit it"));
    EXPECT_FALSE((*tray)->set_label("nothing", "x"));
    app->shutdown();
    EXPECT_EQ(own_window(L"OrvaneTray", L"orvane"), nullptr);
}

} // namespace

/*
 * Puts an icon with a menu in the notification area and turns its window messages into callbacks.
 * One shared state ties the parts together: the hidden window finds it through its user data, the
 * tray object and the shutdown handler each hold a reference, and the menu maps command numbers to
 * item ids. A click arrives in the window procedure, which reports it or opens the menu; a chosen
 * command then goes to the menu callback. Label changes are posted to the main thread.
 */
#include "shell/win/tray.hpp"

#include "platform/windows/utf16.hpp"
#include "shell/win/icon.hpp"
#include "shell/win/win_app.hpp"

#include <map>
#include <memory>

#include <windows.h>

#include <shellapi.h>

namespace shell::win {

namespace {

// In the WM_APP range, which Windows leaves to programs, so no system message has this number.
constexpr UINT WM_TRAY = WM_APP + 2;
constexpr UINT ICON_ID = 1;
constexpr wchar_t TRAY_CLASS[] = L"OrvaneTray";

// What the icon and its menu share with their hidden window.
struct TrayState {
    WinApp* app = nullptr;
    HWND hwnd = nullptr;
    HMENU menu = nullptr;
    HICON icon = nullptr;
    std::wstring tooltip;
    std::map<UINT, std::string> ids; // menu command → item id
    std::function<void(const std::string&)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    // Known only at run time, since the system hands the number out; 0 until it is registered.
    UINT taskbar_created = 0;
    // The outcome of the latest attempt to add the icon, not of the first alone.
    bool shown = false;
};

// Adding and removing both start from this data: the window and ICON_ID together identify the
// icon, so they must be the same in both calls. NIF_SHOWTIP keeps the plain tooltip, which version
// 4 otherwise suppresses.
NOTIFYICONDATAW icon_data(const TrayState& state) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = state.hwnd;
    data.uID = ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = WM_TRAY;
    data.hIcon = state.icon;
    // Cuts a tooltip that is too long for the field and still ends it with a null.
    lstrcpynW(data.szTip, state.tooltip.c_str(), static_cast<int>(std::size(data.szTip)));
    return data;
}

bool add_icon(TrayState& state) {
    NOTIFYICONDATAW data = icon_data(state);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        return false;
    }
    // Version 4: the click messages carry the event in the low word and the anchor point in wParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    // The version belongs to the added icon, so it is set again after each NIM_ADD, also when
    // explorer has restarted.
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void open_menu(TrayState& state, int x, int y) {
    // The menu closes when the user clicks elsewhere only if its window is in front, and the posted
    // message lets the next click through (TrackPopupMenu's remarks).
    SetForegroundWindow(state.hwnd);
    // TPM_RETURNCMD makes the call wait and return the chosen command, and TPM_NONOTIFY keeps the
    // window from being sent it as well. The result is 0 when the menu is dismissed.
    const UINT command = static_cast<UINT>(TrackPopupMenu(
        state.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, state.hwnd, nullptr));
    PostMessageW(state.hwnd, WM_NULL, 0, 0);
    if (command != 0 && state.on_menu_event) {
        if (auto it = state.ids.find(command); it != state.ids.end()) {
            state.on_menu_event(it->second);
        }
    }
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<TrayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Null while CreateWindowExW is still sending its first messages, and again once shutdown has
    // cleared the pointer.
    if (state == nullptr) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // The test against 0 matters: a failed registration would leave 0, which equals the WM_NULL
    // that open_menu posts here.
    if (message == state->taskbar_created && state->taskbar_created != 0) {
        state->shown = add_icon(*state); // the notification area was made anew (explorer restarted)
        return 0;
    }
    if (message != WM_TRAY) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    const auto emit = [state](TrayIconEvent::Kind kind, MouseButton button, ButtonState button_state) {
        if (state->on_icon_event) {
            state->on_icon_event(TrayIconEvent{kind, button, button_state});
        }
    };
    switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN:
        emit(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down);
        break;
    case WM_LBUTTONUP:
        emit(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up);
        break;
    case WM_LBUTTONDBLCLK:
        // Windows sends a double click as down, up, double click, up, so listeners get a Click
        // pair before this event and one more Click up after it.
        emit(TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up);
        break;
    case WM_RBUTTONDOWN:
        emit(TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Down);
        break;
    case WM_RBUTTONUP:
        emit(TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up);
        break;
    case WM_MBUTTONUP:
        emit(TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up);
        break;
    case WM_MOUSEMOVE:
        // A move has no button; Left and Up only fill the fields.
        emit(TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up);
        break;
    case WM_CONTEXTMENU: // the platform's menu gesture: a right click, or the menu key
        // The casts keep the sign: on a monitor left of the primary one, a low word of 0xFF38
        // means x = -200, not 65336.
        open_menu(*state, static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
        break;
    default:
        break;
    }
    return 0;
}

class WinTray final : public Tray {
  public:
    WinTray(WinApp& app, std::shared_ptr<TrayState> state, std::optional<std::string> icon_error)
        : app_(app), state_(std::move(state)), icon_error_(std::move(icon_error)) {}

    // Success means the change was queued, not that the menu has been altered. The id is looked up
    // at once, so an unknown item fails here. Should two items share an id, the later one is
    // renamed, because the loop keeps the last match.
    base::Result<void> set_label(const std::string& item, std::string label) override {
        UINT command = 0;
        for (const auto& [id, name] : state_->ids) {
            if (name == item) {
                command = id;
            }
        }
        if (command == 0) {
            return base::failf("the tray menu has no item `{}`", item);
        }
        // The task holds its own reference to the state and may run after shutdown, which is why
        // it tests the menu for null.
        if (!app_.post_main([state = state_, command, label = platform::windows::to_utf16(label)] {
                if (state->menu != nullptr) {
                    ModifyMenuW(state->menu, command, MF_BYCOMMAND | MF_STRING, command, label.c_str());
                }
            })) {
            return base::fail("the event loop has ended");
        }
        return {};
    }

    bool has_notification_area() const override { return state_->shown; }
    std::optional<std::string> icon_error() const override { return icon_error_; }

  private:
    WinApp& app_;
    std::shared_ptr<TrayState> state_;
    const std::optional<std::string> icon_error_;
};

} // namespace

base::Result<std::shared_ptr<Tray>> create_tray(WinApp& app, TraySpec plan) {
    // A window class can be registered only once per process, so a static does it on the first
    // call and later trays reuse it.
    static const ATOM registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = tray_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = TRAY_CLASS;
        return RegisterClassExW(&wc);
    }();
    static_cast<void>(registered);

    auto state = std::make_shared<TrayState>();
    state->app = &app;
    state->tooltip = platform::windows::to_utf16(plan.tooltip);
    state->on_menu_event = std::move(plan.on_menu_event);
    state->on_icon_event = std::move(plan.on_icon_event);
    state->menu = CreatePopupMenu();
    if (state->menu == nullptr) {
        return base::failf("CreatePopupMenu failed ({})", GetLastError());
    }
    // Commands count from 1 because 0 stands for "nothing chosen". Separators take no number:
    // "open", a separator and "quit" give 1 and 2.
    UINT next = 1;
    for (const auto& entry : plan.menu) {
        if (entry.id.empty()) {
            AppendMenuW(state->menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring label = platform::windows::to_utf16(entry.label);
        if (!AppendMenuW(state->menu, MF_STRING | MF_ENABLED, next, label.c_str())) {
            DestroyMenu(state->menu);
            return base::failf("AppendMenuW failed ({})", GetLastError());
        }
        state->ids[next++] = entry.id;
    }
    std::optional<std::string> icon_error;
    state->icon = reinterpret_cast<HICON>(icon_from_png(plan.icon_png));
    // Falls back twice, to the application's window icon and then to the system's stock one. The
    // tray is made in any case, and icon_error() reports that its own artwork failed.
    if (state->icon == nullptr) {
        icon_error = "the embedded artwork is not a PNG image";
        state->icon = reinterpret_cast<HICON>(icon_from_png(app.context().default_window_icon_png));
    }
    if (state->icon == nullptr) {
        state->icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
    }
    // A window of its own that is never shown: the icon's messages come to it, and the menu needs one that
    // can be brought to the front.
    state->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_CLASS, platform::windows::to_utf16(plan.id).c_str(),
                                  WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (state->hwnd == nullptr) {
        DestroyMenu(state->menu);
        return base::failf("could not make the tray's window ({})", GetLastError());
    }
    // A bare pointer, kept valid by the shutdown handler's reference until that handler clears it.
    SetWindowLongPtrW(state->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
    // Explorer broadcasts this message to top-level windows. The hidden window is one; a
    // message-only window would not receive it.
    state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A refusal is no error: the tray is still returned, has_notification_area() says false, and a
    // later TaskbarCreated tries again.
    state->shown = add_icon(*state);
    // The order counts: the icon goes while its window still exists, the pointer is cleared before
    // DestroyWindow sends its last messages, and the null menu turns label changes still queued
    // into no-ops.
    app.at_shutdown([state] {
        NOTIFYICONDATAW data = icon_data(*state);
        Shell_NotifyIconW(NIM_DELETE, &data);
        SetWindowLongPtrW(state->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(state->hwnd);
        DestroyMenu(state->menu);
        state->menu = nullptr;
    });
    return std::shared_ptr<Tray>(std::make_shared<WinTray>(app, std::move(state), std::move(icon_error)));
}

} // namespace shell::win

#include "base/log.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/thread.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include <windows.h>

namespace platform::windows {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::platform::windows");
    return logger;
}

std::string system_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? fmt::format("system error {}", code)
                           : fmt::format("{} (error {})", message, code);
}

struct HookDeleter {
    void operator()(HHOOK hook) const {
        // Its failure changes nothing: the thread ends either way.
        UnhookWindowsHookEx(hook);
    }
};
using HookHandle = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookDeleter>;

bool key_is_down(int vk) { return GetAsyncKeyState(vk) < 0; }

// Process-wide because the system calls the hook procedure without a context. Filled before the hook
// thread starts and never changed while it runs.
KeyboardHookCallbacks& hook_callbacks() {
    static KeyboardHookCallbacks callbacks;
    return callbacks;
}

// The low-level hook sees every key and decides per event, so there is nothing to grab.
class WindowsKeyboardHook final : public KeyboardHook {
  public:
    void set_escape_wanted(bool) override {}
    void capture_changed() override {}
};

} // namespace

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code < 0) {
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const bool down = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
    const auto vk = static_cast<std::uint32_t>(event->vkCode);

    // The asynchronous key state does not yet include this event: it is the state before it.
    std::uint8_t held = 0;
    if (key_is_down(VK_SHIFT)) {
        held |= 1;
    }
    if (key_is_down(VK_CONTROL)) {
        held |= 2;
    }
    if (key_is_down(VK_MENU)) {
        held |= 4;
    }
    if (key_is_down(VK_LWIN) || key_is_down(VK_RWIN)) {
        held |= 8;
    }
    const HookKey key{vk, down, held, (event->flags & LLKHF_INJECTED) != 0,
                      static_cast<std::uint32_t>(event->time)};

    const auto& callbacks = hook_callbacks();
    if (callbacks.on_escape && callbacks.on_escape(key)) {
        return 1;
    }
    if (callbacks.on_key && callbacks.on_key(key)) {
        return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The hook thread's body. The hook is set up here, since the system calls its procedure from this
// thread's message loop, and the outcome is told through `installed` before the loop starts.
void run_keyboard_hook(std::promise<base::Result<void>>& installed) {
    // A null module handle still works for a low-level hook.
    HMODULE module = GetModuleHandleW(nullptr);
    HookHandle hook(SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, module, 0));
    if (!hook) {
        const std::string reason = system_error_text(GetLastError());
        log()->error("could not install the keyboard hook: {}", reason);
        installed.set_value(base::failf("could not install the keyboard hook: {}", reason));
        return;
    }
    // The system calls the hook from inside this thread's message loop only, and under Wine keys typed
    // before the thread first waits there went past it: the hook counts as installed once the loop has
    // taken a message of our own.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    bool told = false;
    // Nobody posts WM_QUIT here, so the loop runs for the life of the process; it also ends on a
    // GetMessageW failure (-1).
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!told && message.hwnd == nullptr && message.message == WM_APP) {
            told = true;
            installed.set_value({});
        }
    }
}

} // namespace platform::windows

namespace platform {

base::Result<std::shared_ptr<KeyboardHook>> make_keyboard_hook(KeyboardHookCallbacks callbacks) {
    windows::hook_callbacks() = std::move(callbacks);
    // The answer is awaited, so that a hook the system refuses fails here, as the X11 one does, and keys
    // typed once this returns are seen.
    auto installed = std::make_shared<std::promise<base::Result<void>>>();
    auto answer = installed->get_future();
    auto started =
        platform::spawn_detached("orvane-hotkey", [installed] { windows::run_keyboard_hook(*installed); });
    if (!started) {
        return base::fail(std::move(started.error()));
    }
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return base::fail("the keyboard hook's thread did not answer");
    }
    if (auto result = answer.get(); !result) {
        return base::fail(std::move(result.error()));
    }
    return std::make_shared<windows::WindowsKeyboardHook>();
}

} // namespace platform

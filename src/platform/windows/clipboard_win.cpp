#include "platform/clipboard.hpp"
#include "platform/windows/utf16.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include <windows.h>

namespace platform::windows {

namespace {

// Another program (a clipboard manager, a remote desktop client) may hold the clipboard open for a
// moment; it is tried again for a while before giving up.
constexpr std::chrono::milliseconds OPEN_PATIENCE{500};
constexpr std::chrono::milliseconds OPEN_RETRY{10};

// The clipboard, open for as long as this lives, with a message-only window of ours as its owner:
// opened without one, EmptyClipboard leaves the clipboard without an owner and SetClipboardData fails
// (https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setclipboarddata). The window is
// made for the call and destroyed after the clipboard is closed, so no owner of ours is left behind for
// other programs to send to; what was put on the clipboard stays there.
class OpenClipboardGuard {
  public:
    OpenClipboardGuard()
        : owner_(CreateWindowExW(0,
                                 L"STATIC",
                                 nullptr,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 HWND_MESSAGE,
                                 nullptr,
                                 GetModuleHandleW(nullptr),
                                 nullptr)) {
        if (owner_ == nullptr) {
            error_ = GetLastError();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + OPEN_PATIENCE;
        for (;;) {
            open_ = OpenClipboard(owner_) != FALSE;
            if (open_) {
                break;
            }
            error_ = GetLastError();
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(OPEN_RETRY);
        }
    }
    ~OpenClipboardGuard() {
        if (open_) {
            CloseClipboard();
        }
        if (owner_ != nullptr) {
            DestroyWindow(owner_);
        }
    }
    OpenClipboardGuard(const OpenClipboardGuard&) = delete;
    OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;

    bool is_open() const { return open_; }
    DWORD error() const { return error_; }

  private:
    HWND owner_;
    bool open_ = false;
    DWORD error_ = 0;
};

// The locked memory of a clipboard handle.
class GlobalLockGuard {
  public:
    explicit GlobalLockGuard(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
    ~GlobalLockGuard() {
        if (data_ != nullptr) {
            GlobalUnlock(memory_);
        }
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

    void* data() const { return data_; }

  private:
    HGLOBAL memory_;
    void* data_;
};

// Memory handed to SetClipboardData belongs to the clipboard once the call succeeds.
struct GlobalFreeDeleter {
    void operator()(void* memory) const {
        if (memory != nullptr) {
            GlobalFree(memory);
        }
    }
};

// The Windows clipboard's Unicode text (CF_UNICODETEXT), opened anew for each call.
class WinClipboard final : public Clipboard {
  public:
    base::Result<std::string> text() override {
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        HANDLE handle = GetClipboardData(CF_UNICODETEXT);
        if (handle == nullptr) {
            return base::fail("the clipboard holds no text");
        }
        GlobalLockGuard locked(handle);
        if (locked.data() == nullptr) {
            return base::failf("could not read the clipboard (error {})", GetLastError());
        }
        const auto* units = static_cast<const wchar_t*>(locked.data());
        const std::size_t capacity = GlobalSize(handle) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < capacity && units[length] != L'\0') {
            ++length;
        }
        return to_utf8(std::wstring_view(units, length));
    }

    base::Result<void> set_text(std::string_view text) override {
        const std::wstring wide = to_utf16(text);
        std::unique_ptr<void, GlobalFreeDeleter> memory(
            GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t)));
        if (!memory) {
            return base::fail("could not allocate memory for the clipboard");
        }
        {
            GlobalLockGuard locked(memory.get());
            if (locked.data() == nullptr) {
                return base::failf("could not fill the clipboard (error {})", GetLastError());
            }
            std::memcpy(locked.data(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        }
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        if (EmptyClipboard() == FALSE) {
            return base::failf("could not empty the clipboard (error {})", GetLastError());
        }
        if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) {
            return base::failf("could not set the clipboard text (error {})", GetLastError());
        }
        memory.release(); // the clipboard owns it now
        return {};
    }

    bool has_primary() override { return false; }
    base::Result<std::string> primary_text() override {
        return base::fail("Windows has no primary selection");
    }
    base::Result<void> set_primary_text(std::string_view) override {
        return base::fail("Windows has no primary selection");
    }

    // UI Automation tells where the text went; the clipboard does not say who reads it.
    base::Result<void> offer_text(std::string_view text, bool) override { return set_text(text); }
    bool asked_by(WindowHandle, Clock::time_point, std::chrono::milliseconds) override { return false; }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<windows::WinClipboard>(); }

} // namespace platform

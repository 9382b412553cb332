#include "base/durations.hpp"
#include "platform/clipboard.hpp"
#include "platform/windows/utf16.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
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

// Forms whose handle is not global memory (bitmaps, palettes, metafiles, a window's own drawing,
// private and GDI handles) cannot be copied as bytes. A bitmap still comes back: Windows offers it as
// CF_DIB too, which is memory, and makes the bitmap from that again. A metafile is lost.
bool is_memory_format(UINT format) {
    switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
        return false;
    default:
        return !(format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST);
    }
}

// A form's name as it is kept: a registered form by its name, which is the same in every process but
// not its number; a standard one by its number.
std::string format_name(UINT format) {
    if (format >= 0xC000) {
        wchar_t name[256];
        const int length = GetClipboardFormatNameW(format, name, static_cast<int>(std::size(name)));
        if (length > 0) {
            return to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
        }
    }
    return std::to_string(format);
}

UINT format_number(const std::string& name) {
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 6) {
        return static_cast<UINT>(std::stoul(name));
    }
    return RegisterClipboardFormatW(to_utf16(name).c_str());
}

// Hands `bytes` to the open clipboard as `format`.
base::Result<void> put_on_open_clipboard(UINT format, std::string_view bytes) {
    std::unique_ptr<void, GlobalFreeDeleter> memory(
        GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(bytes.size(), 1)));
    if (!memory) {
        return base::fail("could not allocate memory for the clipboard");
    }
    {
        GlobalLockGuard locked(memory.get());
        if (locked.data() == nullptr) {
            return base::failf("could not fill the clipboard (error {})", GetLastError());
        }
        std::memcpy(locked.data(), bytes.data(), bytes.size());
    }
    if (SetClipboardData(format, memory.get()) == nullptr) {
        return base::failf("could not put form {} on the clipboard (error {})", format, GetLastError());
    }
    memory.release(); // the clipboard owns it now
    return {};
}

std::string_view bytes_of(const std::wstring& wide) {
    return {reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t)};
}

// The open clipboard's text, where it holds one.
std::optional<std::string> text_on_open_clipboard() {
    HANDLE handle = GetClipboardData(CF_UNICODETEXT);
    if (handle == nullptr) {
        return std::nullopt;
    }
    GlobalLockGuard locked(handle);
    if (locked.data() == nullptr) {
        return std::nullopt;
    }
    const auto* units = static_cast<const wchar_t*>(locked.data());
    const std::size_t capacity = GlobalSize(handle) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && units[length] != L'\0') {
        ++length;
    }
    return to_utf8(std::wstring_view(units, length));
}

// Whether the clipboard's owner, a window of another thread that renders forms only when asked, answers
// its messages: one that does not would hold GetClipboardData up. Asked once per form, each time within
// `each` and the read's deadline; once it has not answered, it is not asked again.
class OwnerAnswers {
  public:
    OwnerAnswers(HWND owner, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds each)
        : owner_(owner), deadline_(deadline), each_(each) {
        if (owner_ != nullptr && GetWindowThreadProcessId(owner_, nullptr) == GetCurrentThreadId()) {
            owner_ = nullptr; // our own thread renders inside the call itself
        }
    }

    bool answers() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (!answering_ || left.count() <= 0) {
            answering_ = false;
            return false;
        }
        if (owner_ == nullptr) {
            return true; // nobody renders late without an owner
        }
        DWORD_PTR result = 0;
        const auto wait = static_cast<UINT>(std::min(left, each_).count());
        answering_ =
            SendMessageTimeoutW(owner_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, wait, &result) != 0;
        return answering_;
    }

  private:
    HWND owner_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds each_;
    bool answering_ = true;
};

// The marks clipboard history honours
// (https://learn.microsoft.com/windows/win32/dataxchg/clipboard-formats#cloud-clipboard-and-clipboard-history-formats):
// a paste's text is kept by no history and watched by no monitor; a copy the user asked for stays off
// the cloud clipboard, since it holds a patient's words.
base::Result<void> mark_open_clipboard(ClipboardHistory history) {
    const auto put_dword = [](const wchar_t* name, DWORD value) {
        return put_on_open_clipboard(RegisterClipboardFormatW(name),
                                     {reinterpret_cast<const char*>(&value), sizeof(value)});
    };
    switch (history) {
    case ClipboardHistory::Kept:
        return {};
    case ClipboardHistory::LocalOnly:
        return put_dword(L"CanUploadToCloudClipboard", 0);
    case ClipboardHistory::Secret:
        if (auto put = put_on_open_clipboard(
                RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
                std::string_view("\0", 1));
            !put) {
            return put;
        }
        if (auto put = put_dword(L"CanIncludeInClipboardHistory", 0); !put) {
            return put;
        }
        return put_dword(L"CanUploadToCloudClipboard", 0);
    }
    return {};
}

// The Windows clipboard, opened anew for each call.
class WinClipboard final : public Clipboard {
  public:
    base::Result<std::string> text() override {
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        auto text = text_on_open_clipboard();
        if (!text) {
            return base::fail("the clipboard holds no text");
        }
        return std::move(*text);
    }

    base::Result<void> set_text(std::string_view text) override {
        return put_text(text, ClipboardHistory::Kept);
    }

    base::Result<void> put_text(std::string_view text, ClipboardHistory history) override {
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        if (EmptyClipboard() == FALSE) {
            return base::failf("could not empty the clipboard (error {})", GetLastError());
        }
        if (auto put = put_on_open_clipboard(CF_UNICODETEXT, bytes_of(to_utf16(text))); !put) {
            return base::fail(std::move(put.error()).context("setting the clipboard text"));
        }
        return mark_open_clipboard(history);
    }

    // The text first, then every form in the owner's order that fits in the limit, identical bytes
    // counted once. An owner that renders a form late does so inside GetClipboardData, which waits for it
    // (Windows gives it 30 s), so the owner is first asked whether it answers at all: the read ends
    // within the whole limit, and a form already being rendered is the most it can run over.
    base::Result<ClipboardContents> contents(std::size_t limit) override {
        const auto& limits = base::durations();
        const auto deadline = std::chrono::steady_clock::now() + limits.clipboard_call;
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        ClipboardContents out;
        OwnerAnswers owner(GetClipboardOwner(), deadline, limits.clipboard_form);
        if (owner.answers()) {
            out.text = text_on_open_clipboard();
        }
        for (UINT format = 0;;) {
            format = EnumClipboardFormats(format);
            if (format == 0) {
                if (const DWORD error = GetLastError(); error != ERROR_SUCCESS) {
                    return base::failf("could not list the clipboard's forms (error {})", error);
                }
                break;
            }
            if (!is_memory_format(format)) {
                continue;
            }
            std::string name = format_name(format);
            if (!owner.answers()) {
                out.not_in_time.push_back(std::move(name));
                continue;
            }
            HANDLE handle = GetClipboardData(format); // an owner that renders late renders it now
            if (handle == nullptr) {
                continue;
            }
            const std::size_t size = GlobalSize(handle);
            if (out.room(limit, size) < size) {
                out.over_limit.push_back(std::move(name));
                continue;
            }
            GlobalLockGuard locked(handle);
            if (locked.data() == nullptr) {
                continue;
            }
            out.keep({std::move(name), "", 8, std::string(static_cast<const char*>(locked.data()), size)},
                     limit);
        }
        if (!out.text && !out.not_in_time.empty() && out.formats.empty()) {
            return base::fail("the clipboard's owner did not hand over what it holds in time");
        }
        return out;
    }

    // Every form goes back unmarked; one that cannot (its name no longer registers) does not keep the
    // others from coming back.
    base::Result<void> set_contents(const ClipboardContents& contents) override {
        if (contents.formats.empty()) {
            return set_text(contents.text.value_or(""));
        }
        OpenClipboardGuard clipboard;
        if (!clipboard.is_open()) {
            return base::failf("could not open the clipboard (error {})", clipboard.error());
        }
        if (EmptyClipboard() == FALSE) {
            return base::failf("could not empty the clipboard (error {})", GetLastError());
        }
        std::size_t lost = 0;
        std::string names;
        for (const ClipboardContents::Format& format : contents.formats) {
            const UINT number = format_number(format.name);
            if (number == 0 || !put_on_open_clipboard(number, format.data.str())) {
                names += (lost++ == 0 ? "" : ", ") + format.name;
            }
        }
        if (lost > 0) {
            return base::failf("{} of the clipboard's {} forms could not be put back ({})", lost,
                               contents.formats.size(), names);
        }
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
    base::Result<void> offer_text(std::string_view text, bool) override {
        return put_text(text, ClipboardHistory::Secret);
    }
    bool asked_by(WindowHandle, Clock::time_point, std::chrono::milliseconds) override { return false; }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<windows::WinClipboard>(); }

} // namespace platform

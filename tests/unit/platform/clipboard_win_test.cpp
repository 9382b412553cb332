// The Windows clipboard as other programs see it: what they put there is read back and put back form by
// form, and what we put there carries the marks clipboard history honours.
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using namespace std::chrono_literals;
using platform::ClipboardHistory;

const UINT TEST_FORM = RegisterClipboardFormatW(L"Orvane Test Form");

// Another program's side of the clipboard, through the system's calls alone.
class OtherProgram {
  public:
    // The clipboard stays open for the object's whole life, so tests keep it in a block of its own
    // or make it last, after the platform clipboard has done its work.
    OtherProgram() { EXPECT_NE(OpenClipboard(nullptr), FALSE) << GetLastError(); }
    ~OtherProgram() { CloseClipboard(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void empty() { EXPECT_NE(EmptyClipboard(), FALSE); }
    // The clipboard takes only movable global memory, and owns it once SetClipboardData succeeds,
    // so it is not freed here. A failed ASSERT leaves this method only; the test itself goes on.
    void put(UINT format, std::string_view bytes) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        ASSERT_NE(memory, nullptr);
        std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
        GlobalUnlock(memory);
        ASSERT_NE(SetClipboardData(format, memory), nullptr) << GetLastError();
    }
    // The added unit is the terminating null just past the view's end, so the view must cover a
    // null-terminated string, as the literals here do: "kurz" becomes 10 bytes.
    void put_text(std::wstring_view text) {
        put(CF_UNICODETEXT,
            {reinterpret_cast<const char*>(text.data()), (text.size() + 1) * sizeof(wchar_t)});
    }
    // The form's bytes, where the clipboard holds it.
    std::optional<std::string> get(UINT format) {
        HANDLE handle = GetClipboardData(format);
        if (handle == nullptr) {
            return std::nullopt;
        }
        // The handle still belongs to the clipboard, so the bytes are copied out and the memory is
        // unlocked but not freed.
        std::string bytes(static_cast<const char*>(GlobalLock(handle)), GlobalSize(handle));
        GlobalUnlock(handle);
        return bytes;
    }
};

UINT registered(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// The length is given, so null bytes count: dword(0) is four nulls, not an empty string.
std::string dword(DWORD value) { return {reinterpret_cast<const char*>(&value), sizeof(value)}; }

// A form with every byte value in it, nulls too.
std::string binary_form(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 7 shares no factor with 256, so the first 256 bytes hold each value once and the pattern
        // then repeats. Two forms of the same size are therefore identical.
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

TEST(WinClipboard, OtherProgramsReadTheTextAsUtf16) {
    auto clipboard = platform::make_clipboard();
    ASSERT_TRUE(clipboard->set_text("RR \xF0\x9F\xA9\xBA"));
    // The stethoscope as its surrogate pair.
    OtherProgram other;
    const auto units = other.get(CF_UNICODETEXT);
    ASSERT_TRUE(units);
    // U+1FA7A is the pair D83E DE7A, stored low byte first.
    EXPECT_NE(units->find(std::string("\x3E\xD8\x7A\xDE", 4)), std::string::npos);
}

TEST(WinClipboard, EveryFormAnotherProgramPutThereComesBackAsItWas) {
    const std::string form = binary_form(3000);
    {
        OtherProgram other;
        other.empty();
        other.put_text(L"Befund vom Montag");
        other.put(TEST_FORM, form);
    }
    auto clipboard = platform::make_clipboard();
    auto kept = clipboard->contents(64 << 20);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->text, "Befund vom Montag");
    EXPECT_TRUE(kept->over_limit.empty());
    EXPECT_TRUE(kept->not_in_time.empty());

    // Replaces the other program's forms, so that the checks below can pass only if set_contents
    // brought them back.
    ASSERT_TRUE(clipboard->offer_text("the dictation", false));
    ASSERT_TRUE(clipboard->set_contents(*kept));
    EXPECT_EQ(clipboard->text().value_or("none"), "Befund vom Montag");

    OtherProgram other;
    const auto back = other.get(TEST_FORM);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->substr(0, form.size()), form); // Windows may round the memory's size up
    // Put back unmarked: the user's own copy belongs in their history.
    EXPECT_FALSE(other.get(registered(L"CanIncludeInClipboardHistory")));
}

TEST(WinClipboard, FormsOverTheLimitLeaveTheTextAlone) {
    {
        OtherProgram other;
        other.empty();
        other.put_text(L"kurz");
        other.put(TEST_FORM, binary_form(5000));
    }
    auto kept = platform::make_clipboard()->contents(1000);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->over_limit, std::vector<std::string>{"Orvane Test Form"});
    EXPECT_TRUE(std::none_of(kept->formats.begin(), kept->formats.end(),
                             [](const auto& f) { return f.name == "Orvane Test Form"; }));
    EXPECT_EQ(kept->text, "kurz");
}

// Where the forms come to more than the limit, what fits is kept in the owner's order, the forms after
// it too where they fit, and bytes two forms hold alike are counted once.
TEST(WinClipboard, WhatFitsIsKeptInTheOwnersOrderAndIdenticalFormsCountOnce) {
    const UINT first = registered(L"Orvane Test A");
    const UINT alike = registered(L"Orvane Test A Too");
    const UINT large = registered(L"Orvane Test Large");
    const UINT last = registered(L"Orvane Test Last");
    {
        OtherProgram other;
        other.empty();
        other.put_text(L"kurz");
        other.put(first, binary_form(600));
        other.put(alike, binary_form(600));
        other.put(large, std::string(1000, 'L'));
        other.put(last, std::string(600, 'Z'));
    }
    // The two equal forms count 600 once, the large one would bring that to 1600 and is left out,
    // and the last makes 1200, leaving room for the text. Were the second equal form counted too,
    // the last would need 1800 and not fit.
    auto kept = platform::make_clipboard()->contents(1500);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->text, "kurz");
    std::vector<std::string> names;
    for (const auto& format : kept->formats) {
        names.push_back(format.name);
    }
    // An absent name gives names.size(), so the chain of less-than checks below also shows that
    // all three names are present.
    const auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    ASSERT_LT(at("Orvane Test Last"), static_cast<long>(names.size())) << "it fits after the large one";
    EXPECT_LT(at("Orvane Test A"), at("Orvane Test A Too"));
    EXPECT_LT(at("Orvane Test A Too"), at("Orvane Test Last"));
    EXPECT_EQ(kept->over_limit, std::vector<std::string>{"Orvane Test Large"});
    const auto& a = kept->formats[static_cast<std::size_t>(at("Orvane Test A"))];
    const auto& a_too = kept->formats[static_cast<std::size_t>(at("Orvane Test A Too"))];
    EXPECT_TRUE(a.data.shares(a_too.data));
    EXPECT_LE(kept->size(), 1500U);
}

// An owner that renders its forms only when asked, on a thread of its own: it renders the first, then
// stops answering, as a program busy or hung does.
class LateRenderer {
  public:
    LateRenderer() : thread_([this] { run(); }) {
        ResetEvent(release_); // it stalls only once asked for a form, after this
        while (!ready_) {
            std::this_thread::sleep_for(5ms);
        }
    }
    ~LateRenderer() {
        // The order matters: the event first frees a window procedure that is still stalling, then
        // WM_QUIT ends the message loop, and only then can the join return. Without the event the
        // join could wait out the ten seconds.
        SetEvent(release_);
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    LateRenderer(const LateRenderer&) = delete;
    LateRenderer& operator=(const LateRenderer&) = delete;

    // Whether it is still not answering.
    bool stalled() const { return stalled_; }

    static const UINT RENDERED;
    static const UINT NEVER;

  private:
    // A window class takes a plain function pointer, so this is static, and so are the flag and
    // the event it uses.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_RENDERFORMAT && static_cast<UINT>(wparam) == RENDERED) {
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
            std::memcpy(GlobalLock(memory), "late", 4);
            GlobalUnlock(memory);
            // The clipboard is not opened here: while WM_RENDERFORMAT is handled, the program
            // asking for the form has it open.
            SetClipboardData(RENDERED, memory);
            // The form is handed over, and from then on it answers nothing until the test ends (or for
            // ten seconds).
            stalled_ = true;
            // Lets the asking program go on with the form while this thread stays inside the
            // procedure. Without it the first form would be held up as well.
            ReplyMessage(0);
            WaitForSingleObject(release_, 10'000);
            stalled_ = false;
            return 0;
        }
        // Returning without data leaves a form unrendered. WM_RENDERALLFORMATS comes when the
        // owning window is destroyed with forms still promised, and ignoring it lets them drop off
        // the clipboard.
        if (message == WM_RENDERFORMAT || message == WM_RENDERALLFORMATS) {
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void run() {
        thread_id_ = GetCurrentThreadId();
        WNDCLASSW type{};
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"OrvaneLateRenderer";
        RegisterClassW(&type);
        HWND window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      type.hInstance, nullptr);
        // Opening with this window and then emptying makes it the clipboard's owner, the one that
        // is sent WM_RENDERFORMAT.
        if (OpenClipboard(window) != FALSE) {
            EmptyClipboard();
            const std::wstring text = L"bereit";
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
            std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
            GlobalUnlock(memory);
            SetClipboardData(CF_UNICODETEXT, memory);
            // Null data is a promise: the system asks the owner for the form when somebody wants
            // it.
            SetClipboardData(RENDERED, nullptr);
            SetClipboardData(NEVER, nullptr);
            CloseClipboard();
        }
        // Set even where the clipboard could not be opened, so that the constructor's wait ends.
        ready_ = true;
        MSG message;
        // WM_RENDERFORMAT is a sent message, which the system hands to the procedure from within
        // GetMessageW, so the thread must keep calling it. WM_QUIT makes it return 0 and ends the
        // loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        DestroyWindow(window);
    }

    static inline std::atomic<bool> stalled_{false};
    // A manual-reset event: once the destructor sets it, it stays set and later waits return at
    // once. It is shared by all instances, which is why the constructor resets it.
    static inline const HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ready_{false};
    std::atomic<DWORD> thread_id_{0};
    // Declared last, so that ready_ and thread_id_ are built before the thread that writes them
    // starts.
    std::thread thread_;
};

const UINT LateRenderer::RENDERED = RegisterClipboardFormatW(L"Orvane Rendered Late");
const UINT LateRenderer::NEVER = RegisterClipboardFormatW(L"Orvane Rendered Never");

TEST(WinClipboard, AnOwnerThatStopsAnsweringCostsOnlyTheFormsItHoldsUp) {
    {
        LateRenderer owner;
        auto kept = platform::make_clipboard()->contents(64 << 20);
        // Back while the owner still answers nothing: the read did not wait for it.
        EXPECT_TRUE(owner.stalled());
        ASSERT_TRUE(kept) << kept.error().message();
        EXPECT_EQ(kept->text, "bereit");
        const auto rendered = std::find_if(kept->formats.begin(), kept->formats.end(),
                                           [](const auto& f) { return f.name == "Orvane Rendered Late"; });
        // RENDERED was put up before NEVER, so its data arrives before the stall. NEVER is then
        // asked of an owner that no longer answers, and may appear only by name, in not_in_time.
        ASSERT_NE(rendered, kept->formats.end());
        EXPECT_EQ(rendered->data.str().substr(0, 4), "late");
        EXPECT_NE(std::find(kept->not_in_time.begin(), kept->not_in_time.end(), "Orvane Rendered Never"),
                  kept->not_in_time.end());
    }
}

TEST(WinClipboard, AnEmptyClipboardIsNothingToPutBack) {
    {
        OtherProgram other;
        other.empty();
    }
    // Finding nothing is a successful read with empty contents, not an error.
    auto kept = platform::make_clipboard()->contents(64 << 20);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_TRUE(kept->empty());
}

TEST(WinClipboard, EachTextCarriesTheHistoryMarksItsUseCallsFor) {
    const UINT no_monitor = registered(L"ExcludeClipboardContentFromMonitorProcessing");
    const UINT in_history = registered(L"CanIncludeInClipboardHistory");
    const UINT to_cloud = registered(L"CanUploadToCloudClipboard");
    struct Case {
        const char* use;
        ClipboardHistory history;
        // This mark works by its presence, so its bytes are not compared. The other two hold a
        // DWORD in which 0 refuses, while nullopt means the mark is absent altogether.
        bool no_monitor;
        std::optional<std::string> in_history;
        std::optional<std::string> to_cloud;
    };
    const Case cases[] = {
        {"the user's own text", ClipboardHistory::Kept, false, std::nullopt, std::nullopt},
        {"a copy from the bar", ClipboardHistory::LocalOnly, false, std::nullopt, dword(0)},
        {"a paste's text", ClipboardHistory::Secret, true, dword(0), dword(0)},
    };
    auto clipboard = platform::make_clipboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.use);
        ASSERT_TRUE(clipboard->put_text("Diktat", c.history));
        OtherProgram other;
        EXPECT_EQ(other.get(no_monitor).has_value(), c.no_monitor);
        EXPECT_EQ(other.get(in_history), c.in_history);
        EXPECT_EQ(other.get(to_cloud), c.to_cloud);
        // Six UTF-16 units make 12 bytes; the cut drops the terminating null and any rounding of
        // the memory's size.
        EXPECT_EQ(other.get(CF_UNICODETEXT).value_or("").substr(0, 12),
                  std::string("D\0i\0k\0t\0a\0t\0", 12));
    }
    // A paste's offer is the secret kind.
    ASSERT_TRUE(clipboard->offer_text("Diktat", false));
    OtherProgram other;
    EXPECT_EQ(other.get(in_history), dword(0));
}

} // namespace

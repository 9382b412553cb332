// The Windows clipboard as other programs see it: what they put there is read back and put back form by
// form, and what we put there carries the marks clipboard history honours.
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <windows.h>

namespace {

using namespace std::chrono_literals;
using platform::ClipboardHistory;

const UINT TEST_FORM = RegisterClipboardFormatW(L"Orvane Test Form");

// Another program's side of the clipboard, through the system's calls alone.
class OtherProgram {
  public:
    OtherProgram() { EXPECT_NE(OpenClipboard(nullptr), FALSE) << GetLastError(); }
    ~OtherProgram() { CloseClipboard(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void empty() { EXPECT_NE(EmptyClipboard(), FALSE); }
    void put(UINT format, std::string_view bytes) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        ASSERT_NE(memory, nullptr);
        std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
        GlobalUnlock(memory);
        ASSERT_NE(SetClipboardData(format, memory), nullptr) << GetLastError();
    }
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
        std::string bytes(static_cast<const char*>(GlobalLock(handle)), GlobalSize(handle));
        GlobalUnlock(handle);
        return bytes;
    }
};

UINT registered(const wchar_t* name) { return RegisterClipboardFormatW(name); }

std::string dword(DWORD value) { return {reinterpret_cast<const char*>(&value), sizeof(value)}; }

// A form with every byte value in it, nulls too.
std::string binary_form(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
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
    EXPECT_FALSE(kept->over_limit);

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
    EXPECT_TRUE(kept->over_limit);
    EXPECT_TRUE(kept->formats.empty());
    EXPECT_EQ(kept->text, "kurz");
}

TEST(WinClipboard, AnEmptyClipboardIsNothingToPutBack) {
    {
        OtherProgram other;
        other.empty();
    }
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
        EXPECT_EQ(other.get(CF_UNICODETEXT).value_or("").substr(0, 12),
                  std::string("D\0i\0k\0t\0a\0t\0", 12));
    }
    // A paste's offer is the secret kind.
    ASSERT_TRUE(clipboard->offer_text("Diktat", false));
    OtherProgram other;
    EXPECT_EQ(other.get(in_history), dword(0));
}

} // namespace

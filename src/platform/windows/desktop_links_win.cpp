#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/desktop_links.hpp"
#include "platform/windows/utf16.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <commctrl.h>
#include <map>
#include <memory>

#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::platform"); }

// The shell opens whatever it is given, programs and files too: only addresses of the kinds the
// desktop hands to a browser, a mail or a phone program go to it.
bool is_link(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        return false;
    }
    const auto scheme = parsed->scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

class WinDesktopLinks final : public DesktopLinks {
  public:
    void open(const std::string& url) override {
        if (!is_link(url)) {
            log()->warn("the desktop is given web, mail and phone addresses only, not {}", url);
            return;
        }
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", windows::to_utf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) { // ShellExecute's errors are the values up to 32
            log()->warn("the desktop could not open {} ({})", url, static_cast<long long>(result));
        }
    }
};

constexpr int ALLOW = 100;
constexpr int REFUSE = 101;

using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog is comctl32's, version 6 only; without it the question is a plain message box.
TaskDialogFn task_dialog() {
    static const TaskDialogFn fn = [] {
        HMODULE module = LoadLibraryW(L"comctl32.dll");
        return module ? reinterpret_cast<TaskDialogFn>(
                            reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")))
                      : nullptr;
    }();
    return fn;
}

struct Question {
    std::wstring title = L"Orvane permission";
    std::wstring text;
    std::function<void(bool)> answer;
};

// The buttons wait until the question has been there for the guard: keys and clicks meant for the page
// must not answer it.
HRESULT CALLBACK on_dialog(HWND hwnd, UINT note, WPARAM wparam, LPARAM, LONG_PTR) {
    if (note == TDN_CREATED) {
        SendMessageW(hwnd, TDM_ENABLE_BUTTON, ALLOW, FALSE);
        SendMessageW(hwnd, TDM_ENABLE_BUTTON, REFUSE, FALSE);
    } else if (note == TDN_TIMER &&
               std::chrono::milliseconds(static_cast<long long>(wparam)) >= base::durations().prompt_guard) {
        SendMessageW(hwnd, TDM_ENABLE_BUTTON, ALLOW, TRUE);
        SendMessageW(hwnd, TDM_ENABLE_BUTTON, REFUSE, TRUE);
    }
    return S_OK;
}

bool ask_now(const Question& question) {
    const std::wstring note = L"Your answer is kept until you sign out.";
    if (auto fn = task_dialog()) {
        const std::array<TASKDIALOG_BUTTON, 2> buttons{{{ALLOW, L"Allow"}, {REFUSE, L"Don't allow"}}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        // Escape and the close button land on "Don't allow", as does Return.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER;
        config.pszWindowTitle = question.title.c_str();
        config.pszMainInstruction = question.text.c_str();
        config.pszContent = note.c_str();
        config.cButtons = static_cast<UINT>(buttons.size());
        config.pButtons = buttons.data();
        config.nDefaultButton = REFUSE;
        config.pfCallback = on_dialog;
        int pressed = 0;
        if (SUCCEEDED(fn(&config, &pressed, nullptr, nullptr))) {
            return pressed == ALLOW;
        }
    }
    const std::wstring text = question.text + L"\n\n" + note + L"\n\nAllow it?";
    return MessageBoxW(nullptr, text.c_str(), question.title.c_str(),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

std::map<UINT_PTR, std::unique_ptr<Question>>& waiting() {
    static std::map<UINT_PTR, std::unique_ptr<Question>> questions;
    return questions;
}

// Not modal to any window: the dialog's own loop runs the rest of the program meanwhile. It comes up from
// the message loop, after `ask` has returned.
class WinPermissionPrompt final : public PermissionPrompt {
  public:
    void
    ask(const std::string& site, const std::string& permission, std::function<void(bool)> answer) override {
        auto question = std::make_unique<Question>();
        question->text = windows::to_utf16(site + " asks to use " + permission + ".");
        question->answer = std::move(answer);
        const UINT_PTR timer = SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            auto found = waiting().find(id);
            if (found == waiting().end()) {
                return;
            }
            auto asked = std::move(found->second);
            waiting().erase(found);
            asked->answer(ask_now(*asked));
        });
        if (timer == 0) {
            log()->warn("could not ask about {} for {}: no timer", permission, site);
            question->answer(false);
            return;
        }
        waiting()[timer] = std::move(question);
    }
};

} // namespace

std::shared_ptr<DesktopLinks> make_desktop_links() { return std::make_shared<WinDesktopLinks>(); }
std::shared_ptr<PermissionPrompt> make_permission_prompt() { return std::make_shared<WinPermissionPrompt>(); }

} // namespace platform

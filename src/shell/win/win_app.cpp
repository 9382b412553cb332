/*
 * Keeps one main thread in charge of windows, views and trays while other threads hand it work
 * through a locked queue. A closure queued by `post_main` wakes a message-only window, whose
 * procedure calls `drain` on the main thread; `on_main` builds on the same path when a caller
 * needs an answer. `run` owns the message loop and queues the set-up hook as its first work. A
 * quit message ends the loop, after which the Exit event, `shutdown` and an optional relaunch
 * follow in that order. Once `shutdown` has cleared the dispatcher handle, posting fails, and
 * callers report that the loop has ended.
 */
#include "shell/win/win_app.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/login_item.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "shell/local_origin.hpp"
#include "shell/win/tray.hpp"
#include "shell/win/view.hpp"
#include "shell/win/window.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <shellscalingapi.h>

#include <windows.h>

namespace shell::win {

namespace {

using platform::windows::to_utf16;
using platform::windows::to_utf8;

auto log() { return base::log::logger("orvane_shell"); }

constexpr UINT WM_POSTED = WM_APP + 1;
constexpr wchar_t DISPATCHER_CLASS[] = L"OrvaneDispatcher";

// Being addressed to a window rather than to the thread, the wake-up also gets through while a
// modal loop, such as a window drag, is pumping messages in place of `run`.
LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_POSTED) {
        if (auto* app = reinterpret_cast<WinApp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            app->drain();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The static initialiser registers the class once per process, since a second registration of the
// same name would fail. A null result leaves `dispatcher_` at 0, which `post_main` treats as a
// loop that has ended.
HWND make_dispatcher(WinApp* app) {
    static const ATOM registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = dispatcher_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = DISPATCHER_CLASS;
        return RegisterClassExW(&wc);
    }();
    static_cast<void>(registered);
    // Message-only: never shown, never enumerated, but it has a queue any thread may post to.
    HWND hwnd = CreateWindowExW(0, DISPATCHER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd != nullptr) {
        // Set only after creation, so messages sent while the window is being made find no app and
        // take the default path.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    }
    return hwnd;
}

// Compact, on one line. Invalid UTF-8 in a string is replaced by U+FFFD, where the default handler
// would throw.
std::string dump(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// 96 DPI counts as scale 1, so 144 gives 1.5. A failed query or a zero DPI also yields 1, and
// callers never get a scale of 0.
double monitor_scale(HMONITOR monitor) {
    UINT x = 96;
    UINT y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) {
        return 1.0;
    }
    return x / 96.0;
}

Monitor monitor_of(HMONITOR handle) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(handle, &info);
    // Virtual-screen coordinates: a monitor left of the primary one has a negative `left`. With
    // left -1920 and right 0 the width is still 1920, so the cast to unsigned is made on the
    // difference.
    const RECT& r = info.rcMonitor;
    return Monitor{
        to_utf8(info.szDevice),
        {r.left, r.top},
        {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)},
        monitor_scale(handle)};
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM into) {
    reinterpret_cast<std::vector<Monitor>*>(into)->push_back(monitor_of(monitor));
    // TRUE keeps the enumeration going; FALSE would stop it after this monitor.
    return TRUE;
}

// Goes through UTF-16 because a path built from a narrow string on Windows would be read in the
// process's code page, not as UTF-8.
std::filesystem::path path_of(const std::string& utf8) { return std::filesystem::path(to_utf16(utf8)); }

// A separate profile's generation as the layer names it: lowercase hex, at most 32 digits.
bool is_generation(std::string_view text) {
    return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// 128 bits: a page that guesses it could call any command.
std::string make_channel_secret() { return base::random_hex(16); }

} // namespace

std::vector<SchemeRegistration> our_schemes() {
    return {{std::string(LOCAL_SCHEME), true, true}, {std::string(REQUEST_SCHEME), false, true}};
}

// The constructing thread becomes the main thread: its id is what `is_main_thread` compares with,
// and the dispatcher window made here belongs to its message queue.
WinApp::WinApp(Context context,
               Handlers handlers,
               std::vector<std::string> args,
               std::unique_ptr<WebViewEngine> engine,
               std::optional<std::string> data_folder)
    : context_(std::move(context)), channel_secret_(make_channel_secret()), handlers_(std::move(handlers)),
      args_(std::move(args)), engine_(std::move(engine)), data_folder_(std::move(data_folder)),
      main_thread_(std::this_thread::get_id()) {
    dispatcher_ = reinterpret_cast<std::uintptr_t>(make_dispatcher(this));
}

WinApp::~WinApp() {
    // Before the runtime is stopped: dropping the queued closures releases any worker blocked in
    // `on_main`, which would otherwise wait for a loop that no longer turns.
    shutdown();
    std::unique_ptr<base::Runtime> runtime;
    {
        std::lock_guard lock(runtime_mutex_);
        // Moved out under the lock but shut down outside it, so a task that calls `runtime()`
        // meanwhile does not block on a mutex held by this thread.
        runtime = std::move(runtime_);
    }
    if (runtime) {
        runtime->shutdown();
    }
    release_state();
}

// Callable from any thread. True means queued, not run: `shutdown` may still drop the closure.
bool WinApp::post_main(std::function<void()> fn) {
    std::lock_guard lock(post_mutex_);
    if (dispatcher_ == 0) {
        return false;
    }
    // A non-empty queue already has a wake-up on its way. Three closures posted in a row thus cost
    // one message, and one `drain` runs all three.
    const bool wake = posted_.empty();
    posted_.push_back(std::move(fn));
    // One wake-up message for a run of closures: the queue, not the message queue, holds them.
    if (wake && !PostMessageW(reinterpret_cast<HWND>(dispatcher_), WM_POSTED, 0, 0)) {
        // Still under the lock, so the last element is certainly the one just added. Left in
        // place, it would make the queue look already woken and later posts would send no message.
        posted_.pop_back();
        return false;
    }
    return true;
}

// Swaps the whole queue out and runs it unlocked, because a closure may itself call `post_main`,
// which takes the same mutex. The loop goes round until the queue is empty, so closures added by a
// batch run in the same call; the extra wake-up they caused then finds nothing and returns.
void WinApp::drain() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(post_mutex_);
            batch.swap(posted_);
        }
        if (batch.empty()) {
            return;
        }
        for (auto& fn : batch) {
            fn();
        }
    }
}

bool WinApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// The payload is turned into text on the calling thread, so the closure keeps no reference to the
// caller's JSON. Success says that delivery was queued, not that a page received the event.
base::Result<void> WinApp::emit(const std::string& event, const nlohmann::json& payload) {
    std::string text = dump(payload);
    if (!post_main([this, event, text = std::move(text)] { windows_.deliver(nullptr, event, text); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

base::Result<void>
WinApp::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    std::string text = dump(payload);
    if (!post_main([this, label, event, text = std::move(text)] { windows_.deliver(&label, event, text); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

std::shared_ptr<Window> WinApp::window(const std::string& label) const { return windows_.find(label); }

base::Result<std::shared_ptr<Window>> WinApp::create_window(const WindowSpec& plan) {
    // The label check and the insertion both happen on the main thread within one closure, so two
    // threads asking for the same label cannot both pass the check.
    return on_main<std::shared_ptr<Window>>([this, plan]() -> base::Result<std::shared_ptr<Window>> {
        if (shut_down_) {
            return base::fail("the event loop has ended");
        }
        if (windows_.contains(plan.label)) {
            return base::failf("a window labelled `{}` already exists", plan.label);
        }
        // Must be a shared pointer before `create` runs, since adding views there uses
        // `weak_from_this`.
        auto window = std::make_shared<WinWindow>(*this, plan);
        if (auto made = window->create(plan); !made) {
            // The window is not in the table yet; dropping the last pointer to it runs its
            // destructor, which tears down whatever `create` had made.
            return base::fail(std::move(made.error()));
        }
        windows_.add(plan.label, window);
        return std::shared_ptr<Window>(window);
    });
}

std::vector<std::string> WinApp::window_labels() const { return windows_.labels(); }

base::Result<std::shared_ptr<Tray>> WinApp::create_tray(TraySpec plan) {
    return on_main<std::shared_ptr<Tray>>(
        [this, plan = std::move(plan)]() mutable { return win::create_tray(*this, std::move(plan)); });
}

std::vector<Monitor> WinApp::monitors() const {
    std::vector<Monitor> out;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

std::optional<Monitor> WinApp::primary_monitor() const {
    // The origin of the virtual screen lies on the primary monitor by definition.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (primary == nullptr) {
        return std::nullopt;
    }
    return monitor_of(primary);
}

std::optional<PhysicalPosition> WinApp::cursor_position() const {
    POINT point{};
    if (!GetCursorPos(&point)) {
        return std::nullopt;
    }
    return PhysicalPosition{point.x, point.y};
}

// Returns before anything has been decided: the hook sees the request on a later turn of the loop
// and may still refuse it.
void WinApp::exit(int code) {
    post_main([this, code] { request_exit(code); });
}

// An empty code marks an exit nobody gave a number for, such as the last window closing; the hook
// can tell it from an explicit 0, though the process returns 0 in both cases.
void WinApp::request_exit(std::optional<int> code) {
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (run_hook_) {
        run_hook_(*this, event);
    }
    if (!event.exit_prevented()) {
        PostQuitMessage(code.value_or(0));
    }
}

void WinApp::restart(std::vector<std::string> args) {
    // Unlike `exit`, this raises no ExitRequested event, so the hook cannot prevent it. The new
    // process is started by `run` only after the clean-up.
    post_main([this, args = std::move(args)] {
        restart_ = true;
        restart_args_ = relaunch_args(args);
        PostQuitMessage(0);
    });
}

std::vector<std::string> WinApp::args() const { return args_; }

// Made on first use; the lock lets several threads ask at once and get the same runtime.
base::Runtime& WinApp::runtime() {
    std::lock_guard lock(runtime_mutex_);
    if (!runtime_) {
        runtime_ = std::make_unique<base::Runtime>();
    }
    return *runtime_;
}

// Without a data folder there is nowhere to record a generation, so the name is just the prefix.
// With one, a view labelled `docs` gets a name like `view-docs-` followed by hex digits, and the
// same name again on each run until the record is removed.
std::string WinApp::profile_for(const ViewSpec& plan) {
    if (!plan.separate_profile) {
        return "pages";
    }
    const std::string prefix = "view-" + plan.label;
    if (!data_folder_) {
        return prefix;
    }
    // The generation in use is named in a file of ours; a wipe starts a new one, so the next view of the
    // label starts empty whatever the runtime still holds of the old one.
    const std::filesystem::path record = path_of(*data_folder_) / "profiles" / (prefix + ".current");
    std::string generation;
    if (std::ifstream in(record); in) {
        std::getline(in, generation);
    }
    // A missing, empty or damaged record is treated as none: a new generation is drawn and written
    // over it. Text that fails the check never becomes part of a profile name.
    if (!is_generation(generation)) {
        generation = base::random_hex(8);
        std::error_code ignored;
        std::filesystem::create_directories(record.parent_path(), ignored);
        std::ofstream(record, std::ios::trunc) << generation;
    }
    return prefix + "-" + generation;
}

base::Result<void> WinApp::clear_view_data(const std::string& view_label) {
    return on_main<bool>([this, view_label]() -> base::Result<bool> {
               // Live views first: they go on using their current profile, so removing the record
               // alone would not empty them.
               for (const auto& window : windows_.snapshot()) {
                   for (WinView* view : window->views()) {
                       if (view->label() == view_label && view->separate_profile()) {
                           view->clear_browsing_data();
                       }
                   }
               }
               if (!data_folder_) {
                   return true;
               }
               const std::string prefix = "view-" + view_label;
               const std::filesystem::path root = path_of(*data_folder_);
               std::error_code ignored;
               // The record goes before the folders. Even if a folder cannot be deleted, the next
               // `profile_for` draws a new generation and does not return to the old data.
               std::filesystem::remove(root / "profiles" / (prefix + ".current"), ignored);
               // The runtime keeps each profile in a folder named after it; an old one that a live view
               // still holds goes at a later wipe.
               for (const auto& entry : std::filesystem::directory_iterator(root / "EBWebView", ignored)) {
                   const std::string name = to_utf8(entry.path().filename().wstring());
                   // The label's generations only: another label may begin with this one.
                   if (name.rfind(prefix + "-", 0) == 0 &&
                       is_generation(std::string_view(name).substr(prefix.size() + 1))) {
                       std::filesystem::remove_all(entry.path(), ignored);
                   }
               }
               return true;
           })
        .map([](bool) {});
}

void WinApp::destroy_window(const std::string& label) {
    // Taking the window out of the table makes a second call for the same label find nothing and
    // return.
    const std::shared_ptr<WinWindow> window = windows_.take(label);
    if (!window) {
        return;
    }
    // The label is free and the window refuses every call from now on; its views and its native window go
    // one turn later, since this may run inside one of their own handlers.
    window->retire();
    // The closure's shared pointer keeps the window alive until its turn. When posting fails no
    // later turn will come, so the teardown happens here.
    if (!post_main([window] { window->teardown(); })) {
        window->teardown();
    }
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (handlers_.window_event) {
        handlers_.window_event(*this, *window, event);
    }
    // Checked after the handler, so a replacement window opened there keeps the application
    // running. During shutdown the table empties too, and that must not ask for another exit.
    if (windows_.empty() && !shut_down_) {
        request_exit(std::nullopt); // the last window is gone
    }
}

int WinApp::run(RunEventHook on_run_event) {
    run_hook_ = std::move(on_run_event);
    // Named now: once an update has renamed the new program over it, a restart starts the new one.
    auto program = platform::current_executable();
    program_path_ = program ? program->wstring() : std::wstring();
    // Queued so that set-up runs inside the loop, where the closures and messages it causes can be
    // served. Ready follows in the same closure, hence after set-up has succeeded.
    post_main([this] {
        if (handlers_.setup) {
            auto result = handlers_.setup(*this);
            if (!result) {
                panic(fmt::format("Failed to setup app: {}", result.error()));
            }
        }
        RunEvent ready{RunEvent::Kind::Ready};
        if (run_hook_) {
            run_hook_(*this, ready);
        }
    });
    MSG message{};
    int code = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT, whose `wParam` carries the code given to PostQuitMessage; -1 is an
        // error, and treating it as a message would loop on a stale one.
        if (got == 0) {
            code = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            code = 1;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    RunEvent exit_event{RunEvent::Kind::Exit, code};
    // Before `shutdown`, so the hook still finds the windows that are open.
    if (run_hook_) {
        run_hook_(*this, exit_event);
    }
    shutdown();
    if (restart_) {
        std::wstring line = platform::windows::quote_argument(program_path_);
        for (const auto& arg : restart_args_) {
            line += L" " + platform::windows::quote_argument(to_utf16(arg));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // `CreateProcessW` may write into the command line, hence the mutable buffer. The program
        // is passed apart from the line, so its path is not guessed from the quoted text.
        if (CreateProcessW(program_path_.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            log()->error("could not start the program again");
        }
    }
    return code;
}

void WinApp::shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    std::uintptr_t dispatcher = 0;
    std::deque<std::function<void()>> dropped;
    {
        // Closures still queued are dropped; whoever waits on one is told the loop has ended.
        std::lock_guard lock(post_mutex_);
        // Cleared in the same locked step that empties the queue: a post comes either before it
        // and is dropped here, or after it and fails, so none is left stranded.
        dispatcher = std::exchange(dispatcher_, 0);
        dropped.swap(posted_);
    }
    // Outside the lock, because destroying a closure runs the destructors of what it captured, and
    // those may post again.
    dropped.clear();
    auto windows = windows_.take_all();
    for (auto& [label, window] : windows) {
        window->teardown();
    }
    windows.clear();
    // The list is moved out first, so a callback that registers another does not change the vector
    // being walked.
    for (auto& fn : std::exchange(at_shutdown_, {})) {
        fn();
    }
    if (dispatcher != 0) {
        DestroyWindow(reinterpret_cast<HWND>(dispatcher));
    }
}

} // namespace shell::win

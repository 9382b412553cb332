#include "shell/builder.hpp"

#include "base/log.hpp"
#include "platform/windows/utf16.hpp"
#include "shell/thread.hpp"
#include "shell/win/win_app.hpp"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include <objbase.h>

// Building the application on Win32 and WebView2: the process's DPI awareness and COM apartment, the
// engine, the managed state and the plug-ins.
namespace shell::win {

namespace {

class WinApplication final : public Application {
  public:
    explicit WinApplication(std::unique_ptr<WinApp> app) : app_(std::move(app)) {}

    App& app() override { return *app_; }

    [[noreturn]] void run(RunEventHook on_run_event) override {
        const int code = app_->run(std::move(on_run_event));
        base::log::flush();
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::fflush(stdout);
        std::fflush(stderr);
        // Worker threads and the program's own detached threads may still run; end without unwinding them.
        std::_Exit(code);
    }

  private:
    std::unique_ptr<WinApp> app_;
};

// Where the engine keeps our profiles' browsing data: beside the logs, in the application's local data
// folder.
std::optional<std::string> webview_data_dir() {
    auto log_file = base::log::default_file();
    if (!log_file) {
        return std::nullopt;
    }
    return platform::windows::to_utf8((log_file->parent_path().parent_path() / "webview").wstring());
}

} // namespace

} // namespace shell::win

namespace shell {

base::Result<std::unique_ptr<Application>> Builder::build(Context context, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    // Per-monitor DPI: windows are told of each monitor's scale and draw sharp on each. Before any window.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // WebView2 lives in a single-threaded apartment on the thread that runs the message loop.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return base::failf("COM could not be started (0x{:08x})", static_cast<unsigned long>(com));
    }
    auto data_folder = win::webview_data_dir();
    auto engine = win::make_engine(data_folder.value_or(std::string()), win::our_schemes());
    if (!engine) {
        return base::fail(std::move(engine.error()));
    }
    auto app = std::make_unique<win::WinApp>(
        std::move(context), win::Handlers{std::move(invoke_), std::move(setup_), std::move(window_event_)},
        std::move(args), std::move(*engine), std::move(data_folder));
    base::log::logger("orvane_shell")->debug("WebView2 runtime {}", app->engine().version());
    for (const auto& place : states_) {
        place(*app);
    }
    for (const Plugin& plugin : plugins_) {
        if (plugin.init) {
            auto result = plugin.init(*app);
            if (!result) {
                return base::fail(std::move(result.error())
                                      .context(fmt::format("initialising the {} plug-in", plugin.name)));
            }
        }
    }
    return std::unique_ptr<Application>(std::make_unique<win::WinApplication>(std::move(app)));
}

void report_fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // The program has no console: the user sees this box, or nothing.
    MessageBoxW(nullptr, platform::windows::to_utf16(text).c_str(), L"Orvane",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

base::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
    struct Job {
        std::function<void()> fn;
    };
    Job job{std::move(fn)};
    HANDLE thread = CreateThread(
        nullptr, stack_bytes,
        [](LPVOID param) -> DWORD {
            static_cast<Job*>(param)->fn();
            return 0;
        },
        &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return base::failf("the thread could not be started ({})", GetLastError());
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

} // namespace shell

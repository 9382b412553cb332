#pragma once

#include "base/error.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Assembling and running the application on the desktop framework (the Qt layer). Nothing here needs Qt
// headers; the implementation lives in src/shell/qt/.
namespace shell {

// An event of one window, delivered on the main thread.
struct WindowEvent {
    enum class Kind {
        CloseRequested, // the user asked to close the window; `prevent_close` keeps it
        Destroyed,
        Focused,
        Unfocused,
    };
    explicit WindowEvent(Kind kind) : kind(kind) {}

    Kind kind;

    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    bool close_prevented_ = false;
};

// An event of the run loop, delivered on the main thread.
struct RunEvent {
    enum class Kind {
        Ready,         // set-up has run and the loop is handling events
        ExitRequested, // App::exit (with a code) or the last window gone (without); `prevent_exit` keeps
                       // running
        Exit,          // the loop has ended; the process ends after clean-up
    };
    explicit RunEvent(Kind kind, std::optional<int> code = std::nullopt) : kind(kind), code(code) {}

    Kind kind;
    std::optional<int> code; // ExitRequested: the code asked for, if any; Exit: the process's exit code

    void prevent_exit() { exit_prevented_ = true; }
    bool exit_prevented() const { return exit_prevented_; }

  private:
    bool exit_prevented_ = false;
};

// A failure the framework cannot go on from. Raised only by `panic`, never caught by a caller.
class Panic : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ends the process through the terminate handler (the panic hook) with a Panic of the message as the
// exception in flight, so that the handler can log it. It is thrown and caught here and std::terminate
// called from the handler: left to unwind, it would cross the toolkit's event loop, which cannot carry
// an exception.
[[noreturn]] void panic(const std::string& message);

using SetupHook = std::function<base::Result<void>(App&)>;
using WindowEventHook = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent&)>;

// A plug-in: a name and what it does when the application is built.
struct Plugin {
    std::string name;
    std::function<base::Result<void>(App&)> init;
};

// The built application; `run` hands the calling (main) thread to the event loop for good.
class Application {
  public:
    virtual ~Application() = default;
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual App& app() = 0;
    // Runs the set-up hook, then the loop until an exit goes through; then cleans up (relaunching the
    // program when a restart was asked) and ends the process with the exit code. A set-up error is fatal:
    // "Failed to setup app: {}" reaches the terminate handler (the panic hook).
    [[noreturn]] virtual void run(RunEventHook on_run_event) = 0;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& plugin(Plugin plugin);
    template <class T> Builder& manage(std::shared_ptr<T> value) {
        states_.push_back([value = std::move(value)](App& app) { app.manage<T>(value); });
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);

    // Creates the application: registers the URL schemes, starts the toolkit, places the managed state and
    // initialises the plug-ins in their order. `argv` is the process's; the toolkit may read it. Call once,
    // on the main thread.
    [[nodiscard]] base::Result<std::unique_ptr<Application>> build(Context context, int argc, char** argv);

  private:
    std::vector<Plugin> plugins_;
    std::vector<std::function<void(App&)>> states_;
    InvokeHandler invoke_;
    SetupHook setup_;
    WindowEventHook window_event_;
};

// Tells the user of a failure the program cannot go on from: on standard error, and, where the program
// has no console (on Windows), in a message box too, which this waits for.
void report_fatal(const std::string& text);

// The arguments a relaunch passes on: the current ones without "--dictate", so that a restart never
// starts recording by itself.
std::vector<std::string> relaunch_args(const std::vector<std::string>& args);

} // namespace shell

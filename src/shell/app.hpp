#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/services.hpp"

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

// The application handle: what the engine uses of the desktop framework, and the desktop's platform
// objects that the program's wiring hands it. The Qt implementation lives in src/shell/; tests use the
// headless one in tests/support/. The handle lives for the whole process (or the whole test), so closures
// may keep a reference to it.
namespace shell {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position; // of the whole monitor, not its work area
    PhysicalSize size;
    double scale_factor = 1.0;
};

// An RGBA colour, each channel 0 to 255.
struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

// A navigation of a view's main frame, as its navigation handler sees it before it starts.
struct NavigationRequest {
    std::string url;      // where the view is asked to go
    std::string document; // the address of the document the view shows now (empty before the first)
    // False for a frame inside the page; only a foreign view's handler is asked about those.
    bool main_frame = true;
    // The server's redirect of a navigation under way: no document asked for this address.
    bool redirect = false;
    // The program's own load (Window::navigate, a window's first address): no document asked for it.
    bool by_program = false;
    // The origin of the document that started it ("http://host:port", "null" for an opaque one): a
    // frame's own, not its page's, which the view's current `document` need not be. Empty when no
    // document started it (the program's load, a redirect, going back, forward or reloading) and when
    // the engine could not tell; a handler takes empty as no one it may trust.
    std::string initiator{};
    // The user's own click or key started it. False also where the engine cannot tell (Qt WebEngine
    // 6.4 never tells, so there it is always false).
    bool user_initiated = false;
    // Going back, forward or reloading: an entry of the view's own history, not a new address.
    bool history = false;
};

// A new window a foreign view's page asks for (a link with target=_blank, window.open).
struct NewWindowRequest {
    std::string url;             // the address it names
    bool user_initiated = false; // a click or a key of the user's started it
    // The origin of the document that asked, a frame's own and not its page's ("http://host:port",
    // "null" for an opaque one). Learned for the web addresses the user asked for; empty otherwise, or
    // when it could not be learned.
    std::string opener;
};

// What a site asks to use, as a foreign view's permission handler is told.
enum class SitePermission {
    Microphone,
    Camera,
    MicrophoneAndCamera,
    Notifications,
    Location,
    Screen,
    ScreenWithSound, // the screen and the sound it plays: an answer of its own
    PointerLock
};

// How a download of a foreign view's page ended.
struct DownloadEnd {
    bool saved = false;
    std::string path;  // where it was saved, or where it was to go
    std::string error; // why it was not saved
};

// What a window's change listener is told, on the main thread.
enum class WindowChange { Resized, Moved, ScaleFactorChanged };

// One web view inside a window.
struct ViewSpec {
    std::string label; // "webapp-strip", "webapp-site"; a window's only view takes its label
    std::string url;   // an asset path of ours ("overlay.html") or an absolute address
    std::vector<std::string> init_scripts; // run before the page's own scripts, top frame only
    // Called on the main thread before each navigation of the view's main frame; false cancels it and the
    // view keeps its document. A foreign view's handler is asked once the engine has learned who started
    // the navigation, and before anything of it is sent.
    std::function<bool(const NavigationRequest& request)> on_navigation;
    // Called on the main thread each time the view's page registers a listener for an event; from then
    // on the event reaches it. (A page registers its listeners after its load, one round trip each: an
    // event sent before its listener is lost.)
    std::function<void(const std::string& event)> on_listen;
    bool transparent = false;
    bool focused = true;
    bool separate_profile = false; // its own browsing data
    // A page of another origin: it gets no page interface and no channel to the native side, so it
    // never reaches the command table or an event, whatever address it shows.
    bool foreign = false;
    bool accept_drops = true; // a link or file dropped on the view navigates it
    // Foreign views only, on the main thread. A new window the page asks for; the engine's own new page
    // is dropped whatever the handler does, and without a handler nothing opens.
    std::function<void(const NewWindowRequest& request)> on_new_window;
    // A download the page starts, before anything of it is written: the facts of the request that asked
    // for it (`url` the download's address, `main_frame` false for a frame's own navigation, `by_program`
    // for the program's own load, `initiator` and `user_initiated` as for a navigation). False refuses
    // it; without a handler no download starts.
    std::function<bool(const NavigationRequest& request)> may_download;
    // A download of the page's ended; it goes to the user's download folder, under a name no file had
    // when it ended (shell::settle_download).
    std::function<void(const DownloadEnd& end)> on_download;
    // The page asks for a permission for a document of `origin`; `answer` is called once, on the main
    // thread. Without a handler every request is refused.
    std::function<void(
        const std::string& origin, SitePermission permission, std::function<void(bool)> answer)>
        on_permission;
    LogicalPosition position; // within the window, when the window holds several views
    std::optional<LogicalSize> size;
};

struct WindowSpec {
    std::string label;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool resizable = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool focused = true;
    // False: a click does not give it the keyboard focus, and nothing but set_focusable(true) lets it
    // take the focus (X11: WM_HINTS input false; Windows: WS_EX_NOACTIVATE).
    bool focusable = true;
    bool skip_taskbar = false;
    bool shadow = true;
    bool center = false;
    std::optional<std::string> theme; // "dark" or "light"; nothing follows the system
    std::vector<ViewSpec> views;      // one for an ordinary page window
};

// A window of the program. Every method may be called from any thread; the work runs on the main thread.
// Methods fail once the window has been closed.
class Window {
  public:
    virtual ~Window() = default;
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual std::string label() const = 0;

    virtual base::Result<void> show() = 0;
    virtual base::Result<void> hide() = 0;
    // Destroys the window at once; the window-event hook sees no close request.
    virtual base::Result<void> close() = 0;
    // Asks the window to close as its close button would: the window-event hook decides.
    virtual base::Result<void> request_close() = 0;
    virtual base::Result<void> set_focus() = 0;
    // Whether the window may take the keyboard focus (WindowSpec::focusable); set_focus needs it.
    virtual base::Result<void> set_focusable(bool focusable) = 0;
    virtual base::Result<void> unminimize() = 0;
    virtual base::Result<bool> is_visible() const = 0;
    virtual base::Result<bool> is_minimized() const = 0;
    // Whether it is the desktop's active window, the one the user's keys go to.
    virtual base::Result<bool> is_active() const = 0;
    virtual base::Result<void> minimize() = 0;
    virtual base::Result<void> maximize() = 0;
    virtual base::Result<void> unmaximize() = 0;
    virtual base::Result<bool> is_maximized() const = 0;
    virtual base::Result<void> set_always_on_top(bool on) = 0;

    virtual base::Result<double> scale_factor() const = 0;
    virtual base::Result<PhysicalPosition> outer_position() const = 0;
    // The top-left corner of the window's client area, in physical screen pixels.
    virtual base::Result<PhysicalPosition> inner_position() const = 0;
    // Moves the window's outer top-left corner to the physical screen position.
    virtual base::Result<void> set_outer_position(PhysicalPosition position) = 0;
    virtual base::Result<PhysicalSize> inner_size() const = 0;
    virtual base::Result<void> set_size(LogicalSize size) = 0;
    virtual base::Result<void> set_position(LogicalPosition position) = 0;

    // The native window handle (an X window id or an HWND).
    virtual base::Result<std::uintptr_t> native_handle() const = 0;

    // The theme the system gives the window: "dark" or "light".
    virtual base::Result<std::string> theme() const = 0;
    // Paints the window's own background (around and under its views).
    virtual base::Result<void> set_background_color(Rgba colour) = 0;

    // Adds a child view; fails when it cannot be made or its label is taken.
    virtual base::Result<void> add_view(const ViewSpec& view) = 0;
    // The labels of the window's views, in the order they were added.
    virtual std::vector<std::string> view_labels() const = 0;
    // Loads the address in the named view.
    virtual base::Result<void> navigate(const std::string& view, const std::string& url) = 0;
    // Tells the listener of every resize, move and change of scale; it runs on the main thread.
    virtual void on_change(std::function<void(WindowChange)> listener) = 0;

    // Evaluates a script in the window's view (or the named child view); its result is not awaited.
    virtual base::Result<void> eval(const std::string& script, const std::string& view = {}) = 0;
    // Resizes and moves a child view.
    virtual base::Result<void>
    set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) = 0;
    // Clears cookies, storage and cache of a child view.
    virtual base::Result<void> clear_browsing_data(const std::string& view) = 0;
    virtual base::Result<void> set_theme(std::optional<std::string> theme) = 0;
};

// The tray icon's menu: one row; an empty id is a separator. The id is what a menu event carries.
struct TrayMenuEntry {
    std::string id;
    std::string label;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

// The tray icon in the desktop's notification area, with its menu. Every item is enabled and has no
// accelerator; the menu opens on the platform's menu gesture, never on a left click.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::string icon_png; // the picture; when it is no PNG, the default window icon stands in
    std::vector<TrayMenuEntry> menu;
    std::function<void(const std::string& id)> on_menu_event;      // main thread
    std::function<void(const TrayIconEvent& event)> on_icon_event; // main thread
};

// The tray once made; it lives until the process ends.
class Tray {
  public:
    virtual ~Tray() = default;
    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Relabels a menu item; any thread, the change lands on the main thread. Fails for an unknown id.
    virtual base::Result<void> set_label(const std::string& item, std::string label) = 0;
    // False where the desktop has no notification area: the icon is made but shows nowhere.
    virtual bool has_notification_area() const = 0;
    // Why the plan's picture could not be shown (the default window icon stood in), or nothing.
    virtual std::optional<std::string> icon_error() const = 0;
};

// Process-wide handle. State is kept by type: one value of each type for the handle's life.
class App {
  public:
    virtual ~App() = default;
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Managed state, by type. `state<T>()` must only be asked for what was managed before.
    template <class T> void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        state_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T> T* try_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T> T& state() const {
        T* value = try_state<T>();
        if (value == nullptr) {
            std::terminate(); // a programming error: the shell manages every state type before set-up
        }
        return *value;
    }

    // The desktop's platform objects: the program's wiring provides them at start-up, before anything
    // reads them (a test may provide others before the code under test runs). Asking before they were
    // provided is a programming error.
    void provide(platform::Services services) {
        std::lock_guard lock(state_mutex_);
        services_ = std::make_shared<const platform::Services>(std::move(services));
    }
    const platform::Services& services() const {
        std::lock_guard lock(state_mutex_);
        if (!services_) {
            std::terminate();
        }
        return *services_;
    }

    // Runs the closure on the main thread. Never blocks the caller. False when the loop is gone.
    virtual bool post_main(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;

    // Sends an event with a JSON payload to every page of ours (never to the service's site).
    virtual base::Result<void> emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Sends an event to the pages of one window.
    virtual base::Result<void>
    emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;

    virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
    // Creates the window; fails when it cannot be made or the label is taken.
    virtual base::Result<std::shared_ptr<Window>> create_window(const WindowSpec& plan) = 0;
    virtual std::vector<std::string> window_labels() const = 0;

    // Makes the tray icon and its menu; main thread. Fails when they cannot be made.
    virtual base::Result<std::shared_ptr<Tray>> create_tray(TraySpec plan) = 0;

    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    // The cursor in physical screen pixels, or nothing when it cannot be read.
    virtual std::optional<PhysicalPosition> cursor_position() const = 0;

    // Asks the loop to exit with the code (after the run-event hook).
    virtual void exit(int code) = 0;
    // Relaunches the program with the given arguments (the program path aside), then exits.
    virtual void restart(std::vector<std::string> args) = 0;
    // The launch arguments, the program path aside.
    virtual std::vector<std::string> args() const = 0;

    virtual base::Runtime& runtime() = 0;

    // Removes every kind of browsing data of the views labelled so that have a profile of their own:
    // the live profile is dropped once no view uses it (the next such view starts empty), and what is
    // stored on disk goes, also when no such view was made in this run. Any thread.
    virtual base::Result<void> clear_view_data(const std::string& view_label) = 0;

  protected:
    // Managed state may hold I/O objects of the runtime: a handle drops it before its runtime goes.
    void release_state() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
        {
            std::lock_guard lock(state_mutex_);
            dropped.swap(state_);
        }
    }

  private:
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    std::shared_ptr<const platform::Services> services_;
};

} // namespace shell

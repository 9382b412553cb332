/*
 * Plays the desktop shell in memory for tests. Posted closures, events, window records and cleared
 * view data share one block under one mutex. Window objects are thin handles that hold this block
 * and a label and look the record up again on each call, so handles with the same label see the
 * same state. The test drives it all: it pumps the queue, plays navigations and changes, and edits
 * records. The mutex is not recursive, so queued closures and the callbacks of views and listeners
 * run only after it is released.
 */
#include "support/headless_app.hpp"

#include "support/fake_services.hpp"

#include <algorithm>
#include <thread>

namespace test {

// Owned jointly by the app and its window handles, so a handle that outlives the app still finds a
// valid mutex and record.
struct HeadlessApp::Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::vector<Event> events;
    // A closed window keeps its record, so a test can still read its calls. Code that means open
    // windows must check closed as well as finding the label.
    std::map<std::string, WindowRecord> windows;
    // Set once, on the thread that constructs the app, and not changed afterwards, which is why
    // is_main_thread reads it without the lock.
    std::thread::id main_thread = std::this_thread::get_id();
    std::vector<std::string> cleared_view_data;
};

namespace {

// Holds the label instead of a pointer to the record, because create_window may replace the record
// of a closed window. A handle kept from before then acts on the new window.
class HeadlessWindow final : public shell::Window {
  public:
    HeadlessWindow(std::shared_ptr<HeadlessApp::Shared> shared, std::string label)
        : shared_(std::move(shared)), label_(std::move(label)) {}

    std::string label() const override { return label_; }
    // Showing leaves active as it was; set_focus is the call that sets it.
    base::Result<void> show() override {
        return act("show", [](WindowRecord& w) { w.visible = true; });
    }
    base::Result<void> hide() override {
        return act("hide", [](WindowRecord& w) {
            w.visible = false;
            w.active = false;
        });
    }
    base::Result<void> close() override {
        return act("close", [](WindowRecord& w) {
            w.closed = true;
            w.visible = false;
            w.active = false;
        });
    }
    // Only records the request: the window stays open until close is called, and no listener is
    // told.
    base::Result<void> request_close() override { return act_or_fail("request_close", nullptr); }
    base::Result<void> set_focus() override {
        // Focusing a hidden or minimised window succeeds and is recorded, but leaves it inactive.
        // Code under test must show and unminimise before it focuses.
        return act("set_focus", [](WindowRecord& w) { w.active = w.visible && !w.minimized; });
    }
    base::Result<void> set_focusable(bool focusable) override {
        return act(focusable ? "set_focusable true" : "set_focusable false", nullptr);
    }
    base::Result<void> unminimize() override {
        // Does not bring back the active flag that minimize cleared; that takes another set_focus.
        return act("unminimize", [](WindowRecord& w) { w.minimized = false; });
    }
    base::Result<void> minimize() override {
        return act_or_fail("minimize", [](WindowRecord& w) {
            w.minimized = true;
            w.active = false;
        });
    }
    base::Result<void> maximize() override {
        return act_or_fail("maximize", [](WindowRecord& w) { w.maximized = true; });
    }
    base::Result<void> unmaximize() override {
        return act_or_fail("unmaximize", [](WindowRecord& w) { w.maximized = false; });
    }
    base::Result<bool> is_maximized() const override {
        return query<bool>([](const WindowRecord& w) { return w.maximized; }, true);
    }
    base::Result<shell::PhysicalPosition> inner_position() const override {
        return query<shell::PhysicalPosition>(
            [](const WindowRecord& w) {
                // Only the top edge is shifted: an outer position of 40,100 with an inset of 30
                // gives 40,130.
                return shell::PhysicalPosition{w.position.x, w.position.y + w.inset};
            },
            true);
    }
    base::Result<void> set_outer_position(shell::PhysicalPosition pos) override {
        // Takes physical pixels and stores them unscaled, unlike set_position.
        return act(fmt::format("set_outer_position {},{}", pos.x, pos.y),
                   [pos](WindowRecord& w) { w.position = pos; });
    }
    base::Result<std::string> theme() const override {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        // The theme has a failure switch of its own and does not follow fail_queries.
        if (it == shared_->windows.end() || it->second.closed || it->second.fail_theme) {
            return base::fail("the theme could not be read");
        }
        return it->second.system_theme;
    }
    base::Result<void> set_background_color(shell::Rgba c) override {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end() || it->second.closed) {
            return base::fail("the window was closed");
        }
        // Checked before anything is stored, so a failed call leaves neither a new colour nor an
        // entry in calls.
        if (it->second.fail_background) {
            return base::fail("the background could not be set");
        }
        it->second.background = c;
        it->second.calls.push_back(
            fmt::format("set_background_color {},{},{},{}", c.red, c.green, c.blue, c.alpha));
        return {};
    }
    base::Result<void> add_view(const shell::ViewSpec& view) override {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end() || it->second.closed) {
            return base::fail("the window was closed");
        }
        auto& w = it->second;
        for (const auto& v : w.plan.views) {
            if (v.label == view.label) {
                return base::failf("a view labelled `{}` already exists", view.label);
            }
        }
        if (std::find(w.fail_views.begin(), w.fail_views.end(), view.label) != w.fail_views.end()) {
            return base::fail("the view could not be created");
        }
        // The view joins the record's own copy of the plan, so listen, navigate_view and
        // clear_view_data treat it like a view planned from the start.
        w.plan.views.push_back(view);
        w.calls.push_back("add_view " + view.label);
        return {};
    }
    std::vector<std::string> view_labels() const override {
        std::lock_guard lock(shared_->mutex);
        std::vector<std::string> out;
        auto it = shared_->windows.find(label_);
        if (it != shared_->windows.end() && !it->second.closed) {
            for (const auto& v : it->second.plan.views) {
                // A view without a label goes by its window's: a window "main" with views "" and
                // "side" lists "main" and "side".
                out.push_back(v.label.empty() ? label_ : v.label);
            }
        }
        return out;
    }
    base::Result<void> navigate(const std::string& view, const std::string& url) override {
        // Only records the address. The view's on_navigation handler is not asked; navigate_view
        // does that.
        return act("navigate[" + view + "] " + url, nullptr);
    }
    void on_change(std::function<void(shell::WindowChange)> listener) override {
        std::lock_guard lock(shared_->mutex);
        // Listeners add up and belong to the record, so a window created again under this label
        // starts with none. Without a record the listener is dropped.
        if (auto it = shared_->windows.find(label_); it != shared_->windows.end()) {
            it->second.listeners.push_back(std::move(listener));
        }
    }
    base::Result<bool> is_visible() const override {
        // Passing false keeps the visible, minimised and active queries answering while
        // fail_queries is set; they fail only when the window is closed or unknown.
        return query<bool>([](const WindowRecord& w) { return w.visible; }, false);
    }
    base::Result<bool> is_minimized() const override {
        return query<bool>([](const WindowRecord& w) { return w.minimized; }, false);
    }
    base::Result<bool> is_active() const override {
        return query<bool>([](const WindowRecord& w) { return w.active; }, false);
    }
    base::Result<void> set_always_on_top(bool on) override {
        return act(on ? "set_always_on_top true" : "set_always_on_top false", nullptr);
    }
    base::Result<double> scale_factor() const override {
        return query<double>([](const WindowRecord& w) { return w.scale; }, true);
    }
    base::Result<shell::PhysicalPosition> outer_position() const override {
        return query<shell::PhysicalPosition>([](const WindowRecord& w) { return w.position; }, true);
    }
    base::Result<shell::PhysicalSize> inner_size() const override {
        return query<shell::PhysicalSize>([](const WindowRecord& w) { return w.size; }, true);
    }
    base::Result<void> set_size(shell::LogicalSize size) override {
        return act_or_fail(fmt::format("set_size {}x{}", size.width, size.height), [size](WindowRecord& w) {
            // Converts logical to physical pixels, rounding to the nearest: at scale 1.5 a size of
            // 831x133 gives 1246.5x199.5 and is stored as 1247x200. The entry in calls keeps the
            // logical numbers.
            w.size = {static_cast<std::uint32_t>(size.width * w.scale + 0.5),
                      static_cast<std::uint32_t>(size.height * w.scale + 0.5)};
        });
    }
    base::Result<void> set_position(shell::LogicalPosition pos) override {
        return act(fmt::format("set_position {},{}", pos.x, pos.y), [pos](WindowRecord& w) {
            // The cast drops the fraction, towards zero: at scale 1.5 an x of 11 gives 16.5 and is
            // stored as 16, and -11 becomes -16.
            w.position = {static_cast<std::int32_t>(pos.x * w.scale),
                          static_cast<std::int32_t>(pos.y * w.scale)};
        });
    }
    base::Result<std::uintptr_t> native_handle() const override {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end() || it->second.closed || it->second.fail_handle) {
            return base::fail("the window has no handle");
        }
        // The same value for each window, so it cannot tell two windows apart, and it belongs to
        // no real one.
        return std::uintptr_t{0x1234};
    }
    base::Result<void> eval(const std::string& script, const std::string& view) override {
        // The script is recorded, not run. The view appears in brackets only when one is named, as
        // in "eval[side] ...".
        return act(view.empty() ? "eval " + script : "eval[" + view + "] " + script, nullptr);
    }
    base::Result<void>
    set_view_bounds(const std::string& view, shell::LogicalPosition p, shell::LogicalSize s) override {
        {
            // The lock has a block of its own because act takes the same mutex below. An unknown
            // window passes this check and gets its error from act.
            std::lock_guard lock(shared_->mutex);
            auto it = shared_->windows.find(label_);
            if (it != shared_->windows.end() &&
                std::find(it->second.fail_bounds.begin(), it->second.fail_bounds.end(), view) !=
                    it->second.fail_bounds.end()) {
                return base::fail("the view could not be moved");
            }
        }
        return act(fmt::format("set_view_bounds {} {},{} {}x{}", view, p.x, p.y, s.width, s.height), nullptr);
    }
    base::Result<void> clear_browsing_data(const std::string& view) override {
        return act("clear_browsing_data " + view, nullptr);
    }
    base::Result<void> set_theme(std::optional<std::string> theme) override {
        return act("set_theme " + theme.value_or("system"), nullptr);
    }

  private:
    // Refuses before act is reached, so a refused call leaves no entry in calls and changes
    // nothing. The check releases the lock first, since act locks again.
    base::Result<void> act_or_fail(std::string call, const std::function<void(WindowRecord&)>& fn) {
        {
            std::lock_guard lock(shared_->mutex);
            auto it = shared_->windows.find(label_);
            if (it != shared_->windows.end() && it->second.fail_actions) {
                return base::fail("the window refused");
            }
        }
        return act(std::move(call), fn);
    }
    // Looks up the open window, records the call and applies the change under one lock, so no
    // reader sees one without the other. fn runs with the lock held and must touch only the record
    // it is given; an empty fn means the call is just recorded. A label that never existed gets
    // the same error as a closed window.
    base::Result<void> act(std::string call, const std::function<void(WindowRecord&)>& fn) {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end() || it->second.closed) {
            return base::fail("the window was closed");
        }
        it->second.calls.push_back(std::move(call));
        if (fn) {
            fn(it->second);
        }
        return {};
    }
    // Reads one value from the open window's record under the lock. can_fail says whether the
    // query obeys the record's fail_queries switch; a closed window fails either way.
    template <class T>
    base::Result<T> query(const std::function<T(const WindowRecord&)>& fn, bool can_fail) const {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end() || it->second.closed) {
            return base::fail("the window was closed");
        }
        if (can_fail && it->second.fail_queries) {
            return base::fail("the window could not be queried");
        }
        return fn(it->second);
    }

    std::shared_ptr<HeadlessApp::Shared> shared_;
    std::string label_;
};

} // namespace

HeadlessApp::HeadlessApp() : HeadlessApp(FakeServices().services()) {}

HeadlessApp::HeadlessApp(platform::Services services)
    : shared_(std::make_shared<Shared>()), runtime_(std::make_unique<base::Runtime>()) {
    provide(std::move(services));
    // Gives the default primary_index_ of 0 a monitor to name. A test may replace the list.
    monitors_.push_back(shell::Monitor{"primary", {0, 0}, {1920, 1080}, 1.0});
}

HeadlessApp::~HeadlessApp() {
    // The runtime is shut down first, while the app's state and the queue still exist for its
    // tasks to use. The queue is not pumped here, so closures still waiting do not run.
    runtime_->shutdown();
    release_state();
}

// Queues even when called on the main thread, so the closure runs at the next pump and not inside
// this call. The notification wakes a waiting pump_until.
bool HeadlessApp::post_main(std::function<void()> fn) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(fn));
    }
    shared_->cv.notify_all();
    return true;
}

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == shared_->main_thread; }

base::Result<void> HeadlessApp::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(shared_->mutex);
    shared_->events.push_back(Event{"", event, payload});
    return {};
}

base::Result<void>
HeadlessApp::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(shared_->mutex);
    // The label is not checked: an event for a closed or unknown window is recorded and succeeds
    // too.
    shared_->events.push_back(Event{label, event, payload});
    return {};
}

std::shared_ptr<shell::Window> HeadlessApp::window(const std::string& label) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(label);
    if (it == shared_->windows.end() || it->second.closed) {
        return nullptr;
    }
    // Each call makes a new handle, so two results for one label are different pointers to the
    // same state.
    return std::make_shared<HeadlessWindow>(shared_, label);
}

base::Result<std::shared_ptr<shell::Window>> HeadlessApp::create_window(const shell::WindowSpec& plan) {
    std::lock_guard lock(shared_->mutex);
    if (fail_create_window_) {
        return base::fail("the window could not be created");
    }
    auto it = shared_->windows.find(plan.label);
    // Only an open window blocks its label. A closed one is replaced below, and its recorded calls
    // and listeners go with it.
    if (it != shared_->windows.end() && !it->second.closed) {
        return base::failf("a window labelled `{}` already exists", plan.label);
    }
    WindowRecord record;
    record.plan = plan;
    // A window planned as visible still starts inactive.
    record.visible = plan.visible;
    record.fail_views = fail_view_labels_;
    record.fail_queries = fail_queries_;
    // The logical size is taken as physical because a new record has scale 1.0. Changing the scale
    // later through edit_window does not recompute it.
    record.size = {static_cast<std::uint32_t>(plan.inner_size.width),
                   static_cast<std::uint32_t>(plan.inner_size.height)};
    shared_->windows[plan.label] = record;
    return std::shared_ptr<shell::Window>(std::make_shared<HeadlessWindow>(shared_, plan.label));
}

namespace {

class HeadlessTray final : public shell::Tray {
  public:
    base::Result<void> set_label(const std::string&, std::string) override { return {}; }
    bool has_notification_area() const override { return true; }
    std::optional<std::string> icon_error() const override { return std::nullopt; }
};

} // namespace

base::Result<std::shared_ptr<shell::Tray>> HeadlessApp::create_tray(shell::TraySpec plan) {
    // A test that wants to see or drive the tray sets make_tray_, which receives the plan.
    // Otherwise the plan is dropped and the tray ignores its labels.
    if (make_tray_) {
        return make_tray_(std::move(plan));
    }
    return std::shared_ptr<shell::Tray>(std::make_shared<HeadlessTray>());
}

std::vector<std::string> HeadlessApp::window_labels() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> out;
    // The map gives the labels in sorted order, not in order of creation.
    for (const auto& [label, record] : shared_->windows) {
        if (!record.closed) {
            out.push_back(label);
        }
    }
    return out;
}

std::vector<shell::Monitor> HeadlessApp::monitors() const { return monitors_; }

std::optional<shell::Monitor> HeadlessApp::primary_monitor() const {
    // Covers a test that clears the index or shortens monitors_ below it: there is then no primary
    // monitor.
    if (!primary_index_ || *primary_index_ >= monitors_.size()) {
        return std::nullopt;
    }
    return monitors_[*primary_index_];
}

std::optional<shell::PhysicalPosition> HeadlessApp::cursor_position() const { return cursor_; }

// Only notes the code and returns, so the caller's code runs on after it. A later call overwrites
// the earlier code.
void HeadlessApp::exit(int code) { exit_code_ = code; }

void HeadlessApp::restart(std::vector<std::string> args) { restarted_with_ = std::move(args); }

std::vector<std::string> HeadlessApp::args() const { return args_; }

std::size_t HeadlessApp::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->queue.empty()) {
                return ran;
            }
            // Each closure leaves the queue under the lock but runs without it, so it may post
            // more work or call the app and its windows. The loop ends only on an empty queue, so
            // a closure that always posts itself again would keep it going.
            fn = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        fn();
        ++ran;
    }
}

// Pumps before each look at done, so done is tested at least once even with a limit of zero. done
// runs unlocked and may read events or records. The limit is checked only between rounds, so a
// slow closure can overrun it.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pump();
        if (done()) {
            return true;
        }
        std::unique_lock lock(shared_->mutex);
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Waits in steps of at most 5 ms because done may depend on something that changes without
        // a post. The predicate catches a closure queued after the pump but before this lock.
        shared_->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !shared_->queue.empty(); });
    }
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
}

std::vector<HeadlessApp::Event> HeadlessApp::events_named(const std::string& name) const {
    std::lock_guard lock(shared_->mutex);
    std::vector<Event> out;
    for (const auto& e : shared_->events) {
        if (e.name == name) {
            out.push_back(e);
        }
    }
    return out;
}

void HeadlessApp::clear_events() {
    std::lock_guard lock(shared_->mutex);
    shared_->events.clear();
}

std::optional<WindowRecord> HeadlessApp::window_record(const std::string& label) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(label);
    // Closed windows are returned too, so a test can check what was done up to the close.
    if (it == shared_->windows.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::vector<shell::ViewSpec>> HeadlessApp::open_views(const std::string& label) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(label);
    if (it == shared_->windows.end() || it->second.closed) {
        return std::nullopt;
    }
    return it->second.plan.views;
}

bool HeadlessApp::listen(const std::string& label, const std::string& event) {
    auto views = open_views(label);
    for (const auto& view : views.value_or(std::vector<shell::ViewSpec>{})) {
        // Each view of the window that has a callback hears the event. The result says only that
        // the window is open, even if no view had one.
        if (view.on_listen) {
            view.on_listen(event);
        }
    }
    return views.has_value();
}

base::Result<void> HeadlessApp::clear_view_data(const std::string& view_label) {
    std::lock_guard lock(shared_->mutex);
    // An open view still uses the data being cleared: the record says so.
    const bool shown = std::any_of(shared_->windows.begin(), shared_->windows.end(), [&](const auto& entry) {
        const WindowRecord& window = entry.second;
        // Open is enough: a hidden window still counts as showing the view.
        return !window.closed &&
               std::any_of(window.plan.views.begin(), window.plan.views.end(),
                           [&](const shell::ViewSpec& view) { return view.label == view_label; });
    });
    shared_->cleared_view_data.push_back(shown ? view_label + " while shown" : view_label);
    return {};
}

std::vector<std::string> HeadlessApp::cleared_view_data() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cleared_view_data;
}

std::optional<bool> HeadlessApp::navigate_view(const std::string& label,
                                               const std::string& view,
                                               const shell::NavigationRequest& request) {
    std::function<bool(const shell::NavigationRequest&)> handler;
    {
        // The handler is copied out under the lock and called after it, so it may use the app or
        // its windows.
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label);
        if (it == shared_->windows.end() || it->second.closed) {
            return std::nullopt;
        }
        for (const auto& v : it->second.plan.views) {
            if (v.label == view) {
                handler = v.on_navigation;
            }
        }
    }
    // An unknown view and a view without a handler both end here with no answer, since calling an
    // empty std::function would throw.
    if (!handler) {
        return std::nullopt;
    }
    return handler(request);
}

void HeadlessApp::change_window(const std::string& label, shell::WindowChange change) {
    std::vector<std::function<void(shell::WindowChange)>> listeners;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->windows.find(label);
        if (it == shared_->windows.end() || it->second.closed) {
            return;
        }
        // Working on a copy lets a listener call the window or add another listener, which first
        // hears the next change. The record itself is not altered, so a test that plays a move or
        // resize sets the new values with edit_window.
        listeners = it->second.listeners;
    }
    for (const auto& listener : listeners) {
        listener(change);
    }
}

// fn runs with the lock held, so it must not call the app or a window, which would lock again.
// Closed records can be edited too; an unknown label does nothing.
void HeadlessApp::edit_window(const std::string& label, const std::function<void(WindowRecord&)>& fn) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(label);
    if (it != shared_->windows.end()) {
        fn(it->second);
    }
}

} // namespace test

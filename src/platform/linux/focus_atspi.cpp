#include "base/duration_text.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/thread.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include <atspi/atspi.h>
#include <glib.h>

namespace platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

const std::string LOG_TARGET = "orvane_desktop_lib::platform::windows";

// A cap on the elements one query looks at, so that a huge tree cannot keep it busy.
constexpr int MAX_NODES = 5'000;
constexpr int MAX_DEPTH = 64;

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, GObjectUnref>;

struct States {
    bool focused = false;
    bool showing = false;
    bool active = false;
    bool editable = false;
    bool manages_descendants = false;
};

// One call for all the states the walk and the kind need.
States states_of(AtspiAccessible* accessible) {
    States states;
    std::unique_ptr<AtspiStateSet, GObjectUnref> set(atspi_accessible_get_state_set(accessible));
    if (set) {
        states.focused = atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED) != FALSE;
        states.showing = atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING) != FALSE;
        states.active = atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE) != FALSE;
        states.editable = atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE) != FALSE;
        states.manages_descendants =
            atspi_state_set_contains(set.get(), ATSPI_STATE_MANAGES_DESCENDANTS) != FALSE;
    }
    return states;
}

int child_count(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return 0;
    }
    return count;
}

AccessibleRef child_at(AtspiAccessible* accessible, int index) {
    GError* error = nullptr;
    AccessibleRef child(atspi_accessible_get_child_at_index(accessible, index, &error));
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return child;
}

std::optional<pid_t> process_of(AtspiAccessible* app) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(app, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// The counterpart of UI Automation's edit and combo-box controls. A terminal takes Ctrl+Shift+V, not
// Ctrl+V, so the text would not land there. Nothing when the role alone does not decide.
std::optional<FocusKind> kind_of_role(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_EDITBAR:
        return FocusKind::Text;
    case ATSPI_ROLE_TERMINAL:
        return FocusKind::None;
    default:
        return std::nullopt;
    }
}

// One query's budget: its deadline and a number of elements.
class Walk {
  public:
    explicit Walk(Clock::time_point deadline) : deadline_(deadline) {}

    // Counts one element; false once the budget is spent.
    bool visit() { return --nodes_left_ >= 0 && Clock::now() < deadline_; }

  private:
    Clock::time_point deadline_;
    int nodes_left_ = MAX_NODES;
};

struct Focused {
    AccessibleRef element;
    States states;
};

// Depth first through what is on screen; lists and tables that manage their descendants report focus on
// themselves, so their (possibly huge) contents are skipped.
std::optional<Focused> find_focused_below(AtspiAccessible* node, Walk& walk, int depth) {
    const int count = child_count(node);
    for (int i = 0; i < count && walk.visit(); ++i) {
        AccessibleRef child = child_at(node, i);
        if (!child) {
            continue;
        }
        const States states = states_of(child.get());
        if (states.focused) {
            return Focused{std::move(child), states};
        }
        if (states.showing && !states.manages_descendants && depth < MAX_DEPTH) {
            if (auto found = find_focused_below(child.get(), walk, depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// The focused element lives in the one active top-level window of an application.
std::optional<Focused> find_focused_in(AtspiAccessible* app, Walk& walk) {
    const int windows = child_count(app);
    for (int w = 0; w < windows && walk.visit(); ++w) {
        AccessibleRef window = child_at(app, w);
        if (!window) {
            continue;
        }
        const States states = states_of(window.get());
        if (!states.active) {
            continue;
        }
        if (states.focused) {
            return Focused{std::move(window), states};
        }
        if (auto found = find_focused_below(window.get(), walk, 1)) {
            return found;
        }
    }
    return std::nullopt;
}

// The application of the window in front is asked first, so that a busy application elsewhere on the
// desktop is not asked at all in the common case; the others follow only when it has no focus to name.
std::optional<Focused> find_focused(Walk& walk, std::optional<pid_t> front_process) {
    AccessibleRef desktop(atspi_get_desktop(0));
    if (!desktop) {
        return std::nullopt;
    }
    const int apps = child_count(desktop.get());
    int asked_first = -1;
    if (front_process) {
        for (int a = 0; a < apps && walk.visit(); ++a) {
            AccessibleRef app = child_at(desktop.get(), a);
            if (app && process_of(app.get()) == front_process) {
                asked_first = a;
                if (auto found = find_focused_in(app.get(), walk)) {
                    return found;
                }
                break;
            }
        }
    }
    for (int a = 0; a < apps && walk.visit(); ++a) {
        if (a == asked_first) {
            continue;
        }
        if (AccessibleRef app = child_at(desktop.get(), a)) {
            if (auto found = find_focused_in(app.get(), walk)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// What one query found, told by the caller's thread in the log.
struct Answer {
    FocusKind kind = FocusKind::Unknown;
    enum class Note { NoBus, TimedOut, NotNamed, NoRole, Role } note = Note::NotNamed;
    std::string role;
};

// One query in flight: the caller waits for it until its deadline, then abandons it.
struct Pending {
    explicit Pending(Clock::time_point at) : deadline(at) {}
    const Clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
};

// The accessibility bus, reached through libatspi (https://docs.gtk.org/atspi2/) on a thread of its own,
// "orvane-atspi", for the life of the process. libatspi keeps one connection per process and is not
// thread-safe, so it is used on that thread only, with a main context of its own that the thread runs
// all the time: what the bus sends between pastes (applications that come and go, their cache updates)
// is taken in as it comes, never in a backlog at the next paste, and Qt's main loop, which runs the
// default context, never dispatches it. A query is posted to the thread and waited for until its
// deadline; a call stuck in a stalled application or bus only holds up that thread, never the paste.
class AtspiSession {
  public:
    static AtspiSession& instance() {
        static AtspiSession* session = new AtspiSession(); // lives as long as the process
        return *session;
    }

    // Asks on the session's thread and waits until `deadline` at the most, the connection included.
    Answer query(Clock::time_point deadline) {
        if (failed()) {
            return Answer{FocusKind::Unknown, Answer::Note::NoBus, {}};
        }
        auto pending = std::make_shared<Pending>(deadline);
        auto* held = new std::shared_ptr<Pending>(pending);
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT, &AtspiSession::run_query, held,
            [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_until(lock, deadline, [&] { return pending->answer.has_value(); })) {
            return Answer{FocusKind::Unknown, Answer::Note::TimedOut, {}};
        }
        return *pending->answer;
    }

    // True once the connection was tried and failed (no accessibility bus): nothing is asked then.
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    AtspiSession() : context_(g_main_context_new()) {
        if (auto started = spawn_detached("orvane-atspi", [this] { run(); }); !started) {
            set_failed();
        }
    }

    void set_failed() {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }

    // The thread's body: connects, then serves the queries and the bus for the life of the process.
    void run() {
        g_main_context_push_thread_default(context_);
        // Without an accessibility bus the answer stays Unknown for the process; queries posted while
        // the connection was tried are answered at once.
        if (atspi_init() > 1) {
            set_failed();
        } else {
            atspi_set_main_context(context_);
        }
        GMainLoop* loop = g_main_loop_new(context_, FALSE);
        g_main_loop_run(loop);
    }

    static gboolean run_query(gpointer data) {
        auto& pending = *static_cast<std::shared_ptr<Pending>*>(data);
        AtspiSession& self = instance();
        Answer answer;
        if (self.failed()) {
            answer.note = Answer::Note::NoBus;
        } else if (Clock::now() < pending->deadline) {
            answer = self.ask(pending->deadline); // else abandoned: its caller has gone on
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
        }
        pending->done.notify_all();
        return G_SOURCE_REMOVE;
    }

    // On the session's thread. Asks what decides the kind and nothing more: the states come with the
    // walk, the role is asked once, and the editable state is looked at only when the role does not
    // decide.
    Answer ask(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each call may take at most what is left of the query's time.
        const auto timeout = static_cast<gint>(std::max<std::int64_t>(1, left.count()));
        atspi_set_timeout(timeout, 0); // no longer grace for applications that just started
        Walk walk(deadline);
        auto focused = find_focused(walk, front_process());
        Answer answer;
        if (!focused) {
            return answer;
        }
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(focused->element.get(), &error);
        if (error != nullptr) {
            g_error_free(error);
            answer.note = Answer::Note::NoRole;
            return answer;
        }
        gchar* name = atspi_role_get_name(role);
        answer.note = Answer::Note::Role;
        answer.role = name != nullptr ? name : "unnamed";
        g_free(name);
        answer.kind =
            kind_of_role(role).value_or(focused->states.editable ? FocusKind::Text : FocusKind::None);
        return answer;
    }

    // The process of the window in front, from its window manager hints; nothing when unknown.
    std::optional<pid_t> front_process() {
        const WindowHandle front = windows_->foreground_window();
        const std::uint32_t pid = front == 0 ? 0 : windows_->window_info(front).pid;
        if (pid == 0) {
            return std::nullopt;
        }
        return static_cast<pid_t>(pid);
    }

    GMainContext* context_;
    const std::shared_ptr<Foreground> windows_ = make_foreground();
    std::mutex mutex_;
    bool failed_ = false;
};

class AtspiFocusProbe final : public FocusProbe {
  public:
    // Connects at once, so that the first paste does not wait for the bus.
    AtspiFocusProbe() : session_(AtspiSession::instance()) {}

    FocusKind focused_element_kind() override {
        const auto limit = base::durations().focus_query;
        const Answer answer = session_.query(Clock::now() + limit);
        auto log = base::log::logger(LOG_TARGET);
        switch (answer.note) {
        case Answer::Note::NoBus:
            break; // no bus: nothing was asked, and nothing is logged
        case Answer::Note::TimedOut:
            log->info("focus: AT-SPI did not answer within {}", base::short_form(limit));
            break;
        case Answer::Note::NotNamed:
            log->info("focus: AT-SPI would not name the focused element");
            break;
        case Answer::Note::NoRole:
            log->info("focus: the focused element has no role");
            break;
        case Answer::Note::Role:
            log->info("focus: the focused element's role is {}", answer.role);
            break;
        }
        return answer.kind;
    }

  private:
    AtspiSession& session_;
};

} // namespace

} // namespace platform::linux

namespace platform {

std::shared_ptr<FocusProbe> make_focus_probe() { return std::make_shared<linux::AtspiFocusProbe>(); }

} // namespace platform

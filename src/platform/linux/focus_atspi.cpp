#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/linux/front_window_watch.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include <atspi/atspi.h>
#include <glib-unix.h>
#include <glib.h>

namespace platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

const std::string LOG_TARGET = "orvane_desktop_lib::platform::windows";

// A search's bounds, so that a huge tree or a slow application cannot keep the thread from the events.
constexpr int MAX_NODES = 5'000;
constexpr int MAX_DEPTH = 64;
constexpr auto SEARCH_TIME = std::chrono::milliseconds(500);
// After the window in front changed, the focus events of its application come first; only when none
// came is its tree searched. Applications that join the bus late are searched again a few times.
constexpr guint SETTLE_MS = 150;
constexpr guint RETRY_MS[] = {500, 1'500, 4'000};

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, GObjectUnref>;

AccessibleRef add_ref(AtspiAccessible* accessible) {
    return AccessibleRef(accessible != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(accessible))
                                               : nullptr);
}

// Frees what a libatspi call left in its GError; true when there was an error.
bool drop_error(GError*& error) {
    if (error == nullptr) {
        return false;
    }
    g_error_free(error);
    error = nullptr;
    return true;
}

struct States {
    bool known = false; // the state set could be read
    bool focused = false;
    bool active = false;
    bool editable = false;
    bool manages_descendants = false;
};

States states_of(AtspiAccessible* accessible) {
    States states;
    std::unique_ptr<AtspiStateSet, GObjectUnref> set(atspi_accessible_get_state_set(accessible));
    if (set) {
        states.known = true;
        states.focused = atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED) != FALSE;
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
    return drop_error(error) ? 0 : count;
}

AccessibleRef child_at(AtspiAccessible* accessible, int index) {
    GError* error = nullptr;
    AccessibleRef child(atspi_accessible_get_child_at_index(accessible, index, &error));
    return drop_error(error) ? nullptr : std::move(child);
}

AccessibleRef parent_of(AtspiAccessible* accessible) {
    GError* error = nullptr;
    AccessibleRef parent(atspi_accessible_get_parent(accessible, &error));
    return drop_error(error) ? nullptr : std::move(parent);
}

std::optional<pid_t> process_of(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (drop_error(error) || pid == 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// The counterpart of UI Automation's edit and combo-box controls. A terminal takes Ctrl+Shift+V, not
// Ctrl+V, so Ctrl+V would not land there. Nothing when the role alone does not decide.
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

// What is known of the element that has the keyboard focus, as its application told it.
struct Known {
    pid_t pid = 0;
    FocusedElement element;
    std::string role;
};

// One element as the thread sees it: what it is, and what it would make of the focus.
struct Candidate {
    AccessibleRef element;
    Known known;
    States states;
};

std::optional<Candidate> describe(AccessibleRef element) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element.get(), &error);
    if (drop_error(error)) {
        return std::nullopt;
    }
    const auto pid = process_of(element.get());
    if (!pid) {
        return std::nullopt;
    }
    Candidate candidate;
    candidate.states = states_of(element.get());
    gchar* name = atspi_role_get_name(role);
    candidate.known.role = name != nullptr ? name : "unnamed";
    g_free(name);
    candidate.known.pid = *pid;
    candidate.known.element.terminal = role == ATSPI_ROLE_TERMINAL;
    candidate.known.element.kind =
        kind_of_role(role).value_or(candidate.states.editable ? FocusKind::Text : FocusKind::None);
    candidate.element = std::move(element);
    return candidate;
}

// A search's budget: a number of elements and a deadline.
class Walk {
  public:
    Walk() : deadline_(Clock::now() + SEARCH_TIME) {}
    bool visit() { return --nodes_left_ >= 0 && Clock::now() < deadline_; }

  private:
    Clock::time_point deadline_;
    int nodes_left_ = MAX_NODES;
};

// The focused element below `node`, depth first. Elements with no states at all (GTK 4's panels) are
// looked into too; lists and tables that manage their descendants report focus on themselves, so their
// (possibly huge) contents are skipped.
AccessibleRef find_focused_below(AtspiAccessible* node, Walk& walk, int depth) {
    const int count = child_count(node);
    for (int i = 0; i < count && walk.visit(); ++i) {
        AccessibleRef child = child_at(node, i);
        if (!child) {
            continue;
        }
        const States states = states_of(child.get());
        if (states.focused) {
            // A focused container may hold the focused field itself.
            if (!states.editable && !states.manages_descendants && depth < MAX_DEPTH) {
                if (auto deeper = find_focused_below(child.get(), walk, depth + 1)) {
                    return deeper;
                }
            }
            return child;
        }
        if (!states.manages_descendants && depth < MAX_DEPTH) {
            if (auto found = find_focused_below(child.get(), walk, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The focused element of the application `pid`, in its active top-level window.
AccessibleRef find_focused_in_process(pid_t pid) {
    AccessibleRef desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    Walk walk;
    const int apps = child_count(desktop.get());
    for (int a = 0; a < apps && walk.visit(); ++a) {
        AccessibleRef app = child_at(desktop.get(), a);
        if (!app || process_of(app.get()) != pid) {
            continue;
        }
        const int windows = child_count(app.get());
        for (int w = 0; w < windows && walk.visit(); ++w) {
            AccessibleRef window = child_at(app.get(), w);
            if (!window || !states_of(window.get()).active) {
                continue;
            }
            if (auto found = find_focused_below(window.get(), walk, 1)) {
                return found;
            }
            if (states_of(window.get()).focused) {
                return window;
            }
        }
    }
    return nullptr;
}

// True when `ancestor` is `element` or holds it.
bool holds(AtspiAccessible* ancestor, AtspiAccessible* element) {
    AccessibleRef at = add_ref(element);
    for (int depth = 0; at && depth <= MAX_DEPTH; ++depth) {
        if (at.get() == ancestor) {
            return true;
        }
        at = parent_of(at.get());
    }
    return false;
}

// The accessibility bus, reached through libatspi (https://docs.gtk.org/atspi2/) on a thread of its own,
// "orvane-atspi", for the life of the process. It follows the keyboard focus as assistive technologies
// do: the applications announce each focus change ("object:state-changed:focused" and the older
// "focus:"), and the thread keeps the element that has the focus, with its role and states, for the
// paste to read at once. What the announcements miss (a window focused before its application joined
// the bus, GTK 4's first focus) is found by searching the front application's tree on this thread, never
// on the paste's. libatspi keeps one connection per process and is not thread-safe, so it is used on
// this thread only, with a main context of its own that the thread runs all the time and Qt's main loop
// never dispatches.
class AtspiSession {
  public:
    static AtspiSession& instance() {
        static AtspiSession* session = new AtspiSession(); // lives as long as the process
        return *session;
    }

    // True once the thread follows the focus; false while it connects and when there is no bus.
    bool connected() {
        std::lock_guard lock(mutex_);
        return connected_;
    }

    // What the focused element's application last told, if anything.
    std::optional<Known> known() {
        std::lock_guard lock(mutex_);
        return known_;
    }

    // Asks the thread to search the application `pid` for its focused element, unless it knows it.
    void look_into(pid_t pid) {
        auto* held = new pid_t(pid);
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                instance().search(*static_cast<pid_t*>(data));
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<pid_t*>(data); });
    }

  private:
    AtspiSession() : context_(g_main_context_new()) {
        // Without the thread nothing is ever known, and every answer is Unknown.
        (void)spawn_detached("orvane-atspi", [this] { run(); });
    }

    // The thread's body: connects, then follows the focus for the life of the process.
    void run() {
        g_main_context_push_thread_default(context_);
        // Without an accessibility bus nothing is known for the process.
        if (atspi_init() <= 1) {
            atspi_set_main_context(context_);
            // A stalled application holds up this thread for that long per call at the most.
            const auto limit = static_cast<gint>(base::durations().focus_query.count());
            atspi_set_timeout(limit, limit);
            listen();
            watch_front_window();
            std::lock_guard lock(mutex_);
            connected_ = true;
        }
        GMainLoop* loop = g_main_loop_new(context_, FALSE);
        g_main_loop_run(loop);
    }

    void listen() {
        AtspiEventListener* listener = atspi_event_listener_new(
            [](AtspiEvent* event, void*) {
                instance().on_event(*event);
                g_boxed_free(atspi_event_get_type(), event);
            },
            nullptr, nullptr);
        for (const char* type : {"object:state-changed:focused", "focus:"}) {
            GError* error = nullptr;
            if (atspi_event_listener_register(listener, type, &error) == FALSE || error != nullptr) {
                base::log::logger(LOG_TARGET)
                    ->warn("focus: AT-SPI would not report {}: {}", type,
                           error != nullptr ? error->message : "refused");
                drop_error(error);
            }
        }
        // The listener stays registered for the life of the process.
    }

    void on_event(const AtspiEvent& event) {
        if (event.source == nullptr || event.type == nullptr) {
            return;
        }
        const bool focus_event = std::strncmp(event.type, "focus:", 6) == 0;
        if (!focus_event && event.detail1 == 0) {
            // Lost: forgotten when it is the element known, so that a stale focus is never reported.
            if (element_.get() == event.source) {
                element_.reset();
                std::lock_guard lock(mutex_);
                known_.reset();
            }
            return;
        }
        consider(add_ref(event.source));
    }

    // An element that has just taken the focus.
    void consider(AccessibleRef element) {
        auto candidate = describe(std::move(element));
        if (!candidate) {
            return;
        }
        if (candidate->known.element.kind != FocusKind::Text && !candidate->known.element.terminal) {
            // A container announced after its field (or instead of it): the field counts.
            if (element_ && known_pid() == candidate->known.pid &&
                holds(candidate->element.get(), element_.get()) && states_of(element_.get()).focused) {
                return;
            }
            if (!candidate->states.manages_descendants) {
                Walk walk;
                if (auto inner = find_focused_below(candidate->element.get(), walk, 1)) {
                    if (auto described = describe(std::move(inner))) {
                        candidate = std::move(described);
                    }
                }
            }
        }
        keep(std::move(*candidate));
    }

    void keep(Candidate candidate) {
        element_ = std::move(candidate.element);
        std::lock_guard lock(mutex_);
        known_ = std::move(candidate.known);
    }

    pid_t known_pid() {
        std::lock_guard lock(mutex_);
        return known_ ? known_->pid : 0;
    }

    void search(pid_t pid) {
        if (pid == 0 || known_pid() == pid) {
            return;
        }
        if (auto found = find_focused_in_process(pid)) {
            if (auto candidate = describe(std::move(found))) {
                keep(std::move(*candidate));
            }
        }
    }

    // The window in front, followed on a connection of this thread's own: when it changes and its
    // application has not announced its focus shortly after, its tree is searched.
    void watch_front_window() {
        front_ = FrontWindowWatch::open();
        if (!front_) {
            return;
        }
        GSource* source = g_unix_fd_source_new(front_->fd(), G_IO_IN);
        GUnixFDSourceFunc on_ready = [](gint, GIOCondition, gpointer) -> gboolean {
            if (instance().front_->take_changes()) {
                instance().front_changed();
            }
            return G_SOURCE_CONTINUE;
        };
        // GLib's own cast for a source callback of another type (G_SOURCE_FUNC).
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_ready)),
                              nullptr, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
        front_changed(); // the window in front at start-up
    }

    void front_changed() {
        ++front_generation_;
        schedule_check(SETTLE_MS, 0);
    }

    struct Check {
        std::uint64_t generation;
        std::size_t retry;
    };

    void schedule_check(guint delay_ms, std::size_t retry) {
        GSource* timer = g_timeout_source_new(delay_ms);
        g_source_set_callback(
            timer,
            [](gpointer data) {
                instance().check_front(*static_cast<Check*>(data));
                return G_SOURCE_REMOVE;
            },
            new Check{front_generation_, retry}, [](gpointer data) { delete static_cast<Check*>(data); });
        g_source_attach(timer, context_);
        g_source_unref(timer);
    }

    void check_front(const Check& check) {
        if (check.generation != front_generation_) {
            return; // the front window changed again since
        }
        const auto pid = static_cast<pid_t>(front_->front_pid());
        if (pid == 0 || known_pid() == pid) {
            return;
        }
        search(pid);
        if (known_pid() != pid && check.retry < std::size(RETRY_MS)) {
            schedule_check(RETRY_MS[check.retry], check.retry + 1);
        }
    }

    GMainContext* context_;
    // Only the thread touches these.
    AccessibleRef element_;
    std::unique_ptr<FrontWindowWatch> front_;
    std::uint64_t front_generation_ = 0;

    std::mutex mutex_;
    bool connected_ = false;
    std::optional<Known> known_;
};

class AtspiFocusProbe final : public FocusProbe {
  public:
    // Connects at once, so that the focus is followed before the first paste.
    AtspiFocusProbe() : session_(AtspiSession::instance()) {}

    FocusedElement focused_element() override {
        if (!session_.connected()) {
            return {}; // no bus (or not yet): nothing was asked, and nothing is logged
        }
        auto log = base::log::logger(LOG_TARGET);
        const auto front = front_pid();
        const auto known = session_.known();
        // The focus an application announced counts only while one of its windows is in front: a program
        // that is not on the bus (xterm, a browser) says nothing when it takes the focus.
        if (!known || front == 0 || known->pid != front) {
            if (front != 0) {
                session_.look_into(front); // for the next paste; this one does not wait
            }
            log->info("focus: AT-SPI would not name the focused element");
            return {};
        }
        log->info("focus: the focused element's role is {}", known->role);
        return known->element;
    }

  private:
    pid_t front_pid() {
        const WindowHandle front = windows_->foreground_window();
        return front == 0 ? 0 : static_cast<pid_t>(windows_->window_info(front).pid);
    }

    AtspiSession& session_;
    const std::shared_ptr<Foreground> windows_ = make_foreground();
};

} // namespace

} // namespace platform::linux

namespace platform {

std::shared_ptr<FocusProbe> make_focus_probe() { return std::make_shared<linux::AtspiFocusProbe>(); }

} // namespace platform

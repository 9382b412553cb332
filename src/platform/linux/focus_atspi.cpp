#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/focus_kind.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <atspi/atspi.h>
#include <glib.h>

namespace platform::linux {

namespace {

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

// The counterpart of UI Automation's edit and combo-box controls, and of a document that can be edited.
// A terminal takes Ctrl+Shift+V, not Ctrl+V, so the text would not land there.
FocusKind kind_of(AtspiRole role, bool editable) {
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
        return editable ? FocusKind::Text : FocusKind::None;
    }
}

// One query's budget: a deadline and a number of elements.
class Walk {
  public:
    explicit Walk(std::chrono::milliseconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}

    // Counts one element; false once the budget is spent.
    bool visit() { return --nodes_left_ >= 0 && std::chrono::steady_clock::now() < deadline_; }

  private:
    std::chrono::steady_clock::time_point deadline_;
    int nodes_left_ = MAX_NODES;
};

// Depth first through what is on screen; lists and tables that manage their descendants report focus on
// themselves, so their (possibly huge) contents are skipped.
AccessibleRef find_focused_below(AtspiAccessible* node, Walk& walk, int depth) {
    const int count = child_count(node);
    for (int i = 0; i < count && walk.visit(); ++i) {
        AccessibleRef child = child_at(node, i);
        if (!child) {
            continue;
        }
        const States states = states_of(child.get());
        if (states.focused) {
            return child;
        }
        if (states.showing && !states.manages_descendants && depth < MAX_DEPTH) {
            if (AccessibleRef found = find_focused_below(child.get(), walk, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The focused element lives in the one active top-level window of some application.
AccessibleRef find_focused(Walk& walk) {
    AccessibleRef desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    const int apps = child_count(desktop.get());
    for (int a = 0; a < apps && walk.visit(); ++a) {
        AccessibleRef app = child_at(desktop.get(), a);
        if (!app) {
            continue;
        }
        const int windows = child_count(app.get());
        for (int w = 0; w < windows && walk.visit(); ++w) {
            AccessibleRef window = child_at(app.get(), w);
            if (!window) {
                continue;
            }
            const States states = states_of(window.get());
            if (!states.active) {
                continue;
            }
            if (states.focused) {
                return window;
            }
            if (AccessibleRef found = find_focused_below(window.get(), walk, 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The focused element through AT-SPI (https://docs.gtk.org/atspi2/). libatspi is not thread-safe, so
// queries run one at a time, and it gets a main context of its own: Qt's main loop, which runs the
// default context, must never dispatch its messages on another thread.
class AtspiFocusProbe final : public FocusProbe {
  public:
    FocusKind focused_element_kind() override {
        std::lock_guard lock(mutex_);
        if (!connected()) {
            return FocusKind::Unknown;
        }
        auto log = base::log::logger(LOG_TARGET);
        // Take in what arrived since the last query (applications that came or went).
        for (int i = 0; i < 1'000 && g_main_context_iteration(context_, FALSE) != FALSE; ++i) {
        }
        Walk walk(base::durations().focus_query);
        AccessibleRef focused = find_focused(walk);
        if (!focused) {
            log->info("focus: AT-SPI would not name the focused element");
            return FocusKind::Unknown;
        }
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(focused.get(), &error);
        if (error != nullptr) {
            g_error_free(error);
            log->info("focus: the focused element has no role");
            return FocusKind::Unknown;
        }
        gchar* name = atspi_role_get_name(role);
        log->info("focus: the focused element's role is {}", name != nullptr ? name : "unnamed");
        g_free(name);
        return kind_of(role, states_of(focused.get()).editable);
    }

  private:
    // Connects on first use. Without an accessibility bus the answer stays Unknown for the process.
    bool connected() {
        if (!tried_) {
            tried_ = true;
            context_ = g_main_context_new();
            if (atspi_init() <= 1) {
                atspi_set_main_context(context_);
                const auto limit = static_cast<gint>(base::durations().focus_query.count());
                atspi_set_timeout(limit, 0); // no longer grace for applications that just started
                connected_ = true;
            }
        }
        return connected_;
    }

    std::mutex mutex_;
    bool tried_ = false;
    bool connected_ = false;
    GMainContext* context_ = nullptr; // lives as long as the process
};

} // namespace

} // namespace platform::linux

namespace platform {

std::shared_ptr<FocusProbe> make_focus_probe() { return std::make_shared<linux::AtspiFocusProbe>(); }

} // namespace platform

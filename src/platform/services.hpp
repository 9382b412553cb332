#pragma once

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "platform/keyboard_hook.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

class AudioHost;
class Clipboard;
class CredentialStore;
class DesktopLinks;
class FocusProbe;
class Foreground;
class Keystroke;
class LoginItem;
class PermissionPrompt;
class WindowChrome;

// A platform object the engine cannot do without. It has no default value, so a record that leaves it
// out does not compile, and it is never empty. Made implicitly from the factory's pointer, so that a
// record reads as the list of what it holds.
template <class T> class Required {
  public:
    template <class U>
    requires std::is_convertible_v<U*, T*> Required(std::shared_ptr<U> object) : object_(std::move(object)) {
        if (!object_) {
            std::abort(); // a programming error: every factory and every fake makes one
        }
    }

    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }
    // For work that may outlive the caller (a thread of its own, a job on the blocking pool).
    const std::shared_ptr<T>& shared() const { return object_; }

  private:
    std::shared_ptr<T> object_;
};

// A platform object the system may lack. It has no default value either: the record that has none says
// so with `nullptr`.
template <class T> class Maybe {
  public:
    Maybe(std::nullptr_t) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Maybe(std::shared_ptr<U> object) : object_(std::move(object)) {}

    // None: the facility is missing.
    T* get() const { return object_.get(); }

  private:
    std::shared_ptr<T> object_;
};

// The global keyboard hook. Set-up makes it with the slot's factory once the shortcut is armed and
// installs it here: empty before that, and for good when it could not be made (the program then runs
// without a shortcut). Copies share the one slot. Any thread.
class HookSlot {
  public:
    using Factory = std::function<base::Result<std::shared_ptr<KeyboardHook>>(KeyboardHookCallbacks)>;

    // No factory: a desktop without a global hook (a test's), where making one fails.
    HookSlot() = default;
    // The system's hook is made by `make_keyboard_hook`.
    explicit HookSlot(Factory make) : make_(std::move(make)) {}

    const Factory& factory() const { return make_; }
    void install(std::shared_ptr<KeyboardHook> hook) const { slot_->set(std::move(hook)); }
    std::shared_ptr<KeyboardHook> get() const { return slot_->get(); }

  private:
    Factory make_;
    std::shared_ptr<base::Guarded<std::shared_ptr<KeyboardHook>>> slot_ =
        std::make_shared<base::Guarded<std::shared_ptr<KeyboardHook>>>();
};

// The desktop a paste, a copy and the dictation bar work on. Shared, so that a clipboard restore can
// outlive the paste that started it.
struct Desktop {
    Required<Clipboard> clipboard;
    Required<Foreground> windows;
    Required<Keystroke> keystroke;
    Required<FocusProbe> focus;
};

// The desktop's platform objects, made once by the program's wiring at start-up (tests give fakes) and
// handed to the application handle, through which every module reaches them. Each object is safe to
// use from any thread unless its own header says otherwise.
struct Services {
    Required<AudioHost> audio;
    Desktop desktop;
    Required<CredentialStore> credentials;
    Required<WindowChrome> chrome;
    // The desktop's handler for addresses the site hands out, and the site's permission question.
    Required<DesktopLinks> links;
    Required<PermissionPrompt> prompt;
    // Start at login; none where the login item cannot be set up here.
    Maybe<LoginItem> login_item;
    HookSlot keyboard_hook;
};

} // namespace platform

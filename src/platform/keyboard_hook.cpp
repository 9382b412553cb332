#include "platform/keyboard_hook.hpp"

#include <mutex>

namespace platform {

base::Result<std::shared_ptr<KeyboardHook>> install_keyboard_hook(hotkey::KeyCallback on_key,
                                                                  hotkey::EscapeCallback on_escape) {
    hotkey::hook_slots().key.set(std::move(on_key));
    hotkey::hook_slots().escape.set(std::move(on_escape));

    // One hook thread for the process: a second one would report every key twice.
    static std::mutex mutex;
    static std::shared_ptr<KeyboardHook> running;
    std::lock_guard lock(mutex);
    if (!running) {
        auto started = detail::start_keyboard_hook();
        if (!started) {
            return started;
        }
        running = std::move(*started);
    }
    return running;
}

} // namespace platform

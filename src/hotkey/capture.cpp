#include "hotkey/capture.hpp"

#include "hotkey/shortcut.hpp"
#include "hotkey/write_once.hpp"
#include "keys/key_table.hpp"

#include <algorithm>
#include <mutex>

namespace hotkey {

namespace {

// The capture callback slot. Process-wide like CAPTURING: begun on a worker, ended on the hook thread
// or the main thread.
struct CaptureSlot {
    std::mutex mutex;
    CaptureId id = 0; // of the capture the callback belongs to
    CaptureCallback callback;
    CaptureId last_id = 0;
};

CaptureSlot& slot() {
    static CaptureSlot value;
    return value;
}

WriteOnce<std::function<void()>>& watcher() {
    static WriteOnce<std::function<void()>> value;
    return value;
}

void notify_watcher() {
    if (const auto* fn = watcher().get(); fn != nullptr && *fn) {
        (*fn)();
    }
}

// Every change of capture mode happens under the slot's mutex, so a cancel by id can never end a
// capture that began after the one it names. The lists' own locks nest inside it; nothing takes the
// slot's mutex while holding one of them.
// Ends capture mode, with the slot's mutex held: the callback is taken out (to be dropped after the
// mutex is released) and the list emptied.
CaptureCallback end_capture_mode(bool& was_capturing) {
    CaptureCallback dropped = std::move(slot().callback);
    slot().callback = nullptr;
    slot().id = 0;
    CAPTURED_KEYS.with([](std::vector<CapturedKey>& list) { list.clear(); });
    was_capturing = CAPTURING.exchange(false);
    return dropped;
}

} // namespace

CaptureId begin_capture(CaptureCallback callback) {
    CaptureCallback dropped;
    CaptureId id = 0;
    {
        std::lock_guard lock(slot().mutex);
        dropped = std::move(slot().callback);
        slot().callback = std::move(callback);
        id = ++slot().last_id;
        slot().id = id;
        CAPTURED_KEYS.with([](std::vector<CapturedKey>& list) { list.clear(); });
        CAPTURING.exchange(true);
    }
    dropped = nullptr; // outside the lock: dropping it wakes the earlier command
    notify_watcher();
    return id;
}

std::vector<std::uint32_t> swallow_list(const std::vector<CapturedKey>& keys,
                                        std::optional<std::uint32_t> released) {
    std::vector<std::uint32_t> out;
    for (const CapturedKey& key : keys) {
        if (!released || key.vk != *released) {
            out.push_back(key.vk);
        }
    }
    return out;
}

void finish_capture(std::vector<CapturedKey> keys, std::optional<std::uint32_t> released, std::uint8_t held) {
    if (keys.empty()) {
        return;
    }
    const CapturedKey last = keys.back();
    std::uint32_t mask = held;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        mask |= keys[i].own;
    }
    mask &= ~static_cast<std::uint32_t>(last.own) & 0xffu;

    CaptureCallback callback;
    {
        std::lock_guard lock(slot().mutex);
        HOTKEY_VK.exchange(last.vk);
        HOTKEY_MODIFIERS.exchange(mask);
        HOTKEY_DOWN.exchange(false);
        SWALLOW_ON_RELEASE.set(swallow_list(keys, released));
        CAPTURED_KEYS.with([](std::vector<CapturedKey>& list) { list.clear(); });
        CAPTURING.exchange(false);
        callback = std::move(slot().callback);
        slot().callback = nullptr;
        slot().id = 0;
    }
    if (callback) {
        callback(last.vk, static_cast<std::uint8_t>(mask));
    }
}

bool cancel_capture() {
    bool was = false;
    CaptureCallback dropped;
    {
        std::lock_guard lock(slot().mutex);
        dropped = end_capture_mode(was);
    }
    dropped = nullptr;
    notify_watcher();
    return was;
}

bool cancel_capture(CaptureId id) {
    bool was = false;
    CaptureCallback dropped;
    {
        std::lock_guard lock(slot().mutex);
        if (slot().id != id || !CAPTURING.load()) {
            return false;
        }
        dropped = end_capture_mode(was);
    }
    dropped = nullptr;
    notify_watcher();
    return was;
}

void watch_captures(std::function<void()> fn) { watcher().set(std::move(fn)); }

} // namespace hotkey

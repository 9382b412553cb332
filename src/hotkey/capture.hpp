#pragma once

#include "hotkey/classify.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace hotkey {

// Receives the chord that ended a capture: the chord key's virtual-key code and the modifier mask.
// Called on the hook thread with no lock held.
using CaptureCallback = std::function<void(std::uint32_t vk, std::uint8_t mask)>;

// Names one capture, so that its owner cancels only its own.
using CaptureId = std::uint64_t;

// Puts the hook into capture mode with this callback. A capture still waiting loses its callback (its
// command's wait ends as cancelled), but only its owner's cancel by id could end the new one.
CaptureId begin_capture(CaptureCallback callback);

// Ends the capture with the chord of the captured keys: makes it the live shortcut, lists the key-ups
// still to swallow and calls the callback. `released` is the modifier key whose key-up ended the
// capture (none when a key-down did); `held` the mask held then. Runs on the hook thread.
void finish_capture(std::vector<CapturedKey> keys, std::optional<std::uint32_t> released, std::uint8_t held);

// The captured keys' codes in their order, without the released key.
std::vector<std::uint32_t> swallow_list(const std::vector<CapturedKey>& keys,
                                        std::optional<std::uint32_t> released);

// Ends whatever capture runs (Escape, the page's Cancel). True when one was running.
bool cancel_capture();
// Ends the capture only while it is still the one `id` names. True when it was running.
bool cancel_capture(CaptureId id);

// Called after a capture begins or is cancelled from another thread, so that the platform hook can take
// or drop what it needs for capture mode (X11: a keyboard grab). Set once by the hook's installation;
// later calls are ignored. Runs on the thread that began or cancelled the capture.
void watch_captures(std::function<void()> watcher);

} // namespace hotkey

#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "dictation/finish_task.hpp"

#include <string>
#include <string_view>

namespace dictation {

// Shown after a paste that did not go through; the text is then on the clipboard.
inline constexpr const char* PASTE_FAILED =
    "The dictation could not be pasted. It is on the clipboard: press Ctrl+V to paste it.";
// Shown when neither the paste nor the copy after it went through; the bar's copy button still has it.
inline constexpr const char* NOT_PLACED =
    "The dictation could not be pasted or put on the clipboard. Use the copy button to try again.";

// "the paste task failed: {}", for a blocking paste job that did not complete.
base::Error paste_task_failed(std::string_view description);

// The second half of the finish task: waits for the previous dictation's paste, pastes, offers a copy
// or shows the failure, and hands the dictation to the history.
base::Task<void> deliver(FinishInputs in, DictationText text, Samples samples);

} // namespace dictation

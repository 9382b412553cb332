#pragma once

#include "base/runtime.hpp"
#include "update/pending.hpp"
#include "update/updater.hpp"

#include <optional>
#include <string>
#include <string_view>

// Installing the update the last check found.
namespace update {

inline constexpr std::string_view PROGRESS_EVENT = "update://progress";
// To every window when an install that was under way fails or is put off, with the user's text: the
// install on launch has no command whose rejection could tell the update view.
inline constexpr std::string_view FAILED_EVENT = "update://failed";
// Where the permission text sends the user for the installer.
inline constexpr std::string_view MAKER_SITE = "https://orvane.ai";

inline constexpr std::string_view BUSY_TEXT = "Finish the dictation you're recording, then update.";
inline constexpr std::string_view NOTHING_TEXT = "There is no update to install.";
inline constexpr std::string_view ALREADY_TEXT = "The update is already downloading.";

// Downloads, checks and installs the found update, sending "update://progress" with [bytes so far,
// announced total or null] for every piece. Refuses, in this order and without a log line, while a
// dictation is on the air or starting, when nothing is found, and while another install runs. On
// success the program restarts (Linux) or the process has ended (Windows) and nothing is given; a
// failure gives the user's text, also sent as "update://failed", and the update can be tried again. The
// package downloads to a staged file while dictations go on; from its signature check to the restart no
// dictation starts, and one on the air when the download ends puts the install off. Before the restart
// it waits, at most durations().update_finishing, for the finishes and history uploads under way; when
// they outlast that, the install is put off with BUSY_TEXT.
base::Task<std::optional<std::string>> install(Updates& updates);

// The user's text for a failed install.
std::string install_error_text(const UpdaterError& error);

} // namespace update

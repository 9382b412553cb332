#pragma once

#include <chrono>

namespace base {

using std::chrono::milliseconds;

// Every limit and pause the program waits on, in one place so that tests can shorten them. Modules read
// them through `durations()` when they start a wait; tests replace them with `set_durations` before
// starting the work they measure.
struct Durations {
    milliseconds request{30'000};          // a service request
    milliseconds upload{300'000};          // transcription and history uploads
    milliseconds layout{45'000};           // template layout
    milliseconds session_read{20'000};     // reading the stored session
    milliseconds socket_open{8'000};       // opening the recogniser socket
    milliseconds keep_alive{30'000};       // recogniser keep-alive interval
    milliseconds live_transcript{4'000};   // waiting for the live transcript at finish
    milliseconds outstanding_words{1'200}; // words still on the way after the end of the audio
    milliseconds socket_close{1'000};      // the recogniser's answer to our close, awaited in the background
    milliseconds paste_turn{30'000};       // the previous dictation's paste
    milliseconds paste_pause{120};         // between the focus hop and the keystroke
    milliseconds clipboard_restore{1'200}; // until the earlier clipboard text goes back
    milliseconds clipboard_call{5'000};    // a clipboard call handed to the main thread; a whole read of it
    milliseconds clipboard_form{2'000};    // one answer of the clipboard's owner (a form, an increment)
    milliseconds clipboard_hand_over{5'000};     // the clipboard manager's taking of the clipboard at exit
    milliseconds focus_query{1'000};             // one AT-SPI call to an application, off the paste's path
    milliseconds paste_request{400};             // after the keystroke, the target's request for the text
    milliseconds unknown_focus_request{1'000};   // the same, where the focus could not be named
    milliseconds warm_open{3'000};               // the microphone opened on the key press
    milliseconds warm_keep{1'600};               // how long a warm microphone is kept
    milliseconds microphone_open{10'000};        // a microphone thread's answer to an open
    milliseconds cue_grace{500};                 // a cue's wait for its end, beyond its own length
    milliseconds hotkey_capture{15'000};         // shortcut capture
    milliseconds hold{350};                      // press to hold start
    milliseconds failure_shown{6'000};           // a failure on the bar
    milliseconds final_flush{250};               // the microphone's last partial chunk at finish
    milliseconds copy_offer{5'000};              // the bar's copy offer
    milliseconds webapp_sign_in{6'000};          // the web-application sign-in address
    milliseconds prompt_guard{1'000};            // a permission question ignores keys and clicks this long
    milliseconds opener_probe{5'000};            // learning which document asked for a new window
    milliseconds stt_token_reuse{5'400'000};     // a recogniser token is reused this long
    milliseconds update_first_check{30'000};     // from set-up to the first update check
    milliseconds update_interval{21'600'000};    // between update checks, from the end of the last
    milliseconds update_check{30'000};           // fetching the release manifest
    milliseconds update_stall{30'000};           // the stretch over which an update package's pace is judged
    milliseconds update_download_floor{600'000}; // the least a whole update package's download may take
    // The most it may take, whatever the host announces: meanwhile checks wait and no other install starts.
    milliseconds update_download_ceiling{1'800'000};
    milliseconds installer_start{30'000};   // the installer's package held until it has opened it (Windows)
    milliseconds replace_retry{2'000};      // a save's wait for a file another program holds open (Windows)
    milliseconds update_finishing{120'000}; // the restart's wait for dictations still being delivered
};

// The durations in force.
const Durations& durations();

// Replaces the durations (tests only; call before the work that reads them starts).
void set_durations(const Durations& d);

} // namespace base

#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// What the audio server suite needs from outside the host under test, in each system's terms: the
// sound server's own tools, run on the machine the server runs on (under Wine too), what the host needs
// in the process, and the values that differ by design between the hosts. One file per system.
namespace server_side {

// Runs a shell command line with sh on the server's machine and returns what it wrote to its standard
// output; nothing when it could not be run or did not end within `limit`. The line holds no double
// quotes or backslashes.
std::optional<std::string> run(const std::string& line, std::chrono::milliseconds limit);

// What the host needs in this process for as long as the suite runs: Qt's application on Linux.
std::shared_ptr<void> start_host(int& argc, char** argv);

// The host's name in the microphones' id texts.
std::string host_name();

// Whether an id's endpoint is that of the server's source of this name: the name itself for PulseAudio;
// a capture endpoint's id for WASAPI, which names no source.
bool endpoint_of_source(const std::string& endpoint, const std::string& source);

// The default microphone's name, when the server's default source has this description: the source
// itself for PulseAudio; under Wine the endpoint that follows the server's default, which its driver
// names "PulseAudio".
std::string default_microphone_name(const std::string& default_source_description);

// The streams a prepared (built, not started) microphone runs on the server: none with Qt Multimedia,
// which opens the device when the stream plays; one with WASAPI, which opens it when the stream is built.
int streams_of_a_prepared_microphone();

// What the capture's error log says when a recording's source is unloaded; nothing where PulseAudio
// moves the recording on to its default source, which Qt Multimedia's streams allow (WASAPI's stream
// under Wine is bound to its device, as on Windows).
std::optional<std::string> error_when_the_device_goes();

} // namespace server_side

#pragma once

#include "recogniser/fake_recogniser.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What Debian's offline English recogniser, pocketsphinx with its small US English model, hears in
// 16 kHz mono audio: interim words while an utterance goes on, final words when it ends (at a pause the
// recogniser detects, or when the caller says the audio paused). Far less accurate than the service's
// recogniser; it stands in for it in the demo.
namespace fake {

class EnglishSpeech {
  public:
    // Loads one decoder (about a second and 100 MB), so that a missing model shows at once. Throws
    // std::runtime_error with a one-line message naming what is missing.
    EnglishSpeech();
    ~EnglishSpeech();
    EnglishSpeech(const EnglishSpeech&) = delete;
    EnglishSpeech& operator=(const EnglishSpeech&) = delete;

    // A listener for one stream of audio. Decoders are loaded as needed and kept for the next listener;
    // it may be called from any thread, and the listener may outlive this object.
    std::unique_ptr<Listener> listen();
    // The words of a whole recording, the final words of its utterances joined by spaces.
    std::string transcribe(const std::vector<std::int16_t>& samples);

    struct Pool;

  private:
    std::shared_ptr<Pool> pool_;
};

} // namespace fake

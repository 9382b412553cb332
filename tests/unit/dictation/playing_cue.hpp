#pragma once

#include "sounds/cue.hpp"
#include "support/fake_audio_host.hpp"

#include <algorithm>
#include <optional>

namespace test {

// Which cue the newest output stream plays, once `played` output streams have played, told by its first
// samples: the device must be mono 48 kHz float, which is handed the cue's own samples.
inline std::optional<sounds::Cue> playing_cue(FakeAudioHost& audio, int played) {
    if (!audio.wait_for([&](const auto& c) { return c.outputs_played >= played; })) {
        return std::nullopt;
    }
    const auto heard = audio.pull_f32(4'096);
    if (!heard) {
        return std::nullopt;
    }
    for (const auto cue : {sounds::Cue::Start, sounds::Cue::Stop, sounds::Cue::Discard, sounds::Cue::Error}) {
        const auto samples = sounds::decode_wav(sounds::cue_file(cue));
        if (samples && samples->size() >= heard->size() &&
            std::equal(heard->begin(), heard->end(), samples->begin())) {
            return cue;
        }
    }
    return std::nullopt;
}

} // namespace test

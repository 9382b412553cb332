// Makes the four cue sounds (mono, 16-bit, 48,000 Hz WAV files) and writes them as a C++ source file
// that embeds them, plus the WAV files themselves when a folder is named, for listening to them.
//
//   make_cues OUT.cpp [WAV_FOLDER]

#include "audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 48'000;
constexpr double PI = 3.14159265358979323846;

// A tone with a short attack and an exponential fade, added into `out` from `start` seconds on.
void tone(std::vector<double>& out, double start, double length, double frequency, double amplitude) {
    const auto first = static_cast<std::size_t>(start * RATE);
    const auto count = static_cast<std::size_t>(length * RATE);
    if (out.size() < first + count) {
        out.resize(first + count, 0.0);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double attack = std::min(1.0, t / 0.004);
        const double release = std::min(1.0, (length - t) / 0.012);
        const double fade = std::exp(-3.0 * t / length);
        const double wave = std::sin(2 * PI * frequency * t) + 0.25 * std::sin(4 * PI * frequency * t);
        out[first + i] += amplitude * attack * release * fade * wave;
    }
}

std::vector<double> start_cue() { // two rising notes
    std::vector<double> s;
    tone(s, 0.000, 0.120, 659.26, 0.55);
    tone(s, 0.100, 0.150, 987.77, 0.55);
    return s;
}

std::vector<double> stop_cue() { // the same notes falling
    std::vector<double> s;
    tone(s, 0.000, 0.120, 987.77, 0.55);
    tone(s, 0.100, 0.150, 659.26, 0.55);
    return s;
}

std::vector<double> discard_cue() { // two soft low blips
    std::vector<double> s;
    tone(s, 0.000, 0.100, 440.00, 0.5);
    tone(s, 0.130, 0.130, 329.63, 0.5);
    return s;
}

std::vector<double> error_cue() { // a short, rough low buzz
    std::vector<double> s;
    tone(s, 0.000, 0.180, 196.00, 0.45);
    tone(s, 0.000, 0.180, 207.65, 0.45);
    return s;
}

// The cue as a mono 16-bit PCM WAV file, in the same form as the recordings.
std::string wav(const std::vector<double>& samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (double x : samples) {
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32'767.0)));
    }
    return audio::encode_wav(pcm, RATE);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_cues OUT.cpp [WAV_FOLDER]\n";
        return 2;
    }
    const struct {
        const char* name;
        std::vector<double> samples;
    } cues[] = {
        {"start", start_cue()}, {"stop", stop_cue()}, {"discard", discard_cue()}, {"error", error_cue()}};

    std::ofstream source(argv[1]);
    source << "// Made by make_cues.cpp; do not edit.\n#include \"sounds/cue_files.hpp\"\n\n"
              "namespace sounds::detail {\n\nnamespace {\n";
    for (const auto& cue : cues) {
        const auto bytes = wav(cue.samples);
        source << "\nconst std::uint8_t " << cue.name << "_wav[] = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            source << (i % 24 == 0 ? "\n    " : " ") << static_cast<int>(static_cast<std::uint8_t>(bytes[i]))
                   << ",";
        }
        source << "\n};\n";
        if (argc > 2) {
            std::ofstream file(std::string(argv[2]) + "/" + cue.name + ".wav", std::ios::binary);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    source << "\n} // namespace\n\nconst std::span<const std::uint8_t> CUE_FILES[4] = {start_wav, stop_wav, "
              "discard_wav, error_wav};\n\n} // namespace sounds::detail\n";
    return source ? 0 : 1;
}

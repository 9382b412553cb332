/*
 * Builds byte strings from samples, low byte first by shifting, so the result is the same whatever
 * the machine's byte order. Both public functions reserve the full size and write the data through
 * the same helper.
 */
#include "audio/wav.hpp"

namespace audio {

namespace {

void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void put_samples(std::string& out, std::span<const std::int16_t> samples) {
    for (std::int16_t sample : samples) {
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE FF.
        put_u16(out, static_cast<std::uint16_t>(sample));
    }
}

} // namespace

std::string samples_to_bytes(std::span<const std::int16_t> samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    put_samples(out, samples);
    return out;
}

std::string encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    // The recording cap keeps the data far below the 32-bit size fields' limit.
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(WAV_HEADER_BYTES + data_size);
    out += "RIFF";
    // Counts what follows this field: 36 header bytes plus the data, so 16,000 samples give
    // 32,036.
    put_u32(out, data_size + 36);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, 1); // mono
    put_u32(out, sample_rate);
    // Bytes per second, at 2 bytes per mono frame: 16,000 gives 32,000.
    put_u32(out, sample_rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_size);
    put_samples(out, samples);
    return out;
}

} // namespace audio

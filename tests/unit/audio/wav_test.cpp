/*
 * Compares encoded WAV data byte by byte with headers and samples written out by hand, for a
 * recording of known length, an empty one and the extremes of the sample range.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Built from a range, so zero bytes count like others; a string made from a literal would end at
// the first one.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST(Wav, ThreePointTwoSecondsMakeAByteExactFile) {
    std::vector<std::int16_t> samples(51'200, 0);
    samples[0] = 1;
    samples[1] = -2;
    samples.back() = 0x1234;
    const std::string wav = audio::encode_wav(samples, 16'000);
    // 51,200 samples × 2 bytes + 44 header bytes = 102,444.
    ASSERT_EQ(wav.size(), 102'444u);
    EXPECT_EQ(wav.size() / 1024, 100u);

    // The size after RIFF leaves out the first 8 bytes: 102,444 - 8 = 102,436, or 0x00019024 with
    // the low byte first.
    const std::string header =
        bytes({'R', 'I', 'F', 'F', 0x24, 0x90, 0x01, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
               ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3e, 0,    0,    0x00, 0x7d,
               0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0x90, 0x01, 0x00});
    EXPECT_EQ(wav.substr(0, 44), header);
    EXPECT_EQ(wav.substr(44, 4), bytes({0x01, 0x00, 0xfe, 0xff}));
    EXPECT_EQ(wav.substr(wav.size() - 2), bytes({0x34, 0x12}));
}

TEST(Wav, NoSamplesIsTheHeaderAlone) {
    const std::string wav = audio::encode_wav({}, 16'000);
    ASSERT_EQ(wav.size(), 44u);
    // Even without samples the size field counts the 36 header bytes that follow it.
    EXPECT_EQ(wav.substr(4, 4), bytes({36, 0, 0, 0}));
    EXPECT_EQ(wav.substr(40, 4), bytes({0, 0, 0, 0}));
}

TEST(Wav, SamplesBecomeLittleEndianBytes) {
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
    EXPECT_EQ(audio::samples_to_bytes(samples), bytes({0, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80}));
}

} // namespace

/*
 * Feeds samples to the converter that turns a device's buffers into 16,000 Hz mono chunks of 1,024
 * 16-bit samples, and checks values, levels and leftovers. Each buffer goes through frame means,
 * then averages of the means that fall to one output, then scaling by 32,767 with truncation. Full
 * chunks go to the sink at once; a partial one waits in the resampler until the flush flag is set
 * and another buffer arrives. Tests of single values therefore push, flush and then read what the
 * sink kept.
 */
#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

namespace {

using audio::AudioChunk;
using audio::Resampler;

// A resampler whose target already holds a sink that keeps every chunk.
struct Converter {
    // The sink holds this object's address, so a Converter has to stay where it was built. It is
    // attached in the body, when the chunks it appends to exist.
    explicit Converter(std::uint32_t rate, std::uint16_t channels = 1)
        : target(std::make_shared<audio::CaptureTarget>()), flush(std::make_shared<std::atomic<bool>>(false)),
          resampler(rate, channels, target, flush) {
        target->attach([this](AudioChunk chunk) { chunks.push_back(std::move(chunk)); }, nullptr);
    }

    // Joins the chunks the sink received. Samples still waiting in the resampler are missing, so
    // short inputs need flush_now first.
    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> all;
        for (const auto& c : chunks) {
            all.insert(all.end(), c.samples.begin(), c.samples.end());
        }
        return all;
    }

    // Asks for the partial chunk and serves it with an empty buffer.
    void flush_now() {
        // The flag is set before the call because the buffer callback is what looks at it; setting
        // it alone delivers nothing.
        flush->store(true);
        audio::mix_input_f32(resampler, {});
    }

    // Members are built in the order they are declared: target and flush must come before
    // resampler, whose constructor takes both.
    std::shared_ptr<audio::CaptureTarget> target;
    std::shared_ptr<std::atomic<bool>> flush;
    Resampler resampler;
    std::vector<AudioChunk> chunks;
};

struct I16Case {
    std::int16_t in;
    std::int16_t out;
};

// At 16,000 Hz mono each input makes one output, so a single value shows the mapping alone. The
// range is symmetric: -32,768 / 32,767 lies just below -1, is clamped and comes out as -32,767.
TEST(ValueMapping, SignedSixteenBit) {
    // s / 32767 in single precision lands just short of some values, which truncation then drops by one.
    const I16Case cases[] = {{-32'768, -32'767}, {32'767, 32'767}, {0, 0}, {16'384, 16'383}, {-1, 0}};
    for (auto c : cases) {
        Converter conv(16'000);
        const std::int16_t values[] = {c.in};
        audio::mix_input_i16(conv.resampler, values);
        conv.flush_now();
        ASSERT_EQ(conv.samples(), std::vector<std::int16_t>{c.out}) << "input " << c.in;
    }
}

struct U16Case {
    std::uint16_t in;
    std::int16_t out;
};

// The middle of 0 to 65,535 is 32,767.5, so 32,768 lies half a step above it and truncates to 0.
// For 49,151, 2 × 49,151 / 65,535 - 1 is about 0.49999, which times 32,767 gives 16,383.2 and so
// 16,383.
TEST(ValueMapping, UnsignedSixteenBit) {
    const U16Case cases[] = {{0, -32'767}, {65'535, 32'767}, {32'768, 0}, {49'151, 16'383}};
    for (auto c : cases) {
        Converter conv(16'000);
        const std::uint16_t values[] = {c.in};
        audio::mix_input_u16(conv.resampler, values);
        conv.flush_now();
        ASSERT_EQ(conv.samples(), std::vector<std::int16_t>{c.out}) << "input " << c.in;
    }
}

struct F32Case {
    float in;
    std::int16_t out;
};

// Truncation goes towards zero on both sides: ±0.5 × 32,767 = ±16,383.5 becomes ±16,383, and 1e-5
// gives 0.33 and so 0. Values past full scale are clamped, not wrapped.
TEST(ValueMapping, Float) {
    const F32Case cases[] = {{0.5f, 16'383},   {-0.5f, -16'383}, {1.0f, 32'767}, {1.5f, 32'767},
                             {-2.0f, -32'767}, {0.0f, 0},        {1e-5f, 0}};
    for (auto c : cases) {
        Converter conv(16'000);
        const float values[] = {c.in};
        audio::mix_input_f32(conv.resampler, values);
        conv.flush_now();
        ASSERT_EQ(conv.samples(), std::vector<std::int16_t>{c.out}) << "input " << c.in;
    }
}

// A buffer may end inside a frame. The lone fifth value still counts as a frame of its own and is
// not held back for the next buffer.
TEST(Mixing, TrailingShortFrameIsDividedByTheFullChannelCount) {
    Converter conv(16'000, 2);
    const float values[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    audio::mix_input_f32(conv.resampler, values);
    conv.flush_now();
    // Means 0.3, 0.7 and 1.0 / 2.
    EXPECT_EQ(conv.samples(), (std::vector<std::int16_t>{9'830, 22'936, 16'383}));
}

TEST(Mixing, FortyEightKilohertzStereoAveragesThreeFrameMeans) {
    Converter conv(48'000, 2);
    std::vector<float> frames;
    for (int i = 0; i < 1'024; ++i) {
        // Frame means 0.1, 0.2, 0.3: each output is their average, 0.2.
        frames.insert(frames.end(), {0.1f, 0.1f, 0.3f, 0.1f, 0.5f, 0.1f});
    }
    // Holds back the last stereo frame: 3,071 frames make 1,023 outputs and leave two means
    // pending. The second call must pick up that running sum to complete output 1,024.
    audio::mix_input_f32(conv.resampler, std::span<const float>(frames).first(frames.size() - 2));
    EXPECT_TRUE(conv.chunks.empty()) << "3,071 frames are not a chunk yet";
    audio::mix_input_f32(conv.resampler, std::span<const float>(frames).last(2));
    ASSERT_EQ(conv.chunks.size(), 1u);
    EXPECT_EQ(conv.chunks[0].samples, std::vector<std::int16_t>(1'024, 6'553));
    // The level is the root mean square of the frame means before they are averaged down: about
    // 0.216 here, where the output samples would give 0.2.
    EXPECT_NEAR(conv.chunks[0].level, std::sqrt((0.01 + 0.04 + 0.09) / 3), 1e-6);
}

TEST(Mixing, FortyFourKilohertzOutputsEverySecondOrThirdValue) {
    Converter conv(44'100);
    std::vector<std::size_t> outputs_at;
    // 2,800 values stay just short of the 1,024 outputs that would hand the chunk on and empty it,
    // so each change of its size marks one output.
    for (std::size_t i = 0; i < 2'800; ++i) {
        const auto before = conv.resampler.chunk.size();
        audio::push_sample(conv.resampler, 0.25f);
        if (conv.resampler.chunk.size() != before) {
            outputs_at.push_back(i);
        }
    }
    ASSERT_TRUE(conv.chunks.empty());
    ASSERT_GT(outputs_at.size(), 1000u);
    // 2,800 × 160 / 441 = 1,015.9
    EXPECT_NEAR(static_cast<double>(outputs_at.size()), 2'800.0 * 160 / 441, 1.0);
    // 44,100 / 16,000 = 2.756 values fall to each output, so gaps must mix 2 and 3. Any other gap
    // would mean the phase drifts or jumps.
    for (std::size_t k = 1; k < outputs_at.size(); ++k) {
        const auto gap = outputs_at[k] - outputs_at[k - 1];
        ASSERT_TRUE(gap == 2 || gap == 3) << "output " << k << " after " << gap << " values";
    }
    for (auto s : conv.resampler.chunk) {
        ASSERT_EQ(s, 8'191); // 0.25 × 32,767, truncated
    }
}

// The buffer callbacks keep the converter's running values in locals. Fed the same frame means one by
// one through push_sample, the converter must give the same chunks, levels and leftovers, at each rate
// and channel count, with buffers that end inside frames and inside chunks.
TEST(Mixing, WholeBuffersMatchValueByValue) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    // Enough for the case with the fewest outputs: at 96,000 Hz and 6 channels, 20,000 frames / 6
    // = 3,333 outputs, which is three full chunks and a remainder.
    std::vector<float> values(120'000);
    std::uint32_t seed = 12'345;
    for (auto& v : values) {
        // A fixed seed gives the same values on every run. The product is meant to wrap, which is
        // well defined for unsigned integers; the 24 bits kept below fit a float exactly.
        seed = seed * 1'103'515'245u + 12'345u;
        v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.4f - 1.2f; // past full scale too
    }
    std::vector<std::span<const float>> buffers;
    for (std::size_t at = 0, i = 0; at < values.size(); ++i) {
        // 0 stands for an empty buffer, which must change nothing. The others keep the loop
        // advancing, and the last buffer is cut to what remains.
        const std::size_t sizes[] = {1, 7, 480, 4'095, 13, 1'024, 0};
        const std::size_t size = std::min(sizes[i % std::size(sizes)], values.size() - at);
        buffers.push_back(std::span<const float>(values).subspan(at, size));
        at += size;
    }
    for (const Case c :
         {Case{48'000, 2}, Case{44'100, 1}, Case{32'000, 3}, Case{16'000, 2}, Case{96'000, 6}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        Converter whole(c.rate, c.channels);
        Converter one_by_one(c.rate, c.channels);
        for (const auto buffer : buffers) {
            audio::mix_input_f32(whole.resampler, buffer);
            for (std::size_t frame = 0; frame < buffer.size(); frame += c.channels) {
                // Summed as float and in channel order, since the results are compared for exact
                // equality: a double sum could round differently. Each buffer starts a new frame,
                // even after a short one.
                float sum = 0;
                for (std::size_t i = frame; i < std::min<std::size_t>(frame + c.channels, buffer.size());
                     ++i) {
                    sum += buffer[i];
                }
                audio::push_sample(one_by_one.resampler, sum / static_cast<float>(c.channels));
            }
        }
        // Without a minimum, two converters that delivered nothing would agree and pass.
        ASSERT_GE(whole.chunks.size(), 3u);
        ASSERT_EQ(whole.chunks.size(), one_by_one.chunks.size());
        for (std::size_t i = 0; i < whole.chunks.size(); ++i) {
            ASSERT_EQ(whole.chunks[i].samples, one_by_one.chunks[i].samples) << "chunk " << i;
            ASSERT_EQ(whole.chunks[i].level, one_by_one.chunks[i].level) << "chunk " << i;
        }
        const Resampler& a = whole.resampler;
        const Resampler& b = one_by_one.resampler;
        EXPECT_EQ(a.chunk, b.chunk);
        EXPECT_EQ(std::tie(a.phase, a.sum, a.count, a.sum_of_squares, a.level_count),
                  std::tie(b.phase, b.sum, b.count, b.sum_of_squares, b.level_count));
    }
}

// Rate zero must not divide by zero: the step is 16,000, as for a rate of 1. Although that is far
// more than one output's worth per value, each value still makes just one output.
TEST(Mixing, RateZeroMakesEveryValueAnOutput) {
    Converter conv(0);
    const std::int16_t values[] = {100, 200, 300, 400, 500, 600, 700};
    audio::mix_input_i16(conv.resampler, values);
    EXPECT_EQ(conv.resampler.chunk.size(), 7u);
    EXPECT_DOUBLE_EQ(conv.resampler.step, 16'000.0);
}

TEST(Level, SilenceIsZeroAndAFullScaleSquareWaveIsOne) {
    Converter silent(16'000);
    std::vector<float> zeros(1'024, 0.0f);
    audio::mix_input_f32(silent.resampler, zeros);
    ASSERT_EQ(silent.chunks.size(), 1u);
    EXPECT_EQ(silent.chunks[0].level, 0.0f);

    Converter square(16'000);
    // 1,024 values at 16,000 Hz fill exactly one chunk, so no flush is needed. The sign changes
    // every 8 values, but each square is 1, and so is the level.
    std::vector<float> wave(1'024);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        wave[i] = (i / 8) % 2 == 0 ? 1.0f : -1.0f;
    }
    audio::mix_input_f32(square.resampler, wave);
    ASSERT_EQ(square.chunks.size(), 1u);
    EXPECT_FLOAT_EQ(square.chunks[0].level, 1.0f);
}

TEST(Flush, HandsOnThePartialChunkBeforeTheFlagClears) {
    Converter conv(16'000);
    std::vector<bool> flag_while_delivered;
    // This sink takes the place of the one attached by the constructor; were both called, two
    // chunks would be kept below.
    conv.target->attach(
        [&](AudioChunk chunk) {
            flag_while_delivered.push_back(conv.flush->load());
            conv.chunks.push_back(std::move(chunk));
        },
        nullptr);
    std::vector<float> values(300, 0.5f);
    conv.flush->store(true);
    // The flag is already set when these values arrive, yet all 300 are in the chunk: the buffer
    // is consumed first and the flush served after it.
    audio::mix_input_f32(conv.resampler, values);
    ASSERT_EQ(conv.chunks.size(), 1u);
    EXPECT_EQ(conv.chunks[0].samples.size(), 300u);
    // An owner that sees the flag clear may take the recording: the chunk must be there by then.
    EXPECT_EQ(flag_while_delivered, std::vector<bool>{true});
    EXPECT_FALSE(conv.flush->load());
}

TEST(Flush, WithNothingBufferedClearsTheFlagAndKeepsTheLevelSums) {
    Converter conv(48'000);
    const float first[] = {1.0f, 1.0f}; // two thirds of an output sample
    conv.flush->store(true);
    audio::mix_input_f32(conv.resampler, first);
    EXPECT_TRUE(conv.chunks.empty());
    EXPECT_FALSE(conv.flush->load());
    EXPECT_EQ(conv.resampler.level_count, 2u);

    const float last[] = {-0.5f};
    conv.flush->store(true);
    // The third value completes the output. Its level must cover 1 + 1 + 0.25 over three values;
    // had the first flush reset the sums, -0.5 alone would give 0.5.
    audio::mix_input_f32(conv.resampler, last);
    ASSERT_EQ(conv.chunks.size(), 1u);
    EXPECT_EQ(conv.chunks[0].samples, std::vector<std::int16_t>{16'383}); // (1 + 1 - 0.5) / 3
    EXPECT_NEAR(conv.chunks[0].level, std::sqrt(2.25 / 3), 1e-6);
}

TEST(Flush, WithoutARequestNothingPartialIsHandedOn) {
    Converter conv(16'000);
    std::vector<float> values(1'500, 0.1f);
    audio::mix_input_f32(conv.resampler, values);
    ASSERT_EQ(conv.chunks.size(), 1u);
    // 1,500 - 1,024 = 476 samples stay buffered for a later buffer or flush.
    EXPECT_EQ(conv.resampler.chunk.size(), 476u);
}

} // namespace

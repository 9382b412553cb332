/*
 * Feeds an audio::CaptureTarget either through a mono 16 kHz Resampler or directly with deliver,
 * and checks what attach then hands over. Until a sink is attached, delivered chunks gather in a
 * bounded pre-roll; attach passes that to its second callback, and later chunks go to the first.
 * The first test compares the result sample by sample with a run whose sink was attached before
 * any input, so a lost, repeated or shifted sample shows up.
 */
#include "audio/capture_target.hpp"
#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using audio::AudioChunk;

// Each value depends on its index alone, climbing from -0.5 towards 0.5 and starting over every
// 20,000 samples. A longer ramp therefore begins with the same values as a shorter one, which lets
// a test feed the remainder later as one continuous signal.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<float>(i % 20'000) / 20'000.0f - 0.5f;
    }
    return values;
}

// What a sink attached from the start receives for the same input: the order the converter makes.
std::vector<std::int16_t> converted(const std::vector<float>& input) {
    auto target = std::make_shared<audio::CaptureTarget>();
    std::vector<std::int16_t> out;
    target->attach([&](AudioChunk c) { out.insert(out.end(), c.samples.begin(), c.samples.end()); }, nullptr);
    audio::Resampler r(16'000, 1, target, std::make_shared<std::atomic<bool>>(false));
    audio::mix_input_f32(r, input);
    // 30,000 samples are 29 chunks of 1,024 plus 304; without the flush those last 304 would stay
    // in the converter and the reference would end at 29,696.
    audio::flush_chunk(r);
    return out;
}

TEST(Preroll, KeepsTheNewestWholeChunksAndTheRestFollowsInTheFirstChunk) {
    const auto input = ramp(30'000);
    const auto reference = converted(input);
    ASSERT_EQ(reference.size(), 30'000u);

    auto target = std::make_shared<audio::CaptureTarget>();
    auto flush = std::make_shared<std::atomic<bool>>(false);
    audio::Resampler r(16'000, 1, target, flush);
    audio::mix_input_f32(r, input);

    std::optional<std::vector<std::int16_t>> preroll;
    std::vector<AudioChunk> chunks;
    target->attach([&](AudioChunk c) { chunks.push_back(std::move(c)); },
                   [&](std::vector<std::int16_t> samples) { preroll = std::move(samples); });

    // 29 whole chunks (29,696 samples) reached the pre-roll; it keeps the newest 24,000 of them.
    ASSERT_TRUE(preroll.has_value());
    ASSERT_EQ(preroll->size(), 24'000u);
    // 29,696 delivered less the 24,000 kept leaves 5,696 dropped from the front.
    EXPECT_EQ(*preroll, std::vector<std::int16_t>(reference.begin() + 5'696, reference.begin() + 29'696));
    EXPECT_TRUE(chunks.empty());

    // The 304 samples still in the converter open the first chunk the sink gets.
    const auto more = ramp(30'000 + 720);
    // 304 waiting plus 720 new samples make exactly 1,024, so one chunk comes out and nothing is
    // left over.
    audio::mix_input_f32(r, std::span<const float>(more).subspan(30'000));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(std::vector<std::int16_t>(chunks[0].samples.begin(), chunks[0].samples.begin() + 304),
              std::vector<std::int16_t>(reference.begin() + 29'696, reference.end()));
}

TEST(Preroll, ShorterThanItsRoomIsHandedOverWhole) {
    auto target = std::make_shared<audio::CaptureTarget>();
    target->deliver(AudioChunk{{1, 2, 3}, 0.5f});
    target->deliver(AudioChunk{{4, 5}, 0.5f});
    std::optional<std::vector<std::int16_t>> preroll;
    target->attach([](AudioChunk) {},
                   [&](std::vector<std::int16_t> samples) { preroll = std::move(samples); });
    EXPECT_EQ(preroll, (std::vector<std::int16_t>{1, 2, 3, 4, 5}));
}

TEST(Preroll, AChunkLongerThanItsRoomLeavesItsNewestSamples) {
    auto target = std::make_shared<audio::CaptureTarget>();
    // These two samples must be pushed out entirely, along with the first ten of the long chunk.
    target->deliver(AudioChunk{{-1, -2}, 0.5f});
    std::vector<std::int16_t> long_chunk(audio::PREROLL_SAMPLES + 10);
    for (std::size_t i = 0; i < long_chunk.size(); ++i) {
        long_chunk[i] = static_cast<std::int16_t>(i % 30'000);
    }
    target->deliver(AudioChunk{long_chunk, 0.5f});
    std::optional<std::vector<std::int16_t>> preroll;
    target->attach([](AudioChunk) {},
                   [&](std::vector<std::int16_t> samples) { preroll = std::move(samples); });
    EXPECT_EQ(preroll, std::vector<std::int16_t>(long_chunk.begin() + 10, long_chunk.end()));
}

TEST(Attach, ASecondSinkGetsAnEmptyPrerollAndTheFirstIsDropped) {
    auto target = std::make_shared<audio::CaptureTarget>();
    target->deliver(AudioChunk{{7, 8}, 0.1f});
    auto first_alive = std::make_shared<int>(0);
    std::vector<AudioChunk> first;
    std::vector<AudioChunk> second;
    // The lambda's copy of the pointer ties first_alive's count to the sink's lifetime. Passing no
    // pre-roll callback still uses up {7, 8}: the second attach finds nothing.
    target->attach([&first, keep = first_alive](AudioChunk c) { first.push_back(std::move(c)); }, nullptr);
    std::weak_ptr<int> first_sink = first_alive;
    // From here the sink holds the only strong reference, so the weak pointer expires exactly when
    // the target lets go of it.
    first_alive.reset();
    target->deliver(AudioChunk{{9}, 0.2f});

    // An optional tells a callback called with no samples from one that was never called.
    std::optional<std::vector<std::int16_t>> preroll;
    target->attach([&](AudioChunk c) { second.push_back(std::move(c)); },
                   [&](std::vector<std::int16_t> samples) { preroll = std::move(samples); });
    EXPECT_EQ(preroll, std::vector<std::int16_t>{});
    EXPECT_TRUE(first_sink.expired()) << "the first sink must be dropped";

    target->deliver(AudioChunk{{10, 11}, 0.3f});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].samples, (std::vector<std::int16_t>{10, 11}));
    EXPECT_FLOAT_EQ(second[0].level, 0.3f);
}

} // namespace

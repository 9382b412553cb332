#include "speech/english_speech.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <pocketsphinx.h>
#include <span>
#include <stdexcept>

namespace fake {

namespace {

struct DecoderFree {
    void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFree>;

struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

const std::filesystem::path MODELS = ORVANE_POCKETSPHINX_MODELS;

Decoder load_decoder() {
    const auto acoustic = MODELS / "en-us" / "en-us";
    const auto language = MODELS / "en-us" / "en-us.lm.bin";
    const auto dictionary = MODELS / "en-us" / "cmudict-en-us.dict";
    for (const auto& part : {acoustic / "mdef", language, dictionary}) {
        if (!std::filesystem::exists(part)) {
            throw std::runtime_error("pocketsphinx's English model is missing (no " + part.string() +
                                     "): install it with sudo apt-get install pocketsphinx-en-us");
        }
    }
    // Without the second, flat pass the end of an utterance costs milliseconds instead of a second or
    // more, and the words are as good for this model; its log would fill the terminal.
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                    dictionary.c_str(), "-fwdflat", "no", "-logfn", "/dev/null", nullptr));
    if (!config) {
        throw std::runtime_error("pocketsphinx refused its own settings");
    }
    // The decoder keeps its own reference to the settings.
    Decoder decoder(ps_init(config.get()));
    if (!decoder) {
        throw std::runtime_error("pocketsphinx could not load its English model from " + MODELS.string() +
                                 ": reinstall it with sudo apt-get install --reinstall pocketsphinx-en-us");
    }
    return decoder;
}

std::string hypothesis(ps_decoder_t* ps) {
    const char* words = ps_get_hyp(ps, nullptr);
    return words == nullptr ? std::string() : std::string(words);
}

} // namespace

struct EnglishSpeech::Pool {
    std::mutex mutex;
    std::vector<Decoder> idle;

    Decoder take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                Decoder decoder = std::move(idle.back());
                idle.pop_back();
                return decoder;
            }
        }
        return load_decoder();
    }

    void give_back(Decoder decoder) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(decoder));
    }
};

namespace {

// One utterance after another, as pocketsphinx's own continuous listener runs them: an utterance ends
// when its voice detector hears the speech stop, or when the caller says the audio paused.
class SphinxListener final : public Listener {
  public:
    SphinxListener(std::shared_ptr<EnglishSpeech::Pool> pool, Decoder decoder)
        : pool_(std::move(pool)), decoder_(std::move(decoder)) {
        ps_start_utt(decoder_.get());
    }

    ~SphinxListener() override {
        ps_end_utt(decoder_.get());
        pool_->give_back(std::move(decoder_));
    }

    SphinxListener(const SphinxListener&) = delete;
    SphinxListener& operator=(const SphinxListener&) = delete;

    std::vector<Heard> hear(std::string_view frame) override {
        // Little-endian pairs of bytes; a byte left over waits for the next frame.
        std::vector<std::int16_t> samples;
        samples.reserve((carry_.size() + frame.size()) / 2);
        std::string bytes = carry_ + std::string(frame);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto low = static_cast<unsigned char>(bytes[i]);
            const auto high = static_cast<unsigned char>(bytes[i + 1]);
            samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
        }
        carry_ = bytes.size() % 2 != 0 ? bytes.substr(bytes.size() - 1) : std::string();
        return hear_samples(samples);
    }

    std::vector<Heard> hear_samples(std::span<const std::int16_t> samples) {
        std::vector<Heard> heard;
        if (samples.empty()) {
            return heard;
        }
        ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE);
        if (ps_get_in_speech(decoder_.get()) != 0) {
            speaking_ = true;
            std::string words = hypothesis(decoder_.get());
            if (!words.empty() && words != shown_) {
                shown_ = words;
                heard.push_back(Heard{std::move(words), false});
            }
        } else if (speaking_) {
            if (auto words = finish()) {
                heard.push_back(std::move(*words));
            }
        }
        return heard;
    }

    std::optional<Heard> finish() override {
        ps_end_utt(decoder_.get());
        std::string words = hypothesis(decoder_.get());
        ps_start_utt(decoder_.get());
        speaking_ = false;
        shown_.clear();
        if (words.empty()) {
            return std::nullopt;
        }
        return Heard{std::move(words), true};
    }

    bool holds_words() const override { return !shown_.empty(); }

  private:
    std::shared_ptr<EnglishSpeech::Pool> pool_;
    Decoder decoder_;
    std::string carry_;
    bool speaking_ = false;
    std::string shown_; // the interim words last given
};

} // namespace

EnglishSpeech::EnglishSpeech() : pool_(std::make_shared<Pool>()) { pool_->give_back(load_decoder()); }

EnglishSpeech::~EnglishSpeech() = default;

std::unique_ptr<Listener> EnglishSpeech::listen() {
    return std::make_unique<SphinxListener>(pool_, pool_->take());
}

std::string EnglishSpeech::transcribe(const std::vector<std::int16_t>& samples) {
    SphinxListener listener(pool_, pool_->take());
    std::string text;
    const auto keep = [&text](const Heard& heard) {
        if (heard.is_final) {
            text += (text.empty() ? "" : " ") + heard.words;
        }
    };
    // The capture's chunk size, so that the voice detector sees the recording as it saw it live.
    constexpr std::size_t CHUNK = 1024;
    for (std::size_t at = 0; at < samples.size(); at += CHUNK) {
        const std::span<const std::int16_t> chunk(samples.data() + at, std::min(CHUNK, samples.size() - at));
        for (const Heard& heard : listener.hear_samples(chunk)) {
            keep(heard);
        }
    }
    if (auto words = listener.finish()) {
        keep(*words);
    }
    return text;
}

} // namespace fake

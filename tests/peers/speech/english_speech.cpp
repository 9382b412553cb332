#include "speech/english_speech.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pocketsphinx.h>
#include <span>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <stdexcept>

namespace fake {

namespace {

struct DecoderFree {
    void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};

// A loaded decoder, with the cepstral mean its model starts from.
struct Decoder {
    std::unique_ptr<ps_decoder_t, DecoderFree> ps;
    std::vector<mfcc_t> first_mean;
};

struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

const std::filesystem::path MODELS = ORVANE_POCKETSPHINX_MODELS;

std::string unreadable_model() {
    return "pocketsphinx could not read its English model in " + MODELS.string() +
           ": reinstall it with sudo apt-get install --reinstall pocketsphinx-en-us";
}

std::atomic<bool> loading{false};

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
    // It must keep up with a dictation on a busy machine of two cores. Without the second, flat pass the
    // end of an utterance costs milliseconds instead of a second or more; fewer active models and word
    // exits a frame (pocketsphinx's own speed settings) take its time to a fifth of real time. The words
    // stay as good for this model. Its log would fill the terminal.
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                    dictionary.c_str(), "-fwdflat", "no", "-maxhmmpf", "3000", "-maxwpf", "5", "-logfn",
                    "/dev/null", nullptr));
    if (!config) {
        throw std::runtime_error("pocketsphinx refused its own settings");
    }
    // pocketsphinx ends the process itself on a model file it cannot read: the words are said on the way out.
    static const bool said_at_exit = [] {
        std::atexit([] {
            if (loading) {
                std::fprintf(stderr, "%s\n", unreadable_model().c_str());
            }
        });
        return true;
    }();
    (void)said_at_exit;
    loading = true;
    // The decoder keeps its own reference to the settings.
    Decoder decoder{std::unique_ptr<ps_decoder_t, DecoderFree>(ps_init(config.get())), {}};
    loading = false;
    if (!decoder.ps) {
        throw std::runtime_error(unreadable_model());
    }
    cmn_t* mean = ps_get_feat(decoder.ps.get())->cmn_struct;
    decoder.first_mean.resize(static_cast<std::size_t>(mean->veclen));
    cmn_live_get(mean, decoder.first_mean.data());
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
        // Each stream starts from the model's own mean of the voice: the decoder adapts it as it hears,
        // and what one dictation taught it would change the words of the next.
        cmn_live_set(ps_get_feat(decoder_.ps.get())->cmn_struct, decoder_.first_mean.data());
        ps_start_utt(decoder_.ps.get());
    }

    ~SphinxListener() override {
        ps_end_utt(decoder_.ps.get());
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
        ps_process_raw(decoder_.ps.get(), samples.data(), samples.size(), FALSE, FALSE);
        if (ps_get_in_speech(decoder_.ps.get()) != 0) {
            speaking_ = true;
            std::string words = hypothesis(decoder_.ps.get());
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
        ps_end_utt(decoder_.ps.get());
        std::string words = hypothesis(decoder_.ps.get());
        ps_start_utt(decoder_.ps.get());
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

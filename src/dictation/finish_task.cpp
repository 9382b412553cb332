/*
 * Turns a stopped recording into text and passes it to deliver. The microphone is flushed and
 * closed before the samples are taken; then whole live words are used as they are, and otherwise
 * the recording is uploaded, with incomplete live words as the fallback. The helpers borrow the
 * inputs by reference, which holds because finish_task awaits them while its own frame keeps the
 * inputs alive. The paste turn is released on each early exit here, and otherwise travels inside
 * the inputs to deliver.
 */
#include "dictation/finish_task.hpp"

#include "account/access_token.hpp"
#include "account/account_config.hpp"
#include "api/api_client.hpp"
#include "api/format_text.hpp"
#include "api/records.hpp"
#include "api/transcribe.hpp"
#include "audio/wav.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "dictation/bar.hpp"
#include "dictation/delivery.hpp"
#include "dictation/readiness.hpp"
#include "sounds/cue.hpp"
#include "stream/live_stream.hpp"

#include <chrono>

namespace dictation {

namespace {

auto log() { return base::log::logger(LOG_TARGET); }

float seconds_of(const Samples& samples) {
    return static_cast<float>(samples.size()) / static_cast<float>(audio::RECORDING_RATE);
}

// A held dictation has none; a latched one has the chosen template, else the account's default.
std::optional<std::int64_t> template_for(AppState& state, bool latched) {
    if (!latched) {
        return std::nullopt;
    }
    // Two levels of optional keep two cases apart: an empty outer one means the user chose
    // nothing, an empty inner one means the user chose to have no template. With template_chosen
    // set and no id, the result is no template even when the account's default is 7.
    auto chosen = state.settings.with([](const Settings& s) {
        return s.template_chosen ? std::optional<std::optional<std::int64_t>>(s.note_template_id)
                                 : std::nullopt;
    });
    if (chosen) {
        return *chosen;
    }
    // No record may be cached yet; the dictation then goes without a template.
    auto bootstrap = state.bootstrap.get();
    return bootstrap ? bootstrap->default_note_template_id : std::nullopt;
}

// Cannot fail: whatever goes wrong with the template, the recognised words come back. A caller can
// therefore use it as the last resort after a failed upload.
base::Task<DictationText> live_text(Engine& engine,
                                    const FinishInputs& in,
                                    std::string transcript,
                                    std::size_t samples,
                                    std::optional<std::int64_t> note_template_id,
                                    std::string language) {
    log()->info("{:.1f}s of dictation delivered live ({} characters)",
                static_cast<float>(samples) / static_cast<float>(audio::RECORDING_RATE), transcript.size());
    // The words fill both the transcript and the text to deliver; a successful layout later
    // replaces just the text. They are copied, not moved, since the layout request still needs
    // them.
    DictationText out{note_template_id, transcript, transcript, language};
    if (!note_template_id) {
        co_return out;
    }
    // Without a client or a token the live words are still delivered, only not laid out.
    auto service = co_await account_client(engine, in.dictation.pinned);
    if (!service) {
        log()->warn("could not lay the dictation out under its template: {:#}", service.error());
        co_return out;
    }
    auto formatted = co_await api::format_text(std::move(service->client), std::move(service->token),
                                               transcript, *note_template_id, language);
    if (!formatted) {
        log()->warn("could not lay the dictation out under its template: {:#}", formatted.error());
    } else if (!base::is_blank(formatted->text)) {
        out.text = std::move(formatted->text);
    }
    co_return out;
}

base::Task<base::Result<DictationText>> uploaded_text(Engine& engine,
                                                      const FinishInputs& in,
                                                      const Samples& samples,
                                                      std::optional<std::int64_t> note_template_id,
                                                      std::string language) {
    // Passes the service address and account noted at the start, not those in the settings now,
    // which may have changed while the user was speaking.
    auto service = co_await account_client(engine, in.dictation.pinned);
    if (!service) {
        co_return base::fail(service.error());
    }
    // Encoded after the account check, so no work goes into a recording that cannot be sent.
    std::string wav = audio::encode_wav(samples, audio::RECORDING_RATE);
    log()->info("uploading {:.1f}s of dictation ({} kB)", seconds_of(samples), wav.size() / 1024);
    auto reply =
        co_await api::transcribe(std::move(service->client), std::move(service->token), std::move(wav),
                                 language, note_template_id.has_value(), note_template_id);
    if (!reply) {
        co_return base::fail(reply.error());
    }
    // The transcript is copied because the fallback below still reads it from the reply: when the
    // laid-out text is blank, the raw transcript is delivered instead.
    DictationText out{note_template_id, reply->transcript, std::move(reply->text), std::move(language)};
    if (base::is_blank(out.text)) {
        out.text = reply->transcript;
    }
    co_return out;
}

} // namespace

base::Task<void> finish_task(FinishInputs in) {
    Engine& engine = *in.engine;
    auto& state = engine.state;

    // The audio callback hands over its partly filled chunk and clears the flag; a microphone that
    // delivers nothing more costs the flush limit at most.
    in.capture.request_flush();
    // The flag is polled every 5 ms, so the wait can run past the limit by about one such step.
    const auto deadline = std::chrono::steady_clock::now() + base::durations().final_flush;
    while (in.capture.flush_pending() && std::chrono::steady_clock::now() < deadline) {
        co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    // Assigning an empty capture drops the old one and so stops the microphone. This has to come
    // before the samples are taken, or late audio would be left behind, and before the cue, which
    // could otherwise be recorded.
    in.capture = audio::Capture();
    // A newer start may already own the bar and have played its own cue; this one then stays
    // silent.
    if (owns_bar(engine, in.bar_owner)) {
        play_cue(engine, sounds::Cue::Stop);
    }
    prepare_microphone(engine);

    Samples samples = in.recording->take();
    if (samples.empty()) {
        log()->info("finish: the microphone delivered nothing");
        in.own_turn.release();
        hide_bar_if_current(engine, in.bar_owner);
        co_return;
    }

    // Template and language are read now, at the finish, so a change made during the dictation
    // still counts. Whether it was latched was settled at the start.
    const auto note_template_id = template_for(state, in.dictation.latched);
    const std::string language = recognition_language(state);

    // A placeholder, since the result must hold something; both branches below overwrite it.
    base::Result<DictationText> text = base::fail("no text");
    std::optional<stream::LiveWords> live;
    if (in.live) {
        live = co_await stream::wait_result(in.live);
    }
    // Live words that are present but not whole are kept aside while the full recording is
    // uploaded.
    if (live && live->whole) {
        text =
            co_await live_text(engine, in, std::move(live->text), samples.size(), note_template_id, language);
    } else {
        text = co_await uploaded_text(engine, in, samples, note_template_id, language);
        // Words the recogniser gave are not thrown away for an upload that brought nothing back.
        if (live && (!text || base::is_blank(text->text))) {
            if (!text) {
                log()->warn("could not transcribe the recording: {:#}; delivering the {} characters "
                            "recognised live instead",
                            text.error(), live->text.size());
            } else {
                log()->warn("the transcription of the recording came back empty; delivering the {} "
                            "characters recognised live instead",
                            live->text.size());
            }
            text = co_await live_text(engine, in, std::move(live->text), samples.size(), note_template_id,
                                      language);
        }
    }
    in.live.reset();
    if (!text) {
        log()->error("could not transcribe the dictation: {:#}", text.error());
        // Released before the failure is shown, because show_failure waits while the message is up
        // and the next dictation's paste would wait with it.
        in.own_turn.release();
        co_await show_failure(engine, text.error().message(), in.bar_owner);
        co_return;
    }
    if (base::is_blank(text->text)) {
        log()->info("finish: the transcript was empty");
        in.own_turn.release();
        hide_bar_if_current(engine, in.bar_owner);
        co_return;
    }
    // The turn and the unfinished-work marker move along with the inputs, so both stay held until
    // the delivery is done with them.
    co_await deliver(std::move(in), std::move(*text), std::move(samples));
}

} // namespace dictation

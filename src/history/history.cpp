/*
 * Files a finished dictation with the service in the background. keep decides whether there is
 * anything to file, encodes the audio and spawns upload, which checks the account again and sends
 * the record. A failure is logged and goes no further, so the caller never learns of it.
 */
#include "history/history.hpp"

#include "account/access_token.hpp"
#include "audio/wav.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"

namespace history {

namespace {

const std::string LOG_TARGET = "orvane_desktop_lib::history";

auto log() { return base::log::logger(LOG_TARGET); }

// Works on the job by reference, which stays valid across the waits because upload's own frame
// holds it. The record is moved out, so a job can be sent only once.
base::Task<base::Result<void>> send(UploadJob& job) {
    auto service = co_await dictation::account_client(*job.engine, job.dictation.pinned);
    if (!service) {
        co_return base::fail(std::move(service.error()));
    }
    co_return co_await api::keep_dictation(std::move(service->client), std::move(service->token),
                                           std::move(job.record));
}

} // namespace

void keep(dictation::Engine& engine,
          std::vector<std::int16_t> samples,
          dictation::DictationText text,
          dictation::DictationStart dictation,
          std::shared_ptr<const dictation::FinishingWork> work) {
    const bool save =
        engine.state.settings.with([](const dictation::Settings& s) { return s.save_dictations; });
    // The transcript decides, not the final text: a blank transcript is not kept even if `text`
    // has content.
    if (!save || samples.empty() || base::is_blank(text.transcript)) {
        return;
    }
    // Multiplying before dividing keeps the milliseconds: 40,000 samples at 16 kHz give 2,500.
    // `latched` is read before `dictation` is moved, as braced members are initialised in order.
    UploadJob job{&engine,
                  api::DictationRecord{
                      .audio = audio::encode_wav(samples, audio::RECORDING_RATE),
                      .transcript = std::move(text.transcript),
                      .text = std::move(text.text),
                      .language = std::move(text.language),
                      .duration_ms = samples.size() * 1000 / audio::RECORDING_RATE,
                      .gesture = dictation.latched ? "latched" : "hold",
                      .note_template_id = text.note_template_id,
                  },
                  std::move(dictation), std::move(work)};
    engine.app.runtime().spawn(upload(std::move(job)), "the history upload");
}

base::Task<void> upload(UploadJob job) {
    // A dictation is filed only under the address and account it was made with.
    if (dictation::current_service_account(job.engine->state) != job.dictation.pinned) {
        log()->warn(
            "not keeping this dictation: the service address or the account changed since it started");
        co_return;
    }
    // Read now because send moves the record away.
    const auto duration_ms = job.record.duration_ms;
    auto sent = co_await send(job);
    if (!sent) {
        log()->warn("could not keep this dictation: {:#}", sent.error());
        co_return;
    }
    log()->info("kept {:.1f}s of dictation", static_cast<float>(duration_ms) / 1000.0f);
}

} // namespace history

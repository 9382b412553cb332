#include "dictation/delivery.hpp"

#include "base/duration_text.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/bar.hpp"
#include "history/history.hpp"
#include "paste/paste.hpp"
#include "shell/app.hpp"

#include <chrono>

namespace dictation {

namespace {

auto log() { return base::log::logger(LOG_TARGET); }

// Runs a paste or copy job on the blocking pool.
template <class F> base::Task<std::invoke_result_t<F&>> on_blocking_pool(Engine& engine, F job) {
    auto done = co_await base::run_blocking(engine.app.runtime().blocking(), std::move(job));
    if (!done) {
        co_return base::fail(paste_task_failed(done.error().message()));
    }
    co_return std::move(*done);
}

} // namespace

base::Error paste_task_failed(std::string_view description) {
    return base::Error(fmt::format("the paste task failed: {}", description));
}

base::Task<void> deliver(FinishInputs in, DictationText text, Samples samples) {
    Engine& engine = *in.engine;
    auto& state = engine.state;
    const auto limit = base::durations().paste_turn;
    if (auto previous = std::move(in.previous_turn)) {
        if (!co_await previous->wait(limit)) {
            log()->warn(
                "finish: the dictation before this one has not pasted after {}; pasting this one first",
                base::short_form(limit));
        }
    }

    const platform::Desktop desktop = engine.services.desktop;
    // WORKAROUND: g++ 12 destroys a lambda temporary in a co_await expression twice; name it first.
    const auto paste_began = platform::Clipboard::Clock::now();
    auto paste_job = [desktop, words = text.text, target = in.dictation.target] {
        return paste::paste(desktop, words, target);
    };
    base::Result<platform::FocusKind> pasted = co_await on_blocking_pool(engine, std::move(paste_job));
    bool on_clipboard = false;
    if (!pasted) {
        log()->error("could not paste the dictation: {:#}", pasted.error());
        // Left there for the user's Ctrl+V, it is still a dictation on its way: no history keeps it.
        auto copy_job = [desktop, words = text.text] {
            return paste::copy(*desktop.clipboard, words, platform::ClipboardHistory::Secret);
        };
        auto copied = co_await on_blocking_pool(engine, std::move(copy_job));
        on_clipboard = copied.has_value();
    }
    in.own_turn.release();

    const std::string description = platform::describe_window(*desktop.windows, in.dictation.target);
    const std::string pasted_text = text.text;
    history::keep(engine, std::move(samples), std::move(text), in.dictation, in.work);

    if (!pasted) {
        // When the text is nowhere else, it stays on offer for the bar's copy button.
        // WORKAROUND: g++ 12 destroys a temporary in a co_await expression twice; name it first.
        std::optional<std::string> offer;
        if (!on_clipboard) {
            offer = pasted_text;
        }
        std::string message = on_clipboard ? PASTE_FAILED : NOT_PLACED;
        co_await show_failure(engine, std::move(message), in.bar_owner, std::move(offer));
        co_return;
    }
    if (*pasted == platform::FocusKind::Text) {
        log()->info("finish: pasted into {}; the keyboard was in a text field", description);
        hide_bar_if_current(engine, in.bar_owner);
        co_return;
    }
    const auto kind = platform::focus_kind_name(*pasted);
    if (!owns_bar(engine, in.bar_owner)) {
        log()->info(
            "finish: pasted into {}; the keyboard was in {}; a newer dictation has the bar, so no copy offer",
            description, kind);
        co_return;
    }
    log()->info("finish: pasted into {}; the keyboard was in {}; offering a copy", description, kind);
    const bool offered = change_bar_if_current(engine, in.bar_owner, [&] {
        state.last_text.set(pasted_text);
        emit_state(engine, {DictationStatus::Pasted, std::nullopt});
    });
    if (!offered) {
        co_return; // a newer dictation took the bar meanwhile
    }
    // A target slow to ask for the text (a loaded machine) took it all the same: the offer goes.
    const auto offer = base::durations().copy_offer;
    const auto offer_ends = std::chrono::steady_clock::now() + offer;
    auto late_job = [desktop, target = in.dictation.target, paste_began, offer] {
        return target != 0 && desktop.clipboard->asked_by(target, paste_began, offer);
    };
    auto asked_late = co_await base::run_blocking(engine.app.runtime().blocking(), std::move(late_job));
    if (asked_late && *asked_late) {
        log()->info("finish: {} asked for the text after the copy offer went up; withdrawing the offer",
                    description);
    } else if (const auto now = std::chrono::steady_clock::now(); now < offer_ends) {
        co_await base::sleep_for(offer_ends - now);
    }
    if (change_bar_if_current(engine, in.bar_owner, [&] { state.last_text.set(std::nullopt); })) {
        hide_bar_if_current(engine, in.bar_owner);
    }
}

} // namespace dictation

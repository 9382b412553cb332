/*
 * Applies changes from the pages to the settings and gathers what the dictation bar shows.
 * `update_preferences` checks the address first, changes and saves the settings, and only then
 * touches the login item, the gesture tracker, the theme and the account, so a refusal or failed
 * save returns before those effects. `bar` combines the bootstrap record, the settings and the
 * running or starting dictation, and `set_template` stores the choice that `bar` then prefers over
 * the account's default.
 */
#include "commands/account_commands.hpp"

#include "account/account_config.hpp"
#include "api/api_client.hpp"
#include "autostart/autostart.hpp"
#include "base/text.hpp"
#include "commands/templates.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/readiness.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

namespace commands {

namespace {

// Trimmed of white space once, then of every trailing "/"; nothing when that leaves nothing.
std::optional<std::string> normalised_base_url(std::string_view given) {
    std::string_view text = base::trim(given);
    // Paths can then be joined with a single "/". An input of only slashes ends up empty and
    // counts as not given.
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace

nlohmann::ordered_json BarView::to_json() const {
    // The lists and the selection are written as the settings view's TemplateList writes them.
    auto out = TemplateList{templates, folders, note_template_id, false}.to_json();
    // This key belongs to the settings view's list and is not part of the bar's JSON.
    out.erase("loaded");
    out["template_applies"] = template_applies;
    return out;
}

base::Result<AccountView> update_preferences(dictation::Engine& engine, const PreferencesPatch& patch) {
    // A blank address becomes nothing here, so it keeps the stored one and is no error.
    std::optional<std::string> base_url =
        patch.base_url ? normalised_base_url(*patch.base_url) : std::nullopt;
    if (base_url && !api::is_safe_base_url(*base_url)) {
        return base::fail(std::string(INSECURE_BASE_URL));
    }
    auto& state = engine.state;
    bool theme_changed = false;
    // Fields absent from the patch keep their stored values.
    auto change = [&](dictation::Settings& settings) {
        if (patch.ai_cleanup) {
            settings.ai_cleanup = *patch.ai_cleanup;
        }
        if (patch.sounds) {
            settings.sounds = *patch.sounds;
        }
        if (patch.save_dictations) {
            settings.save_dictations = *patch.save_dictations;
        }
        if (patch.theme) {
            // The comparison must come before the assignment, which overwrites the old theme.
            theme_changed = settings.theme != *patch.theme;
            settings.theme = *patch.theme;
        }
        if (base_url) {
            settings.base_url = *base_url;
        }
        if (patch.hotkey) {
            settings.hotkey.id = patch.hotkey->key;
            // A mask has neither order nor repeats, so the names stored are those `modifier_names`
            // gives for it, however the page listed them.
            settings.hotkey.modifiers =
                hotkey::modifier_names(hotkey::modifier_mask(patch.hotkey->modifiers));
        }
        if (patch.double_tap_ms) {
            // Out-of-range values are pulled to the nearest limit, not refused: 100 is stored as
            // 150, and 2000 as 1200.
            settings.hotkey.double_tap_ms =
                std::clamp(*patch.double_tap_ms, MIN_DOUBLE_TAP_MS, MAX_DOUBLE_TAP_MS);
        }
    };
    // The change stands only once it is on disk; the shortcut is armed inside the lock, so the live
    // shortcut and the stored one never disagree.
    dictation::Hotkey stored;
    auto saved = dictation::change_settings(state, change, [&](dictation::Settings& settings) {
        if (patch.hotkey) {
            hotkey::arm_shortcut(settings.hotkey);
        }
        // Copied whatever the patch holds, so the steps below can use the stored shortcut and
        // window without going back to the settings.
        stored = settings.hotkey;
    });
    if (!saved) {
        return tl::unexpected(std::move(saved.error()));
    }

    if (patch.start_at_login) {
        autostart::set_enabled(engine, *patch.start_at_login);
    }
    // There may be no tracker. The window is set even when the patch leaves it out, as `stored`
    // then holds the value already in force.
    state.tracker.with([&](const std::shared_ptr<hotkey::GestureTracker>& tracker) {
        if (tracker) {
            tracker->set_double_tap_ms(stored.double_tap_ms);
        }
    });
    if (theme_changed && engine.apply_theme_setting) {
        engine.apply_theme_setting();
    }

    // Fields not given stay absent, so the account receives just what this patch changed. The
    // shortcut and the window are taken from `stored`, so the account gets the normalised names
    // and the clamped time. The base address and the login start are not passed on.
    api::DesktopPreferences push;
    push.ai_cleanup = patch.ai_cleanup;
    push.sounds = patch.sounds;
    push.save_dictations = patch.save_dictations;
    push.theme = patch.theme;
    if (patch.hotkey) {
        push.hotkey_key = stored.id;
        push.hotkey_modifiers = stored.modifiers;
    }
    if (patch.double_tap_ms) {
        push.double_tap_ms = stored.double_tap_ms;
    }
    if (push.any()) {
        push_preferences_task(engine, std::move(push));
    }
    return account(state);
}

AccountView finish_onboarding(dictation::Engine& engine) {
    auto& state = engine.state;
    state.settings.with([](dictation::Settings& settings) { settings.onboarding_complete = true; });
    dictation::save_settings(state);
    dictation::prepare_microphone(engine);
    return account(state);
}

BarView bar(dictation::Engine& engine) {
    auto& state = engine.state;
    BarView view;
    // Without a bootstrap record both lists stay empty.
    state.bootstrap.with([&](const std::shared_ptr<api::Bootstrap>& record) {
        if (record) {
            view.templates = record->note_templates;
            view.folders = record->note_template_folders;
        }
    });
    // Two levels of optional keep two cases apart: the outer one is empty when no choice was ever
    // made, the inner one when the choice was "no template". Flattening them would bring the
    // account's default back after someone chose none.
    auto chosen = state.settings.with([](const dictation::Settings& settings) {
        return settings.template_chosen
                   ? std::optional<std::optional<std::int64_t>>(settings.note_template_id)
                   : std::nullopt;
    });
    if (chosen) {
        view.note_template_id = *chosen;
    } else {
        view.note_template_id = state.bootstrap.with([](const std::shared_ptr<api::Bootstrap>& record) {
            return record ? record->default_note_template_id : std::nullopt;
        });
    }
    // A running dictation decides first, then one that is still starting, whose latched state may
    // not be known yet and then counts as true. With neither, the view keeps its default of true.
    const auto latched = state.active.with(
        [](const std::shared_ptr<dictation::ActiveDictation>& active) -> std::optional<bool> {
            return active ? std::optional(active->dictation.latched) : std::nullopt;
        });
    if (latched) {
        view.template_applies = *latched;
    } else if (state.starting.load()) {
        view.template_applies = state.pending_latched.get().value_or(true);
    }
    return view;
}

void set_template(dictation::Engine& engine, std::optional<std::int64_t> note_template_id) {
    auto& state = engine.state;
    // The id and the flag change in one step, so `bar` cannot see the new id with the old flag.
    state.settings.with([&](dictation::Settings& settings) {
        settings.note_template_id = note_template_id;
        settings.template_chosen = true;
    });
    // The settings are changed and saved before the event, so a page that asks for the bar on
    // hearing it gets the new choice.
    dictation::save_settings(state);
    (void)engine.app.emit("dictation://bar", nullptr);
}

} // namespace commands

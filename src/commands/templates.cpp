/*
 * Builds the note template lists for the settings view. The cached bootstrap record is used when
 * there is one; otherwise a record is fetched, and a failure or an empty answer gives empty lists
 * marked as not loaded. The selected template is worked out separately and filled in last,
 * whichever way the lists came.
 */
#include "commands/templates.hpp"

#include "account/access_token.hpp"
#include "account/account_config.hpp"
#include "api/bootstrap.hpp"
#include "base/log.hpp"
#include "state/app_state.hpp"

#include <memory>

namespace commands {

namespace {

template <class T> nlohmann::ordered_json list_json(const std::vector<T>& items) {
    // Starting from an explicit array keeps an empty list as [] instead of null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const T& item : items) {
        out.push_back(item.to_json());
    }
    return out;
}

std::optional<std::int64_t> selected_template(dictation::AppState& state) {
    // The outer optional tells whether the user has chosen, the inner one holds the choice. A
    // chosen "no template" is therefore returned as empty and does not fall through to the
    // record's default.
    const auto chosen = state.settings.with([](const dictation::Settings& s) {
        return s.template_chosen ? std::optional<std::optional<std::int64_t>>(s.note_template_id)
                                 : std::nullopt;
    });
    if (chosen) {
        return *chosen;
    }
    return state.bootstrap.with([](const std::shared_ptr<api::Bootstrap>& record) {
        return record ? record->default_note_template_id : std::nullopt;
    });
}

// The lists of the cached record, or nothing when none is cached.
std::optional<TemplateList> cached_lists(dictation::AppState& state) {
    return state.bootstrap.with(
        [](const std::shared_ptr<api::Bootstrap>& record) -> std::optional<TemplateList> {
            if (!record) {
                return std::nullopt;
            }
            // The template id is left empty here because templates() fills it in.
            return TemplateList{record->note_templates, record->note_template_folders, std::nullopt, true};
        });
}

base::Task<TemplateList> fetch_lists(dictation::Engine& engine) {
    auto record = co_await dictation::refresh_bootstrap(engine);
    if (!record) {
        base::log::logger("orvane_desktop_lib::commands")
            ->warn("could not load the note templates: {:#}", record.error());
        co_return TemplateList{};
    }
    // A fetch can succeed without yielding a record, so the pointer is tested apart from the
    // error.
    if (!*record) {
        co_return TemplateList{}; // signed out, or fetched for an account that is gone
    }
    co_return TemplateList{(*record)->note_templates, (*record)->note_template_folders, std::nullopt, true};
}

} // namespace

nlohmann::ordered_json TemplateList::to_json() const {
    nlohmann::ordered_json out;
    out["templates"] = list_json(templates);
    out["folders"] = list_json(folders);
    out["note_template_id"] = note_template_id ? nlohmann::ordered_json(*note_template_id) : nullptr;
    out["loaded"] = loaded;
    return out;
}

base::Task<base::Result<TemplateList>> templates(dictation::Engine& engine) {
    auto& state = engine.state;
    std::optional<TemplateList> lists = cached_lists(state);
    if (!lists) {
        lists = co_await fetch_lists(engine);
    }
    // Read after the fetch, not before, so that the default can come from a record cached in the
    // meantime.
    lists->note_template_id = selected_template(state);
    co_return std::move(*lists);
}

} // namespace commands

#pragma once

#include "api/records.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace commands {

// The account's note templates for the settings view.
struct TemplateList {
    std::vector<api::Template> templates;
    std::vector<api::TemplateFolder> folders;
    std::optional<std::int64_t> note_template_id; // the template latched dictations are laid out under
    bool loaded = false;                          // the lists come from the account's record

    // {"templates", "folders", "note_template_id", "loaded"}; lists are arrays even when empty.
    nlohmann::ordered_json to_json() const;
    bool operator==(const TemplateList&) const = default;
};

// "templates": answers from the cached bootstrap record, else fetches and applies one. Never rejects:
// without a client or an access token the lists are empty and not loaded (nothing logged); a failed
// fetch logs Warn "could not load the note templates: {:#}" and answers the same. The selected template
// is the user's choice once made (null included), else the cached record's default.
base::Task<base::Result<TemplateList>> templates(dictation::Engine& engine);

} // namespace commands

/*
 * Converts the service's JSON replies into typed records and writes preferences, templates and
 * folders back to JSON. Each record reader gives its known keys and a lambda that registers the
 * members with a Members object; nothing is converted until finish() runs the registered steps.
 * Those steps are sorted by their place in the document, so the error reported is the one met
 * first in the text, whatever order the lambda uses. Nested records and lists go through the same
 * readers, so an error deep inside fails the outermost record.
 */
#include "api/records.hpp"

#include <algorithm>
#include <functional>

namespace api {

namespace {

namespace json = base::json;

// Reads a record's members in the order the document gives them, then reports the first missing
// required member, as a streaming reader would meet them.
class Members {
  public:
    // Keeps the fields because finish() needs them again to word the error for a missing member.
    explicit Members(json::Fields fields) : fields_(std::move(fields)) {}

    // Absent keeps the default; null is read like any other value (and refused by most readers).
    template <class T, class F> void defaulted(std::string_view name, T& out, F read) {
        if (const json::Node* node = fields_.get(name)) {
            // The step holds the node's address and a reference to the target, so both must
            // outlive finish(). The reader is captured by value, since the parameter is gone by
            // the time the step runs.
            steps_.push_back({node, [node, &out, read]() -> base::Result<void> {
                                  auto value = read(*node);
                                  if (!value) {
                                      return tl::unexpected(value.error());
                                  }
                                  out = std::move(*value);
                                  return {};
                              }});
        }
    }

    // Absent or null leaves it unset.
    template <class T, class F> void optional(std::string_view name, std::optional<T>& out, F read) {
        // Wrapping the reader lets null through as an unset value, while a value of the wrong type
        // still fails. An absent key adds no step, so the member keeps its initial state.
        defaulted(name, out, [read](const json::Node& node) { return json::optional(node, read); });
    }

    template <class T, class F> void required(std::string_view name, T& out, F read) {
        // A missing key is only noted here, because an error in a member that is present takes
        // precedence over it. The defaulted() call below then adds no step for that key.
        if (fields_.get(name) == nullptr) {
            missing_.push_back(name);
        }
        defaulted(name, out, std::move(read));
    }

    base::Result<void> finish() {
        std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
            return a.node->end.line != b.node->end.line ? a.node->end.line < b.node->end.line
                                                        : a.node->end.column < b.node->end.column;
        });
        for (auto& step : steps_) {
            if (auto ok = step.run(); !ok) {
                return ok;
            }
        }
        // Only the first missing member in registration order is reported, so the order of the
        // required() calls decides the message: a template without id and name complains about id.
        if (!missing_.empty()) {
            // The key is known to be absent, so this call is made only for its error.
            auto error = fields_.require(missing_.front());
            return tl::unexpected(error.error());
        }
        return {};
    }

  private:
    // One deferred read: the node gives the position to sort by, run does the conversion and the
    // assignment.
    struct Step {
        const json::Node* node;
        std::function<base::Result<void>()> run;
    };
    json::Fields fields_;
    std::vector<Step> steps_;
    // Views of the names given to required(). The readers pass string literals, which outlive this
    // object; a temporary string would not.
    std::vector<std::string_view> missing_;
};

// The frame shared by the record readers: it checks the keys, lets fill register the members, then
// runs the steps. A failure drops the partly filled value, so the caller gets a whole record or an
// error. The names list and the keys used in fill match in each reader below; a new member belongs
// in both.
template <class T, class Fill>
base::Result<T> read_record(const json::Node& node,
                            std::string_view record,
                            std::initializer_list<std::string_view> names,
                            Fill fill) {
    auto fields = json::Fields::read(node, record, names, json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    // Value-initialised, so a member whose key is absent keeps the default from the record's
    // declaration. The steps refer to its members, so it has to stay in place until finish() is
    // done.
    T value{};
    Members members(std::move(*fields));
    fill(members, value);
    if (auto ok = members.finish(); !ok) {
        return tl::unexpected(ok.error());
    }
    return value;
}

base::Result<std::vector<std::string>> read_strings(const json::Node& node) {
    return json::list(node, json::string);
}

base::Result<dictation::Theme> read_theme(const json::Node& node) {
    auto name = json::variant(node, "Theme", {"dark", "light", "system"});
    if (!name) {
        return tl::unexpected(name.error());
    }
    // The dereference relies on theme_from_name knowing each name accepted above; a name added to
    // that list has to be known there too.
    return *dictation::theme_from_name(*name);
}

// {"id", "name", <parent key>} with the parent written as null when unset.
nlohmann::ordered_json named_json(std::int64_t id,
                                  const std::string& name,
                                  const char* parent_key,
                                  const std::optional<std::int64_t>& parent) {
    // ordered_json keeps the order of insertion, so the keys come out as written here and not
    // sorted.
    nlohmann::ordered_json out;
    out["id"] = id;
    out["name"] = name;
    out[parent_key] = parent ? nlohmann::ordered_json(*parent) : nlohmann::ordered_json(nullptr);
    return out;
}

} // namespace

bool DesktopPreferences::any() const {
    // Tests whether the members hold a value, not what the value is: ai_cleanup set to false still
    // gives true.
    return ai_cleanup || sounds || save_dictations || theme || hotkey_key || hotkey_modifiers ||
           double_tap_ms;
}

nlohmann::json DesktopPreferences::to_json() const {
    // The explicit object matters when no member is set: a default-constructed json would be
    // written as null instead of {}.
    nlohmann::json out = nlohmann::json::object();
    if (ai_cleanup) {
        out["ai_cleanup"] = *ai_cleanup;
    }
    if (double_tap_ms) {
        out["double_tap_ms"] = *double_tap_ms;
    }
    if (hotkey_key) {
        out["hotkey_key"] = *hotkey_key;
    }
    if (hotkey_modifiers) {
        out["hotkey_modifiers"] = *hotkey_modifiers;
    }
    if (save_dictations) {
        out["save_dictations"] = *save_dictations;
    }
    if (sounds) {
        out["sounds"] = *sounds;
    }
    if (theme) {
        out["theme"] = std::string(dictation::theme_name(*theme));
    }
    return out;
}

nlohmann::ordered_json Template::to_json() const { return named_json(id, name, "folder_id", folder_id); }

nlohmann::ordered_json TemplateFolder::to_json() const {
    return named_json(id, name, "parent_id", parent_id);
}

base::Result<Stt> read_stt(const json::Node& node) {
    // No member is required, so {} reads as an Stt with every member empty. Null gets no special
    // treatment here, unlike in the preferences below.
    return read_record<Stt>(
        node, "struct Stt",
        {"websocket_url", "environment", "service", "stt_context", "terms", "department", "topic"},
        [](Members& m, Stt& stt) {
            m.defaulted("websocket_url", stt.websocket_url, json::string);
            m.defaulted("environment", stt.environment, json::string);
            m.defaulted("service", stt.service, json::string);
            m.defaulted("stt_context", stt.stt_context, json::string);
            m.defaulted("terms", stt.terms, read_strings);
            m.defaulted("department", stt.department, json::string);
            m.defaulted("topic", stt.topic, json::string);
        });
}

base::Result<DesktopPreferences> read_desktop_preferences(const json::Node& node) {
    return read_record<DesktopPreferences>(
        node, "struct DesktopPreferences",
        {"ai_cleanup", "sounds", "save_dictations", "theme", "hotkey_key", "hotkey_modifiers",
         "double_tap_ms"},
        [](Members& m, DesktopPreferences& p) {
            // Null and an absent key both leave a member unset, and to_json() leaves unset members
            // out, so a null read here is not written back.
            m.optional("ai_cleanup", p.ai_cleanup, json::boolean);
            m.optional("sounds", p.sounds, json::boolean);
            m.optional("save_dictations", p.save_dictations, json::boolean);
            m.optional("theme", p.theme, read_theme);
            m.optional("hotkey_key", p.hotkey_key, json::string);
            m.optional("hotkey_modifiers", p.hotkey_modifiers, read_strings);
            m.optional("double_tap_ms", p.double_tap_ms, json::u64);
        });
}

base::Result<Template> read_template(const json::Node& node) {
    return read_record<Template>(node, "struct Template", {"id", "name", "folder_id"},
                                 [](Members& m, Template& t) {
                                     // A template without an id or a name fails, and inside a
                                     // bootstrap reply it fails the whole reply.
                                     m.required("id", t.id, json::i64);
                                     m.required("name", t.name, json::string);
                                     m.optional("folder_id", t.folder_id, json::i64);
                                 });
}

base::Result<TemplateFolder> read_template_folder(const json::Node& node) {
    return read_record<TemplateFolder>(node, "struct TemplateFolder", {"id", "name", "parent_id"},
                                       [](Members& m, TemplateFolder& f) {
                                           m.required("id", f.id, json::i64);
                                           m.required("name", f.name, json::string);
                                           m.optional("parent_id", f.parent_id, json::i64);
                                       });
}

base::Result<Bootstrap> read_bootstrap(const json::Node& node) {
    return read_record<Bootstrap>(
        node, "struct Bootstrap",
        {"default_language", "default_note_template_id", "note_templates", "note_template_folders", "stt",
         "desktop_preferences"},
        [](Members& m, Bootstrap& b) {
            m.required("default_language", b.default_language, json::string);
            m.optional("default_note_template_id", b.default_note_template_id, json::i64);
            m.defaulted("note_templates", b.note_templates,
                        [](const json::Node& n) { return json::list(n, read_template); });
            m.defaulted("note_template_folders", b.note_template_folders,
                        [](const json::Node& n) { return json::list(n, read_template_folder); });
            m.defaulted("stt", b.stt, read_stt);
            // When the key is absent the default record stays, and its any() is false.
            m.defaulted("desktop_preferences", b.desktop_preferences, read_desktop_preferences);
        });
}

base::Result<TokenUser> read_token_user(const json::Node& node) {
    return read_record<TokenUser>(node, "struct TokenUser", {"email", "full_name"},
                                  [](Members& m, TokenUser& u) {
                                      m.optional("email", u.email, json::string);
                                      m.optional("full_name", u.full_name, json::string);
                                  });
}

base::Result<TokenResponse> read_token_response(const json::Node& node) {
    return read_record<TokenResponse>(node, "struct TokenResponse",
                                      {"access_token", "refresh_token", "expires_in", "user"},
                                      [](Members& m, TokenResponse& t) {
                                          // Only the access token must be there. A null user is
                                          // accepted, but a user object that is present must
                                          // itself read without error.
                                          m.required("access_token", t.access_token, json::string);
                                          m.optional("refresh_token", t.refresh_token, json::string);
                                          m.optional("expires_in", t.expires_in, json::u64);
                                          m.optional("user", t.user, read_token_user);
                                      });
}

base::Result<WebSession> read_web_session(const json::Node& node) {
    return read_record<WebSession>(node, "struct WebSession", {"url"},
                                   [](Members& m, WebSession& w) { m.required("url", w.url, json::string); });
}

} // namespace api

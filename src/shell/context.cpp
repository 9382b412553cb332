/*
 * Decides which operations a view may call, and turns a requested path into an asset key, a
 * content type and a page ready to serve. A path goes through resolve_asset_key to a key the table
 * holds; page_policy merges the script sources for that key into the configured policy, and
 * with_policy_meta writes the result into the HTML. The free functions keep no state, and lookups
 * leave the in-memory table unchanged.
 */
#include "shell/context.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace shell {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for another character; the caller tests the
// sign before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes once, from left to right: "%41" becomes 4 * 16 + 1 = 65, "A", while "%2541" becomes
// "%41" and is not decoded again. A "%" without two hex digits after it is kept as text, so no
// input fails.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

bool is_granted(const std::vector<Grant>& grants,
                std::string_view operation,
                std::string_view window,
                std::string_view view) {
    // Every pattern the program uses is a plain label that matches only itself.
    const auto contains = [](const std::vector<std::string>& labels, std::string_view label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    // One grant that names the operation and lists either the window or the view is enough; with
    // no grants the answer is false.
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return grant.operation == operation &&
               (contains(grant.windows, window) || contains(grant.views, view));
    });
}

MemoryAssetTable::MemoryAssetTable(std::vector<Entry> entries, std::vector<std::string> script_sources)
    : entries_(std::move(entries)), script_sources_(std::move(script_sources)) {}

std::optional<std::string> MemoryAssetTable::get(std::string_view key) const {
    // The first entry with the key wins, and the caller gets a copy of its bytes.
    for (const Entry& entry : entries_) {
        if (entry.key == key) {
            return entry.bytes;
        }
    }
    return std::nullopt;
}

std::vector<std::string> MemoryAssetTable::script_sources(std::string_view key) const {
    // An unknown key still gives the shared sources; only the inline ones depend on an entry.
    std::vector<std::string> out = script_sources_;
    for (const Entry& entry : entries_) {
        if (entry.key == key) {
            out.insert(out.end(), entry.inline_sources.begin(), entry.inline_sources.end());
        }
    }
    return out;
}

std::vector<std::string> MemoryAssetTable::keys() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries_) {
        out.push_back(entry.key);
    }
    return out;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path) {
    // One trailing slash goes before decoding, so "/docs/" and "/docs" look up the same keys,
    // while an encoded "%2F" at the end is not taken for it.
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string name = percent_decode(path);
    if (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    if (name.empty()) {
        name = "index.html";
    }
    // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html". The last
    // candidate hands an unknown path to the start page, so nothing is returned only when the
    // table lacks that page too.
    const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                                std::string("/index.html")};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (table.get(candidates[i])) {
            return candidates[i];
        }
        if (i + 1 < candidates.size()) {
            base::log::logger("orvane_shell")
                ->debug("asset `{}` not found; trying `{}`", candidates[i], candidates[i + 1]);
        }
    }
    return std::nullopt;
}

std::string content_type_of(std::string_view key) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Kind, 8> kinds{{{".html", "text/html"},
                                                {".js", "text/javascript"},
                                                {".mjs", "text/javascript"},
                                                {".css", "text/css"},
                                                {".png", "image/png"},
                                                {".svg", "image/svg+xml"},
                                                {".json", "application/json"},
                                                {".wasm", "application/wasm"}}};
    for (const Kind& kind : kinds) {
        // The dot keeps the extensions apart: neither "/a.mjs" nor "/a.json" ends in ".js", so the
        // order of the table does not matter. Lower-casing lets "/A.PNG" match.
        if (ends_with(base::to_lower_ascii(key), kind.extension)) {
            return std::string(kind.type);
        }
    }
    return "application/octet-stream";
}

std::string page_policy(std::string_view configured, const std::vector<std::string>& script_sources) {
    // Without sources the configured text is returned untouched, with no 'self' added.
    if (script_sources.empty()) {
        return std::string(configured);
    }
    std::vector<std::string> directives;
    std::size_t start = 0;
    // Empty pieces, as after a final ";", are dropped. The last piece ends at the size, which puts
    // `start` one past it and ends the loop.
    while (start <= configured.size()) {
        std::size_t end = configured.find(';', start);
        if (end == std::string_view::npos) {
            end = configured.size();
        }
        std::string_view directive = base::trim(configured.substr(start, end - start));
        if (!directive.empty()) {
            directives.emplace_back(directive);
        }
        start = end + 1;
    }
    auto script = std::find_if(directives.begin(), directives.end(), [](const std::string& d) {
        // The space after the name keeps "script-src-elem" from being taken for "script-src".
        return d == "script-src" || d.rfind("script-src ", 0) == 0;
    });
    if (script == directives.end()) {
        directives.emplace_back("script-src");
        // Adding to the vector may move its elements, so the iterator is taken anew.
        script = std::prev(directives.end());
    }
    const auto has_source = [&](std::string_view source) {
        std::size_t pos = 0;
        const std::string& d = *script;
        while ((pos = d.find(source, pos)) != std::string::npos) {
            const std::size_t after = pos + source.size();
            // Only a whole word counts. `pos - 1` is valid because the directive begins with its
            // own name, so "'self'" is never found at 0.
            if (d[pos - 1] == ' ' && (after == d.size() || d[after] == ' ')) {
                return true;
            }
            pos = after;
        }
        return false;
    };
    if (!has_source("'self'")) {
        *script += " 'self'";
    }
    for (const std::string& source : script_sources) {
        *script += " " + source;
    }
    return fmt::format("{}", fmt::join(directives, "; "));
}

std::string
with_policy_meta(std::string_view html, std::string_view policy, std::string_view channel_secret) {
    std::string escaped;
    // The policy sits in a double-quoted attribute: a bare double quote would end it early, and a
    // bare "&" could start an entity. Single quotes, as in 'self', can stay.
    for (char c : policy) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    std::string meta = fmt::format(R"(<meta http-equiv="Content-Security-Policy" content="{}">)", escaped);
    if (!channel_secret.empty()) {
        meta += fmt::format(R"(<meta name="{}" content="{}">)", CHANNEL_SECRET_META, channel_secret);
    }
    // Positions found in the lower-cased copy are used on `html` itself, which relies on both
    // having the same length.
    const std::string lower = base::to_lower_ascii(html);
    std::size_t head = lower.find("<head");
    while (head != std::string::npos) {
        // "<header>" also begins with these five characters; its next one, "e", makes the search
        // go on.
        const char next = head + 5 < lower.size() ? lower[head + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
            break;
        }
        head = lower.find("<head", head + 5);
    }
    if (head == std::string::npos) {
        return meta + std::string(html);
    }
    const std::size_t close = lower.find('>', head);
    if (close == std::string::npos) {
        return meta + std::string(html);
    }
    std::string out(html.substr(0, close + 1));
    out += meta;
    out += html.substr(close + 1);
    return out;
}

} // namespace shell

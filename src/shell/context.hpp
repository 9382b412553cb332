#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The page files compiled into the program, by key ("/index.html", "/assets/main-….js").
class AssetTable {
  public:
    virtual ~AssetTable() = default;
    AssetTable() = default;
    AssetTable(const AssetTable&) = delete;
    AssetTable& operator=(const AssetTable&) = delete;

    // The file's bytes, decompressed afresh; nothing for an unknown key.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // The script sources a page's policy admits: the hash source of every script file, then the page's
    // own inline-script hashes.
    virtual std::vector<std::string> script_sources(std::string_view key) const = 0;
    virtual std::vector<std::string> keys() const = 0;
};

// One framework operation a page may call, and where from: any view of a window whose label is in
// `windows`, or a view whose own label is in `views`. Only pages of ours are ever granted anything.
struct Grant {
    std::string operation;
    std::vector<std::string> windows;
    std::vector<std::string> views;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// The build-time configuration record the application is built from; read-only once built.
struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
    std::string dev_url;
    std::string dist_dir;
    std::vector<std::string> bundle_icons;
    nlohmann::ordered_json plugins; // per plug-in settings ("updater": {...})
    PackageInfo package;
    std::string default_window_icon_png; // 32 × 32 RGBA
    std::vector<Grant> grants;
    std::shared_ptr<const AssetTable> assets;
};

// True when a grant lets the view `view` of the window `window` call the operation.
bool is_granted(const std::vector<Grant>& grants,
                std::string_view operation,
                std::string_view window,
                std::string_view view);

// An asset table held in memory (tests, and tables built at run time).
class MemoryAssetTable final : public AssetTable {
  public:
    struct Entry {
        std::string key;
        std::string bytes;
        std::vector<std::string> inline_sources; // pages only
    };
    MemoryAssetTable(std::vector<Entry> entries, std::vector<std::string> script_sources);

    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string> script_sources(std::string_view key) const override;
    std::vector<std::string> keys() const override;

  private:
    std::vector<Entry> entries_;
    std::vector<std::string> script_sources_;
};

// Serving a path from the table: the key found after the fallbacks, or nothing.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path);

// The content type of a key by its extension.
std::string content_type_of(std::string_view key);

// The policy a page is served with: the configured one plus a "script-src" directive holding 'self'
// and the page's script sources.
std::string page_policy(std::string_view configured, const std::vector<std::string>& script_sources);

// The name of the meta element that carries the channel secret into a page of ours.
inline constexpr std::string_view CHANNEL_SECRET_META = "orvane-channel";

// The HTML with the policy put first in its head, so that it governs every element after it; with a
// channel secret (letters and digits), a meta element named `CHANNEL_SECRET_META` holding it follows.
std::string
with_policy_meta(std::string_view html, std::string_view policy, std::string_view channel_secret = {});

} // namespace shell

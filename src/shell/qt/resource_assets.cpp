/*
 * Builds an asset table from files in Qt's resource system. The function at the end reads a JSON
 * manifest under the prefix and copies its lists into a table that does not change afterwards.
 * Asset bytes are not held there: each lookup checks the key against the manifest's list and then
 * reads the resource anew.
 */
#include "base/json.hpp"
#include "shell/embedded_assets.hpp"

#include <QtCore/QFile>

#include <algorithm>
#include <map>

namespace shell {

namespace {

std::optional<std::string> read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // The size is passed along, so binary assets with zero bytes inside are not cut short.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

class ResourceAssetTable final : public AssetTable {
  public:
    ResourceAssetTable(std::string prefix,
                       std::vector<std::string> keys,
                       std::vector<std::string> sources,
                       std::map<std::string, std::vector<std::string>> inline_sources)
        : prefix_(std::move(prefix)), keys_(std::move(keys)), sources_(std::move(sources)),
          inline_(std::move(inline_sources)) {}

    std::optional<std::string> get(std::string_view key) const override {
        // Only keys the manifest lists are read, matched exactly; another resource under the
        // prefix counts as absent.
        if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
            return std::nullopt;
        }
        // Joined without a separator, so a key brings its own leading slash: ":/web" and
        // "/index.html" give ":/web/index.html".
        return read_resource(QString::fromStdString(prefix_ + std::string(key)));
    }

    std::vector<std::string> script_sources(std::string_view key) const override {
        // The shared sources come first, then those of this key; a key without inline sources gets
        // just the shared ones.
        std::vector<std::string> out = sources_;
        auto it = inline_.find(std::string(key));
        if (it != inline_.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
        return out;
    }

    std::vector<std::string> keys() const override { return keys_; }

  private:
    std::string prefix_;
    std::vector<std::string> keys_;
    std::vector<std::string> sources_;
    std::map<std::string, std::vector<std::string>> inline_;
};

} // namespace

std::shared_ptr<const AssetTable> resource_assets(const std::string& prefix) {
    auto text = read_resource(QString::fromStdString(prefix + "/manifest.json"));
    if (!text) {
        return nullptr;
    }
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // turns into a null result.
    nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    if (!manifest.is_object()) {
        return nullptr;
    }
    // Lenient: a value that is no array gives an empty list, and items that are not strings are
    // skipped, so ["/a.js", 3] gives just "/a.js".
    const auto strings = [](const nlohmann::json& value) {
        std::vector<std::string> out;
        if (value.is_array()) {
            for (const auto& item : value) {
                if (item.is_string()) {
                    out.push_back(item.get<std::string>());
                }
            }
        }
        return out;
    };
    std::map<std::string, std::vector<std::string>> inline_sources;
    if (auto it = manifest.find("inline_sources"); it != manifest.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            inline_sources[key] = strings(value);
        }
    }
    return std::make_shared<ResourceAssetTable>(prefix, strings(manifest.value("entries", nlohmann::json())),
                                                strings(manifest.value("script_sources", nlohmann::json())),
                                                std::move(inline_sources));
}

} // namespace shell

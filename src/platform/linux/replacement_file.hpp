#pragma once

#include "platform/replace_file.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux {

// A new file beside `path` that is to take its place in one step: `path` + ".<pid>.<random>.tmp", created
// only where nothing, not even a link, has that name, readable and writable by its owner alone. Dropped
// before `commit`, it is removed. One thread uses it at a time.
class ReplacementFile {
  public:
    // The process that made a replacement file named `name` for a file named `target_name` (a name
    // "<target_name>.<pid>.<16 hex digits>.tmp"); nothing when the name is not one.
    static std::optional<std::uint64_t> maker(std::string_view target_name, std::string_view name);

  public:
    [[nodiscard]] static tl::expected<ReplacementFile, ReplaceError> create(std::filesystem::path path);
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    [[nodiscard]] tl::expected<void, ReplaceError> write(std::string_view bytes);
    // Puts what was written on the disk: without it, a power cut after the rename can leave an empty file
    // where the old one was.
    [[nodiscard]] tl::expected<void, ReplaceError> flush();
    // Hands what was written to `piece` from the start, through the file's own descriptor.
    [[nodiscard]] tl::expected<void, ReplaceError>
    read(const std::function<void(std::string_view piece)>& piece) const;
    // Gives it the old file's permissions (with the options), closes it and renames it over `path`.
    [[nodiscard]] tl::expected<void, ReplaceError> commit(ReplaceOptions options);

  private:
    ReplacementFile(std::filesystem::path path, std::string temp, int fd)
        : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

    std::filesystem::path path_;
    std::string temp_; // empty once renamed or moved from
    int fd_ = -1;
};

} // namespace platform::linux

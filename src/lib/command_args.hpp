#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "shell/invoke.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib {

// Reads a page call's arguments by key. Every failure is already the rejection text the page gets:
// "invalid args `{key}` for command `{command}`: {description}".
class CommandArgs {
  public:
    CommandArgs(std::string command, const shell::InvokeBody& body)
        : command_(std::move(command)), body_(body) {}

    [[nodiscard]] base::Result<std::string> required_string(std::string_view key) const;
    [[nodiscard]] base::Result<bool> required_bool(std::string_view key) const;
    // Absent or null: not given.
    [[nodiscard]] base::Result<std::optional<std::string>> optional_string(std::string_view key) const;
    [[nodiscard]] base::Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
    // The value of a required key, for a reader of its own.
    [[nodiscard]] base::Result<const base::json::Node*> required(std::string_view key) const;

    // The rejection text for a key whose value the reader refused.
    base::Error invalid(std::string_view key, const base::Error& description) const;

  private:
    // The key's value: nothing when absent; a failure for a bytes payload.
    base::Result<const base::json::Node*> find(std::string_view key) const;
    template <class F>
    auto read_required(std::string_view key, F read) const
        -> decltype(read(std::declval<const base::json::Node&>()));
    template <class F>
    auto read_optional(std::string_view key, F read) const -> base::Result<
        std::optional<typename decltype(read(std::declval<const base::json::Node&>()))::value_type>>;

    std::string command_;
    const shell::InvokeBody& body_;
};

} // namespace lib

/*
 * Looks up a command's arguments in the call's body and converts them, with each failure worded
 * for the caller. find locates the value, required adds the check for absence, and the two read
 * templates apply a reader from base::json and wrap its error. The returned node pointers lead
 * into the body, which is held by reference and must outlive them.
 */
#include "lib/command_args.hpp"

namespace lib {

base::Error CommandArgs::invalid(std::string_view key, const base::Error& description) const {
    return base::Error(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description.message()));
}

base::Result<const base::json::Node*> CommandArgs::find(std::string_view key) const {
    const auto* node = std::get_if<base::json::Document>(&body_);
    if (node == nullptr) {
        return tl::unexpected(invalid(
            key, base::Error(fmt::format("command {} expected a value for key {} but the IPC call used a "
                                         "bytes payload",
                                         command_, key))));
    }
    // Null stands for "absent" and is not a failure here. A document that is not an object ends up
    // the same way.
    const base::json::Node* found = nullptr;
    if (node->kind == base::json::Node::Kind::Object) {
        for (const auto& member : node->members()) {
            if (member.key == key) {
                found = &member.value; // a repeated key counts as its last value, as in the page's JSON
            }
        }
    }
    return found;
}

// An explicit JSON null counts as present and is returned; whether it is acceptable is left to the
// reader.
base::Result<const base::json::Node*> CommandArgs::required(std::string_view key) const {
    auto found = find(key);
    if (!found) {
        return found;
    }
    if (*found == nullptr) {
        return tl::unexpected(
            invalid(key, base::Error(fmt::format("command {} missing required key {}", command_, key))));
    }
    return found;
}

template <class F>
auto CommandArgs::read_required(std::string_view key, F read) const
    -> decltype(read(std::declval<const base::json::Node&>())) {
    auto node = required(key);
    if (!node) {
        // This error already carries the "invalid args" prefix, so it is passed on as it is; only
        // the reader's own error below still needs wrapping.
        return tl::unexpected(node.error());
    }
    auto value = read(**node);
    if (!value) {
        return tl::unexpected(invalid(key, value.error()));
    }
    return value;
}

template <class F>
auto CommandArgs::read_optional(std::string_view key, F read) const -> base::Result<
    std::optional<typename decltype(read(std::declval<const base::json::Node&>()))::value_type>> {
    using T = typename decltype(read(std::declval<const base::json::Node&>()))::value_type;
    auto node = find(key);
    if (!node) {
        return tl::unexpected(node.error());
    }
    // The null pointer must be tested first, since is_null is called through it.
    if (*node == nullptr || (*node)->is_null()) {
        return std::optional<T>();
    }
    auto value = read(**node);
    if (!value) {
        return tl::unexpected(invalid(key, value.error()));
    }
    return std::optional<T>(std::move(*value));
}

base::Result<std::string> CommandArgs::required_string(std::string_view key) const {
    // The reader's return type fixes the result type, so the same template serves strings and
    // booleans.
    return read_required(key, base::json::string);
}

base::Result<bool> CommandArgs::required_bool(std::string_view key) const {
    return read_required(key, base::json::boolean);
}

base::Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    return read_optional(key, base::json::string);
}

base::Result<std::optional<std::int64_t>> CommandArgs::optional_i64(std::string_view key) const {
    return read_optional(key, base::json::i64);
}

} // namespace lib

#pragma once

#include "base/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A strict JSON reader for the records the program reads (settings file, service replies, the stored
// session): it keeps repeated members and where each value ends, so that records can refuse duplicates,
// check integer ranges and report errors as "invalid type: null, expected a string at line 3 column 14".
namespace base::json {

struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
};

struct Member;
class Document;

// One value of a parsed document. It is small (24 bytes) and lives in its document's storage: text and
// children are views into that storage, valid while the Document (or a copy of it) lives.
class Node {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

    Kind kind = Kind::Null;
    Position end; // just after the value's last character

    bool is_null() const { return kind == Kind::Null; }
    bool boolean() const { return kind == Kind::Bool && scalar_.boolean; }
    std::int64_t int_value() const { return kind == Kind::Int ? scalar_.int_value : 0; } // negative integers
    std::uint64_t uint_value() const { return kind == Kind::Uint ? scalar_.uint_value : 0; } // non-negative
    // A fraction, an exponent, or out of the 64-bit ranges.
    double float_value() const { return kind == Kind::Float ? scalar_.float_value : 0; }
    std::string_view text() const; // Kind::String
    std::span<const Node> items() const;
    std::span<const Member> members() const; // in document order, repeats kept
    // serde's words for what this value is: "null", "string \"a\"", "integer `5`", "map" ...
    std::string describe() const;

  private:
    friend class TreeBuilder;

    std::uint32_t count_ = 0; // bytes of a string, values of an array, members of an object
    union {
        bool boolean;
        std::int64_t int_value;
        std::uint64_t uint_value;
        double float_value;
        const char* chars;
        const Node* items;
        const Member* members;
    } scalar_{.uint_value = 0};
};

struct Member {
    std::string_view key;
    Position key_end;
    Node value;
};

// A parsed document: its root value, and the storage every value below it lives in (shared by copies).
class Document : public Node {
  public:
    Document() = default;

  private:
    friend class TreeBuilder;
    struct Storage;
    std::shared_ptr<const Storage> storage_;
};

// The longest text the program reads as one record (a settings file, a service reply, a recogniser
// message): far beyond any real one (a configuration with hundreds of note templates is tens of KB),
// and small enough that a hostile one cannot hold a thread or much memory for long.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{4} << 20;

// The deepest nesting of arrays and objects a document may have: far deeper than any record, shallow
// enough that code walking a tree by recursion stays within a worker's stack.
inline constexpr std::size_t MAX_DEPTH = 128;

// Parses exactly one JSON value with nothing but JSON white space around it (no byte-order mark).
// Nesting deeper than MAX_DEPTH fails with "recursion limit exceeded". Time and memory grow linearly
// with the text: a first reading counts the values, so that a second one writes them into storage of
// exactly their size.
[[nodiscard]] Result<Document> parse(std::string_view text);

// Errors that carry " at line L column C".
Error error_at(std::string message, Position where);
Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);

// A record's members by name, read from an object or from an array of the values in declaration order.
class Fields {
  public:
    enum class ArrayForm {
        Any,   // an array may give the first members; it may not give more than there are
        Exact, // an array must give every member
        Never, // only the object form is accepted
    };

    // Fails on a wrong type ("invalid type: null, expected struct Settings"), on a member named twice
    // ("duplicate field `id`"), and on an array with more values than members.
    [[nodiscard]] static Result<Fields> read(const Node& node,
                                             std::string_view record,
                                             std::initializer_list<std::string_view> names,
                                             ArrayForm form = ArrayForm::Any);

    // The member's value, or null when it was not given.
    const Node* get(std::string_view name) const;
    // Fails with "missing field `name`" when it was not given.
    [[nodiscard]] Result<const Node*> require(std::string_view name) const;

  private:
    std::vector<std::string_view> names_;
    std::vector<const Node*> values_;
    std::string record_;
    Position end_;
    bool from_array_ = false;
    std::size_t array_length_ = 0;
};

[[nodiscard]] Result<std::string> string(const Node& node);
[[nodiscard]] Result<bool> boolean(const Node& node);
[[nodiscard]] Result<std::int64_t> i64(const Node& node);
[[nodiscard]] Result<std::uint64_t> u64(const Node& node);
[[nodiscard]] Result<std::uint32_t> u32(const Node& node);
[[nodiscard]] Result<std::uint16_t> u16(const Node& node);
[[nodiscard]] Result<double> f64(const Node& node);

// A unit enumeration: its name as a string, or an object with the name as its only key and null as value.
[[nodiscard]] Result<std::string>
variant(const Node& node, std::string_view enum_name, std::initializer_list<std::string_view> names);

// null → nothing; anything else through `read`.
template <class F>
auto optional(const Node& node, F&& read)
    -> Result<std::optional<typename decltype(read(node))::value_type>> {
    using T = typename decltype(read(node))::value_type;
    if (node.is_null()) {
        return std::optional<T>();
    }
    auto value = read(node);
    if (!value) {
        return tl::unexpected(value.error());
    }
    return std::optional<T>(std::move(*value));
}

// An array, each element through `read`.
template <class F>
auto list(const Node& node, F&& read) -> Result<std::vector<typename decltype(read(node))::value_type>> {
    using T = typename decltype(read(node))::value_type;
    if (node.kind != Node::Kind::Array) {
        return tl::unexpected(invalid_type(node, "a sequence"));
    }
    std::vector<T> out;
    out.reserve(node.items().size());
    for (const Node& item : node.items()) {
        auto value = read(item);
        if (!value) {
            return tl::unexpected(value.error());
        }
        out.push_back(std::move(*value));
    }
    return out;
}

// Writers. Request bodies go out compact with keys in ascending order (nlohmann::json sorts them);
// records with a fixed key order use ordered_json. Non-ASCII text is written as it is.
std::string dump_compact(const nlohmann::json& value);
std::string dump_compact(const nlohmann::ordered_json& value);
// Two-space indentation, "[]" for an empty list, no line break at the end.
std::string dump_pretty(const nlohmann::ordered_json& value);

} // namespace base::json

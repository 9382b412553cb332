#include "base/json.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace base::json {

namespace {

// Counts how far nlohmann's lexer has read, so that each value knows where it ended.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        if (furthest_ != nullptr && p_ > *furthest_) {
            *furthest_ = p_;
        }
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

private:
    const char* p_ = nullptr;
    const char** furthest_ = nullptr;
};

// Lines and columns of offsets in the text. The line starts are found once, as far as the reader has
// got, so that placing every value costs a search rather than a count from the start.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text) : text_(text) {}

    Position at(std::size_t offset) {
        for (const std::size_t end = std::min(offset, text_.size()); scanned_ < end; ++scanned_) {
            if (text_[scanned_] == '\n') {
                starts_.push_back(scanned_ + 1);
            }
        }
        // Line feeds before the offset end the lines above it.
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
        const auto above = static_cast<std::size_t>(after - starts_.begin());
        const std::size_t start = above == 0 ? 0 : starts_[above - 1];
        return Position{above + 1, offset - start};
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_; // offsets just after each line feed before `scanned_`
    std::size_t scanned_ = 0;
};

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    TreeBuilder(std::string_view text, const char** furthest)
        : text_(text), lines_(text), furthest_(furthest) {}

    bool null() override { return value(Node{}, false); }
    bool boolean(bool b) override {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = b;
        return value(std::move(n), false);
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        if (v >= 0) {
            n.kind = Node::Kind::Uint;
            n.uint_value = static_cast<std::uint64_t>(v);
        } else {
            n.kind = Node::Kind::Int;
            n.int_value = v;
        }
        return value(std::move(n), true);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::Uint;
        n.uint_value = v;
        return value(std::move(n), true);
    }
    bool number_float(number_float_t v, const string_t& raw) override {
        Node n;
        n.kind = Node::Kind::Float;
        n.float_value = v;
        n.text = raw;
        return value(std::move(n), true);
    }
    bool string(string_t& s) override {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(s);
        return value(std::move(n), false);
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (!may_nest()) {
            return false;
        }
        Node n;
        n.kind = Node::Kind::Object;
        stack_.push_back(Frame{std::move(n), {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        stack_.back().key_end = here(false);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (!may_nest()) {
            return false;
        }
        Node n;
        n.kind = Node::Kind::Array;
        stack_.push_back(Frame{std::move(n), {}, {}});
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        // nlohmann counts the character it stopped at; serde reports the column of that character.
        const std::size_t offset = position == 0 ? 0 : position - 1;
        std::string message;
        if (done_) {
            message = "trailing characters";
        } else if (offset >= text_.size()) {
            const std::size_t last = text_.find_last_not_of(" \t\r\n");
            const char before = last == std::string_view::npos ? '\0' : text_[last];
            const bool in_array = !stack_.empty() && stack_.back().node.kind == Node::Kind::Array;
            if (stack_.empty() || before == ':' || (in_array && before == ',')) {
                message = "EOF while parsing a value";
            } else {
                message = in_array ? "EOF while parsing a list" : "EOF while parsing an object";
            }
        } else {
            message = "expected value";
        }
        Position pos = lines_.at(offset >= text_.size() ? text_.size() : offset + 1);
        error_ = error_at(std::move(message), pos);
        return false;
    }

    Result<Node> take() {
        if (error_) {
            return tl::unexpected(std::move(*error_));
        }
        return std::move(root_);
    }

private:
    struct Frame {
        Node node;
        std::string key;
        Position key_end;
    };

    Position here(bool number) {
        std::size_t consumed = static_cast<std::size_t>(*furthest_ - text_.data());
        if (number && !(consumed == text_.size() && !text_.empty() && is_number_char(text_.back()))) {
            consumed -= 1; // the lexer read one character past the number
        }
        return lines_.at(consumed);
    }

    // A document nested deeper than MAX_DEPTH is refused where the level past it opens, so that no
    // reader of the tree (nor its destructor) recurses without bound.
    bool may_nest() {
        if (stack_.size() < MAX_DEPTH) {
            return true;
        }
        error_ = error_at("recursion limit exceeded", here(false));
        return false;
    }

    bool value(Node n, bool number) {
        n.end = here(number);
        attach(std::move(n));
        return true;
    }

    bool close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        frame.node.end = here(false);
        attach(std::move(frame.node));
        return true;
    }

    void attach(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            done_ = true;
            return;
        }
        Frame& parent = stack_.back();
        if (parent.node.kind == Node::Kind::Array) {
            parent.node.items.push_back(std::move(n));
        } else {
            parent.node.members.push_back(Member{std::move(parent.key), parent.key_end, std::move(n)});
        }
    }

    std::string_view text_;
    LineIndex lines_;
    const char** furthest_;
    std::vector<Frame> stack_;
    Node root_;
    bool done_ = false;
    std::optional<Error> error_;
};

std::string float_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
        return fmt::format("{:.1f}", v);
    }
    return fmt::format("{}", v);
}

} // namespace

std::string Node::describe() const {
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return fmt::format("boolean `{}`", boolean);
    case Kind::Int:
        return fmt::format("integer `{}`", int_value);
    case Kind::Uint:
        return fmt::format("integer `{}`", uint_value);
    case Kind::Float:
        return fmt::format("floating point `{}`", float_text(float_value));
    case Kind::String:
        return fmt::format("string {}", nlohmann::json(text).dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace));
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

Result<Node> parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        // nlohmann skips a byte-order mark; a strict reader refuses it.
        return tl::unexpected(error_at("expected value", Position{1, 1}));
    }
    const char* furthest = text.data();
    TreeBuilder builder(text, &furthest);
    CountingIterator first(text.data(), &furthest);
    CountingIterator last(text.data() + text.size(), nullptr);
    nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    return builder.take();
}

Error error_at(std::string message, Position where) {
    return Error(fmt::format("{} at line {} column {}", message, where.line, where.column));
}

Error invalid_type(const Node& node, std::string_view expected) {
    return error_at(fmt::format("invalid type: {}, expected {}", node.describe(), expected), node.end);
}

Error invalid_value(const Node& node, std::string_view expected) {
    return error_at(fmt::format("invalid value: {}, expected {}", node.describe(), expected), node.end);
}

Result<Fields> Fields::read(const Node& node,
                            std::string_view record,
                            std::initializer_list<std::string_view> names,
                            ArrayForm form) {
    Fields fields;
    fields.names_.assign(names.begin(), names.end());
    fields.values_.assign(names.size(), nullptr);
    fields.record_ = std::string(record);
    fields.end_ = node.end;
    if (node.kind == Node::Kind::Object) {
        for (const Member& member : node.members) {
            for (std::size_t i = 0; i < fields.names_.size(); ++i) {
                if (fields.names_[i] == member.key) {
                    if (fields.values_[i] != nullptr) {
                        return tl::unexpected(
                            error_at(fmt::format("duplicate field `{}`", member.key), member.key_end));
                    }
                    fields.values_[i] = &member.value;
                }
            }
        }
        return fields;
    }
    if (node.kind == Node::Kind::Array && form != ArrayForm::Never) {
        if (node.items.size() > fields.names_.size()) {
            return tl::unexpected(error_at("trailing characters", node.items[fields.names_.size()].end));
        }
        if (form == ArrayForm::Exact && node.items.size() < fields.names_.size()) {
            return tl::unexpected(error_at(fmt::format("invalid length {}, expected {} with {} elements",
                                                       node.items.size(), record, fields.names_.size()),
                                           node.end));
        }
        fields.from_array_ = true;
        fields.array_length_ = node.items.size();
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            fields.values_[i] = &node.items[i];
        }
        return fields;
    }
    return tl::unexpected(invalid_type(node, record));
}

const Node* Fields::get(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            return values_[i];
        }
    }
    return nullptr;
}

Result<const Node*> Fields::require(std::string_view name) const {
    if (const Node* node = get(name)) {
        return node;
    }
    if (from_array_) {
        return tl::unexpected(error_at(
            fmt::format("invalid length {}, expected {} with {} elements", array_length_, record_, names_.size()),
            end_));
    }
    return tl::unexpected(error_at(fmt::format("missing field `{}`", name), end_));
}

Result<std::string> string(const Node& node) {
    if (node.kind != Node::Kind::String) {
        return tl::unexpected(invalid_type(node, "a string"));
    }
    return node.text;
}

Result<bool> boolean(const Node& node) {
    if (node.kind != Node::Kind::Bool) {
        return tl::unexpected(invalid_type(node, "a boolean"));
    }
    return node.boolean;
}

namespace {

template <class T>
Result<T> integer(const Node& node, std::string_view name) {
    if (node.kind == Node::Kind::Uint) {
        if (node.uint_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return tl::unexpected(invalid_value(node, name));
        }
        return static_cast<T>(node.uint_value);
    }
    if (node.kind == Node::Kind::Int) {
        if constexpr (std::is_signed_v<T>) {
            if (node.int_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                return static_cast<T>(node.int_value);
            }
        }
        return tl::unexpected(invalid_value(node, name));
    }
    return tl::unexpected(invalid_type(node, name));
}

} // namespace

Result<std::int64_t> i64(const Node& node) { return integer<std::int64_t>(node, "i64"); }
Result<std::uint64_t> u64(const Node& node) { return integer<std::uint64_t>(node, "u64"); }
Result<std::uint32_t> u32(const Node& node) { return integer<std::uint32_t>(node, "u32"); }
Result<std::uint16_t> u16(const Node& node) { return integer<std::uint16_t>(node, "u16"); }

Result<double> f64(const Node& node) {
    switch (node.kind) {
    case Node::Kind::Float:
        return node.float_value;
    case Node::Kind::Int:
        return static_cast<double>(node.int_value);
    case Node::Kind::Uint:
        return static_cast<double>(node.uint_value);
    default:
        return tl::unexpected(invalid_type(node, "f64"));
    }
}

Result<std::string> variant(const Node& node,
                            std::string_view enum_name,
                            std::initializer_list<std::string_view> names) {
    const Node* name_node = nullptr;
    std::string name;
    if (node.kind == Node::Kind::String) {
        name_node = &node;
        name = node.text;
    } else if (node.kind == Node::Kind::Object && node.members.size() == 1) {
        if (!node.members[0].value.is_null()) {
            return tl::unexpected(invalid_type(node.members[0].value, "unit variant"));
        }
        name_node = &node;
        name = node.members[0].key;
    } else {
        return tl::unexpected(invalid_type(node, fmt::format("enum {}", enum_name)));
    }
    for (std::string_view candidate : names) {
        if (candidate == name) {
            return name;
        }
    }
    std::string expected;
    for (std::string_view candidate : names) {
        expected += expected.empty() ? "" : ", ";
        expected += fmt::format("`{}`", candidate);
    }
    return tl::unexpected(
        error_at(fmt::format("unknown variant `{}`, expected one of {}", name, expected), name_node->end));
}

std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace base::json

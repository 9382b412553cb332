/*
 * Turns JSON text into a read-only tree and reads typed values out of it, with the line and column
 * of the trouble in each error. `parse` runs nlohmann's event parser over the text twice with a
 * `TreeBuilder`: the first run validates and counts, the second fills flat blocks that the
 * document then owns. Nodes point into those blocks, so nodes, views and spans must not outlive
 * the document. `Fields`, the scalar readers and `variant` check a node's kind and report at the
 * position where it ended. The dump functions at the end work on nlohmann's own values, not on
 * this tree.
 */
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
        // Copies of the iterator share one mark, and it moves only forward, so a copy that lags
        // behind cannot pull it back.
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
    // Position alone decides equality: the end iterator carries no mark and must still match the
    // one that reached it.
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

  private:
    const char* p_ = nullptr;
    const char** furthest_ = nullptr;
};

// Lines and columns of offsets in the text, which the reader asks for in (almost) increasing order:
// a cursor that moves on from where it was, and back over the odd character after a number.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text) : text_(text) {}

    Position at(std::size_t offset) {
        offset = std::min(offset, text_.size());
        for (; scanned_ < offset; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        for (; scanned_ > offset; --scanned_) {
            if (const std::size_t feed = scanned_ - 1; text_[feed] == '\n') {
                --line_;
                // Stepping back over a line feed needs the start of the line before it. A feed at
                // offset 0 is handled apart, because `feed - 1` would wrap round and make `rfind`
                // search the whole text.
                const std::size_t before = feed == 0 ? std::string_view::npos : text_.rfind('\n', feed - 1);
                line_start_ = before == std::string_view::npos ? 0 : before + 1;
            }
        }
        return Position{static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(offset - line_start_)};
    }

  private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

} // namespace

// The blocks are sized once and do not grow afterwards: nodes hold raw pointers into them, which a
// reallocation would leave dangling.
struct Document::Storage {
    std::unique_ptr<Node[]> items;
    std::unique_ptr<Member[]> members;
    std::unique_ptr<char[]> chars;
};

// Reads the text twice. The first reading (`counting`) checks it and counts each container's values
// and the bytes of every string; the second writes each value straight into its container's block of
// storage sized by those counts, so that nothing is moved or held twice while a large document is read.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    // `furthest` must be the same variable that the iterators of this reading advance, since
    // positions are worked out from it.
    TreeBuilder(std::string_view text, const char** furthest, bool counting)
        : text_(text), lines_(text), furthest_(furthest), counting_(counting) {}

    bool null() override {
        return scalar(Node::Kind::Null, false, [](Node&) {});
    }
    bool boolean(bool b) override {
        return scalar(Node::Kind::Bool, false, [b](Node& n) { n.scalar_.boolean = b; });
    }
    bool number_integer(number_integer_t v) override {
        // Values from zero up are stored as Uint, so an Int node holds a negative number.
        // `integer` below relies on this split.
        if (v >= 0) {
            return number_unsigned(static_cast<std::uint64_t>(v));
        }
        return scalar(Node::Kind::Int, true, [v](Node& n) { n.scalar_.int_value = v; });
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar(Node::Kind::Uint, true, [v](Node& n) { n.scalar_.uint_value = v; });
    }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar(Node::Kind::Float, true, [v](Node& n) { n.scalar_.float_value = v; });
    }
    bool string(string_t& s) override {
        // Both readings add up the bytes, but only the first reading's total is used, by
        // `make_room`.
        chars_needed_ += s.size();
        return scalar(Node::Kind::String, false, [this, &s](Node& n) {
            n.scalar_.chars = keep(s);
            n.count_ = static_cast<std::uint32_t>(s.size());
        });
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& k) override {
        chars_needed_ += k.size();
        if (!counting_) {
            // The member's value has not been read yet, so `filled` still names this member's
            // slot. `place` hands out the same slot for the value and only then moves on.
            Frame& frame = stack_.back();
            Member& member = const_cast<Member&>(frame.node->scalar_.members[frame.filled]);
            member.key = std::string_view(keep(k), k.size());
            member.key_end = here(false);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        // nlohmann counts the character it stopped at; serde reports the column of that character.
        const std::size_t offset = position == 0 ? 0 : position - 1;
        std::string message;
        // A finished root value means that whatever stopped the parser came after it, as the x in
        // "1 x".
        if (done_) {
            message = "trailing characters";
        } else if (offset >= text_.size()) {
            // At the end of the text, the last byte that is not white space tells what was
            // awaited. "[1," and {"a": stop before a value, "[1" inside a list, and {"a":1, inside
            // an object, because there a key comes next and not a value.
            const std::size_t last = text_.find_last_not_of(" \t\r\n");
            const char before = last == std::string_view::npos ? '\0' : text_[last];
            const bool in_array = !stack_.empty() && stack_.back().kind == Node::Kind::Array;
            if (stack_.empty() || before == ':' || (in_array && before == ',')) {
                message = "EOF while parsing a value";
            } else {
                message = in_array ? "EOF while parsing a list" : "EOF while parsing an object";
            }
        } else {
            message = "expected value";
        }
        // One is added to count the offending character as consumed: in "[1,x]" the x has offset
        // 3, so the position is taken at 4 and gives column 4. At the end of the text there is no
        // such character to add.
        Position pos = lines_.at(offset >= text_.size() ? text_.size() : offset + 1);
        error_ = error_at(std::move(message), pos);
        return false;
    }

    const std::optional<Error>& error() const { return error_; }

    // After the counting reading: storage for what it counted.
    void make_room(const TreeBuilder& counted) {
        // The counts come over in the order the containers opened, and the second reading consumes
        // them in that same order. This holds only because both readings see the same text.
        counts_ = counted.counts_;
        auto storage = std::make_shared<Document::Storage>();
        storage->items = std::make_unique<Node[]>(counted.items_needed_);
        storage->members = std::make_unique<Member[]>(counted.members_needed_);
        // The bytes are left uninitialised, as `keep` fills each stretch before a node or key
        // points at it.
        storage->chars = std::make_unique_for_overwrite<char[]>(counted.chars_needed_);
        next_item_ = storage->items.get();
        next_member_ = storage->members.get();
        next_char_ = storage->chars.get();
        root_.storage_ = std::move(storage);
    }

    // Gives up the error or the finished tree by moving it out, so call it once, after the second
    // reading.
    Result<Document> take() {
        if (error_) {
            return tl::unexpected(std::move(*error_));
        }
        return std::move(root_);
    }

  private:
    struct Frame {
        Node::Kind kind;
        Node* node;             // the container, while its values are written (second reading)
        std::size_t filled = 0; // its values so far
        std::size_t count = 0;  // where its count is kept (first reading)
    };

    Position here(bool number) {
        std::size_t consumed = static_cast<std::size_t>(*furthest_ - text_.data());
        // The lexer finds the end of a number by reading the character after it, which must not
        // count. In "[12,3]" four bytes are consumed after the 12, and taking one off gives column
        // 3, the digit 2. A number that ends the text has nothing after it, so nothing comes off;
        // a text ending in "]" fails the last test and is still corrected.
        if (number && !(consumed == text_.size() && !text_.empty() && is_number_char(text_.back()))) {
            consumed -= 1; // the lexer read one character past the number
        }
        return lines_.at(consumed);
    }

    const char* keep(const std::string& s) {
        char* at = next_char_;
        std::copy(s.begin(), s.end(), at);
        next_char_ += s.size();
        return at;
    }

    // Where the next value goes: the root, or the next place in the open container; nowhere while counting.
    Node* place() {
        if (counting_) {
            if (!stack_.empty()) {
                Frame& parent = stack_.back();
                // The frame keeps an index and not a pointer, since `counts_` may reallocate as
                // inner containers open.
                ++counts_[parent.count];
                ++(parent.kind == Node::Kind::Array ? items_needed_ : members_needed_);
            }
            return nullptr;
        }
        if (stack_.empty()) {
            return &root_;
        }
        Frame& parent = stack_.back();
        // Taking the slot also advances `filled`. It stays within the container's block because
        // the first reading counted these same values.
        const std::size_t i = parent.filled++;
        if (parent.kind == Node::Kind::Array) {
            return const_cast<Node*>(&parent.node->scalar_.items[i]);
        }
        return &const_cast<Member&>(parent.node->scalar_.members[i]).value;
    }

    template <class Fill> bool scalar(Node::Kind kind, bool number, Fill fill) {
        // With no container open, this scalar is the root value and the document is complete.
        done_ = stack_.empty();
        Node* n = place();
        if (n != nullptr) {
            n->kind = kind;
            n->end = here(number);
            fill(*n);
        }
        return true;
    }

    // A document nested deeper than MAX_DEPTH is refused where the level past it opens, so that no
    // reader of the tree recurses without bound.
    bool open(Node::Kind kind) {
        // The check runs in the first reading too, so a document that is too deep is refused
        // before storage is allocated. `MAX_DEPTH` open containers are allowed; one more is not.
        if (stack_.size() >= MAX_DEPTH) {
            error_ = error_at("recursion limit exceeded", here(false));
            return false;
        }
        Node* n = place();
        Frame frame{kind, n};
        if (counting_) {
            // A container takes its place in `counts_` when it opens, before its values are known.
            // For [[1,2],3] the outer array has entry 0 and the inner one entry 1, both end at 2,
            // and four items are needed in all.
            frame.count = counts_.size();
            counts_.push_back(0);
        } else {
            n->kind = kind;
            n->count_ = counts_[next_count_++];
            if (kind == Node::Kind::Array) {
                // The container reserves its whole block at once, so its values stay adjacent even
                // when inner containers open between them. In [[1,2],3] the outer array gets items
                // 0 and 1 and the inner one items 2 and 3; the final 3 goes to item 1.
                n->scalar_.items = next_item_;
                next_item_ += n->count_;
            } else {
                n->scalar_.members = next_member_;
                next_member_ += n->count_;
            }
        }
        stack_.push_back(frame);
        return true;
    }

    bool close() {
        if (!counting_) {
            // A container's position is that of its closing bracket, known only now.
            stack_.back().node->end = here(false);
        }
        stack_.pop_back();
        done_ = stack_.empty();
        return true;
    }

    std::string_view text_;
    LineIndex lines_;
    const char** furthest_;
    bool counting_;
    std::vector<Frame> stack_;
    Document root_;
    bool done_ = false;
    std::optional<Error> error_;

    std::vector<std::uint32_t> counts_; // each container's values, in the order they open
    std::size_t next_count_ = 0;
    std::size_t items_needed_ = 0;
    std::size_t members_needed_ = 0;
    std::size_t chars_needed_ = 0;
    Node* next_item_ = nullptr;
    Member* next_member_ = nullptr;
    char* next_char_ = nullptr;
};

namespace {

std::string float_text(double v) {
    // Whole numbers keep one decimal so that a message shows them as floating point: 2 prints as
    // "2.0". From 1e16 on, and for values that are not finite, the shortest form is used.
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
        return fmt::format("boolean `{}`", scalar_.boolean);
    case Kind::Int:
        return fmt::format("integer `{}`", scalar_.int_value);
    case Kind::Uint:
        return fmt::format("integer `{}`", scalar_.uint_value);
    case Kind::Float:
        return fmt::format("floating point `{}`", float_text(scalar_.float_value));
    case Kind::String:
        // Dumping through nlohmann adds the quotes and escapes; invalid UTF-8 is replaced, where
        // the default handler would throw while an error message is being built.
        return fmt::format("string {}", nlohmann::json(std::string(text()))
                                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

// Gives an empty view for other kinds as well, so check `kind` where an empty string must be told
// from a value that is no string.
std::string_view Node::text() const {
    return kind == Kind::String ? std::string_view(scalar_.chars, count_) : std::string_view();
}

// Other kinds give an empty span, so a loop over the result needs no check of the kind first.
std::span<const Node> Node::items() const {
    return kind == Kind::Array ? std::span<const Node>(scalar_.items, count_) : std::span<const Node>();
}

std::span<const Member> Node::members() const {
    return kind == Kind::Object ? std::span<const Member>(scalar_.members, count_)
                                : std::span<const Member>();
}

Result<Document> parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        // nlohmann skips a byte-order mark; a strict reader refuses it.
        return tl::unexpected(error_at("expected value", Position{1, 1}));
    }
    const auto read = [text](TreeBuilder& builder, const char** furthest) {
        *furthest = text.data();
        CountingIterator first(text.data(), furthest);
        CountingIterator last(text.data() + text.size(), nullptr);
        // The two flags demand that nothing follows the value and refuse comments. The returned
        // success flag is not needed, as the builder keeps the error.
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    };
    const char* furthest = text.data();
    TreeBuilder counted(text, &furthest, true);
    read(counted, &furthest);
    if (counted.error()) {
        return tl::unexpected(*counted.error());
    }
    // A fresh builder, because the line cursor, the stack and the finished flag must start anew;
    // only the counts carry over.
    TreeBuilder builder(text, &furthest, false);
    builder.make_room(counted);
    read(builder, &furthest);
    return builder.take();
}

// The position becomes part of the message text, as `Error` has no field for it.
Error error_at(std::string message, Position where) {
    return Error(fmt::format("{} at line {} column {}", message, where.line, where.column));
}

Error invalid_type(const Node& node, std::string_view expected) {
    return error_at(fmt::format("invalid type: {}, expected {}", node.describe(), expected), node.end);
}

// For a node of the right kind whose value does not fit, such as 70000 read as u16; a wrong kind
// goes to `invalid_type`.
Error invalid_value(const Node& node, std::string_view expected) {
    return error_at(fmt::format("invalid value: {}, expected {}", node.describe(), expected), node.end);
}

// Matches a record's values to `names`, by key in an object or by place in an array. The result
// keeps pointers into the tree, so the document must outlive it. Keys outside `names` are skipped,
// and names without a value stay null for `get` and `require` to deal with.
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
        for (const Member& member : node.members()) {
            for (std::size_t i = 0; i < fields.names_.size(); ++i) {
                if (fields.names_[i] == member.key) {
                    // A JSON null is still a node with an address, so a field given as null and
                    // then repeated also counts as a duplicate.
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
        // The error points at the first surplus value: with two names and three values, at the end
        // of item 2.
        if (node.items().size() > fields.names_.size()) {
            return tl::unexpected(error_at("trailing characters", node.items()[fields.names_.size()].end));
        }
        // Only the exact form insists on the full length here. In a shorter array of another
        // accepted form, the last names stay null.
        if (form == ArrayForm::Exact && node.items().size() < fields.names_.size()) {
            return tl::unexpected(error_at(fmt::format("invalid length {}, expected {} with {} elements",
                                                       node.items().size(), record, fields.names_.size()),
                                           node.end));
        }
        fields.from_array_ = true;
        fields.array_length_ = node.items().size();
        for (std::size_t i = 0; i < node.items().size(); ++i) {
            fields.values_[i] = &node.items()[i];
        }
        return fields;
    }
    return tl::unexpected(invalid_type(node, record));
}

// Null means that the field is absent or that the name was not given to `read`. A field written as
// null gives a node of kind Null instead.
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
    // An array has no field names to call missing, so the message gives lengths: [1] read for two
    // names has length 1 where 2 elements are expected. Both messages point at the end of the
    // record.
    if (from_array_) {
        return tl::unexpected(error_at(fmt::format("invalid length {}, expected {} with {} elements",
                                                   array_length_, record_, names_.size()),
                                       end_));
    }
    return tl::unexpected(error_at(fmt::format("missing field `{}`", name), end_));
}

// Returns a copy, which may outlive the document, unlike the view from `text`.
Result<std::string> string(const Node& node) {
    if (node.kind != Node::Kind::String) {
        return tl::unexpected(invalid_type(node, "a string"));
    }
    return std::string(node.text());
}

Result<bool> boolean(const Node& node) {
    if (node.kind != Node::Kind::Bool) {
        return tl::unexpected(invalid_type(node, "a boolean"));
    }
    return node.boolean();
}

namespace {

// Converts without wrapping or rounding: 65535 passes as u16 and 65536 is an invalid value.
// Floating point is refused as a wrong type, even 1.0.
template <class T> Result<T> integer(const Node& node, std::string_view name) {
    if (node.kind == Node::Kind::Uint) {
        if (node.uint_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return tl::unexpected(invalid_value(node, name));
        }
        return static_cast<T>(node.uint_value());
    }
    if (node.kind == Node::Kind::Int) {
        if constexpr (std::is_signed_v<T>) {
            // The lower bound is enough, as Int nodes are negative. For an unsigned `T` this
            // branch is left out and each Int node falls through to the error.
            if (node.int_value() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                return static_cast<T>(node.int_value());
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

// Integers are accepted too; beyond 2^53 the conversion may round to the nearest double.
Result<double> f64(const Node& node) {
    switch (node.kind) {
    case Node::Kind::Float:
        return node.float_value();
    case Node::Kind::Int:
        return static_cast<double>(node.int_value());
    case Node::Kind::Uint:
        return static_cast<double>(node.uint_value());
    default:
        return tl::unexpected(invalid_type(node, "f64"));
    }
}

// Accepts a name as a plain string or as an object with that name as its one key and null as its
// value. A value other than null is refused at its own position; an unknown name is reported at
// the end of the whole node, with the accepted names listed.
Result<std::string>
variant(const Node& node, std::string_view enum_name, std::initializer_list<std::string_view> names) {
    const Node* name_node = nullptr;
    std::string name;
    if (node.kind == Node::Kind::String) {
        name_node = &node;
        name = node.text();
    } else if (node.kind == Node::Kind::Object && node.members().size() == 1) {
        if (!node.members()[0].value.is_null()) {
            return tl::unexpected(invalid_type(node.members()[0].value, "unit variant"));
        }
        name_node = &node;
        name = node.members()[0].key;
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

// An indent of -1 keeps the output on one line, and characters outside ASCII are written as they
// are. Invalid UTF-8 becomes the replacement character, so such text does not make the dump throw.
std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Keys come out in the order they were inserted, where the overload above writes them sorted.
std::string dump_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace base::json

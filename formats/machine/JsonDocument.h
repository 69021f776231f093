// A parsed JSON text kept compact: the text itself and one 8-byte node per value (and per
// member name), laid out in document order. A general JSON tree spends a heap block or two on
// every value, so that a 16 MiB file of `{}` entries or short strings takes some forty times
// its size; here a value costs 8 bytes beside the text it was read from, and a number or a
// string stays the text it was written as until it is asked for.
//
// Layout: a container's node is followed by its children's subtrees, in order; an object's
// children alternate a member name (a string node) and the member's value. Every container
// node knows its number of children and the index just past its subtree, so a reader steps
// over a whole value without looking inside it.
//
// A JsonValue is a view into a JsonDocument: it stays valid while the document lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class JsonDocument;

// Why a text is not JSON, with the line and column where it stops being JSON.
class JsonSyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class JsonValue {
  public:
    enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

    JsonValue(const JsonDocument& document, std::uint32_t node) : doc_(&document), node_(node) {}

    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    bool is_boolean() const { return kind() == Kind::False || kind() == Kind::True; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    // "null", "boolean", "number", "string", "array", "object".
    const char* type_name() const;

    // A boolean's value.
    bool boolean() const { return kind() == Kind::True; }
    // A number as it was written ("-12", "0.5e3").
    std::string_view numberText() const;
    // A string with its escapes decoded.
    std::string string() const;
    // A string's text as written between its quotes (escapes not decoded), a number's text;
    // empty for any other value.
    std::string_view rawText() const;

    // An array's elements or an object's members; 0 for any other value.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // An array's element `index` (< size()); steps over the elements before it.
    JsonValue operator[](std::size_t index) const;
    // An object's member `name`, none when it has no such member (the first, if named twice).
    std::optional<JsonValue> find(std::string_view name) const;

    // Walks an array's elements, or an object's members (name() and value()), in order.
    class Iterator {
      public:
        Iterator(const JsonDocument& document, std::uint32_t node) : doc_(&document), node_(node) {}
        // The element; for an object's member, its value.
        JsonValue operator*() const;
        JsonValue value() const { return **this; }
        // For an object's member: its name (the node the iterator stands on).
        std::string name() const { return JsonValue(*doc_, node_).string(); }
        // The name as written between its quotes, escapes not decoded.
        std::string_view rawName() const { return JsonValue(*doc_, node_).rawText(); }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return node_ != other.node_; }

      private:
        friend class JsonValue;
        const JsonDocument* doc_;
        std::uint32_t node_;  // the element, or the member's name
        bool member_ = false;
    };
    // An array's elements or an object's members; nothing for any other value.
    Iterator begin() const;
    Iterator end() const;

  private:
    const JsonDocument* doc_;
    std::uint32_t node_;
};

class JsonDocument {
  public:
    // Parses `text` (RFC 8259, UTF-8); throws JsonSyntaxError where it is not JSON. A text of
    // 256 MiB or more is refused (node offsets have 28 bits), and so are values nested more
    // than 512 deep.
    explicit JsonDocument(std::string text);
    // Moving keeps the nodes but not the views taken before the move.
    JsonDocument(JsonDocument&&) = default;
    JsonDocument& operator=(JsonDocument&&) = default;

    JsonValue root() const { return JsonValue(*this, 0); }

  private:
    friend class JsonValue;
    friend class JsonParser;
    // head: the kind in the top 4 bits; below them a scalar's offset in the text (a string's
    // first byte after its quote) or a container's number of children. tail: a scalar's
    // length in the text (a string's without its quotes) or the index past a container.
    struct Node {
        std::uint32_t head;
        std::uint32_t tail;
    };
    static constexpr unsigned kKindShift = 28;
    static constexpr std::uint32_t kValueMask = (1u << kKindShift) - 1;

    JsonValue::Kind kindOf(std::uint32_t node) const {
        return static_cast<JsonValue::Kind>(nodes_[node].head >> kKindShift);
    }
    std::uint32_t valueOf(std::uint32_t node) const { return nodes_[node].head & kValueMask; }
    // The index just past the value at `node` and everything inside it.
    std::uint32_t after(std::uint32_t node) const;

    std::string text_;
    std::vector<Node> nodes_;
};

}  // namespace machine

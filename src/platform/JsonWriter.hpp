// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::platform {

/// The project's JSON writer: appends the command-payload layout (two-space
/// indent, `"key" : value`, one member or element per line, every "/"
/// written as "\/") or the compact layout (no white space, "/" as it is) to
/// a text as the caller goes, so an answer of thousands of rows is written
/// without building a `JsonValue` first. Members come out in the order the
/// caller writes them: a caller writes them sorted by key (UTF-8 byte
/// order), as `writeJson(value, kPayloadJson)` or `writeJson(value,
/// kCompactJson)` would. Several writers may fill parts of one document on
/// different threads (see the depth constructor) to be joined in order.
///
/// The same calls can build a `JsonValue` instead (the tree constructor), for
/// a front end that embeds a record in a document of its own: a record has
/// one encoding, whichever form it is wanted in.
class JsonWriter {
 public:
  /// How the text is laid out: as `kPayloadJson` or as `kCompactJson` lays it out.
  enum class Layout { payload, compact };

  explicit JsonWriter(std::string& out, Layout layout = Layout::payload)
      : m_out(&out), m_compact(layout == Layout::compact) {}
  /// A writer that goes on inside containers `depth` deep, after an item
  /// when `first` is false.
  JsonWriter(std::string& out, int depth, bool first) : m_out(&out), m_depth(depth), m_first(first) {}
  /// A writer that builds `tree` (one value) instead of text.
  explicit JsonWriter(JsonValue& tree) : m_tree(&tree) {}

  void openObject() { open('{'); }
  void openArray() { open('['); }
  /// Closes the container opened last with `bracket` ('}' or ']'); one
  /// closed with nothing in it is "{}" or "[]" in either layout.
  void close(char bracket);
  /// The next member's key; its value follows.
  void key(std::string_view name);
  /// The next element of an array; its value follows.
  void element() {
    if (m_tree == nullptr) {
      item();
    }
  }
  void string(std::string_view text);
  void boolean(bool value);
  void null();
  /// A number as `writeJson` prints it. Returns false, writing nothing, when
  /// it is not finite (the tree form takes it as it is).
  [[nodiscard]] bool number(double value);
  /// "[]" or "{}": an empty container.
  void text(std::string_view json);
  /// An integer as `JsonValue(int64_t)` holds and `writeJson` prints it.
  void integer(int64_t value);
  /// An unsigned integer as `JsonValue(uint64_t)` holds and `writeJson` prints it.
  void unsignedInteger(uint64_t value);
  /// An array of texts, `[]` when empty.
  void strings(const std::vector<std::string>& texts);
  /// An array with one element per item, each written by `write(writer,
  /// item)`; `[]` when empty.
  template <typename Item, typename Write>
  void array(const std::vector<Item>& items, Write write) {
    openArray();
    for (const Item& each : items) {
      element();
      write(*this, each);
    }
    close(']');
  }
  /// Any value, laid out (keys sorted at every level) as `writeJson` lays
  /// it out in this writer's layout at this depth. Returns false, writing nothing, when the
  /// value holds a non-finite number (the tree form takes it as it is).
  [[nodiscard]] bool value(const JsonValue& json);

 private:
  void open(char bracket);
  void item();
  void newline();
  /// Tree form: puts `value` at the current place (the root, the next
  /// element or the member named last) and answers where it went.
  JsonValue* place(JsonValue value);

  std::string* m_out = nullptr;
  bool m_compact = false;
  int m_depth = 0;
  bool m_first = true;
  JsonValue* m_tree = nullptr;
  /// Tree form: the containers open, innermost last, and the pending key.
  std::vector<JsonValue*> m_open;
  std::string m_key;
};

}  // namespace nimbrook::platform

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
/// written as "\/") to a text as the caller goes, so an answer of thousands
/// of rows is written without building a `JsonValue` first. Members come out
/// in the order the caller writes them: a caller writes them sorted by key,
/// as `writeJson(value, kPayloadJson)` would. Several writers may fill parts
/// of one document on different threads (see the depth constructor) to be
/// joined in order.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : m_out(out) {}
  /// A writer that goes on inside containers `depth` deep, after an item
  /// when `first` is false.
  JsonWriter(std::string& out, int depth, bool first) : m_out(out), m_depth(depth), m_first(first) {}

  void openObject() { open('{'); }
  void openArray() { open('['); }
  /// Closes the container opened last with `bracket` ('}' or ']').
  void close(char bracket);
  /// The next member's key; its value follows.
  void key(std::string_view name);
  /// The next element of an array; its value follows.
  void element() { item(); }
  void string(std::string_view text) { appendJsonString(m_out, text, true); }
  void boolean(bool value) { m_out += value ? "true" : "false"; }
  /// Text written as it is (an empty container).
  void text(std::string_view json) { m_out += json; }
  /// An integer as `JsonValue(int64_t)` holds and `writeJson` prints it.
  void integer(int64_t value);
  /// An array of texts, `[]` when empty.
  void strings(const std::vector<std::string>& texts);
  /// Any value, laid out (keys sorted at every level) as `writeJson` lays
  /// out the payloads at this depth. Returns false, writing nothing, when the
  /// value holds a non-finite number.
  [[nodiscard]] bool value(const JsonValue& json);

 private:
  void open(char bracket);
  void item();
  void newline();

  std::string& m_out;
  int m_depth = 0;
  bool m_first = true;
};

}  // namespace nimbrook::platform

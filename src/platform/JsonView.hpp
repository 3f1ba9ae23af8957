// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::platform {

class JsonViewDocument;
class JsonViewParser;

/// A read-only handle to one value of a `JsonViewDocument`: no copy of the
/// value is made, strings are views into the document. For large documents
/// read once into typed records, where building a
/// `JsonValue` tree first would double the work. Valid while its document
/// lives; cheap to copy; safe to read from several threads at once.
class JsonView {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind() const;
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  bool isNumber() const { return kind() == Kind::number; }
  bool isString() const { return kind() == Kind::string; }
  bool isArray() const { return kind() == Kind::array; }
  bool isObject() const { return kind() == Kind::object; }

  /// Accessors; on another kind they return false, 0, "" or nothing.
  bool asBool() const;
  double asDouble() const;
  /// A whole number within the int64 range (3.0 counts, 3.5 does not).
  std::optional<int64_t> asInt64() const;
  std::string_view asString() const;

  /// The first member named `key` of an object, or nothing (also when this
  /// is not an object).
  std::optional<JsonView> find(std::string_view key) const;
  /// Calls `visit(key, value)` for every member of an object, in order.
  void forEachMember(const std::function<void(std::string_view key, JsonView value)>& visit) const;
  /// Calls `visit(element)` for every element of an array, in order.
  void forEachElement(const std::function<void(JsonView element)>& visit) const;
  /// Number of elements of an array or members of an object (0 otherwise).
  std::size_t size() const;

 private:
  friend class JsonViewDocument;
  friend class JsonViewParser;
  JsonView() = default;
  // Holds the library's element handle (two machine words) without exposing its type.
  alignas(8) unsigned char m_storage[16] = {};
};

/// Parses many small documents one after another, reusing its buffers, so
/// that each parse touches memory that is already warm. One per thread.
class JsonViewParser {
 public:
  JsonViewParser();
  JsonViewParser(JsonViewParser&&) noexcept;
  JsonViewParser& operator=(JsonViewParser&&) noexcept;
  ~JsonViewParser();

  /// Parses the concatenation of `prefix`, `bytes` and `suffix` (the way to
  /// read one piece of a larger document without copying it first), with the
  /// rules of `JsonViewDocument::parse`. The view is valid until the next
  /// call or the parser's end; nothing when the text is not valid JSON.
  std::optional<JsonView> parse(std::string_view prefix, std::string_view bytes, std::string_view suffix = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

/// One parsed JSON document for `JsonView` reading.
class JsonViewDocument {
 public:
  /// Parses `bytes` (RFC 8259, UTF-8 checked). Fails on malformed text,
  /// invalid UTF-8 and nesting deeper than 512; never crashes.
  static Result<JsonViewDocument> parse(std::string_view bytes);

  JsonViewDocument(JsonViewDocument&&) noexcept;
  JsonViewDocument& operator=(JsonViewDocument&&) noexcept;
  ~JsonViewDocument();

  /// The top-level value.
  JsonView root() const;

  struct Impl;

 private:
  explicit JsonViewDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace nimbrook::platform

// SPDX-License-Identifier: MIT
#include "mcp/Arguments.hpp"

#include "state/CommandError.hpp"

namespace nimbrook::mcp::Arguments {

namespace {

// Every argument failure is a usage error; being noreturn lets readers skip a return after calling
// it.
[[noreturn]] void refuse(std::string message) {
  throw state::CommandError(state::ExitCode::usage, std::move(message));
}

// For example, the name line becomes 'line' in messages.
std::string quoted(std::string_view name) {
  return "'" + std::string(name) + "'";
}

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

const JsonValue* find(const JsonValue& arguments, std::string_view name) {
  return arguments.find(name);
}

// Any present non-boolean, JSON null included, is refused rather than defaulted.
bool boolean(const JsonValue* value, std::string_view name, bool defaultValue) {
  if (value == nullptr) {
    return defaultValue;
  }
  if (!value->isBool()) {
    refuse("Argument " + quoted(name) + " must be a boolean.");
  }
  return value->asBool();
}

// Absence is checked before type, so a missing optional string gives nothing, while a present
// empty string comes back as the empty text.
std::optional<std::string> string(const JsonValue* value, std::string_view name, Requirement requirement) {
  if (value == nullptr) {
    if (requirement == Requirement::required) {
      refuse("Missing required argument " + quoted(name) + ".");
    }
    return std::nullopt;
  }
  if (!value->isString()) {
    refuse("Argument " + quoted(name) + " must be a string.");
  }
  if (holdsNul(value->asString())) {
    refuse("Argument " + quoted(name) + " must not contain a NUL character.");
  }
  return value->asString();
}

std::vector<std::string> strings(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    return {};
  }
  if (!value->isArray()) {
    refuse("Argument " + quoted(name) + " must be an array of strings.");
  }
  std::vector<std::string> items;
  items.reserve(value->asArray().size());
  for (const JsonValue& item : value->asArray()) {
    if (!item.isString()) {
      // Every earlier item was already pushed, so `items.size() + 1` is the failing item's 1-based
      // position: a bad third item reports "item 3".
      refuse("Argument " + quoted(name) + " item " + std::to_string(items.size() + 1) + " must be a string.");
    }
    if (holdsNul(item.asString())) {
      refuse("Argument " + quoted(name) + " item " + std::to_string(items.size() + 1) +
             " must not contain a NUL character.");
    }
    items.push_back(item.asString());
  }
  return items;
}

std::optional<int64_t> integer(const JsonValue* value, std::string_view name, std::optional<int64_t> defaultValue) {
  if (value == nullptr) {
    return defaultValue;
  }
  // Non-numbers, fractions and values past exact int64 range all come back empty and share one
  // message.
  const std::optional<int64_t> number = value->asExactInt64();
  if (!number) {
    refuse("Argument " + quoted(name) + " must be an integer.");
  }
  // Empty here only when the value was absent and `defaultValue` was itself empty.
  return number;
}

}  // namespace nimbrook::mcp::Arguments

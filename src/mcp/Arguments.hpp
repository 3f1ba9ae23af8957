// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The typed readers of named tool arguments. Each takes the value found
/// under the name (nullptr when absent) and the name (for messages). JSON
/// null is a value, never an absence, and fails every reader. Failures are
/// `state::CommandError` (usage, no semantic code). No reader checks ranges
/// or converts between kinds: bounds and defaults belong to the tools. A text
/// holding a NUL character is refused by every text reader, since a path
/// made from it would be cut short at the first system call.
namespace nimbrook::mcp::Arguments {

/// The member `name` of the argument object, or nullptr.
const JsonValue* find(const JsonValue& arguments, std::string_view name);

/// A JSON boolean; `defaultValue` when absent. "Argument '<name>' must be a boolean."
bool boolean(const JsonValue* value, std::string_view name, bool defaultValue);

/// Whether a missing string is an error.
enum class Requirement { optional, required };

/// A JSON string, unchanged (the empty text included); nothing when absent
/// and optional. "Missing required argument '<name>'." / "Argument '<name>'
/// must be a string." / "Argument '<name>' must not contain a NUL character."
std::optional<std::string> string(const JsonValue* value, std::string_view name, Requirement requirement);

/// An array of strings; empty when absent. "Argument '<name>' item <n> must be
/// a string." (n from 1) / "Argument '<name>' item <n> must not contain a NUL
/// character." / "Argument '<name>' must be an array of strings."
std::vector<std::string> strings(const JsonValue* value, std::string_view name);

/// A whole number x with -2^63 <= x < 2^63, read exactly
/// (`JsonValue::asExactInt64`: a value the JSON reader may have rounded is
/// refused, never taken for a neighbour); `defaultValue` when absent.
/// "Argument '<name>' must be an integer."
std::optional<int64_t> integer(const JsonValue* value, std::string_view name, std::optional<int64_t> defaultValue);

}  // namespace nimbrook::mcp::Arguments

// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::mcp {

class WorkspaceResolver;

/// One tool as `tools/list` shows it.
struct ToolDefinition {
  std::string name;
  std::string description;
  /// A JSON Schema object.
  JsonValue inputSchema;
  /// Hint name to value, in declaration order; absent for most tools.
  std::optional<std::vector<std::pair<std::string, bool>>> annotations;

  JsonValue toJson() const;
};

/// Runs one tool: the call's argument object (always an object) and the
/// server's resolver; returns the tool's payload or throws.
using ToolHandler = std::function<JsonValue(const JsonValue& arguments, WorkspaceResolver& resolver)>;

/// When a successful payload also goes out as `structuredContent`.
enum class StructuredContent {
  never,
  always,
  /// When the payload answers for a project (it has `projectScope`).
  whenProjectScoped,
};

/// Refuses a call naming an argument that the tool's schema does not list,
/// given the first such name in byte order; throws the tool's own failure.
using UnknownArgumentRefusal = std::function<void(const std::string& name)>;

/// One row of the tool table.
struct ToolEntry {
  ToolDefinition definition;
  ToolHandler handler;
  /// Failures always carry `code` and `exitCode` (the tools whose callers
  /// branch on the command's exit status).
  bool alwaysCoded = false;
  /// The handler's payload already is a complete call result.
  bool returnsCallResult = false;
  StructuredContent structured = StructuredContent::never;
  /// Set for the tools whose schema is closed: the dispatcher refuses an
  /// unknown argument before the handler runs. Empty: unknown arguments are
  /// left to the handler.
  UnknownArgumentRefusal refuseUnknownArgument;
};

/// Thrown by a tool whose failure has a result shape of its own: `result` is
/// the complete call result, passed on unchanged.
class ToolResultError : public std::exception {
 public:
  explicit ToolResultError(JsonValue complete) : result(std::move(complete)) {}
  const char* what() const noexcept override { return "The tool failed."; }
  JsonValue result;
};

/// The tool table, the dispatcher and the call results.
namespace Tools {

/// Every tool of the server in `tools/list` order, built once (thread-safe)
/// on first use.
const std::vector<ToolEntry>& table();

/// The definitions of the tools, in table order: what `tools/list` answers.
std::vector<const ToolDefinition*> definitions();

/// The table row named exactly `name`, or nullptr.
const ToolEntry* entry(std::string_view name);

/// Runs the tool named `name`: refuses an argument its schema does not list
/// (when the tool refuses them), then calls its handler. Throws
/// `CommandError` (notFound, "Unknown MCP tool '<name>'. Run tools/list to
/// see available tools.") for a name that is no tool, and whatever
/// the tool throws.
JsonValue call(std::string_view name, const JsonValue& arguments, WorkspaceResolver& resolver);

/// The call result of `tool`'s successful payload (see `success`), with
/// `structuredContent` as the tool's row decides.
JsonValue success(const ToolEntry& tool, JsonValue payload);

/// The call result of a successful payload: its MCP text ("{}" when it cannot
/// be written) as the one text item, `isError` false, and, when `structured`,
/// the payload as `structuredContent`.
JsonValue success(JsonValue payload, bool structured = false);

/// A failure result: the message as the one text item, `isError` true, and
/// {"schema": "nimbrook.mcp/v1", "error": {message, code?, exitCode?}}.
JsonValue failure(const std::string& message, const std::optional<std::string>& code, std::optional<int64_t> exitCode);

// Schema builders.

/// {"type": "object", "properties": …, "required": [names]} ("required"
/// always present).
JsonValue object(JsonValue::Object properties, const std::vector<std::string>& required = {});
/// `object` plus "additionalProperties": false.
JsonValue strictObject(JsonValue::Object properties, const std::vector<std::string>& required = {});
/// {"type": "string", "enum": values in the given order}.
JsonValue enumSchema(const std::vector<std::string>& values);
/// {"type": "array", "items": items}.
JsonValue arraySchema(JsonValue items);
/// The selection manifest (a strict object of eight required members).
JsonValue selectionSchema();
/// The whole input schema of the query tool (13 properties; the filter items
/// enumerate the operators of the where grammar).
JsonValue querySchema();
/// The query schema's properties without `project_id`, plus `view` and `name`.
JsonValue viewResultsSchema();
/// The comments tool's schema with its three "oneOf" alternatives.
JsonValue commentsSchema();
/// The brief tool's schema.
JsonValue briefSchema();

}  // namespace Tools

}  // namespace nimbrook::mcp

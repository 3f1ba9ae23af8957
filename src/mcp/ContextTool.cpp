// SPDX-License-Identifier: MIT
// nimbrook_context: the `context` command's full presentation over MCP. The
// tool reads its arguments with readers of its own, because every failure it
// reports is a context error (code, message, action) rather than a usage
// error, and it returns a complete call result.
#include "context/Operation.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/Tools.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"

#include <string_view>

namespace nimbrook::mcp::Tools {

namespace {

namespace ctx = nimbrook::context;
using ctx::Error;
using Code = ctx::ErrorCode;
using Object = JsonValue::Object;

// Turns every argument fault of this tool into a context Error with code invalidArguments and a
// suggested action, never a usage error. context() then converts it into an error call result.
[[noreturn]] void refuse(std::string message, std::string action) {
  throw Error(Code::invalidArguments, std::move(message), std::move(action));
}

std::string quoted(std::string_view name) {
  return "'" + std::string(name) + "'";
}

// A plain lookup with no checks. The typed readers below do all the validation and treat nullptr
// as absent.
const JsonValue* member(const JsonValue& arguments, std::string_view name) {
  return arguments.find(name);
}

// A path made from text holding a NUL would be cut short at the first
// system call: such text is refused wherever it is read.
void refuseNul(const std::string& text, const std::string& what) {
  if (text.find('\0') != std::string::npos) {
    refuse(what + " must not contain a NUL character.", "Remove the NUL character and retry.");
  }
}

// Refuses a value in this order: missing, not a string, holding a NUL. Only a value that passes
// all three is returned.
std::string requiredString(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    refuse("Missing required argument " + quoted(name) + ".", "Provide the required context argument and retry.");
  }
  if (!value->isString()) {
    refuse("Argument " + quoted(name) + " must be a string.", "Provide a string value and retry.");
  }
  refuseNul(value->asString(), "Argument " + quoted(name));
  return value->asString();
}

// Absence is allowed here, but a present value must pass every check of requiredString.
std::optional<std::string> optionalString(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    return std::nullopt;
  }
  return requiredString(value, name);
}

// An absent array gives an empty vector, so a caller that must tell absent from empty checks the
// pointer itself, as edge_types does. Faulty items are numbered from 1: a bad third element is
// reported as "item 3".
std::vector<std::string> strings(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    return {};
  }
  if (!value->isArray()) {
    refuse("Argument " + quoted(name) + " must be an array of strings.", "Provide a string array and retry.");
  }
  std::vector<std::string> items;
  const JsonValue::Array& array = value->asArray();
  items.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index) {
    if (!array[index].isString()) {
      refuse("Argument " + quoted(name) + " item " + std::to_string(index + 1) + " must be a string.",
             "Provide a string array and retry.");
    }
    refuseNul(array[index].asString(), "Argument " + quoted(name) + " item " + std::to_string(index + 1));
    items.push_back(array[index].asString());
  }
  return items;
}

// Any value that asExactInt64 cannot return as an int64 is refused with this one message, whatever
// its JSON type. No range is checked here.
std::optional<int64_t> integer(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    return std::nullopt;
  }
  const std::optional<int64_t> number = value->asExactInt64();
  if (!number) {
    refuse("Argument " + quoted(name) + " must be an in-range integer.",
           "Provide a supported integer value and retry.");
  }
  return number;
}

// An absent value reads as false. Any present value that is not a JSON boolean is refused.
bool boolean(const JsonValue* value, std::string_view name) {
  if (value == nullptr) {
    return false;
  }
  if (!value->isBool()) {
    refuse("Argument " + quoted(name) + " must be a boolean.", "Provide true or false and retry.");
  }
  return value->asBool();
}

// The suggested action names the selector the caller used: workspace_id when an ID was passed,
// workspace otherwise.
Error noWorkspace(bool byID) {
  return Error(Code::workspaceNotResolved, "No registered workspace is selected.",
               byID ? "Pass workspace_id with a registered workspace ID or select a workspace in this "
                      "MCP session."
                    : "Pass workspace with a registered path or select a workspace in this MCP session.");
}

// An MCP content array holding a single text item.
JsonValue textContent(std::string text) {
  return JsonValue(JsonValue::Array{JsonValue(Object{{"type", "text"}, {"text", std::move(text)}})});
}

// Reads and checks the arguments, resolves the workspace, builds a validated ctx::Request and runs
// it. Every Error thrown on this path becomes an error call result in context().
JsonValue contextTool(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const std::string path = requiredString(member(arguments, "path"), "path");
  const std::optional<std::string> workspacePath = optionalString(member(arguments, "workspace"), "workspace");
  const std::optional<std::string> workspaceID = optionalString(member(arguments, "workspace_id"), "workspace_id");
  // Passing both selectors is refused before any workspace resolution is attempted.
  if (workspacePath && workspaceID) {
    refuse("Select a workspace with either workspace or workspace_id, not both.",
           "Keep one workspace selector and retry.");
  }

  state::Invocation context;
  try {
    context = resolver.context(workspacePath, workspaceID);
  } catch (const state::CommandError& error) {
    // Only the resolver's noWorkspace failure is turned into a context Error. Every other
    // CommandError is rethrown unchanged and does not pass through contextFailure.
    if (error.code == state::ExitCode::noWorkspace) {
      throw noWorkspace(workspaceID.has_value());
    }
    throw;
  }
  // A context that resolves without a workspace gets the same error as a failed resolution.
  if (!context.resolvedWorkspace) {
    throw noWorkspace(workspaceID.has_value());
  }
  const state::ManagedWorkspace& workspace = ctx::Operation::workspaceOf(context);
  const std::string root = ToolSupport::workspaceRoot(workspace);

  const std::optional<std::string> relations = optionalString(member(arguments, "relations"), "relations");
  // relations defaults to "outgoing". relationMode gives nullopt for any text outside the four
  // modes.
  const std::optional<ctx::RelationMode> mode = ctx::relationMode(relations.value_or("outgoing"));
  if (!mode) {
    refuse("Unknown relations mode. Valid values: none, outgoing, incoming, both.",
           "Choose one of the supported relations values.");
  }
  const JsonValue* edgeTypesValue = member(arguments, "edge_types");
  std::vector<std::string> edgeTypes = strings(edgeTypesValue, "edge_types");
  // An explicit empty edge_types array is refused. An absent one falls back to defaultEdgeTypes
  // below.
  if (edgeTypesValue != nullptr && edgeTypes.empty()) {
    refuse("edge_types must be a non-empty array of strings.", "Provide one or more supported relation types.");
  }
  const std::optional<int64_t> relationLimit = integer(member(arguments, "relation_limit"), "relation_limit");
  const std::optional<std::string> textCursor = optionalString(member(arguments, "text_cursor"), "text_cursor");
  const std::optional<std::string> relationsCursor =
      optionalString(member(arguments, "relations_cursor"), "relations_cursor");
  // With relations set to none, the presence of any of edge_types, relation_limit or
  // relations_cursor is refused instead of being ignored.
  if (*mode == ctx::RelationMode::none && (edgeTypesValue != nullptr || relationLimit || relationsCursor)) {
    refuse("Relation options have no effect when relations is none.",
           "Remove edge_types, relation_limit, and relations_cursor or choose a relation mode.");
  }
  std::vector<std::string> dateFields = strings(member(arguments, "date_fields"), "date_fields");
  const bool noCache = boolean(member(arguments, "no_cache"), "no_cache");
  const std::optional<int64_t> startLine = integer(member(arguments, "start_line"), "start_line");
  const std::optional<int64_t> startColumn = integer(member(arguments, "start_column"), "start_column");
  const std::optional<int64_t> lines = integer(member(arguments, "lines"), "lines");

  ctx::Request::Fields fields;
  // Defaults apply only to absent arguments. The values read here are checked only for type, and
  // Request::make does the validation.
  fields.lines = lines.value_or(40);
  fields.edgeTypes = edgeTypes.empty() ? ctx::Request::defaultEdgeTypes() : std::move(edgeTypes);
  fields.relationLimit = relationLimit.value_or(20);
  fields.maxChars = integer(member(arguments, "max_chars"), "max_chars").value_or(12000);
  fields.maxInputBytes = integer(member(arguments, "max_input_bytes"), "max_input_bytes").value_or(262144);
  fields.maxScanFiles = integer(member(arguments, "max_scan_files"), "max_scan_files").value_or(5000);
  fields.maxScanBytes = integer(member(arguments, "max_scan_bytes"), "max_scan_bytes").value_or(33554432);
  // The raw path is normalized against the root and the workspace's standardized path before
  // Request::make sees it.
  fields.path = ctx::Operation::normalizePath(path, root, workspace.standardizedPath);
  fields.startLine = startLine;
  fields.startColumn = startColumn;
  fields.relations = *mode;
  fields.dateFields = std::move(dateFields);
  fields.textCursor = textCursor;
  fields.relationsCursor = relationsCursor;

  ctx::Request request;
  try {
    // A ValidationError from make is mapped to a context Error, so it also reaches the caller as
    // an error call result.
    request = ctx::Request::make(std::move(fields));
  } catch (const ctx::ValidationError& error) {
    throw ctx::Operation::mapped(error);
  }

  ctx::Operation::Run run;
  run.workspaceRoot = root;
  run.noCache = noCache;
  // cacheURL is set only when the cache is in use. With no_cache, the run carries no cache
  // location.
  if (!noCache) {
    run.cacheURL = ToolSupport::parseCacheFile(context, root);
  }
  run.format = ctx::OutputFormat::mcp;
  run.registeredWorkspaceID = workspace.id.rawValue;
  const ctx::FittedOutput output = ctx::Operation::execute(request, run);
  // A body that is not valid UTF-8 is refused as a context error instead of being sent.
  if (!platform::isValidUTF8(output.body)) {
    refuse("The context response could not be encoded.", "Retry the read with a smaller output budget.");
  }
  // The body is this call result as text, measured against the budget; the
  // result is made again from the fitted record rather than read back.
  return JsonValue(Object{{"content", textContent(ctx::FullFitter::compactJSON(output.result))},
                          {"isError", false},
                          {"structuredContent", records::valueOf(output.result)}});
}

}  // namespace

// Builds the full error call result itself through contextFailure, so the ToolResultError it
// throws already carries the context error shape.
void unknownContextArgument(const std::string& name) {
  // A key that is not UTF-8 cannot reach a JSON document as it is.
  const std::string shown = platform::isValidUTF8(name) ? name : platform::decodeUTF8Lossy(name);
  throw ToolResultError(contextFailure(Error(Code::invalidArguments, "Unknown context argument '" + shown + "'.",
                                             "Remove the unsupported argument and retry.")));
}

// Only context Errors are caught and wrapped. Other exceptions, such as a rethrown CommandError,
// leave as they are.
JsonValue context(const JsonValue& arguments, WorkspaceResolver& resolver) {
  try {
    return contextTool(arguments, resolver);
  } catch (const Error& error) {
    throw ToolResultError(contextFailure(error));
  }
}

// Encodes the error as text and as structured content. If building or encoding throws a
// std::exception, a fixed generic result is returned instead.
JsonValue contextFailure(const Error& error) {
  try {
    const ctx::ErrorResponse response{ctx::Schema::mcpV1, "context", error};
    // Refuses a response that is not UTF-8 (the fixed result below).
    std::string text = ctx::FullFitter::compactJSON(response);
    return JsonValue(Object{{"content", textContent(std::move(text))},
                            {"structuredContent", records::valueOf(response)},
                            {"isError", true}});
  } catch (const std::exception&) {
    // The fixed result below.
  }
  // The fallback carries ToolSupport::kSchema and a bare message, with no error code or action.
  constexpr std::string_view kFailed = "The context request failed.";
  return JsonValue(Object{{"content", textContent(std::string(kFailed))},
                          {"structuredContent", JsonValue(Object{{"schema", ToolSupport::kSchema},
                                                                 {"error", JsonValue(Object{{"message", kFailed}})}})},
                          {"isError", true}});
}

}  // namespace nimbrook::mcp::Tools

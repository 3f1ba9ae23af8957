// SPDX-License-Identifier: MIT
#include "mcp/Server.hpp"

#include "mcp/Tools.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::mcp {

namespace {

using state::CommandError;
using state::ExitCode;

// The published protocol versions this server speaks. A client asking for
// one of them gets it back, so one pinned to an older version connects;
// any other ask gets the newest.
constexpr std::string_view kSupportedProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// Returns the entry of the table equal to the client's "protocolVersion" string. The view points
// into the constexpr table, so it outlives the call. When params are missing or not an object, or
// the member is absent, not a string or unsupported, it falls back to kProtocolVersion. For
// example, "2024-11-05" comes back as asked, while "2023-01-01" gets "2025-11-25".
std::string_view protocolVersion(const std::optional<JsonValue>& params) {
  const JsonValue* asked = params && params->isObject() ? params->find("protocolVersion") : nullptr;
  if (asked != nullptr && asked->isString()) {
    for (const std::string_view version : kSupportedProtocolVersions) {
      if (asked->asString() == version) {
        return version;
      }
    }
  }
  return kProtocolVersion;
}

// Advertises only the tools capability, as an empty object, and names the server with the
// constants of Server.hpp.
JsonValue initializeResult(const std::optional<JsonValue>& params) {
  JsonValue serverInfo = JsonValue::object();
  serverInfo.set("name", kServerName);
  serverInfo.set("version", kServerVersion);
  JsonValue capabilities = JsonValue::object();
  capabilities.set("tools", JsonValue::object());
  JsonValue result = JsonValue::object();
  result.set("protocolVersion", protocolVersion(params));
  result.set("capabilities", std::move(capabilities));
  result.set("serverInfo", std::move(serverInfo));
  return result;
}

// Tools appear in the order of Tools::definitions(), each serialized by its own toJson().
JsonValue toolsListResult() {
  JsonValue tools = JsonValue::array();
  for (const ToolDefinition* definition : Tools::definitions()) {
    tools.push(definition->toJson());
  }
  JsonValue result = JsonValue::object();
  result.set("tools", std::move(tools));
  return result;
}

// The failure result of `error` raised by `tool` (empty when no tool was
// selected yet).
JsonValue errorResult(const CommandError& error, const ToolEntry* tool) {
  // A semantic code on the error always wins. Otherwise only a tool flagged alwaysCoded gets the
  // exit code's string name. The numeric exitCode goes out under the same condition, so a plain
  // error from an uncoded tool, or one raised before any tool was found, carries just its message.
  const bool alwaysCoded = tool != nullptr && tool->alwaysCoded;
  std::optional<std::string> code = error.semanticCode;
  if (!code && alwaysCoded) {
    code = std::string(state::codeString(error.code));
  }
  std::optional<int64_t> exitCode;
  if (error.semanticCode || alwaysCoded) {
    exitCode = static_cast<int64_t>(error.code);
  }
  return Tools::failure(error.message, code, exitCode);
}

}  // namespace

std::optional<RpcResponse> Server::handle(const RpcRequest& request) {
  // Both result and error start empty; each branch below sets exactly one of them.
  RpcResponse response{"2.0", request.id, std::nullopt, std::nullopt};
  const std::string& method = request.method;
  if (method == "initialize") {
    response.result = initializeResult(request.params);
  } else if (method == "notifications/initialized" || method == "ping") {
    response.result = JsonValue::object();
  } else if (method == "tools/list") {
    response.result = toolsListResult();
  } else if (method == "tools/call") {
    response.result = toolCall(request);
  } else {
    response.error = RpcError{kMethodNotFoundCode, "Method not found: " + method + "."};
  }
  // JSON-RPC forbids answering a notification, whatever its method.
  if (!request.id) {
    return std::nullopt;
  }
  return response;
}

JsonValue Server::toolCall(const RpcRequest& request) {
  // Stays null until the name resolves, so errors thrown before that are reported through
  // errorResult without a tool's coding rules.
  const ToolEntry* tool = nullptr;
  try {
    if (!request.params || !request.params->isObject()) {
      throw CommandError(ExitCode::usage, "MCP method parameters must be a JSON object.");
    }
    const JsonValue* name = request.params->find("name");
    if (name == nullptr || !name->isString()) {
      throw CommandError(ExitCode::usage, "tools/call requires a tool name.");
    }
    tool = Tools::entry(name->asString());
    if (tool == nullptr) {
      throw CommandError(ExitCode::notFound,
                         "Unknown MCP tool '" + name->asString() + "'. Run tools/list to see available tools.");
    }
    const JsonValue* arguments = request.params->find("arguments");
    // Missing or non-object arguments are passed as this empty object; it lives until Tools::call
    // returns.
    const JsonValue noArguments = JsonValue::object();
    JsonValue payload = Tools::call(
        name->asString(), arguments != nullptr && arguments->isObject() ? *arguments : noArguments, m_resolver);
    // A tool flagged returnsCallResult already built its whole call result; any other payload is
    // wrapped by Tools::success.
    return tool->returnsCallResult ? std::move(payload) : Tools::success(*tool, std::move(payload));
  } catch (const ToolResultError& failure) {
    return failure.result;
  } catch (const CommandError& error) {
    return errorResult(error, tool);
  } catch (const std::exception& error) {
    return Tools::failure(error.what(), std::nullopt, std::nullopt);
  } catch (...) {
    return Tools::failure("The tool failed.", std::nullopt, std::nullopt);
  }
}

}  // namespace nimbrook::mcp

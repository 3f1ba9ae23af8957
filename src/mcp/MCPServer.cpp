// SPDX-License-Identifier: MIT
#include "mcp/MCPServer.hpp"

#include "mcp/MCPTools.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp {

namespace {

using state::AgentCLIError;
using state::AgentCLIExitCode;

// The published protocol versions this server speaks. A client asking for
// one of them gets it back, so one pinned to an older version connects;
// any other ask gets the newest.
constexpr std::string_view kSupportedProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// A string `protocolVersion` that exactly matches a listed entry is echoed back, so "2025-03-26"
// returns "2025-03-26". Absent params, a non-string value or any other text such as "2023-01-01"
// yields `kProtocolVersion`.
std::string_view protocolVersion(const std::optional<MCPJSONValue>& params) {
  const MCPJSONValue* asked = params && params->isObject() ? params->find("protocolVersion") : nullptr;
  if (asked != nullptr && asked->isString()) {
    for (const std::string_view version : kSupportedProtocolVersions) {
      if (asked->asString() == version) {
        return version;
      }
    }
  }
  return kProtocolVersion;
}

// The capabilities announce tools only, as an empty object.
MCPJSONValue initializeResult(const std::optional<MCPJSONValue>& params) {
  MCPJSONValue serverInfo = MCPJSONValue::object();
  serverInfo.set("name", kServerName);
  serverInfo.set("version", kServerVersion);
  MCPJSONValue capabilities = MCPJSONValue::object();
  capabilities.set("tools", MCPJSONValue::object());
  MCPJSONValue result = MCPJSONValue::object();
  result.set("protocolVersion", protocolVersion(params));
  result.set("capabilities", std::move(capabilities));
  result.set("serverInfo", std::move(serverInfo));
  return result;
}

// Tools are listed in the order `MCPTools::definitions()` gives them, each serialised through its
// own `toJson`.
MCPJSONValue toolsListResult() {
  MCPJSONValue tools = MCPJSONValue::array();
  for (const MCPToolDefinition* definition : MCPTools::definitions()) {
    tools.push(definition->toJson());
  }
  MCPJSONValue result = MCPJSONValue::object();
  result.set("tools", std::move(tools));
  return result;
}

// The failure result of `error` raised by `tool` (empty when no tool was
// selected yet).
MCPJSONValue errorResult(const AgentCLIError& error, const MCPToolEntry* tool) {
  // A semantic code always comes with an exit code. Without one, a tool flagged `alwaysCoded` gets
  // the generic `codeString` and the numeric exit code; otherwise only the message is sent, as for
  // a usage error from a tool without that flag.
  const bool alwaysCoded = tool != nullptr && tool->alwaysCoded;
  std::optional<std::string> code = error.semanticCode;
  if (!code && alwaysCoded) {
    code = std::string(state::codeString(error.code));
  }
  std::optional<int64_t> exitCode;
  if (error.semanticCode || alwaysCoded) {
    exitCode = static_cast<int64_t>(error.code);
  }
  return MCPTools::failure(error.message, code, exitCode);
}

}  // namespace

std::optional<MCPJSONRPCResponse> MCPServer::handle(const MCPJSONRPCRequest& request) {
  // The response is built before dispatch; exactly one of `result` and `error` is filled below.
  MCPJSONRPCResponse response{"2.0", request.id, std::nullopt, std::nullopt};
  const std::string& method = request.method;
  if (method == "initialize") {
    response.result = initializeResult(request.params);
  } else if (method == "notifications/initialized" || method == "ping") {
    response.result = MCPJSONValue::object();
  } else if (method == "tools/list") {
    response.result = toolsListResult();
  } else if (method == "tools/call") {
    response.result = toolCall(request);
  } else {
    // Only an unknown method becomes a JSON-RPC error; tool failures come back as results from
    // `toolCall`.
    response.error = MCPJSONRPCError{kMethodNotFoundCode, "Method not found: " + method + "."};
  }
  // JSON-RPC forbids answering a notification, whatever its method.
  if (!request.id) {
    return std::nullopt;
  }
  return response;
}

MCPJSONValue MCPServer::toolCall(const MCPJSONRPCRequest& request) {
  // `tool` stays null if the call fails before the tool is found, so `errorResult` then treats it
  // as not always coded.
  const MCPToolEntry* tool = nullptr;
  try {
    if (!request.params || !request.params->isObject()) {
      throw AgentCLIError(AgentCLIExitCode::usage, "MCP method parameters must be a JSON object.");
    }
    const MCPJSONValue* name = request.params->find("name");
    if (name == nullptr || !name->isString()) {
      throw AgentCLIError(AgentCLIExitCode::usage, "tools/call requires a tool name.");
    }
    // Only tools that `listedTool` returns can be called; any other name gets a `notFound`
    // failure.
    tool = MCPTools::listedTool(name->asString());
    if (tool == nullptr) {
      throw AgentCLIError(AgentCLIExitCode::notFound,
                          "Unknown MCP tool '" + name->asString() + "'. Run tools/list to see available tools.");
    }
    const MCPJSONValue* arguments = request.params->find("arguments");
    // A missing or non-object `arguments` member is replaced with an empty object, so each handler
    // always receives an object.
    const MCPJSONValue noArguments = MCPJSONValue::object();
    MCPJSONValue payload =
        MCPTools::call(name->asString(), arguments != nullptr && arguments->isObject() ? *arguments : noArguments,
                       m_resolver);
    // Tools that build a complete call result return it as is; every other payload is wrapped by
    // `success`.
    return tool->returnsCallResult ? std::move(payload) : MCPTools::success(payload);
  } catch (const MCPToolResultError& failure) {
    return failure.result;
  } catch (const AgentCLIError& error) {
    return errorResult(error, tool);
  } catch (const std::exception& error) {
    return MCPTools::failure(error.what(), std::nullopt, std::nullopt);
  } catch (...) {
    return MCPTools::failure("The tool failed.", std::nullopt, std::nullopt);
  }
}

}  // namespace nimbrook::mcp

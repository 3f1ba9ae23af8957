// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The messages of the MCP channel: JSON-RPC 2.0 requests and responses held
/// as the system's JSON value, and the one writer configuration of the
/// channel (keys sorted, no whitespace, "/" escaped).
namespace nimbrook::mcp {

/// Every value crossing the channel.
using MCPJSONValue = platform::JsonValue;

/// The writer of every response line and of the text of tool results.
inline constexpr platform::JsonWriteOptions kMCPJson{false, true, true};

/// One request as read. A request whose `id` is absent or null has no id:
/// it is a notification.
struct MCPJSONRPCRequest {
  std::string jsonrpc;
  std::optional<MCPJSONValue> id;
  std::string method;
  /// Absent and JSON null both mean no parameters.
  std::optional<MCPJSONValue> params;
};

/// A JSON-RPC error member.
struct MCPJSONRPCError {
  int64_t code = 0;
  std::string message;
};

/// One response; exactly one of `result` and `error` is set by the server.
/// Absent members are left out of the written JSON, never written as null.
struct MCPJSONRPCResponse {
  std::string jsonrpc = "2.0";
  std::optional<MCPJSONValue> id;
  std::optional<MCPJSONValue> result;
  std::optional<MCPJSONRPCError> error;

  MCPJSONValue toJson() const;
};

/// The code and message of the answer to a message that is not a request.
inline constexpr int64_t kParseErrorCode = -32700;
inline constexpr std::string_view kParseErrorMessage = "Parse error.";
/// The code of the answer to a method the server does not know.
inline constexpr int64_t kMethodNotFoundCode = -32601;

namespace MCPProtocol {

/// The MCP text of `value`, or the writer's failure (a non-finite number).
platform::Result<std::string> encode(const MCPJSONValue& value);

/// Reads one request from `bytes`: a JSON object with string `jsonrpc` and
/// `method` (the version is not compared); `id` and `params` when present
/// and not null; other members ignored. A batch (array), any other
/// non-object, malformed JSON, invalid UTF-8, a non-finite number or nesting
/// deeper than 512 fail with a description.
platform::Result<MCPJSONRPCRequest> readRequest(std::string_view bytes);

/// The answer to an unreadable message: the parse error, without `id`.
MCPJSONRPCResponse parseErrorResponse();

/// Equality of two channel values: same kind and equal payloads; strings by
/// canonical equivalence; a number never equals an unsigned integer; NaN is
/// unequal to itself; objects by key sets (order does not matter).
bool equal(const MCPJSONValue& a, const MCPJSONValue& b);

}  // namespace MCPProtocol

namespace MCPTools {

/// `value` written with the MCP writer and read back: a record's channel
/// form. Null when either step fails.
MCPJSONValue value(const MCPJSONValue& record);

}  // namespace MCPTools

}  // namespace nimbrook::mcp

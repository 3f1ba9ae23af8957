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
using JsonValue = platform::JsonValue;

/// The writer of every response line and of the text of tool results.
inline constexpr platform::JsonWriteOptions kMCPJson{false, true, true};

/// One request as read. A request whose `id` is absent or null has no id:
/// it is a notification.
struct RpcRequest {
  std::string jsonrpc;
  std::optional<JsonValue> id;
  std::string method;
  /// Absent and JSON null both mean no parameters.
  std::optional<JsonValue> params;
};

/// A JSON-RPC error member.
struct RpcError {
  int64_t code = 0;
  std::string message;
};

/// One response; exactly one of `result` and `error` is set by the server.
/// Absent members are left out of the written JSON, never written as null.
struct RpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<JsonValue> id;
  std::optional<JsonValue> result;
  std::optional<RpcError> error;

  JsonValue toJson() const;
};

/// The code and message of the answer to a message that is not a request.
inline constexpr int64_t kParseErrorCode = -32700;
inline constexpr std::string_view kParseErrorMessage = "Parse error.";
/// The code of the answer to a method the server does not know.
inline constexpr int64_t kMethodNotFoundCode = -32601;

namespace Protocol {

/// The MCP text of `value`, or the writer's failure (a non-finite number).
platform::Result<std::string> encode(const JsonValue& value);

/// Reads one request from `bytes`: a JSON object with string `jsonrpc` and
/// `method` (the version is not compared); `id` and `params` when present
/// and not null; other members ignored. A batch (array), any other
/// non-object, malformed JSON, invalid UTF-8, a non-finite number or nesting
/// deeper than 512 fail with a description.
platform::Result<RpcRequest> readRequest(std::string_view bytes);

/// The answer to an unreadable message: the parse error, without `id`.
RpcResponse parseErrorResponse();

/// Equality of two channel values: same kind and equal payloads; strings by
/// canonical equivalence; a number never equals an unsigned integer; NaN is
/// unequal to itself; objects by key sets (order does not matter).
bool equal(const JsonValue& a, const JsonValue& b);

}  // namespace Protocol

namespace Tools {

/// A record's channel form: `record` itself when every text in it (keys
/// included) is UTF-8 and every number finite, so that the MCP writer can
/// write it and a client read it back unchanged; null otherwise.
JsonValue value(JsonValue record);

}  // namespace Tools

}  // namespace nimbrook::mcp

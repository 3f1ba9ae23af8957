// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"

#include <optional>

namespace nimbrook::mcp {

class WorkspaceResolver;

/// The protocol version, server name and server version sent to clients.
inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kServerName = "nimbrook";
inline constexpr std::string_view kServerVersion = "0.16.1";

/// Answers one JSON-RPC request at a time: "initialize", "ping",
/// "notifications/initialized", "tools/list" and "tools/call". A tool call
/// always gets a tool result, its failures included; only an unknown method
/// gets a JSON-RPC error. Keeps nothing between requests but the resolver.
class Server {
 public:
  explicit Server(WorkspaceResolver& resolver) : m_resolver(resolver) {}

  /// The response to `request`, or nothing for a notification (a request
  /// without id): a notification is handled (a tool call runs) but never
  /// answered. Never throws.
  std::optional<RpcResponse> handle(const RpcRequest& request);

 private:
  /// The result member of the response to a "tools/call" request.
  JsonValue toolCall(const RpcRequest& request);

  WorkspaceResolver& m_resolver;
};

}  // namespace nimbrook::mcp

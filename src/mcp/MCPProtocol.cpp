// SPDX-License-Identifier: MIT
#include "mcp/MCPProtocol.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>

namespace nimbrook::mcp {

// Writes jsonrpc, then id, result and error only when each is set. The error becomes an object
// with code and message.
MCPJSONValue MCPJSONRPCResponse::toJson() const {
  MCPJSONValue json = MCPJSONValue::object();
  json.set("jsonrpc", jsonrpc);
  if (id) {
    json.set("id", *id);
  }
  if (result) {
    json.set("result", *result);
  }
  if (error) {
    MCPJSONValue body = MCPJSONValue::object();
    body.set("code", error->code);
    body.set("message", error->message);
    json.set("error", std::move(body));
  }
  return json;
}

namespace MCPProtocol {

platform::Result<std::string> encode(const MCPJSONValue& value) { return platform::writeJson(value, kMCPJson); }

// Parses the bytes, then requires an object with string jsonrpc and method members. Each failure
// is returned as a description, not thrown.
platform::Result<MCPJSONRPCRequest> readRequest(std::string_view bytes) {
  platform::Result<MCPJSONValue> parsed = platform::parseJson(bytes);
  if (!parsed) {
    return platform::Failure{parsed.error().message};
  }
  if (!parsed->isObject()) {
    return platform::Failure{"A JSON-RPC request must be a JSON object."};
  }
  const MCPJSONValue* jsonrpc = parsed->find("jsonrpc");
  const MCPJSONValue* method = parsed->find("method");
  if (jsonrpc == nullptr || !jsonrpc->isString()) {
    return platform::Failure{"The request has no string member \"jsonrpc\"."};
  }
  if (method == nullptr || !method->isString()) {
    return platform::Failure{"The request has no string member \"method\"."};
  }
  // id and params start absent and are filled only below.
  MCPJSONRPCRequest request{jsonrpc->asString(), std::nullopt, method->asString(), std::nullopt};
  // An id that is JSON null is treated like a missing one, so the request reads as a notification.
  if (const MCPJSONValue* id = parsed->find("id"); id != nullptr && !id->isNull()) {
    request.id = *id;
  }
  if (const MCPJSONValue* params = parsed->find("params"); params != nullptr && !params->isNull()) {
    request.params = *params;
  }
  return request;
}

// No id can be given, because the request's id was never read.
MCPJSONRPCResponse parseErrorResponse() {
  return MCPJSONRPCResponse{"2.0", std::nullopt, std::nullopt,
                            MCPJSONRPCError{kParseErrorCode, std::string(kParseErrorMessage)}};
}

// Compares kinds first, so a number never equals an unsigned integer, even with the same value. It
// then compares per kind.
bool equal(const MCPJSONValue& a, const MCPJSONValue& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
  case MCPJSONValue::Kind::null:
    return true;
  case MCPJSONValue::Kind::boolean:
    return a.asBool() == b.asBool();
  case MCPJSONValue::Kind::number:
    // Plain double comparison, so NaN is unequal even to itself.
    return a.asDouble() == b.asDouble();
  case MCPJSONValue::Kind::unsignedInteger:
    return a.asUnsigned() == b.asUnsigned();
  case MCPJSONValue::Kind::bigInteger:
    // JSON integers have one spelling (no leading zeros, no plus sign).
    return a.asBigIntegerText() == b.asBigIntegerText();
  case MCPJSONValue::Kind::string:
    return platform::canonicallyEqual(a.asString(), b.asString());
  case MCPJSONValue::Kind::array:
    // The four-iterator std::equal also requires equal lengths, and compares items pairwise by
    // recursion.
    return std::equal(a.asArray().begin(), a.asArray().end(), b.asArray().begin(), b.asArray().end(), equal);
  case MCPJSONValue::Kind::object: {
    // Duplicate keys read as the last one, as lookups see them.
    const auto keys = [](const MCPJSONValue& value) {
      std::vector<std::string_view> names;
      for (const auto& member : value.asObject()) {
        names.push_back(member.first);
      }
      std::sort(names.begin(), names.end());
      // Removing repeated names makes a key given twice count once, so the key sets compare as
      // sets.
      names.erase(std::unique(names.begin(), names.end()), names.end());
      return names;
    };
    const auto names = keys(a);
    if (names != keys(b)) {
      return false;
    }
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equal(*a.find(name), *b.find(name)); });
  }
  }
  // Reached only if the switch misses a kind.
  return false;
}

}  // namespace MCPProtocol

namespace MCPTools {

// A record's channel form: written with the MCP writer, then parsed back.
MCPJSONValue value(const MCPJSONValue& record) {
  const platform::Result<std::string> text = MCPProtocol::encode(record);
  if (!text) {
    // A write failure, such as a non-finite number, gives null.
    return nullptr;
  }
  platform::Result<MCPJSONValue> read = platform::parseJson(*text);
  return read ? std::move(*read) : MCPJSONValue();
}

}  // namespace MCPTools

}  // namespace nimbrook::mcp

// SPDX-License-Identifier: MIT
#include "mcp/Protocol.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrook::mcp {

// Writes "jsonrpc" every time; each empty optional member is left out rather than written as null,
// and an error becomes a nested object holding only its code and message.
JsonValue RpcResponse::toJson() const {
  JsonValue json = JsonValue::object();
  json.set("jsonrpc", jsonrpc);
  if (id) {
    json.set("id", *id);
  }
  if (result) {
    json.set("result", *result);
  }
  if (error) {
    JsonValue body = JsonValue::object();
    body.set("code", error->code);
    body.set("message", error->message);
    json.set("error", std::move(body));
  }
  return json;
}

namespace Protocol {

// All channel text goes through the single kMCPJson writer configuration, so a response line and a
// tool result's text are written the same way.
platform::Result<std::string> encode(const JsonValue& value) {
  return platform::writeJson(value, kMCPJson);
}

platform::Result<RpcRequest> readRequest(std::string_view bytes) {
  platform::Result<JsonValue> parsed = platform::parseJson(bytes);
  if (!parsed) {
    // Only the parser's message is kept; the caller maps any failure here to parseErrorResponse.
    return platform::Failure{parsed.error().message};
  }
  // A batch, being an array, is refused here along with every other non-object.
  if (!parsed->isObject()) {
    return platform::Failure{"A JSON-RPC request must be a JSON object."};
  }
  const JsonValue* jsonrpc = parsed->find("jsonrpc");
  const JsonValue* method = parsed->find("method");
  if (jsonrpc == nullptr || !jsonrpc->isString()) {
    return platform::Failure{"The request has no string member \"jsonrpc\"."};
  }
  if (method == nullptr || !method->isString()) {
    return platform::Failure{"The request has no string member \"method\"."};
  }
  // The version string is stored as read and not compared with "2.0"; id and params start empty
  // and are filled only below.
  RpcRequest request{jsonrpc->asString(), std::nullopt, method->asString(), std::nullopt};
  // An explicit JSON null id counts as no id, so a request with "id": null is handled as a
  // notification.
  if (const JsonValue* id = parsed->find("id"); id != nullptr && !id->isNull()) {
    request.id = *id;
  }
  if (const JsonValue* params = parsed->find("params"); params != nullptr && !params->isNull()) {
    request.params = *params;
  }
  return request;
}

RpcResponse parseErrorResponse() {
  // The id stays empty, so toJson writes no "id" member at all.
  return RpcResponse{"2.0", std::nullopt, std::nullopt, RpcError{kParseErrorCode, std::string(kParseErrorMessage)}};
}

bool equal(const JsonValue& a, const JsonValue& b) {
  // Kinds are compared first, so 1.0 as a number and 1 as an unsigned integer are unequal even
  // though their values match.
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
  case JsonValue::Kind::null:
    return true;
  case JsonValue::Kind::boolean:
    return a.asBool() == b.asBool();
  case JsonValue::Kind::number:
    // Plain double comparison, so NaN never equals itself.
    return a.asDouble() == b.asDouble();
  case JsonValue::Kind::unsignedInteger:
    return a.asUnsigned() == b.asUnsigned();
  case JsonValue::Kind::bigInteger:
    // JSON integers have one spelling (no leading zeros, no plus sign).
    return a.asBigIntegerText() == b.asBigIntegerText();
  case JsonValue::Kind::string:
    return platform::canonicallyEqual(a.asString(), b.asString());
  case JsonValue::Kind::array:
    // The four-iterator form also compares lengths, so arrays of different sizes are unequal;
    // items are compared in order.
    return std::equal(a.asArray().begin(), a.asArray().end(), b.asArray().begin(), b.asArray().end(), equal);
  case JsonValue::Kind::object: {
    // Duplicate keys read as the last one, as lookups see them.
    const auto keys = [](const JsonValue& value) {
      std::vector<std::string_view> names;
      for (const auto& member : value.asObject()) {
        names.push_back(member.first);
      }
      // Sorting and then removing adjacent duplicates turns each object's keys into a set:
      // {"b":1,"a":2,"a":3} gives ["a","b"], so key order and repeats do not matter.
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      return names;
    };
    const auto names = keys(a);
    if (names != keys(b)) {
      return false;
    }
    // Each name is in both sets, so both finds return a member.
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equal(*a.find(name), *b.find(name)); });
  }
  }
  // Reached only for a kind outside the listed cases.
  return false;
}

}  // namespace Protocol

namespace Tools {

namespace {

// Checks recursively; the default branch covers null, booleans, unsigned and big integers, which
// are always writable.
bool writableAsRead(const JsonValue& value) {
  switch (value.kind()) {
  case JsonValue::Kind::number:
    return std::isfinite(value.asDouble());
  case JsonValue::Kind::string:
    return platform::isValidUTF8(value.asString());
  case JsonValue::Kind::array:
    return std::all_of(value.asArray().begin(), value.asArray().end(), writableAsRead);
  case JsonValue::Kind::object:
    return std::all_of(value.asObject().begin(), value.asObject().end(), [](const JsonValue::Member& member) {
      return platform::isValidUTF8(member.first) && writableAsRead(member.second);
    });
  default:
    return true;
  }
}

}  // namespace

JsonValue value(JsonValue record) {
  // A single bad text or number anywhere replaces the whole record with null, not just the
  // offending part.
  return writableAsRead(record) ? std::move(record) : JsonValue();
}

}  // namespace Tools

}  // namespace nimbrook::mcp

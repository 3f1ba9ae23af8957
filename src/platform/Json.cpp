// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

namespace nimbrook::platform {

namespace {

constexpr size_t kMaxDepth = 512;
constexpr double kTwoTo53 = 9007199254740992.0;

Result<JsonValue> convert(simdjson::dom::element element) {
  switch (element.type()) {
  case simdjson::dom::element_type::NULL_VALUE:
    return JsonValue();
  case simdjson::dom::element_type::BOOL:
    return JsonValue(bool(element.get_bool().value_unsafe()));
  case simdjson::dom::element_type::INT64:
    return JsonValue(int64_t(element.get_int64().value_unsafe()));
  case simdjson::dom::element_type::UINT64:
    return JsonValue(uint64_t(element.get_uint64().value_unsafe()));
  case simdjson::dom::element_type::DOUBLE: {
    const double value = element.get_double().value_unsafe();
    if (!std::isfinite(value)) {
      return Failure{"The number is not finite."};
    }
    return JsonValue(value);
  }
  case simdjson::dom::element_type::STRING:
    return JsonValue(std::string(element.get_string().value_unsafe()));
  case simdjson::dom::element_type::ARRAY: {
    JsonValue::Array array;
    simdjson::dom::array source;
    if (element.get_array().get(source)) {
      return Failure{"Malformed JSON array."};
    }
    array.reserve(source.size());
    for (simdjson::dom::element child : source) {
      auto value = convert(child);
      if (!value) {
        return value.error();
      }
      array.push_back(std::move(value).value());
    }
    return JsonValue(std::move(array));
  }
  case simdjson::dom::element_type::OBJECT: {
    JsonValue::Object object;
    simdjson::dom::object source;
    if (element.get_object().get(source)) {
      return Failure{"Malformed JSON object."};
    }
    object.reserve(source.size());
    for (simdjson::dom::key_value_pair member : source) {
      auto value = convert(member.value);
      if (!value) {
        return value.error();
      }
      object.emplace_back(std::string(member.key), std::move(value).value());
    }
    return JsonValue(std::move(object));
  }
  }
  return Failure{"Unknown JSON element."};
}

void appendIndent(std::string& out, int depth) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

bool writeValue(std::string& out, const JsonValue& value, const JsonWriteOptions& options,
                int depth, std::string& failure);

// Separates an element or member from the one before it and, when pretty,
// puts it on its own indented line.
void startItem(std::string& out, const JsonWriteOptions& options, int depth, bool& first) {
  if (!first) {
    out += ',';
  }
  first = false;
  if (options.pretty) {
    out += '\n';
    appendIndent(out, depth + 1);
  }
}

void closeContainer(std::string& out, const JsonWriteOptions& options, int depth, char bracket) {
  if (options.pretty) {
    out += '\n';
    appendIndent(out, depth);
  }
  out += bracket;
}

bool writeArray(std::string& out, const JsonValue::Array& array,
                const JsonWriteOptions& options, int depth, std::string& failure) {
  if (array.empty()) {
    out += "[]";
    return true;
  }
  out += '[';
  bool first = true;
  for (const JsonValue& element : array) {
    startItem(out, options, depth, first);
    if (!writeValue(out, element, options, depth + 1, failure)) {
      return false;
    }
  }
  closeContainer(out, options, depth, ']');
  return true;
}

bool writeObject(std::string& out, const JsonValue::Object& object,
                 const JsonWriteOptions& options, int depth, std::string& failure) {
  if (object.empty()) {
    out += "{}";
    return true;
  }
  std::vector<const JsonValue::Member*> members;
  members.reserve(object.size());
  for (const auto& member : object) {
    members.push_back(&member);
  }
  if (options.sortKeys) {
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonValue::Member* a, const JsonValue::Member* b) {
                       return a->first < b->first;
                     });
  }
  out += '{';
  bool first = true;
  for (const JsonValue::Member* member : members) {
    startItem(out, options, depth, first);
    appendJsonString(out, member->first, options.escapeSlashes);
    out += options.pretty ? " : " : ":";
    if (!writeValue(out, member->second, options, depth + 1, failure)) {
      return false;
    }
  }
  closeContainer(out, options, depth, '}');
  return true;
}

bool writeValue(std::string& out, const JsonValue& value, const JsonWriteOptions& options,
                int depth, std::string& failure) {
  if (depth > static_cast<int>(kMaxDepth)) {
    failure = "The value is nested too deeply to encode.";
    return false;
  }
  switch (value.kind()) {
  case JsonValue::Kind::null:
    out += "null";
    return true;
  case JsonValue::Kind::boolean:
    out += value.asBool() ? "true" : "false";
    return true;
  case JsonValue::Kind::number:
    if (!appendJsonNumber(out, value.asDouble())) {
      failure = "Unable to encode a non-finite number in JSON.";
      return false;
    }
    return true;
  case JsonValue::Kind::unsignedInteger: {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asUnsigned());
    out.append(buffer, end);
    return true;
  }
  case JsonValue::Kind::string:
    appendJsonString(out, value.asString(), options.escapeSlashes);
    return true;
  case JsonValue::Kind::array:
    return writeArray(out, value.asArray(), options, depth, failure);
  case JsonValue::Kind::object:
    return writeObject(out, value.asObject(), options, depth, failure);
  }
  return false;
}

}  // namespace

JsonValue::JsonValue(int64_t value) {
  if (value >= 0 && static_cast<double>(value) >= kTwoTo53) {
    m_value = static_cast<uint64_t>(value);
  } else {
    m_value = static_cast<double>(value);
  }
}

JsonValue::JsonValue(uint64_t value) {
  if (static_cast<double>(value) >= kTwoTo53) {
    m_value = value;
  } else {
    m_value = static_cast<double>(value);
  }
}

bool JsonValue::asBool() const {
  assert(isBool());
  return std::get<bool>(m_value);
}

double JsonValue::asDouble() const {
  assert(isNumber());
  if (kind() == Kind::unsignedInteger) {
    return static_cast<double>(std::get<uint64_t>(m_value));
  }
  return std::get<double>(m_value);
}

uint64_t JsonValue::asUnsigned() const {
  assert(kind() == Kind::unsignedInteger);
  return std::get<uint64_t>(m_value);
}

const std::string& JsonValue::asString() const {
  assert(isString());
  return std::get<std::string>(m_value);
}

const JsonValue::Array& JsonValue::asArray() const {
  assert(isArray());
  return std::get<Array>(m_value);
}

JsonValue::Array& JsonValue::asArray() {
  assert(isArray());
  return std::get<Array>(m_value);
}

const JsonValue::Object& JsonValue::asObject() const {
  assert(isObject());
  return std::get<Object>(m_value);
}

JsonValue::Object& JsonValue::asObject() {
  assert(isObject());
  return std::get<Object>(m_value);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!isObject()) {
    return nullptr;
  }
  const Object& object = std::get<Object>(m_value);
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) {
      return &it->second;
    }
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

void JsonValue::set(std::string key, JsonValue value) {
  if (!isObject()) {
    m_value = Object{};
  }
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  std::get<Object>(m_value).emplace_back(std::move(key), std::move(value));
}

bool JsonValue::erase(std::string_view key) {
  if (!isObject()) {
    return false;
  }
  Object& object = std::get<Object>(m_value);
  const auto before = object.size();
  std::erase_if(object, [&](const Member& member) { return member.first == key; });
  return object.size() != before;
}

void JsonValue::push(JsonValue value) {
  if (!isArray()) {
    m_value = Array{};
  }
  std::get<Array>(m_value).push_back(std::move(value));
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.kind() == JsonValue::Kind::unsignedInteger && b.kind() == JsonValue::Kind::unsignedInteger) {
      return a.asUnsigned() == b.asUnsigned();
    }
    return a.asDouble() == b.asDouble();
  }
  return a.m_value == b.m_value;
}

Result<JsonValue> parseJson(std::string_view text) {
  // One parser per thread: its buffers are reused across documents.
  thread_local simdjson::dom::parser parser;
  thread_local bool allocated = false;
  if (!allocated) {
    // Growing the capacity later keeps this depth limit.
    if (parser.allocate(64 * 1024, kMaxDepth) != simdjson::SUCCESS) {
      return Failure{"Out of memory while preparing the JSON parser."};
    }
    allocated = true;
  }
  simdjson::dom::element root;
  const simdjson::error_code error = parser.parse(text.data(), text.size(), true).get(root);
  if (error) {
    return Failure{std::string("The given data was not valid JSON: ") +
                   simdjson::error_message(error)};
  }
  return convert(root);
}

Result<std::string> writeJson(const JsonValue& value, const JsonWriteOptions& options) {
  std::string out;
  std::string failure;
  if (!writeValue(out, value, options, 0, failure)) {
    return Failure{failure};
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text, bool escapeSlashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicodeEscape[7];
    switch (c) {
    case '"':
      escape = "\\\"";
      break;
    case '\\':
      escape = "\\\\";
      break;
    case '/':
      if (escapeSlashes) {
        escape = "\\/";
      }
      break;
    case '\b':
      escape = "\\b";
      break;
    case '\f':
      escape = "\\f";
      break;
    case '\n':
      escape = "\\n";
      break;
    case '\r':
      escape = "\\r";
      break;
    case '\t':
      escape = "\\t";
      break;
    default:
      if (c < 0x20) {
        unicodeEscape[0] = '\\';
        unicodeEscape[1] = 'u';
        unicodeEscape[2] = '0';
        unicodeEscape[3] = '0';
        unicodeEscape[4] = kHex[c >> 4];
        unicodeEscape[5] = kHex[c & 0xF];
        unicodeEscape[6] = '\0';
        escape = unicodeEscape;
      }
      break;
    }
    if (escape != nullptr) {
      out.append(text.data() + runStart, i - runStart);
      out += escape;
      runStart = i + 1;
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out += '"';
}

bool appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return false;
  }
  char buffer[64];
  // Whole numbers print as integers, exactly, while they fit one.
  if (value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    const auto whole = static_cast<int64_t>(value);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, whole);
    if (whole == 0 && std::signbit(value)) {
      out += "-0";
      return true;
    }
    out.append(buffer, end);
    return true;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
  return true;
}

}  // namespace nimbrook::platform

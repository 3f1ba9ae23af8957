// SPDX-License-Identifier: MIT
#include "platform/JsonWriter.hpp"

namespace nimbrook::platform {

void JsonWriter::close(char bracket) {
  if (m_tree != nullptr) {
    m_open.pop_back();
    return;
  }
  --m_depth;
  // A container closed right after it was opened holds nothing: it is "{}" or
  // "[]" in both layouts. No value's text ends in an opening bracket, so the
  // last character tells, even when parts written apart were joined in.
  const char opening = bracket == '}' ? '{' : '[';
  if (!m_compact && (m_out->empty() || m_out->back() != opening)) {
    newline();
  }
  *m_out += bracket;
  m_first = false;
}

void JsonWriter::key(std::string_view name) {
  if (m_tree != nullptr) {
    m_key.assign(name);
    return;
  }
  item();
  appendJsonString(*m_out, name, !m_compact);
  *m_out += m_compact ? ":" : " : ";
}

void JsonWriter::string(std::string_view text) {
  if (m_tree != nullptr) {
    place(JsonValue(text));
    return;
  }
  appendJsonString(*m_out, text, !m_compact);
}

void JsonWriter::boolean(bool value) {
  if (m_tree != nullptr) {
    place(JsonValue(value));
    return;
  }
  *m_out += value ? "true" : "false";
}

void JsonWriter::null() {
  if (m_tree != nullptr) {
    place(JsonValue());
    return;
  }
  *m_out += "null";
}

bool JsonWriter::number(double value) {
  if (m_tree != nullptr) {
    place(JsonValue(value));
    return true;
  }
  return appendJsonNumber(*m_out, value);
}

void JsonWriter::text(std::string_view json) {
  if (m_tree != nullptr) {
    place(json == "{}" ? JsonValue::object() : JsonValue::array());
    return;
  }
  *m_out += json;
}

void JsonWriter::integer(int64_t value) {
  if (m_tree != nullptr) {
    place(JsonValue(value));
    return;
  }
  if (value >= (int64_t{1} << 53) || value <= -(int64_t{1} << 53)) {
    *m_out += std::to_string(value);
  } else {
    appendJsonNumber(*m_out, static_cast<double>(value));
  }
}

void JsonWriter::unsignedInteger(uint64_t value) {
  if (m_tree != nullptr) {
    place(JsonValue(value));
    return;
  }
  if (value >= 9007199254740992ULL) {
    *m_out += std::to_string(value);
  } else {
    appendJsonNumber(*m_out, static_cast<double>(value));
  }
}

void JsonWriter::strings(const std::vector<std::string>& texts) {
  array(texts, [](JsonWriter& writer, const std::string& each) { writer.string(each); });
}

bool JsonWriter::value(const JsonValue& json) {
  if (m_tree != nullptr) {
    // The tree keeps what the value holds; its own writer judges it later.
    place(json);
    return true;
  }
  Result<std::string> written = writeJson(json, m_compact ? kCompactJson : kPayloadJson);
  if (!written) {
    return false;
  }
  if (m_compact) {
    *m_out += *written;
    return true;
  }
  // Strings hold no raw line feed, so every line feed starts a line of the
  // value, which sits this much deeper.
  const std::string indent(static_cast<size_t>(m_depth) * 2, ' ');
  for (const char c : *written) {
    *m_out += c;
    if (c == '\n') {
      *m_out += indent;
    }
  }
  return true;
}

void JsonWriter::open(char bracket) {
  if (m_tree != nullptr) {
    m_open.push_back(place(bracket == '{' ? JsonValue::object() : JsonValue::array()));
    return;
  }
  *m_out += bracket;
  ++m_depth;
  m_first = true;
}

void JsonWriter::item() {
  if (!m_first) {
    *m_out += ',';
  }
  m_first = false;
  if (!m_compact) {
    newline();
  }
}

void JsonWriter::newline() {
  *m_out += '\n';
  m_out->append(static_cast<size_t>(m_depth) * 2, ' ');
}

JsonValue* JsonWriter::place(JsonValue value) {
  if (m_open.empty()) {
    *m_tree = std::move(value);
    return m_tree;
  }
  JsonValue& container = *m_open.back();
  if (container.isArray()) {
    container.asArray().push_back(std::move(value));
    return &container.asArray().back();
  }
  container.asObject().emplace_back(std::move(m_key), std::move(value));
  return &container.asObject().back().second;
}

}  // namespace nimbrook::platform

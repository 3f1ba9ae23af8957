// SPDX-License-Identifier: MIT
#include "platform/JsonWriter.hpp"

namespace nimbrook::platform {

void JsonWriter::close(char bracket) {
  --m_depth;
  newline();
  m_out += bracket;
  m_first = false;
}

void JsonWriter::key(std::string_view name) {
  item();
  appendJsonString(m_out, name, true);
  m_out += " : ";
}

void JsonWriter::integer(int64_t value) {
  if (value >= 0 && static_cast<double>(value) >= 9007199254740992.0) {
    m_out += std::to_string(static_cast<uint64_t>(value));
  } else {
    appendJsonNumber(m_out, static_cast<double>(value));
  }
}

void JsonWriter::strings(const std::vector<std::string>& texts) {
  if (texts.empty()) {
    text("[]");
    return;
  }
  openArray();
  for (const auto& each : texts) {
    element();
    string(each);
  }
  close(']');
}

bool JsonWriter::value(const JsonValue& json) {
  Result<std::string> written = writeJson(json, kPayloadJson);
  if (!written) {
    return false;
  }
  // Strings hold no raw line feed, so every line feed starts a line of the
  // value, which sits this much deeper.
  const std::string indent(static_cast<size_t>(m_depth) * 2, ' ');
  for (const char c : *written) {
    m_out += c;
    if (c == '\n') {
      m_out += indent;
    }
  }
  return true;
}

void JsonWriter::open(char bracket) {
  m_out += bracket;
  ++m_depth;
  m_first = true;
}

void JsonWriter::item() {
  if (!m_first) {
    m_out += ',';
  }
  m_first = false;
  newline();
}

void JsonWriter::newline() {
  m_out += '\n';
  m_out.append(static_cast<size_t>(m_depth) * 2, ' ');
}

}  // namespace nimbrook::platform

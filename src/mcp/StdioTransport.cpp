// SPDX-License-Identifier: MIT
#include "mcp/StdioTransport.hpp"

#include "mcp/Protocol.hpp"
#include "mcp/Server.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nimbrook::mcp {

namespace {

using state::CommandError;
using state::ExitCode;

constexpr std::string_view kHeaderName = "content-length:";

std::runtime_error streamError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool startsWithHeaderName(std::string_view text) {
  if (text.size() < kHeaderName.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kHeaderName.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kHeaderName[i]) {
      return false;
    }
  }
  return true;
}

// The announced body length: an optional sign and decimal digits, within
// 0 ... the message limit.
std::size_t contentLength(std::string_view value) {
  const auto refuse = [] { throw CommandError(ExitCode::usage, "MCP request has an invalid Content-Length header."); };
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) {
    refuse();
  }
  uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      refuse();
    }
    // Anything past the limit is refused, so the sum never overflows.
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > StdioTransport::kMaximumMessageBytes) {
      refuse();
    }
  }
  if (negative && number != 0) {
    refuse();
  }
  return static_cast<std::size_t>(number);
}

void writeDiagnostic(ByteStream& diagnostics, std::string_view text) {
  try {
    diagnostics.write(text);
  } catch (const std::exception&) {
    // A closed diagnostics stream must not end the session.
  }
}

// The reader's description may quote request bytes: control characters and
// invalid sequences never reach the diagnostics stream as they are.
std::string printable(std::string_view description) {
  std::string text;
  for (const char32_t scalar : platform::toScalars(platform::decodeUTF8Lossy(description))) {
    if (scalar < 0x20 || scalar == 0x7F || (scalar >= 0x80 && scalar < 0xA0)) {
      text += '?';
    } else {
      platform::appendUTF8(text, scalar);
    }
  }
  return text;
}

void writeResponse(ByteStream& output, const RpcResponse& response) {
  platform::Result<std::string> text = Protocol::encode(response.toJson());
  if (!text) {
    throw std::runtime_error(text.error().message);
  }
  text->push_back('\n');
  output.write(*text);
}

}  // namespace

std::size_t DescriptorStream::read(char* into, std::size_t capacity) {
  while (true) {
    const ssize_t count = ::read(m_descriptor, into, capacity);
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      throw streamError("Could not read the MCP input");
    }
  }
}

void DescriptorStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(m_descriptor, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw streamError("Could not write the MCP output");
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

namespace StdioTransport {

void MessageReader::compact() {
  // A long-running server keeps no room of a huge message once it is used.
  if (m_start == m_buffer.size() && m_buffer.capacity() > 4 * kBlockBytes) {
    std::string().swap(m_buffer);
    m_start = m_scanned = 0;
    return;
  }
  // Dropping used bytes only once they are a large share keeps each line
  // cut cheap, whatever the number of lines in one block.
  if (m_start > 0 && (m_start >= m_buffer.size() / 2 || m_start > kBlockBytes)) {
    m_buffer.erase(0, m_start);
    m_scanned -= m_start;
    m_start = 0;
  }
}

std::optional<std::string> MessageReader::readLine() {
  char block[kBlockBytes];
  while (true) {
    const std::size_t feed = m_buffer.find('\n', m_scanned);
    if (feed != std::string::npos) {
      std::string line = m_buffer.substr(m_start, feed - m_start);
      m_start = feed + 1;
      m_scanned = m_start;
      compact();
      return line;
    }
    m_scanned = m_buffer.size();
    const std::size_t count = m_input.read(block, sizeof block);
    if (count == 0) {
      if (buffered() == 0) {
        return std::nullopt;
      }
      std::string line = m_buffer.substr(m_start);
      m_buffer.clear();
      m_start = m_scanned = 0;
      return line;
    }
    if (buffered() + count > kMaximumMessageBytes) {
      throw CommandError(ExitCode::usage, "MCP request exceeds the maximum message size.");
    }
    compact();
    m_buffer.append(block, count);
  }
}

std::optional<std::string> MessageReader::readExactly(std::size_t count) {
  char block[kBlockBytes];
  while (buffered() < count) {
    const std::size_t got = m_input.read(block, std::min(count - buffered(), sizeof block));
    if (got == 0) {
      return std::nullopt;
    }
    compact();
    m_buffer.append(block, got);
  }
  std::string body = m_buffer.substr(m_start, count);
  m_start += count;
  m_scanned = m_start;
  compact();
  return body;
}

std::optional<std::string> MessageReader::readMessage() {
  std::optional<std::string> line = readLine();
  if (!line) {
    return std::nullopt;
  }
  const std::string decoded = platform::decodeUTF8Lossy(*line);
  const std::string_view text = platform::trimmedView(decoded);
  if (text.empty()) {
    return std::string();
  }
  if (!startsWithHeaderName(text)) {
    return line;
  }
  const std::size_t count =
      contentLength(platform::trimmedView(text.substr(kHeaderName.size()), platform::TrimSet::whitespaces));
  // The other header lines, up to the blank line, are not read.
  while (true) {
    const std::optional<std::string> header = readLine();
    if (!header || platform::isBlank(platform::decodeUTF8Lossy(*header))) {
      break;
    }
  }
  return readExactly(count);
}

void run(Server& server, ByteStream& input, ByteStream& output, ByteStream& diagnostics) {
  MessageReader reader(input);
  while (std::optional<std::string> message = reader.readMessage()) {
    if (message->empty()) {
      continue;
    }
    platform::Result<RpcRequest> request = Protocol::readRequest(*message);
    // The message is no longer needed: a 64 MiB request does not stay
    // alive while the tool runs.
    std::string().swap(*message);
    if (!request) {
      writeResponse(output, Protocol::parseErrorResponse());
      writeDiagnostic(diagnostics,
                      "nimbrook mcp: malformed JSON request: " + printable(request.error().message) + "\n");
      continue;
    }
    if (const std::optional<RpcResponse> response = server.handle(*request)) {
      writeResponse(output, *response);
    }
  }
}

}  // namespace StdioTransport

}  // namespace nimbrook::mcp

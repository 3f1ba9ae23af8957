// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::mcp {

class Server;

/// A byte stream the transport reads from or writes to. Failures are thrown
/// (`std::runtime_error` with the stream's description).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  /// Reads up to `capacity` bytes, blocking until some are there; 0 at the
  /// end of input.
  virtual std::size_t read(char* into, std::size_t capacity) = 0;
  /// Writes every byte of `bytes`.
  virtual void write(std::string_view bytes) = 0;
};

/// A stream over an open file descriptor (not owned): reads and writes
/// retried on interruption and short writes, nothing buffered.
class DescriptorStream final : public ByteStream {
 public:
  explicit DescriptorStream(int descriptor) : m_descriptor(descriptor) {}
  std::size_t read(char* into, std::size_t capacity) override;
  void write(std::string_view bytes) override;

 private:
  int m_descriptor;
};

/// The loop between an MCP client and the server: reads one message at a
/// time (lines of JSON, or bodies announced by a "content-length:" header
/// line and a blank line), hands each request to the server and writes its
/// answer as one line of JSON. Unreadable messages are answered with the
/// parse error and described on `diagnostics`.
namespace StdioTransport {

/// The most bytes of one line (of JSON or of a header block) or of one body.
inline constexpr std::size_t kMaximumMessageBytes = std::size_t{64} << 20;
/// How much one read asks for. Small, so that the size test, which counts a
/// whole block, refuses only traffic close to the limit.
inline constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

/// Runs until `input` ends (returns normally). Throws `state::CommandError`
/// (usage) for a line over the limit or an invalid "content-length:" header,
/// and the streams' errors for a failed read or write of `input`/`output` or
/// a response that cannot be encoded. Failures to write `diagnostics` are
/// ignored.
void run(Server& server, ByteStream& input, ByteStream& output, ByteStream& diagnostics);

/// The input side, exposed for tests: the bytes read but not yet used.
class MessageReader {
 public:
  explicit MessageReader(ByteStream& input) : m_input(input) {}
  /// The next message: its bytes, an empty text for one to skip, or nothing
  /// at the end of input (also inside an unfinished framed body).
  std::optional<std::string> readMessage();

 private:
  std::optional<std::string> readLine();
  std::optional<std::string> readExactly(std::size_t count);
  std::size_t buffered() const { return m_buffer.size() - m_start; }
  void compact();

  ByteStream& m_input;
  std::string m_buffer;
  /// Bytes before this offset are used; dropped when they grow large.
  std::size_t m_start = 0;
  /// Where the search for the next line feed resumes.
  std::size_t m_scanned = 0;
};

}  // namespace StdioTransport

}  // namespace nimbrook::mcp

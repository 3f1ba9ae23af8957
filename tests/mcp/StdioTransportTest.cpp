// SPDX-License-Identifier: MIT
#include "mcp/StdioTransport.hpp"

#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::mcp {
namespace {

// Input that arrives in the given blocks, one per read.
class BlockStream final : public ByteStream {
 public:
  // Blocks are handed out in order. A read never spans two blocks, so each case controls exactly
  // which bytes each read sees.
  explicit BlockStream(std::vector<std::string> blocks) : m_blocks(std::move(blocks)) {}
  std::size_t read(char* into, std::size_t capacity) override {
    // Once every block is used up, a read returns 0, which is end of input.
    if (m_next == m_blocks.size()) {
      return 0;
    }
    std::string& block = m_blocks[m_next];
    const std::size_t count = std::min(capacity, block.size());
    std::memcpy(into, block.data(), count);
    // A read smaller than the block leaves the rest for the next read. m_next moves on only when
    // the block is empty.
    block.erase(0, count);
    m_next += block.empty() ? 1 : 0;
    return count;
  }
  // Writes are dropped, since only reading is tested here.
  void write(std::string_view) override {}

 private:
  std::vector<std::string> m_blocks;
  std::size_t m_next = 0;
};

// Every message read from `blocks` until the end, "<end>" last.
std::vector<std::string> messages(std::vector<std::string> blocks) {
  BlockStream input(std::move(blocks));
  StdioTransport::MessageReader reader(input);
  std::vector<std::string> read;
  // Reads until readMessage gives nullopt. The "<end>" marker then tells a clean end apart from a
  // message that was lost or added.
  while (std::optional<std::string> message = reader.readMessage()) {
    read.push_back(*message);
  }
  read.push_back("<end>");
  return read;
}

// Gives an empty string when all input is read without a CommandError, otherwise that error's
// message.
std::string failure(std::vector<std::string> blocks) {
  try {
    messages(std::move(blocks));
    return "";
  } catch (const state::CommandError& error) {
    return error.message;
  }
}

// Cases show that line mode keeps a "\r" before the feed, that a blank line becomes an empty
// message, and that a final line without a feed still counts. A frame whose body never fully
// arrives gives no message.
TEST(StdioTransportTest, SplitsLinesAndFramesAcrossAndWithinBlocks) {
  const struct {
    std::vector<std::string> blocks;
    std::vector<std::string> expected;
  } cases[] = {
      {{"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}", "<end>"}},
      {{"{\"a\"", ":1", "}\r\n"}, {"{\"a\":1}\r", "<end>"}},
      {{"   \n", "last"}, {"", "last", "<end>"}},
      {{"Content-Length: 17\r\n\r\n{\"jsonrpc\":\"2.0\"}"}, {"{\"jsonrpc\":\"2.0\"}", "<end>"}},
      {{"content-length:\t+17 \r\n", "X: y\r\nContent-Length: 3\r\n\r\n", "{\"jsonrpc\":", "\"2.0\"}\n"},
       {"{\"jsonrpc\":\"2.0\"}", "", "<end>"}},
      {{"CONTENT-LENGTH: 0\n\n{}\n"}, {"", "{}", "<end>"}},
      {{"Content-Length: 67108864\n\n{}"}, {"<end>"}},
      {{"Content-Length: 5\n"}, {"<end>"}},
      {{"\xff\xfe\n"}, {"\xff\xfe", "<end>"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages(c.blocks), c.expected) << c.blocks.front();
  }
}

TEST(StdioTransportTest, RefusesOversizeLinesAndBadLengths) {
  const std::string limit = "MCP request exceeds the maximum message size.";
  const std::string header = "MCP request has an invalid Content-Length header.";
  // The whole block counts, even when a line feed comes early in it.
  std::vector<std::string> blocks(1024, std::string(65536, ' '));
  // 1024 blocks of 65536 spaces make 67108864 bytes with no line feed, so the extra "x\n" carries
  // the line past the limit.
  blocks.push_back("x\n");
  EXPECT_EQ(failure(blocks), limit);
  blocks.pop_back();
  // Turning the last space into a feed gives a line of exactly 67108864 bytes including its feed,
  // which is accepted.
  blocks.back().back() = '\n';
  EXPECT_EQ(failure(blocks), "");
  // Rejected values: negative, trailing letters, empty, one over 67108864, too large for any
  // integer, and a blank inside the digits.
  for (const char* value : {"-1", "17abc", "", "67108865", "99999999999999999999999", "1 7"}) {
    EXPECT_EQ(failure({std::string("Content-Length: ") + value + "\n\n"}), header) << value;
  }
  // "-0" is accepted, unlike "-1".
  EXPECT_EQ(failure({"Content-Length: -0\n\n"}), "");
}

}  // namespace
}  // namespace nimbrook::mcp

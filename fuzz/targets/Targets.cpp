// SPDX-License-Identifier: MIT
// The MCP server's input: the byte stream an agent writes to `nimbrook mcp`,
// framed as lines or content-length bodies, read as JSON-RPC and dispatched
// to the tools of a small fixed workspace.
#include "FuzzTargets.hpp"
#include "mcp/Server.hpp"
#include "mcp/StdioTransport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Json.hpp"
#include "state/CommandError.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrook::fuzz {

namespace {

class InputStream final : public mcp::ByteStream {
 public:
  explicit InputStream(std::string_view bytes) : m_bytes(bytes) {}
  std::size_t read(char* into, std::size_t capacity) override {
    // Short reads, so that framing is also split across reads.
    const std::size_t count = std::min({capacity, m_bytes.size(), std::size_t{61}});
    std::copy_n(m_bytes.data(), count, into);
    m_bytes.remove_prefix(count);
    return count;
  }
  void write(std::string_view) override {}

 private:
  std::string_view m_bytes;
};

class OutputStream final : public mcp::ByteStream {
 public:
  std::size_t read(char*, std::size_t) override { return 0; }
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// A workspace of two notes and one saved view, registered alone in its own
// data folder, and the resolver the server of every input shares (its
// selection cache included, as in one server run).
mcp::WorkspaceResolver& resolver() {
  static const std::unique_ptr<mcp::WorkspaceResolver> kShared = [] {
    const std::string base = scratchFolder() + "/mcp";
    const std::string root = base + "/w";
    for (const std::string& folder : {base, root, base + "/data", base + "/data/multi-workspace", base + "/home"}) {
      ::mkdir(folder.c_str(), 0700);
    }
    writeScratchFile(root + "/a.md", "---\nstatus: done\ntags: [x]\n---\n# A\nSee [[b]].\n");
    writeScratchFile(root + "/b.md", "---\nstatus: open\npriority: 2\n---\nB body\n");
    writeScratchFile(base + "/data/multi-workspace/workspaces.json",
                     "{\"schemaVersion\": 1, \"createdAt\": 0, \"updatedAt\": 0, \"workspaces\": [{\"id\": "
                     "\"00000000-0000-4000-8000-000000000001\", \"displayName\": \"W\", \"standardizedPath\": \"" +
                         root +
                         "\", \"bookmark\": \"\", \"color\": {\"startHex\": \"#112233\", \"endHex\": "
                         "\"#445566\", \"source\": \"automatic\"}, \"fileCount\": 2, \"lastActiveAt\": 0, "
                         "\"changeBadgeCount\": 0, \"isBroken\": false, \"schemaVersion\": 1}]}\n");
    state::ProcessEnvironment environment{
        {"NIMBROOK_CLI_BASE_OVERRIDE", base + "/data"}, {"HOME", base + "/home"}, {"NIMBROOK_NO_CACHE", "1"}};
    return std::make_unique<mcp::WorkspaceResolver>(std::nullopt, environment, root, base + "/home");
  }();
  return *kShared;
}

}  // namespace

void mcpMessages(std::string_view input) {
  mcp::Server server(resolver());
  InputStream in(input);
  OutputStream out;
  OutputStream diagnostics;
  try {
    mcp::StdioTransport::run(server, in, out, diagnostics);
  } catch (const state::CommandError&) {
    // An oversize line or a bad content-length header ends the run with a
    // usage error: what was answered before must still be whole.
  }
  // Every answer is one line of JSON-RPC.
  std::string_view answers = out.text;
  require(answers.empty() || answers.back() == '\n', "an answer is not ended by a line feed");
  while (!answers.empty()) {
    const std::size_t end = answers.find('\n');
    const auto line = answers.substr(0, end);
    answers.remove_prefix(end + 1);
    const auto parsed = platform::parseJson(line);
    require(parsed.hasValue() && parsed->isObject(), "an answer is not a JSON object");
    const platform::JsonValue* version = parsed->find("jsonrpc");
    require(version != nullptr && version->isString() && version->asString() == "2.0",
            "an answer has no \"jsonrpc\": \"2.0\"");
    require((parsed->find("result") != nullptr) != (parsed->find("error") != nullptr),
            "an answer has not exactly one of result and error");
  }
}

}  // namespace nimbrook::fuzz

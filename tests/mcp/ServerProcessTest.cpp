// SPDX-License-Identifier: MIT
// `nimbrook mcp` as a client sees it: bytes in, protocol lines out.
#include "TestFixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// The exact bytes of the answer to any unparsable message. It has no id member, and its members
// come in the order the server writes them.
constexpr const char* kParseError = R"({"error":{"code":-32700,"message":"Parse error."},"jsonrpc":"2.0"})";
// Appended after each case as a probe: getting kPong2 back proves the server kept reading after
// that case.
constexpr const char* kPing2 = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
constexpr const char* kPong2 = R"({"id":2,"jsonrpc":"2.0","result":{}})";

// Derives from WorkspaceTest, so every run sees that fixture's registered workspace, data folder
// and home.
class ServerProcessTest : public WorkspaceTest {
 protected:
  // Runs the binary as "mcp" followed by `extra`, with `input` as standard input. The 120-second
  // timeout stops a server that hangs instead of ending at the end of input.
  nimbrook::testing::CliResult serve(const std::string& input, std::vector<std::string> extra = {}) {
    auto runner = cli();
    runner.standardInput(input).timeoutSeconds(120);
    extra.insert(extra.begin(), "mcp");
    return runner.run(extra);
  }
};

// Every line the server writes is a JSON-RPC message.
void expectOnlyProtocol(const std::string& out) {
  // Parses each output line as a JSON object with jsonrpc "2.0", so a stray diagnostic on standard
  // output fails the test. Empty output has no lines and passes.
  for (const std::string& line : lines(out)) {
    const auto value = platform::parseJson(line);
    ASSERT_TRUE(value.hasValue()) << line;
    ASSERT_TRUE(value->isObject()) << line;
    EXPECT_EQ(*value->find("jsonrpc"), JsonValue("2.0")) << line;
  }
}

TEST_F(ServerProcessTest, AnswersInitializeByteForByteAndEndsWithTheInput) {
  // The requested version "x" is not one the server knows, yet the answer must still match these
  // bytes exactly.
  const auto run = serve(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"
                         "\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-11-25",)"
                     R"("serverInfo":{"name":"nimbrook","version":"0.16.1"}}})"
                     "\n");
  EXPECT_EQ(run.err, "");
  // With empty input the server ends with status 0 and writes nothing anywhere: end of input alone
  // ends the run.
  const auto empty = serve("");
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
}

// One table of bad and unusual input. After each message that the server
// survives, a ping shows it is still serving.
TEST_F(ServerProcessTest, SurvivesBadMessagesWithTheParseErrorOrNoAnswer) {
  // 600 open brackets make a params value nested deep enough for the "nesting too deep" case to be
  // refused.
  const std::string deep(600, '[');
  const struct {
    std::string name;
    std::string input;
    std::vector<std::string> answers;
    // True when standard error must hold exactly one "malformed JSON request" line. False cases
    // must leave standard error empty.
    bool diagnosed;
  } cases[] = {
      {"not JSON", "hello\n", {kParseError}, true},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}\n", {kParseError}, true},
      {"a batch", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n", {kParseError}, true},
      {"a number that is not finite", "{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"ping\"}\n", {kParseError}, true},
      {"nesting too deep",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":" + deep + "}\n",
       {kParseError},
       true},
      {"no jsonrpc member", "{\"id\":1,\"method\":\"ping\"}\n", {kParseError}, true},
      {"a method that is not a string", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":5}\n", {kParseError}, true},
      {"a header with a blank before its colon", "Content-Length : 5\n", {kParseError}, true},
      {"control characters", std::string("{\"a\x01\x1b[31m\n"), {kParseError}, true},
      {"an unknown method",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/destroy\"}\n",
       {R"({"error":{"code":-32601,"message":"Method not found: tools\/destroy."},"id":3,"jsonrpc":"2.0"})"},
       false},
      {"notifications",
       "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
       "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n",
       {},
       false},
      {"blank lines", "   \n\r\n\n", {}, false},
      {"a CRLF line and an old version",
       "{\"jsonrpc\":\"1.0\",\"id\":\"abc\",\"method\":\"ping\"}\r\n",
       {R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
       false},
      {"a framed request",
       "content-LENGTH: +40\r\nX-Other: 1\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}",
       {R"({"id":7,"jsonrpc":"2.0","result":{}})"},
       false},
      {"an empty framed request", "Content-Length: 0\n\n", {}, false},
      {"an unknown tool",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"nimbrook_nowhere\"}}\n",
       {R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown MCP tool 'nimbrook_nowhere'. Run tools\/list to see available tools.","type":"text"}],"isError":true,"structuredContent":{"error":{"message":"Unknown MCP tool 'nimbrook_nowhere'. Run tools\/list to see available tools."},"schema":"nimbrook.mcp\/v1"}}})"},
       false},
      {"parameters of the wrong kind",
       "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":[1]}\n",
       {R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"MCP method parameters must be a JSON object.","type":"text"}],"isError":true,"structuredContent":{"error":{"message":"MCP method parameters must be a JSON object."},"schema":"nimbrook.mcp\/v1"}}})"},
       false},
  };
  for (const auto& c : cases) {
    // The line feed after each input ends inputs that lack one, such as the framed request, before
    // the probe ping follows.
    const auto run = serve(c.input + "\n" + kPing2 + "\n");
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    std::vector<std::string> expected = c.answers;
    expected.push_back(kPong2);
    // The whole output is compared line by line, so an extra answer, a missing answer or one for a
    // notification fails the case.
    EXPECT_EQ(lines(run.out), expected) << c.name;
    expectOnlyProtocol(run.out);
    if (c.diagnosed) {
      // rfind with position 0 only matches at the start, so this is a prefix check on the
      // diagnostic.
      EXPECT_EQ(run.err.rfind("nimbrook mcp: malformed JSON request: ", 0), 0u) << c.name << ": " << run.err;
      EXPECT_EQ(lines(run.err).size(), 1u) << c.name << ": " << run.err;
      // The "control characters" case feeds an escape byte, and the diagnostic must not pass it
      // through to standard error.
      EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }
}

// Input that ends the run: cleanly at an unfinished message, or with status 2
// and a message for framing the server cannot trust.
TEST_F(ServerProcessTest, EndsCleanlyOrWithTheTransportFailure) {
  const struct {
    std::string name;
    std::string input;
    // 0 means the input ended cleanly; 2 means a framing failure the server ends on.
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"a header without its body", "Content-Length: 80\r\n\r\n{\"jsonrpc\":\"2.0\"", 0, "", ""},
      {"a header without the blank line", "Content-Length: 80\r\n", 0, "", ""},
      {"a last request without a line feed", kPing2, 0, std::string(kPong2) + "\n", ""},
      {"a request cut short", "{\"jsonrpc\":\"2.0\",\"id\":1,\"meth", 0, std::string(kParseError) + "\n",
       "nimbrook mcp: malformed JSON request: "},
      {"a negative length", "Content-Length: -1\r\n\r\n", 2, "",
       "nimbrook: MCP request has an invalid Content-Length header.\n"},
      {"a length that is not a number", "Content-Length: 17abc\r\n\r\n", 2, "",
       "nimbrook: MCP request has an invalid Content-Length header.\n"},
      {"an empty length", "Content-Length:\r\n\r\n", 2, "",
       "nimbrook: MCP request has an invalid Content-Length header.\n"},
      {"a length over the limit", "Content-Length: 67108865\r\n\r\n", 2, "",
       "nimbrook: MCP request has an invalid Content-Length header.\n"},
      {"a line over the limit", std::string(70u << 20, ' ') + "\n", 2, "",
       "nimbrook: MCP request exceeds the maximum message size.\n"},
  };
  for (const auto& c : cases) {
    // No probe ping is appended, because each of these inputs ends the run by itself.
    const auto run = serve(c.input);
    EXPECT_EQ(run.exitCode, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    // Only the expected prefix of standard error is compared, because the "cut short" diagnostic
    // continues past it. An empty expected text checks nothing.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.name;
  }
}

TEST_F(ServerProcessTest, RefusesToStartWithoutItsWorkspace) {
  // A --workspace path that is not registered makes the run end with status 3 before any message
  // is read.
  const auto run = serve(std::string(kPing2) + "\n", {"--workspace", dir.join("nowhere")});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "nimbrook: " + dir.join("nowhere") +
                         " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them.\n");
  // The data folder points at a directory that was never created, which also ends the run with
  // status 3 and no output.
  const auto noData = cli().setEnv("NIMBROOK_CLI_BASE_OVERRIDE", dir.join("no-data")).standardInput("").run({"mcp"});
  EXPECT_EQ(noData.exitCode, 3);
  EXPECT_EQ(noData.out, "");
  // A --format option on mcp ends the run with status 64 and nothing on standard output.
  const auto format = serve("", {"--format", "json"});
  EXPECT_EQ(format.exitCode, 64);
  EXPECT_EQ(format.out, "");
}

// A client that goes away while the server writes its answer: the write
// fails and the server ends with a message, never killed by SIGPIPE.
TEST_F(ServerProcessTest, EndsQuietlyWhenTheClientClosesMidAnswer) {
  // Three pipes become the child's standard input, output and error; index 0 is each pipe's read
  // end and index 1 its write end.
  int toServer[2];
  int fromServer[2];
  int errors[2];
  ASSERT_EQ(pipe(toServer), 0);
  ASSERT_EQ(pipe(fromServer), 0);
  ASSERT_EQ(pipe(errors), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toServer[0], STDIN_FILENO);
    dup2(fromServer[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    // The child closes every original pipe end after dup2. If it kept toServer[1] open, its own
    // standard input could never reach end of file.
    for (const int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1], errors[0], errors[1]}) {
      close(fd);
    }
    // Same setup as cli(): the fixture's data folder, home and workspace root as the working
    // directory.
    setenv("NIMBROOK_CLI_BASE_OVERRIDE", data.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    if (chdir(root.c_str()) != 0) {
      // _exit with codes 99 and 98 keeps a failed chdir or exec apart from the server's own
      // statuses, and it skips the forked test process's exit handlers.
      _exit(99);
    }
    // The test runner may itself ignore SIGPIPE; the server must not rely on
    // its parent for that.
    signal(SIGPIPE, SIG_DFL);
    execl(NIMBROOK_BINARY, NIMBROOK_BINARY, "mcp", static_cast<char*>(nullptr));
    _exit(98);
  }
  // The parent closes the child's ends, so the child alone holds errors[1] and the read loop below
  // ends only when the child exits.
  close(toServer[0]);
  close(fromServer[1]);
  close(errors[1]);
  // Nobody will read the answer.
  close(fromServer[0]);
  const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n";
  ASSERT_EQ(::write(toServer[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Closing standard input after the one request lets the server end once it has handled that
  // request.
  close(toServer[1]);
  std::string err;
  char buffer[4096];
  // Reads standard error until end of file, which comes when the child's copy of the write end
  // closes at exit.
  for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(n));
  }
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checks that the child exited rather than being killed by a signal such as SIGPIPE. Status 2 is
  // the transport failure status seen in the earlier table.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(err.rfind("nimbrook: ", 0), 0u) << err;
}

}  // namespace
}  // namespace nimbrook::mcp::testing

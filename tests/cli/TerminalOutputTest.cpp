// SPDX-License-Identifier: MIT
#include "support/CliFixture.hpp"
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <termios.h>
#include <vector>

namespace nimbrook::cli {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// A workspace whose one note has a title that tries to set the terminal's
// window title (ESC ... BEL) and to clear the screen with a C1 CSI.
class TerminalOutputTest : public testing::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    write("evil.md", "---\ntitle: x\x1b]0;owned\a \xC2\x9B"
                     "2J y\nstatus: done\n---\nBody\n");
  }

  // A clean environment, except the sanitizers' options (suppressions, leak
  // checks), which must reach the child like every other test's.
  std::vector<std::string> terminalEnvironment() const {
    std::vector<std::string> env{"NIMBROOK_CLI_BASE_OVERRIDE=" + data, "HOME=" + home, "NIMBROOK_NO_CACHE=1",
                                 "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        env.push_back(std::string(name) + "=" + value);
      }
    }
    return env;
  }

  // Runs nimbrook with its standard output and standard error on a raw
  // pseudo-terminal (no LF to CR LF translation) and returns what it wrote
  // there; it must end with `status`.
  std::string runOnTerminal(const std::vector<std::string>& args, int status = 0) const {
    const std::string program = testing::CliRunner::defaultProgram();
    std::vector<std::string> env = terminalEnvironment();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      termios mode{};
      tcgetattr(STDIN_FILENO, &mode);
      cfmakeraw(&mode);
      tcsetattr(STDIN_FILENO, TCSANOW, &mode);
      if (chdir(root.c_str()) != 0) {
        _exit(127);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(child, 0);
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        out.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed the terminal
      }
    }
    close(master);
    int ended = 0;
    waitpid(child, &ended, 0);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == status) << out;
    return out;
  }
};

TEST_F(TerminalOutputTest, TextFormatsOnATerminalCarryNoControls) {
  for (const std::string format : {"table", "md"}) {
    const std::vector<std::string> args{"query", "--where", "status = done", "--format", format};
    const std::string shown = runOnTerminal(args);
    EXPECT_EQ(std::string::npos, shown.find('\x1b')) << format;
    EXPECT_EQ(std::string::npos, shown.find('\a')) << format;
    EXPECT_EQ(std::string::npos, shown.find("\xC2\x9B")) << format;
    EXPECT_NE(std::string::npos, shown.find(std::string("x") + kReplacement + "]0;owned" + kReplacement)) << shown;

    // A pipe gets the document's bytes as they are.
    const testing::CliResult piped = run(args);
    EXPECT_EQ(0, piped.exitCode) << piped.err;
    EXPECT_NE(std::string::npos, piped.out.find("x\x1b]0;owned\a \xC2\x9B"
                                                "2J y"))
        << format;
  }
}

// Messages quote names and keys from documents: a view name from the state
// document, a frontmatter key among the known fields.
TEST_F(TerminalOutputTest, MessagesOnATerminalCarryNoControls) {
  write("keyed.md", "---\nmood\x1b]0;owned\a: calm\n---\nBody\n");
  testing::writeWorkspaceState(data, root,
                               testing::workspaceStateJson(root, {"Evil\x1b]0;owned\a \xC2\x9B"
                                                                  "2J view"}));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shown;
  } cases[] = {
      {{"view", "results", "nope"},
       4,
       std::string("Evil") + kReplacement + "]0;owned" + kReplacement + " " + kReplacement + "2J view"},
      {{"query", "--where", "moo = calm"}, 4, std::string("mood") + kReplacement + "]0;owned" + kReplacement},
  };
  for (const auto& testCase : cases) {
    const std::string shown = runOnTerminal(testCase.args, testCase.status);
    EXPECT_EQ(std::string::npos, shown.find('\x1b')) << shown;
    EXPECT_EQ(std::string::npos, shown.find('\a')) << shown;
    EXPECT_EQ(std::string::npos, shown.find("\xC2\x9B")) << shown;
    EXPECT_NE(std::string::npos, shown.find(testCase.shown)) << shown;

    // A pipe gets the bytes as they are.
    const testing::CliResult piped = run(testCase.args);
    EXPECT_EQ(testCase.status, piped.exitCode);
    EXPECT_NE(std::string::npos, piped.err.find("]0;owned\a")) << piped.err;
  }
}

TEST_F(TerminalOutputTest, JsonOnATerminalIsNotAltered) {
  const std::string shown = runOnTerminal({"query", "--where", "status = done", "--format", "json"});
  EXPECT_EQ(std::string::npos, shown.find(kReplacement)) << shown;
  EXPECT_NE(std::string::npos, shown.find("\xC2\x9B")) << shown;
}

}  // namespace
}  // namespace nimbrook::cli

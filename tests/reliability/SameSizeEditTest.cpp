// SPDX-License-Identifier: MIT
// One rule for "unchanged": what a cache or keeper made of a file is reused
// only while the file's device, inode, size and both times are those it was
// made at. A note rewritten in place to the same size, its modification time
// put back to the nanosecond, shows only a new status change time; every
// command, and a server that answered before the edit, must see its new text.
#include "support/CliFixture.hpp"
#include "support/FileChanges.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::reliability {
namespace {

using namespace std::chrono_literals;
using testing::CliResult;
using testing::ToolCall;

// A note with a status, a parent, a link and a word; every variant of it has
// the same size.
std::string noteText(const std::string& status, const std::string& target, const std::string& word) {
  return "---\nstatus: " + status + "\nparent: " + target + ".md\n---\nThe " + word + " note links [[" + target +
         "]].\n";
}

// Each edit changes every part at once: the status for queries, the parent
// for refs, the link for the graph, paths and incoming relations, the word
// for search.
const struct {
  const char* note;
  std::string before;
  std::string after;
} kEdits[] = {
    {"a.md", noteText("open", "b", "apple"), noteText("shut", "c", "grape")},
    {"d.md", noteText("open", "e", "melon"), noteText("shut", "f", "lemon")},
};

const std::vector<std::vector<std::string>> kCommands = {
    {"query", "--where", "status = shut", "--format", "json", "--sort", "path"},
    {"graph", "export"},
    {"graph", "report", "--format", "json"},
    {"refs", "c.md", "--format", "json"},
    {"refs", "f.md", "--format", "json"},
    {"path", "a.md", "c.md", "--format", "json"},
    {"path", "d.md", "f.md", "--format", "json"},
    {"search", "grape"},
    {"search", "lemon"},
    {"context", "c.md", "--relations", "incoming"},
    {"context", "f.md", "--relations", "incoming"},
};

const std::vector<ToolCall> kCalls = {
    {"nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "shut"}]})"},
    {"nimbrook_refs", R"({"path": "c.md"})"},
    {"nimbrook_refs", R"({"path": "f.md"})"},
    {"nimbrook_path", R"({"from": "a.md", "to": "c.md"})"},
    {"nimbrook_path", R"({"from": "d.md", "to": "f.md"})"},
    {"nimbrook_search", R"({"query": "grape"})"},
    {"nimbrook_search", R"({"query": "lemon"})"},
    {"nimbrook_context", R"({"path": "c.md", "relations": "incoming"})"},
    {"nimbrook_context", R"({"path": "f.md", "relations": "incoming"})"},
};

class SameSizeEditTest : public testing::CliFixture {
 protected:
  // The search cache keeps a file's stamp only once its times are a few
  // seconds old, and otherwise tells a file by its digest: a.md to c.md are
  // that old when the caches are made, d.md to f.md are new.
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", kEdits[0].before);
    write("b.md", "---\nstatus: done\n---\nThe b note.\n");
    write("c.md", "---\nstatus: done\n---\nThe c note.\n");
    std::this_thread::sleep_for(3100ms);
    write("d.md", kEdits[1].before);
    write("e.md", "---\nstatus: done\n---\nThe e note.\n");
    write("f.md", "---\nstatus: done\n---\nThe f note.\n");
  }

  std::vector<std::string> answers(bool cache) const {
    std::vector<std::string> all;
    for (const auto& args : kCommands) {
      all.push_back(testing::comparableAnswer(run(args, "", cache)));
    }
    return all;
  }
};

TEST_F(SameSizeEditTest, EveryCommandAndARunningServerSeeAnEditWithItsModificationTimePutBack) {
  // Every cache and keeper takes in the notes as they are.
  const std::vector<std::string> before = answers(true);
  for (std::size_t index = 0; index < kCommands.size(); ++index) {
    ASSERT_EQ(before[index].rfind("exit 0\n", 0), 0u)
        << testing::commandLine(kCommands[index]) << ": " << before[index];
  }
  testing::RunningProgram server = startServer();
  int id = 0;
  for (const ToolCall& call : kCalls) {
    const auto line = server.exchange(testing::toolCallLine(++id, call), 60);
    ASSERT_TRUE(line.has_value()) << call.tool;
    ASSERT_EQ(testing::comparableToolAnswer(*line).rfind("result\n", 0), 0u) << *line;
  }

  for (const auto& edit : kEdits) {
    const std::string path = root + "/" + edit.note;
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    testing::rewriteKeepingTimes(path, edit.after);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    ASSERT_TRUE(now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec);
  }

  const std::vector<std::string> fresh = answers(false);
  const std::vector<std::string> cached = answers(true);
  for (std::size_t index = 0; index < kCommands.size(); ++index) {
    // Otherwise the command would show nothing here.
    ASSERT_NE(fresh[index], before[index]) << testing::commandLine(kCommands[index]) << " does not tell the edit";
    EXPECT_EQ(cached[index], fresh[index]) << testing::commandLine(kCommands[index]);
  }
  const std::vector<std::string> freshTools = toolAnswersWithoutCache(kCalls);
  for (std::size_t index = 0; index < kCalls.size(); ++index) {
    const auto line = server.exchange(testing::toolCallLine(++id, kCalls[index]), 60);
    ASSERT_TRUE(line.has_value()) << kCalls[index].tool;
    EXPECT_EQ(testing::comparableToolAnswer(*line), freshTools[index])
        << kCalls[index].tool << " " << kCalls[index].arguments;
  }
  EXPECT_EQ(testing::comparableAnswer(server.finish(30)), "exit 0\n");
}

}  // namespace
}  // namespace nimbrook::reliability

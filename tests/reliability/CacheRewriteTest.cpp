// SPDX-License-Identifier: MIT
// A cache is only ever a shortcut. While another process rewrites the cache
// files in place (an older or foreign cache copied over them, cut short,
// bytes changed), every command and every call of a running server answers
// what it answers without the cache, and no reader dies; a damaged cache is
// written again by the next run that reads it.
#include "support/CliFixture.hpp"
#include "support/ReadFile.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::reliability {
namespace {

using namespace std::chrono_literals;
using testing::CliResult;
using testing::RunningProgram;
using testing::ToolCall;

// Some hundreds of notes make each cache file some hundred KiB, so a reader
// spends long enough in one for the rewrites to land while it reads.
constexpr int kNotes = 600;

// Every round runs each command (or makes each call) once while the rewrites
// go on. They stop by themselves after kRewriting and no round starts after
// that; under the sanitizers, where a run costs several times more, fewer
// rounds are asked for as well.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 6;
#else
constexpr int kRounds = 40;
#endif
constexpr auto kRewriting = 8s;

const std::vector<std::vector<std::string>> kCommands = {
    {"search", "river lantern", "--limit", "10"},
    {"query", "--where", "status = open", "--where", "priority > 2", "--format", "json", "--sort", "path"},
    {"graph", "report", "--format", "json", "--top", "20"},
    {"refs", "n007.md", "--depth", "2", "--format", "json"},
    {"path", "n001.md", "n350.md", "--format", "json"},
    {"context", "n007.md", "--relations", "incoming", "--relation-limit", "50"},
};

const std::vector<ToolCall> kCalls = {
    {"nimbrook_search", R"({"query": "river lantern", "limit": 10})"},
    {"nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "open"}], "limit": 100})"},
    {"nimbrook_refs", R"({"path": "n007.md", "depth": 2})"},
    {"nimbrook_path", R"({"from": "n001.md", "to": "n350.md"})"},
    {"nimbrook_context", R"({"path": "n007.md", "relations": "incoming", "relation_limit": 50})"},
};

std::string noteName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "n%03d.md", number);
  return name;
}

// A note with frontmatter, a parent, two links and three short paragraphs;
// `extra` is added at the end.
std::string noteText(int number, const std::string& extra = "") {
  static const char* const words[] = {"river",  "stone",  "maple", "copper", "lantern", "harbor",
                                      "meadow", "signal", "ember", "quartz", "willow",  "falcon"};
  char head[256];
  std::snprintf(head, sizeof head, "---\nstatus: %s\npriority: %d\ntags: [t%d, t%d]\nparent: %s\n---\n# Note %03d\n",
                number % 3 == 0 ? "open" : "done", number % 5, number % 7, number % 11,
                noteName((number + 1) % kNotes).c_str(), number);
  std::string text = head;
  for (int paragraph = 0; paragraph < 3; ++paragraph) {
    text += "\n";
    for (int word = 0; word < 14; ++word) {
      text += words[(number * (paragraph + 3) + word * (paragraph + 1)) % 12];
      text += word == 13 ? ".\n" : " ";
    }
  }
  text += "\nSee [[" + noteName(number * 7 % kNotes).substr(0, 4) + "]] and [more](" +
          noteName((number * 13 + 5) % kNotes) + ").\n";
  return text + extra;
}

// The runs that end badly, answer wrongly or die, counted by command, with
// the first of each kind described.
struct Tally {
  int runs = 0;
  int killed = 0;
  int failed = 0;
  int wrong = 0;
  std::map<std::string, int> killedBy;
  std::vector<std::string> firsts;

  void died(const std::string& label, const CliResult& ended) {
    ++runs;
    ++killed;
    ++killedBy[label];
    note(killed,
         label + ": ended by signal " + std::to_string(ended.termSignal) + ", exit " + std::to_string(ended.exitCode));
  }

  void add(const std::string& label, const CliResult& result, const std::string& answer, const std::string& expected) {
    // A wrapper may report a death by signal as the status 128 + N.
    if (result.termSignal != 0 || result.exitCode > 128) {
      died(label, result);
      return;
    }
    if (result.exitCode != 0) {
      fail(label, "exit " + std::to_string(result.exitCode) + ": " + result.err);
      return;
    }
    compare(label, answer, expected);
  }

  void fail(const std::string& label, const std::string& what) {
    ++runs;
    note(++failed, label + ": " + what);
  }

  void compare(const std::string& label, const std::string& answer, const std::string& expected) {
    ++runs;
    if (answer == expected) {
      return;
    }
    const auto [at, unused] = std::mismatch(answer.begin(), answer.end(), expected.begin(), expected.end());
    const std::size_t from = static_cast<std::size_t>(at - answer.begin()) / 200 * 200;
    note(++wrong, label + ": from character " + std::to_string(from) + " answered\n" + answer.substr(from, 400) +
                      "\ninstead of\n" + expected.substr(from, 400));
  }

  bool clean() const { return killed == 0 && failed == 0 && wrong == 0; }

  std::string summary() const {
    std::string text = std::to_string(runs) + " runs: " + std::to_string(killed) + " killed, " +
                       std::to_string(failed) + " failed, " + std::to_string(wrong) + " wrong";
    for (const auto& [label, count] : killedBy) {
      text += "\n" + std::to_string(count) + " killed: " + label;
    }
    for (const std::string& first : firsts) {
      text += "\n" + first;
    }
    return text;
  }

 private:
  void note(int count, const std::string& what) {
    if (count == 1) {
      firsts.push_back(what);
    }
  }
};

// Writes `bytes` over the file at `path` as cp does: opened with O_TRUNC,
// then written piece by piece, so a reader may find any part of it.
void writeInPlace(const std::string& path, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (descriptor < 0) {
    return;
  }
  for (std::size_t offset = 0; offset < bytes.size();) {
    const ssize_t written =
        ::write(descriptor, bytes.data() + offset, std::min<std::size_t>(bytes.size() - offset, 8192));
    if (written <= 0) {
      break;
    }
    offset += static_cast<std::size_t>(written);
  }
  ::close(descriptor);
}

// A child process that rewrites the files at `paths` in place, over and over:
// any of `copies` written over a file, a file cut to a random length, a
// random span overwritten with random bytes (the size kept), and now and then
// a file's newest copy left whole for a moment. `copies` holds one copy of
// every file in the order of `paths`, then another of each, and so on, the
// newest last. The child stops by itself after `lifetime`, dies with the test
// process, and is killed and reaped when this object is destroyed.
class InPlaceRewriter {
 public:
  InPlaceRewriter(const std::vector<std::string>& paths, const std::vector<std::string>& copies,
                  std::chrono::steady_clock::duration lifetime, unsigned seed) {
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) {
        ::_exit(0);
      }
      // The pipes of a server the test has started must not stay open here.
      ::close_range(3, ~0U, 0);
      rewrite(paths, copies, std::chrono::steady_clock::now() + lifetime, seed);
      ::_exit(0);
    }
  }

  ~InPlaceRewriter() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      reap(0);
    }
  }

  InPlaceRewriter(const InPlaceRewriter&) = delete;
  InPlaceRewriter& operator=(const InPlaceRewriter&) = delete;

  bool started() const { return m_pid > 0; }

  /// Whether the child still rewrites (reaped once it has stopped).
  bool running() { return m_pid > 0 && !reap(WNOHANG); }

 private:
  // Whether the child was reaped.
  bool reap(int options) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(m_pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (ended != 0) {
      // Reaped, or no such child any more.
      m_pid = -1;
    }
    return m_pid < 0;
  }

  static void rewrite(const std::vector<std::string>& paths, const std::vector<std::string>& copies,
                      std::chrono::steady_clock::time_point until, unsigned seed) {
    std::mt19937 random(seed);
    char noise[256];
    while (std::chrono::steady_clock::now() < until) {
      const std::size_t which = random() % paths.size();
      const std::string& path = paths[which];
      struct stat status {};
      const off_t size = ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
      switch (random() % 4) {
      case 0:
        writeInPlace(path, copies[random() % copies.size()]);
        break;
      case 1:
        (void)!::truncate(path.c_str(), size > 0 ? static_cast<off_t>(random() % static_cast<unsigned>(size)) : 0);
        break;
      case 2:
        if (size > 0) {
          const off_t offset = static_cast<off_t>(random() % static_cast<unsigned>(size));
          const std::size_t length = std::min<std::size_t>(1 + random() % sizeof noise, size - offset);
          for (char& byte : noise) {
            byte = static_cast<char>(random());
          }
          const int descriptor = ::open(path.c_str(), O_WRONLY);
          if (descriptor >= 0) {
            (void)!::pwrite(descriptor, noise, length, offset);
            ::close(descriptor);
          }
        }
        break;
      default:
        writeInPlace(path, copies[copies.size() - paths.size() + which]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        break;
      }
    }
  }

  pid_t m_pid = -1;
};

class CacheRewriteTest : public testing::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    for (int number = 0; number < kNotes; ++number) {
      write(noteName(number), noteText(number));
    }
  }

  // The cache file of the workspace in the folder `name` of the data folder
  // (a writer killed on its way may have left a temporary file beside it).
  std::string cacheIn(const std::string& name, const std::string& extension) const {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/" + name)) {
      const std::string file = entry.path().filename().string();
      if (file.size() == 64 + extension.size() && file.ends_with(extension)) {
        found = entry.path().string();
      }
    }
    EXPECT_FALSE(found.empty()) << "no cache in " << name;
    return found;
  }

  // The parse cache and the search cache.
  std::vector<std::string> cacheFiles() const {
    return {cacheIn("cli-cache", ".json"), cacheIn("cli-search-cache", ".bin")};
  }

  std::vector<std::string> cacheBytes() const {
    std::vector<std::string> bytes;
    for (const std::string& path : cacheFiles()) {
      auto read = testing::readFile(path);
      EXPECT_TRUE(read.hasValue()) << path;
      bytes.push_back(read ? *read : std::string());
    }
    return bytes;
  }

  // Runs every command with the caches, edits one note, runs them again, and
  // returns both caches as they stood before the edit, then after it (each
  // run must end well: these are the caches the rewriter writes back).
  std::vector<std::string> warmAndKeepCopies() {
    const auto runAll = [&] {
      for (const auto& args : kCommands) {
        const CliResult result = run(args, "", true);
        ASSERT_EQ(result.exitCode, 0) << testing::commandLine(args) << ": " << result.err;
      }
    };
    runAll();
    std::vector<std::string> copies = cacheBytes();
    write(noteName(5), noteText(5, "Edited once, with a lantern.\n"));
    runAll();
    const std::vector<std::string> after = cacheBytes();
    EXPECT_NE(copies, after);
    copies.insert(copies.end(), after.begin(), after.end());
    return copies;
  }

  std::vector<std::string> answersWithoutCache() const {
    std::vector<std::string> answers;
    for (const auto& args : kCommands) {
      answers.push_back(testing::comparableAnswer(run(args)));
    }
    return answers;
  }
};

TEST_F(CacheRewriteTest, CommandsAnswerAsWithoutTheCacheWhileItIsRewrittenInPlace) {
  const std::vector<std::string> copies = warmAndKeepCopies();
  const std::vector<std::string> expected = answersWithoutCache();
  for (std::size_t index = 0; index < kCommands.size(); ++index) {
    ASSERT_EQ(expected[index].rfind("exit 0\n", 0), 0u) << expected[index];
  }
  Tally tally;
  {
    InPlaceRewriter rewriter(cacheFiles(), copies, kRewriting, 11);
    ASSERT_TRUE(rewriter.started());
    for (int round = 0; round < kRounds && rewriter.running(); ++round) {
      for (std::size_t index = 0; index < kCommands.size(); ++index) {
        const CliResult result = run(kCommands[index], "", true);
        tally.add(testing::commandLine(kCommands[index]), result, testing::comparableAnswer(result), expected[index]);
      }
    }
  }
  EXPECT_GE(tally.runs, static_cast<int>(kCommands.size()));
  EXPECT_TRUE(tally.clean()) << tally.summary();
}

TEST_F(CacheRewriteTest, ServerAnswersAsWithoutTheCacheWhileItIsRewrittenInPlace) {
  const std::vector<std::string> copies = warmAndKeepCopies();
  const std::vector<std::string> expected = toolAnswersWithoutCache(kCalls);
  for (const std::string& answer : expected) {
    ASSERT_EQ(answer.rfind("result\n", 0), 0u) << answer;
  }
  std::optional<RunningProgram> server(startServer());
  Tally tally;
  int id = 0;
  const auto callAll = [&] {
    for (std::size_t index = 0; index < kCalls.size(); ++index) {
      const std::optional<std::string> line = server->exchange(testing::toolCallLine(++id, kCalls[index]), 120);
      if (!line) {
        // Counted, and a new server takes its place so that the count goes on.
        tally.died(kCalls[index].tool, server->finish(10));
        server.emplace(startServer());
        continue;
      }
      const std::string answer = testing::comparableToolAnswer(*line);
      if (answer.rfind("result\n", 0) != 0) {
        tally.fail(kCalls[index].tool, answer.substr(0, 400));
        continue;
      }
      tally.compare(kCalls[index].tool, answer, expected[index]);
    }
  };
  // Before the rewrites: the server keeps what it read.
  callAll();
  ASSERT_TRUE(tally.clean()) << tally.summary();
  {
    InPlaceRewriter rewriter(cacheFiles(), copies, kRewriting, 23);
    ASSERT_TRUE(rewriter.started());
    for (int round = 0; round < kRounds && rewriter.running(); ++round) {
      callAll();
    }
  }
  EXPECT_TRUE(tally.clean()) << tally.summary();
  const CliResult ended = server->finish(30);
  EXPECT_EQ(testing::comparableAnswer(ended), "exit 0\n");
}

// After damage of each kind, the first run that reads a cache answers as
// without it and writes it again; the run after that finds it sound and
// leaves it as it is.
TEST_F(CacheRewriteTest, DamagedCacheIsReadAsNoneAndWrittenAgain) {
  const std::vector<std::string> copies = warmAndKeepCopies();
  const std::vector<std::string> expected = answersWithoutCache();
  const struct {
    const char* name;
    // The damaged bytes of cache `which` (0: parse, 1: search) from its sound
    // bytes `sound` and the copies kept.
    std::function<std::string(std::size_t which, const std::string& sound)> damage;
    // Whether a search must notice it: a search reads only its own terms'
    // postings and its results' pieces.
    bool searchReadsIt;
  } cases[] = {
      {"emptied", [](std::size_t, const std::string&) { return std::string(); }, true},
      {"cut to half its length",
       [](std::size_t, const std::string& sound) { return sound.substr(0, sound.size() / 2); }, true},
      {"a byte changed in every 4 KiB",
       [](std::size_t, const std::string& sound) {
         std::string bytes = sound;
         for (std::size_t at = 2048; at < bytes.size(); at += 4096) {
           bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
         }
         return bytes;
       },
       false},
      {"the other cache copied over it", [&](std::size_t which, const std::string&) { return copies[3 - which]; },
       true},
      {"the cache of before the last edit copied over it",
       [&](std::size_t which, const std::string&) { return copies[which]; }, true},
  };
  // Notes younger than a few seconds may be cached without their stamps and
  // stamped by a later run: let them settle, so that a sound cache stays as
  // it is.
  std::this_thread::sleep_for(3100ms);
  const auto runAll = [&](const std::string& when) {
    for (std::size_t index = 0; index < kCommands.size(); ++index) {
      EXPECT_EQ(testing::comparableAnswer(run(kCommands[index], "", true)), expected[index])
          << when << ": " << testing::commandLine(kCommands[index]);
    }
  };
  runAll("settled");
  const std::vector<std::string> files = cacheFiles();
  for (const auto& c : cases) {
    std::vector<std::string> damaged;
    const std::vector<std::string> sound = cacheBytes();
    for (std::size_t which = 0; which < files.size(); ++which) {
      damaged.push_back(c.damage(which, sound[which]));
      writeInPlace(files[which], damaged.back());
    }
    runAll(std::string(c.name) + ", first run");
    const std::vector<std::string> healed = cacheBytes();
    EXPECT_NE(healed[0], damaged[0]) << c.name << ": the parse cache was not written again";
    if (c.searchReadsIt) {
      EXPECT_NE(healed[1], damaged[1]) << c.name << ": the search cache was not written again";
    }
    runAll(std::string(c.name) + ", second run");
    EXPECT_EQ(cacheBytes(), healed) << c.name << ": a sound cache was written again";
  }
}

}  // namespace
}  // namespace nimbrook::reliability

// SPDX-License-Identifier: MIT
// The parse cache must never change an answer: over a series of random edits
// to a generated workspace, every query run with the cache answers exactly
// what the same query run without it (NIMBROOK_NO_CACHE=1) answers.
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nimbrook::reliability {
namespace {

using testing::CliResult;

constexpr const char* kStatuses[] = {"open", "done", "late", "hold"};

// Each step runs the binary six times. Under the sanitizers a run costs some
// thirty times more, and what that build looks for (memory and undefined
// behaviour) the first steps already exercise.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSteps = 8;
#else
constexpr int kSteps = 24;
#endif

// A note whose every variable part has a fixed width, so that changing one
// part rewrites the file without changing its size.
struct Note {
  std::string name;  // "n007.md": 7 characters, like every generated name
  int status = 0;
  int priority = 1;
  int tagA = 1;
  int tagB = 2;
  int bodyTag = 3;
  int linkTarget = 0;
  int wikiTarget = 0;
  int picture = 0;
  bool due = false;

  std::string text() const {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "---\nstatus: %s\npriority: %d\ntags: [t%d, t%d]\n%s---\n# %s\n"
                  "Body #b%d for @ana, see [next](n%03d.md), [[n%03d]] and [picture](p%d.png).\n",
                  kStatuses[status], priority, tagA, tagB, due ? "due: 2026-01-15\n" : "", name.c_str(), bodyTag,
                  linkTarget, wikiTarget, picture);
    return buffer;
  }
};

class CacheDifferentialTest : public testing::CliFixture {
 protected:
  // Registered without a display name.
  std::string workspaceName() const override { return ""; }

  void SetUp() override {
    CliFixture::SetUp();
    dir.makeDir("w/a");
    dir.makeDir("w/b");
  }

  std::string pathOf(const Note& note) const { return root + "/" + note.name; }

  void write(const Note& note) { dir.writeFile("w/" + note.name, note.text()); }

  timespec modifiedAt(const Note& note) const {
    struct stat info {};
    EXPECT_EQ(::stat(pathOf(note).c_str(), &info), 0);
    return info.st_mtim;
  }

  void setModified(const Note& note, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, pathOf(note).c_str(), times, 0), 0);
  }

  // The answer of one command, with the time of the run taken out.
  std::string answer(const std::vector<std::string>& args, bool cache) {
    const CliResult result = run(args, "", cache);
    std::string out = "exit " + std::to_string(result.exitCode) + "\n" + result.err;
    auto parsed = platform::parseJson(result.out);
    if (!parsed) {
      return out + result.out;
    }
    parsed->erase("generatedAt");
    // A context read says when it observed the file and how it was asked
    // (cache or not, in its continuations); its relations and text are
    // what must agree.
    for (const char* key : {"coverage", "observation", "request"}) {
      parsed->erase(key);
    }
    const auto written = platform::writeJson(*parsed, platform::kPayloadJson);
    return out + (written ? *written : std::string("unwritable"));
  }
};

TEST_F(CacheDifferentialTest, CachedAnswersEqualFreshAnswersOverRandomEdits) {
  std::mt19937 random(19);
  const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  std::vector<Note> notes;
  int nextName = 0;
  const auto newNote = [&] {
    Note note;
    static const char* const folders[] = {"", "a/", "b/"};
    char name[16];
    std::snprintf(name, sizeof name, "n%03d.md", nextName++);
    note.name = std::string(folders[pick(3)]) + name;
    note.status = pick(4);
    note.priority = 1 + pick(9);
    note.tagA = pick(10);
    note.tagB = pick(10);
    note.bodyTag = pick(10);
    note.linkTarget = pick(20);
    note.wikiTarget = pick(20);
    note.picture = pick(4);
    return note;
  };
  // A note never edited, whose links follow the others as they come and go.
  std::string hub;
  for (int target = 0; target < 20; ++target) {
    char link[64];
    std::snprintf(link, sizeof link, "[[n%03d]] [[r%03d]] [%d](a/n%03d.md)\n", target, target, target, target);
    hub += link;
  }
  dir.writeFile("w/hub.md", hub);
  for (int i = 0; i < 16; ++i) {
    notes.push_back(newNote());
    write(notes.back());
  }
  const std::vector<std::vector<std::string>> queries = {
      {"query", "--format", "json", "--sort", "path"},
      {"query", "--format", "json", "--where", "linked-from is-not-empty", "--sort", "path"},
      {"query", "--format", "json", "--where", "priority > 4", "--where", "tags has t3", "--any", "--sort",
       "priority:desc"},
      {"query", "--format", "json", "--where", "links-to is-not-empty", "--sort", "path"},
      {"graph", "report", "--format", "json", "--top", "50"},
      {"graph", "export"},
      {"context", "hub.md", "--relations", "both", "--relation-limit", "100"},
  };

  // Links lead to other files too: a picture that appears or goes away
  // changes where links lead while every note stays as it was.
  const char* const kinds[] = {"same-size rewrite in the same second",
                               "rename",
                               "delete",
                               "new file",
                               "frontmatter change",
                               "touch without change",
                               "picture added or removed"};
  constexpr int kKinds = static_cast<int>(std::size(kinds));
  const std::string cache = data + "/cli-cache";
  for (int step = 0; step < kSteps; ++step) {
    // Every kind of edit once, then at random.
    const int kind = notes.size() < 4 ? 3 : step < kKinds ? step : pick(kKinds);
    Note& note = notes[static_cast<std::size_t>(pick(static_cast<int>(notes.size())))];
    std::string what = kinds[kind];
    switch (kind) {
    case 0: {
      // Same size, same second, another microsecond: only a comparison finer
      // than the second sees the change.
      const timespec before = modifiedAt(note);
      switch (pick(5)) {
      case 0:
        note.status = (note.status + 1 + pick(3)) % 4;
        break;
      case 1:
        note.priority = 1 + (note.priority + pick(8)) % 9;
        break;
      case 2:
        note.bodyTag = (note.bodyTag + 1 + pick(9)) % 10;
        break;
      case 3:
        note.wikiTarget = (note.wikiTarget + 1 + pick(19)) % 20;
        break;
      default:
        note.linkTarget = (note.linkTarget + 1 + pick(19)) % 20;
        break;
      }
      write(note);
      timespec after = before;
      after.tv_nsec = (before.tv_nsec / 1000 + 1 + pick(999)) % 1000000 * 1000;
      setModified(note, after);
      break;
    }
    case 1: {
      const std::string from = pathOf(note);
      char name[16];
      std::snprintf(name, sizeof name, "r%03d.md", nextName++);
      note.name = std::string(pick(2) == 0 ? "a/" : "") + name;
      ASSERT_EQ(std::rename(from.c_str(), pathOf(note).c_str()), 0);
      break;
    }
    case 2:
      ASSERT_EQ(std::remove(pathOf(note).c_str()), 0);
      notes.erase(notes.begin() + (&note - notes.data()));
      break;
    case 3:
      notes.push_back(newNote());
      write(notes.back());
      break;
    case 4:
      note.due = !note.due;
      write(note);
      break;
    case 6: {
      const std::string picture = "w/p" + std::to_string(pick(4)) + ".png";
      if (std::filesystem::exists(dir.path() + "/" + picture)) {
        ASSERT_TRUE(std::filesystem::remove(dir.path() + "/" + picture));
      } else {
        dir.writeFile(picture, "png");
      }
      break;
    }
    default: {
      const timespec before = modifiedAt(note);
      setModified(note, timespec{before.tv_sec + 1 + pick(100), before.tv_nsec});
      break;
    }
    }
    for (const auto& args : queries) {
      const std::string cached = answer(args, true);
      const std::string fresh = answer(args, false);
      ASSERT_EQ(cached, fresh) << "step " << step << " (" << what << "), command " << args[0] << " " << args[1] << " "
                               << (args.size() > 4 ? args[4] : "");
    }
    // The cached runs did write a cache, so the next step reads one.
    ASSERT_TRUE(std::filesystem::is_directory(cache) && !std::filesystem::is_empty(cache));
  }
}

}  // namespace
}  // namespace nimbrook::reliability

// SPDX-License-Identifier: MIT
#include "platform/FileStatus.hpp"
#include "platform/Walk.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/ReadFile.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// Three notes are written with rising times. old.md and new.md are active; done.md is not. The
// saved view "Active" sorts by name ascending.
class BriefCommandTest : public testing::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    write("old.md", "---\ntitle: Old plan\nstatus: active\nowner: ada\n---\nThe old café plan.\n", 1700000000);
    write("new.md", "---\nstatus: active\n---\n# New plan\nThe new plan.\n", 1700000500);
    write("done.md", "---\nstatus: done\n---\nFinished.\n", 1700000900);
    testing::writeWorkspaceState(data, root,
                                 R"({"schemaVersion": 4, "workspacePath": ")" + root +
                                     R"(", "savedViews": [{"id": "V-1", "emoji": "A", "name": "Active",
      "rules": [{"field": "status", "op": "es", "value": "active"}], "sort": {"field": "name", "direction": "asc"}}]})");
  }

  CliResult brief(std::vector<std::string> args, const std::string& cwd = "") const {
    args.insert(args.begin(), "brief");
    return run(args, cwd);
  }

  // The "## `<path>`" file headings of a brief, in order.
  static std::vector<std::string> sections(const std::string& markdown) {
    std::vector<std::string> result;
    // Each match needs a newline before it, so a heading on the very first line is not found.
    for (std::size_t at = markdown.find("\n## `"); at != std::string::npos; at = markdown.find("\n## `", at + 1)) {
      // Skips the newline and the four characters "## `", which is 1 + 4 = 5.
      const std::size_t start = at + 5;
      result.push_back(markdown.substr(start, markdown.find('`', start) - start));
    }
    return result;
  }
};

// Every row fails with exit 2 even from home, outside any workspace, and even with --format json.
// Only a valid command reaches the workspace lookup, which then fails with exit 3.
TEST_F(BriefCommandTest, ChecksComeBeforeTheWorkspace) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "--profile", "cli"},
       "`nimbrook brief` renders a single Agent Brief; briefs are not stored, so there is no `brief list`. To list "
       "saved views, use `nimbrook views`."},
      {{"--profile", "chat", "--view", "Active", "--files", "a.md"},
       "--profile is not available yet; it is reserved for agent-target rendering profiles."},
      {{}, "brief needs exactly one source: --view, --query, or --files."},
      {{"--view", "Active", "--files", "a.md"}, "brief needs exactly one source: --view, --query, or --files."},
      {{"--view", "Active", "--limit", "0"}, "--limit must be at least 1."},
      {{"--view", "Active", "--max-chars", "0"}, "--max-chars must be at least 1."},
  };
  for (const auto& c : cases) {
    // Outside any workspace, and with --format json: the usage error alone.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "json"});
    testing::expectError(brief(args, home), 2, c.message);
  }
  testing::expectError(brief({"--view", "Active"}, home), 3,
                       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook "
                       "workspaces` to list them, or pass --workspace <path>.");
}

TEST_F(BriefCommandTest, SourcesChooseAndOrderTheFiles) {
  CliResult result = brief({"--view", "Active", "--goal", "Plan it"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sections(result.out), (std::vector<std::string>{"new.md", "old.md"}));  // the view sorts by name
  EXPECT_TRUE(result.out.starts_with("# Agent Brief\n\n- Source: smart view \"Active\"\n- Files: 2\n- Created: "));
  EXPECT_NE(result.out.find("## Task\n\nPlan it\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("```\n")) << result.out;

  // Two --query rules must both match, which leaves old.md, the only note owned by ada.
  result = brief({"--query", "status = active", "--query", "owner = ada"});
  EXPECT_EQ(sections(result.out), std::vector<std::string>{"old.md"}) << result.err;
  EXPECT_NE(result.out.find("- Source: frontmatter query\n"), std::string::npos);
  result = brief({"--query", "status = active"});
  EXPECT_EQ(sections(result.out), (std::vector<std::string>{"new.md", "old.md"}));  // newest updated first

  // Body phrases narrow a view (case and accents folded), and change nothing for a file list.
  result = brief({"--view", "Active", "--body-contains", "CAFE"});
  EXPECT_EQ(sections(result.out), std::vector<std::string>{"old.md"});
  result = brief({"--files", "done.md", "old.md", "--body-contains", "nothing like it", "--goal", "g"});
  EXPECT_EQ(sections(result.out), (std::vector<std::string>{"done.md", "old.md"}));
  EXPECT_NE(result.out.find("- Source: selected files\n"), std::string::npos);

  // A rule that does not parse ends the command before anything is printed.
  result = brief({"--query", "status"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("nimbrook: ")) << result.err;
}

// Warnings go to standard error in input order. The repeated old.md is dropped silently. Skipped
// and missing files do not use up the limit of 2: old.md and big.md both become items, and no
// file-limit warning appears. The Markdown warnings section leaves out the paths outside the
// workspace, while standard error names them. big.md is 70000 bytes and is cut at 64000.
TEST_F(BriefCommandTest, FilesThatCannotBeUsedBecomeWarningsOnStandardError) {
  write("notes.txt", "text");
  write("big.md", std::string(70000, 'b'));
  dir.writeFile("secret.md", "# Secret\n");
  ASSERT_EQ(::symlink(dir.join("secret.md").c_str(), dir.join("w/link.md").c_str()), 0);
  const CliResult result = brief({"--files", "old.md", "old.md", "notes.txt", "../secret.md", "link.md", "missing.md",
                                  "big.md", "--limit", "2", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "nimbrook: warning: Skipped non-Markdown file notes.txt.\n"
                        "nimbrook: warning: Skipped " +
                            dir.join("secret.md") +
                            ": outside the workspace.\n"
                            "nimbrook: warning: Skipped " +
                            root +
                            "/link.md: outside the workspace.\n"
                            "nimbrook: warning: Missing file missing.md.\n"
                            "nimbrook: warning: Truncated big.md at 64000 bytes.\n");
  EXPECT_EQ(sections(result.out), (std::vector<std::string>{"old.md", "big.md"}));
  EXPECT_EQ(result.out.find("Secret"), std::string::npos);
  EXPECT_NE(result.out.find("## Warnings\n- Skipped non-Markdown file: notes.txt\n"
                            "- Skipped a file outside this workspace.\n- Skipped a file outside this workspace.\n"
                            "- Skipped missing file: missing.md\n"
                            "- Read only the first 64000 bytes of big.md.\n\n## Context"),
            std::string::npos)
      << result.out;

  // Three files with a limit of 2 draw the file-limit warning. A 100-character cap draws the
  // truncation warning, and the brief ends with its truncation note.
  const CliResult limited = brief({"--files", "old.md", "new.md", "done.md", "--limit", "2", "--max-chars", "100"});
  EXPECT_EQ(limited.err, "nimbrook: warning: Included the first 2 files only.\n"
                         "nimbrook: warning: Brief truncated at 100 characters.\n");
  EXPECT_TRUE(limited.out.ends_with("\n\n> Agent brief truncated because it exceeded 100 characters.\n\n"));
}

TEST_F(BriefCommandTest, OutIsWrittenWholeOrNotAtAll) {
  // This printed brief is the reference that the written files are compared against below.
  const CliResult printed = brief({"--files", "old.md"});
  // A relative path is taken against the current folder.
  CliResult result = brief({"--files", "old.md", "--out", "brief.md"}, home);
  testing::expectError(result, 3,
                       "The current directory is not inside a registered Nimbrook workspace. Run "
                       "`nimbrook workspaces` to list them, or pass --workspace <path>.");
  // With no folder given, the command runs in the workspace root, so this path resolves to
  // dir/out/brief.md. The missing parent folder gives exit 2 with nothing printed, and the folder
  // is not created.
  result = brief({"--files", "old.md", "--out", "../out/brief.md"});
  ASSERT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("nimbrook: Could not write the brief to " + dir.join("out/brief.md") + ": "))
      << result.err;
  EXPECT_FALSE(platform::pathExists(dir.join("out")));

  const std::string existing = dir.writeFile("existing.md", "old contents that are longer than the brief? no");
  ::chmod(existing.c_str(), 0640);
  // Replaces an existing file outside the workspace. The mode check below shows its 0640
  // permissions are kept.
  result = brief({"--files", "old.md", "--out", existing, "--workspace", root}, home);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Wrote brief to " + existing + ".\n");
  auto written = testing::readFile(existing);
  ASSERT_TRUE(written.hasValue());
  // The file holds the brief without the line feed that standard output adds.
  auto strip = [](std::string text) { return text.substr(text.find("## Task")); };
  EXPECT_EQ(strip(*written) + "\n", strip(printed.out));
  struct stat info {};
  ASSERT_EQ(::stat(existing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A new name is created.
  result = brief({"--files", "old.md", "--out", "fresh.md"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(strip(*testing::readFile(dir.join("w/fresh.md"))) + "\n", strip(printed.out));
}

// Only a regular file is replaced: whatever else is at the target (a device,
// a FIFO, a socket, a folder, a symbolic link) is refused and left as it was.
TEST_F(BriefCommandTest, OutReplacesNothingButARegularFile) {
  // The target of the "link" case. The check at the end shows the refused write never reached it.
  const std::string victim = dir.writeFile("victim.txt", "keep me");
  struct Target {
    std::string name;
    std::function<bool(const std::string&)> make;
  };
  const std::vector<Target> targets = {
      {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"device", [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"socket",
       [](const std::string& path) {
         const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Copies at most one byte less than the buffer, so the zeroed last byte ends the path.
         // Binding creates the socket file, and closing the listener leaves that file in place.
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(listener);
         return bound;
       }},
      {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"link", [&](const std::string& path) { return ::symlink(victim.c_str(), path.c_str()) == 0; }},
      {"dangling link", [&](const std::string& path) { return ::symlink("nowhere.md", path.c_str()) == 0; }},
  };
  for (const Target& target : targets) {
    const std::string path = dir.join("w/" + target.name + ".md");
    // A target that could not be made is skipped. Only a device refused with EPERM is excused.
    if (!target.make(path)) {
      // A container may forbid making devices; every other kind must work.
      if (target.name != "device" || errno != EPERM) {
        ADD_FAILURE() << "could not make the " << target.name << " target: " << std::strerror(errno);
      }
      continue;
    }
    struct stat before {};
    // lstat describes the link itself rather than what it points to, so the inode and mode
    // compared afterwards belong to the entry at the path.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const CliResult result = brief({"--files", "old.md", "--out", target.name + ".md"});
    EXPECT_EQ(result.exitCode, 2) << target.name;
    EXPECT_EQ(result.out, "") << target.name;
    EXPECT_EQ(result.err, "nimbrook: Could not write the brief to " + path +
                              ": it exists and is not a regular file (only a regular file is replaced).\n")
        << target.name;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << target.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << target.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << target.name;
  }
  EXPECT_EQ(*testing::readFile(victim), "keep me");
  // Nothing of the refused writes is left beside the targets.
  const auto entries = platform::readDirectory(dir.join("w"));
  ASSERT_TRUE(entries.hasValue());
  for (const platform::DirectoryEntry& entry : *entries) {
    EXPECT_FALSE(entry.name.starts_with(".")) << entry.name;
  }
}

}  // namespace
}  // namespace nimbrook::cli

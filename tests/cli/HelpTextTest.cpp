// SPDX-License-Identifier: MIT
// Every command's --help text, byte for byte, against tests/cli/help/: an
// option's name, order, default or help text cannot change unnoticed.
#include "support/CliRunner.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

namespace fs = std::filesystem;

const fs::path& helpFolder() {
  static const fs::path kFolder = fs::path(NIMBROOK_SOURCE_DIR) / "tests" / "cli" / "help";
  return kFolder;
}

// "nimbrook.txt" for the root, "nimbrook_view_results.txt" for `view results`.
std::string fileName(const std::vector<std::string>& command) {
  std::string name = "nimbrook";
  for (const std::string& word : command) {
    name += "_" + word;
  }
  return name + ".txt";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names listed under "Subcommands:" in a help text.
std::vector<std::string> subcommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool listing = false;
  while (std::getline(lines, line)) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing && line.empty()) {
      listing = false;
    }
  }
  return names;
}

bool carriesReferenceID(const std::string& text) {
  for (std::size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    for (const std::string prefix : {"FR-", "spec "}) {
      std::size_t at = open + 1;
      if (text.compare(at, prefix.size(), prefix) != 0) {
        continue;
      }
      at += prefix.size();
      const std::size_t digits = at;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
      }
      if (at > digits && at < text.size() && text[at] == ')') {
        return true;
      }
    }
  }
  return false;
}

// Walks the command tree from the root through each help text's
// subcommands. With NIMBROOK_TEST_WRITE_HELP=1 in the test's environment the
// expected files are written instead of compared (then review their diff).
TEST(HelpText, EveryCommandPrintsItsRecordedHelp) {
  const bool writing =
      std::getenv("NIMBROOK_TEST_WRITE_HELP") != nullptr && std::string(std::getenv("NIMBROOK_TEST_WRITE_HELP")) == "1";
  std::vector<std::vector<std::string>> pending{{}};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::vector<std::string> command = pending.back();
    pending.pop_back();
    std::vector<std::string> args = command;
    args.push_back("--help");
    const CliResult result = CliRunner().run(args);
    const std::string name = fileName(command);
    seen.insert(name);
    EXPECT_EQ(result.exitCode, 0) << name;
    EXPECT_EQ(result.err, "") << name;
    // Help texts name no document the program was specified from.
    EXPECT_FALSE(carriesReferenceID(result.out)) << name << "\n" << result.out;
    if (writing) {
      std::ofstream(helpFolder() / name, std::ios::binary) << result.out;
    } else {
      ASSERT_TRUE(fs::exists(helpFolder() / name)) << "no recorded help for " << name;
      EXPECT_EQ(result.out, readFile(helpFolder() / name)) << name;
    }
    for (const std::string& sub : subcommands(result.out)) {
      std::vector<std::string> deeper = command;
      deeper.push_back(sub);
      pending.push_back(std::move(deeper));
    }
  }
  // A command that is gone leaves no recorded help behind.
  for (const fs::directory_entry& entry : fs::directory_iterator(helpFolder())) {
    EXPECT_TRUE(seen.count(entry.path().filename().string()) == 1)
        << entry.path().filename().string() << " belongs to no command";
  }
}

}  // namespace
}  // namespace nimbrook::cli

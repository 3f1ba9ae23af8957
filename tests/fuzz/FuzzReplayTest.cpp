// SPDX-License-Identifier: MIT
// Every input under fuzz/regressions/<target>/ once made its target fail
// (crash, sanitizer report, hang or broken property); every input under
// fuzz/corpus/<target>/ is a seed. Both are replayed through the same entry
// functions the fuzzer drives, so a fault that comes back fails here.
#include "FuzzTargets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.is_regular_file()) {
        files.push_back(item.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class FuzzReplayTest : public testing::TestWithParam<nimbrook::fuzz::Target> {};

TEST_P(FuzzReplayTest, KeptInputsAndSeedsPass) {
  const nimbrook::fuzz::Target target = GetParam();
  const fs::path source = NIMBROOK_SOURCE_DIR;
  std::size_t replayed = 0;
  for (const char* kind : {"regressions", "corpus"}) {
    for (const fs::path& file : inputsOf(source / "fuzz" / kind / target.name)) {
      ++replayed;
      try {
        target.run(contentsOf(file));
      } catch (const std::exception& error) {
        ADD_FAILURE() << file.string() << ": " << error.what();
      }
    }
  }
  // Every target has seeds; none found means the folders moved.
  EXPECT_GT(replayed, 0u) << "no inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, testing::ValuesIn(nimbrook::fuzz::kTargets),
                         [](const testing::TestParamInfo<nimbrook::fuzz::Target>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

// SPDX-License-Identifier: MIT
#include "metadata/PathIndex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::metadata {
namespace {

// Repeating a key overwrites its value rather than adding an entry: four assigns over three
// distinct keys ("/w/a.md", "/w/b.md" and the empty key) leave a size of 3. Lookup is exact, so a
// differing case or a trailing space finds nothing.
TEST(PathIndex, FindsWhatWasAssignedAndTheLaterValueOfARepeatedKey) {
  PathIndex index(2);
  EXPECT_FALSE(index.find("/w/a.md").has_value());
  index.assign("/w/a.md", 1);
  index.assign("/w/b.md", 2);
  index.assign("/w/a.md", 3);
  index.assign("", 4);  // an empty key is a key like any other
  EXPECT_EQ(index.find("/w/a.md"), 3u);
  EXPECT_EQ(index.find("/w/b.md"), 2u);
  EXPECT_EQ(index.find(""), 4u);
  EXPECT_FALSE(index.find("/w/A.md").has_value());
  EXPECT_FALSE(index.find("/w/a.md ").has_value());
  EXPECT_EQ(index.size(), 3u);

  // A default-built index finds nothing, not even the empty key.
  PathIndex empty;
  EXPECT_FALSE(empty.find("").has_value());
  EXPECT_EQ(empty.size(), 0u);
}

TEST(PathIndex, KeepsEveryKeyAcrossGrowth) {
  std::vector<std::string> keys;
  // Each of the 5000 keys is distinct because its note number is unique, even though only 37
  // folder names repeat among them.
  for (int number = 0; number < 5000; ++number) {
    keys.push_back("/w/folder-" + std::to_string(number % 37) + "/note-" + std::to_string(number) + ".md");
  }
  PathIndex index;  // starts with no room at all
  for (uint32_t number = 0; number < keys.size(); ++number) {
    index.assign(keys[number], number);
  }
  ASSERT_EQ(index.size(), keys.size());
  for (uint32_t number = 0; number < keys.size(); ++number) {
    ASSERT_EQ(index.find(keys[number]), number) << keys[number];
  }
  // A note number one past the last assigned finds nothing.
  EXPECT_FALSE(index.find("/w/folder-0/note-5000.md").has_value());
}

}  // namespace
}  // namespace nimbrook::metadata

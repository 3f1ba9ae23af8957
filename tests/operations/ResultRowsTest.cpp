// SPDX-License-Identifier: MIT
#include "operations/ResultRows.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "support/ResultRowsFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::operations {
namespace {

using records::ResultRow;
using records::Results;
using records::RowProjection;
using testing::results::Match;

using testing::results::kUpdated;
using testing::results::match;
using testing::results::payload;
using testing::results::row;

// The rows of a result: a workspace of five documents, files in evaluator order.
class ResultRowsTest : public ::testing::Test {
 protected:
  // Each of the five entries has status "done" and n equal to its number. Only n1 has a real
  // title, and n2 has an empty list as title plus a null "none" key, so rows can show what each
  // kind of value turns into. Each file shares the modification time kUpdated.
  void SetUp() override {
    snapshot.workspaceRoot = "/w";
    for (int i = 1; i <= 5; ++i) {
      metadata::MetadataIndexEntry entry;
      entry.path = "/w/n" + std::to_string(i) + ".md";
      entry.frontmatter.emplace("status", metadata::FrontmatterValue::string("done"));
      entry.frontmatter.emplace("n", metadata::FrontmatterValue::number(i));
      if (i == 1) {
        entry.frontmatter.emplace("title", metadata::FrontmatterValue::string("First"));
      }
      if (i == 2) {
        entry.frontmatter.emplace("title", metadata::FrontmatterValue::list({}));
        entry.frontmatter.emplace("none", metadata::FrontmatterValue::null());
      }
      snapshot.entries.push_back(entry);
      query::FileRef file;
      file.path = entry.path;
      file.basename = "n" + std::to_string(i);
      file.modifiedAt = kUpdated;
      result.files.push_back(file);
    }
    result.count = 5;
  }

  // The rows made, and whether the limit cut them.
  struct Made {
    std::vector<ResultRow> rows;
    bool truncated = false;
  };

  // Builds the lazy row source over the fixture's result, snapshot and matches, passing nullptr as
  // the first argument. root can be overridden to test trailing slashes.
  records::RowSource source(std::optional<int64_t> limit, const RowProjection& projection,
                            const std::string& root = "/w") const {
    return ResultRows::source(nullptr, result, snapshot, root, limit, matches, projection);
  }

  // Drains the source into an empty Results through records::withRows and keeps only the rows and
  // the truncated flag.
  Made rows(std::optional<int64_t> limit, RowProjection projection = RowProjection{},
            const std::string& root = "/w") const {
    Results made = records::withRows(Results{}, source(limit, projection, root));
    return Made{std::move(made.results), made.truncated};
  }

  metadata::MetadataIndexQuerySnapshot snapshot;
  query::ViewResult result;
  query::BodySearch::MatchesByPath matches;
};

TEST_F(ResultRowsTest, LimitCutsAndMarksTruncation) {
  struct Case {
    std::optional<int64_t> limit;
    size_t rows;
    bool truncated;
  };
  // truncated is true only when the limit left files out: a limit of 2 or 0 cuts, while 5, 9 or no
  // limit does not. A negative limit behaves like no limit.
  const Case cases[] = {
      {std::nullopt, 5, false}, {2, 2, true}, {0, 0, true}, {5, 5, false}, {9, 5, false}, {-1, 5, false}};
  for (const auto& c : cases) {
    const auto answer = rows(c.limit);
    // The limit is printed with failures, with 99 standing for no limit.
    EXPECT_EQ(answer.rows.size(), c.rows) << c.limit.value_or(99);
    EXPECT_EQ(answer.truncated, c.truncated) << c.limit.value_or(99);
  }
}

TEST_F(ResultRowsTest, FillsRowsFromTheSnapshot) {
  // This file lies outside /w and has no snapshot entry, so its row keeps the absolute path and
  // has empty frontmatter.
  query::FileRef outside;
  outside.path = "/elsewhere/x.json";
  outside.basename = "x";
  result.files.push_back(outside);
  matches["/w/n1.md"] = {match(4, "hit")};

  // Rows must be identical whether the root is given with or without a trailing slash.
  for (const std::string root : {"/w", "/w/"}) {
    const auto answer = rows(std::nullopt, RowProjection{}, root);
    ASSERT_EQ(answer.rows.size(), 6u);
    const auto& first = answer.rows[0];
    EXPECT_EQ(first.path, "n1.md");
    EXPECT_EQ(first.title, "First");
    EXPECT_EQ(first.updatedAt, kUpdated);
    EXPECT_EQ(first.nimbrookLink, "nimbrook://open?root=/w&path=n1.md");
    // Frontmatter values become lists of strings: the number 1 reads "1", and the null "none"
    // becomes a present but empty list.
    EXPECT_EQ(first.frontmatter.at("n"), std::vector<std::string>{"1"});
    EXPECT_EQ(first.matches, std::vector<Match>{match(4, "hit")});
    const auto& second = answer.rows[1];
    EXPECT_EQ(second.title, std::nullopt);  // an empty title list gives no title
    EXPECT_EQ(second.frontmatter.at("none"), std::vector<std::string>{});
    EXPECT_EQ(second.matches, std::nullopt);
    const auto& last = answer.rows[5];
    EXPECT_EQ(last.path, "/elsewhere/x.json");
    EXPECT_TRUE(last.frontmatter.empty());
    EXPECT_EQ(last.nimbrookLink, "nimbrook://open?root=/w&path=/elsewhere/x.json");
  }
}

TEST_F(ResultRowsTest, DatesAndLinksReadAsTheRecordsGiveThem) {
  // A date value's text is its UTC day, as the value itself gives it, in
  // every era (Julian days before 1582, years past 9999, fractions of a second).
  const std::vector<double> unixSeconds{
      -62135596800.0, -12219292801.0, -12219292800.0, -11676096000.5, -0.5, 0.0,
      1738314300.25,  253402300799.9, 253402300800.0, 1e12,
  };
  // Ten dates from d0 to d9 are put on n1, and its title becomes a date as well. Each row value
  // must equal the value's own stringValues, and a date title reads as its day text.
  auto& entry = snapshot.entries[0];
  for (size_t i = 0; i < unixSeconds.size(); ++i) {
    entry.frontmatter.insert_or_assign(
        "d" + std::to_string(i), metadata::FrontmatterValue::date(platform::Date::fromUnixSeconds(unixSeconds[i])));
  }
  entry.frontmatter.insert_or_assign("title", metadata::FrontmatterValue::date(platform::Date::fromUnixSeconds(0)));
  const auto answer = rows(std::nullopt);
  for (const auto& [key, value] : entry.frontmatter) {
    EXPECT_EQ(answer.rows[0].frontmatter.at(key), value.stringValues()) << key;
  }
  EXPECT_EQ(answer.rows[0].title, "1970-01-01");
  // The link is the one the builder makes, whatever the label.
  for (size_t i = 0; i < result.files.size(); ++i) {
    const auto& file = result.files[i];
    EXPECT_EQ(answer.rows[i].nimbrookLink,
              NimbrookLinkBuilder::build({"any label", "/w", file.path, std::nullopt, std::nullopt}).raw);
  }
}

TEST_F(ResultRowsTest, ManyRowsKeepTheirOrderAndEntries) {
  // Enough rows (and entries) to be made and found in several runs; one path
  // twice (the first entry wins).
  for (int i = 6; i <= 5000; ++i) {
    metadata::MetadataIndexEntry entry;
    entry.path = "/w/m" + std::to_string(i) + ".md";
    entry.frontmatter.emplace("n", metadata::FrontmatterValue::number(i));
    snapshot.entries.push_back(entry);
    query::FileRef file;
    file.path = entry.path;
    result.files.push_back(file);
  }
  // A second entry for n3's path, with n set to -1, is appended at the end of the snapshot, and
  // n3's file is listed again last. That last row must still show n "3", from the earlier entry.
  metadata::MetadataIndexEntry repeated = snapshot.entries[2];
  repeated.frontmatter.insert_or_assign("n", metadata::FrontmatterValue::number(-1));
  snapshot.entries.push_back(repeated);
  result.files.push_back(result.files[2]);
  const auto answer = rows(std::nullopt);
  ASSERT_EQ(answer.rows.size(), result.files.size());
  for (size_t i = 0; i < result.files.size(); ++i) {
    // Row paths are relative to the root, so prefixing "/w/" restores each file's path in file
    // order.
    EXPECT_EQ("/w/" + answer.rows[i].path, result.files[i].path);
  }
  EXPECT_EQ(answer.rows.back().frontmatter.at("n"), std::vector<std::string>{"3"});
  // Files 0 to 4 are n1 to n5 and index 5 is m6, so index 500 holds m501 and its n is "501".
  EXPECT_EQ(answer.rows[500].frontmatter.at("n"), std::vector<std::string>{std::to_string(501)});
}

TEST_F(ResultRowsTest, JsonWrittenAsRowsAreMadeIsTheJsonOfTheRows) {
  // Adds 395 files that cycle through n1 to n5 (i % 5 + 1), making 400 rows, each path with a
  // snapshot entry.
  for (int i = 6; i <= 400; ++i) {  // several runs of rows
    query::FileRef file;
    file.path = "/w/n" + std::to_string(i % 5 + 1) + ".md";
    file.modifiedAt = kUpdated;
    result.files.push_back(file);
  }
  matches["/w/n1.md"] = {match(4, "hit")};
  // The header carries a placeholder row and truncated = true. Encoding with a source must replace
  // both with what the source yields, while the view reference is kept as it is.
  Results header = payload({row("ignored.md")}, true);
  header.view = records::ViewRef{"v", "View"};
  // Three projections are tried. The first is the default. The second has only the keys status and
  // missing, with title, updated time and link off. The third has an empty key list with title and
  // updated time on and link off.
  const std::vector<RowProjection> projections{
      RowProjection{},
      RowProjection{std::vector<std::string>{"status", "missing"}, false, false, false},
      RowProjection{std::vector<std::string>{}, true, true, false},
  };
  for (const auto& projection : projections) {
    for (const std::optional<int64_t> limit :
         {std::optional<int64_t>(), std::optional<int64_t>(3), std::optional<int64_t>(0)}) {
      const auto made = rows(limit, projection);
      Results expected = header;
      expected.results = made.rows;
      expected.truncated = made.truncated;
      // Streaming rows into the JSON writer must give the same text as encoding the finished rows,
      // for no limit, a cutting limit of 3 and a limit of 0.
      EXPECT_EQ(records::encodeToString(header, source(limit, projection)), records::encodeToString(expected))
          << limit.value_or(-1);
    }
  }
}

TEST_F(ResultRowsTest, ProjectionChoosesWhatRowsCarry) {
  // Only the status key: no title, updated time or link.
  auto answer = rows(std::nullopt, RowProjection{std::vector<std::string>{"status", "missing"}, false, false, false});
  const auto& first = answer.rows[0];
  EXPECT_EQ(first.frontmatter.size(), 1u);
  EXPECT_EQ(first.frontmatter.at("status"), std::vector<std::string>{"done"});
  EXPECT_FALSE(first.title || first.updatedAt || first.nimbrookLink);

  // Title and link: the whole frontmatter, no updated time.
  answer = rows(std::nullopt, RowProjection{std::nullopt, true, false, true});
  EXPECT_EQ(answer.rows[0].frontmatter.size(), 3u);
  EXPECT_EQ(answer.rows[0].title, "First");
  EXPECT_TRUE(answer.rows[0].nimbrookLink.has_value());
  EXPECT_FALSE(answer.rows[0].updatedAt.has_value());
}

}  // namespace
}  // namespace nimbrook::operations

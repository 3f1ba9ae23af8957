// SPDX-License-Identifier: MIT
// The observers of a context read: the opener's chunk observer and streamed
// reads, the read engine's parse, read and delivery hooks, and the
// operation's metrics.
#include "context/ConfinedReader.hpp"
#include "context/Operation.hpp"
#include "context/ReadEngine.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "metadata/ParseCache.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace nimbrook::context {
namespace {

using Markdown = ConfinedReader::Markdown;
using Chunk = std::pair<std::string, std::size_t>;

struct Stop {};

TEST(ConfinedReadStream, HandsOverEveryChunkAndTellsTheObserver) {
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  std::string content;
  for (int i = 0; content.size() < 150000; ++i) {
    content += "line " + std::to_string(i) + "\n";
  }
  dir.writeFile("w/big.md", content);
  std::vector<Chunk> observed;
  const auto paths = ConfinedReader::make(
      root, {}, [&observed](const std::string& path, std::size_t count) { observed.emplace_back(path, count); });
  const std::vector<Chunk> expected{{"big.md", 65536}, {"big.md", 65536}, {"big.md", content.size() - 131072}};

  const auto file = paths->open("big.md", Markdown::required, true);
  std::string streamed;
  std::vector<std::size_t> sizes;
  file->stream(1 << 20, [&](std::string_view chunk) {
    streamed.append(chunk);
    sizes.push_back(chunk.size());
  });
  EXPECT_EQ(streamed, content);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, content.size() - 131072}));
  EXPECT_EQ(observed, expected);

  // Collecting reads are observed the same way.
  observed.clear();
  EXPECT_EQ(file->read(1 << 20), content);
  EXPECT_EQ(observed, expected);

  // What the consumer throws ends the read unchanged; the limit still holds.
  observed.clear();
  EXPECT_THROW(file->stream(1 << 20, [](std::string_view) { throw Stop{}; }), Stop);
  EXPECT_EQ(observed.size(), 1u);
  try {
    file->stream(1000, [](std::string_view) { ADD_FAILURE() << "a chunk beyond the limit"; });
    ADD_FAILURE() << "streamed beyond its limit";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(error.errorCase(), ConfinedReadErrorCase::inputLimit);
  }

  // A file edited after the open is refused before any chunk is handed over.
  dir.writeFile("w/big.md", content + "more\n");
  try {
    file->stream(1 << 20, [](std::string_view) { ADD_FAILURE() << "a chunk of a changed file"; });
    ADD_FAILURE() << "streamed a changed file";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(error.errorCase(), ConfinedReadErrorCase::sourceChanged);
  }
}

class ObserversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.makeDir("w");
    dir.writeFile("w/doc.md", "one\ntwo [[other]]\nthree\n");
    dir.writeFile("w/other.md", "other\n");
  }
  static Request request(std::string path, RelationMode relations, int64_t maxChars = 12000) {
    Request::Fields fields;
    fields.path = std::move(path);
    fields.lines = 1;
    fields.relations = relations;
    fields.maxChars = maxChars;
    return Request::make(fields);
  }
  testing::TempDir dir;
  std::string root;
};

TEST_F(ObserversTest, EngineReportsParsesReadsAndDeliveredPages) {
  ReadEngine reader(ConfinedReader::make(root), metadata::ParseCache{});
  std::vector<std::string> parsed;
  std::vector<std::pair<std::string, int64_t>> reads;
  std::vector<std::pair<std::string, int64_t>> delivered;
  reader.didParse = [&](const std::string& path) { parsed.push_back(path); };
  reader.didReadParsedFile = [&](const std::string& path, int64_t bytes) { reads.emplace_back(path, bytes); };
  reader.didDeliverExcerpt = [&](const std::string& path, int64_t bytes) { delivered.emplace_back(path, bytes); };

  reader.read(request("doc.md", RelationMode::outgoing));
  // The same file again: read afresh, but its parse comes from the cache.
  reader.read(request("doc.md", RelationMode::outgoing));
  // A page without relations or fields needs no parse at all.
  reader.read(request("other.md", RelationMode::none));
  EXPECT_EQ(parsed, (std::vector<std::string>{"doc.md"}));
  EXPECT_EQ(reads, (std::vector<std::pair<std::string, int64_t>>{{"doc.md", 24}, {"doc.md", 24}, {"other.md", 6}}));
  EXPECT_EQ(delivered, (std::vector<std::pair<std::string, int64_t>>{{"doc.md", 4}, {"doc.md", 4}, {"other.md", 6}}));
  EXPECT_EQ(reader.parseCount(), 1);
}

TEST_F(ObserversTest, OperationReportsMetricsOfEachAnsweredRun) {
  std::vector<OperationMetrics> reported;
  Operation::Run run;
  run.workspaceRoot = root;
  run.noCache = true;
  run.onMetrics = [&reported](const OperationMetrics& metrics) { reported.push_back(metrics); };

  Operation::execute(request("doc.md", RelationMode::outgoing), run);
  Operation::executeCompact(request("doc.md", RelationMode::both), run);
  Operation::execute(request("gone.md", RelationMode::outgoing), run);
  // A run that ends in an error reports nothing.
  EXPECT_THROW(Operation::execute(request("doc.md", RelationMode::outgoing, 10), run), Error);
  // The scan reads the one other file, which cannot name the anchor: only
  // the anchor is parsed.
  const int64_t scanned = 24 + 6;
  EXPECT_EQ(reported, (std::vector<OperationMetrics>{{1, 24, true}, {1, scanned, true}, {0, 0, false}}));
}

TEST_F(ObserversTest, BudgetRetryReadsTheSourceOnce) {
  // The figure of a budget error is checked by fitting again at that budget;
  // that second fit must reuse the page already read: a supplied reader sees
  // one read and one delivered page, and its total read budget (just the
  // file) is not exceeded by a second read.
  ReadEngine reader(ConfinedReader::make(root), metadata::ParseCache{});
  reader.totalReadLimit = 24;
  std::vector<std::pair<std::string, int64_t>> reads;
  std::vector<std::pair<std::string, int64_t>> delivered;
  reader.didReadParsedFile = [&](const std::string& path, int64_t bytes) { reads.emplace_back(path, bytes); };
  reader.didDeliverExcerpt = [&](const std::string& path, int64_t bytes) { delivered.emplace_back(path, bytes); };
  Operation::Run run;
  run.workspaceRoot = root;
  run.noCache = true;

  int64_t needed = 0;
  try {
    Operation::execute(request("doc.md", RelationMode::outgoing, 10), run, &reader);
    ADD_FAILURE() << "a page of 10 characters";
  } catch (const Error& error) {
    ASSERT_EQ(error.code(), ErrorCode::budgetTooSmall);
    ASSERT_TRUE(error.requiredLimits());
    needed = error.requiredLimits()->at("max_chars");
  }
  EXPECT_EQ(reads, (std::vector<std::pair<std::string, int64_t>>{{"doc.md", 24}}));
  EXPECT_EQ(delivered, (std::vector<std::pair<std::string, int64_t>>{{"doc.md", 4}}));
  EXPECT_EQ(reader.totalBytesRead(), 24);
  EXPECT_FALSE(reader.totalReadLimitExceeded());
  // The figure still holds for a fresh run.
  EXPECT_NO_THROW(Operation::execute(request("doc.md", RelationMode::outgoing, needed), run));
}

// The snapshot and the context reader share the parse cache, and each keeps
// the other's records. A scan parses only its anchor and the documents that
// may name it, and reads the cache only when their bytes outweigh it: an
// agent that alternates queries and incoming scans has nothing parsed again
// but those few documents, and the cache is not rewritten at every switch.
TEST_F(ObserversTest, QueriesAndScansKeepEachOthersCacheRecords) {
  using metadata::ParseCache;
  testing::TempDir data;
  const std::string cache = ParseCache::cacheURL(root, data.path());
  std::vector<int64_t> parses;
  Operation::Run run;
  run.workspaceRoot = root;
  run.cacheURL = cache;
  run.onMetrics = [&parses](const OperationMetrics& metrics) { parses.push_back(metrics.parseCount); };
  const auto scan = [&] { Operation::execute(request("other.md", RelationMode::incoming), run); };
  const auto query = [&] { metadata::LiveSnapshot::liveSnapshot(root, cache, platform::Date{800'000'000}); };
  const auto cacheText = [&] {
    std::ifstream in(cache, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  scan();
  query();
  const std::string afterQuery = cacheText();
  scan();
  query();
  scan();
  // Each scan parsed the anchor and the document that names it; only the
  // first, which found no cache to read, wrote one.
  EXPECT_EQ(parses, (std::vector<int64_t>{2, 2, 2}));
  EXPECT_EQ(cacheText(), afterQuery);

  // The snapshot keeps the context records of the files it lists, and only those.
  dir.writeFile("w/third.md", "third\n");
  ASSERT_EQ(::unlink((root + "/doc.md").c_str()), 0);
  query();
  const auto kept = ParseCache::load(cache);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->records.contains(ParseCache::contextKey(root + "/other.md")));
  EXPECT_FALSE(kept->records.contains(ParseCache::contextKey(root + "/doc.md")));
  EXPECT_TRUE(kept->records.contains(root + "/third.md"));
  scan();
  EXPECT_EQ(parses.back(), 1);  // the anchor alone: the new file cannot name it
}

// Documents that may name the anchor and outweigh the cache file make the
// scan read the cache and take their parses from it.
TEST_F(ObserversTest, AScanReadsTheCacheWhenItsDocumentsOutweighIt) {
  using metadata::ParseCache;
  dir.writeFile("w/long.md", "see [[other]]\n" + std::string(64 * 1024, 'x') + "\n");
  testing::TempDir data;
  std::vector<int64_t> parses;
  Operation::Run run;
  run.workspaceRoot = root;
  run.cacheURL = ParseCache::cacheURL(root, data.path());
  run.onMetrics = [&parses](const OperationMetrics& metrics) { parses.push_back(metrics.parseCount); };
  const auto scan = [&] { return Operation::execute(request("other.md", RelationMode::incoming), run); };
  const auto first = scan();
  const auto second = scan();
  // The first found no cache and parsed the three. The second parsed the
  // anchor and the short document, which cost less to parse than the cache
  // to read, and took the long document's parse from the cache.
  EXPECT_EQ(parses, (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(first.result.relations.size(), 2u);
  EXPECT_EQ(first.result.relations, second.result.relations);
}

// A scan keeps of the cached records only their scalars; a read that needs
// the whole parse of a file still gets all of it from the cache, without
// parsing.
TEST_F(ObserversTest, AReadForAPageGetsTheWholeCachedParse) {
  using metadata::ParseCache;
  dir.writeFile("w/tagged.md", "---\nstatus: open\n---\n#idea for @ana, see [[other]]\n");
  testing::TempDir data;
  Operation::Run run;
  run.workspaceRoot = root;
  run.cacheURL = ParseCache::cacheURL(root, data.path());
  Operation::execute(request("other.md", RelationMode::incoming), run);

  ReadEngine fresh(ConfinedReader::make(root), ParseCache{});
  const metadata::MetadataIndexEntry expected = fresh.readParsedFile("tagged.md", 1 << 20, true).parsed->entry;
  ASSERT_FALSE(expected.tags.empty());
  ASSERT_FALSE(expected.mentions.empty());

  ParseCache::Decoding decoding;
  decoding.owner = ParseCache::Decoding::Owner::none;
  auto stored = ParseCache::loadRecords(*run.cacheURL, decoding);
  ASSERT_TRUE(stored.has_value());
  ReadEngine cached(ConfinedReader::make(root), ParseCache{});
  cached.useStoredRecords(std::move(*stored));
  EXPECT_EQ(cached.readParsedFile("tagged.md", 1 << 20, true).parsed->entry, expected);
  EXPECT_EQ(cached.parseCount(), 0);
}

}  // namespace
}  // namespace nimbrook::context

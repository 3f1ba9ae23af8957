// SPDX-License-Identifier: MIT
#include "search/Operation.hpp"

#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "search/Cache.hpp"
#include "search/Tokenizer.hpp"
#include "support/FileChanges.hpp"
#include "support/ReadFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using platform::Date;

/// Sets budgets wide enough that every file is read in one batch (as
/// opposed to the defaults, under which files are opened a few at a time
/// and the budgets settled between).
void widenBudgets(Request::Arguments& arguments) {
  arguments.maxScanFiles = 10000000;
  arguments.maxScanBytes = 100000000000;
}

/// Searches over a small workspace with the cache, the search's start set
/// at will: files become "settled" (older than the start by some seconds)
/// without waiting. With the default budgets, or (the parameter) wide ones.
class SearchStampTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dir.writeFile("w/notes/garden.md", "# Garden\n\nTomatoes need sun and water.\n");
    m_dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the tomatoes with garlic.\n");
    m_dir.writeFile("w/other.md", "Nothing about vegetables here.\n");
  }

  std::string root() const { return m_dir.join("w"); }
  std::string cacheFile() const { return m_dir.join("data/cache.bin"); }

  /// The results' paths and excerpts of a search for `query` started at
  /// `start`; throws what the search throws.
  std::vector<std::string> search(const std::string& query, Date start) const {
    const Operation::Output output =
        Operation::executePresented(Request::make(argumentsFor(query)), Presentation::full, environmentAt(start));
    std::vector<std::string> found;
    for (const Payload::Result& result : std::get<FullFitter::FittedOutput>(output.fitted).payload.results) {
      found.push_back(result.source.path + ": " + result.excerpt.text);
    }
    return found;
  }

  /// A request for `query` under the budgets of the parameter.
  Request::Arguments argumentsFor(const std::string& query) const {
    Request::Arguments arguments;
    arguments.query = query;
    if (GetParam()) {
      widenBudgets(arguments);
    }
    return arguments;
  }

  /// A search of the workspace with the cache, started at `start`.
  Operation::Environment environmentAt(Date start) const {
    Operation::Environment environment;
    environment.workspaceRoot = root();
    environment.workspaceID = "00000000-0000-4000-8000-000000000001";
    environment.cacheURL = cacheFile();
    environment.now = start;
    environment.userHandle = "me";
    environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
    return environment;
  }

  /// Writes `text` over the workspace file `relative` in place (the same
  /// size as before) and puts its times back: only its change time tells
  /// the write.
  void rewriteKeepingTimes(const std::string& relative, const std::string& text) const {
    nimbrook::testing::rewriteKeepingTimes(m_dir.join("w/" + relative), text);
  }

  /// A start an hour after now: every file has settled.
  static Date later() { return Date{Date::now().secondsSinceReferenceDate + 3600}; }

  std::optional<Cache> loaded() const { return Cache::load(cacheFile(), root()); }

  testing::TempDir m_dir;
};

TEST_P(SearchStampTest, RecordsGetAStampOnlyOnceTheirFileHasSettled) {
  // More files than are worth a write of their stamps alone.
  for (int i = 0; i < 20; ++i) {
    m_dir.writeFile("w/more/n" + std::to_string(i) + ".md", "Tomatoes, note " + std::to_string(i) + ".\n");
  }
  ASSERT_FALSE(search("tomatoes", Date::now()).empty());
  // Just written: the file clock may not have moved since.
  ASSERT_TRUE(loaded().has_value());
  EXPECT_FALSE(loaded()->file("notes/garden.md")->stamp.has_value());
  // Settled: the next run stamps every record.
  ASSERT_FALSE(search("tomatoes", later()).empty());
  const auto stamped = loaded();
  ASSERT_TRUE(stamped.has_value());
  for (const Cache::File& file : stamped->files()) {
    EXPECT_TRUE(file.stamp.has_value()) << file.path;
  }
  const auto status = platform::statNoFollow(m_dir.join("w/other.md"));
  ASSERT_TRUE(status.hasValue());
  EXPECT_EQ(stamped->file("other.md")->stamp,
            (Cache::Stamp{status->device, status->inode, status->size, status->modificationTimeNanoseconds,
                          status->changeTimeNanoseconds}));
}

TEST_P(SearchStampTest, AFewStampsWaitForTheNextChangeToBeWritten) {
  ASSERT_EQ(search("tomatoes", Date::now()).size(), 2U);
  const auto identity = [&] {
    const auto status = platform::statNoFollow(cacheFile());
    return status ? std::pair(status->inode, status->changeTimeNanoseconds) : std::pair(uint64_t{0}, int64_t{0});
  };
  const auto written = identity();
  // Three files settled since: not worth writing the cache for.
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  EXPECT_EQ(identity(), written);
  EXPECT_FALSE(loaded()->file("other.md")->stamp.has_value());
  // A change writes the cache, with the stamps of the files that waited.
  m_dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the potatoes with garlic.\n");
  ASSERT_EQ(search("tomatoes", later()).size(), 1U);
  EXPECT_NE(identity(), written);
  const auto stamped = loaded();
  ASSERT_TRUE(stamped.has_value());
  for (const Cache::File& file : stamped->files()) {
    EXPECT_TRUE(file.stamp.has_value()) << file.path;
  }
}

TEST_P(SearchStampTest, AStampedFileIsTakenFromTheCacheAndProvenWhenItBecomesAResult) {
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  // A record of other bytes under the stamp of other.md: the search ranks
  // what the record says without reading the file; the result's check of
  // the file's bytes against the record's digest shows the record wrong,
  // and the file is read after all: it holds no bananas, and its record is
  // made again from its bytes.
  const auto cache = loaded();
  ASSERT_TRUE(cache.has_value());
  const Cache::File& other = *cache->file("other.md");
  const std::string forged = "Bananas are something else now\n";
  ASSERT_EQ(forged.size(), other.stamp->size);
  Cache::Records records;
  records.emplace("other.md",
                  *Cache::Record::make(platform::sha256Hex(forged), nullptr, Passages::segment(forged), other.stamp));
  Cache::save(
      cacheFile(), root(), &*cache, [](const Cache::File&) { return true; }, records);
  EXPECT_TRUE(search("bananas", later()).empty());
  EXPECT_EQ(loaded()->file("other.md")->digest, other.digest);
  // Without a stamp the file is read, and holds no bananas.
  records.clear();
  records.emplace("other.md",
                  *Cache::Record::make(platform::sha256Hex(forged), nullptr, Passages::segment(forged), std::nullopt));
  const auto forgedCache = loaded();
  Cache::save(
      cacheFile(), root(), &*forgedCache, [](const Cache::File&) { return true; }, records);
  EXPECT_TRUE(search("bananas", later()).empty());
}

TEST_P(SearchStampTest, ARewriteThatPutsTheSizeAndModificationTimeBackIsStillSeen) {
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  rewriteKeepingTimes("notes/kitchen.md", "# Kitchen\n\nRoast the potatoes with garlic.\n");
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_EQ(search("tomatoes", later()), (std::vector<std::string>{"notes/garden.md: # Garden\n\nTomatoes need sun "
                                                                   "and water."}));
  EXPECT_EQ(search("potatoes", later()).size(), 1U);
}

// A result's file rewritten in place after it was read, keeping its size
// and its modification time, is caught before the answer is emitted (its
// change time moved): the search ends with `source_changed` rather than
// name a revision the file no longer holds.
TEST_P(SearchStampTest, AResultRewrittenWithItsTimesPutBackBeforeEmissionIsCaught) {
  // No cache: the file is read in this run, and only the check before
  // emission stands between its old bytes and the answer.
  Operation::Environment environment = environmentAt(later());
  environment.cacheURL.reset();
  environment.hooks.beforeOutput = [&](const std::string&) {
    rewriteKeepingTimes("notes/kitchen.md", "# Kitchen\n\nRoast the potatoes with garlic.\n");
  };
  try {
    Operation::executePresented(Request::make(argumentsFor("roast")), Presentation::full, environment);
    ADD_FAILURE() << "the answer was emitted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::sourceChanged);
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, SearchStampTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& budgets) {
                           return budgets.param ? "Wide" : "Default";
                         });

/// What a search answers, but for the time it ran: its results, the corpus
/// it saw and its coverage.
std::string answerOf(const Operation::Output& output) {
  const Payload& payload = std::get<FullFitter::FittedOutput>(output.fitted).payload;
  std::string text = payload.corpus.manifestDigest + " " + std::to_string(payload.corpus.passages) + " " +
                     std::to_string(payload.coverage.filesRead) + " " + std::to_string(payload.coverage.bytesRead);
  for (const Payload::Result& result : payload.results) {
    text += "\n" + result.source.path + " " + result.source.revision + " " + std::to_string(result.score) + " " +
            result.excerpt.text;
  }
  return text;
}

TEST(SearchCacheTest, AnswersWithTheCacheEqualThoseWithoutItAsFilesChange) {
  // Enough notes that their postings go into one base index; then edits,
  // additions and removals, each answered with and without the cache, and
  // twice with it (the second time from the stamps).
  testing::TempDir dir;
  const std::vector<std::string> words = {"alpha", "budget", "cache", "delta", "echo", "fox", "golf"};
  const auto note = [&](int i, int salt) {
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    for (int j = 0; j < 40; ++j) {
      text += words[static_cast<std::size_t>((i * 7 + j * 3 + salt) % 7)] + (j % 9 == 8 ? ".\n\n" : " ");
    }
    return text;
  };
  for (int i = 0; i < 40; ++i) {
    dir.writeFile("w/f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".md", note(i, 0));
  }
  const std::string root = dir.join("w");
  const std::string cacheFile = dir.join("data/cache.bin");
  bool wide = false;
  const auto search = [&](bool cached) {
    Request::Arguments arguments;
    arguments.query = "budget echo";
    arguments.limit = 10;
    arguments.noCache = !cached;
    if (wide) {
      widenBudgets(arguments);
    }
    Operation::Environment environment;
    environment.workspaceRoot = root;
    environment.workspaceID = "00000000-0000-4000-8000-000000000001";
    if (cached) {
      environment.cacheURL = cacheFile;
    }
    // An hour on: every file has settled, and gets a stamp.
    environment.now = Date{Date::now().secondsSinceReferenceDate + 3600};
    environment.userHandle = "me";
    environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
    return answerOf(Operation::executePresented(Request::make(arguments), Presentation::full, environment));
  };
  // Each step under both budgets: the cache written by one is read by the
  // other.
  const auto check = [&](const std::string& step) {
    for (const bool budgets : {false, true}) {
      wide = budgets;
      const std::string fresh = search(false);
      EXPECT_EQ(search(true), fresh) << step << (wide ? ", wide budgets" : "");
      EXPECT_EQ(search(true), fresh) << step << ", again" << (wide ? ", wide budgets" : "");
    }
  };
  check("first");
  const auto cache = Cache::load(cacheFile, root);
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->files().front().baseNumber.has_value());
  EXPECT_TRUE(cache->files().front().stamp.has_value());
  dir.writeFile("w/f1/n5.md", note(5, 3));
  check("one note edited");
  dir.writeFile("w/f2/n40.md", note(40, 1));
  check("one note added");
  ASSERT_EQ(::unlink(dir.join("w/f0/n8.md").c_str()), 0);
  check("one note removed");
  for (int i = 10; i < 30; ++i) {
    dir.writeFile("w/f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".md", note(i, 2));
  }
  check("twenty notes edited");
}

/// A workspace of twenty settled notes whose cache holds a base index (with
/// a metadata entry in every piece) and one note outside it, and searches
/// with and without the cache: the answer of a search whose cache file was
/// damaged anywhere is that of the search without it, and the cache heals.
class DamagedCacheTest : public ::testing::Test {
 protected:
  static constexpr const char* kWords[] = {"alfa",  "bravo", "charlie", "delta", "echo",   "foxtrot", "golf",
                                           "hotel", "india", "juliett", "kilo",  "lima",   "mike",    "november",
                                           "oscar", "papa",  "quebec",  "romeo", "sierra", "tango"};

  static std::string note(const std::string& word, bool done, const std::string& extra = "") {
    return "---\nstatus: " + std::string(done ? "done" : "open") + "\n---\n# Heading " + word +
           "\n\nEvery note mentions the zebra and " + word + ".\n\n## Second part\n\nMore words about " + word +
           " and the meadow." + extra + "\n";
  }

  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
      m_dir.writeFile("w/notes/" + std::string(kWords[i]) + ".md", note(kWords[i], i % 2 == 0));
    }
    // Every note read and its base built at once; then one note edited,
    // which stays outside the base with its own postings.
    search(whereQuery(), true);
    m_dir.writeFile("w/notes/tango.md", note("tango", false, " A xylophone too."));
    search(whereQuery(), true);
    m_pristine = *testing::readFile(cacheFile());
    const auto cache = Cache::decode(std::make_shared<const std::string>(m_pristine), root());
    ASSERT_TRUE(cache.has_value());
    ASSERT_TRUE(cache->file("notes/kilo.md")->baseNumber.has_value());
    ASSERT_TRUE(cache->file("notes/kilo.md")->hasEntry);
    ASSERT_TRUE(cache->file("notes/kilo.md")->stamp.has_value());
    ASSERT_FALSE(cache->file("notes/tango.md")->baseNumber.has_value());
    // The first term of the base in byte order has the first list: it is
    // asked for, so that the list is read.
    for (const char* word : kWords) {
      const Passages::Segmentation segmentation = Passages::segment(note(word, false));
      for (std::size_t t = 0; t < segmentation.terms.size(); ++t) {
        const std::string term(segmentation.terms[t]);
        m_firstTerm = m_firstTerm.empty() ? term : std::min(m_firstTerm, term);
      }
    }
  }

  std::string root() const { return m_dir.join("w"); }
  std::string cacheFile() const { return m_dir.join("data/cache.bin"); }

  /// Every note is a hit: every piece is read for its passages, and every
  /// list of the query's terms.
  Request::Arguments plainQuery() const {
    Request::Arguments arguments;
    arguments.query = "zebra " + m_firstTerm;
    arguments.limit = 50;
    return arguments;
  }
  /// Every note's entry is read for the rule.
  Request::Arguments whereQuery() const {
    Request::Arguments arguments;
    arguments.query = "zebra " + m_firstTerm;
    arguments.whereRules = {"status = done"};
    arguments.limit = 50;
    return arguments;
  }

  /// The body of a search, the times it observed left out; throws what the
  /// search throws.
  std::string search(Request::Arguments arguments, bool cached) const {
    arguments.noCache = !cached;
    Operation::Environment environment;
    environment.workspaceRoot = root();
    environment.workspaceID = "00000000-0000-4000-8000-000000000001";
    if (cached) {
      environment.cacheURL = cacheFile();
    }
    // An hour on: every note has settled, and its record has a stamp.
    environment.now = Date{Date::now().secondsSinceReferenceDate + 3600};
    environment.userHandle = "me";
    environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
    const Operation::Output output =
        Operation::executePresented(Request::make(arguments), Presentation::full, environment);
    return std::regex_replace(output.body(), std::regex("\"observed_(from|to)\":\"[^\"]*\""), "");
  }

  testing::TempDir m_dir;
  std::string m_pristine;
  std::string m_firstTerm;
};

/// Where the parts of a pristine cache file lie.
struct Layout {
  const std::string& bytes;
  const Cache& cache;

  std::size_t tailAt() const {
    uint64_t length = 0;
    for (std::size_t i = bytes.size() - 16; i < bytes.size() - 8; ++i) {
      length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return bytes.size() - 16 - static_cast<std::size_t>(length);
  }
  /// The first byte of the base's head in the tail: after the root and the
  /// versions with their lengths, the base's identity, where its lists lie,
  /// its term count and the head's length.
  std::size_t headAt() const {
    return tailAt() + 4 + 64 + 4 + Cache::kMetadataParserVersion.size() + 4 + Tokenizer::kVersion.size() + 4 +
           Passages::kVersion.size() + 8 + 3 * 8 + 8;
  }
  /// The lists follow the last piece.
  std::size_t listsAt() const {
    uint64_t end = 0;
    for (const Cache::File& file : cache.files()) {
      end = std::max(end, file.pieceAt + file.pieceSize);
    }
    return static_cast<std::size_t>(end);
  }
  /// Where `text` first occurs from `from` on, before `to`.
  std::size_t find(std::string_view text, std::size_t from, std::size_t to) const {
    const std::size_t at = bytes.find(text, from);
    EXPECT_TRUE(at != std::string::npos && at + text.size() <= to) << text;
    return at;
  }
  std::size_t inTail(std::string_view text) const { return find(text, tailAt(), bytes.size()); }
  std::size_t inPiece(std::string_view path, std::string_view text) const {
    const Cache::File& file = *cache.file(path);
    return find(text, static_cast<std::size_t>(file.pieceAt), static_cast<std::size_t>(file.pieceAt + file.pieceSize));
  }
  std::size_t pieceAt(std::string_view path) const { return static_cast<std::size_t>(cache.file(path)->pieceAt); }
  std::size_t pieceEnd(std::string_view path) const {
    return static_cast<std::size_t>(cache.file(path)->pieceAt + cache.file(path)->pieceSize);
  }
};

TEST_F(DamagedCacheTest, AnyChangedByteGivesTheAnswerWithoutTheCacheAndTheCacheHeals) {
  const auto pristine = Cache::decode(std::make_shared<const std::string>(m_pristine), root());
  ASSERT_TRUE(pristine.has_value());
  const Layout layout{m_pristine, *pristine};
  const std::string kiloDigest(pristine->file("notes/kilo.md")->digest);
  // A place in the file, or a change of its length.
  const struct {
    const char* name;
    std::function<std::size_t()> at;
    std::function<std::string(std::string)> change = nullptr;
  } cases[] = {
      {"the magic", [] { return std::size_t{0}; }},
      {"the layout version", [] { return std::size_t{11}; }},
      {"the tail's length", [&] { return m_pristine.size() - 9; }},
      {"the tail's checksum", [&] { return m_pristine.size() - 1; }},
      {"the root's digest", [&] { return layout.tailAt() + 4; }},
      {"the base's head", [&] { return layout.headAt(); }},
      {"a term of the base's table", [&] { return layout.inTail("meadow"); }},
      {"a directory entry's path", [&] { return layout.inTail("notes/kilo.md"); }},
      {"a directory entry's digest", [&] { return layout.inTail(kiloDigest) + 10; }},
      {"a directory entry's stamp", [&] { return layout.inTail(kiloDigest) + 64 + 1 + 20; }},
      {"a postings list", [&] { return layout.listsAt(); }},
      {"a heading's text in a piece", [&] { return layout.inPiece("notes/kilo.md", "Heading kilo"); }},
      {"a passage's place in a piece", [&] { return layout.pieceAt("notes/kilo.md") + 5; }},
      {"the metadata entry in a piece", [&] { return layout.inPiece("notes/kilo.md", "done"); }},
      {"a piece's checksum", [&] { return layout.pieceEnd("notes/kilo.md") - 1; }},
      {"a heading's text in a piece outside the base",
       [&] { return layout.inPiece("notes/tango.md", "Heading tango"); }},
      {"the own postings of a file outside the base",
       [&] { return layout.inPiece("notes/tango.md", "xylophone") + 10; }},
      {"one byte appended", nullptr, [](std::string bytes) { return bytes + '\0'; }},
      {"cut to half", nullptr, [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
  };
  const std::vector<Request::Arguments> queries = {plainQuery(), whereQuery()};
  std::vector<std::string> expected;
  for (const Request::Arguments& query : queries) {
    expected.push_back(search(query, false));
  }
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string damaged = m_pristine;
    if (test.change) {
      damaged = test.change(damaged);
    } else {
      damaged[test.at()] ^= 0x01;
    }
    // Each query meets the damage itself: the other one heals it.
    for (std::size_t q = 0; q < queries.size(); ++q) {
      ASSERT_TRUE(platform::writeFileAtomically(cacheFile(), damaged));
      const auto answer = [&] {
        try {
          return search(queries[q], true);
        } catch (const std::exception& error) {
          return std::string(error.what());
        }
      };
      EXPECT_EQ(answer(), expected[q]) << q;
      // Healed: the file written back is sound whole, and answers again.
      const auto written = testing::readFile(cacheFile());
      ASSERT_TRUE(written.hasValue());
      EXPECT_TRUE(Cache::decode(std::make_shared<const std::string>(*written), root()).has_value()) << q;
      EXPECT_EQ(answer(), expected[q]) << q << ", again";
    }
  }
}

}  // namespace
}  // namespace nimbrook::search

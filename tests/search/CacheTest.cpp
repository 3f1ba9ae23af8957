// SPDX-License-Identifier: MIT
#include "search/Cache.hpp"

#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Digest.hpp"
#include "platform/FileWrites.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Passage = Passages::Passage;
using Record = Cache::Record;
using Compaction = Cache::Compaction;

const std::string kRoot = "/work/space";
const std::string kSource = "# Title\n\nhello world, caf\u00E9 time\n\n## More\n\nhello again\n";
const std::string kOther = "Nothing but a world of words.\n";

std::string digestOf(char c) {
  return std::string(64, c);
}

Record recordOf(const std::string& source, char digest = 'a', const metadata::MetadataIndexEntry* entry = nullptr,
                std::optional<Cache::Stamp> stamp = std::nullopt) {
  std::optional<Record> record = Record::make(digestOf(digest), entry, Passages::segment(source), stamp);
  EXPECT_TRUE(record.has_value());
  return *record;
}

const auto kKeepAll = [](const Cache::File&) { return true; };

std::optional<Cache> decoded(std::string bytes, const std::string& root = kRoot, bool everything = true) {
  return Cache::decode(std::make_shared<const std::string>(std::move(bytes)), root, everything);
}

std::string encoded(const Cache::Records& records, Compaction compaction = Compaction::never,
                    const Cache* loaded = nullptr) {
  const std::optional<std::string> bytes = Cache::encode(kRoot, loaded, kKeepAll, records, compaction);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::string());
}

/// Three files: one with an entry and a stamp.
Cache::Records sampleRecords() {
  metadata::MetadataIndexEntry entry;
  entry.path = kRoot + "/a.md";
  entry.contentHash = digestOf('a');
  Cache::Records records;
  records.emplace("a.md", recordOf(kSource, 'a', &entry, Cache::Stamp{1, 2, 3, 4, 5}));
  records.emplace("b.md", recordOf(kOther, 'b'));
  records.emplace("c/d.md", recordOf(kSource, 'c'));
  return records;
}

/// `value` as eight big-endian bytes.
std::string bigEndian(uint64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes;
}

/// The length of the tail of the cache file `bytes` (its directory and
/// base head and table of terms, at the end before the trailer).
std::size_t tailLengthOf(const std::string& bytes) {
  uint64_t length = 0;
  for (std::size_t i = bytes.size() - 16; i < bytes.size() - 8; ++i) {
    length = (length << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return static_cast<std::size_t>(length);
}

/// `front` (the header and what lies between it and the tail) with `tail`
/// and the trailer that seals it.
std::string sealedFile(const std::string& front, const std::string& tail) {
  return front + tail + bigEndian(tail.size()) + bigEndian(platform::checksum64(tail));
}

/// The hits of `terms` as (file, passage, counts...) rows.
std::vector<std::vector<uint32_t>> rows(const Cache& cache, const std::vector<std::string>& terms) {
  const std::optional<Cache::Hits> hits = cache.find(Cache::Terms(terms));
  EXPECT_TRUE(hits.has_value());
  std::vector<std::vector<uint32_t>> found;
  if (!hits) {
    return found;
  }
  for (std::size_t file = 0; file + 1 < hits->begin.size(); ++file) {
    for (uint32_t at = hits->begin[file]; at < hits->begin[file + 1]; ++at) {
      std::vector<uint32_t> row{static_cast<uint32_t>(file), hits->passages[at].index, hits->passages[at].tokenCount};
      for (std::size_t c = 0; c < hits->columns; ++c) {
        row.push_back(hits->counts[at * hits->columns + c]);
      }
      found.push_back(row);
    }
  }
  return found;
}

TEST(Cache, ADigestIsSixtyFourLowercaseHexDigitsExactly) {
  // Every byte value in every place of an otherwise good digest.
  const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(Cache::isSHA256(good));
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string digest = good;
      digest[at] = c;
      ASSERT_EQ(Cache::isSHA256(digest), hex) << value << " at " << at;
    }
  }
  EXPECT_FALSE(Cache::isSHA256(good.substr(1)));
  EXPECT_FALSE(Cache::isSHA256(good + "0"));
  EXPECT_FALSE(Cache::isSHA256(""));
}

TEST(Cache, AnEmptyCacheIsAHeaderAndAnEmptyDirectory) {
  const std::string bytes = encoded({});
  EXPECT_EQ(bytes.substr(0, 8), "NBSEARCH");
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x00\x00\x00\x07", 4));
  // The magic and version 12; no pieces; a tail of the root's digest and
  // the three versions (107 with their lengths), no base 8 and a directory
  // of one count 1; the trailer 16.
  EXPECT_EQ(tailLengthOf(bytes), 116U);
  EXPECT_EQ(bytes.size(), 144U);
  const auto cache = decoded(bytes);
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->files().empty());
  EXPECT_TRUE(rows(*cache, {"hello"}).empty());
}

TEST(Cache, FilesRoundTripInPathOrderAndQueriesAgreeWithOrWithoutTheBase) {
  const std::string outside = encoded(sampleRecords(), Compaction::never);
  const std::string based = encoded(sampleRecords(), Compaction::always);
  const auto a = decoded(outside);
  const auto b = decoded(based);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  for (const Cache* cache : {&*a, &*b}) {
    ASSERT_EQ(cache->files().size(), 3U);
    EXPECT_EQ(cache->files()[0].path, "a.md");
    EXPECT_EQ(cache->files()[2].path, "c/d.md");
    const Cache::File* first = cache->file("a.md");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->digest, digestOf('a'));
    EXPECT_EQ(first->stamp, (Cache::Stamp{1, 2, 3, 4, 5}));
    ASSERT_TRUE(cache->entry(*first).has_value());
    EXPECT_TRUE(cache->entry(*first)->json.has_value());
    EXPECT_FALSE(cache->file("b.md")->stamp.has_value());
    ASSERT_TRUE(cache->entry(*cache->file("b.md")).has_value());
    EXPECT_FALSE(cache->entry(*cache->file("b.md"))->json.has_value());
    EXPECT_EQ(cache->file("c.md"), nullptr);
    const auto reader = cache->passages(*cache->file("c/d.md"), kSource.size());
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(reader->readShapes() && reader->readHeadings());
    EXPECT_EQ(reader->headingTexts(reader->shape(1).path), (std::vector<std::string>{"Title", "More"}));
  }
  EXPECT_FALSE(a->files()[0].baseNumber.has_value());
  EXPECT_EQ(b->files()[2].baseNumber, std::optional<uint32_t>(2));
  // File, passage, token count, then one count per term asked for.
  const std::vector<std::vector<uint32_t>> expected = {
      {0, 0, 5, 1, 1, 0}, {0, 1, 3, 1, 0, 0}, {1, 0, 6, 0, 1, 0}, {2, 0, 5, 1, 1, 0}, {2, 1, 3, 1, 0, 0}};
  EXPECT_EQ(rows(*a, {"hello", "world", "absent"}), expected);
  EXPECT_EQ(rows(*b, {"hello", "world", "absent"}), expected);
  EXPECT_EQ(rows(*b, {"", "world", "world"}),
            (std::vector<std::vector<uint32_t>>{{0, 0, 5, 0, 1, 0}, {1, 0, 6, 0, 1, 0}, {2, 0, 5, 0, 1, 0}}));
  EXPECT_FALSE(decoded(based, "/other/root").has_value());
}

TEST(Cache, AChangedByteOrTruncationIsCaughtByTheChecksums) {
  for (const Compaction compaction : {Compaction::never, Compaction::always}) {
    const std::string bytes = encoded(sampleRecords(), compaction);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_FALSE(decoded(bytes.substr(0, length)).has_value()) << length;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ 0x01);
      EXPECT_FALSE(decoded(damaged).has_value()) << at;
    }
    EXPECT_FALSE(decoded(bytes + "x").has_value());
  }
}

TEST(Cache, ADamagedListOrPieceLoadsAndFailsOnlyWhatReadsIt) {
  const std::string bytes = encoded(sampleRecords(), Compaction::always);
  const auto intact = decoded(bytes, kRoot, false);
  ASSERT_TRUE(intact.has_value());
  // A piece (of c/d.md): that file's passages and entry cannot be read.
  std::string piece = bytes;
  piece[static_cast<std::size_t>(intact->file("c/d.md")->pieceAt) + 3] ^= 0x01;
  const auto loaded = decoded(piece, kRoot, false);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(decoded(piece, kRoot, true).has_value());
  EXPECT_TRUE(loaded->passages(*loaded->file("a.md"), kSource.size()).has_value());
  EXPECT_TRUE(loaded->find(Cache::Terms({"hello"})).has_value());
  EXPECT_FALSE(loaded->damaged());
  EXPECT_FALSE(loaded->passages(*loaded->file("c/d.md"), kSource.size()).has_value());
  EXPECT_FALSE(loaded->entry(*loaded->file("c/d.md")).has_value());
  EXPECT_TRUE(loaded->damaged());
  // The first list of the base (of "a", first in byte order), just after
  // the last piece: a query for it fails, others do not.
  const Cache::File& last = intact->files().back();
  std::string list = bytes;
  list[static_cast<std::size_t>(last.pieceAt + last.pieceSize)] ^= 0x01;
  const auto damaged = decoded(list, kRoot, false);
  ASSERT_TRUE(damaged.has_value());
  EXPECT_TRUE(damaged->find(Cache::Terms({"hello"})).has_value());
  EXPECT_FALSE(damaged->find(Cache::Terms({"a"})).has_value());
  EXPECT_TRUE(damaged->damaged());
  // A file outside the base is read by every query: with a damaged piece,
  // the query finds nothing in that file and says so.
  std::string outside = encoded(sampleRecords(), Compaction::never);
  const auto unbasedIntact = decoded(outside, kRoot, false);
  ASSERT_TRUE(unbasedIntact.has_value());
  outside[static_cast<std::size_t>(unbasedIntact->file("b.md")->pieceAt) + 5] ^= 0x01;
  const auto unbased = decoded(outside, kRoot, false);
  ASSERT_TRUE(unbased.has_value());
  const auto hits = unbased->find(Cache::Terms({"world"}));
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->damaged, std::vector<uint32_t>{1});
  EXPECT_EQ(rows(*unbased, {"world"}), (std::vector<std::vector<uint32_t>>{{0, 0, 5, 1}, {2, 0, 5, 1}}));
}

TEST(Cache, ForgedCountsAreBoundedByTheBytesLeft) {
  // An empty cache's tail is the root, the versions and "no base" (its
  // last byte is the directory's count): forged directories after them.
  const std::string empty = encoded({});
  const std::string tail = empty.substr(12, tailLengthOf(empty));
  const auto withDirectory = [&](const std::string& directory) {
    return sealedFile(empty.substr(0, 12), tail.substr(0, tail.size() - 1) + directory);
  };
  ASSERT_TRUE(decoded(withDirectory(std::string(1, '\0'))).has_value());
  EXPECT_FALSE(decoded(withDirectory("\x01")).has_value());
  EXPECT_FALSE(decoded(withDirectory(std::string("\xFF\xFF\xFF\xFF\x0F", 5) + std::string(200, 'a'))).has_value());
  // A path length far beyond the directory.
  EXPECT_FALSE(decoded(withDirectory(std::string("\x01\xFF\xFF\x03", 4) + std::string(80, 'a'))).has_value());
  // A tail that would reach into the header.
  std::string longTail = empty;
  longTail[longTail.size() - 9] = '\x75';
  EXPECT_FALSE(decoded(longTail).has_value());
}

TEST(Cache, PathsAreInStrictByteOrderAndNamesDifferingInNormalizationAreTwoFiles) {
  Cache::Records accents;
  accents.emplace("caf\u00E9.md", recordOf(kOther));
  accents.emplace("cafe\u0301.md", recordOf(kOther));
  const auto loaded = decoded(encoded(accents));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->files().size(), 2U);
  // The same directory entry twice (each naming its own copy of the piece,
  // intact) is refused.
  Cache::Records one;
  one.emplace("a.md", recordOf(kOther));
  const std::string single = encoded(one);
  const std::optional<Cache> parsed = decoded(single);
  ASSERT_TRUE(parsed.has_value());
  const Cache::File& file = parsed->files()[0];
  const std::string piece =
      single.substr(static_cast<std::size_t>(file.pieceAt), static_cast<std::size_t>(file.pieceSize));
  const std::string tail = single.substr(12 + piece.size(), tailLengthOf(single));
  // The root and versions (107), "no base" (8), then the directory.
  const std::string directory = tail.substr(115);
  ASSERT_EQ(directory[0], '\x01');
  const std::string twice = tail.substr(0, 115) + "\x02" + directory.substr(1) + directory.substr(1);
  ASSERT_TRUE(decoded(sealedFile(single.substr(0, 12) + piece, tail)).has_value());
  EXPECT_FALSE(decoded(sealedFile(single.substr(0, 12) + piece + piece, twice)).has_value());
}

TEST(Cache, FilesOfEarlierLayoutsAreNotUsed) {
  // Layout 2 held passages without the closing line of an HTML comment,
  // layout 3 another blob, layout 4 links resolved after smart punctuation,
  // layout 5 each file's postings in its own record, layout 6 its
  // directory first and parts that prove nothing of the whole they were
  // read for; a search segments those files again.
  std::string bytes = encoded(sampleRecords());
  for (const char earlier : {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06'}) {
    bytes[11] = earlier;
    EXPECT_FALSE(decoded(bytes).has_value()) << int{earlier};
  }
}

TEST(Cache, RecordsBeyondTheirBoundsAreRefusedOrLoseTheirEntry) {
  EXPECT_FALSE(Record::make(std::string(64, 'A'), nullptr, Passages::segment(kOther)).has_value());
  EXPECT_FALSE(Record::make(digestOf('a').substr(1), nullptr, Passages::segment(kOther)).has_value());
  // An entry whose JSON passes 1 MiB is left out.
  metadata::MetadataIndexEntry huge;
  huge.path = std::string(std::size_t{1} << 20, 'p');
  const Record withoutEntry = recordOf(kOther, 'a', &huge);
  EXPECT_FALSE(withoutEntry.hasEntry);
  Cache::Records records;
  records.emplace(std::string(16385, 'p'), recordOf(kOther));
  EXPECT_FALSE(Cache::encode(kRoot, nullptr, kKeepAll, records).has_value());
  records.clear();
  records.emplace("", recordOf(kOther));
  EXPECT_FALSE(Cache::encode(kRoot, nullptr, kKeepAll, records).has_value());
}

TEST(Cache, AFileOverEightMebibytesIsWrittenAndReadBack) {
  // A piece is bounded by the file alone: one of 9 MiB (here a long
  // heading's text) used to be refused, and the file then segmented again
  // by every search.
  Passages::Segmentation segmentation;
  segmentation.terms = {"word"};
  segmentation.headings.texts = {std::string(std::size_t{9} << 20, 'h')};
  segmentation.headings.paths.push_back({0, 0});
  segmentation.passages.push_back({0, 4, 1, 0, 1, 4, 1, 1});
  segmentation.postings.add(0, 0, 1);
  Cache::Records records;
  records.emplace("big.md", *Record::make(digestOf('b'), nullptr, segmentation));
  EXPECT_GT(records.at("big.md").piece.size(), std::size_t{9} << 20);
  for (const Compaction compaction : {Compaction::never, Compaction::always}) {
    const auto cache = decoded(encoded(records, compaction));
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(rows(*cache, {"word"}), (std::vector<std::vector<uint32_t>>{{0, 0, 1, 1}}));
  }
}

TEST(Cache, ARunKeepsWhatItIsToldAndBuildsTheBaseWhenManyFilesLieOutside) {
  Cache::Records first;
  for (int i = 0; i < 64; ++i) {
    first.emplace("n" + std::to_string(100 + i) + ".md", recordOf(i % 2 == 0 ? kSource : kOther));
  }
  const auto based = decoded(encoded(first, Compaction::always));
  ASSERT_TRUE(based.has_value());
  EXPECT_FALSE(based->wantsRebuild());
  // Sixteen files changed stay outside the base; a seventeenth builds it
  // again, and the answers are the same either way.
  Cache::Records changed;
  for (int i = 0; i < 16; ++i) {
    changed.emplace("n" + std::to_string(100 + i) + ".md", recordOf(i % 2 == 0 ? kOther : kSource, 'c'));
  }
  const auto sixteen = decoded(encoded(changed, Compaction::automatic, &*based));
  ASSERT_TRUE(sixteen.has_value());
  EXPECT_FALSE(sixteen->file("n100.md")->baseNumber.has_value());
  EXPECT_TRUE(sixteen->file("n116.md")->baseNumber.has_value());
  EXPECT_FALSE(sixteen->wantsRebuild());
  changed.emplace("n116.md", recordOf(kOther, 'c'));
  const auto seventeen = decoded(encoded(changed, Compaction::automatic, &*based));
  ASSERT_TRUE(seventeen.has_value());
  EXPECT_TRUE(seventeen->file("n100.md")->baseNumber.has_value());
  EXPECT_EQ(rows(*seventeen, {"hello", "world"}),
            rows(*decoded(encoded(changed, Compaction::never, &*based)), {"hello", "world"}));
  // Files dropped by `keep` are gone; a new one comes in its place in order.
  Cache::Records added;
  added.emplace("n099.md", recordOf(kOther));
  const auto kept = Cache::encode(
      kRoot, &*based, [](const Cache::File& file) { return file.path != "n163.md"; }, added, Compaction::never);
  ASSERT_TRUE(kept.has_value());
  const auto after = decoded(*kept);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->files().size(), 64U);
  EXPECT_EQ(after->files().front().path, "n099.md");
  EXPECT_EQ(after->file("n163.md"), nullptr);
  EXPECT_EQ(after->file("n162.md")->baseNumber, std::optional<uint32_t>(62));
}

TEST(Cache, AChangedRecordKeepsItsPassagesWithANewStampOrEntry) {
  const auto based = decoded(encoded(sampleRecords(), Compaction::always));
  ASSERT_TRUE(based.has_value());
  const Cache::File& file = *based->file("c/d.md");
  const std::string json = R"({"path":"x"})";
  Cache::Records changed;
  changed.emplace("c/d.md", *Record::changed(*based, file, Cache::Stamp{9, 9, 9, 9, 9},
                                             std::make_optional(std::optional<std::string_view>(json))));
  const auto after = decoded(encoded(changed, Compaction::never, &*based));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->file("c/d.md")->stamp, (Cache::Stamp{9, 9, 9, 9, 9}));
  EXPECT_EQ(after->entry(*after->file("c/d.md"))->json, std::optional<std::string_view>(json));
  EXPECT_EQ(rows(*after, {"hello", "world"}), rows(*based, {"hello", "world"}));
  // An entry dropped, the stamp kept.
  changed.clear();
  changed.emplace("a.md", *Record::changed(*based, *based->file("a.md"), std::nullopt,
                                           std::make_optional(std::optional<std::string_view>())));
  const auto dropped = decoded(encoded(changed, Compaction::always, &*based));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->file("a.md")->hasEntry);
  EXPECT_FALSE(dropped->file("a.md")->stamp.has_value());
  EXPECT_EQ(rows(*dropped, {"hello", "world"}), rows(*based, {"hello", "world"}));
}

TEST(Cache, LoadRefusesWhatIsNotARegularFileOfTheRightSize) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/cache.bin";
  Cache::save(path, kRoot, nullptr, kKeepAll, sampleRecords());
  ASSERT_TRUE(Cache::load(path, kRoot).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  const std::string link = dir.path() + "/link.bin";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Cache::load(link, kRoot).has_value());
  const std::string fifo = dir.path() + "/fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Cache::load(fifo, kRoot).has_value());
  EXPECT_FALSE(Cache::load(dir.path(), kRoot).has_value());
  const std::string small = dir.path() + "/small.bin";
  ASSERT_TRUE(platform::writeFileAtomically(small, "NBSEARCH\x00\x00\x00"));
  EXPECT_FALSE(Cache::load(small, kRoot).has_value());
  const std::string huge = dir.path() + "/huge.bin";
  ASSERT_TRUE(platform::writeFileAtomically(huge, "NBSEARCH"));
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Cache::kMaxFileBytes + 1)), 0);
  EXPECT_FALSE(Cache::load(huge, kRoot).has_value());
  EXPECT_FALSE(Cache::load(dir.path() + "/missing.bin", kRoot).has_value());
}

/// Writes `bytes` over the file at `path` in place, as `cp` does: the same
/// file, cut to nothing and written again.
void overwriteInPlace(const std::string& path, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(descriptor, 0);
  const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
  ::close(descriptor);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()));
}

/// What a file's piece gives (its places, headings and entry), or nothing.
std::optional<std::string> pieceOf(const Cache& cache, const Cache::File& file) {
  const auto reader = cache.passages(file, kSource.size());
  if (!reader || !reader->readShapes() || !reader->readHeadings()) {
    return std::nullopt;
  }
  std::string text = std::string(reader->entry().value_or("-"));
  for (std::size_t p = 0; p < reader->passageCount(); ++p) {
    const Passages::PassageShape& shape = reader->shape(p);
    text += " " + std::to_string(shape.startOffset) + "-" + std::to_string(shape.endOffset);
    for (const std::string& heading : reader->headingTexts(shape.path)) {
      text += "/" + heading;
    }
  }
  return text;
}

TEST(Cache, PartsReadAfterTheFileWasRewrittenInPlaceAreTheLoadedOnesOrNone) {
  // An older cache of the same workspace restored over the loaded one (or
  // the file cut short) between the load and the reads of its pieces and
  // lists: each read gives what the loaded file held, or fails its check,
  // never the other file's part, even where that part is intact and lies
  // exactly where the loaded one did.
  const auto base = decoded(encoded(sampleRecords(), Compaction::always));
  const auto unbased = decoded(encoded(sampleRecords(), Compaction::never));
  ASSERT_TRUE(base.has_value() && unbased.has_value());
  // a.md's entry made again with one of the same length: its piece keeps
  // its size and place, with other bytes.
  const auto otherEntry = [](const Cache& cache) {
    std::string json(*cache.entry(*cache.file("a.md"))->json);
    json[json.find("a.md")] = 'b';
    Cache::Records records;
    records.emplace("a.md", *Record::changed(cache, *cache.file("a.md"), Cache::Stamp{1, 2, 3, 4, 5},
                                             std::make_optional(std::optional<std::string_view>(json))));
    return records;
  };
  const std::string based = encoded({}, Compaction::never, &*base);
  const struct {
    const char* name;
    std::string loaded;
    std::string restored;
    /// A piece whose read must fail: its bytes differ in the restored file
    /// (or are gone).
    const char* refusedPiece;
    /// Whether the query must fail: the restored file's lists, intact,
    /// belong to another base.
    bool refusedLists;
  } cases[] = {
      {"pieces of the same size, the base kept", encoded(otherEntry(*base), Compaction::never, &*base), based, "a.md",
       false},
      {"pieces of the same size, the base built again", encoded(otherEntry(*base), Compaction::always, &*base), based,
       "a.md", true},
      {"pieces with their own postings", encoded({}, Compaction::never, &*unbased),
       encoded(otherEntry(*unbased), Compaction::never, &*unbased), "a.md", false},
      {"cut short to its pieces", based, based.substr(0, static_cast<std::size_t>(base->files()[1].pieceAt)), "b.md",
       true},
      {"emptied", based, "", "a.md", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    const std::string path = dir.path() + "/cache.bin";
    ASSERT_TRUE(platform::writeFileAtomically(path, test.loaded));
    const auto loaded = Cache::load(path, kRoot);
    ASSERT_TRUE(loaded.has_value());
    const auto reference = decoded(test.loaded);
    ASSERT_TRUE(reference.has_value());
    overwriteInPlace(path, test.restored);
    for (const Cache::File& file : loaded->files()) {
      const std::optional<std::string> read = pieceOf(*loaded, file);
      if (file.path == test.refusedPiece) {
        EXPECT_FALSE(read.has_value()) << file.path;
      } else if (read) {
        EXPECT_EQ(read, pieceOf(*reference, *reference->file(file.path))) << file.path;
      }
    }
    // What a query finds is what the loaded file held, but in the pieces it
    // reports damaged.
    const std::vector<std::string> terms = {"hello", "world", "a"};
    const auto hits = loaded->find(Cache::Terms(terms));
    if (test.refusedLists) {
      EXPECT_FALSE(hits.has_value());
    } else if (hits) {
      std::vector<std::vector<uint32_t>> expected = rows(*reference, terms);
      std::erase_if(expected, [&](const std::vector<uint32_t>& row) {
        return std::find(hits->damaged.begin(), hits->damaged.end(), row[0]) != hits->damaged.end();
      });
      EXPECT_EQ(rows(*loaded, terms), expected);
    }
    EXPECT_TRUE(loaded->damaged());
  }
}

TEST(Cache, AWriteLeavesOutTheFilesOfDamagedPartsAndIsSound) {
  // Three files in the base, one outside it with its own postings; one part
  // damaged in the loaded file. Written back, the base kept or built again,
  // the file is sound whole and holds every file but those whose piece or
  // postings were in the damaged part; the others answer as before.
  const auto base = decoded(encoded(sampleRecords(), Compaction::always));
  ASSERT_TRUE(base.has_value());
  Cache::Records added;
  added.emplace("e.md", recordOf(kSource, 'e'));
  const std::string pristine = encoded(added, Compaction::never, &*base);
  const auto intact = decoded(pristine);
  ASSERT_TRUE(intact.has_value());
  ASSERT_FALSE(intact->file("e.md")->baseNumber.has_value());
  const auto pieceByte = [&](const char* path) { return static_cast<std::size_t>(intact->file(path)->pieceAt) + 4; };
  uint64_t listsAt = 0;
  for (const Cache::File& file : intact->files()) {
    listsAt = std::max(listsAt, file.pieceAt + file.pieceSize);
  }
  const struct {
    const char* name;
    std::size_t at;
    std::vector<std::string> kept;
  } cases[] = {
      {"a piece of the base's files", pieceByte("b.md"), {"a.md", "c/d.md", "e.md"}},
      {"a piece with its own postings", pieceByte("e.md"), {"a.md", "b.md", "c/d.md"}},
      {"a list of the base", static_cast<std::size_t>(listsAt), {"e.md"}},
      {"nothing", pristine.size(), {"a.md", "b.md", "c/d.md", "e.md"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string damaged = pristine;
    if (test.at < damaged.size()) {
      damaged[test.at] ^= 0x01;
    }
    const auto loaded = decoded(damaged, kRoot, false);
    ASSERT_TRUE(loaded.has_value());
    // A record whose stamp alone changed keeps the loaded piece: it is
    // checked as it is copied, like a loaded file kept.
    Cache::Records stamped;
    stamped.emplace("b.md", *Record::changed(*loaded, *loaded->file("b.md"), Cache::Stamp{7, 7, 7, 7, 7}));
    for (const Compaction compaction : {Compaction::never, Compaction::always}) {
      for (const Cache::Records* records : std::vector<const Cache::Records*>{nullptr, &stamped}) {
        const std::optional<std::string> written =
            Cache::encode(kRoot, &*loaded, kKeepAll, records != nullptr ? *records : Cache::Records{}, compaction);
        ASSERT_TRUE(written.has_value());
        const auto again = decoded(*written);
        ASSERT_TRUE(again.has_value());
        std::vector<std::string> paths;
        for (const Cache::File& file : again->files()) {
          paths.emplace_back(file.path);
        }
        EXPECT_EQ(paths, test.kept) << (compaction == Compaction::always ? "built again" : "kept");
        // The files kept answer as in the intact cache.
        Cache::Records same;
        for (const std::string& path : test.kept) {
          same.emplace(path, recordOf(path == "b.md" ? kOther : kSource, path == "e.md" ? 'e' : path[0]));
        }
        EXPECT_EQ(rows(*again, {"hello", "world"}), rows(*decoded(encoded(same)), {"hello", "world"}));
      }
    }
  }
  // A piece sealed whole whose own postings do not read (a frequency of 0):
  // the base built again leaves its file out, and the write succeeds.
  std::string body("\x01\x01\x00\x00\x01\x07\x00\x0B\x01\x00\x00\x0B\x00\x00\x02\x02\x00\x00\x00\x09\x12", 21);
  body += std::string("\x05hello\x02\x00\x00\x05world\x02\x00\x01", 18);
  const auto forged = std::make_shared<const std::string>(body + bigEndian(platform::checksum64(body)));
  Record unreadable;
  unreadable.digest = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  unreadable.passageCount = 1;
  unreadable.totalTokens = 2;
  unreadable.piece = *forged;
  unreadable.pieceSize = forged->size();
  unreadable.pieceChecksum = platform::checksum64(body);
  unreadable.storage = forged;
  Cache::Records withUnreadable;
  withUnreadable.emplace("f.md", unreadable);
  const auto holding = decoded(encoded(withUnreadable, Compaction::never, &*intact), kRoot, false);
  ASSERT_TRUE(holding.has_value());
  ASSERT_NE(holding->file("f.md"), nullptr);
  const std::optional<std::string> rebuilt = Cache::encode(kRoot, &*holding, kKeepAll, {}, Compaction::always);
  ASSERT_TRUE(rebuilt.has_value());
  const auto withoutIt = decoded(*rebuilt);
  ASSERT_TRUE(withoutIt.has_value());
  EXPECT_EQ(withoutIt->file("f.md"), nullptr);
  EXPECT_EQ(withoutIt->files().size(), 4U);
  EXPECT_EQ(rows(*withoutIt, {"hello", "world"}), rows(*intact, {"hello", "world"}));
  // A record made again from a damaged piece (another entry) is refused:
  // never sealed afresh.
  std::string damaged = pristine;
  damaged[pieceByte("a.md")] ^= 0x01;
  const auto loaded = decoded(damaged, kRoot, false);
  EXPECT_FALSE(Record::changed(*loaded, *loaded->file("a.md"), std::nullopt,
                               std::make_optional(std::optional<std::string_view>("{}")))
                   .has_value());
}

using PassageIndex = Cache::PassageIndex;

/// The counts `frequencies` gives for `terms`, or nothing when it fails.
std::optional<std::vector<uint32_t>> countsOf(std::string_view piece, std::string_view source,
                                              const std::vector<std::string>& terms) {
  auto reader = Cache::PassageBlobReader::open(piece, source.size());
  std::vector<uint32_t> counts;
  if (!reader || !reader->frequencies(terms, counts)) {
    return std::nullopt;
  }
  return counts;
}

/// `body` with its checksum.
std::string sealed(const std::string& body) {
  std::string piece = body;
  const uint64_t checksum = platform::checksum64(body);
  for (int shift = 56; shift >= 0; shift -= 8) {
    piece.push_back(static_cast<char>(checksum >> shift));
  }
  return piece;
}

TEST(PassageBlob, SizesOfSmallPieces) {
  // The parts, three counts, and an empty table of terms.
  const std::string emptyPiece = sealed(std::string("\x01\x00\x00\x00\x00\x00\x00\x02\x00", 9));
  EXPECT_EQ(Cache::encodePassages(std::vector<Passage>{}), emptyPiece);
  const auto empty = Cache::decodeIndex(emptyPiece, "anything");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->passages.empty());
  // The parts and counts 4, the token count 1, the place 8 (its length and
  // seven one-byte numbers), no headings 1, two terms with their offsets 6,
  // the terms' length 1 and each term 9 (its length, five letters, the
  // postings' length, passage 0, once).
  const std::vector<Passage> hello = Passages::build("hello world");
  ASSERT_EQ(hello.size(), 1U);
  EXPECT_EQ(Cache::encodePassages(hello), sealed(std::string("\x01\x01\x00\x00"
                                                             "\x01"
                                                             "\x07\x00\x0B\x01\x00\x00\x0B\x00"
                                                             "\x00"
                                                             "\x02\x02\x00\x00\x00\x09"
                                                             "\x12"
                                                             "\x05hello\x02\x00\x01"
                                                             "\x05world\x02\x00\x01",
                                                             39)));
}

TEST(PassageBlob, EachHeadingIsHeldOnceHoweverManyPassagesStandUnderIt) {
  // A long heading above many passages: its text is in the piece once (and
  // once as a term), so the piece grows with the file, not with the heading
  // times the passages.
  const std::string heading(40000, 'h');
  std::string source = "# " + heading + "\n\n## Sub\n\n";
  for (int i = 0; i < 300; ++i) {
    source += "some words of passage " + std::to_string(i) + "\n\n## Sub\n\n";
  }
  const Passages::Segmentation segmentation = Passages::segment(source);
  ASSERT_EQ(segmentation.passages.size(), 302U);
  const std::optional<std::string> piece = Cache::encodePassages(segmentation);
  ASSERT_TRUE(piece.has_value());
  EXPECT_LT(piece->size(), 2 * source.size());
  const auto index = Cache::decodeIndex(*piece, source);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->headings.textsOf(index->passages[5].path), (std::vector<std::string>{heading, "Sub"}));
}

TEST(PassageBlob, AFileWithASetextHeadingOverALongListCanBeCached) {
  // The heading's passage ends before the list's windows start, so the
  // passages can be written in order.
  std::string list = "Title\n-----\n- first item\n-";
  for (int i = 0; i < 300; ++i) {
    list += " w" + std::to_string(i);
  }
  list += "\n";
  EXPECT_TRUE(Cache::encodePassages(Passages::segment(list)).has_value());
}

TEST(PassageBlob, RoundTripsAndCountsOnlyTheTermsAskedFor) {
  const std::string source = "# H\u00E9ading\n\nhello w\u00F6rld hello\n\n## Two\n\nw\u00F6rld\n";
  const Passages::Segmentation segmentation = Passages::segment(source);
  ASSERT_EQ(segmentation.passages.size(), 2U);
  const std::string piece = *Cache::encodePassages(segmentation);
  const auto index = Cache::decodeIndex(piece, source);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, PassageIndex::of(segmentation));
  EXPECT_EQ(Cache::encodeIndex(*index), piece);
  EXPECT_EQ(index->headings.textsOf(index->passages[1].path), (std::vector<std::string>{"H\u00E9ading", "Two"}));
  // Passage after passage, one count per term in the order asked.
  EXPECT_EQ(countsOf(piece, source, {"world", "hello", "absent"}), (std::vector<uint32_t>{1, 2, 0, 1, 0, 0}));
  EXPECT_EQ(countsOf(piece, source, {}), std::vector<uint32_t>{});
  // Many terms: the offsets take four bytes once the table passes 64 KiB.
  std::string many;
  for (int i = 0; i < 9000; ++i) {
    many += "term" + std::to_string(i) + " ";
  }
  const std::string wide = *Cache::encodePassages(Passages::segment(many));
  EXPECT_EQ(countsOf(wide, many, {"term8999", "term0", "term5"}).value_or(std::vector<uint32_t>{}).size(),
            Passages::segment(many).passages.size() * 3);
  const auto wideIndex = Cache::decodeIndex(wide, many);
  ASSERT_TRUE(wideIndex.has_value());
  EXPECT_EQ(Cache::encodeIndex(*wideIndex), wide);
}

TEST(PassageBlob, RefusesPiecesThatDoNotFitTheSource) {
  const std::string source = "# H\u00E9ading\n\nhello w\u00F6rld\n\n## Two\n\nmore\n";
  const std::vector<Passage> passages = Passages::build(source);
  const std::string piece = *Cache::encodePassages(passages);
  ASSERT_TRUE(Cache::decodeIndex(piece, source).has_value());
  EXPECT_FALSE(Cache::decodeIndex(piece, "").has_value());
  EXPECT_FALSE(Cache::decodeIndex(piece + "x", source).has_value());
  // The passage of "abc" would end inside the two-byte letter of "ab\u00E9x".
  const std::string small = *Cache::encodePassages(Passages::build("abc"));
  EXPECT_TRUE(Cache::decodeIndex(small, "abc").has_value());
  EXPECT_FALSE(Cache::decodeIndex(small, "ab\u00E9x").has_value());
  for (std::size_t length = 0; length < piece.size(); ++length) {
    EXPECT_FALSE(Cache::decodeIndex(piece.substr(0, length), source).has_value()) << length;
  }
  std::vector<Passage> tooMany = passages;
  tooMany[0].tokens.resize(257, tooMany[0].tokens[0]);
  EXPECT_FALSE(Cache::encodePassages(tooMany).has_value());
  std::vector<Passage> emptyValue = passages;
  emptyValue[0].tokens[0].value.clear();
  EXPECT_FALSE(Cache::encodePassages(emptyValue).has_value());
  std::vector<Passage> reversed(passages.rbegin(), passages.rend());
  ASSERT_GT(reversed.size(), 1U);
  EXPECT_FALSE(Cache::encodePassages(reversed).has_value());
}

TEST(PassageBlob, RefusesForgedNumbers) {
  // Each piece below is the valid piece of "hello world" with one field
  // forged, sealed with its checksum.
  const std::string place("\x07\x00\x0B\x01\x00\x00\x0B\x00", 8);
  const std::string noHeadings("\x00", 1);
  const std::string one("\x02\x00\x01", 3);
  const auto piece = [&](std::string_view counts, std::string_view tokens, std::string_view shapes,
                         std::string_view headings, std::string_view hello, std::string_view world,
                         std::string_view table = {}) {
    const std::string entries = "\x05hello" + std::string(hello) + "\x05world" + std::string(world);
    std::string offsets = table.empty() ? std::string("\x02\x02\x00\x00\x00", 5) + static_cast<char>(6 + hello.size())
                                        : std::string(table);
    return sealed("\x01" + std::string(counts) + std::string(tokens) + std::string(shapes) + std::string(headings) +
                  offsets + static_cast<char>(entries.size()) + entries);
  };
  const std::string counts("\x01\x00\x00", 3);
  const std::string two("\x01", 1);
  ASSERT_TRUE(Cache::decodeIndex(piece(counts, two, place, noHeadings, one, one), "hello world").has_value());
  // One heading "h" and one path to it, for the passage (path 1).
  const std::string underHeading("\x07\x00\x0B\x01\x00\x00\x0B\x01", 8);
  const std::string oneHeading("\x04\x01h\x00\x00", 5);
  ASSERT_TRUE(
      Cache::decodeIndex(piece(std::string("\x01\x01\x01", 3), two, underHeading, oneHeading, one, one), "hello world")
          .has_value());
  // Seven nested paths: deeper than the six heading levels.
  std::string sevenDeep("\x01h", 2);
  for (int path = 0; path < 7; ++path) {
    sevenDeep += std::string{static_cast<char>(path), '\x00'};
  }
  sevenDeep = static_cast<char>(sevenDeep.size()) + sevenDeep;
  struct Case {
    const char* name;
    std::string piece;
    /// Whether the postings of "hello" alone still read (the fault lies in
    /// what a query for it does not read, or only the whole index shows it).
    bool helloReads;
  };
  const Case cases[] = {
      {"frequency 0", piece(counts, two, place, noHeadings, std::string("\x02\x00\x00", 3), one), false},
      {"frequency above the token count", piece(counts, two, place, noHeadings, std::string("\x02\x00\x03", 3), one),
       false},
      {"passage index out of range", piece(counts, two, place, noHeadings, std::string("\x02\x01\x01", 3), one), false},
      {"a passage listed twice", piece(counts, two, place, noHeadings, std::string("\x04\x00\x01\x00\x01", 5), one),
       false},
      {"tokens counted twice", piece(counts, two, place, noHeadings, std::string("\x02\x00\x02", 3), one), true},
      {"a fault in a term not asked for", piece(counts, two, place, noHeadings, one, std::string("\x02\x00\x00", 3)),
       true},
      {"a longer number form than needed", piece(std::string("\x81\x00\x00\x00", 4), two, place, noHeadings, one, one),
       false},
      {"fewer tokens than the postings count", piece(counts, std::string(1, '\0'), place, noHeadings, one, one), true},
      {"a passage past the source",
       piece(counts, two, std::string("\x07\x00\x0C\x01\x00\x00\x0B\x00", 8), noHeadings, one, one), true},
      {"line 0", piece(counts, two, std::string("\x07\x00\x0B\x00\x00\x00\x0B\x00", 8), noHeadings, one, one), true},
      {"an offset past the terms",
       piece(counts, two, place, noHeadings, one, one, std::string("\x02\x02\x00\x00\x00\x40", 6)), false},
      {"an offset inside a term",
       piece(counts, two, place, noHeadings, one, one, std::string("\x02\x02\x00\x00\x00\x08", 6)), true},
      {"an offset width of 3",
       piece(counts, two, place, noHeadings, one, one, std::string("\x02\x03\x00\x00\x00\x00\x09", 7)), false},
      {"a passage under a path that is not there", piece(counts, two, underHeading, noHeadings, one, one), true},
      {"a path to a heading that is not there",
       piece(std::string("\x01\x01\x01", 3), two, underHeading, std::string("\x04\x01h\x00\x01", 5), one, one), true},
      {"a path whose parent does not come first",
       piece(std::string("\x01\x01\x01", 3), two, underHeading, std::string("\x04\x01h\x01\x00", 5), one, one), true},
      {"a path deeper than the heading levels", piece(std::string("\x01\x01\x07", 3), two, place, sevenDeep, one, one),
       true},
      {"a heading that is not text",
       piece(std::string("\x01\x01\x00", 3), two, place, std::string("\x02\x01\xFF", 3), one, one), true},
      {"a heading longer than the source could make it",
       piece(std::string("\x01\x01\x00", 3), two, place, "\x23\x22" + std::string(34, 'h'), one, one), true},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(Cache::decodeIndex(test.piece, "hello world").has_value()) << test.name;
    EXPECT_EQ(countsOf(test.piece, "hello world", {"hello"}).has_value(), test.helloReads) << test.name;
  }
  // A piece whose checksum does not match is refused whole.
  std::string unsealed = piece(counts, two, place, noHeadings, one, one);
  unsealed.back() ^= 0x01;
  EXPECT_FALSE(Cache::PassageBlobReader::open(unsealed, 11).has_value());
}

}  // namespace
}  // namespace nimbrook::search

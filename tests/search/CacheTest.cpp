// SPDX-License-Identifier: MIT
#include "search/Cache.hpp"

#include "metadata/MetadataIndexEntry.hpp"
#include "platform/FileWrites.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Passage = Passages::Passage;
using Record = Cache::Record;

const std::string kRoot = "/work/space";
const std::string kSource = "# Title\n\nhello world, caf\u00E9 time\n";

std::string digestOf(char c) {
  return std::string(64, c);
}

Cache sampleCache() {
  std::unordered_map<std::string, Record> records;
  records["b.md"] = Record::make(digestOf('b'), nullptr, Passages::build(kSource));
  metadata::MetadataIndexEntry entry;
  entry.path = kRoot + "/a.md";
  entry.contentHash = digestOf('a');
  records["a.md"] = Record::make(digestOf('a'), &entry, Passages::build(kSource));
  return Cache(kRoot, std::move(records));
}

Record rawRecord(std::string digest, std::optional<std::string> entry, std::optional<std::string> blob) {
  Record record;
  record.digest = std::move(digest);
  record.entryPayload = std::move(entry);
  record.setPassagePayload(std::move(blob));
  return record;
}

std::optional<Cache> decoded(std::string bytes, const std::string& root = kRoot) {
  return Cache::decode(std::make_shared<const std::string>(std::move(bytes)), root);
}

TEST(Cache, AnEmptyCacheIsTheHeaderAlone) {
  const std::optional<std::string> bytes = Cache(kRoot, {}).encode();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 123U);
  EXPECT_EQ(bytes->substr(0, 8), "NBSEARCH");
  const auto cache = decoded(*bytes);
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->records.empty());
}

TEST(Cache, RecordsRoundTripAndMatchOnlyTheirDigestAndRoot) {
  const std::optional<std::string> bytes = sampleCache().encode();
  ASSERT_TRUE(bytes.has_value());
  const auto cache = decoded(*bytes);
  ASSERT_TRUE(cache.has_value());
  const Record* a = cache->record("a.md", digestOf('a'), kRoot);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->entryPayload.has_value());
  EXPECT_EQ(cache->record("b.md", digestOf('b'), kRoot)->entryPayload, std::nullopt);
  EXPECT_EQ(cache->record("a.md", digestOf('c'), kRoot), nullptr);
  EXPECT_EQ(cache->record("c.md", digestOf('a'), kRoot), nullptr);
  const auto index = Cache::decodeIndex(*a->passagePayload, kSource);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, Cache::PassageIndex::of(Passages::segment(kSource)));
  EXPECT_FALSE(decoded(*bytes, "/other/root").has_value());
  // Written back as loaded, the file is byte for byte the same.
  EXPECT_EQ(Cache(kRoot, cache->records).encode(), bytes);
}

TEST(Cache, AnyChangedByteOrTruncationDiscardsTheWholeFile) {
  const std::string bytes = *sampleCache().encode();
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decoded(bytes.substr(0, length)).has_value()) << length;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ flip);
      EXPECT_FALSE(decoded(damaged).has_value()) << at;
    }
  }
  EXPECT_FALSE(decoded(bytes + "x").has_value());
}

TEST(Cache, ForgedCountsAreBoundedByTheBytesLeft) {
  std::string header = *Cache(kRoot, {}).encode();
  const auto withCount = [&](uint32_t count) {
    std::string forged = header;
    forged[119] = static_cast<char>(count >> 24);
    forged[120] = static_cast<char>(count >> 16);
    forged[121] = static_cast<char>(count >> 8);
    forged[122] = static_cast<char>(count);
    return forged;
  };
  EXPECT_FALSE(decoded(withCount(100001) + std::string(100001 * 138, '\0')).has_value());
  EXPECT_FALSE(decoded(withCount(2) + std::string(275, '\0')).has_value());
  EXPECT_FALSE(decoded(withCount(0xFFFFFFFF)).has_value());
  // A path length far beyond the file.
  EXPECT_FALSE(decoded(withCount(1) + std::string("\xFF\xFF\xFF\xFF", 4) + std::string(200, 'a')).has_value());
}

TEST(Cache, IdentifiersAndDuplicatesDiscardTheFile) {
  std::string bytes = *sampleCache().encode();
  std::string otherTokenizer = bytes;
  otherTokenizer[94] = 'L';
  EXPECT_FALSE(decoded(otherTokenizer).has_value());
  // Two records with one path, each with a valid checksum.
  std::unordered_map<std::string, Record> one;
  one["a.md"] = Record::make(digestOf('a'), nullptr, Passages::build(kSource));
  const std::string single = *Cache(kRoot, one).encode();
  const std::string body = single.substr(123);
  std::string duplicated = single.substr(0, 119) + std::string("\x00\x00\x00\x02", 4) + body + body;
  EXPECT_FALSE(decoded(duplicated).has_value());
  // Two spellings of one accented name are two files, and both load.
  std::unordered_map<std::string, Record> accents;
  accents["caf\u00E9.md"] = one["a.md"];
  accents["cafe\u0301.md"] = one["a.md"];
  const auto loaded = decoded(*Cache(kRoot, accents).encode());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->records.size(), 2U);
}

TEST(Cache, FilesOfEarlierLayoutsAreNotUsed) {
  // Files of layout 2 hold passages that left out the closing line of an
  // HTML comment or script, those of layout 3 another passage blob, and
  // those of layout 4 links resolved after smart punctuation; a search must
  // segment those files again.
  std::string bytes = *sampleCache().encode();
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x00\x00\x00\x05", 4));
  for (const char earlier : {'\x01', '\x02', '\x03', '\x04'}) {
    bytes[11] = earlier;
    EXPECT_FALSE(decoded(bytes).has_value()) << int{earlier};
  }
}

TEST(Cache, EncodingDropsBlobLessRecordsAndRefusesBadOnes) {
  std::unordered_map<std::string, Record> records;
  records["a.md"] = rawRecord(digestOf('a'), std::string(1048577, '{'), Cache::encodePassages(std::vector<Passage>{}));
  records["none.md"] = rawRecord(digestOf('n'), std::nullopt, std::nullopt);
  const auto cache = decoded(*Cache(kRoot, records).encode());
  ASSERT_TRUE(cache.has_value());
  ASSERT_EQ(cache->records.size(), 1U);
  EXPECT_FALSE(cache->records.at("a.md").entryPayload.has_value());
  for (const Record& bad : {rawRecord(std::string(64, 'A'), std::nullopt, std::string("x")),
                            rawRecord(digestOf('a').substr(1), std::nullopt, std::string("x"))}) {
    EXPECT_FALSE(Cache(kRoot, {{"a.md", bad}}).encode().has_value());
  }
  EXPECT_FALSE(Cache(kRoot, {{"", records["a.md"]}}).encode().has_value());
  EXPECT_FALSE(Cache(kRoot, {{std::string(16385, 'p'), records["a.md"]}}).encode().has_value());
}

TEST(Cache, ARecordOverEightMebibytesIsWrittenAndReadBack) {
  // A passage blob is bounded by the file alone; one of 9 MiB (here a long
  // heading's text) used to be refused, and the file then segmented again
  // by every search.
  Passages::Segmentation segmentation;
  segmentation.terms = {"word"};
  segmentation.headings.texts = {std::string(std::size_t{9} << 20, 'h')};
  segmentation.headings.paths.push_back({0, 0});
  segmentation.passages.push_back({0, 4, 1, 0, 1, 4, 1, 1});
  segmentation.postings.add(0, 0, 1);
  std::unordered_map<std::string, Record> records;
  records["big.md"] = Record::sealed("big.md", digestOf('b'), nullptr, segmentation);
  ASSERT_TRUE(records["big.md"].passagePayload.has_value());
  EXPECT_GT(records["big.md"].passagePayload->size(), std::size_t{9} << 20);
  const std::optional<std::string> bytes = Cache(kRoot, records).encode();
  ASSERT_TRUE(bytes.has_value());
  const auto cache = decoded(*bytes);
  ASSERT_TRUE(cache.has_value());
  const Record* found = cache->record("big.md", digestOf('b'), kRoot);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found->passagePayload, *records["big.md"].passagePayload);
}

TEST(Cache, LoadRefusesWhatIsNotARegularFileOfTheRightSize) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/cache.bin";
  Cache::save(sampleCache(), path);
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

using PassageIndex = Cache::PassageIndex;

/// The counts `frequencies` gives for `terms`, or nothing when it fails.
std::optional<std::vector<uint32_t>> countsOf(std::string_view blob, std::string_view source,
                                              const std::vector<std::string>& terms) {
  auto reader = Cache::PassageBlobReader::open(blob, source);
  std::vector<uint32_t> counts;
  if (!reader || !reader->frequencies(terms, counts)) {
    return std::nullopt;
  }
  return counts;
}

TEST(PassageBlob, SizesOfSmallBlobs) {
  const std::string emptyBlob("PSG4\x00\x00\x00\x00", 8);
  EXPECT_EQ(Cache::encodePassages(std::vector<Passage>{}), emptyBlob);
  const auto empty = Cache::decodeIndex(emptyBlob, "anything");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->passages.empty());
  // Header 8 (four counts), the passage 8 (eight one-byte numbers), each
  // term 9 (its length, five letters, the postings' length, passage 0, once).
  const std::vector<Passage> hello = Passages::build("hello world");
  ASSERT_EQ(hello.size(), 1U);
  EXPECT_EQ(Cache::encodePassages(hello), std::string("PSG4\x01\x02\x00\x00"
                                                      "\x00\x0B\x01\x00\x00\x0B\x00\x02"
                                                      "\x05hello\x02\x00\x01"
                                                      "\x05world\x02\x00\x01",
                                                      34));
}

TEST(PassageBlob, EachHeadingIsHeldOnceHoweverManyPassagesStandUnderIt) {
  // A long heading above many passages: its text is in the blob once (and
  // once as a term), so the blob grows with the file, not with the heading
  // times the passages.
  const std::string heading(40000, 'h');
  std::string source = "# " + heading + "\n\n## Sub\n\n";
  for (int i = 0; i < 300; ++i) {
    source += "some words of passage " + std::to_string(i) + "\n\n## Sub\n\n";
  }
  const Passages::Segmentation segmentation = Passages::segment(source);
  ASSERT_EQ(segmentation.passages.size(), 302U);
  const std::optional<std::string> blob = Cache::encodePassages(segmentation);
  ASSERT_TRUE(blob.has_value());
  EXPECT_LT(blob->size(), 2 * source.size());
  const auto index = Cache::decodeIndex(*blob, source);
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
  const std::string blob = *Cache::encodePassages(segmentation);
  const auto index = Cache::decodeIndex(blob, source);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, PassageIndex::of(segmentation));
  EXPECT_EQ(Cache::encodeIndex(*index), blob);
  EXPECT_EQ(index->headings.textsOf(index->passages[1].path), (std::vector<std::string>{"H\u00E9ading", "Two"}));
  // Passage after passage, one count per term in the order asked.
  EXPECT_EQ(countsOf(blob, source, {"world", "hello", "absent"}), (std::vector<uint32_t>{1, 2, 0, 1, 0, 0}));
  EXPECT_EQ(countsOf(blob, source, {}), std::vector<uint32_t>{});
}

TEST(PassageBlob, RefusesBlobsThatDoNotFitTheSource) {
  const std::string source = "# H\u00E9ading\n\nhello w\u00F6rld\n\n## Two\n\nmore\n";
  const std::vector<Passage> passages = Passages::build(source);
  const std::string blob = *Cache::encodePassages(passages);
  ASSERT_TRUE(Cache::decodeIndex(blob, source).has_value());
  EXPECT_FALSE(Cache::decodeIndex(blob, "").has_value());
  EXPECT_FALSE(Cache::decodeIndex(blob + "x", source).has_value());
  // The passage of "abc" would end inside the two-byte letter of "ab\u00E9x".
  const std::string small = *Cache::encodePassages(Passages::build("abc"));
  EXPECT_TRUE(Cache::decodeIndex(small, "abc").has_value());
  EXPECT_FALSE(Cache::decodeIndex(small, "ab\u00E9x").has_value());
  EXPECT_FALSE(countsOf(small, "ab\u00E9x", {"abc"}).has_value());
  for (std::size_t length = 0; length < blob.size(); ++length) {
    EXPECT_FALSE(Cache::decodeIndex(blob.substr(0, length), source).has_value()) << length;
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
  // Each blob below is the valid blob of "hello world" with one field forged.
  const std::string passage("\x00\x0B\x01\x00\x00\x0B\x00\x02", 8);
  const std::string noHeadings("\x00\x00", 2);
  const auto blob = [&](std::string_view counts, std::string_view headings, std::string_view record,
                        std::string_view hello, std::string_view world) {
    return "PSG4" + std::string(counts) + std::string(headings) + std::string(record) + "\x05hello" +
           std::string(hello) + "\x05world" + std::string(world);
  };
  const std::string one("\x02\x00\x01", 3);
  const std::string counts("\x01\x02", 2);
  ASSERT_TRUE(Cache::decodeIndex(blob(counts, noHeadings, passage, one, one), "hello world").has_value());
  // One heading "h" and one path to it, for the passage (path 1).
  const std::string underHeading("\x00\x0B\x01\x00\x00\x0B\x01\x02", 8);
  ASSERT_TRUE(
      Cache::decodeIndex(blob(counts, std::string("\x01\x01\x01h\x00\x00", 6), underHeading, one, one), "hello world")
          .has_value());
  // Seven nested paths: deeper than the six heading levels.
  std::string sevenDeep("\x01\x07\x01h", 4);
  for (int path = 0; path < 7; ++path) {
    sevenDeep += std::string{static_cast<char>(path), '\x00'};
  }
  struct Case {
    const char* name;
    std::string blob;
    /// Whether the postings of "hello" alone still read (the fault lies
    /// in what a query for it does not read, or only the whole index shows it).
    bool helloReads;
  };
  const Case cases[] = {
      {"frequency 0", blob(counts, noHeadings, passage, std::string("\x02\x00\x00", 3), one), false},
      {"frequency above the token count", blob(counts, noHeadings, passage, std::string("\x02\x00\x03", 3), one),
       false},
      {"passage index out of range", blob(counts, noHeadings, passage, std::string("\x02\x01\x01", 3), one), false},
      {"a passage listed twice", blob(counts, noHeadings, passage, std::string("\x04\x00\x01\x00\x01", 5), one), false},
      {"tokens counted twice", blob(counts, noHeadings, passage, std::string("\x02\x00\x02", 3), one), true},
      {"postings cut short", blob(counts, noHeadings, passage, std::string("\x01\x00", 2), one), false},
      {"a fault after the term asked for", blob(counts, noHeadings, passage, one, std::string("\x02\x00\x00", 3)),
       true},
      {"a longer number form than needed", blob(std::string("\x81\x00\x02", 3), noHeadings, passage, one, one), false},
      {"no tokens", blob(counts, noHeadings, std::string("\x00\x0B\x01\x00\x00\x0B\x00\x00", 8), one, one), false},
      {"a passage past the source",
       blob(counts, noHeadings, std::string("\x00\x0C\x01\x00\x00\x0B\x00\x02", 8), one, one), false},
      {"line 0", blob(counts, noHeadings, std::string("\x00\x0B\x00\x00\x00\x0B\x00\x02", 8), one, one), false},
      {"more terms than written", blob(std::string("\x01\x03", 2), noHeadings, passage, one, one), true},
      // Met first, "world" ends the walk for "hello" before the order shows.
      {"terms out of order", "PSG4" + counts + noHeadings + passage + "\x05world" + one + "\x05hello" + one, true},
      {"a passage under a path that is not there", blob(counts, noHeadings, underHeading, one, one), false},
      {"a path to a heading that is not there",
       blob(counts, std::string("\x01\x01\x01h\x00\x01", 6), underHeading, one, one), false},
      {"a path whose parent does not come first",
       blob(counts, std::string("\x01\x01\x01h\x01\x00", 6), underHeading, one, one), false},
      {"a path deeper than the heading levels", blob(counts, sevenDeep, passage, one, one), false},
      {"a heading that is not text", blob(counts, std::string("\x01\x00\x01\xFF", 4), passage, one, one), false},
      {"a heading longer than the source could make it",
       blob(counts, "\x01\x00\x22" + std::string(34, 'h'), passage, one, one), false},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(Cache::decodeIndex(test.blob, "hello world").has_value()) << test.name;
    EXPECT_EQ(countsOf(test.blob, "hello world", {"hello"}).has_value(), test.helloReads) << test.name;
  }
}

}  // namespace
}  // namespace nimbrook::search

// SPDX-License-Identifier: MIT
// Targets over the passage search cache: the whole "NBSEARCH" file and the
// pieces inside it. Any cache that loads can be written back, its damaged
// parts left out; one that is accepted whole must be written back in a form
// that reads back to the same files, and answer every query the same way
// once its base index is built again; a piece whose whole index is accepted
// must give a query the same counts and be written back byte for byte.
#include "FuzzTargets.hpp"
#include "search/Cache.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::fuzz {

namespace {

// The root the seeds were written for: its digest is in their header.
constexpr std::string_view kRoot = "/fuzz/workspace";

using search::Cache;

/// The files of `a` and `b` agree in all but their places in the base index.
bool sameFiles(const Cache& a, const Cache& b) {
  if (a.files().size() != b.files().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.files().size(); ++i) {
    const Cache::File& x = a.files()[i];
    const Cache::File& y = b.files()[i];
    if (x.path != y.path || x.digest != y.digest || x.stamp != y.stamp || x.hasEntry != y.hasEntry ||
        x.passageCount != y.passageCount || x.totalTokens != y.totalTokens || a.entry(x) != b.entry(y)) {
      return false;
    }
  }
  return true;
}

/// Whether `a` and `b` find the same passages for `terms`.
bool sameHits(const Cache& a, const Cache& b, const std::vector<std::string>& terms) {
  const auto x = a.find(Cache::Terms(terms));
  const auto y = b.find(Cache::Terms(terms));
  return x && y && x->begin == y->begin && x->counts == y->counts && x->damaged == y->damaged &&
         x->passages.size() == y->passages.size() &&
         std::equal(x->passages.begin(), x->passages.end(), y->passages.begin(),
                    [](const auto& p, const auto& q) { return p.index == q.index && p.tokenCount == q.tokenCount; });
}

/// Whether every file of `written` is one of `loaded`, as it was there.
bool withinFiles(const Cache& written, const Cache& loaded) {
  for (const Cache::File& file : written.files()) {
    const Cache::File* was = loaded.file(file.path);
    if (was == nullptr || was->digest != file.digest || was->stamp != file.stamp || was->hasEntry != file.hasEntry ||
        was->passageCount != file.passageCount || was->totalTokens != file.totalTokens) {
      return false;
    }
  }
  return true;
}

/// The cache of `bytes`, read whole.
std::optional<Cache> reread(const std::optional<std::string>& encoded) {
  if (!encoded) {
    return std::nullopt;
  }
  return Cache::decode(std::make_shared<const std::string>(*encoded), kRoot);
}

}  // namespace

void searchCache(std::string_view input) {
  const auto cache = Cache::decode(std::make_shared<const std::string>(input), kRoot);
  // The same bytes loaded from a file: it reads and checks less when
  // loading (lists and pieces when they are read), never more.
  const std::string path = scratchFolder() + "/search-cache.bin";
  writeScratchFile(path, input);
  const auto loaded = Cache::load(path, kRoot);
  require(!cache || loaded, "a cache read whole is refused when loaded");
  if (!loaded) {
    return;
  }
  const std::vector<std::string> terms = {"a", "hello", "the", "\u00E9t\u00E9", "table"};
  // Whatever it holds, a query and a read of every file's passages and
  // entry end without fault of their own, and only a damaged part makes
  // any of them fail.
  const auto hits = loaded->find(Cache::Terms(terms));
  bool allRead = hits && hits->damaged.empty();
  for (const Cache::File& file : loaded->files()) {
    const auto reader = loaded->passages(file, 1U << 20);
    if (reader) {
      (void)reader->readShapes();
      (void)reader->readHeadings();
    }
    allRead = allRead && reader && loaded->entry(file);
  }
  require(allRead || loaded->damaged(), "a read of a search cache failed with nothing damaged");
  require(!cache || allRead, "a search cache read whole fails a query or a piece");
  // Written back from what was loaded, as it stands and with its base
  // built again: damaged parts are left out, never the whole write, and
  // what is written loads, holding none but loaded files.
  const auto all = [](const Cache::File&) { return true; };
  for (const Cache::Compaction compaction : {Cache::Compaction::never, Cache::Compaction::always}) {
    const auto written = Cache::encode(kRoot, &*loaded, all, {}, compaction);
    require(written.has_value(), "a loaded search cache cannot be written back");
    const auto again = Cache::decode(std::make_shared<const std::string>(*written), kRoot, false);
    require(again && withinFiles(*again, *loaded), "a search cache written back holds other files");
    if (cache) {
      // Nothing was damaged: every file stays, and every query is answered
      // the same, the base kept or built again.
      require(sameFiles(*cache, *again) && sameHits(*cache, *again, terms) && reread(written),
              "a search cache written back reads back differently");
    }
  }
  if (!cache) {
    return;
  }
  // Saved from the loaded one (its parts read from the file as they are
  // copied), the file must read back the same.
  Cache::save(path + ".copy", kRoot, &*loaded, all, {});
  const auto copied = Cache::load(path + ".copy", kRoot);
  require(copied.has_value() && sameFiles(*cache, *copied), "a saved search cache reads back differently");
}

void passageBlob(std::string_view input) {
  // A 4-byte big-endian blob length, the blob, then the source text.
  if (input.size() < 4) {
    return;
  }
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(input[i])); };
  const std::size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (length > input.size() - 4) {
    return;
  }
  const std::string_view blob = input.substr(4, length);
  const std::string_view source = input.substr(4 + length);
  // Whatever the bytes, a query reads them without fault of its own.
  const auto reader = Cache::PassageBlobReader::open(blob, source.size());
  const auto index = Cache::decodeIndex(blob, source);
  std::vector<uint32_t> counts;
  if (reader) {
    (void)reader->frequencies({"a", "hello", "the", "\u00E9t\u00E9"}, counts);
  }
  if (!index) {
    return;
  }
  require(reader.has_value() && reader->postingsSound(),
          "a blob whose whole index reads cannot be opened for a query, or its postings are refused");
  // Every term's postings are what a query for it reads, and a query for
  // every term at once reads them too.
  std::vector<std::string> all;
  for (const auto& term : index->terms) {
    all.push_back(term.value);
  }
  require(reader->frequencies(all, counts), "a query fails on a blob whose whole index reads");
  for (std::size_t t = 0; t < all.size(); ++t) {
    uint32_t total = 0;
    for (std::size_t p = 0; p < index->passages.size(); ++p) {
      total += counts[p * all.size() + t];
    }
    uint32_t expected = 0;
    for (const auto& posting : index->terms[t].postings) {
      expected += posting.frequency;
    }
    require(total == expected, "a query counts a term differently from the index");
  }
  // One index has one encoding: written again, it is the same bytes.
  const auto encoded = Cache::encodeIndex(*index);
  require(encoded.has_value() && *encoded == blob, "an accepted blob is written back differently");
}

}  // namespace nimbrook::fuzz

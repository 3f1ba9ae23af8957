// SPDX-License-Identifier: MIT
// Targets over the passage search cache: the whole "NBSEARCH" file and the
// passage blobs inside it. A cache that is accepted must be written back in
// a form that reads back to the same records; a blob whose whole index is
// accepted must give a query the same counts and be written back byte for
// byte.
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

bool sameRecords(const Cache& a, const Cache& b) {
  if (a.records.size() != b.records.size()) {
    return false;
  }
  for (const auto& [path, record] : a.records) {
    const auto other = b.records.find(path);
    if (other == b.records.end() || other->second.digest != record.digest ||
        other->second.entryPayload != record.entryPayload || other->second.passagePayload != record.passagePayload) {
      return false;
    }
  }
  return true;
}

}  // namespace

void searchCache(std::string_view input) {
  const auto cache = Cache::decode(std::make_shared<const std::string>(input), kRoot);
  // The same bytes read from a file, mapped.
  const std::string path = scratchFolder() + "/search-cache.bin";
  writeScratchFile(path, input);
  const auto loaded = Cache::load(path, kRoot);
  require(cache.has_value() == loaded.has_value(), "decoding and loading disagree on whether the file is a cache");
  if (!cache) {
    return;
  }
  require(sameRecords(*cache, *loaded), "decoding and loading give different records");
  const auto encoded = cache->encode();
  require(encoded.has_value(), "an accepted search cache cannot be written back");
  const auto again = Cache::decode(std::make_shared<const std::string>(*encoded), kRoot);
  require(again.has_value() && sameRecords(*cache, *again), "a rewritten search cache reads back differently");
  // Saved next to the loaded one (unchanged records are copied as they
  // were loaded): the file must read back the same.
  Cache::save(*loaded, path + ".copy", nullptr);
  const auto copied = Cache::load(path + ".copy", kRoot);
  require(copied.has_value() && sameRecords(*cache, *copied), "a saved search cache reads back differently");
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
  const auto reader = Cache::PassageBlobReader::open(blob, source);
  const auto index = Cache::decodeIndex(blob, source);
  std::vector<uint32_t> counts;
  if (reader) {
    (void)reader->frequencies({"a", "hello", "the", "\u00E9t\u00E9"}, counts);
  }
  if (!index) {
    return;
  }
  require(reader.has_value(), "a blob whose whole index reads cannot be opened for a query");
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

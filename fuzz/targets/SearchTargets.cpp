// SPDX-License-Identifier: MIT
// Targets over the passage search cache: the whole "NBSEARCH" file and the
// pieces inside it. Any cache that loads can be written back, its damaged
// parts left out; one that is accepted whole must be written back in a form
// that reads back to the same files, and answer every query the same way
// once its base index is built again; a piece whose whole index is accepted
// must give a query the same counts and be written back byte for byte. And
// a search over a sound cache damaged anywhere answers as without it, and
// writes back a sound cache.
#include "FuzzTargets.hpp"
#include "platform/Dates.hpp"
#include "search/Cache.hpp"
#include "search/Operation.hpp"

#include <sys/stat.h>

#include <exception>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::fuzz {

namespace {

// The root the seeds were written for: its digest is in their header.
constexpr std::string_view kRoot = "/fuzz/workspace";

using search::Cache;

/// The entry of `file` of `cache`: none, or nothing when its piece is damaged.
std::optional<std::optional<std::string>> entryOf(const Cache& cache, const Cache::File& file) {
  const std::optional<Cache::Entry> entry = cache.entry(file);
  if (!entry) {
    return std::nullopt;
  }
  return entry->json ? std::optional<std::string>(*entry->json) : std::nullopt;
}

/// The files of `a` and `b` agree in all but their places in the base index.
bool sameFiles(const Cache& a, const Cache& b) {
  if (a.files().size() != b.files().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.files().size(); ++i) {
    const Cache::File& x = a.files()[i];
    const Cache::File& y = b.files()[i];
    if (x.path != y.path || x.digest != y.digest || x.stamp != y.stamp || x.hasEntry != y.hasEntry ||
        x.passageCount != y.passageCount || x.totalTokens != y.totalTokens || entryOf(a, x) != entryOf(b, y)) {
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

/// A small workspace, the answers of two searches over it without a cache,
/// and the sound cache those searches leave, made once for the process.
struct AnswerBench {
  std::string root;
  std::string cacheFile;
  /// Every term of the notes: each list of the base is read.
  std::string query;
  std::string pristine;
  /// Without and with a where rule.
  std::string answers[2];
};

/// The body of a search over `bench` (with a where rule or not), the times
/// it observed left out.
std::string answerOf(const AnswerBench& bench, bool where, bool cached) {
  search::Request::Arguments arguments;
  arguments.query = bench.query;
  arguments.limit = 50;
  arguments.noCache = !cached;
  if (where) {
    arguments.whereRules = {"status = done"};
  }
  search::Operation::Environment environment;
  environment.workspaceRoot = bench.root;
  environment.workspaceID = "00000000-0000-4000-8000-000000000001";
  if (cached) {
    environment.cacheURL = bench.cacheFile;
  }
  // An hour on: every note has settled, and its record has a stamp.
  environment.now = platform::Date{platform::Date::now().secondsSinceReferenceDate + 3600};
  environment.userHandle = "me";
  environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
  const search::Operation::Output output =
      search::Operation::executePresented(search::Request::make(arguments), search::Presentation::full, environment);
  return std::regex_replace(output.body(), std::regex("\"observed_(from|to)\":\"[^\"]*\""), "");
}

const AnswerBench& answerBench() {
  static const AnswerBench kBench = [] {
    AnswerBench bench;
    const std::string base = scratchFolder() + "/answers";
    bench.root = base + "/w";
    bench.cacheFile = base + "/cache.bin";
    for (const std::string& folder : {base, bench.root, bench.root + "/c"}) {
      ::mkdir(folder.c_str(), 0700);
    }
    const std::vector<std::pair<std::string, std::string>> notes = {
        {"a.md", "---\nstatus: done\n---\n# Alpha\n\nred green blue.\n"},
        {"b.md", "---\nstatus: open\n---\n# Beta\n\nred green.\n\n## Deep\n\nblue red.\n"},
        {"c/d.md", "# Gamma\n\nred caf\u00E9.\n"},
        {"e.md", "---\nstatus: done\n---\n# Delta\n\nred blue.\n"},
    };
    std::set<std::string> terms;
    for (const auto& [path, text] : notes) {
      writeScratchFile(bench.root + "/" + path, text);
      const search::Passages::Segmentation segmentation = search::Passages::segment(text);
      for (std::size_t t = 0; t < segmentation.terms.size(); ++t) {
        terms.emplace(segmentation.terms[t]);
      }
    }
    terms.emplace("then");
    for (const std::string& term : terms) {
      bench.query += (bench.query.empty() ? "" : " ") + term;
    }
    // Every note in a base built at once, then one edited (outside it,
    // with its own postings); every piece with its entry.
    (void)answerOf(bench, true, true);
    const auto loaded = search::Cache::load(bench.cacheFile, bench.root);
    require(loaded.has_value(), "the search cache of the bench was not written");
    search::Cache::save(
        bench.cacheFile, bench.root, &*loaded, [](const search::Cache::File&) { return true; }, {},
        search::Cache::Compaction::always);
    writeScratchFile(bench.root + "/e.md", "---\nstatus: done\n---\n# Delta\n\nred blue, then.\n");
    (void)answerOf(bench, true, true);
    const auto written = search::Cache::load(bench.cacheFile, bench.root);
    require(written && written->file("a.md")->baseNumber && !written->file("e.md")->baseNumber,
            "the search cache of the bench has no base, or no file outside it");
    bench.pristine = readScratchFile(bench.cacheFile);
    bench.answers[0] = answerOf(bench, false, false);
    bench.answers[1] = answerOf(bench, true, false);
    return bench;
  }();
  return kBench;
}

}  // namespace

void searchCacheAnswers(std::string_view input) {
  // The first byte chooses the search (bit 0: with a where rule); then
  // changes of three bytes each: a place (big-endian, taken modulo the
  // file's size) and a byte to xor there, or 0 to cut the file there.
  if (input.empty()) {
    return;
  }
  const AnswerBench& bench = answerBench();
  const bool where = (static_cast<unsigned char>(input[0]) & 1) != 0;
  std::string bytes = bench.pristine;
  for (std::size_t at = 1; at + 3 <= input.size() && !bytes.empty(); at += 3) {
    const std::size_t place = ((static_cast<std::size_t>(static_cast<unsigned char>(input[at])) << 8) |
                               static_cast<unsigned char>(input[at + 1])) %
                              bytes.size();
    const auto change = static_cast<unsigned char>(input[at + 2]);
    if (change == 0) {
      bytes.resize(place);
    } else {
      bytes[place] = static_cast<char>(static_cast<unsigned char>(bytes[place]) ^ change);
    }
  }
  writeScratchFile(bench.cacheFile, bytes);
  std::string answer;
  try {
    answer = answerOf(bench, where, true);
  } catch (const std::exception& error) {
    require(false, std::string("a search over a damaged cache failed: ") + error.what());
  }
  require(answer == bench.answers[where ? 1 : 0], "a search over a damaged cache answers otherwise than without it");
  // Every part was read by the search, so any damage was met and the file
  // written back in its place is sound whole.
  const auto healed =
      search::Cache::decode(std::make_shared<const std::string>(readScratchFile(bench.cacheFile)), bench.root);
  require(healed.has_value(), "a search over a damaged cache left it damaged");
}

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

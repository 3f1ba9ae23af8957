// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "search/Cache.hpp"
#include "search/CacheFormat.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <unordered_map>

// Writing the search cache: the pieces of the files kept and made, the base
// index passed on as it stands or built again, range by range, and last the
// tail that names them all. Every part taken from the loaded cache is
// checked as it is read; a damaged one is left out with the files it
// concerns, so that the file written is sound whatever the loaded one held.
namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using namespace cachefile;

/// The most bytes of pieces with their own postings whose base is built in
/// the run that made them (some 600 notes).
constexpr std::size_t kBuildAtOnceBytes = std::size_t{1} << 20;

/// The most bytes of pieces or lists read at once when they are copied from
/// the loaded cache (into the same memory each time).
constexpr std::size_t kCopyBytes = std::size_t{256} << 10;

/// A new base's identity: random, never 0 (which stands for no base).
uint64_t newIdentity() {
  std::random_device random;
  uint64_t identity = 0;
  while (identity == 0) {
    identity = (uint64_t{random()} << 32) ^ uint64_t { random() };
  }
  return identity;
}

}  // namespace

namespace cachefile {

/// Whether the base is built again for a cache of `files` files, `outside`
/// of them outside a base of `baseFiles` files: when more than one in
/// sixteen (and more than 16) lie outside it, or as many of its files are
/// gone (and more than one in eight). A few files outside the base cost a
/// query little; building it reads every file's postings.
bool rebuildDue(std::size_t files, std::size_t outside, std::size_t baseFiles) {
  const std::size_t room = std::max<std::size_t>(16, files / 16);
  const std::size_t gone = baseFiles - (files - outside);
  return outside > room || gone > std::max<std::size_t>(room, baseFiles / 8);
}

}  // namespace cachefile

// ---------------------------------------------------------------------------
// Writing

/// Writes a cache file; a friend of `Cache`.
struct CacheWriter {
  /// One file of the cache being written: where its piece comes from, its
  /// number in the loaded base (`baseNumber`) beside the one it is written
  /// with, and (once written) where its piece lies.
  struct Out : Cache::File {
    /// A record's piece; empty for a piece copied from the loaded cache.
    std::string_view piece;
    /// Its number in the base written, when its postings are there.
    std::optional<uint32_t> newBase;
    /// Left out: a part it needs is damaged.
    bool dropped = false;
  };
  /// One range of terms of a base being built: its lists (each followed by
  /// room for its checksum), where each list's postings end, and its
  /// dictionary.
  struct Part {
    std::string dictionary;
    std::string lists;
    std::vector<std::size_t> ends;
    /// The file (by position) whose own postings do not read, when one
    /// does not.
    std::optional<uint32_t> faulty;
  };
  /// What building a part or a base came to: done; a list of the loaded
  /// base damaged; a file's own postings that do not read (`faulty`); or
  /// a fault of the writing itself.
  enum class Built { done, damaged, ownFault, failed };
  /// The base written: what the tail names.
  struct WrittenBase {
    uint64_t identity = 0;
    uint64_t listsAt = 0;
    uint64_t listsLength = 0;
    uint64_t termCount = 0;
    std::string headBytes;
    std::string dictionaryBytes;
    /// Views of the head and dictionary (the loaded ones for a base kept).
    std::string_view head;
    std::string_view dictionary;
  };
  static constexpr uint32_t kGone = 0xFFFFFFFFU;

  const Cache* loaded = nullptr;
  std::vector<Out> files;
  /// Handed every byte of the file.
  const pf::AtomicWriter* out = nullptr;
  /// The bytes handed over so far: where the next one lies.
  uint64_t written = 0;

  // A base built again: the files that bring their own postings (opened,
  // by position), the loaded base whose lists are renumbered, each file's
  // first passage, the new position of each file of the old base, the
  // bounds of the ranges of terms, and the base's head.
  std::vector<std::optional<Cache::PassageBlobReader>> own;
  const Cache::Base* old = nullptr;
  std::vector<uint64_t> starts;
  std::vector<uint32_t> positionOf;
  std::vector<std::size_t> owners;
  std::vector<std::string> bounds;
  std::string head;
  uint64_t identity = 0;
  /// The files (by position) whose own postings did not read.
  std::vector<uint32_t> faulty;

  /// Hands `bytes` over, within the bound of the file.
  bool write(std::string_view bytes) {
    if (bytes.size() > Cache::kMaxFileBytes - written) {
      return false;
    }
    written += bytes.size();
    return (*out)(bytes);
  }
  /// Opens the own postings of the files outside the loaded base; a file
  /// whose piece is damaged is dropped. Whether the postings read is found
  /// as the base is built.
  void openOwn();
  /// Writes every piece; a loaded piece that is damaged drops its file.
  bool writePieces(bool rebuild);
  /// Forgets the dropped files.
  void compact();
  /// Plans a base of every file: numbers, head and ranges.
  bool planBase();
  /// The lists of range `p`, each file's postings taken from the loaded
  /// base or its own piece.
  Built buildPart(std::size_t p, Part& part) const;
  /// Builds the base planned and writes its lists.
  Built writeBase(WrittenBase& base);
  /// Copies the lists of the loaded base, each checked.
  Built copyBase(WrittenBase& base);
  bool writeTail(std::string_view workspaceRoot, const WrittenBase* base);
};

namespace {

/// Appends the postings (gap and count pairs) of a list being written.
class ListWriter {
 public:
  explicit ListWriter(std::string& out) : m_out(out) {}
  void add(uint64_t passage, uint32_t frequency) {
    varint(m_first ? passage : passage - m_previous);
    varint(frequency);
    m_previous = passage;
    m_first = false;
  }
  /// Appends a file's own postings `bytes` (of `passageCount` passages, the
  /// first of which is passage `first` here): the first gap written again
  /// from the list's last passage, the others copied as they are. False
  /// when they do not read.
  bool append(std::string_view bytes, uint64_t first, uint64_t passageCount) {
    BinaryReader reader(bytes);
    uint64_t gap = 0;
    uint64_t frequency = 0;
    if (!reader.varint(gap)) {
      return false;
    }
    const std::size_t afterGap = reader.offset();
    if (!reader.varint(frequency) || frequency == 0) {
      return false;
    }
    uint64_t last = gap;
    while (reader.remaining() != 0) {
      uint64_t next = 0;
      if (!reader.varint(next) || !reader.varint(frequency) || next == 0 || frequency == 0) {
        return false;
      }
      last += next;
    }
    const uint64_t passage = first + gap;
    if (last >= passageCount || (!m_first && passage <= m_previous)) {
      return false;
    }
    varint(m_first ? passage : passage - m_previous);
    m_out.append(bytes.substr(afterGap));
    m_previous = first + last;
    m_first = false;
    return true;
  }
  bool empty() const { return m_first; }

 private:
  void varint(uint64_t value) {
    do {
      const auto low = static_cast<unsigned char>(value & 0x7F);
      value >>= 7;
      m_out.push_back(static_cast<char>(value != 0 ? (low | 0x80) : low));
    } while (value != 0);
  }
  std::string& m_out;
  uint64_t m_previous = 0;
  bool m_first = true;
};

/// The bounds of `parts` ranges of terms of about equal weight, from a
/// sample of the terms: the old base's table and the tables of some files.
std::vector<std::string> rangeBounds(const std::vector<std::string_view>& sample, std::size_t parts) {
  std::vector<std::string> bounds;
  if (sample.empty()) {
    return bounds;
  }
  for (std::size_t part = 1; part < parts; ++part) {
    const std::string_view bound = sample[part * sample.size() / parts];
    if (bounds.empty() || bounds.back() < bound) {
      bounds.emplace_back(bound);
    }
  }
  return bounds;
}

}  // namespace

void CacheWriter::openOwn() {
  own.assign(files.size(), std::nullopt);
  pf::parallelForEach(
      files.size(),
      [&](std::size_t i) {
        Out& file = files[i];
        if (file.baseNumber) {
          return;
        }
        // A record's piece is in memory; a loaded one is read and checked
        // against the directory.
        std::optional<Cache::PassageBlobReader> reader =
            !file.piece.empty() ? Cache::PassageBlobReader::open(file.piece, Cache::kMaxPieceBytes)
            : loaded != nullptr ? loaded->passages(file, Cache::kMaxPieceBytes)
                                : std::nullopt;
        if (!reader || !reader->hasPostings() || reader->passageCount() != file.passageCount) {
          file.dropped = true;
          return;
        }
        own[i] = std::move(reader);
      },
      pf::TaskMemory::little);
}

bool CacheWriter::writePieces(bool rebuild) {
  std::optional<Cache::PieceWindow> window;
  if (loaded != nullptr) {
    window.emplace(*loaded, kCopyBytes);
  }
  std::string stripped;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Out& file = files[i];
    if (file.dropped) {
      continue;
    }
    const uint64_t at = written;
    std::string_view bytes;
    std::shared_ptr<const void> owner;
    if (rebuild && own[i]) {
      // Its postings go into the base built again: written without them.
      stripped.clear();
      if (!own[i]->rewriteTo(false, own[i]->entry(), stripped)) {
        return false;
      }
      bytes = stripped;
    } else if (!file.piece.empty()) {
      bytes = file.piece;
    } else if (!window || !window->piece(file, owner, bytes) || !intact(bytes)) {
      // A damaged piece is never copied: its file is left out.
      if (window) {
        loaded->m_source->noteDamage();
      }
      file.dropped = true;
      continue;
    }
    if (!write(bytes)) {
      return false;
    }
    file.pieceAt = at;
    file.pieceSize = bytes.size();
    file.pieceChecksum = trailingChecksum(bytes);
  }
  return true;
}

void CacheWriter::compact() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].dropped) {
      continue;
    }
    if (kept != i) {
      files[kept] = files[i];
      if (!own.empty()) {
        own[kept] = std::move(own[i]);
      }
    }
    ++kept;
  }
  files.resize(kept);
  if (!own.empty()) {
    own.resize(kept);
  }
}

bool CacheWriter::planBase() {
  // Each file's number in the new base is its position; its first passage
  // follows from the counts.
  starts.assign(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    starts[i + 1] = starts[i] + files[i].passageCount;
    files[i].newBase = static_cast<uint32_t>(i);
  }
  // The new position of each file of the old base.
  positionOf.assign(old != nullptr ? old->starts.size() - 1 : 0, kGone);
  std::string tokenCounts;
  tokenCounts.reserve(starts.back());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].baseNumber) {
      positionOf[*files[i].baseNumber] = static_cast<uint32_t>(i);
      const uint64_t first = old->starts[*files[i].baseNumber];
      tokenCounts.append(old->tokenCounts.substr(static_cast<std::size_t>(first), files[i].passageCount));
    } else {
      tokenCounts.append(own[i]->tokenCountBytes());
    }
  }
  // The terms are cut into ranges of about equal weight, each merged on its
  // own: within a range, each term's own postings are gathered file after
  // file, then every term is written in byte order, the old list's postings
  // renumbered with the own postings of each file put in its place.
  std::vector<std::string_view> sample;
  if (old != nullptr) {
    for (std::size_t t = 0; t < old->terms.size(); t += 16) {
      sample.push_back(old->terms[t].value);
    }
  }
  owners.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (own[i]) {
      owners.push_back(i);
    }
  }
  const std::size_t step = std::max<std::size_t>(1, owners.size() / 64);
  for (std::size_t k = 0; k < owners.size(); k += step) {
    const Cache::PassageBlobReader& reader = *own[owners[k]];
    for (uint64_t t = 0; t < reader.termCount(); ++t) {
      std::string_view value;
      std::string_view postings;
      if (!reader.term(t, value, postings)) {
        return false;
      }
      sample.push_back(value);
    }
  }
  std::sort(sample.begin(), sample.end());
  bounds = rangeBounds(sample, 64);
  // The head: the files' passage counts and every passage's token count.
  BinaryWriter fields(Cache::kMaxFileBytes);
  fields.reserve(16 + files.size() * 2 + tokenCounts.size());
  fields.varint(files.size());
  fields.varint(starts.back());
  for (const Out& file : files) {
    fields.varint(file.passageCount);
  }
  fields.raw(tokenCounts);
  if (!fields.ok()) {
    return false;
  }
  head = std::move(fields.bytes());
  return true;
}

CacheWriter::Built CacheWriter::buildPart(std::size_t p, Part& part) const {
  // The range [low, high); the first has no low bound, the last no high one.
  const bool hasLow = p > 0;
  const bool hasHigh = p < bounds.size();
  const std::string_view low = hasLow ? std::string_view(bounds[p - 1]) : std::string_view();
  const std::string_view high = hasHigh ? std::string_view(bounds[p]) : std::string_view();
  const auto inRange = [&](std::string_view value) { return !hasHigh || value < high; };
  // The range's terms (with their list in the old base, if any), and
  // each file's entry for one of them, met file after file.
  constexpr uint32_t kNoList = 0xFFFFFFFFU;
  struct Term {
    std::string_view value;
    uint32_t oldTerm;
  };
  struct Held {
    uint32_t term;
    uint32_t file;
    uint32_t entry;
  };
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<Term> rangeTerms;
  std::vector<Held> held;
  const auto idOf = [&](std::string_view value) {
    const auto [found, added] = ids.try_emplace(value, static_cast<uint32_t>(rangeTerms.size()));
    if (added) {
      rangeTerms.push_back(Term{value, kNoList});
    }
    return found->second;
  };
  // The old lists of the range, read at once (they lie together) and each
  // checked before it is used.
  std::optional<ReadBytes> oldLists;
  uint64_t oldListsAt = 0;
  if (old != nullptr) {
    auto first = old->terms.begin();
    if (hasLow) {
      first =
          std::lower_bound(old->terms.begin(), old->terms.end(), low,
                           [](const Cache::Base::Term& term, std::string_view bound) { return term.value < bound; });
    }
    auto last = first;
    for (; last != old->terms.end() && inRange(last->value); ++last) {
      rangeTerms[idOf(last->value)].oldTerm = static_cast<uint32_t>(last - old->terms.begin());
    }
    if (first != last) {
      oldListsAt = first->at;
      oldLists = loaded->m_source->read(old->listsAt + first->at, (last - 1)->at + (last - 1)->length - first->at);
      if (!oldLists) {
        loaded->m_source->noteDamage();
        return Built::damaged;
      }
    }
  }
  // A file's own postings that do not read: the base is built again
  // without that file.
  const auto ownFault = [&](std::size_t file) {
    part.faulty = static_cast<uint32_t>(file);
    return Built::ownFault;
  };
  for (const std::size_t i : owners) {
    const Cache::PassageBlobReader& reader = *own[i];
    // The first term at or after the range's start.
    uint64_t at = 0;
    if (hasLow) {
      uint64_t high2 = reader.termCount();
      while (at < high2) {
        const uint64_t middle = at + (high2 - at) / 2;
        std::string_view value;
        std::string_view postings;
        if (!reader.term(middle, value, postings)) {
          return ownFault(i);
        }
        if (value < low) {
          at = middle + 1;
        } else {
          high2 = middle;
        }
      }
    }
    // From there the entries follow each other: walked without the table.
    if (at < reader.termCount()) {
      std::string_view value;
      std::string_view postings;
      if (!reader.term(at, value, postings)) {
        return ownFault(i);
      }
      BinaryReader walk(std::string_view(value.data() - varintSize(value.size()),
                                         static_cast<std::size_t>(reader.m_terms.data() + reader.m_terms.size() -
                                                                  (value.data() - varintSize(value.size())))));
      const uint64_t termLimit = termLimitOf(reader.m_sourceSize);
      for (; at < reader.termCount(); ++at) {
        if (!walk.varintString(termLimit, value) || value.empty() ||
            !walk.varintString(Cache::kMaxPieceBytes, postings) || postings.size() < 2) {
          return ownFault(i);
        }
        if (!inRange(value)) {
          break;
        }
        held.push_back(Held{idOf(value), static_cast<uint32_t>(i), static_cast<uint32_t>(at)});
      }
    }
  }
  // Each term's entries together, still in file order (a counting sort).
  std::vector<uint32_t> from(rangeTerms.size() + 1, 0);
  for (const Held& entry : held) {
    ++from[entry.term + 1];
  }
  for (std::size_t t = 0; t < rangeTerms.size(); ++t) {
    from[t + 1] += from[t];
  }
  std::vector<Held> byTerm(held.size());
  {
    std::vector<uint32_t> next(from.begin(), from.end() - 1);
    for (const Held& entry : held) {
      byTerm[next[entry.term]++] = entry;
    }
  }
  std::vector<Held>().swap(held);
  // What the lists will take at most, so that they are not grown and
  // copied: each file's postings (its first gap up to four bytes
  // longer), the old lists, and a checksum each.
  std::size_t most = 0;
  for (const Held& entry : byTerm) {
    std::string_view value;
    std::string_view postings;
    if (own[entry.file]->term(entry.entry, value, postings)) {
      most += postings.size() + 4;
    }
  }
  for (const Term& term : rangeTerms) {
    most += kChecksumBytes + (term.oldTerm != kNoList ? old->terms[term.oldTerm].length + 4 : 0);
  }
  part.lists.reserve(most);
  std::vector<uint32_t> order(rangeTerms.size());
  for (uint32_t k = 0; k < order.size(); ++k) {
    order[k] = k;
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return rangeTerms[a].value < rangeTerms[b].value; });

  for (const uint32_t id : order) {
    const Term& term = rangeTerms[id];
    const std::size_t listAt = part.lists.size();
    ListWriter list(part.lists);
    std::size_t next = from[id];
    const std::size_t last = from[id + 1];
    // The own postings of the files before position `limit`, in order;
    // false, with the file noted, when a file's do not read.
    const auto ownBefore = [&](uint64_t limit) {
      for (; next < last && byTerm[next].file < limit; ++next) {
        const Cache::PassageBlobReader& reader = *own[byTerm[next].file];
        std::string_view value;
        std::string_view postings;
        if (!reader.term(byTerm[next].entry, value, postings) ||
            !list.append(postings, starts[byTerm[next].file], reader.passageCount())) {
          part.faulty = byTerm[next].file;
          return false;
        }
      }
      return true;
    };
    bool ok = true;
    if (term.oldTerm != kNoList) {
      const Cache::Base::Term& oldTerm = old->terms[term.oldTerm];
      const std::string_view bytes = oldLists->bytes.substr(static_cast<std::size_t>(oldTerm.at - oldListsAt),
                                                            static_cast<std::size_t>(oldTerm.length));
      std::size_t number = 0;
      const bool read = old->read(bytes, term.oldTerm, [&](uint64_t passage, uint32_t frequency) {
        while (old->starts[number + 1] <= passage) {
          ++number;
        }
        const uint32_t position = positionOf[number];
        if (position == kGone) {
          return true;
        }
        ok = ok && ownBefore(position);
        list.add(starts[position] + (passage - old->starts[number]), frequency);
        return ok;
      });
      if (!read && ok) {
        loaded->m_source->noteDamage();
        return Built::damaged;
      }
    }
    if (!ok || !ownBefore(files.size())) {
      return Built::ownFault;
    }
    if (list.empty()) {
      continue;
    }
    part.ends.push_back(part.lists.size());
    part.lists.append(kChecksumBytes, '\0');
    BinaryWriter entry(kMaxU32);
    entry.varintString(term.value, kMaxTermBytes);
    entry.varint(part.lists.size() - listAt);
    if (!entry.ok()) {
      return Built::failed;
    }
    part.dictionary += entry.bytes();
  }
  return Built::done;
}

CacheWriter::Built CacheWriter::writeBase(WrittenBase& base) {
  base.identity = identity;
  base.listsAt = written;
  // The ranges are merged a few at a time on every core, and each is
  // written as soon as those before it are: the lists are never all held.
  const std::size_t partCount = bounds.size() + 1;
  constexpr std::size_t kAtOnce = 16;
  for (std::size_t from = 0; from < partCount; from += kAtOnce) {
    std::vector<Part> parts(std::min(kAtOnce, partCount - from));
    std::vector<Built> built(parts.size(), Built::done);
    pf::parallelForEach(
        parts.size(), [&](std::size_t k) { built[k] = buildPart(from + k, parts[k]); }, pf::TaskMemory::little);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (built[k] == Built::ownFault) {
        faulty.push_back(*parts[k].faulty);
      }
    }
    for (const Built outcome : {Built::failed, Built::damaged, Built::ownFault}) {
      if (std::find(built.begin(), built.end(), outcome) != built.end()) {
        return outcome;
      }
    }
    // Each list sealed with the base's identity and its place in the table.
    std::vector<uint64_t> firstTerm(parts.size(), base.termCount);
    for (std::size_t k = 1; k < parts.size(); ++k) {
      firstTerm[k] = firstTerm[k - 1] + parts[k - 1].ends.size();
    }
    pf::parallelForEach(
        parts.size(),
        [&](std::size_t k) {
          Part& part = parts[k];
          std::size_t listAt = 0;
          for (std::size_t l = 0; l < part.ends.size(); ++l) {
            const std::size_t end = part.ends[l];
            const uint64_t checksum =
                pf::checksum64(std::string_view(part.lists).substr(listAt, end - listAt), identity + firstTerm[k] + l);
            for (std::size_t b = 0; b < kChecksumBytes; ++b) {
              part.lists[end + b] = static_cast<char>(checksum >> (56 - 8 * b));
            }
            listAt = end + kChecksumBytes;
          }
        },
        pf::TaskMemory::little);
    for (const Part& part : parts) {
      if (!write(part.lists)) {
        return Built::failed;
      }
      base.dictionaryBytes += part.dictionary;
      base.termCount += part.ends.size();
    }
  }
  base.listsLength = written - base.listsAt;
  base.headBytes = std::move(head);
  base.head = base.headBytes;
  base.dictionary = base.dictionaryBytes;
  return Built::done;
}

CacheWriter::Built CacheWriter::copyBase(WrittenBase& base) {
  const Cache::Base& kept = *loaded->m_base;
  base.identity = kept.identity;
  base.listsAt = written;
  base.listsLength = kept.listsLength;
  base.termCount = kept.terms.size();
  base.head = kept.head;
  base.dictionary = kept.dictionary;
  // The lists a stretch at a time (into the same memory), each checked as
  // the list of its term of this base, then copied as they stand.
  std::vector<char> buffer;
  for (std::size_t first = 0; first < kept.terms.size();) {
    std::size_t last = first + 1;
    while (last < kept.terms.size() &&
           kept.terms[last].at + kept.terms[last].length - kept.terms[first].at <= kCopyBytes) {
      ++last;
    }
    const uint64_t at = kept.terms[first].at;
    const std::optional<std::string_view> lists =
        loaded->m_source->read(kept.listsAt + at, kept.terms[last - 1].at + kept.terms[last - 1].length - at, buffer);
    if (!lists) {
      loaded->m_source->noteDamage();
      return Built::damaged;
    }
    for (std::size_t t = first; t < last; ++t) {
      const std::string_view list = lists->substr(static_cast<std::size_t>(kept.terms[t].at - at),
                                                  static_cast<std::size_t>(kept.terms[t].length));
      if (!kept.belongs(list, t)) {
        loaded->m_source->noteDamage();
        return Built::damaged;
      }
    }
    if (!write(*lists)) {
      return Built::failed;
    }
    first = last;
  }
  return Built::done;
}

bool CacheWriter::writeTail(std::string_view workspaceRoot, const WrittenBase* base) {
  BinaryWriter tail(Cache::kMaxFileBytes);
  // Room for it all at once: a large workspace's tail runs to megabytes.
  std::size_t most = 512 + (base != nullptr ? base->head.size() + base->dictionary.size() : 0);
  for (const Out& file : files) {
    most += 5 + file.path.size() + 64 + 1 + 5 * 8 + 4 * 5 + 8;
  }
  tail.reserve(most);
  tail.string(Cache::workspaceDigestOf(workspaceRoot), 64);
  tail.string(Cache::kMetadataParserVersion, 256);
  tail.string(Tokenizer::kVersion, 256);
  tail.string(Passages::kVersion, 256);
  tail.u64(base != nullptr ? base->identity : 0);
  if (base != nullptr) {
    tail.u64(base->listsAt);
    tail.u64(base->listsLength);
    tail.u64(base->termCount);
    tail.string64(base->head);
    tail.string64(base->dictionary);
  }
  tail.varint(files.size());
  // Each piece's place as the gap after the one before.
  uint64_t pieceEnd = kHeaderBytes;
  for (const Out& file : files) {
    if (file.path.empty() || file.path.size() > Cache::kMaxPathBytes || !Cache::isSHA256(file.digest)) {
      return false;
    }
    tail.varintString(file.path, Cache::kMaxPathBytes);
    tail.raw(file.digest);
    tail.byte(static_cast<unsigned char>((file.hasEntry ? kEntryFlag : 0) | (file.stamp ? kStampFlag : 0) |
                                         (file.newBase ? kBaseFlag : 0)));
    if (file.stamp) {
      tail.u64(file.stamp->device);
      tail.u64(file.stamp->inode);
      tail.u64(file.stamp->size);
      tail.u64(static_cast<uint64_t>(file.stamp->modified));
      tail.u64(static_cast<uint64_t>(file.stamp->changed));
    }
    tail.varint(file.passageCount);
    tail.varint(file.totalTokens);
    if (file.newBase) {
      tail.varint(*file.newBase);
    }
    tail.varint(file.pieceAt - pieceEnd);
    tail.varint(file.pieceSize);
    tail.u64(file.pieceChecksum);
    pieceEnd = file.pieceAt + file.pieceSize;
  }
  if (!tail.ok()) {
    return false;
  }
  BinaryWriter trailer(kTrailerBytes);
  trailer.u64(tail.size());
  trailer.u64(pf::checksum64(tail.bytes()));
  return write(tail.bytes()) && write(trailer.bytes());
}

bool Cache::write(std::string_view workspaceRoot, const Cache* loaded, const std::function<bool(const File&)>& keep,
                  const Records& records, Compaction compaction, const pf::AtomicWriter& out) {
  CacheWriter writer;
  writer.loaded = loaded;
  // The loaded files kept and the records, merged in path order.
  const std::vector<File> none;
  const std::vector<File>& loadedFiles = loaded != nullptr ? loaded->m_files : none;
  auto record = records.begin();
  std::size_t next = 0;
  std::size_t outsideBase = 0;
  while (next < loadedFiles.size() || record != records.end()) {
    const bool takeRecord =
        record != records.end() && (next == loadedFiles.size() || record->first <= loadedFiles[next].path);
    CacheWriter::Out file;
    if (takeRecord) {
      if (next < loadedFiles.size() && record->first == loadedFiles[next].path) {
        ++next;
      }
      const Record& made = record->second;
      static_cast<File&>(file) = made;
      file.piece = made.piece;
      file.path = record->first;
      ++record;
    } else {
      const File& loadedFile = loadedFiles[next++];
      if (!keep(loadedFile)) {
        continue;
      }
      static_cast<File&>(file) = loadedFile;
    }
    // Postings in a base must be those of the loaded one.
    if (file.baseNumber &&
        (loaded == nullptr || !loaded->m_base || *file.baseNumber + 1 >= loaded->m_base->starts.size())) {
      continue;
    }
    if (!file.baseNumber) {
      ++outsideBase;
    }
    writer.files.push_back(file);
  }
  if (writer.files.size() > kMaxRecords) {
    return false;
  }
  // The base is built again when many files lie outside it, or many of its
  // files are gone; otherwise it is written back as it stands (when a file
  // still uses it).
  const std::size_t baseNumberFiles = loaded != nullptr && loaded->m_base ? loaded->m_base->starts.size() - 1 : 0;
  // A run without a loaded cache just segmented every file: unless the
  // files are few, the next run builds the base, so that the first run (and
  // its peak of memory) costs what it did.
  std::size_t outsideBytes = 0;
  for (const CacheWriter::Out& file : writer.files) {
    outsideBytes += file.baseNumber ? 0 : file.pieceSize;
  }
  const bool rebuild =
      compaction == Compaction::always ||
      (compaction == Compaction::automatic && (loaded != nullptr || outsideBytes <= kBuildAtOnceBytes) &&
       rebuildDue(writer.files.size(), outsideBase, baseNumberFiles));
  writer.out = &out;
  BinaryWriter header(kHeaderBytes);
  header.raw(kMagic);
  header.u32(static_cast<uint64_t>(kSchemaVersion));
  if (!writer.write(header.bytes())) {
    return false;
  }
  if (rebuild) {
    writer.openOwn();
  }
  if (!writer.writePieces(rebuild)) {
    return false;
  }
  writer.compact();
  // The pieces are written; the base follows, then the tail naming them.
  CacheWriter::WrittenBase base;
  bool hasBase = false;
  if (rebuild && !writer.files.empty()) {
    writer.old = loaded != nullptr && loaded->m_base ? loaded->m_base.get() : nullptr;
    writer.identity = newIdentity();
    for (;;) {
      if (!writer.planBase()) {
        return false;
      }
      base = CacheWriter::WrittenBase{};
      const CacheWriter::Built built = writer.writeBase(base);
      if (built == CacheWriter::Built::failed) {
        return false;
      }
      if (built == CacheWriter::Built::done) {
        break;
      }
      // A list of the loaded base is damaged (any of its files may have had
      // postings there), or files' own postings do not read: those files
      // are left out, and the base built without them; what was written of
      // it stays unnamed. Each round leaves out at least one file.
      for (const uint32_t position : writer.faulty) {
        writer.files[position].dropped = true;
      }
      writer.faulty.clear();
      if (built == CacheWriter::Built::damaged) {
        for (CacheWriter::Out& file : writer.files) {
          file.dropped = file.dropped || file.baseNumber.has_value();
        }
        writer.old = nullptr;
      }
      writer.compact();
      if (writer.files.empty()) {
        break;
      }
    }
    hasBase = !writer.files.empty();
  } else if (!rebuild) {
    const bool used =
        baseNumberFiles != 0 && std::any_of(writer.files.begin(), writer.files.end(),
                                            [](const CacheWriter::Out& file) { return file.baseNumber.has_value(); });
    CacheWriter::Built built = CacheWriter::Built::done;
    if (used) {
      built = writer.copyBase(base);
      if (built == CacheWriter::Built::failed) {
        return false;
      }
    }
    for (CacheWriter::Out& file : writer.files) {
      file.newBase = built == CacheWriter::Built::done ? file.baseNumber : std::nullopt;
      file.dropped = built == CacheWriter::Built::damaged && file.baseNumber.has_value();
    }
    writer.compact();
    hasBase = used && built == CacheWriter::Built::done;
  }
  return writer.writeTail(workspaceRoot, hasBase ? &base : nullptr);
}

std::optional<std::string> Cache::encode(std::string_view workspaceRoot, const Cache* loaded,
                                         const std::function<bool(const File&)>& keep, const Records& records,
                                         Compaction compaction) {
  std::string bytes;
  if (!write(workspaceRoot, loaded, keep, records, compaction, [&](std::string_view piece) {
        bytes += piece;
        return true;
      })) {
    return std::nullopt;
  }
  return bytes;
}

void Cache::save(const std::string& path, std::string_view workspaceRoot, const Cache* loaded,
                 const std::function<bool(const File&)>& keep, const Records& records, Compaction compaction) {
  if (!pf::createDirectories(pf::deletingLastPathComponent(path), 0700)) {
    return;
  }
  (void)pf::writeFileAtomically(
      path, [&](const pf::AtomicWriter& out) { return write(workspaceRoot, loaded, keep, records, compaction, out); },
      pf::AtomicWriteOptions{0600});
}

}  // namespace nimbrook::search

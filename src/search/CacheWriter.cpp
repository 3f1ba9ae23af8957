// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "search/Cache.hpp"
#include "search/CacheFormat.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

// Writing the search cache: the files kept and made, their pieces, and the
// base index passed on as it stands or built again, range by range.
namespace nimbrook::search {

namespace {

namespace pf = nimbrook::platform;
using namespace cachefile;

/// The most bytes of pieces with their own postings whose base is built in
/// the run that made them (some 600 notes).
constexpr std::size_t kBuildAtOnceBytes = std::size_t{1} << 20;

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
  /// One file of the cache being written, its number in the loaded base
  /// (`baseNumber`) beside the one it is written with.
  struct Out : Cache::File {
    /// Its number in the base written, when its postings are there.
    std::optional<uint32_t> newBase;
    /// The size of the piece written (less than `piece` when its postings
    /// go into a base built again).
    std::size_t pieceSize = 0;
  };
  /// One range of terms of a base being built: its lists and dictionary.
  struct Part {
    std::string dictionary;
    std::string lists;
    uint64_t terms = 0;
  };
  static constexpr uint32_t kGone = 0xFFFFFFFFU;

  const Cache* loaded = nullptr;
  std::vector<Out> files;
  /// What the pieces written point into.
  std::vector<std::shared_ptr<const void>> keepAlive;

  // A base built again: each file's first passage, the new position of each
  // file of the old base, the files that bring their own postings (opened),
  // the bounds of the ranges of terms, and the base's head.
  const Cache::Base* old = nullptr;
  std::vector<uint64_t> starts;
  std::vector<uint32_t> positionOf;
  std::vector<std::optional<Cache::PassageBlobReader>> own;
  std::vector<std::size_t> owners;
  std::vector<std::string> bounds;
  std::string head;

  /// Makes every file's number in the new base its position, strips the
  /// postings from the pieces that hold them, and plans the ranges. False
  /// when a part read is damaged.
  bool prepareRebuild();
  /// The lists of range `p`, each file's postings taken from the loaded base
  /// or its own piece. False when a part read is damaged.
  bool buildPart(std::size_t p, Part& part) const;
  /// Writes the base built again (after `prepareRebuild`).
  bool writeBase(const pf::AtomicWriter& out) const;
  bool writeDirectory(std::string& directory) const;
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

}  // namespace

namespace {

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

bool CacheWriter::prepareRebuild() {
  // Each file's number in the new base is its position; its first passage
  // follows from the counts.
  starts.assign(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    starts[i + 1] = starts[i] + files[i].passageCount;
    files[i].newBase = static_cast<uint32_t>(i);
  }
  old = loaded != nullptr && loaded->m_base ? loaded->m_base.get() : nullptr;
  // The new position of each file of the old base.
  positionOf.assign(old != nullptr ? old->starts.size() - 1 : 0, kGone);
  // The files with their own postings, opened; their pieces lose them.
  own.assign(files.size(), std::nullopt);
  std::atomic<bool> intact{true};
  pf::parallelForEach(
      files.size(),
      [&](std::size_t i) {
        const Out& file = files[i];
        if (file.baseNumber) {
          return;
        }
        std::optional<Cache::PassageBlobReader> reader =
            Cache::PassageBlobReader::open(file.piece, Cache::kMaxPieceBytes);
        if (!reader || !reader->hasPostings() || reader->passageCount() != file.passageCount) {
          intact = false;
          return;
        }
        // Written without its postings when its turn comes (not held).
        files[i].pieceSize = reader->rewrittenSize(false, reader->entry());
        own[i] = std::move(reader);
      },
      pf::TaskMemory::little);
  if (!intact) {
    return false;
  }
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
  BinaryWriter section(Cache::kMaxFileBytes);
  section.reserve(fields.size() + 16);
  section.u64(fields.size());
  section.raw(fields.bytes());
  section.u64(pf::checksum64(fields.bytes()));
  head = std::move(section.bytes());
  return true;
}

bool CacheWriter::buildPart(std::size_t p, Part& part) const {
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
  if (old != nullptr) {
    auto first = old->terms.begin();
    if (hasLow) {
      first =
          std::lower_bound(old->terms.begin(), old->terms.end(), low,
                           [](const Cache::Base::Term& term, std::string_view bound) { return term.value < bound; });
    }
    for (auto term = first; term != old->terms.end() && inRange(term->value); ++term) {
      rangeTerms[idOf(term->value)].oldTerm = static_cast<uint32_t>(term - old->terms.begin());
    }
  }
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
          return false;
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
        return false;
      }
      BinaryReader walk(std::string_view(value.data() - varintSize(value.size()),
                                         static_cast<std::size_t>(reader.m_terms.data() + reader.m_terms.size() -
                                                                  (value.data() - varintSize(value.size())))));
      const uint64_t termLimit = termLimitOf(reader.m_sourceSize);
      for (; at < reader.termCount(); ++at) {
        if (!walk.varintString(termLimit, value) || value.empty() ||
            !walk.varintString(Cache::kMaxPieceBytes, postings) || postings.size() < 2) {
          return false;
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
    most += kChecksumBytes + (term.oldTerm != kNoList ? old->terms[term.oldTerm].list.size() + 4 : 0);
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
    // The own postings of the files before position `limit`, in order.
    const auto ownBefore = [&](uint64_t limit) {
      for (; next < last && byTerm[next].file < limit; ++next) {
        const Cache::PassageBlobReader& reader = *own[byTerm[next].file];
        std::string_view value;
        std::string_view postings;
        if (!reader.term(byTerm[next].entry, value, postings) ||
            !list.append(postings, starts[byTerm[next].file], reader.passageCount())) {
          return false;
        }
      }
      return true;
    };
    bool ok = true;
    if (term.oldTerm != kNoList) {
      std::size_t number = 0;
      const bool read = old->read(old->terms[term.oldTerm], [&](uint64_t passage, uint32_t frequency) {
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
      ok = ok && read;
    }
    if (!ok || !ownBefore(files.size())) {
      return false;
    }
    if (list.empty()) {
      continue;
    }
    const uint64_t checksum = pf::checksum64(std::string_view(part.lists).substr(listAt));
    for (int shift = 56; shift >= 0; shift -= 8) {
      part.lists.push_back(static_cast<char>(checksum >> shift));
    }
    BinaryWriter entry(kMaxU32);
    entry.varintString(term.value, kMaxTermBytes);
    entry.varint(part.lists.size() - listAt);
    if (!entry.ok()) {
      return false;
    }
    part.dictionary += entry.bytes();
    ++part.terms;
  }
  return true;
}

bool CacheWriter::writeBase(const pf::AtomicWriter& out) const {
  if (!out(head)) {
    return false;
  }
  // The ranges are merged a few at a time on every core, and each is
  // written as soon as those before it are: the lists are never all held.
  const std::size_t partCount = bounds.size() + 1;
  constexpr std::size_t kAtOnce = 16;
  std::string dictionary;
  uint64_t termCount = 0;
  for (std::size_t from = 0; from < partCount; from += kAtOnce) {
    std::vector<Part> parts(std::min(kAtOnce, partCount - from));
    std::atomic<bool> intact{true};
    pf::parallelForEach(
        parts.size(), [&](std::size_t k) { intact = intact && buildPart(from + k, parts[k]); }, pf::TaskMemory::little);
    if (!intact) {
      return false;
    }
    for (const Part& part : parts) {
      if (!out(part.lists)) {
        return false;
      }
      dictionary += part.dictionary;
      termCount += part.terms;
    }
    // The pieces read for these ranges are read again for the next ones:
    // meanwhile they take no memory.
    if (loaded != nullptr) {
      loaded->releasePieces();
    }
  }
  BinaryWriter trailer(32);
  trailer.u64(termCount);
  trailer.u64(dictionary.size());
  trailer.u64(pf::checksum64(dictionary));
  return out(dictionary) && out(trailer.bytes());
}

bool CacheWriter::writeDirectory(std::string& directory) const {
  BinaryWriter writer(Cache::kMaxFileBytes);
  writer.varint(files.size());
  for (const Out& file : files) {
    if (file.path.empty() || file.path.size() > Cache::kMaxPathBytes || !Cache::isSHA256(file.digest)) {
      return false;
    }
    writer.varintString(file.path, Cache::kMaxPathBytes);
    writer.raw(file.digest);
    writer.byte(static_cast<unsigned char>((file.hasEntry ? kEntryFlag : 0) | (file.stamp ? kStampFlag : 0) |
                                           (file.newBase ? kBaseFlag : 0)));
    if (file.stamp) {
      writer.u64(file.stamp->device);
      writer.u64(file.stamp->inode);
      writer.u64(file.stamp->size);
      writer.u64(static_cast<uint64_t>(file.stamp->modified));
      writer.u64(static_cast<uint64_t>(file.stamp->changed));
    }
    writer.varint(file.passageCount);
    writer.varint(file.totalTokens);
    if (file.newBase) {
      writer.varint(*file.newBase);
    }
    writer.varint(file.pieceSize);
  }
  if (!writer.ok()) {
    return false;
  }
  directory = std::move(writer.bytes());
  return true;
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
      file = CacheWriter::Out{made, std::nullopt, made.piece.size()};
      file.path = record->first;
      ++record;
    } else {
      const File& loadedFile = loadedFiles[next++];
      if (!keep(loadedFile)) {
        continue;
      }
      file = CacheWriter::Out{loadedFile, std::nullopt, loadedFile.piece.size()};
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
    outsideBytes += file.baseNumber ? 0 : file.piece.size();
  }
  const bool rebuild =
      compaction == Compaction::always ||
      (compaction == Compaction::automatic && (loaded != nullptr || outsideBytes <= kBuildAtOnceBytes) &&
       rebuildDue(writer.files.size(), outsideBase, baseNumberFiles));
  const bool keepBase = !rebuild && baseNumberFiles != 0 && writer.files.size() != outsideBase;
  if (rebuild) {
    if (!writer.prepareRebuild()) {
      return false;
    }
  } else {
    for (CacheWriter::Out& file : writer.files) {
      file.newBase = file.baseNumber;
    }
  }
  std::string directory;
  if (!writer.writeDirectory(directory)) {
    return false;
  }
  BinaryWriter head(Cache::kMaxFileBytes);
  head.raw(kMagic);
  head.u32(static_cast<uint64_t>(kSchemaVersion));
  head.string(workspaceDigestOf(workspaceRoot), 64);
  head.string(kMetadataParserVersion, 256);
  head.string(Tokenizer::kVersion, 256);
  head.string(Passages::kVersion, 256);
  head.u64(directory.size());
  head.raw(directory);
  head.u64(pf::checksum64(directory));
  if (!head.ok()) {
    return false;
  }
  // Everything written is counted against the bound of the file.
  std::size_t written = 0;
  const pf::AtomicWriter bounded = [&](std::string_view bytes) {
    written += bytes.size();
    return written <= kMaxFileBytes && out(bytes);
  };
  if (!bounded(head.bytes())) {
    return false;
  }
  // A piece whose postings went into the base built again is written
  // without them, made as its turn comes.
  std::string stripped;
  for (std::size_t i = 0; i < writer.files.size(); ++i) {
    const CacheWriter::Out& file = writer.files[i];
    if (rebuild && writer.own[i]) {
      stripped.clear();
      if (!writer.own[i]->rewriteTo(false, writer.own[i]->entry(), stripped) || stripped.size() != file.pieceSize ||
          !bounded(stripped)) {
        return false;
      }
    } else if (!bounded(file.piece)) {
      return false;
    }
  }
  if (rebuild) {
    if (loaded != nullptr) {
      loaded->releasePieces();
    }
    return writer.writeBase(bounded);
  }
  return !keepBase || bounded(loaded->m_base->bytes);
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

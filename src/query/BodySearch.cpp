// SPDX-License-Identifier: MIT
#include "query/BodySearch.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"
#include "query/BodyBytes.hpp"
#include "query/QueryText.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace nimbrook::query::BodySearch {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
}

/// Whether `regex` finds a match in `text`. A pattern that runs past its time
/// limit ends the request as a usage error rather than hanging or being
/// silently treated as "no match".
bool finds(const platform::Regex& regex, std::string_view text, platform::RegexBudget& budget) {
  const auto found = regex.test(text, &budget);
  if (found) {
    return found.value();
  }
  if (found.error().kind == platform::RegexFailureKind::timeLimitExceeded) {
    throw state::CommandError(state::ExitCode::usage,
                              "Regex '" + regex.pattern() +
                                  "' for --body-matches took too long and was stopped. Simplify the pattern.");
  }
  return false;
}

/// How phrases are compared with the text they are looked for in.
enum class PhraseMatch {
  /// Byte for byte (a folded text, or the raw one when exact).
  asWritten,
  /// In the ASCII lower case of the text (a plain ASCII raw text, whose fold that is).
  lowercased,
};

bool containsPhrase(std::string_view text, std::string_view phrase, PhraseMatch how) {
  return how == PhraseMatch::lowercased ? BodyBytes::containsLowercased(text, phrase)
                                        : BodyBytes::contains(text, phrase);
}

/// Turns every CR LF among the first `size` bytes of `text` into LF, in
/// place, and returns the new length.
std::size_t joinLineBreaks(char* text, std::size_t size) {
  const std::string_view view(text, size);
  std::size_t pair = view.find("\r\n");
  if (pair == std::string_view::npos) {
    return size;
  }
  // Each run up to a CR is moved down over the CRs dropped so far; the text
  // still to be searched lies beyond the run's end, so it is never overwritten.
  std::size_t length = pair;
  for (std::size_t start = pair + 1;;) {
    pair = view.find("\r\n", start);
    const std::size_t end = pair == std::string_view::npos ? size : pair;
    std::memmove(text + length, text + start, end - start);
    length += end - start;
    if (pair == std::string_view::npos) {
      return length;
    }
    start = pair + 1;
  }
}

/// Where the body of `text` (line breaks already LF) begins, as `splitBody`
/// describes it.
struct BodyStart {
  std::size_t offset = 0;
  int64_t firstLine = 1;
};

BodyStart bodyStart(std::string_view text) {
  if (!text.starts_with("---\n")) {
    return {};
  }
  int64_t index = 1;
  for (std::size_t lineStart = 4;; ++index) {
    const std::size_t newline = text.find('\n', lineStart);
    const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
    if (text.substr(lineStart, lineEnd - lineStart) == "---") {
      return {newline == std::string_view::npos ? text.size() : newline + 1, index + 2};
    }
    if (newline == std::string_view::npos) {
      return {};
    }
    lineStart = newline + 1;
  }
}

/// What the phrases of a body are looked for in.
struct SearchedBody {
  std::string_view text;
  PhraseMatch how = PhraseMatch::asWritten;
  /// Whether each byte of `text` stands for the byte of the body at the same
  /// offset, so that a line's searched form is the same stretch of `text`.
  bool aligned = false;
};

/// `foldedBody` of `body`, kept in `storage` (reused from file to file so that
/// folding touches no fresh memory) or, when exact, `body` itself.
/// `foldedNoLocale` is `platform::folded` with case and diacritics ignored,
/// which the two platform functions below give: most bodies fold byte for
/// byte (ASCII, dashes, quotes), which keeps lines where they were, and the
/// others need the full fold only around the characters it changes.
SearchedBody foldInto(std::string_view body, const CompiledQuery& compiled, std::string& storage) {
  if (compiled.exact) {
    return {body, PhraseMatch::asWritten, true};
  }
  if (platform::foldedBytewise(body, storage)) {
    return {storage, PhraseMatch::asWritten, true};
  }
  platform::foldedIgnoringCaseAndDiacritics(body, storage);
  return {storage, PhraseMatch::asWritten, false};
}

/// `satisfies`, with the phrases compared with `searched` as it says.
bool satisfiesIn(const SearchedBody& searched, std::string_view rawBody, const CompiledQuery& compiled,
                 platform::RegexBudget& budget) {
  const auto phraseFound = [&](const std::string& phrase) {
    return containsPhrase(searched.text, phrase, searched.how);
  };
  const auto expressionFound = [&](const platform::Regex& regex) { return finds(regex, rawBody, budget); };
  if (compiled.any) {
    return std::any_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound) ||
           std::any_of(compiled.expressions.begin(), compiled.expressions.end(), expressionFound);
  }
  return std::all_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound) &&
         std::all_of(compiled.expressions.begin(), compiled.expressions.end(), expressionFound);
}

/// `collect`, with `searched` when it is aligned with `body` (the body itself
/// when exact or plain ASCII, its fold when that is byte for byte); otherwise
/// each line is folded on its own.
std::vector<Match> collectLines(std::string_view body, const SearchedBody& searched, int64_t firstBodyLine,
                                const CompiledQuery& compiled, int64_t contextLines, platform::RegexBudget& budget) {
  const auto lines = splitLines(body);
  const auto context = static_cast<std::size_t>(std::max<int64_t>(contextLines, 0));
  const std::size_t last = lines.size() - 1;
  // Merged windows as [begin, end] runs, built in ascending order of hits.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::string folded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    std::string_view line;
    PhraseMatch how = searched.how;
    if (searched.aligned) {
      line = searched.text.substr(static_cast<std::size_t>(raw.data() - body.data()), raw.size());
    } else {
      platform::foldedIgnoringCaseAndDiacritics(raw, folded);
      line = folded;
      how = PhraseMatch::asWritten;
    }
    const bool hit = std::any_of(compiled.phrases.begin(), compiled.phrases.end(),
                                 [&](const std::string& phrase) { return containsPhrase(line, phrase, how); }) ||
                     std::any_of(compiled.expressions.begin(), compiled.expressions.end(),
                                 [&](const platform::Regex& regex) { return finds(regex, raw, budget); });
    if (!hit) {
      continue;
    }
    const std::size_t begin = i > context ? i - context : 0;
    const std::size_t end = last - i > context ? i + context : last;
    if (!runs.empty() && begin <= runs.back().second + 1) {
      runs.back().second = std::max(runs.back().second, end);
    } else {
      runs.emplace_back(begin, end);
    }
  }
  std::vector<Match> matches;
  for (const auto& [begin, end] : runs) {
    for (std::size_t p = begin; p <= end; ++p) {
      matches.push_back(Match{firstBodyLine + static_cast<int64_t>(p), std::string(lines[p])});
    }
  }
  return matches;
}

/// The path of a row's file below the root `folder` was opened with, when it
/// lies below it: what `workspaceRelativePath` gives, without standardizing a
/// path that already is. Kept in `storage` when it had to be made.
std::optional<std::string_view> relativeTo(const platform::ConfinedRoot& folder, std::string_view path,
                                           std::string& storage) {
  const std::string& root = folder.path();
  if (root.size() > 1 && platform::isStandardizedPath(path)) {
    if (const std::optional<std::string_view> below = platform::pathBelow(path, root)) {
      return below;
    }
  }
  auto standardized = platform::workspaceRelativePath(path, root);
  if (!standardized || standardized->empty()) {
    return std::nullopt;
  }
  storage = std::move(*standardized);
  return std::string_view(storage);
}

/// The bytes of a file read for body search, at the start of a buffer.
struct ReadFile {
  std::size_t size = 0;
  /// The content modification time of the descriptor read.
  int64_t modifiedNanoseconds = 0;
};

/// `readBody` of the file `relative` below `folder` into `buffer`, but for
/// the UTF-8 check, which the search makes only of texts that are not plain
/// ASCII. The buffer is kept from file to file, so reading touches fresh
/// memory only while it grows.
std::optional<ReadFile> readInto(const platform::ConfinedRoot& folder, std::string_view relative, std::string& buffer) {
  const auto file = platform::openConfined(folder, relative);
  if (!file) {
    return std::nullopt;
  }
  // Read to the end of the file, but never more than one byte past the limit,
  // which is enough to tell that the file is too big.
  const platform::FileResult<platform::BoundedRead> read = platform::readBoundedReusing(
      file->descriptor.get(), kMaxBodyBytes, static_cast<std::size_t>(file->status.size), buffer);
  if (!read || read->exceededBound) {
    return std::nullopt;
  }
  return ReadFile{read->size, file->status.modificationTimeNanoseconds};
}

/// A worker thread's buffers, kept across files and across searches.
struct Scratch {
  std::string text;
  std::string folded;
};

/// Buffers past this size are given back after the file that needed them,
/// so that one huge file does not pin memory in every worker.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;

/// What searching one file found.
struct Verdict {
  /// Read and searched: a regular file beneath the root, within the size
  /// limit and UTF-8.
  bool searched = false;
  bool passed = false;
  /// With a context count, the lines of a file that passed.
  std::vector<Match> lines;
  /// The content modification time of the descriptor read.
  int64_t modifiedNanoseconds = 0;
};

/// The body filter's decision on the file `relative` below `folder`: read it,
/// split off its frontmatter, fold its body and search it. A plain ASCII text
/// is searched as it is: it is UTF-8, has no CR LF to join, and its fold is
/// its lower case, so its phrases are compared in that lower case without
/// making it. Any other text takes the check, the join and the fold. Throws
/// like `satisfies`.
Verdict searchFile(const platform::ConfinedRoot& folder, std::string_view relative, const CompiledQuery& compiled,
                   std::optional<int64_t> contextLines, platform::RegexBudget& budget, Scratch& scratch) {
  Verdict verdict;
  const std::optional<ReadFile> read = readInto(folder, relative, scratch.text);
  if (!read) {
    return verdict;
  }
  verdict.modifiedNanoseconds = read->modifiedNanoseconds;
  std::string_view text(scratch.text.data(), read->size);
  const bool plain = BodyBytes::isPlainASCII(text);
  if (!plain) {
    if (!platform::isValidUTF8(text)) {
      return verdict;
    }
    text = text.substr(0, joinLineBreaks(scratch.text.data(), text.size()));
  }
  verdict.searched = true;
  const BodyStart start = bodyStart(text);
  const std::string_view body = text.substr(start.offset);
  const SearchedBody searched =
      plain ? SearchedBody{body, compiled.exact ? PhraseMatch::asWritten : PhraseMatch::lowercased, true}
            : foldInto(body, compiled, scratch.folded);
  verdict.passed = satisfiesIn(searched, body, compiled, budget);
  if (verdict.passed && contextLines) {
    verdict.lines = collectLines(body, searched, start.firstLine, compiled, *contextLines, budget);
  }
  return verdict;
}

/// `searchFile` on a worker: its buffers are the thread's own, given back
/// when a huge file made them grow past what is worth keeping.
Verdict searchFileOnWorker(const platform::ConfinedRoot& folder, std::string_view relative,
                           const CompiledQuery& compiled, std::optional<int64_t> contextLines,
                           platform::RegexBudget& budget) {
  thread_local Scratch scratch;
  struct Trim {
    Scratch& scratch;
    ~Trim() {
      for (std::string* buffer : {&scratch.text, &scratch.folded}) {
        if (buffer->capacity() > kKeptScratchBytes) {
          std::string().swap(*buffer);
        }
      }
    }
  } trim{scratch};
  return searchFile(folder, relative, compiled, contextLines, budget, scratch);
}

/// Whether a time in nanoseconds and a row's date agree to the microsecond,
/// as the snapshot compares them.
bool sameModificationTime(int64_t nanoseconds, platform::Date date) {
  const platform::Date read = platform::Date::fromUnixNanoseconds(nanoseconds);
  return std::llround(read.secondsSinceReferenceDate * 1e6) == std::llround(date.secondsSinceReferenceDate * 1e6);
}

}  // namespace

CompiledQuery compile(const Query& query) {
  CompiledQuery compiled;
  compiled.any = query.any;
  compiled.exact = query.exact;
  platform::RegexOptions options;
  options.caseInsensitive = !query.exact;
  for (const auto& expression : query.expressions) {
    auto regex = platform::Regex::compile(expression, options);
    if (!regex) {
      // The sentence the platform's regular-expression error describes itself with.
      throw state::CommandError(state::ExitCode::usage, "Invalid regex '" + expression +
                                                            "' for --body-matches: The value \xE2\x80\x9C" +
                                                            expression + "\xE2\x80\x9D is invalid.");
    }
    compiled.expressions.push_back(std::move(regex.value()));
  }
  for (const auto& phrase : query.phrases) {
    compiled.phrases.push_back(query.exact ? phrase : foldedNoLocale(phrase));
  }
  return compiled;
}

SplitBody splitBody(std::string_view text) {
  std::string normalized(text);
  normalized.resize(joinLineBreaks(normalized.data(), normalized.size()));
  const BodyStart start = bodyStart(normalized);
  normalized.erase(0, start.offset);
  return SplitBody{std::move(normalized), start.firstLine};
}

std::string foldedBody(std::string_view body, const CompiledQuery& compiled) {
  return compiled.exact ? std::string(body) : foldedNoLocale(body);
}

bool satisfies(std::string_view foldedBodyText, std::string_view rawBody, const CompiledQuery& compiled,
               platform::RegexBudget* budget) {
  platform::RegexBudget own;
  return satisfiesIn({foldedBodyText}, rawBody, compiled, budget ? *budget : own);
}

std::vector<Match> collect(std::string_view body, int64_t firstBodyLine, const CompiledQuery& compiled,
                           int64_t contextLines, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  std::string storage;
  SearchedBody searched;
  if (compiled.exact) {
    searched = {body, PhraseMatch::asWritten, true};
  } else if (platform::foldedBytewise(body, storage)) {
    searched = {storage, PhraseMatch::asWritten, true};
  }
  return collectLines(body, searched, firstBodyLine, compiled, contextLines, budget ? *budget : own);
}

std::vector<FileRef> extraFiles(const std::vector<std::string>& extensions, std::string_view workspaceRoot) {
  std::set<std::string> wanted;
  for (const auto& extension : extensions) {
    std::string_view text = extension;
    while (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '.') {
      text.remove_suffix(1);
    }
    wanted.insert(platform::lowercased(text));
  }
  if (wanted.empty()) {
    return {};
  }
  const std::string root = platform::standardizedPath(workspaceRoot);
  std::vector<FileRef> files;
  // Symbolic links are visited as links and neither listed nor entered.
  const auto walked = platform::walkDirectory(root, [&](const platform::WalkEntry& entry) {
    if (entry.kind == platform::FileKind::directory) {
      return !platform::isVersionControlFolder(entry.name);
    }
    if (entry.kind != platform::FileKind::regular ||
        wanted.count(platform::lowercased(platform::pathExtension(entry.name))) == 0) {
      return false;
    }
    const auto status = platform::statNoFollow(entry.path);
    if (!status || status->kind != platform::FileKind::regular) {
      return false;
    }
    FileRef ref;
    ref.path = platform::standardizedPath(entry.path);
    ref.basename = entry.name;
    const std::string extension = platform::pathExtension(entry.name);
    if (!extension.empty()) {
      ref.basename.resize(ref.basename.size() - extension.size() - 1);
    }
    ref.parentPath = platform::deletingLastPathComponent(ref.path);
    ref.modifiedAt = status->modificationDate();
    files.push_back(std::move(ref));
    return false;
  });
  if (!walked) {
    return {};
  }
  return files;
}

std::optional<std::string> readBody(std::string_view path, std::string_view workspaceRoot) {
  std::string buffer;
  std::string storage;
  const auto folder = platform::ConfinedRoot::open(platform::standardizedPath(workspaceRoot));
  const std::optional<std::string_view> relative = folder ? relativeTo(*folder, path, storage) : std::nullopt;
  const std::optional<ReadFile> read = relative ? readInto(*folder, *relative, buffer) : std::nullopt;
  if (!read || !platform::isValidUTF8(std::string_view(buffer.data(), read->size))) {
    return std::nullopt;
  }
  buffer.resize(read->size);
  return buffer;
}

namespace {

/// What a prescan found: the paths it listed (below the root), and for each
/// a verdict or the failure of its search. The paths lie end to end in one
/// text and are found through one flat table, so that a large workspace
/// costs no allocation per file.
class Prescanned {
 public:
  /// Adds the path of `name` in the folder `folder` ("" for the root).
  void add(std::string_view folder, std::string_view name) {
    if (!folder.empty()) {
      m_names.append(folder).push_back('/');
    }
    m_names.append(name);
    m_ends.push_back(m_names.size());
  }
  std::size_t size() const { return m_ends.size(); }
  std::string_view path(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_names).substr(begin, m_ends[index] - begin);
  }

  std::vector<Verdict> verdicts;
  std::vector<std::exception_ptr> failures;

  /// Makes `find` work once every path is added: open addressing over at
  /// least twice as many slots as paths, each holding a path's index + 1.
  void index() {
    std::size_t slots = 16;
    while (slots < 2 * size()) {
      slots *= 2;
    }
    m_slots.assign(slots, 0);
    for (std::size_t index = 0; index < size(); ++index) {
      std::size_t slot = std::hash<std::string_view>{}(path(index)) & (slots - 1);
      while (m_slots[slot] != 0) {
        slot = (slot + 1) & (slots - 1);
      }
      m_slots[slot] = index + 1;
    }
  }

  /// What the search of the file `relative` says of a row with the
  /// modification time `modifiedAt`: its failure, or its verdict when it read
  /// that very file; neither when it did not search it, could not read it or
  /// read another version of it.
  struct Found {
    const Verdict* verdict = nullptr;
    std::exception_ptr failure;
  };
  Found find(std::string_view relative, platform::Date modifiedAt) const {
    const std::optional<std::size_t> index = indexOf(relative);
    if (!index) {
      return {};
    }
    if (failures[*index]) {
      return {nullptr, failures[*index]};
    }
    const Verdict& verdict = verdicts[*index];
    if (!verdict.searched || !sameModificationTime(verdict.modifiedNanoseconds, modifiedAt)) {
      return {};
    }
    return {&verdict, nullptr};
  }

 private:
  std::optional<std::size_t> indexOf(std::string_view relative) const {
    if (m_slots.empty()) {
      return std::nullopt;
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(relative)&mask; m_slots[slot] != 0;
         slot = (slot + 1) & mask) {
      if (path(m_slots[slot] - 1) == relative) {
        return m_slots[slot] - 1;
      }
    }
    return std::nullopt;
  }

  std::string m_names;
  std::vector<std::size_t> m_ends;
  std::vector<std::size_t> m_slots;
};

/// `filter` below the open root `folder`, taking the decision on a file from
/// `prescanned` when it searched the same file: the one the row describes,
/// with the row's modification time. Others are searched here.
FilterOutcome filterFiles(std::vector<FileRef> files, const CompiledQuery& compiled,
                          std::optional<int64_t> contextLines, const platform::ConfinedRoot& folder,
                          platform::RegexBudget& budget, const Prescanned* prescanned) {
  // Reading and folding every body dominates a body query, and files are
  // independent: they are searched on all cores, and the outcome is assembled
  // in the files' order afterwards. Each worker reads, splits and folds in
  // buffers of its own that outlive the file, since fresh memory costs more
  // than the search itself.
  std::vector<unsigned char> passed(files.size(), 0);
  std::vector<std::vector<Match>> lines(contextLines ? files.size() : 0);
  // The earliest file whose search failed; later files need not be searched,
  // since a run in order would have stopped there.
  std::atomic<std::size_t> firstFailure{files.size()};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto fail = [&](std::size_t index, std::exception_ptr error) {
    const std::lock_guard<std::mutex> lock(failureMutex);
    if (index < firstFailure.load()) {
      failure = std::move(error);
      firstFailure.store(index);
    }
  };
  const auto decide = [&](std::size_t index, Verdict verdict) {
    if (verdict.passed) {
      passed[index] = 1;
      if (contextLines) {
        lines[index] = std::move(verdict.lines);
      }
    }
  };
  platform::parallelForEach(files.size(), [&](std::size_t index) {
    if (index > firstFailure.load(std::memory_order_relaxed)) {
      return;
    }
    std::string storage;
    const std::optional<std::string_view> relative = relativeTo(folder, files[index].path, storage);
    if (!relative) {
      return;
    }
    if (prescanned) {
      const Prescanned::Found found = prescanned->find(*relative, files[index].modifiedAt);
      if (found.failure) {
        fail(index, found.failure);
        return;
      }
      if (found.verdict) {
        decide(index, *found.verdict);
        return;
      }
    }
    try {
      decide(index, searchFileOnWorker(folder, *relative, compiled, contextLines, budget));
    } catch (...) {
      fail(index, std::current_exception());
    }
  });
  if (failure) {
    std::rethrow_exception(failure);
  }
  // The files that passed are moved to the front of the list in place: a
  // new list of tens of thousands of rows would be fresh memory.
  FilterOutcome outcome;
  std::size_t kept = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (passed[index] == 0) {
      continue;
    }
    if (contextLines) {
      outcome.matchesByPath[files[index].path] = std::move(lines[index]);
    }
    if (kept != index) {
      files[kept] = std::move(files[index]);
    }
    ++kept;
  }
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
  outcome.files = std::move(files);
  return outcome;
}

}  // namespace

FilterOutcome filter(std::vector<FileRef> files, const CompiledQuery& compiled, std::optional<int64_t> contextLines,
                     std::string_view workspaceRoot, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  // A root that cannot be opened makes every file unreadable, and so dropped.
  const auto folder = platform::ConfinedRoot::open(platform::standardizedPath(workspaceRoot));
  if (!folder) {
    return {};
  }
  return filterFiles(std::move(files), compiled, contextLines, *folder, budget ? *budget : own, nullptr);
}

struct Prescan::Search {
  Search(CompiledQuery query, std::optional<int64_t> lines, std::string rootPath, platform::RegexBudget& allowance)
      : compiled(std::move(query)), contextLines(lines), root(std::move(rootPath)), budget(allowance) {}

  CompiledQuery compiled;
  std::optional<int64_t> contextLines;
  std::string root;
  platform::RegexBudget& budget;
  /// The root, held open by the search for `filter` too; nothing when it
  /// could not be opened.
  std::optional<platform::ConfinedRoot> folder;
  Prescanned found;
  /// Whether `found` holds the search's whole outcome.
  bool complete = false;
  /// Whether the caller has waited for the search (`finish`).
  bool finished = false;
  std::atomic<bool> stopped{false};
  std::thread thread;

  /// What a folder holds for the search: its Markdown files' names, and the
  /// folders in it with their identity.
  struct Listing {
    std::vector<std::string> markdownNames;
    struct Folder {
      std::string path;
      uint64_t device = 0;
      uint64_t inode = 0;
    };
    std::vector<Folder> folders;
  };

  void run();
  /// The listing of the folder `relative` below the root ("" for the root).
  Listing list(const std::string& relative) const;
};

void Prescan::Search::run() {
  auto opened = platform::ConfinedRoot::open(root);
  const auto rootStatus = platform::statFollow(root);
  if (!opened || !rootStatus) {
    return;
  }
  folder.emplace(std::move(*opened));
  // Level by level, the folders of a level listed on every core. A folder
  // met again (a bind mount of one above it) is not entered twice, so the
  // walk ends.
  std::set<std::pair<uint64_t, uint64_t>> seen{{rootStatus->device, rootStatus->inode}};
  std::vector<std::string> level{""};
  while (!level.empty() && !stopped.load()) {
    std::vector<Listing> listings(level.size());
    platform::parallelForEach(level.size(), [&](std::size_t index) { listings[index] = list(level[index]); });
    std::vector<std::string> next;
    for (std::size_t index = 0; index < level.size(); ++index) {
      for (const std::string& name : listings[index].markdownNames) {
        found.add(level[index], name);
      }
      for (Listing::Folder& below : listings[index].folders) {
        if (seen.emplace(below.device, below.inode).second) {
          next.push_back(std::move(below.path));
        }
      }
    }
    level = std::move(next);
  }
  found.verdicts.resize(found.size());
  found.failures.resize(found.size());
  platform::parallelForEach(found.size(), [&](std::size_t index) {
    if (stopped.load(std::memory_order_relaxed)) {
      return;
    }
    try {
      found.verdicts[index] = searchFileOnWorker(*folder, found.path(index), compiled, contextLines, budget);
    } catch (...) {
      found.failures[index] = std::current_exception();
    }
  });
  found.index();
  complete = !stopped.load();
}

Prescan::Search::Listing Prescan::Search::list(const std::string& relative) const {
  Listing listing;
  // Symbolic links are neither listed nor entered; a folder swapped for one
  // meanwhile may be listed, but no file below it can be opened confined.
  auto directory = platform::OpenDirectory::open(relative.empty() ? root : platform::joinPath(root, relative));
  if (!directory) {
    return listing;
  }
  auto entries = directory->entries(SIZE_MAX);
  if (!entries) {
    return listing;
  }
  for (platform::DirectoryEntry& entry : *entries) {
    if (!platform::isValidUTF8(entry.name)) {
      continue;
    }
    if (entry.kind == platform::FileKind::regular && platform::hasMdExtension(entry.name)) {
      listing.markdownNames.push_back(std::move(entry.name));
    } else if (entry.kind == platform::FileKind::directory && !platform::isVersionControlFolder(entry.name)) {
      const auto status = directory->statNoFollow(entry.name);
      if (status && status->kind == platform::FileKind::directory) {
        listing.folders.push_back(
            {relative.empty() ? entry.name : relative + "/" + entry.name, status->device, status->inode});
      }
    }
  }
  return listing;
}

Prescan::Prescan(CompiledQuery compiled, std::optional<int64_t> contextLines, std::string_view workspaceRoot,
                 platform::RegexBudget& budget)
    : m_search(std::make_unique<Search>(std::move(compiled), contextLines, platform::standardizedPath(workspaceRoot),
                                        budget)) {
  Search& search = *m_search;
  try {
    search.thread = std::thread([&search] {
      try {
        search.run();
      } catch (...) {
        // Whatever the search did not finish, `filter` searches itself.
        search.complete = false;
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: `filter` searches every file itself.
  }
}

Prescan::~Prescan() {
  m_search->stopped.store(true);
  if (m_search->thread.joinable()) {
    m_search->thread.join();
  }
}

void Prescan::finish() {
  if (m_search->thread.joinable()) {
    m_search->thread.join();
  }
  m_search->finished = true;
}

bool Prescan::rulesOut(std::string_view path, platform::Date modifiedAt) const {
  const Search& search = *m_search;
  if (!search.finished || !search.complete) {
    return false;
  }
  std::string storage;
  const std::optional<std::string_view> relative = relativeTo(*search.folder, path, storage);
  const Verdict* verdict = relative ? search.found.find(*relative, modifiedAt).verdict : nullptr;
  return verdict != nullptr && !verdict->passed;
}

FilterOutcome Prescan::filter(std::vector<FileRef> files) {
  finish();
  Search& search = *m_search;
  if (!search.folder) {
    return BodySearch::filter(std::move(files), search.compiled, search.contextLines, search.root, &search.budget);
  }
  return filterFiles(std::move(files), search.compiled, search.contextLines, *search.folder, search.budget,
                     search.complete ? &search.found : nullptr);
}

}  // namespace nimbrook::query::BodySearch

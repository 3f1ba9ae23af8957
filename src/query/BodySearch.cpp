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
#include "query/QueryText.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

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

/// How rare a byte is in folded prose, higher for rarer: the letters by
/// their frequency in English, white space and common punctuation first,
/// every other byte (digits, symbols, bytes of non-ASCII text) rarest.
constexpr std::array<unsigned char, 256> kByteRarity = [] {
  std::array<unsigned char, 256> rarity{};
  rarity.fill(255);
  const std::string_view common = " etaoinsrhldcum\nfpgwyb,.vk-xjqz";
  for (std::size_t i = 0; i < common.size(); ++i) {
    rarity[static_cast<unsigned char>(common[i])] = static_cast<unsigned char>(i);
  }
  return rarity;
}();

/// Whether `phrase` occurs in `text` (the empty phrase always does), as
/// `text.find(phrase) != npos` says. Every occurrence has the phrase's rarest
/// byte at a fixed distance from its start, so only the places of that byte,
/// found with memchr, are compared, which skips most of a common first
/// letter's false starts.
bool containsPhrase(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) {
    return true;
  }
  if (phrase.size() > text.size()) {
    return false;
  }
  std::size_t rare = 0;
  for (std::size_t i = 1; i < phrase.size(); ++i) {
    if (kByteRarity[static_cast<unsigned char>(phrase[i])] > kByteRarity[static_cast<unsigned char>(phrase[rare])]) {
      rare = i;
    }
  }
  // The rare byte of an occurrence starting at i sits at i + rare, with
  // i + phrase.size() <= text.size().
  const char* place = text.data() + rare;
  const char* const end = text.data() + (text.size() - phrase.size() + rare + 1);
  while (place < end) {
    place = static_cast<const char*>(std::memchr(place, phrase[rare], static_cast<std::size_t>(end - place)));
    if (place == nullptr) {
      return false;
    }
    if (std::memcmp(place - rare, phrase.data(), phrase.size()) == 0) {
      return true;
    }
    ++place;
  }
  return false;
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

/// What `satisfies` searches for phrases in a body.
struct SearchedBody {
  std::string_view text;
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
    return {body, true};
  }
  if (platform::foldedBytewise(body, storage)) {
    return {storage, true};
  }
  platform::foldedIgnoringCaseAndDiacritics(body, storage);
  return {storage, false};
}

/// `collect`, with `searchedBody` when the searched form of every line is the
/// same stretch of a text as long as `body` (the body itself when exact, its
/// fold when that is byte for byte); otherwise each line is folded on its own.
std::vector<Match> collectLines(std::string_view body, std::optional<std::string_view> searchedBody,
                                int64_t firstBodyLine, const CompiledQuery& compiled, int64_t contextLines,
                                platform::RegexBudget& budget) {
  const auto lines = splitLines(body);
  const auto context = static_cast<std::size_t>(std::max<int64_t>(contextLines, 0));
  const std::size_t last = lines.size() - 1;
  // Merged windows as [begin, end] runs, built in ascending order of hits.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::string folded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    std::string_view searched;
    if (searchedBody) {
      searched = searchedBody->substr(static_cast<std::size_t>(raw.data() - body.data()), raw.size());
    } else {
      platform::foldedIgnoringCaseAndDiacritics(raw, folded);
      searched = folded;
    }
    const bool hit = std::any_of(compiled.phrases.begin(), compiled.phrases.end(),
                                 [&](const std::string& phrase) { return containsPhrase(searched, phrase); }) ||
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

/// `readBody` into `buffer`: the file's length, its bytes at the start of
/// `buffer`. `folder` is the standardized root, held open for all the files.
/// The buffer is kept from file to file, so reading touches fresh memory only
/// while it grows.
std::optional<std::size_t> readInto(std::string_view path, const platform::ConfinedRoot& folder, std::string& buffer) {
  const std::string& root = folder.path();
  std::string storage;
  std::string_view relative;
  // What `workspaceRelativePath` gives, without standardizing a path that
  // already is: the path goes on below the root.
  const std::optional<std::string_view> below =
      root.size() > 1 && platform::isStandardizedPath(path) ? platform::pathBelow(path, root) : std::nullopt;
  if (below) {
    relative = *below;
  } else {
    auto standardized = platform::workspaceRelativePath(path, root);
    if (!standardized || standardized->empty()) {
      return std::nullopt;
    }
    storage = std::move(*standardized);
    relative = storage;
  }
  const auto file = platform::openConfined(folder, relative);
  if (!file) {
    return std::nullopt;
  }
  // Read to the end of the file, but never more than one byte past the limit,
  // which is enough to tell that the file is too big.
  const platform::FileResult<platform::BoundedRead> read = platform::readBoundedReusing(
      file->descriptor.get(), kMaxBodyBytes, static_cast<std::size_t>(file->status.size), buffer);
  if (!read || read->exceededBound || !platform::isValidUTF8(std::string_view(buffer.data(), read->size))) {
    return std::nullopt;
  }
  return read->size;
}

/// A worker thread's buffers, kept across files and across searches.
struct Scratch {
  std::string text;
  std::string folded;
};

/// Buffers past this size are given back after the file that needed them,
/// so that one huge file does not pin memory in every worker.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;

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
  platform::RegexBudget& used = budget ? *budget : own;
  const auto phraseFound = [&](const std::string& phrase) { return containsPhrase(foldedBodyText, phrase); };
  if (compiled.any) {
    if (std::any_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound)) {
      return true;
    }
    return std::any_of(compiled.expressions.begin(), compiled.expressions.end(),
                       [&](const platform::Regex& regex) { return finds(regex, rawBody, used); });
  }
  if (!std::all_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound)) {
    return false;
  }
  return std::all_of(compiled.expressions.begin(), compiled.expressions.end(),
                     [&](const platform::Regex& regex) { return finds(regex, rawBody, used); });
}

std::vector<Match> collect(std::string_view body, int64_t firstBodyLine, const CompiledQuery& compiled,
                           int64_t contextLines, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  std::string storage;
  std::optional<std::string_view> searchedBody;
  if (compiled.exact) {
    searchedBody = body;
  } else if (platform::foldedBytewise(body, storage)) {
    searchedBody = storage;
  }
  return collectLines(body, searchedBody, firstBodyLine, compiled, contextLines, budget ? *budget : own);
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
  const auto folder = platform::ConfinedRoot::open(platform::standardizedPath(workspaceRoot));
  const auto length = folder ? readInto(path, *folder, buffer) : std::nullopt;
  if (!length) {
    return std::nullopt;
  }
  buffer.resize(*length);
  return buffer;
}

FilterOutcome filter(std::vector<FileRef> files, const CompiledQuery& compiled, std::optional<int64_t> contextLines,
                     std::string_view workspaceRoot, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  platform::RegexBudget& used = budget ? *budget : own;
  // Reading and folding every body dominates a body query, and files are
  // independent: they are searched on all cores, and the outcome is assembled
  // in the files' order afterwards. Each worker reads, splits and folds in
  // buffers of its own that outlive the file, since fresh memory costs more
  // than the search itself.
  // A root that cannot be opened makes every file unreadable, and so dropped.
  const auto folder = platform::ConfinedRoot::open(platform::standardizedPath(workspaceRoot));
  if (!folder) {
    return {};
  }
  std::vector<unsigned char> passed(files.size(), 0);
  std::vector<std::vector<Match>> lines(contextLines ? files.size() : 0);
  // The earliest file whose search failed; later files need not be searched,
  // since a run in order would have stopped there.
  std::atomic<std::size_t> firstFailure{files.size()};
  std::mutex failureMutex;
  std::exception_ptr failure;
  platform::parallelForEach(files.size(), [&](std::size_t index) {
    if (index > firstFailure.load(std::memory_order_relaxed)) {
      return;
    }
    thread_local Scratch scratch;
    try {
      const auto length = readInto(files[index].path, *folder, scratch.text);
      if (length) {
        const std::size_t joined = joinLineBreaks(scratch.text.data(), *length);
        const std::string_view text(scratch.text.data(), joined);
        const BodyStart start = bodyStart(text);
        const std::string_view body = text.substr(start.offset);
        const SearchedBody searched = foldInto(body, compiled, scratch.folded);
        if (satisfies(searched.text, body, compiled, &used)) {
          if (contextLines) {
            lines[index] = collectLines(body, searched.aligned ? std::optional(searched.text) : std::nullopt,
                                        start.firstLine, compiled, *contextLines, used);
          }
          passed[index] = 1;
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureMutex);
      if (index < firstFailure.load()) {
        failure = std::current_exception();
        firstFailure.store(index);
      }
    }
    for (std::string* buffer : {&scratch.text, &scratch.folded}) {
      if (buffer->capacity() > kKeptScratchBytes) {
        std::string().swap(*buffer);
      }
    }
  });
  if (failure) {
    std::rethrow_exception(failure);
  }
  FilterOutcome outcome;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (passed[index] == 0) {
      continue;
    }
    if (contextLines) {
      outcome.matchesByPath[files[index].path] = std::move(lines[index]);
    }
    outcome.files.push_back(std::move(files[index]));
  }
  return outcome;
}

}  // namespace nimbrook::query::BodySearch

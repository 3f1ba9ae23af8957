// SPDX-License-Identifier: MIT
#include "query/AgentCLIBodySearch.hpp"

#include "metadata/AgentCLIQueryEngine.hpp"
#include "platform/Files.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

namespace nimbrook::query::AgentCLIBodySearch {

namespace {

// Always yields at least one line: a text without LF is one line, and a trailing LF adds a final
// empty one, so "a\nb\n" gives "a", "b" and "".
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
bool finds(const platform::Regex& regex, std::string_view text) {
  const auto found = regex.test(text);
  if (found) {
    return found.value();
  }
  // Any other kind of test failure counts as no match.
  if (found.error().kind == platform::RegexFailureKind::timeLimitExceeded) {
    throw state::AgentCLIError(
        state::AgentCLIExitCode::usage,
        "Regex '" + regex.pattern() +
            "' for --body-matches took too long and was stopped. Simplify the pattern.");
  }
  return false;
}

}  // namespace

CompiledQuery compile(const Query& query) {
  CompiledQuery compiled;
  compiled.any = query.any;
  compiled.exact = query.exact;
  platform::RegexOptions options;
  // Unless exact, expressions ignore case and phrases are folded like the body `foldedBody` gives.
  // With exact, both compare as written.
  options.caseInsensitive = !query.exact;
  for (const auto& expression : query.expressions) {
    auto regex = platform::Regex::compile(expression, options);
    if (!regex) {
      // The sentence the platform's regular-expression error describes itself with.
      throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                                 "Invalid regex '" + expression +
                                     "' for --body-matches: The value \xE2\x80\x9C" + expression +
                                     "\xE2\x80\x9D is invalid.");
    }
    compiled.expressions.push_back(std::move(regex.value()));
  }
  for (const auto& phrase : query.phrases) {
    compiled.phrases.push_back(query.exact ? phrase : foldedNoLocale(phrase));
  }
  return compiled;
}

SplitBody splitBody(std::string_view text) {
  // Searched bodies are read whole, so this runs over every byte of every
  // file: whole runs between CR LF pairs are copied at once, and the body is
  // cut out in place instead of being rebuilt line by line.
  std::string normalized;
  normalized.reserve(text.size());
  // Each CR of a CR LF pair is dropped by starting the next run at its LF: "a\r\nb" copies "a",
  // then "\nb", giving "a\nb". A lone CR stays.
  for (std::size_t start = 0;;) {
    const std::size_t pair = text.find("\r\n", start);
    if (pair == std::string_view::npos) {
      normalized.append(text, start);
      break;
    }
    normalized.append(text, start, pair - start);
    start = pair + 1;
  }
  if (!normalized.starts_with("---\n")) {
    return SplitBody{std::move(normalized), 1};
  }
  int64_t index = 1;
  for (std::size_t lineStart = 4;; ++index) {
    const std::size_t newline = normalized.find('\n', lineStart);
    const std::size_t lineEnd = newline == std::string::npos ? normalized.size() : newline;
    if (std::string_view(normalized).substr(lineStart, lineEnd - lineStart) == "---") {
      // A closing line at the very end of the text leaves an empty body.
      normalized.erase(0, newline == std::string::npos ? normalized.size() : newline + 1);
      return SplitBody{std::move(normalized), index + 2};
    }
    if (newline == std::string::npos) {
      return SplitBody{std::move(normalized), 1};
    }
    lineStart = newline + 1;
  }
}

std::string foldedBody(std::string_view body, const CompiledQuery& compiled) {
  return compiled.exact ? std::string(body) : foldedNoLocale(body);
}

bool satisfies(std::string_view foldedBodyText, std::string_view rawBody,
               const CompiledQuery& compiled) {
  // Phrases are looked for in the folded text, while expressions run on the raw body because each
  // carries its own case option.
  const auto phraseFound = [&](const std::string& phrase) {
    return foldedBodyText.find(phrase) != std::string_view::npos;
  };
  // With `any`, phrases are tried before expressions, so a phrase hit skips the regex work. With
  // neither phrases nor expressions, `any` passes no body and the all mode passes every body.
  if (compiled.any) {
    if (std::any_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound)) {
      return true;
    }
    return std::any_of(compiled.expressions.begin(), compiled.expressions.end(),
                       [&](const platform::Regex& regex) { return finds(regex, rawBody); });
  }
  if (!std::all_of(compiled.phrases.begin(), compiled.phrases.end(), phraseFound)) {
    return false;
  }
  return std::all_of(compiled.expressions.begin(), compiled.expressions.end(),
                     [&](const platform::Regex& regex) { return finds(regex, rawBody); });
}

std::vector<Match> collect(std::string_view body, int64_t firstBodyLine,
                           const CompiledQuery& compiled, int64_t contextLines) {
  const auto lines = splitLines(body);
  // A negative context count acts as 0. `last` cannot wrap, since `splitLines` always gives at
  // least one line.
  const auto context = static_cast<std::size_t>(std::max<int64_t>(contextLines, 0));
  const std::size_t last = lines.size() - 1;
  // Merged windows as [begin, end] runs, built in ascending order of hits.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    const std::string folded = compiled.exact ? std::string() : foldedNoLocale(raw);
    const std::string_view searched = compiled.exact ? raw : std::string_view(folded);
    const bool hit = std::any_of(compiled.phrases.begin(), compiled.phrases.end(),
                                 [&](const std::string& phrase) {
                                   return searched.find(phrase) != std::string_view::npos;
                                 }) ||
                     std::any_of(compiled.expressions.begin(), compiled.expressions.end(),
                                 [&](const platform::Regex& regex) { return finds(regex, raw); });
    if (!hit) {
      continue;
    }
    const std::size_t begin = i > context ? i - context : 0;
    // The window is clamped to the last line without computing i + context first, which could
    // overflow for a very large context count.
    const std::size_t end = last - i > context ? i + context : last;
    // A window that overlaps or touches the previous one extends it. With context 1, hits at 2 and
    // 4 give [1,3] and [3,5], merged into [1,5], so no line is listed twice.
    if (!runs.empty() && begin <= runs.back().second + 1) {
      runs.back().second = std::max(runs.back().second, end);
    } else {
      runs.emplace_back(begin, end);
    }
  }
  std::vector<Match> matches;
  for (const auto& [begin, end] : runs) {
    for (std::size_t p = begin; p <= end; ++p) {
      // Line numbers count from the file's start, frontmatter included, by offsetting each body
      // index with `firstBodyLine`.
      matches.push_back(Match{firstBodyLine + static_cast<int64_t>(p), std::string(lines[p])});
    }
  }
  return matches;
}

std::vector<FileRef> extraFiles(const std::vector<std::string>& extensions,
                                std::string_view workspaceRoot) {
  std::set<std::string> wanted;
  for (const auto& extension : extensions) {
    std::string_view text = extension;
    // Dots are trimmed at both ends and case is dropped, so ".MD", "md." and "md" all select the
    // same files.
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
  const auto& ignored = metadata::AgentCLIQueryEngine::ignoredHiddenDirectoryNames;
  // Symbolic links are visited as links and neither listed nor entered.
  const auto walked = platform::walkDirectory(root, [&](const platform::WalkEntry& entry) {
    if (entry.kind == platform::FileKind::directory) {
      return std::find(ignored.begin(), ignored.end(), entry.name) == ignored.end();
    }
    if (entry.kind != platform::FileKind::regular ||
        wanted.count(platform::lowercased(platform::pathExtension(entry.name))) == 0) {
      return false;
    }
    // The entry is stated again without following links and dropped unless it is still a regular
    // file.
    const auto status = platform::statNoFollow(entry.path);
    if (!status || status->kind != platform::FileKind::regular) {
      return false;
    }
    FileRef ref;
    ref.path = platform::standardizedPath(entry.path);
    ref.basename = entry.name;
    const std::string extension = platform::pathExtension(entry.name);
    if (!extension.empty()) {
      // The basename loses the extension and its dot: "Notes.md" becomes "Notes".
      ref.basename.resize(ref.basename.size() - extension.size() - 1);
    }
    ref.parentPath = platform::deletingLastPathComponent(ref.path);
    ref.modifiedAt = status->modificationDate();
    files.push_back(std::move(ref));
    return false;
  });
  // A walk that fails anywhere yields no files at all, not the ones found before the failure.
  if (!walked) {
    return {};
  }
  return files;
}

std::optional<std::string> readBody(std::string_view path, std::string_view workspaceRoot) {
  const std::string root = platform::standardizedPath(workspaceRoot);
  const auto relative = platform::workspaceRelativePath(path, root);
  // A path outside the root, or the root itself, has no body to read.
  if (!relative || relative->empty()) {
    return std::nullopt;
  }
  auto file = platform::openConfined(root, *relative);
  if (!file) {
    return std::nullopt;
  }
  auto bytes = platform::readBounded(file->descriptor.get(), kMaxBodyBytes);
  // Files past `kMaxBodyBytes` or not valid UTF-8 are treated like unreadable ones: they get no
  // body, so `filter` drops them.
  if (!bytes || bytes->exceededBound || !platform::isValidUTF8(bytes->bytes)) {
    return std::nullopt;
  }
  return std::move(bytes->bytes);
}

FilterOutcome filter(std::vector<FileRef> files, const CompiledQuery& compiled,
                     std::optional<int64_t> contextLines, std::string_view workspaceRoot) {
  // Reading and folding every body dominates a body query, and files are
  // independent: they are searched on all cores, and the outcome is assembled
  // in the files' order afterwards.
  struct Searched {
    bool passed = false;
    std::vector<Match> lines;
    std::exception_ptr failure;
  };
  std::vector<Searched> searched(files.size());
  // The earliest file whose search failed; later files need not be searched,
  // since a run in order would have stopped there.
  std::atomic<std::size_t> firstFailure{files.size()};
  platform::parallelForEach(files.size(), [&](std::size_t index) {
    // Files after the earliest failure so far are skipped. Files before it still run, since one of
    // them may fail earlier still and its error must win.
    if (index > firstFailure.load(std::memory_order_relaxed)) {
      return;
    }
    Searched& slot = searched[index];
    try {
      const auto text = readBody(files[index].path, workspaceRoot);
      if (!text) {
        // An unreadable file simply does not pass; it is not a failure.
        return;
      }
      const SplitBody split = splitBody(*text);
      if (!satisfies(foldedBody(split.body, compiled), split.body, compiled)) {
        return;
      }
      if (contextLines) {
        slot.lines = collect(split.body, split.firstBodyLine, compiled, *contextLines);
      }
      slot.passed = true;
    } catch (...) {
      slot.failure = std::current_exception();
      // Lowers `firstFailure` to this index unless a smaller one is already there. When the
      // exchange loses a race, `seen` is reloaded and the loop checks again.
      std::size_t seen = firstFailure.load(std::memory_order_relaxed);
      while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
      }
    }
  });
  if (firstFailure.load() < files.size()) {
    // The error rethrown is that of the lowest failing index, whatever order the workers finished
    // in.
    std::rethrow_exception(searched[firstFailure.load()].failure);
  }
  FilterOutcome outcome;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!searched[index].passed) {
      continue;
    }
    if (contextLines) {
      // Matched lines are kept by path only when a context count was asked for.
      outcome.matchesByPath[files[index].path] = std::move(searched[index].lines);
    }
    outcome.files.push_back(std::move(files[index]));
  }
  return outcome;
}

}  // namespace nimbrook::query::AgentCLIBodySearch

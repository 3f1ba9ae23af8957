// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Regex.hpp"
#include "query/FileRef.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::query {

/// Narrowing documents by what their Markdown body says: literal phrases and
/// regular expressions, all or any of them, with the matching lines and some
/// lines of context around them.
namespace BodySearch {

/// The largest file a body search reads (64 MiB). A bigger file is treated as
/// unreadable and dropped from the result, like a file that is not UTF-8.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

/// One request.
struct Query {
  std::vector<std::string> phrases;
  std::vector<std::string> expressions;
  /// Any one phrase or expression suffices; false requires all of them.
  bool any = false;
  /// No case and accent folding; expressions case-sensitive.
  bool exact = false;
};

/// A compiled request; lives for one command.
struct CompiledQuery {
  /// Folded unless exact; not trimmed, empty phrases kept.
  std::vector<std::string> phrases;
  std::vector<platform::Regex> expressions;
  bool any = false;
  bool exact = false;
};

/// One reported line. JSON keys "line" and "text".
struct Match {
  /// Line number in the whole file, from 1 (frontmatter lines included).
  int64_t line = 0;
  /// The line as in the file, without its line break.
  std::string text;

  friend bool operator==(const Match&, const Match&) = default;
};

/// A file cut into its frontmatter and its body.
struct SplitBody {
  std::string body;
  /// The number of the body's first line in the file.
  int64_t firstBodyLine = 1;

  friend bool operator==(const SplitBody&, const SplitBody&) = default;
};

/// Compiles the expressions (case-insensitive unless exact) and folds the
/// phrases. Throws
/// `state::CommandError` (usage) "Invalid regex '<expr>' for --body-matches:
/// <reason>" for the first expression that does not compile.
CompiledQuery compile(const Query& query);

/// CR LF becomes LF; a text that starts with "---" LF and has a later line
/// exactly "---" has its body after that line (first body line i + 2, with i
/// the closing line's index); otherwise the whole text is the body from line 1.
SplitBody splitBody(std::string_view text);

/// The body as `satisfies` wants it: case- and diacritic-folded without a
/// locale, or unchanged when the query is exact.
std::string foldedBody(std::string_view body, const CompiledQuery& compiled);

/// Phrases as substrings of the folded body, expressions searched in the raw
/// body. Any: one hit suffices (nothing to look for: false). All: every one
/// must hit (nothing to look for: true). An empty phrase is found in every
/// body. Expressions draw from `budget` (from a budget of their own for the
/// call when null). Throws `state::CommandError` (usage) when an expression
/// runs past the time limit (the budget used up).
bool satisfies(std::string_view foldedBody, std::string_view rawBody, const CompiledQuery& compiled,
               platform::RegexBudget* budget = nullptr);

/// The hit lines of the raw body (a phrase in the folded line, or an
/// expression in the raw line; always "any") with `contextLines` lines around
/// each, windows merged, ascending. Throws like `satisfies`.
std::vector<Match> collect(std::string_view body, int64_t firstBodyLine, const CompiledQuery& compiled,
                           int64_t contextLines, platform::RegexBudget* budget = nullptr);

/// Regular files under the workspace whose extension (lower-cased) is one of
/// `extensions` (lower-cased, leading and trailing dots stripped), in walk
/// order: hidden entries included, ".git", ".hg" and ".svn" not entered,
/// symbolic links neither listed nor followed. Each row has the file's
/// standardized path, no tags, no reviewer, its modification date. No
/// extensions, or a root that cannot be read, give nothing.
std::vector<FileRef> extraFiles(const std::vector<std::string>& extensions, std::string_view workspaceRoot);

/// The text of a row's file for body search, read beneath `workspaceRoot`
/// without following symbolic links: nothing when the path is not inside the
/// workspace, cannot be opened or read, is larger than `kMaxBodyBytes` or is
/// not UTF-8.
std::optional<std::string> readBody(std::string_view path, std::string_view workspaceRoot);

/// Matching lines by a file's absolute path.
using MatchesByPath = std::map<std::string, std::vector<Match>, std::less<>>;

/// The outcome of `filter`.
struct FilterOutcome {
  /// The files that passed, in their order.
  std::vector<FileRef> files;
  /// With a context count: every passing file's lines (possibly empty lists).
  MatchesByPath matchesByPath;
};

/// The body-filter step of a query: for each file in order, `readBody`
/// (unreadable files are dropped silently), `splitBody`, `foldedBody`,
/// `satisfies`; with `contextLines`, `collect` for each passing file. Every
/// expression match of every file draws from `budget` (from one budget of
/// its own for the call when null). Throws like `satisfies`: the error of the
/// first file, in order, whose search failed.
FilterOutcome filter(std::vector<FileRef> files, const CompiledQuery& compiled, std::optional<int64_t> contextLines,
                     std::string_view workspaceRoot, platform::RegexBudget* budget = nullptr);

/// The body search of every Markdown file of a workspace, begun on other
/// threads before the caller knows which files it will filter, so that a
/// query whose rows are the whole workspace searches the bodies while its
/// snapshot is being built. `filter` then takes a row's decision from it when
/// the file it read had the row's modification time, and searches the
/// others itself: the outcome is always that of `BodySearch::filter`.
class Prescan {
 public:
  /// Starts searching, with `compiled` and `contextLines` as `filter` will,
  /// every regular file named "*.md" (any case) below `workspaceRoot`, walked
  /// without following symbolic links and without entering ".git", ".hg" or
  /// ".svn". Expressions draw from `budget`, which must outlive this object.
  /// Never fails: what it cannot do, `filter` does.
  Prescan(CompiledQuery compiled, std::optional<int64_t> contextLines, std::string_view workspaceRoot,
          platform::RegexBudget& budget);
  /// Stops the search where it is and waits for its threads.
  ~Prescan();
  Prescan(const Prescan&) = delete;
  Prescan& operator=(const Prescan&) = delete;
  Prescan(Prescan&&) = delete;
  Prescan& operator=(Prescan&&) = delete;

  /// Waits for the search to end.
  void finish();

  /// After `finish`, whether the search read the file at `path` (absolute,
  /// as rows have it) when it had the modification time `modifiedAt`, and
  /// found it does not pass: `filter` would drop a row of it. False for
  /// every file before `finish`, and for every file it did not search, could
  /// not read or whose search failed. Safe to ask from several threads.
  bool rulesOut(std::string_view path, platform::Date modifiedAt) const;

  /// `finish`, then `BodySearch::filter(files, ...)` with the query, context
  /// count, root and budget the search was started with. Throws like it.
  FilterOutcome filter(std::vector<FileRef> files);

 private:
  struct Search;
  std::unique_ptr<Search> m_search;
};

}  // namespace BodySearch

}  // namespace nimbrook::query

// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "query/BodySearch.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "records/ResultRecords.hpp"
#include "records/RowProjection.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::platform {
class RegexBudget;
}

namespace nimbrook::query {
struct FilterFieldCatalogue;
}

/// What the query and the saved view results share: their common option
/// checks, body narrowing, the choice of row contents, and the rows
/// themselves.
namespace nimbrook::operations::ResultRows {

/// Whether a body search was asked for: any `--body-contains` phrase or
/// `--body-matches` pattern.
bool hasBodySearch(const std::vector<std::string>& phrases, const std::vector<std::string>& patterns);

/// The `--count` refusals, in this order: with `--fields`, then with
/// `--snippet`. Throws `state::CommandError` (usage).
void checkCountCombinations(bool count, bool fields, bool snippet);

/// The `--snippet` refusals, in this order: without a body search, then
/// below zero. Throws `state::CommandError` (usage).
void checkSnippet(const std::optional<int64_t>& snippet, bool bodySearch);

/// Keeps the `files` whose bodies satisfy `search` (read below `root`, in
/// their order) and returns the matching lines with `snippet` lines of
/// context by path. Without phrases or patterns nothing changes and no lines
/// are returned. The patterns draw from the operation's `budget`. Throws like
/// `BodySearch::compile` and `filter`.
/// With `prescan` (made by `prescanBodies` of the same search, snippet, root
/// and budget) the bodies it searched already are not searched again.
query::BodySearch::MatchesByPath narrowByBody(std::vector<query::FileRef>& files,
                                              const query::BodySearch::Query& search, std::optional<int64_t> snippet,
                                              std::string_view root, platform::RegexBudget& budget,
                                              query::BodySearch::Prescan* prescan = nullptr);

/// Starts searching the bodies of every Markdown file below `root` for
/// `search`, for a later `narrowByBody` whose files are likely to be most of
/// them. Nothing without phrases or patterns, and nothing when the search does
/// not compile (`narrowByBody` then throws its error where it always has).
std::unique_ptr<query::BodySearch::Prescan> prescanBodies(const query::BodySearch::Query& search,
                                                          std::optional<int64_t> snippet, std::string_view root,
                                                          platform::RegexBudget& budget);

/// Reads a `--fields` value against the workspace's field catalogue: pieces
/// split on ",", trimmed of horizontal white space, empty ones dropped;
/// "title", "updated" and "link" switch those parts on; every other piece
/// must be a catalogue field id (exact) and joins the field list. No text or
/// the empty text gives no projection; a text without field ids gives a
/// projection without a field list.
/// Throws `state::CommandError` (not found) "Unknown field '<piece>' in
/// --fields. Known fields include: <up to five near names>."
std::optional<records::RowProjection> parseProjectionFields(const std::optional<std::string>& text,
                                                            const query::FilterFieldCatalogue& catalogue);

/// What each row carries: everything without a projection (the link unless
/// `--no-links`), else the projection's choices with the link still subject
/// to `--no-links`.
records::RowProjection rowFlags(const std::optional<records::RowProjection>& projection, bool noLinks);

/// What the rows of an answer are made from; the rows keep it alive.
struct Evaluated {
  std::shared_ptr<const metadata::MetadataIndexQuerySnapshot> snapshot;
  query::ViewResult result;
  query::BodySearch::MatchesByPath matchesByPath;
};

/// The rows of `result`, made on demand: one row per file in order, the
/// first `limit` files when the limit is 0 or more and below the file count
/// (then `truncated`), else all. Paths are made relative to `workspaceRoot`;
/// frontmatter, title and link come from the snapshot entry of the file's
/// absolute path (none: no frontmatter); the projection chooses what is
/// filled; `matches` is the file's entry of `matchesByPath`, absent when it
/// has none. A link that cannot be formed is left out. `owner` keeps
/// `result`, `snapshot` and `matchesByPath` alive as long as the rows are.
records::RowSource source(std::shared_ptr<const void> owner, const query::ViewResult& result,
                          const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& workspaceRoot,
                          std::optional<int64_t> limit, const query::BodySearch::MatchesByPath& matchesByPath,
                          const records::RowProjection& projection);

}  // namespace nimbrook::operations::ResultRows

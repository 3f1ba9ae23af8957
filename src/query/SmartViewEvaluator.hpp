// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "query/FileRef.hpp"
#include "state/FilterRule.hpp"
#include "state/FilterRuleCombination.hpp"
#include "state/FilterRuleGroup.hpp"
#include "state/SmartView.hpp"
#include "state/ViewSort.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {
struct LinkGraph;
struct MetadataIndexEntry;
struct MetadataIndexQuerySnapshot;
}  // namespace nimbrook::metadata

namespace nimbrook::platform {
class RegexBudget;
}

namespace nimbrook::query {

/// The documents one evaluation of a view selected. Compared field by field.
struct ViewResult {
  std::string viewID;
  /// The matching documents in the view's sort order.
  std::vector<FileRef> files;
  /// `files.size()`.
  int64_t count = 0;
  /// The `now` of the evaluation.
  platform::Date evaluatedAt;

  friend bool operator==(const ViewResult&, const ViewResult&) = default;
};

/// Decides which documents of a snapshot a smart view selects. Reads only its
/// arguments and keeps no state between calls.
///
/// Dates: the filter calendar is Gregorian at UTC with weeks starting on
/// Monday; day-only dates are read as midnight UTC, and the same-day tests of
/// equals, on and not-equals also compare UTC days, so no day is gained or
/// lost east or west of UTC. Text is compared trimmed, case- and
/// diacritic-folded. `path`, `linked-from` and `links-to` rules test substrings,
/// prefixes, suffixes and patterns against workspace-relative paths only, so
/// the folder the workspace lives in never matches; equality accepts either
/// the stored or the relative form.
///
/// A rule that cannot be applied does not match. The one failure is a
/// `matches` pattern that runs past the regular-expression time limit: that
/// throws `state::CommandError` (usage), so a hostile pattern cannot hang.
/// The limit is a `platform::RegexBudget` that every pattern of a call (and,
/// when the caller passes its own, of the whole command) draws from.
namespace SmartViewEvaluator {

/// Evaluates `view` over every entry of `snapshot` (its `filterRoot` when
/// present, else its flat rules and combination), builds one `FileRef` per
/// match (see `fileRef`) and sorts them with `sortFiles`. Every `matches`
/// pattern draws from `budget`, on every thread. `isCancelled` is never
/// consulted.
/// Throws `state::CommandError` (usage) only on a pattern time-out (the
/// budget used up).
ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, platform::Date now, platform::RegexBudget& budget,
                    const std::function<bool()>& isCancelled = {});

/// `evaluate` over the entries `admitted` lets through: a caller that knows
/// already that it will drop some of the matches makes no rows for them. The
/// others' rows and order are those of `evaluate`. `admitted` is asked on
/// every thread at once.
ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, platform::Date now, platform::RegexBudget& budget,
                    const std::function<bool(const metadata::MetadataIndexEntry&)>& admitted);

/// `evaluate` with a budget of its own (the default allowance).
ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, platform::Date now, const std::function<bool()>& isCancelled = {});

// The single-entry tests below draw from `budget` when one is given, else
// from a budget of their own for the call.

/// Whether `entry` satisfies a flat rule list: under all an empty list
/// matches and a rule carrying a repair state fails the list; under any an
/// empty list does not match and repaired rules are skipped.
bool matches(const std::vector<state::FilterRule>& rules, state::FilterRuleCombination ruleCombination,
             const metadata::MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph,
             std::string_view workspaceRoot, platform::Date now, platform::RegexBudget* budget = nullptr);

/// Whether `entry` satisfies a rule tree. A group without children never
/// matches; nested groups follow the same rules as flat lists. Nesting deeper
/// than `state::kMaxFilterRuleGroupDepth` does not match (no recursion limit
/// is ever reached on the stack).
bool matches(const state::FilterRuleGroup& group, const metadata::MetadataIndexEntry& entry,
             const metadata::LinkGraph& linkGraph, std::string_view workspaceRoot, platform::Date now,
             platform::RegexBudget* budget = nullptr);

/// Whether `entry` satisfies one rule (its repair state is not looked at).
bool matchesRule(const state::FilterRule& rule, const metadata::MetadataIndexEntry& entry,
                 const metadata::LinkGraph& linkGraph, std::string_view workspaceRoot, platform::Date now,
                 platform::RegexBudget* budget = nullptr);

/// The workspace-relative form of `path`: when the standardized `path` begins
/// with the standardized root followed by "/", the rest; otherwise `path`
/// unchanged.
std::string relativePath(std::string_view path, std::string_view workspaceRoot);

/// The `FileRef` of one entry: basename without the last extension, parent
/// folder, tags ascending by code point, reviewer = first text form of
/// "owner", mentionsUser when the trimmed `userHandle` is a mention (exact).
FileRef fileRef(const metadata::MetadataIndexEntry& entry, std::string_view userHandle);

/// The snapshot entry of each of the first `count` files (every file when
/// there are fewer), in order: the first entry whose path is the file's path
/// byte for byte, or nullptr (an extra file that is no document). Looks at
/// the paths of the files asked for only, so asking for few costs little.
std::vector<const metadata::MetadataIndexEntry*> entriesOf(const std::vector<FileRef>& files,
                                                           const metadata::MetadataIndexQuerySnapshot& snapshot,
                                                           std::size_t count = static_cast<std::size_t>(-1));

/// Stable sort by the view's sort: updated by modification date (earlier
/// first), name by basename and path by path with the current locale's
/// case-insensitive order; desc reverses the comparison.
void sortFiles(std::vector<FileRef>& files, const state::ViewSort& sort);

/// The unsaved view of an ad hoc query (id "cli-query", emoji "🔍", name
/// "query", layout rows): `rules` in order, `ruleCombination` and a
/// `filterRoot` of the rules with that combination. With no rules there is no
/// rule tree and the combination is all, so the empty rule list matches every
/// document also under --any (the body phrases then decide).
state::SmartView adHocQueryView(std::vector<state::FilterRule> rules, state::FilterRuleCombination combination,
                                state::ViewSort sort);

}  // namespace SmartViewEvaluator

}  // namespace nimbrook::query

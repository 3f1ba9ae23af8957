// SPDX-License-Identifier: MIT
#include "operations/ViewsOperation.hpp"

#include "operations/RequestInvocation.hpp"
#include "platform/Dates.hpp"
#include "platform/Unicode.hpp"
#include "query/WhereGrammar.hpp"
#include "state/StoreAccess.hpp"
#include "state/ViewLayout.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nimbrook::operations {

namespace payload = nimbrook::records;

namespace {

// A floating-point bound as the summary shows it: whole values keep one
// fractional digit (1.0), others the shortest text that reads back equal, very
// large or small magnitudes in exponent form (1e+16).
std::string floatingText(double value) {
  // Non-finite values have fixed texts: "nan", "-inf" or "inf".
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  }
  const double magnitude = std::fabs(value);
  // Whole values below 1e16 get one fractional digit: 3 gives "3.0" and -2 gives "-2.0". From 1e16
  // up they take the loop below, where precision 1 already gives "1e+16".
  if (value == std::trunc(value) && magnitude < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[40];
  // The loop raises the precision until the text parses back to the same double. For 2.5,
  // precision 1 gives "2", which differs, and precision 2 gives "2.5". At 17 significant digits
  // every finite double reads back equal, so the loop always ends with text that reads back
  // exactly.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) {
      break;
    }
  }
  return buffer;
}

std::string dateText(const state::DateFilterValue& date) {
  if (const auto* relative = date.asRelative()) {
    // The unit's integer value indexes this array: index 1 is "d", so a relative value of 3 in
    // that unit reads "3d".
    static constexpr const char* kUnits[] = {"h", "d", "w", "m"};
    return std::to_string(relative->value) + kUnits[static_cast<int>(relative->unit)];
  }
  // Day-only dates are stored as midnight UTC, so the UTC day is the day the
  // user wrote; a local-time rendering would show the previous day west of UTC.
  return platform::formatDayOnly(platform::Date{date.asAbsolute()->instant});
}

std::string scalarText(const state::FilterValue& value) {
  using V = state::FilterValue;
  switch (value.kind()) {
  case V::Case::none:
    return {};
  case V::Case::text:
  case V::Case::path:
  case V::Case::link:
    return *value.textPayload();
  case V::Case::textList:
    // List items are joined by a bare comma: a, b gives "a,b".
    return platform::joined(value.get<V::TextList>()->items, ",");
  case V::Case::number:
    return state::filterNumberText(value.get<V::Number>()->value);
  // Either bound may be missing, and the ".." always stays. A minimum of 1 with no maximum reads
  // "1.0..".
  case V::Case::numberRange: {
    const auto* range = value.get<V::NumberRange>();
    return (range->min ? floatingText(*range->min) : std::string()) + ".." +
           (range->max ? floatingText(*range->max) : std::string());
  }
  case V::Case::date:
    return dateText(value.get<V::Date>()->value);
  // Date ranges follow the same shape. A relative start of 7 days with no end reads "7d..".
  case V::Case::dateRange: {
    const auto* range = value.get<V::DateRange>();
    return (range->start ? dateText(*range->start) : std::string()) + ".." +
           (range->end ? dateText(*range->end) : std::string());
  }
  case V::Case::boolean:
    return value.get<V::Bool>()->value ? "true" : "false";
  }
  // Reached only for a kind outside the listed cases; such a value shows as empty text.
  return {};
}

std::string operatorName(state::FilterOperatorID op) {
  // Operators without a command-line name fall back to their stored raw value, so every rule still
  // shows some operator text.
  std::string name = query::WhereGrammar::cliName(op);
  return name.empty() ? std::string(state::rawValue(op)) : name;
}

}  // namespace

payload::Views views(const ViewsRequest& request, records::Diagnostics& /*diagnostics*/) {
  const state::Invocation context = invocationOf(request.context, request.workspace);
  // Listing needs a registered workspace but not a walk of its files; only the state document is
  // read.
  const state::ManagedWorkspace& workspace = context.requireRegisteredWorkspace();
  const state::WorkspaceV2State workspaceState =
      state::StoreAccess::readState(context.persistenceBase, workspace.standardizedPath);
  return viewsListing(payload::WorkspaceRef{workspace.displayName, workspace.standardizedPath},
                      workspaceState.savedViews);
}

payload::Views viewsListing(const payload::WorkspaceRef& workspace, const std::vector<state::SmartView>& savedViews) {
  payload::Views views{std::string(payload::kSchema), workspace, {}};
  for (const state::SmartView& view : savedViews) {
    // Hidden views are skipped, and the rest keep their stored order.
    if (!view.hidden) {
      views.views.push_back(viewRow(view));
    }
  }
  return views;
}

payload::ViewRow viewRow(const state::SmartView& view) {
  return payload::ViewRow{
      view.id, view.name, view.emoji, std::string(state::rawValue(view.layout)), filterSummary(view), view.pinned};
}

std::string filterSummary(const state::SmartView& view) {
  // A filter tree is flattened, and its own combination is used. Without a tree, the flat rules
  // and `ruleCombination` are used.
  const std::vector<state::FilterRule> rules = view.filterRoot ? view.filterRoot->flattenedRules() : view.rules;
  if (rules.empty()) {
    return "all files";
  }
  const auto combination = view.filterRoot ? view.filterRoot->combination : view.ruleCombination;
  std::vector<std::string> parts;
  for (size_t i = 0; i < std::min<size_t>(4, rules.size()); ++i) {
    const auto& rule = rules[i];
    const std::string text = rule.fieldID + " " + operatorName(rule.operatorID) + " " + scalarText(rule.filterValue);
    // Trimming drops the trailing space left when a value has no text, so a rule with a `none`
    // value reads "field op" rather than "field op ".
    parts.emplace_back(platform::trimmedView(text, platform::TrimSet::whitespaces));
  }
  std::string summary = platform::joined(parts, combination == state::FilterRuleCombination::any ? " OR " : " AND ");
  // With exactly four rules no ellipsis is added, since all of them are shown.
  if (rules.size() >= 5) {
    summary.append(" …");
  }
  return summary;
}

}  // namespace nimbrook::operations

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::state {

/// How the children of a rule group (or the flat rules of a view) combine:
/// `all` joins them with and, `any` with or. Stored as "all" / "any".
enum class FilterRuleCombination { all, any };

/// Every case, in declaration order.
inline constexpr std::array<FilterRuleCombination, 2> kAllFilterRuleCombinations{FilterRuleCombination::all,
                                                                                 FilterRuleCombination::any};

/// The stored name: "all" or "any".
std::string_view rawValue(FilterRuleCombination combination);

/// The case whose stored name is exactly `rawValue` (case-sensitive), or nothing.
std::optional<FilterRuleCombination> filterRuleCombinationFromRaw(std::string_view rawValue);

/// Reads a stored name; throws `platform::JsonDecodeError` when `json` is not a
/// string or not one of the stored names. `what` names the value in the message.
FilterRuleCombination decodeFilterRuleCombination(const platform::JsonValue& json, std::string_view what);

}  // namespace nimbrook::state

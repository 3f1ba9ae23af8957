// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nimbrook::state {

/// An object from a group key to a list of group values (column orders,
/// collapsed groups). Keys in byte order; equality of two maps compares keys
/// and values by canonical equivalence (see `stringListMapsEqual`).
using StringListMap = std::map<std::string, std::vector<std::string>>;

/// The string-list normalisation of kanban column orders.
namespace KanbanColumnOrder {

/// Each entry trimmed; blank entries and entries equal (canonical
/// equivalence) to one already taken are skipped; order of first occurrence.
/// " open", "open", "", "done " gives "open", "done". Idempotent.
std::vector<std::string> normalized(const std::vector<std::string>& list);

}  // namespace KanbanColumnOrder

/// Canonical-equivalence equality of two string lists, item by item.
bool stringListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
/// Canonical-equivalence equality of two maps as unordered maps.
bool stringListMapsEqual(const StringListMap& a, const StringListMap& b);

}  // namespace nimbrook::state

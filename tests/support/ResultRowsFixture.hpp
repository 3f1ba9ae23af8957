// SPDX-License-Identifier: MIT
#pragma once

#include "records/CommandRecords.hpp"
#include "records/ResultRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Result rows for the tests of the rows builder and the results renderer: a
/// payload of the workspace "Notes" at "/w", bare rows and body matches.
namespace nimbrook::testing::results {

using Match = query::BodySearch::Match;

/// The payload's time stamp, 2025-01-31T09:05:00Z.
inline const platform::Date kUpdated = platform::Date::fromUnixSeconds(1738314300);

inline records::Results payload(std::vector<records::ResultRow> rows, bool truncated = false) {
  return records::Results{std::string(records::kSchema),
                          {"Notes", "/w"},
                          std::nullopt,
                          kUpdated,
                          std::move(rows),
                          truncated,
                          std::nullopt,
                          std::nullopt};
}

/// A row with only its path.
inline records::ResultRow row(std::string path) {
  records::ResultRow result;
  result.path = std::move(path);
  return result;
}

inline Match match(int64_t line, std::string text) {
  Match m{};
  m.line = static_cast<decltype(m.line)>(line);
  m.text = std::move(text);
  return m;
}

}  // namespace nimbrook::testing::results

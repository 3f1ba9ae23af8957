// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIOutputFormat.hpp"
#include "output/RowProjection.hpp"
#include "query/AgentCLIBodySearch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The pieces that `query` and `view results` share: their common option
/// checks, body narrowing, row contents and printing.
namespace nimbrook::commands {

/// Whether a body search was asked for: any `--body-contains` phrase or
/// `--body-matches` pattern.
bool hasBodySearch(const std::vector<std::string>& phrases, const std::vector<std::string>& patterns);

/// The `--count` refusals, in this order: with `--fields`, then with
/// `--snippet`. Throws `state::AgentCLIError` (usage).
void checkCountCombinations(bool count, bool fields, bool snippet);

/// The `--snippet` refusals, in this order: without a body search, then
/// below zero. Throws `state::AgentCLIError` (usage).
void checkSnippet(const std::optional<int64_t>& snippet, bool bodySearch);

/// Keeps the `files` whose bodies satisfy `search` (read below `root`, in
/// their order) and returns the matching lines with `snippet` lines of
/// context by path. Without phrases or patterns nothing changes and no lines
/// are returned. The patterns draw from the command's `budget`. Throws like
/// `AgentCLIBodySearch::compile` and `filter`.
query::AgentCLIBodySearch::MatchesByPath narrowByBody(std::vector<query::FileRef>& files,
                                                      const query::AgentCLIBodySearch::Query& search,
                                                      std::optional<int64_t> snippet, std::string_view root,
                                                      platform::RegexBudget& budget);

/// What each row carries: everything without a projection (the link unless
/// `--no-links`), else the projection's choices with the link still subject
/// to `--no-links`.
output::RowProjection rowFlags(const std::optional<output::RowProjection>& projection, bool noLinks);

/// Prints a command's answer `text` and a line feed on standard output (see
/// `writeStandardOutput`).
void printAnswer(const std::string& text, output::AgentCLIOutputFormat format);

}  // namespace nimbrook::commands

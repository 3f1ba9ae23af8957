// SPDX-License-Identifier: MIT
#include "commands/QueryCommandSupport.hpp"

#include "commands/CommandLineSupport.hpp"
#include "state/AgentCLIError.hpp"

#include <utility>

namespace nimbrook::commands {

namespace {

void refuse(const char* message) {
  throw state::AgentCLIError(state::AgentCLIExitCode::usage, message);
}

}  // namespace

bool hasBodySearch(const std::vector<std::string>& phrases, const std::vector<std::string>& patterns) {
  return !phrases.empty() || !patterns.empty();
}

void checkCountCombinations(bool count, bool fields, bool snippet) {
  if (count && fields) {
    refuse("--count and --fields are mutually exclusive.");
  }
  if (count && snippet) {
    refuse("--count and --snippet are mutually exclusive.");
  }
}

void checkSnippet(const std::optional<int64_t>& snippet, bool bodySearch) {
  if (snippet && !bodySearch) {
    refuse("--snippet requires --body-contains or --body-matches.");
  }
  if (snippet && *snippet < 0) {
    refuse("--snippet must be zero or greater.");
  }
}

query::AgentCLIBodySearch::MatchesByPath narrowByBody(std::vector<query::FileRef>& files,
                                                      const query::AgentCLIBodySearch::Query& search,
                                                      std::optional<int64_t> snippet, std::string_view root,
                                                      platform::RegexBudget& budget) {
  if (!hasBodySearch(search.phrases, search.expressions)) {
    return {};
  }
  const query::AgentCLIBodySearch::CompiledQuery compiled = query::AgentCLIBodySearch::compile(search);
  auto outcome = query::AgentCLIBodySearch::filter(std::move(files), compiled, snippet, root, &budget);
  files = std::move(outcome.files);
  return std::move(outcome.matchesByPath);
}

output::RowProjection rowFlags(const std::optional<output::RowProjection>& projection, bool noLinks) {
  if (!projection) {
    return output::RowProjection{std::nullopt, true, true, !noLinks};
  }
  output::RowProjection flags = *projection;
  flags.includesLink = flags.includesLink && !noLinks;
  return flags;
}

void printAnswer(const std::string& text, output::AgentCLIOutputFormat format) {
  // Two writes rather than a copy of a possibly large answer.
  writeStandardOutput(text, format == output::AgentCLIOutputFormat::json);
  writeStandardOutput("\n", format == output::AgentCLIOutputFormat::json);
}

}  // namespace nimbrook::commands

// SPDX-License-Identifier: MIT
#include "context/Compact.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace nimbrook::context {

namespace {

using Case = ValidationCase;
using records::member;
using Fitter = FullFitter::Builder;

[[noreturn]] void fail(Case validationCase, const char* message) {
  throw ValidationError(validationCase, message);
}

std::string_view formatWord(OutputFormat format) {
  return format == OutputFormat::markdown ? "md" : "json";
}

struct Candidate {
  Result domain;
  CompactResult compact;
  std::string body;
  int64_t scalars = 0;
};

Candidate measure(const Result& result, OutputFormat format, int64_t maxChars) {
  if (format == OutputFormat::mcp) {
    fail(Case::invalidArguments, "compact presentation is available only for CLI JSON or Markdown");
  }
  CompactResult compact = CompactResult::projecting(result, format, maxChars);
  std::string body =
      format == OutputFormat::markdown ? CompactFitter::renderMarkdown(compact) : FullFitter::compactJSON(compact);
  const int64_t scalars = static_cast<int64_t>(platform::scalarCount(body)) + 1;
  return Candidate{result, std::move(compact), std::move(body), scalars};
}

/// Whether `result` moves the reader forward, judged against the fit's own
/// text length `t`, relation count `r` and input relations cursor.
bool hasProgress(const Result& result, int64_t t, int64_t r, const std::optional<std::string>& inputCursor) {
  const Coverage& coverage = result.coverage;
  if (result.status == Status::missing || result.status == Status::unreadable) {
    return true;
  }
  if (!result.relations.empty() || (result.excerpt && !result.excerpt->text.empty())) {
    return true;
  }
  const bool noContinuation = !coverage.textNext && !coverage.relationsNext;
  if (t == 0 && r == 0 && coverage.relationsComplete && noContinuation &&
      (!result.excerpt || result.excerpt->textComplete)) {
    return true;
  }
  // A page with nothing to deliver and nothing to continue is the final
  // answer (the end of an unterminated last line, an empty file whose scan
  // could not complete): refusing it would leave a valid request unanswerable.
  if (t == 0 && r == 0 && noContinuation) {
    return true;
  }
  if (coverage.totalRelations || coverage.scan.inspectedFiles < 1) {
    return false;
  }
  if (!coverage.relationsNext) {
    return inputCursor.has_value();
  }
  if (!inputCursor) {
    return true;
  }
  return coverage.relationsNext->cursor != *inputCursor;
}

/// Grapheme cluster boundaries of `text` as scalar offsets, 0 first.
std::vector<int64_t> graphemeScalarBoundaries(std::string_view text) {
  const std::vector<std::size_t> bytes = platform::graphemeBoundaries(text);
  std::vector<int64_t> scalars;
  scalars.reserve(bytes.size());
  int64_t count = 0;
  std::size_t previous = 0;
  for (const std::size_t boundary : bytes) {
    count += static_cast<int64_t>(platform::scalarCount(text.substr(previous, boundary - previous)));
    scalars.push_back(count);
    previous = boundary;
  }
  return scalars;
}

std::optional<int64_t> firstLineBreakBoundary(std::string_view text) {
  const std::vector<std::size_t> bytes = platform::graphemeBoundaries(text);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const std::string_view cluster = text.substr(bytes[i - 1], bytes[i] - bytes[i - 1]);
    if (cluster.find_first_of("\r\n") != std::string_view::npos) {
      return static_cast<int64_t>(platform::scalarCount(text.substr(0, bytes[i])));
    }
  }
  return std::nullopt;
}

int64_t longestBacktickClusterRun(std::string_view text) {
  int64_t longest = 0;
  int64_t run = 0;
  for (const std::string_view cluster : platform::graphemeClusters(text)) {
    run = cluster == "`" ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

int64_t excerptScalars(const Result& result) {
  return result.excerpt ? static_cast<int64_t>(platform::scalarCount(result.excerpt->text)) : 0;
}

/// The candidates of one fit: the whole text, then its cuts, then no text,
/// for every relation count from all down to none, first with and then
/// without the declared date values.
struct CandidateSearch {
  int64_t textScalarCount = 0;
  int64_t relationCount = 0;
  OutputFormat format = OutputFormat::json;
  const Fitter& build;
  const std::optional<std::string>& inputCursor;
  /// Shorter texts: the first grapheme cluster, the first line break and the
  /// ends of clusters 2, 4, 8 and so on; empty for an empty text.
  std::set<int64_t> cuts;

  /// What one search at `budget` found: the candidate chosen, or, when none
  /// fits, the smallest size of a candidate that moves the reader forward
  /// (none when no candidate does).
  struct Outcome {
    std::optional<Candidate> chosen;
    std::optional<int64_t> smallestProgressing;
  };

  Outcome at(int64_t budget) const {
    Outcome outcome;
    const auto accept = [&](const Result& result) -> std::optional<Candidate> {
      Candidate candidate = measure(result, format, budget);
      if (!hasProgress(candidate.domain, textScalarCount, relationCount, inputCursor)) {
        return std::nullopt;
      }
      if (candidate.scalars <= budget) {
        return candidate;
      }
      outcome.smallestProgressing =
          std::min(outcome.smallestProgressing.value_or(candidate.scalars), candidate.scalars);
      return std::nullopt;
    };
    for (const bool omit : {false, true}) {
      for (int64_t k = relationCount; k >= 0; --k) {
        if (std::optional<Candidate> whole = accept(build(textScalarCount, k, omit))) {
          outcome.chosen = std::move(whole);
          return outcome;
        }
        if (cuts.empty()) {
          continue;
        }
        // Of the cuts that fit, the one with the most text.
        for (const int64_t cut : cuts) {
          std::optional<Candidate> candidate = accept(build(cut, k, omit));
          if (candidate && (!outcome.chosen || (!outcome.chosen->domain.excerpt && cut > 0) ||
                            excerptScalars(outcome.chosen->domain) < cut)) {
            outcome.chosen = std::move(candidate);
          }
        }
        if (outcome.chosen) {
          return outcome;
        }
        if (k >= 1) {
          if (std::optional<Candidate> bare = accept(build(0, k, omit))) {
            outcome.chosen = std::move(bare);
            return outcome;
          }
        }
      }
    }
    return outcome;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Model

CompactContinuation CompactContinuation::make(const Continuation& continuation, OutputFormat format, int64_t maxChars) {
  if (maxChars < 1) {
    fail(Case::invalidCursor, "compact continuation max_chars must be positive");
  }
  // Built from the arguments by position, never by searching the words for
  // option names: a date field or workspace id that reads like an option
  // ("--format") must not steer the rewrite.
  Continuation::make(continuation.arguments, continuation.cursor, Continuation::cliArguments(continuation.arguments),
                     std::nullopt);
  ContinuationArguments arguments = continuation.arguments;
  arguments.maxChars = maxChars;
  std::vector<std::string> argv = Continuation::cliArguments(arguments);
  if (arguments.textCursor.has_value() == arguments.relationsCursor.has_value()) {
    fail(Case::invalidCursor, "compact continuation must carry one cursor family");
  }
  // The vector ends with "--format", the format, "--" and the path.
  argv[argv.size() - 3] = std::string(formatWord(format));
  argv.insert(argv.begin() + 2, {"--presentation", "compact"});
  return CompactContinuation{std::move(argv)};
}

void CompactContinuation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "argv", argv);
  writer.close('}');
}

CompactResult CompactResult::projecting(const Result& domain, OutputFormat format, int64_t maxChars) {
  if (domain.schema != Schema::cliV1 || domain.operation != "context" || domain.version != 1) {
    fail(Case::invalidResult, "compact context projection requires a validated CLI v1 domain result");
  }
  if (maxChars < 1) {
    fail(Case::invalidCoverage, "compact max_chars must be positive");
  }
  CompactResult compact{domain, maxChars, std::nullopt, std::nullopt};
  if (domain.coverage.textNext) {
    compact.textNext = CompactContinuation::make(*domain.coverage.textNext, format, maxChars);
  }
  if (domain.coverage.relationsNext) {
    compact.relationsNext = CompactContinuation::make(*domain.coverage.relationsNext, format, maxChars);
  }
  return compact;
}

void CompactResult::writeCoverage(platform::JsonWriter& writer) const {
  Limits limits = domain.coverage.limits;
  limits.maxChars = maxChars;
  domain.coverage.writeWith(writer, limits, textNext, relationsNext);
}

void CompactResult::write(platform::JsonWriter& writer) const {
  domain.writeWith(writer, 2, [this](platform::JsonWriter& each) { writeCoverage(each); });
}

// ---------------------------------------------------------------------------
// Fitter

namespace CompactFitter {

std::string renderMarkdown(const CompactResult& result) {
  using FullFitter::compactJSON;
  using FullFitter::compactJSONWith;
  const Result& domain = result.domain;
  std::vector<std::string> lines{"# Nimbrook context"};
  const auto block = [&lines](const char* heading, std::string json) {
    lines.insert(lines.end(), {"", heading, "", "```json", std::move(json), "```"});
  };
  block("## Source", FullFitter::sourceBlockJSON(domain, 2));
  if (domain.excerpt) {
    const Excerpt& excerpt = *domain.excerpt;
    block("## Excerpt coordinates", FullFitter::excerptCoordinatesJSON(excerpt, true));
    const std::string fence = FullFitter::fenceFor(longestBacktickClusterRun(excerpt.text));
    const bool endsWithLineFeed = !excerpt.text.empty() && excerpt.text.back() == '\n';
    lines.insert(lines.end(), {"", "## Excerpt (quoted source text)", "",
                               fence + "\n" + excerpt.text + (endsWithLineFeed ? "" : "\n") + fence});
  } else {
    lines.insert(lines.end(), {"", "## Excerpt", "", "None"});
  }
  block("## Relations", compactJSON(domain.relations));
  block("## Observation", compactJSON(domain.observation));
  block("## Coverage", compactJSONWith([&result](platform::JsonWriter& writer) { result.writeCoverage(writer); }));
  return platform::joined(lines, "\n");
}

Error budgetTooSmallError(OutputFormat format, int64_t needed) {
  const std::string word = format == OutputFormat::markdown ? "Markdown" : "JSON";
  const std::string number = std::to_string(needed);
  return Error(ErrorCode::budgetTooSmall,
               "The minimum complete compact context response for " + word +
                   " does not fit the character budget. / La respuesta compacta de contexto más pequeña para " + word +
                   " no cabe en el presupuesto de caracteres.",
               "Increase max_chars to at least " + number + " for " + word +
                   ", then retry. / Aumenta max_chars al menos a " + number + " para " + word +
                   " y vuelve a intentarlo.",
               RequiredLimits{{"max_chars", needed}});
}

CompactFittedOutput fit(int64_t textScalarCount, int64_t relationCount, int64_t maxCharacters, OutputFormat format,
                        const Fitter& build, const std::optional<std::string>& inputRelationsCursor) {
  if (textScalarCount < 0 || relationCount < 0 || maxCharacters < 1 || format == OutputFormat::mcp) {
    fail(Case::invalidArguments, "compact fitting requires non-negative inputs, a positive budget, and a CLI format");
  }
  const Result reference = build(textScalarCount, relationCount, false);
  if (excerptScalars(reference) != textScalarCount) {
    fail(Case::invalidResult, "compact fitter text scalar count does not match the domain excerpt");
  }
  const std::string referenceText = reference.excerpt ? reference.excerpt->text : std::string();
  const std::vector<int64_t> boundaries = graphemeScalarBoundaries(referenceText);
  const std::optional<int64_t> firstBreak = firstLineBreakBoundary(referenceText);
  const int64_t last = static_cast<int64_t>(boundaries.size()) - 1;
  CandidateSearch search{textScalarCount, relationCount, format, build, inputRelationsCursor, {}};
  if (boundaries.size() >= 2) {
    search.cuts.insert(boundaries[1]);
    if (firstBreak) {
      search.cuts.insert(*firstBreak);
    }
    for (int64_t i = 2; i < last; i *= 2) {
      search.cuts.insert(boundaries[static_cast<std::size_t>(i)]);
    }
  }

  CandidateSearch::Outcome outcome = search.at(maxCharacters);
  if (outcome.chosen) {
    Candidate& chosen = *outcome.chosen;
    return CompactFittedOutput{std::move(chosen.domain), std::move(chosen.compact), std::move(chosen.body),
                               chosen.scalars, format};
  }
  // The budget named must be the least that succeeds. None below the
  // smallest size of a progressing candidate can (sizes only grow with the
  // budget's digits); at that size the printed budget may have gained a
  // digit, so the search runs again there until something fits.
  int64_t budget = maxCharacters;
  while (!outcome.chosen) {
    if (!outcome.smallestProgressing) {
      fail(Case::invalidResult, "compact fitter could not construct a minimum progress candidate");
    }
    budget = *outcome.smallestProgressing;
    outcome = search.at(budget);
  }
  throw budgetTooSmallError(format, budget);
}

CompactFittedOutput fitUnavailable(const Result& result, int64_t maxCharacters, OutputFormat format) {
  return fit(
      0, 0, maxCharacters, format, [&result](int64_t, int64_t, bool) { return result; }, std::nullopt);
}

}  // namespace CompactFitter

}  // namespace nimbrook::context

// SPDX-License-Identifier: MIT
#include "context/AgentCLIContextCompact.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace nimbrook::context {

namespace {

using Case = AgentCLIContextValidationCase;
using records::member;
using Fitter = AgentCLIContextOutputFitter::Builder;

// Marks the failure with a validation case so callers can map it to a coded error. Being noreturn
// lets the search code call it where a value would otherwise be needed.
[[noreturn]] void fail(Case validationCase, const char* message) {
  throw AgentCLIContextValidationError(validationCase, message);
}

// This is the word written after "--format" in a compact continuation. Every format but markdown
// gives "json". measure rejects mcp before any continuation is built.
std::string_view formatWord(AgentCLIContextOutputFormat format) {
  return format == AgentCLIContextOutputFormat::markdown ? "md" : "json";
}

// One rendered attempt: the domain result it came from, its compact projection, the rendered body,
// and the size compared against the budget.
struct Candidate {
  AgentCLIContextResult domain;
  AgentCLIContextCompactResult compact;
  std::string body;
  int64_t scalars = 0;
};

// Renders one candidate at a given budget. The budget is printed inside the output (continuation
// argv and coverage limits), so the same result can measure differently at budgets with different
// digit counts.
Candidate measure(const AgentCLIContextResult& result, AgentCLIContextOutputFormat format, int64_t maxChars) {
  // The check sits here so that every candidate, including those measured while computing the
  // minimum budget, refuses the mcp format.
  if (format == AgentCLIContextOutputFormat::mcp) {
    fail(Case::invalidArguments, "compact presentation is available only for CLI JSON or Markdown");
  }
  AgentCLIContextCompactResult compact = AgentCLIContextCompactResult::projecting(result, format, maxChars);
  std::string body = format == AgentCLIContextOutputFormat::markdown
                         ? AgentCLIContextCompactOutputFitter::renderMarkdown(compact)
                         : AgentCLIContextOutputFitter::compactJSON(compact);
  // The measured size is one more than the body's scalar count. For example, a 99-scalar body
  // measures 100 and still fits a budget of 100.
  const int64_t scalars = static_cast<int64_t>(platform::scalarCount(body)) + 1;
  return Candidate{result, std::move(compact), std::move(body), scalars};
}

/// Whether `result` moves the reader forward, judged against the fit's own
/// text length `t`, relation count `r` and input relations cursor.
bool hasProgress(const AgentCLIContextResult& result, int64_t t, int64_t r,
                 const std::optional<std::string>& inputCursor) {
  const AgentCLIContextCoverage& coverage = result.coverage;
  // A missing or unreadable source is a final answer, so it always counts as progress.
  if (result.status == AgentCLIContextStatus::missing || result.status == AgentCLIContextStatus::unreadable) {
    return true;
  }
  // Delivering any relation or any non-empty text is progress, whatever the cursors say.
  if (!result.relations.empty() || (result.excerpt && !result.excerpt->text.empty())) {
    return true;
  }
  const bool noContinuation = !coverage.textNext && !coverage.relationsNext;
  // A request for no text and no relations, answered completely with no continuation, is progress.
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
  // From here on the page delivered nothing. A known relation total, or a scan that inspected no
  // file, leaves nothing a cursor alone could advance.
  if (coverage.totalRelations || coverage.scan.inspectedFiles < 1) {
    return false;
  }
  // When the scan ended without a next cursor, the page counts as progress only if the request
  // came with a cursor, since it then closes that scan.
  if (!coverage.relationsNext) {
    return inputCursor.has_value();
  }
  if (!inputCursor) {
    return true;
  }
  // A next cursor equal to the input cursor would return the same page again, so it is not
  // progress.
  return coverage.relationsNext->cursor != *inputCursor;
}

/// Grapheme cluster boundaries of `text` as scalar offsets, 0 first.
std::vector<int64_t> graphemeScalarBoundaries(std::string_view text) {
  // This converts byte offsets to cumulative scalar offsets. For example, "a" followed by "e" plus
  // a combining accent has byte boundaries 0, 1, 4, which become scalar boundaries 0, 1, 3.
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

// Returns the scalar offset at the end of the first cluster containing CR or LF, so a cut there
// keeps the break. For "ab\ncd" that is 3. A CRLF pair forms one cluster, so both characters are
// kept.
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

// Counts runs of clusters that are exactly one backtick; any other cluster resets the run. The
// Markdown fence is derived from this count.
int64_t longestBacktickClusterRun(std::string_view text) {
  int64_t longest = 0;
  int64_t run = 0;
  for (const std::string_view cluster : platform::graphemeClusters(text)) {
    run = cluster == "`" ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The excerpt length in scalars; 0 when there is no excerpt.
int64_t excerptScalars(const AgentCLIContextResult& result) {
  return result.excerpt ? static_cast<int64_t>(platform::scalarCount(result.excerpt->text)) : 0;
}


// Reached only after fit found nothing within the budget. It builds a small set of text and
// relation pairs like those fit tries, always with the third builder argument true. For each pair
// it finds a budget at which that pair's own rendering fits, then returns the smallest such
// budget.
int64_t minimumProgressBudget(int64_t t, int64_t r, const std::vector<int64_t>& boundaries,
                              const std::optional<int64_t>& firstBreak, AgentCLIContextOutputFormat format,
                              const Fitter& build, const std::optional<std::string>& inputCursor) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  // Duplicates are skipped because the cut points can coincide, for example when the first cluster
  // already ends at the first line break.
  const auto add = [&pairs](int64_t text, int64_t relations) {
    const std::pair<int64_t, int64_t> pair{text, relations};
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) {
      pairs.push_back(pair);
    }
  };
  // Each text size (first cluster, first line break, the whole text) is paired with no relations,
  // one relation and all relations. No text with one or with all relations is added too.
  if (t >= 1 && boundaries.size() >= 2) {
    const int64_t first = boundaries[1];
    add(first, 0);
    if (firstBreak) {
      add(*firstBreak, 0);
    }
    add(t, 0);
    if (r >= 1) {
      add(first, 1);
      add(first, r);
      if (firstBreak) {
        add(*firstBreak, 1);
        add(*firstBreak, r);
      }
      add(t, 1);
      add(t, r);
      add(0, 1);
      add(0, r);
    }
  } else if (r >= 1) {
    add(0, 1);
    add(0, r);
  } else if (t == 0) {
    add(0, 0);
  }
  // This is reached when the text is non-empty but has fewer than two boundaries and there are no
  // relations.
  if (pairs.empty()) {
    fail(Case::invalidResult, "compact fitter could not construct a minimum progress candidate");
  }
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  int64_t best = kLargest;
  for (const auto& [text, relations] : pairs) {
    const AgentCLIContextResult result = build(text, relations, true);
    const auto sizeAt = [&](int64_t budget) {
      const Candidate candidate = measure(result, format, budget);
      // Unlike in fit, a candidate here that does not progress is an error rather than being
      // skipped.
      if (!hasProgress(candidate.domain, t, r, inputCursor)) {
        fail(Case::invalidResult, "compact minimum candidate does not make progress");
      }
      return candidate.scalars;
    };
    int64_t b = 1;
    int64_t size = sizeAt(b);
    while (true) {
      // Starting from 1, the budget rises by powers of ten while the measured size is at least ten
      // times the budget. It stops once the size has no more digits than the budget.
      while (b <= kLargest / 10 && 10 * b <= size) {
        b *= 10;
        size = sizeAt(b);
      }
      // The larger of size and budget is tried as the budget itself. If its own rendering fits
      // within it, that value is this pair's minimum.
      const int64_t trial = std::max(size, b);
      const int64_t settled = sizeAt(trial);
      if (trial >= settled) {
        best = std::min(best, trial);
        break;
      }
      // Stops before multiplying by ten would exceed the int64 range.
      if (b > kLargest / 10) {
        fail(Case::invalidResult, "compact minimum response exceeds the measurable integer range");
      }
      b *= 10;
      size = sizeAt(b);
    }
  }
  // Clamped to 1 because budgets below 1 are rejected everywhere.
  return std::max<int64_t>(best, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Model

AgentCLIContextCompactContinuation AgentCLIContextCompactContinuation::make(
    const AgentCLIContextContinuation& continuation, AgentCLIContextOutputFormat format, int64_t maxChars) {
  // Rejected before any work, so a continuation never asks for a non-positive budget.
  if (maxChars < 1) {
    fail(Case::invalidCursor, "compact continuation max_chars must be positive");
  }
  // Built from the arguments by position, never by searching the words for
  // option names: a date field or workspace id that reads like an option
  // ("--format") must not steer the rewrite.
  AgentCLIContextContinuation::make(continuation.arguments, continuation.cursor,
                                    AgentCLIContextContinuation::cliArguments(continuation.arguments), std::nullopt);
  // The continuation keeps the request's arguments but carries the compact budget, so the next
  // page is fitted to the same size.
  AgentCLIContextContinuationArguments arguments = continuation.arguments;
  arguments.maxChars = maxChars;
  std::vector<std::string> argv = AgentCLIContextContinuation::cliArguments(arguments);
  // Exactly one of the text cursor and the relations cursor must be present; having both or
  // neither is an error.
  if (arguments.textCursor.has_value() == arguments.relationsCursor.has_value()) {
    fail(Case::invalidCursor, "compact continuation must carry one cursor family");
  }
  // The vector ends with "--format", the format, "--" and the path.
  argv[argv.size() - 3] = std::string(formatWord(format));
  // "--presentation compact" is inserted after the first two words so the continuation reruns in
  // compact presentation.
  argv.insert(argv.begin() + 2, {"--presentation", "compact"});
  return AgentCLIContextCompactContinuation{std::move(argv)};
}

// Written as an object whose only member is "argv".
void AgentCLIContextCompactContinuation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "argv", argv);
  writer.close('}');
}

AgentCLIContextCompactResult AgentCLIContextCompactResult::projecting(const AgentCLIContextResult& domain,
                                                                      AgentCLIContextOutputFormat format,
                                                                      int64_t maxChars) {
  // Only a CLI v1 "context" result with version 1 is projected; anything else is invalidResult.
  if (domain.schema != AgentCLIContextSchema::cliV1 || domain.operation != "context" || domain.version != 1) {
    fail(Case::invalidResult, "compact context projection requires a validated CLI v1 domain result");
  }
  if (maxChars < 1) {
    fail(Case::invalidCoverage, "compact max_chars must be positive");
  }
  // Continuations are set only when the domain coverage has them, each rebuilt for this format and
  // budget.
  AgentCLIContextCompactResult compact{domain, maxChars, std::nullopt, std::nullopt};
  if (domain.coverage.textNext) {
    compact.textNext = AgentCLIContextCompactContinuation::make(*domain.coverage.textNext, format, maxChars);
  }
  if (domain.coverage.relationsNext) {
    compact.relationsNext = AgentCLIContextCompactContinuation::make(*domain.coverage.relationsNext, format, maxChars);
  }
  return compact;
}

void AgentCLIContextCompactResult::writeCoverage(platform::JsonWriter& writer) const {
  // The written coverage reports the compact budget in place of the domain's own maxChars.
  AgentCLIContextLimits limits = domain.coverage.limits;
  limits.maxChars = maxChars;
  domain.coverage.writeWith(writer, limits, textNext, relationsNext);
}

void AgentCLIContextCompactResult::write(platform::JsonWriter& writer) const {
  // The domain writes itself with this coverage writer in place of its own coverage.
  domain.writeWith(writer, 2, [this](platform::JsonWriter& each) { writeCoverage(each); });
}

// ---------------------------------------------------------------------------
// Fitter

namespace AgentCLIContextCompactOutputFitter {

// The document is a title followed by blocks in a fixed order: Source, excerpt coordinates and
// quoted excerpt (or "None"), Relations, Observation, Coverage. The blocks are joined with LF.
std::string renderMarkdown(const AgentCLIContextCompactResult& result) {
  using AgentCLIContextOutputFitter::compactJSON;
  using AgentCLIContextOutputFitter::compactJSONWith;
  const AgentCLIContextResult& domain = result.domain;
  std::vector<std::string> lines{"# Nimbrook context"};
  const auto block = [&lines](const char* heading, std::string json) {
    lines.insert(lines.end(), {"", heading, "", "```json", std::move(json), "```"});
  };
  block("## Source", AgentCLIContextOutputFitter::sourceBlockJSON(domain, 2));
  if (domain.excerpt) {
    const AgentCLIContextExcerpt& excerpt = *domain.excerpt;
    block("## Excerpt coordinates", AgentCLIContextOutputFitter::excerptCoordinatesJSON(excerpt, true));
    const std::string fence = AgentCLIContextOutputFitter::fenceFor(longestBacktickClusterRun(excerpt.text));
    // A line feed is added only when the text lacks one, so the closing fence starts its own line
    // without doubling the break.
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

// The message and hint are given in English and Spanish, and the required limits name max_chars as
// the needed value.
AgentCLIContextError budgetTooSmallError(AgentCLIContextOutputFormat format, int64_t needed) {
  const std::string word = format == AgentCLIContextOutputFormat::markdown ? "Markdown" : "JSON";
  const std::string number = std::to_string(needed);
  return AgentCLIContextError(
      AgentCLIContextErrorCode::budgetTooSmall,
      "The minimum complete compact context response for " + word +
          " does not fit the character budget. / La respuesta compacta de contexto más pequeña para " + word +
          " no cabe en el presupuesto de caracteres.",
      "Increase max_chars to at least " + number + " for " + word + ", then retry. / Aumenta max_chars al menos a " +
          number + " para " + word + " y vuelve a intentarlo.",
      AgentCLIContextRequiredLimits{{"max_chars", needed}});
}

// Candidates are tried in a fixed order and the first that fits and progresses is returned. For
// each relation count k, from all relations down to none, it tries the whole text, then the
// longest fitting cut, then no text. The full pass runs first with the third builder argument
// false, then with it true.
AgentCLIContextCompactFittedOutput fit(int64_t textScalarCount, int64_t relationCount, int64_t maxCharacters,
                                       AgentCLIContextOutputFormat format, const Fitter& build,
                                       const std::optional<std::string>& inputRelationsCursor) {
  // Negative sizes, a budget below 1 and the mcp format are rejected before anything is built.
  if (textScalarCount < 0 || relationCount < 0 || maxCharacters < 1 || format == AgentCLIContextOutputFormat::mcp) {
    fail(Case::invalidArguments, "compact fitting requires non-negative inputs, a positive budget, and a CLI format");
  }
  // The reference result must hold exactly textScalarCount scalars, so the boundaries and cuts use
  // the same units as the builder's text argument.
  const AgentCLIContextResult reference = build(textScalarCount, relationCount, false);
  if (excerptScalars(reference) != textScalarCount) {
    fail(Case::invalidResult, "compact fitter text scalar count does not match the domain excerpt");
  }
  const std::string referenceText = reference.excerpt ? reference.excerpt->text : std::string();
  const std::vector<int64_t> boundaries = graphemeScalarBoundaries(referenceText);
  const std::optional<int64_t> firstBreak = firstLineBreakBoundary(referenceText);
  const int64_t last = static_cast<int64_t>(boundaries.size()) - 1;

  // A candidate is accepted when it fits the budget and moves the reader forward.
  const auto accept = [&](const AgentCLIContextResult& result) -> std::optional<Candidate> {
    Candidate candidate = measure(result, format, maxCharacters);
    if (candidate.scalars <= maxCharacters &&
        hasProgress(candidate.domain, textScalarCount, relationCount, inputRelationsCursor)) {
      return candidate;
    }
    return std::nullopt;
  };
  const auto output = [format](Candidate candidate) {
    return AgentCLIContextCompactFittedOutput{std::move(candidate.domain), std::move(candidate.compact),
                                             std::move(candidate.body), candidate.scalars, format};
  };
  // Cuts are the end of the first cluster, the first line break, and the ends of clusters 2, 4, 8
  // and so on, strictly before the last. For example, with 20 clusters the cluster cuts fall at
  // boundary indices 1, 2, 4, 8 and 16.
  std::set<int64_t> cuts;
  if (boundaries.size() >= 2) {
    cuts.insert(boundaries[1]);
    if (firstBreak) {
      cuts.insert(*firstBreak);
    }
    for (int64_t i = 2; i < last; i *= 2) {
      cuts.insert(boundaries[static_cast<std::size_t>(i)]);
    }
  }
  for (const bool omit : {false, true}) {
    for (int64_t k = relationCount; k >= 0; --k) {
      if (std::optional<Candidate> whole = accept(build(textScalarCount, k, omit))) {
        return output(std::move(*whole));
      }
      if (boundaries.size() < 2) {
        continue;
      }
      std::optional<Candidate> held;
      // The set iterates in ascending order. A later fitting cut replaces the held one when it has
      // more text, or when the held one has no excerpt and the cut is positive.
      for (const int64_t cut : cuts) {
        std::optional<Candidate> candidate = accept(build(cut, k, omit));
        if (!candidate) {
          continue;
        }
        if (!held || (!held->domain.excerpt && cut > 0) || excerptScalars(held->domain) < cut) {
          held = std::move(candidate);
        }
      }
      if (held) {
        return output(std::move(*held));
      }
      // A candidate with no text and k relations is tried only when k is at least 1. Zero text
      // with zero relations is reached only through the whole-text attempt when textScalarCount is
      // 0.
      if (k >= 1) {
        if (std::optional<Candidate> bare = accept(build(0, k, omit))) {
          return output(std::move(*bare));
        }
      }
    }
  }
  // When nothing fits, the error names the least budget computed for the minimum candidates.
  throw budgetTooSmallError(format, minimumProgressBudget(textScalarCount, relationCount, boundaries, firstBreak, format,
                                                     build, inputRelationsCursor));
}

// The builder ignores its arguments and returns the fixed result every time. With zero text and
// relations, that result must carry no excerpt text, or the scalar check rejects it.
AgentCLIContextCompactFittedOutput fitUnavailable(const AgentCLIContextResult& result, int64_t maxCharacters,
                                                  AgentCLIContextOutputFormat format) {
  return fit(0, 0, maxCharacters, format, [&result](int64_t, int64_t, bool) { return result; }, std::nullopt);
}

}  // namespace AgentCLIContextCompactOutputFitter

}  // namespace nimbrook::context

// SPDX-License-Identifier: MIT
#include "context/Output.hpp"

#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

namespace nimbrook::context {

namespace {

using Case = ValidationCase;
using Reason = CoverageReason;
using records::member;

// Every validation failure in this file leaves through here as a ValidationError that carries its
// case, so callers catch one exception type and read the case from it.
[[noreturn]] void fail(Case validationCase, const char* message) {
  throw ValidationError(validationCase, message);
}

/// The checks both continuations repeat before copying a request.
void checkCommonLimits(const Request& request) {
  // Both continuation factories call this only after their own path, line and relation checks, so
  // a continuation is built only from a request within these budget and date-field caps.
  Request::checkBudgetsAndDateFields(request.maxChars, request.maxInputBytes, request.maxScanFiles,
                                     request.maxScanBytes, request.dateFields);
}

// Shared by both continuation kinds; it throws invalidArguments before any field of the request is
// copied into arguments.
void checkPathAndLines(const Request& request) {
  if (!platform::isSafeRelativePath(request.path)) {
    fail(Case::invalidArguments, "path must be a non-empty workspace-relative path");
  }
  // The range is inclusive: lines = 1 and lines = kMaxLines pass, while 0 or kMaxLines + 1 fail.
  if (request.lines < 1 || request.lines > kMaxLines) {
    fail(Case::invalidArguments, "lines must be between 1 and 1000");
  }
}

// Counts graphemes rather than bytes, so a cursor is measured in user-perceived characters; an
// empty cursor is refused before it is counted.
bool cursorLengthIsValid(const std::string& cursor) {
  return !cursor.empty() && platform::graphemeCount(cursor) <= kMaxCursorCharacters;
}

// Copies only the fields both continuation kinds share; the caller then sets the relation mode,
// edge types, relation limit and whichever cursor applies.
ContinuationArguments baseArguments(const Request& request, bool noCache,
                                    const std::optional<std::string>& workspaceID) {
  ContinuationArguments arguments;
  arguments.path = request.path;
  arguments.workspaceID = workspaceID;
  arguments.lines = request.lines;
  arguments.maxChars = request.maxChars;
  arguments.maxInputBytes = request.maxInputBytes;
  arguments.maxScanFiles = request.maxScanFiles;
  arguments.maxScanBytes = request.maxScanBytes;
  arguments.dateFields = request.dateFields;
  arguments.noCache = noCache;
  return arguments;
}

// A fitter's cap can only narrow the request's budget. With request.maxChars 5000, maxCharacters
// 3000 gives 3000, 8000 gives 5000, and no cap gives 5000.
Limits builderLimits(const Request& request, std::optional<int64_t> maxCharacters) {
  const int64_t maxChars = maxCharacters ? std::min(*maxCharacters, request.maxChars) : request.maxChars;
  return Limits::make(request.lines, request.relationLimit, maxChars, request.maxInputBytes, request.maxScanFiles,
                      request.maxScanBytes);
}

// This is the omit candidate of fit: each present date keeps its field but loses its value and
// takes the omittedByBudget status, while dates of any other status pass through unchanged and in
// order.
Observation observationFor(const Observation& observation, bool omitDeclaredDates) {
  if (!omitDeclaredDates) {
    return observation;
  }
  std::vector<DeclaredDate> dates;
  dates.reserve(observation.declaredDates.size());
  for (const DeclaredDate& date : observation.declaredDates) {
    if (date.status == DeclaredDateStatus::present) {
      dates.push_back(DeclaredDate::make(date.field, std::nullopt, DeclaredDateStatus::omittedByBudget));
    } else {
      dates.push_back(date);
    }
  }
  return Observation::make(observation.observedAt, observation.modifiedAt, std::move(dates));
}

/// What both builders share: relation cursor, continuation, reasons,
/// completeness, limits, dates and relations for `r` relations.
struct RelationPart {
  // Set only when the page yields a cursor for the relations after the first r.
  std::optional<Continuation> relationsNext;
  std::vector<Reason> reasons;
  bool relationsComplete = false;
  Limits limits;
  Observation observation;
  std::vector<Relation> relations;
};

// Builds the relation-dependent half of a candidate for r relations; textCut tells whether the
// text half was shortened, which affects only the reasons.
RelationPart relationPart(const Request& request, const RelationsSnapshot& page, const Observation& observation,
                          std::optional<int64_t> maxCharacters, bool noCache,
                          const std::optional<std::string>& workspaceID, int64_t r, bool textCut,
                          bool omitDeclaredDates) {
  RelationPart part;
  const int64_t pageCount = static_cast<int64_t>(page.relations.size());
  // The cursor that resumes after the first r relations of this page; without one, no relations
  // continuation is offered.
  const std::optional<std::string> cursor = page.relationCursor(r);
  if (cursor) {
    part.relationsNext = ContinuationFactory::relations(request, *cursor, noCache, workspaceID);
  }
  part.reasons = page.reasons;
  // Dropping relations records both relationLimit and outputBudget; a cut text alone records only
  // outputBudget. For a page of 10, r = 7 adds both, and r = 10 with a cut text adds outputBudget
  // alone.
  if (r < pageCount) {
    part.reasons.push_back(Reason::relationLimit);
    part.reasons.push_back(Reason::outputBudget);
  } else if (textCut) {
    part.reasons.push_back(Reason::outputBudget);
  }
  // Passed through sortedReasons, so the order does not depend on which branch appended which
  // reason.
  part.reasons = sortedReasons(std::move(part.reasons));
  // Complete only when every relation of the page is kept and the page itself was complete.
  part.relationsComplete = r >= pageCount && page.relationsComplete;
  part.limits = builderLimits(request, maxCharacters);
  part.observation = observationFor(observation, omitDeclaredDates);
  // Keeps the first r relations of the page, so r is expected to lie between 0 and the page's
  // count.
  part.relations.assign(page.relations.begin(), page.relations.begin() + r);
  return part;
}

// The unit every budget in this file is measured in: graphemes of the rendered body.
int64_t characterCount(std::string_view text) {
  return static_cast<int64_t>(platform::graphemeCount(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Continuations

namespace ContinuationFactory {

Continuation text(const Request& request, const std::string& cursor, bool noCache,
                  const std::optional<std::string>& workspaceID) {
  checkPathAndLines(request);
  checkCommonLimits(request);
  if (!cursorLengthIsValid(cursor)) {
    fail(Case::invalidCursor, "text_cursor must contain 1 to 4096 characters");
  }
  ContinuationArguments arguments = baseArguments(request, noCache, workspaceID);
  // A text continuation pages text only, so relations are switched off and the limit is zeroed
  // whatever the request asked for.
  arguments.relations = RelationMode::none;
  arguments.relationLimit = 0;
  arguments.textCursor = cursor;
  return Continuation::make(std::move(arguments), cursor, std::nullopt, std::nullopt);
}

Continuation relations(const Request& request, const std::string& cursor, bool noCache,
                       const std::optional<std::string>& workspaceID) {
  // A relations cursor cannot be continued without a direction, so this case is reported as a bad
  // cursor rather than as bad arguments.
  if (request.relations == RelationMode::none) {
    fail(Case::invalidCursor, "relation continuation requires a relation direction");
  }
  checkPathAndLines(request);
  // When relations are continued the limit must be at least 1; 0 is refused here.
  if (request.relationLimit < 1 || request.relationLimit > kMaxRelationLimit) {
    fail(Case::invalidArguments,
         "relation_limit must be between 0 and 1000, and positive when relations are requested");
  }
  checkCommonLimits(request);
  // A single unsupported edge type rejects the whole continuation.
  for (const std::string& type : request.edgeTypes) {
    if (!Request::isValidEdgeType(type)) {
      fail(Case::invalidArguments, "edge_types contains an unsupported relation type");
    }
  }
  if (!cursorLengthIsValid(cursor)) {
    fail(Case::invalidCursor, "relations_cursor must contain 1 to 4096 characters");
  }
  ContinuationArguments arguments = baseArguments(request, noCache, workspaceID);
  arguments.relations = request.relations;
  arguments.edgeTypes = request.edgeTypes;
  arguments.relationLimit = request.relationLimit;
  arguments.relationsCursor = cursor;
  return Continuation::make(std::move(arguments), cursor, std::nullopt, std::nullopt);
}

}  // namespace ContinuationFactory

// ---------------------------------------------------------------------------
// Builders

namespace FullFitter {

// Writes into one string in compact layout and validates the whole output as UTF-8 before
// returning it, so no caller receives text that fails the check.
std::string compactJSONWith(const std::function<void(platform::JsonWriter&)>& write) {
  std::string text;
  platform::JsonWriter writer(text, platform::JsonWriter::Layout::compact);
  write(writer);
  if (!platform::isValidUTF8(text)) {
    fail(Case::invalidResult, "compact JSON was not UTF-8");
  }
  return text;
}

Builder resultBuilder(const Request& request, const ReadSnapshot& read, const RelationsSnapshot& relationPage,
                      const Observation& observation, std::optional<int64_t> maxCharacters, bool noCache,
                      const std::optional<std::string>& registeredWorkspaceID) {
  // The excerpt's full length in scalars; a candidate t below it means the text was cut, which
  // sets textCut for the reasons.
  const int64_t fullText = static_cast<int64_t>(platform::scalarCount(read.excerpt.text));
  // Held through a shared_ptr, so every copy of the returned std::function shares one map of cut
  // snapshots keyed by t.
  auto cuts = std::make_shared<std::map<int64_t, std::shared_ptr<const ReadSnapshot>>>();
  // The request, read, relation page and observation are captured by reference and must outlive
  // the builder; the other arguments are copied in.
  return [=, &request, &read, &relationPage, &observation](int64_t t, int64_t r, bool omit) {
    // operator[] inserts an empty pointer on the first use of t, and the check below fills it
    // once.
    std::shared_ptr<const ReadSnapshot>& cut = (*cuts)[t];
    if (!cut) {
      cut = std::make_shared<const ReadSnapshot>(read.limitingExcerpt(t));
    }
    std::optional<Continuation> textNext;
    // Only a cut that stops before the end of the text carries a next cursor, and only then is a
    // text continuation made.
    if (cut->nextTextCursor) {
      textNext = ContinuationFactory::text(request, *cut->nextTextCursor, noCache, registeredWorkspaceID);
    }
    RelationPart part = relationPart(request, relationPage, observation, maxCharacters, noCache, registeredWorkspaceID,
                                     r, t < fullText, omit);
    Coverage coverage =
        Coverage::make(part.relationsComplete, relationPage.totalRelations, r, std::move(part.reasons),
                       relationPage.scan, part.limits, std::move(textNext), std::move(part.relationsNext));
    // A cut whose excerpt has no start coordinate reports the empty status; any other cut reports
    // readable.
    return Result::make(Schema::cliV1, "context", 1, cut->excerpt.start ? Status::readable : Status::empty, cut->source,
                        cut->excerpt, std::move(part.relations), std::move(part.observation), std::move(coverage),
                        std::nullopt,
                        // A page cut to no text at all (relations delivered first) has made no
                        // progress through the text by design; its text continuation, at the
                        // same start, is what keeps it truthful.
                        cut->progress.madeProgress ? std::optional(cut->progress) : std::nullopt, false);
  };
}

// The text count is ignored: textCut is always false and no text continuation is made. The
// authorization and source are copied into the lambda, while the request, page and observation are
// captured by reference.
Builder relationOnlyResultBuilder(const Request& request, const ValidatedRelationsPage& authorization,
                                  const Source& source, const RelationsSnapshot& relationPage,
                                  const Observation& observation, std::optional<int64_t> maxCharacters, bool noCache,
                                  const std::optional<std::string>& registeredWorkspaceID) {
  return [=, &request, &relationPage, &observation](int64_t, int64_t r, bool omit) {
    RelationPart part =
        relationPart(request, relationPage, observation, maxCharacters, noCache, registeredWorkspaceID, r, false, omit);
    Coverage coverage = Coverage::make(part.relationsComplete, relationPage.totalRelations, r, std::move(part.reasons),
                                       relationPage.scan, part.limits, std::nullopt, std::move(part.relationsNext));
    return Result::make(Schema::cliV1, "context", 1, Status::readable, source, std::nullopt, std::move(part.relations),
                        std::move(part.observation), std::move(coverage), authorization, std::nullopt, false);
  };
}

// ---------------------------------------------------------------------------
// Rendering

int64_t longestBacktickRun(std::string_view text) {
  // "`" is ASCII, so a byte walk sees exactly the scalar runs.
  int64_t longest = 0;
  // Counts the current run; any byte that begins another scalar resets it.
  int64_t run = 0;
  for (const char c : text) {
    if (c == '`') {
      longest = std::max(longest, ++run);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      run = 0;
    }
  }
  return longest;
}

std::string fenceFor(int64_t longestRun) {
  // With no backticks the fence has 3; with a longest run of 5 it has 6. The fence is always
  // longer than any run in the text, so the quoted text cannot close it.
  return std::string(static_cast<std::size_t>(std::max<int64_t>(3, longestRun + 1)), '`');
}

// Keys are written in alphabetical order; the version comes from the caller rather than from the
// result.
std::string sourceBlockJSON(const Result& result, int64_t version) {
  return compactJSONWith([&result, version](platform::JsonWriter& writer) {
    writer.openObject();
    member(writer, "operation", result.operation);
    member(writer, "schema", wireText(result.schema));
    member(writer, "source", result.source);
    member(writer, "status", rawValue(result.status));
    member(writer, "version", version);
    writer.close('}');
  });
}

std::string excerptCoordinatesJSON(const Excerpt& excerpt, bool omitUnknownEOF) {
  return compactJSONWith([&excerpt, omitUnknownEOF](platform::JsonWriter& writer) {
    writer.openObject();
    nullableMember(writer, "end_exclusive", excerpt.endExclusive);
    if (excerpt.reachedEOF || !omitUnknownEOF) {
      nullableMember(writer, "reached_eof", excerpt.reachedEOF);
    }
    member(writer, "requested_range_complete", excerpt.requestedRangeComplete);
    nullableMember(writer, "start", excerpt.start);
    member(writer, "text_complete", excerpt.textComplete);
    writer.close('}');
  });
}

// Each block adds a blank line, the heading, another blank line and a fenced JSON body, one entry
// per line.
std::string renderMarkdown(const Result& result) {
  std::vector<std::string> lines;
  const auto block = [&lines](const char* heading, std::string json) {
    lines.insert(lines.end(), {"", heading, "", "```json", std::move(json), "```"});
  };
  lines.insert(lines.end(), {"# Nimbrook context"});
  block("## Source", sourceBlockJSON(result, result.version));
  if (result.excerpt) {
    const Excerpt& excerpt = *result.excerpt;
    block("## Excerpt coordinates", excerptCoordinatesJSON(excerpt, false));
    // The fence depends on the excerpt's own backticks, so source text is quoted verbatim.
    const std::string fence = fenceFor(longestBacktickRun(excerpt.text));
    // A line feed is added only when the text lacks one, so the closing fence starts its own line
    // without an empty line before it.
    const bool endsWithLineFeed = !excerpt.text.empty() && excerpt.text.back() == '\n';
    lines.insert(lines.end(), {"", "## Excerpt (quoted source text)", "",
                               fence + "\n" + excerpt.text + (endsWithLineFeed ? "" : "\n") + fence});
  } else {
    lines.insert(lines.end(), {"", "## Excerpt", "", "None"});
  }
  block("## Relations", compactJSON(result.relations));
  block("## Observation", compactJSON(result.observation));
  block("## Coverage", compactJSON(result.coverage));
  // Joined without a trailing line feed, which matches FittedOutput's body.
  return platform::joined(lines, "\n");
}

std::string renderMCPToolResult(const Result& result) {
  return compactJSONWith([&result](platform::JsonWriter& writer) {
    writer.openObject();
    writer.key("content");
    writer.openArray();
    writer.element();
    writer.openObject();
    // The result appears twice, once as a JSON string under text and once as an object under
    // structuredContent, so both count toward the measure.
    member(writer, "text", compactJSON(result));
    member(writer, "type", "text");
    writer.close('}');
    writer.close(']');
    member(writer, "isError", false);
    member(writer, "structuredContent", result);
    writer.close('}');
  });
}

// Both projections are rendered whatever the format, and the measure is the larger count, so a
// fitted result fits both the command-line and the MCP form.
Measure measure(const Result& candidate, OutputFormat format) {
  Result cli = candidate.projected(Schema::cliV1, ContinuationInterface::cli);
  Result mcp = candidate.projected(Schema::mcpV1, ContinuationInterface::mcp);
  std::string cliText = compactJSON(cli);
  std::string wrapperText = renderMCPToolResult(mcp);
  int64_t characters = std::max(characterCount(cliText), characterCount(wrapperText));
  switch (format) {
  case OutputFormat::json:
    return {std::move(cli), std::move(cliText), characters};
  case OutputFormat::mcp:
    return {std::move(mcp), std::move(wrapperText), characters};
  case OutputFormat::markdown: {
    std::string markdown = renderMarkdown(cli);
    // Markdown adds its own count; the max keeps the measure no smaller than either JSON form.
    characters = std::max(characters, characterCount(markdown));
    return {std::move(cli), std::move(markdown), characters};
  }
  }
  // Reached only for a format value outside the enum; it falls back to the command-line JSON.
  return {std::move(cli), std::move(cliText), characters};
}

FittedOutput fit(int64_t textScalarCount, int64_t relationCount, int64_t maxCharacters, OutputFormat format,
                 const Builder& build) {
  if (textScalarCount < 0 || relationCount < 0 || maxCharacters < 1) {
    fail(Case::invalidArguments, "output fitting inputs must be non-negative and the budget positive");
  }
  // A text page keeps at least one scalar; an excerpt with no text can only have 0.
  const int64_t minimumText = textScalarCount > 0 ? 1 : 0;
  const auto fitted = [format](Measure measured) {
    return FittedOutput{std::move(measured.result), std::move(measured.body), measured.characters, format};
  };
  // Each call builds and measures afresh; only resultBuilder's cut excerpts are reused between
  // calls.
  const auto candidate = [&](int64_t t, int64_t r, bool omit) { return measure(build(t, r, omit), format); };
  // The budget a failure names is the smallest measure among the candidates
  // that could have been returned (the whole text or the minimum text, for
  // every relation count, with and without the date values): at that budget
  // one of them fits, and below it none does.
  int64_t smallest = std::numeric_limits<int64_t>::max();
  // The order sets precedence: dates are kept through every relation count from all down to 0, and
  // only then dropped. For each count the whole text is tried first.
  for (const bool omit : {false, true}) {
    for (int64_t r = relationCount; r >= 0; --r) {
      Measure whole = candidate(textScalarCount, r, omit);
      if (whole.characters <= maxCharacters) {
        return fitted(std::move(whole));
      }
      smallest = std::min(smallest, whole.characters);
      // With no text, or text of one scalar, the minimum equals the whole text, so there is
      // nothing to search.
      if (minimumText == textScalarCount) {
        continue;
      }
      const Measure minimum = candidate(minimumText, r, omit);
      smallest = std::min(smallest, minimum.characters);
      if (minimum.characters <= maxCharacters) {
        // Binary search for the largest t in [minimumText, textScalarCount - 1] that fits. It
        // takes the upper midpoint so that lo = mid always moves. Example: minimum 1, whole 100,
        // fits up to 40: mid 50 fails, mid 25 fits, and the search closes on 40.
        int64_t lo = minimumText;
        int64_t hi = textScalarCount - 1;
        while (lo < hi) {
          const int64_t mid = lo + (hi - lo + 1) / 2;
          if (candidate(mid, r, omit).characters <= maxCharacters) {
            lo = mid;
          } else {
            hi = mid - 1;
          }
        }
        // The search keeps only counts, so the winner is built and measured once more.
        return fitted(candidate(lo, r, omit));
      }
    }
  }
  // Keeps the figure at least 1, which matches the positive budget fit requires.
  throw budgetTooSmallError(std::max<int64_t>(smallest, 1));
}

// The required limits carry the same figure as the message, under max_chars.
Error budgetTooSmallError(int64_t needed) {
  return Error(ErrorCode::budgetTooSmall, "The minimum complete context response does not fit the character budget.",
               "Increase max_chars to at least " + std::to_string(needed) + ", then retry.",
               RequiredLimits{{"max_chars", needed}});
}

}  // namespace FullFitter

}  // namespace nimbrook::context

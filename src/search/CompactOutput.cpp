// SPDX-License-Identifier: MIT
#include "search/CompactOutput.hpp"

#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "search/FullFitter.hpp"
#include "search/Tokenizer.hpp"

#include <algorithm>

namespace nimbrook::search::CompactFitter {

namespace {

using CompactPreview::Prepared;
using records::member;

// Both formats are measured with the final line feed included, so the length compared with the
// budget is exactly the length printed.
std::string render(const CompactPayload& payload, Format format) {
  return withFinalLineFeed(format == Format::json ? records::compactText(payload) : renderMarkdown(payload));
}

// The budget counts Unicode scalars, not bytes: "é" is two UTF-8 bytes but counts as one.
int64_t measure(const std::string& body) {
  return static_cast<int64_t>(platform::scalarCount(body));
}

// The compact result keeps the coordinates of the whole passage, while its excerpt is a preview of
// at most `size` scalars that carries its own coordinates.
CompactPayload::Result compactResult(const Payload::Result& full, const Prepared& prepared, int64_t size,
                                     const Payload& base) {
  return CompactPayload::Result{full.rank,           full.score,
                                full.source,         full.excerpt.coordinates,
                                prepared.make(size), compactReadMore(full, base),
                                full.matchedVariants};
}

}  // namespace

Payload::ReadMore compactReadMore(const Payload::Result& result, const Payload& base) {
  const auto& at = result.excerpt.coordinates;
  const int64_t lines = std::min<int64_t>(std::max<int64_t>(at.endLine - at.startLine + 1, 1), 40);
  // The path comes last, after "--", the usual marker that ends the options.
  return Payload::ReadMore{result.source.revision,
                           {"nimbrook",
                            "context",
                            "--workspace-id",
                            base.scope.workspaceID,
                            "--start-line",
                            std::to_string(at.startLine),
                            "--start-column",
                            std::to_string(at.startColumn),
                            "--lines",
                            std::to_string(lines),
                            "--relations",
                            "none",
                            "--max-chars",
                            "4000",
                            "--max-input-bytes",
                            std::to_string(base.coverage.limits.maxInputBytes),
                            "--format",
                            "json",
                            "--",
                            result.source.path}};
}

// Schema, operation and the rest are copied from `base`; version and presentation keep the compact
// defaults (2, "compact").
CompactPayload candidate(const Payload& base, std::vector<CompactPayload::Result> results, std::size_t selectedCount) {
  CompactPayload document;
  document.schema = base.schema;
  document.operation = base.operation;
  document.query = base.query;
  document.scope = base.scope;
  document.algorithm = base.algorithm;
  document.corpus = base.corpus;
  document.queryPlan = base.queryPlan;
  document.coverage = base.coverage;
  // `results` must hold no more than `selectedCount` results. The count is taken before `results`
  // is moved out: 5 selected and 3 kept give 2 omitted, so output_complete is false and
  // "output_budget" is added.
  const auto omitted = static_cast<int64_t>(selectedCount - results.size());
  document.results = std::move(results);
  document.coverage.outputComplete = omitted == 0;
  document.coverage.omittedResults = omitted;
  std::vector<std::string> reasons = base.coverage.reasons;
  if (omitted > 0) {
    reasons.emplace_back("output_budget");
  }
  // If `base` already gave "output_budget", sorting removes the repeat.
  document.coverage.reasons = FullFitter::sortedReasons(std::move(reasons));
  return document;
}

// The header keys are written in alphabetical order. Coverage is not part of the header: it is
// passed whole to the shared Markdown renderer.
std::string renderMarkdown(const CompactPayload& payload) {
  const std::string header = compactObject([&](platform::JsonWriter& writer) {
    member(writer, "algorithm", payload.algorithm);
    member(writer, "corpus", payload.corpus);
    member(writer, "operation", payload.operation);
    member(writer, "presentation", payload.presentation);
    member(writer, "query", payload.query);
    member(writer, "query_plan", payload.queryPlan);
    member(writer, "schema", payload.schema);
    member(writer, "scope", payload.scope);
    member(writer, "version", payload.version);
  });
  std::vector<MarkdownResultBlock> blocks;
  for (const auto& result : payload.results) {
    // The preview text goes into the block separately, to be quoted under "#### Preview".
    blocks.push_back(MarkdownResultBlock{result.rank, compactResultText(result), result.excerpt.text});
  }
  return renderSearchMarkdown(header, blocks, "#### Preview", payload.coverage);
}

int64_t minimumRequiredCharacters(const CompactPayload& payload, Format format) {
  // Each copy the helper tries states its own max_chars, and is rendered and measured in `format`.
  return selfConsistentBudgetOf(payload, [&](const CompactPayload& copy) { return measure(render(copy, format)); });
}

FittedOutput fit(const Payload& base, const std::vector<Payload::Result>& selectedResults, Format format,
                 int64_t maximumCharacters) {
  // With a query plan, its effective terms are used; otherwise the query's own tokens are. These
  // are the terms that place the first match of each passage.
  const std::vector<std::string> terms =
      base.queryPlan ? base.queryPlan->effectiveTerms : Tokenizer::queryTerms(base.query);
  // The scalar count and first match offset are computed once per result and reused by every
  // preview size and every kept count.
  std::vector<Prepared> prepared;
  prepared.reserve(selectedResults.size());
  for (const auto& result : selectedResults) {
    prepared.emplace_back(result.excerpt, terms);
  }
  const auto resultsOfSize = [&](int64_t size, std::size_t count) {
    std::vector<CompactPayload::Result> results;
    results.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      results.push_back(compactResult(selectedResults[i], prepared[i], size, base));
    }
    return results;
  };
  const std::size_t count = selectedResults.size();
  // This returns the fitted document with its body when the measure, final line feed included, is
  // within the budget.
  const auto attempt = [&](CompactPayload document) -> std::optional<FittedOutput> {
    std::string body = render(document, format);
    const int64_t measured = measure(body);
    if (measured <= maximumCharacters) {
      return FittedOutput{std::move(document), std::move(body), measured};
    }
    return std::nullopt;
  };
  // First, every selected result is kept while the previews shrink from 480 scalars down to 0. The
  // first size that fits is taken, so larger previews win.
  for (const int64_t size : kPreviewMaximums) {
    if (auto fitted = attempt(candidate(base, resultsOfSize(size, count), count))) {
      return std::move(*fitted);
    }
  }
  // Next, the previews are empty and results are dropped from the end one at a time, down to one.
  // With no results this loop does not run.
  for (std::size_t kept = count; kept >= 1; --kept) {
    if (auto fitted = attempt(candidate(base, resultsOfSize(0, kept), count))) {
      return std::move(*fitted);
    }
  }
  // The reported budget is the one for the one-result document with an empty preview, or for the
  // empty document when nothing was selected.
  throw Failure::budgetTooSmall(
      minimumRequiredCharacters(candidate(base, resultsOfSize(0, std::min<std::size_t>(count, 1)), count), format));
}

}  // namespace nimbrook::search::CompactFitter

// SPDX-License-Identifier: MIT
#pragma once

#include "context/ReadEngine.hpp"
#include "context/Records.hpp"
#include "context/Relations.hpp"
#include "context/Request.hpp"
#include "platform/JsonWriter.hpp"
#include "records/RecordJson.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::context {

/// The rendering a read is fitted for.
enum class OutputFormat { json, mcp, markdown };

/// A fitted full-presentation output: the result exactly as rendered (the
/// command-line projection for json and markdown, the MCP one for mcp), the
/// body without a trailing line feed, and its measure.
struct FittedOutput {
  Result result;
  std::string body;
  int64_t measuredCharacters = 0;
  OutputFormat format = OutputFormat::json;
};

/// Makes the continuations of a result from the request of the read.
namespace ContinuationFactory {

/// The next text page: relations none, no edge types, relation limit 0.
/// Throws `ValidationError` when the request is out of its caps.
Continuation text(const Request& request, const std::string& cursor, bool noCache,
                  const std::optional<std::string>& workspaceID);

/// The next relations page with the request's relation settings.
Continuation relations(const Request& request, const std::string& cursor, bool noCache,
                       const std::optional<std::string>& workspaceID);

}  // namespace ContinuationFactory

/// Fits a context read into its character budget and renders it.
namespace FullFitter {

/// A complete, validated result for (text scalars, relations, omit declared
/// date values).
using Builder = std::function<Result(int64_t, int64_t, bool)>;

/// The compact JSON text (no white space, "/" as it is) that `write(writer)`
/// writes. Throws `invalidResult` "compact JSON was not UTF-8" for text that
/// is not UTF-8.
std::string compactJSONWith(const std::function<void(platform::JsonWriter&)>& write);
/// The compact JSON text of `value` (a record, a list of records, ...) as
/// `records::writeValue` writes it; the same checks.
template <typename Value>
std::string compactJSON(const Value& value) {
  return compactJSONWith([&value](platform::JsonWriter& writer) { records::writeValue(writer, value); });
}

/// The builder of a readable page. Cut excerpts are remembered per length, so
/// the fitters' repeated candidates do not cut and hash the text again.
Builder resultBuilder(const Request& request, const ReadSnapshot& read, const RelationsSnapshot& relationPage,
                      const Observation& observation, std::optional<int64_t> maxCharacters, bool noCache,
                      const std::optional<std::string>& registeredWorkspaceID);

/// The builder of a page that only continues the relations (no excerpt).
Builder relationOnlyResultBuilder(const Request& request, const ValidatedRelationsPage& authorization,
                                  const Source& source, const RelationsSnapshot& relationPage,
                                  const Observation& observation, std::optional<int64_t> maxCharacters, bool noCache,
                                  const std::optional<std::string>& registeredWorkspaceID);

/// One candidate measured: the result and body for the format, and the
/// largest user-perceived character count over the command-line JSON, the MCP
/// tool result and (for markdown) the Markdown.
struct Measure {
  Result result;
  std::string body;
  int64_t characters = 0;
};
Measure measure(const Result& candidate, OutputFormat format);

/// The compact JSON of the "## Source" block of the Markdown forms: the
/// result's operation, schema, source, status and `version`.
std::string sourceBlockJSON(const Result& result, int64_t version);

/// The compact JSON of the "## Excerpt coordinates" block of the Markdown
/// forms: start, end, completeness and EOF of `excerpt`, an unknown EOF
/// written as null or, with `omitUnknownEOF`, left out.
std::string excerptCoordinatesJSON(const Excerpt& excerpt, bool omitUnknownEOF);

/// The "# Nimbrook context" Markdown form of a result.
std::string renderMarkdown(const Result& result);

/// The MCP tool result of `result` (an MCP projection):
/// {"content":[{"text":…,"type":"text"}],"isError":false,"structuredContent":{…}}.
std::string renderMCPToolResult(const Result& result);

/// The first candidate that fits `maxCharacters`, in the fixed precedence
/// (declared dates kept longest, then relations, then text), or
/// `budget_too_small` naming the smallest measure of a candidate it could
/// have returned: the least budget at which `build`'s results, as built,
/// fit. Results that print the budget may grow at a figure with more digits;
/// the context operation fits again at the figure to settle it.
FittedOutput fit(int64_t textScalarCount, int64_t relationCount, int64_t maxCharacters, OutputFormat format,
                 const Builder& build);

/// The `budget_too_small` error naming `needed` characters.
Error budgetTooSmallError(int64_t needed);

/// The length of the longest run of consecutive "`" scalars in `text`.
int64_t longestBacktickRun(std::string_view text);

/// The fence for quoting `text`: max(3, longest run + 1) backticks.
std::string fenceFor(int64_t longestRun);

}  // namespace FullFitter

}  // namespace nimbrook::context

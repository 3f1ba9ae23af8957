// SPDX-License-Identifier: MIT
#include "output/RowProjection.hpp"

#include "output/TextLayout.hpp"
#include "platform/Unicode.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::output {

std::optional<RowProjection> parseProjectionFields(const std::optional<std::string>& text,
                                                   const query::FilterFieldCatalogue& catalogue) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  // The three parts start off here, unlike the struct's defaults. So "--fields tags" gives rows
  // with only the tags key and no title, updated date or link, and "title" alone gives the title
  // and nothing else from those parts.
  RowProjection projection{std::nullopt, false, false, false};
  std::vector<std::string> fields;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    // When no comma is left, `comma` is npos and `substr(0, npos)` takes the whole rest, so the
    // last piece goes through the same checks before the loop ends. For example, "title, ,tags"
    // gives "title", then an empty piece that is dropped, then "tags".
    const std::string_view piece =
        platform::trimmedView(rest.substr(0, comma), platform::TrimSet::whitespaces);
    if (piece == "title") {
      projection.includesTitle = true;
    } else if (piece == "updated") {
      projection.includesUpdated = true;
    } else if (piece == "link") {
      projection.includesLink = true;
    } else if (!piece.empty()) {
      // The three reserved words are matched first, so they never reach the catalogue. Every other
      // piece must match a catalogue id exactly.
      if (catalogue.field(piece) == nullptr) {
        throw state::AgentCLIError(
            state::AgentCLIExitCode::notFound,
            "Unknown field '" + std::string(piece) + "' in --fields. Known fields include: " +
                joined(query::AgentCLIWhereGrammar::nearestFields(piece, catalogue), ", ") + ".");
      }
      fields.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // When only reserved words were given, `frontmatterKeys` stays absent, which keeps every key.
  // Repeated ids stay in the list as given.
  if (!fields.empty()) {
    projection.frontmatterKeys = std::move(fields);
  }
  return projection;
}

}  // namespace nimbrook::output

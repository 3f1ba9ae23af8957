// SPDX-License-Identifier: MIT
#pragma once

#include "search/AgentCLISearchTokenizer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Cuts one Markdown file into passages, the units search ranks: runs of
/// whole top-level blocks of one section (or 256-token windows of one very
/// long block) holding 1 to 256 tokens, with their heading path. The
/// frontmatter is never part of a passage. Stateless; any thread.
namespace nimbrook::search::AgentCLISearchPassages {

/// The version identifier stored with cached passages and reported in results.
inline constexpr std::string_view kVersion = "passages-v1";

/// Most tokens of one passage, and the size at which a gathered passage closes.
inline constexpr std::size_t kMaxTokens = 256;
inline constexpr std::size_t kCloseAtTokens = 192;

/// One passage. Offsets are UTF-8 byte offsets in the whole file (frontmatter
/// included); lines count from 1, columns count Unicode scalars from 0, the
/// end is exclusive; line breaks are LF, CR and CR LF.
struct Passage {
  /// The file's bytes from `startOffset` to `endOffset`, as written.
  std::string text;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t endLine = 1;
  int64_t endColumn = 0;
  /// Plain texts of the headings above the passage, outermost first.
  std::vector<std::string> headingPath;
  /// 1 to 256 tokens in text order, ranges in whole-file offsets.
  std::vector<AgentCLISearchTokenizer::Token> tokens;

  friend bool operator==(const Passage&, const Passage&) = default;
};

/// One token of a `Segmentation`: an index into its term table and the
/// token's whole-file offsets.
struct TokenRef {
  uint32_t term = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const TokenRef&, const TokenRef&) = default;
};

/// A passage of a `Segmentation`: everything but its text, its tokens being
/// `tokenCount` entries of the shared token list from `firstToken`.
struct PassageShape {
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t endLine = 1;
  int64_t endColumn = 0;
  std::vector<std::string> headingPath;
  uint32_t firstToken = 0;
  uint32_t tokenCount = 0;
  friend bool operator==(const PassageShape&, const PassageShape&) = default;
};

/// The passages of one file in a compact form: each distinct token value is
/// held once, and no passage text is cut until a passage is asked for.
struct Segmentation {
  /// Distinct token values; `TokenRef::term` indexes it.
  std::vector<std::string> terms;
  std::vector<TokenRef> tokens;
  std::vector<PassageShape> passages;

  /// Passage `index` in full, its text cut from `text` (the file's text).
  Passage passage(std::size_t index, std::string_view text) const;
  friend bool operator==(const Segmentation&, const Segmentation&) = default;
};

/// The passages of the file whose whole text is `text`, in document order.
/// Never fails; a file without words gives none. Files of 4 GiB or more
/// give none (their offsets do not fit the compact form).
Segmentation segment(std::string_view text);

/// `segment(text)` with every passage in full.
std::vector<Passage> build(std::string_view text);

/// The line and column of each of `offsets` (UTF-8 offsets of `text`, sorted
/// ascending, no repeats) in one pass over `text`; an offset that is not on a
/// scalar boundary gets line 0. The text's length gets the position after
/// its last scalar.
struct Position {
  int64_t line = 0;
  int64_t column = 0;
};
std::vector<Position> positions(std::string_view text, const std::vector<int64_t>& offsets);

}  // namespace nimbrook::search::AgentCLISearchPassages

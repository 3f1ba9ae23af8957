// SPDX-License-Identifier: MIT
#include "operations/CommentLinks.hpp"

#include "operations/NimbrookLinkBuilder.hpp"

namespace nimbrook::operations {

// Each call builds a link to the line with no column. A DeepLinkParseError from the builder
// becomes nothing; any other exception propagates to the caller.
comments::LinkMaker commentLinks() {
  return [](const std::string& label, const std::string& root, const std::string& documentPath,
            int64_t line) -> std::optional<std::string> {
    try {
      return NimbrookLinkBuilder::url(NimbrookLinkDescriptor{label, root, documentPath, line, std::nullopt});
    } catch (const DeepLinkParseError&) {
      return std::nullopt;
    }
  };
}

}  // namespace nimbrook::operations

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The "file" URL text of a file-system path and back: the form in which the
/// companion application's documents store locations.
namespace nimbrook::platform {

/// "file://" followed by `path`, every byte outside the URL path set
/// percent-encoded (upper-case hex digits). Nothing is appended: a folder's
/// URL ends in "/" only when `path` does.
std::string fileURLText(std::string_view path);

/// The file-system path of a "file" URL text ("file://" or
/// "file://localhost", then the path): percent escapes decoded, the path
/// standardized (no trailing "/" except for the root). Nothing for another
/// scheme or another host ("file://host/a").
std::optional<std::string> filePathFromURL(std::string_view url);

/// Whether `text` reads as a URL: a scheme, ":", and only URL characters
/// with well-formed percent escapes.
bool isURLText(std::string_view text);

}  // namespace nimbrook::platform

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::state {

/// The outside-folder rule's folder and its stored regular-expression form.
/// A folder is a workspace-relative path without leading or trailing "/" whose
/// pieces are neither empty nor "." nor "..". All operations are total.
namespace WorkspaceFolderExclusion {

/// The literal folder of an outside-folder operand: trimmed; refused when it
/// begins with "/" or holds "\", "*", "?" or NUL; one trailing "/" dropped;
/// refused when empty or when a piece is empty, "." or "..". Case and inner
/// spaces kept: " docs/notes/ " gives "docs/notes"; "docs//", "./docs" give nothing.
std::optional<std::string> normalized(std::string_view text);

/// The stored pattern of a normalised folder:
/// `\A(?-i:(?!/)(?!` + the folder with `*?+[(){}^$|\./` escaped + `/)[\s\S]*)\z(?#nimbrook-folder:`
/// + padded Base64 of the folder's UTF-8 bytes + `)`. It matches, case-sensitively,
/// every relative path outside the folder. "docs" gives
/// `\A(?-i:(?!/)(?!docs/)[\s\S]*)\z(?#nimbrook-folder:ZG9jcw==)`.
std::string pattern(std::string_view folder);

/// The folder of a stored pattern: exactly when `text` equals `pattern(f)` for
/// an already normalised folder f (found through the last
/// "(?#nimbrook-folder:" comment); anything else gives nothing.
std::optional<std::string> folder(std::string_view text);

}  // namespace WorkspaceFolderExclusion

}  // namespace nimbrook::state

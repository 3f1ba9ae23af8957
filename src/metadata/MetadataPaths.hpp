// SPDX-License-Identifier: MIT
#pragma once

// Path helpers shared by the metadata builders. Paths here are absolute and
// already standardized; they are compared byte for byte (two names that
// differ only in Unicode normalisation are two files). Internal to the
// metadata folder.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {

/// Ascending path order: code-point order of the NFC forms, ties (paths that
/// differ only in normalisation) broken by bytes, so the order is total.
bool pathLess(std::string_view a, std::string_view b);

/// Sorts `paths` by `pathLess` and removes byte-equal duplicates.
void sortPathsUnique(std::vector<std::string>& paths);

/// The folder part of a standardized absolute path ("/a/b.md" gives "/a", "/a" gives "/").
std::string_view parentFolder(std::string_view path);

}  // namespace nimbrook::metadata

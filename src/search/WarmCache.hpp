// SPDX-License-Identifier: MIT
#pragma once

#include "search/Cache.hpp"

#include <memory>
#include <string>
#include <string_view>

/// Search caches kept between the searches of a long-running process. A
/// search loads its cache file (its directory and table of terms checked,
/// every path indexed) before it reads a single Markdown file; a server answering
/// search after search on an unchanged cache would repeat exactly that work.
/// A kept cache is handed out only while loading the file again would give
/// the same cache: the same workspace root and the same file (device, inode,
/// size, modification and change times, as seen on the descriptor it was
/// read from), and no part read from it since found damaged. A cache
/// written back is a new file, so the next search loads it and keeps that
/// one instead.
namespace nimbrook::search::WarmCache {

/// Turns keeping loaded caches on or off; off (the default, what a command
/// wants: it loads its cache once) drops every kept one.
void keep(bool on);

/// The cache file at `path` for `workspaceRoot`, as `Cache::load` reads it
/// (nothing on any fault). While keeping is on, a cache kept from an earlier
/// load of the same file is handed out as it is: shared, and never changed
/// by anyone, so calls running at the same time may read it together.
std::shared_ptr<const Cache> load(const std::string& path, std::string_view workspaceRoot);

}  // namespace nimbrook::search::WarmCache

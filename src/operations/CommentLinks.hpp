// SPDX-License-Identifier: MIT
#pragma once

#include "comments/CommentGroups.hpp"

namespace nimbrook::operations {

/// The deep links of comment threads: the document at the anchor's line,
/// no column; nothing when the link cannot be formed.
comments::LinkMaker commentLinks();

}  // namespace nimbrook::operations

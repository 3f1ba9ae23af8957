// SPDX-License-Identifier: MIT
// Reaching down is fine.
#pragma once

#include "platform/FileStatus.hpp"
#include "state/Upward.hpp"

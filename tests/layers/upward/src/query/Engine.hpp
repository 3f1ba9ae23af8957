// SPDX-License-Identifier: MIT
// Reaching down is fine.
#pragma once

#include "platform/Files.hpp"
#include "state/Upward.hpp"

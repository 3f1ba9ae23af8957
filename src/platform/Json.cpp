// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"

// SPDX-License-Identifier: MIT
// A state header that reaches up into the query engine: the layer check must refuse it.
#pragma once

#include "query/Engine.hpp"
#include "state/Own.hpp"

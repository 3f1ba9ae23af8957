// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>

namespace nimbrook::state {

/// The process environment as a map from name to value. Resolution and the
/// cache switch take it as a value so that tests can pass their own.
using ProcessEnvironment = std::map<std::string, std::string>;

/// The variables of this process that the command runtime reads:
/// NIMBROOK_CLI_BASE_OVERRIDE, NIMBROOK_WORKSPACE, NIMBROOK_NO_CACHE, USER and
/// HOME. A variable set to the empty text is present with an empty value.
ProcessEnvironment processEnvironment();

}  // namespace nimbrook::state

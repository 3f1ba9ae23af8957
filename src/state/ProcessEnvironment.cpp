// SPDX-License-Identifier: MIT
#include "state/ProcessEnvironment.hpp"

#include "platform/Environment.hpp"

namespace nimbrook::state {

ProcessEnvironment processEnvironment() {
  ProcessEnvironment environment;
  // Only these five names are copied; no other variable reaches code that takes a
  // ProcessEnvironment.
  for (const char* name : {"NIMBROOK_CLI_BASE_OVERRIDE", "NIMBROOK_WORKSPACE", "NIMBROOK_NO_CACHE", "USER", "HOME"}) {
    // A variable set to the empty text is still added.
    if (auto value = platform::environmentVariable(name)) {
      environment.emplace(name, std::move(*value));
    }
  }
  return environment;
}

}  // namespace nimbrook::state

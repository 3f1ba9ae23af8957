// SPDX-License-Identifier: MIT
#include "projects/ProjectJsonCoding.hpp"

namespace nimbrook::projects {

std::string newUUID() {
  return platform::makeUUIDString();
}

}  // namespace nimbrook::projects

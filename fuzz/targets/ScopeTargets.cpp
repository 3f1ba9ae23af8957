// SPDX-License-Identifier: MIT
// The scope manifest reader: the file an agent hands back to search and batch
// reads. Whatever it accepts must carry its own content id, pass its shape
// check again and encode to the one canonical text that reads back equal.
#include "FuzzTargets.hpp"
#include "scope/ScopeManifest.hpp"
#include "state/CommandError.hpp"

#include <string>
#include <string_view>

namespace nimbrook::fuzz {

void scopeManifest(std::string_view input) {
  scope::ScopeManifest manifest;
  try {
    manifest = scope::ScopeManifest::decodeValidated(input);
  } catch (const state::CommandError& error) {
    require(error.semanticCode == "invalid_scope", "a refused manifest is not reported as invalid_scope");
    return;
  }
  require(manifest.id == manifest.contentID(), "an accepted manifest does not carry its content id");
  const std::string canonical = manifest.encoded();
  scope::ScopeManifest again;
  try {
    again = scope::ScopeManifest::decodeValidated(canonical);
  } catch (const std::exception& error) {
    require(false, std::string("the canonical text of an accepted manifest is refused: ") + error.what());
  }
  require(again == manifest, "the canonical text reads back as another manifest");
  require(again.encoded() == canonical, "the canonical text is not stable");
  // The file reader takes the same bytes the same way.
  const std::string path = scratchFolder() + "/scope.json";
  writeScratchFile(path, input);
  try {
    require(scope::ScopeManifest::read(path) == manifest, "the file reader reads another manifest");
  } catch (const state::CommandError&) {
    require(false, "the file reader refuses an accepted manifest");
  }
}

}  // namespace nimbrook::fuzz

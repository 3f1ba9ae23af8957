// SPDX-License-Identifier: MIT
#include "mcp/TestFixture.hpp"
#include "scope/ScopeManifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// Exercises the scope tool, which builds a selection manifest from a file list, a view or a query
// and stores it in the resolver's selection cache for later calls. The first test checks that the
// stored manifest encodes to the returned document, that the cache counts its bytes, and that the
// manifest binds back to its two sources. The second test checks that each refusal keeps its code,
// exit code and message and leaves the cache empty.
class ScopeToolTest : public WorkspaceTest {};

TEST_F(ScopeToolTest, StoresTheManifestForLaterCallsOfTheRun) {
  const JsonValue result = call("nimbrook_scope", R"({"files": ["alpha.md", "plans/q3.md"]})");
  ASSERT_EQ(*result.find("isError"), JsonValue(false)) << text(result);
  // The text content and structuredContent carry the same manifest.
  const JsonValue manifest = parsed(text(result));
  EXPECT_EQ(manifest.find("schema")->asString(), "nimbrook.scope/v1");
  EXPECT_EQ(*result.find("structuredContent"), manifest);
  const std::string id = manifest.find("id")->asString();

  const scope::ScopeManifest kept = resolver().selections().manifest(id);
  EXPECT_EQ(*platform::parseJson(kept.encoded()), manifest);
  // The cache's byte count equals the encoded length of this manifest, since it is the only one
  // stored so far.
  EXPECT_EQ(resolver().selections().byteCount(), static_cast<int64_t>(kept.encoded().size()));
  // Binding against the current launch context resolves the manifest's sources, and both named
  // files must be found.
  const scope::ScopeManifest::Binding binding =
      scope::ScopeManifest::Binding::make(kept, resolver().context(std::nullopt, std::nullopt));
  EXPECT_EQ(binding.manifest.sources.size(), 2U);

  // max_files of 1 caps the view's selection at one source. Storing this second manifest raises
  // the cache count to 2.
  const JsonValue view = payload("nimbrook_scope", R"({"view": "V-DONE", "max_files": 1})");
  EXPECT_EQ(view.find("origin")->find("view_id")->asString(), "V-DONE");
  EXPECT_EQ(view.find("sources")->asArray().size(), 1U);
  EXPECT_EQ(resolver().selections().count(), 2U);
}

TEST_F(ScopeToolTest, RefusalsCarryTheirCodeAndKeepTheCacheAsItWas) {
  struct Case {
    const char* arguments;
    const char* code;
    double exitCode;
    const char* message;
  };
  // Mixing query with files is reported as an unknown argument, while view with files breaks the
  // choose-one rule. A string max_chars fails in the generic argument reader with its English-only
  // message. A file path above the workspace fails as an invalid manifest.
  const Case cases[] = {
      {R"({"query": "x", "files": ["alpha.md"]})", "usage_error", 2,
       "Unknown scope argument / Argumento de alcance desconocido."},
      {R"({})", "usage_error", 2,
       "Choose one view, project, file list or query / Elige una vista, proyecto, lista de archivos o consulta."},
      {R"({"view": "V-DONE", "files": ["alpha.md"]})", "usage_error", 2,
       "Choose one view, project, file list or query / Elige una vista, proyecto, lista de archivos o consulta."},
      {R"({"files": ["alpha.md"], "max_files": 0})", "usage_error", 2,
       "Invalid scope limits / L\u00EDmites de alcance inv\u00E1lidos."},
      {R"({"files": ["alpha.md"], "max_chars": "9"})", "usage_error", 2, "Argument 'max_chars' must be an integer."},
      {R"({"files": ["../alpha.md"]})", "invalid_scope", 2,
       "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un alcance nuevo."},
      {R"({"where": ["links-to = alpha.md"]})", "usage_error", 2,
       "Graph filters need an explicit file selection for scope / Los filtros de grafo requieren una selecci\u00F3n "
       "expl\u00EDcita de archivos."},
  };
  for (const Case& refused : cases) {
    const JsonValue failure = error(call("nimbrook_scope", refused.arguments));
    EXPECT_EQ(failure.find("code")->asString(), refused.code) << refused.arguments;
    EXPECT_EQ(failure.find("exitCode")->asDouble(), refused.exitCode) << refused.arguments;
    EXPECT_EQ(failure.find("message")->asString(), refused.message) << refused.arguments;
  }
  // None of the refused calls stored anything.
  EXPECT_EQ(resolver().selections().count(), 0U);
}

}  // namespace
}  // namespace nimbrook::mcp::testing

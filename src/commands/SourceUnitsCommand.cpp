// SPDX-License-Identifier: MIT
#include "commands/SourceUnitsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "state/Invocation.hpp"
#include "units/SourceUnits.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// The full body is built before anything is printed. An exception from resolve or execute
// propagates with no partial output.
void runSourceUnits(const SourceUnitsOptions& options) {
  // The selection is resolved without explicit directories or environment, and one line feed is
  // appended to the body.
  writeStandardOutput(units::execute(options.request, options.selection.resolve()).body() + '\n', true);
}

void registerSourceUnitsCommand(CLI::App& root) {
  // Shared with the option bindings and the callback so the parsed values outlive registration.
  auto options = std::make_shared<SourceUnitsOptions>();
  CLI::App* command = root.add_subcommand(
      "units", "Read sections from a large Markdown source / Lee secciones de una fuente Markdown grande.");
  command
      ->add_option("path", options->request.path,
                   "Workspace-relative Markdown path / Ruta Markdown relativa al espacio.")
      ->required();
  // No custom help text is passed, unlike search, which supplies its own description of the
  // workspace root.
  addWorkspaceSelection(*command, options->selection);
  command->add_option("--contains", options->request.contains,
                      "Literal single-line filter / Filtro literal de una l\u00EDnea.");
  // The 1–6 range appears only in the help text here; this registration does not enforce it.
  addIntegerOption(*command, "--heading-level", options->request.headingLevel,
                   "ATX heading level, 1\u20136 / Nivel de encabezado ATX, 1\u20136.");
  command->add_option("--segmentation", options->request.segmentation,
                      "headings or records; records recognize labeled headers / headings o records; records reconoce "
                      "encabezados de registros.");
  command->add_option("--after-date", options->request.afterDate,
                      "Records after ISO date YYYY-MM-DD (exclusive) / Registros posteriores a la fecha ISO "
                      "AAAA-MM-DD (exclusiva).");
  command->add_option("--before-date", options->request.beforeDate,
                      "Records before ISO date YYYY-MM-DD (exclusive) / Registros anteriores a la fecha ISO "
                      "AAAA-MM-DD (exclusiva).");
  addIntegerOption(*command, "--start-line", options->request.startLine,
                   "First eligible heading line / Primera l\u00EDnea de encabezado elegible.");
  command->add_option("--expected-revision", options->request.expectedRevision,
                      "Expected source SHA-256 / SHA-256 esperado de la fuente.");
  addIntegerOption(*command, "--max-scan-bytes", options->request.maxScanBytes,
                   "Full source verification byte limit / L\u00EDmite de bytes para verificar la fuente completa.");
  addIntegerOption(*command, "--max-units", options->request.maxUnits,
                   "Maximum returned units / M\u00E1ximo de unidades devueltas.");
  addIntegerOption(*command, "--max-unit-chars", options->request.maxUnitChars,
                   "Maximum Unicode scalars per unit prefix / M\u00E1ximo de escalares Unicode por prefijo de unidad.");
  addIntegerOption(*command, "--max-chars", options->request.maxChars,
                   "Serialized output character limit / L\u00EDmite de caracteres de la salida serializada.");
  // Always passes true to Runtime::run, unlike the view commands, whose flag depends on --format.
  command->callback([options] { Runtime::run(true, [options] { runSourceUnits(*options); }); });
}

}  // namespace nimbrook::commands

// SPDX-License-Identifier: MIT
#include "commands/SourceUnitsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "platform/Files.hpp"
#include "scope/AgentCLISourceUnits.hpp"
#include "state/AgentCLIContextResolver.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void runSourceUnits(const SourceUnitsOptions& options) {
  const state::CLIInvocationContext context =
      state::AgentCLIContextResolver::resolve(platform::currentDirectory(), options.workspace, options.workspaceID,
                                              platform::homeDirectory(), state::processEnvironment());
  scope::AgentCLISourceUnits::Request request;
  request.path = options.path;
  request.headingLevel = options.headingLevel;
  request.contains = options.contains;
  request.startLine = options.startLine;
  request.expectedRevision = options.expectedRevision;
  request.maxScanBytes = options.maxScanBytes;
  request.maxUnits = options.maxUnits;
  request.maxUnitChars = options.maxUnitChars;
  request.maxChars = options.maxChars;
  request.segmentation = options.segmentation;
  request.afterDate = options.afterDate;
  request.beforeDate = options.beforeDate;
  writeStandardOutput(scope::AgentCLISourceUnits::execute(request, context) + '\n', true);
}

void registerSourceUnitsCommand(CLI::App& root) {
  auto options = std::make_shared<SourceUnitsOptions>();
  CLI::App* command = root.add_subcommand(
      "units", "Read sections from a large Markdown source / Lee secciones de una fuente Markdown grande.");
  command->add_option("path", options->path,
                      "Workspace-relative Markdown path / Ruta Markdown relativa al espacio.")
      ->required();
  command->add_option("--workspace", options->workspace, "Registered workspace / Espacio registrado.");
  command->add_option("--workspace-id", options->workspaceID, "Registered workspace ID / ID del espacio registrado.");
  command->add_option("--contains", options->contains, "Literal single-line filter / Filtro literal de una l\u00EDnea.");
  addIntegerOption(*command, "--heading-level", options->headingLevel,
                   "ATX heading level, 1\u20136 / Nivel de encabezado ATX, 1\u20136.");
  command->add_option("--segmentation", options->segmentation,
                      "headings or records; records recognize labeled headers / headings o records; records reconoce "
                      "encabezados de registros.");
  command->add_option("--after-date", options->afterDate,
                      "Records after ISO date YYYY-MM-DD (exclusive) / Registros posteriores a la fecha ISO "
                      "AAAA-MM-DD (exclusiva).");
  command->add_option("--before-date", options->beforeDate,
                      "Records before ISO date YYYY-MM-DD (exclusive) / Registros anteriores a la fecha ISO "
                      "AAAA-MM-DD (exclusiva).");
  addIntegerOption(*command, "--start-line", options->startLine,
                   "First eligible heading line / Primera l\u00EDnea de encabezado elegible.");
  command->add_option("--expected-revision", options->expectedRevision,
                      "Expected source SHA-256 / SHA-256 esperado de la fuente.");
  addIntegerOption(*command, "--max-scan-bytes", options->maxScanBytes,
                   "Full source verification byte limit / L\u00EDmite de bytes para verificar la fuente completa.");
  addIntegerOption(*command, "--max-units", options->maxUnits,
                   "Maximum returned units / M\u00E1ximo de unidades devueltas.");
  addIntegerOption(*command, "--max-unit-chars", options->maxUnitChars,
                   "Maximum Unicode scalars per unit prefix / M\u00E1ximo de escalares Unicode por prefijo de unidad.");
  addIntegerOption(*command, "--max-chars", options->maxChars,
                   "Serialized output character limit / L\u00EDmite de caracteres de la salida serializada.");
  command->callback([options] { AgentCLIRuntime::run(true, [options] { runSourceUnits(*options); }); });
}

}  // namespace nimbrook::commands

// SPDX-License-Identifier: MIT
#include "operations/ResultRows.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::operations {
namespace {

using records::RowProjection;
using ResultRows::parseProjectionFields;

// A catalogue of four fields whose label equals their id, including "updated", which the parser
// must treat as a switch instead.
query::FilterFieldCatalogue catalogue() {
  query::FilterFieldCatalogue result;
  for (const char* id : {"updated", "status", "tags", "priority"}) {
    query::FilterFieldDef field;
    field.id = id;
    field.label = id;
    result.fields.push_back(field);
  }
  return result;
}

TEST(RowProjection, ParsesFieldListsAndSwitches) {
  using Keys = std::optional<std::vector<std::string>>;
  struct Case {
    std::optional<std::string> text;
    std::optional<RowProjection> expected;
  };
  // No text and empty text both mean no projection. Text of only commas and spaces gives a
  // projection with every part off. title, link and updated set their switches. Other names become
  // frontmatter keys in order, with duplicates kept and blank items and surrounding whitespace
  // skipped.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"title", RowProjection{std::nullopt, true, false, false}},
      {"status, \ttitle,,status", RowProjection{Keys{{"status", "status"}}, true, false, false}},
      {"link,updated", RowProjection{std::nullopt, false, true, true}},
      {" , ,", RowProjection{std::nullopt, false, false, false}},
      // "updated" is a switch here, never the catalogue's built-in field.
      {"updated,priority", RowProjection{Keys{{"priority"}}, false, true, false}},
  };
  const auto fields = catalogue();
  for (const auto& c : cases) {
    EXPECT_EQ(parseProjectionFields(c.text, fields), c.expected) << c.text.value_or("<none>");
  }
}

TEST(RowProjection, UnknownFieldNamesNearFields) {
  try {
    // Names are matched case-sensitively, so "Status" is unknown even though "status" exists.
    parseProjectionFields(std::string("title,Status"), catalogue());
    FAIL() << "expected an error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::notFound);
    // The error has the not-found code. Its message must start with this text, naming the unknown
    // field and suggesting the near match "status", and end with a period.
    EXPECT_EQ(error.message.rfind("Unknown field 'Status' in --fields. Known fields include: status", 0), 0u)
        << error.message;
    EXPECT_EQ(error.message.back(), '.');
  }
}

}  // namespace
}  // namespace nimbrook::operations

// SPDX-License-Identifier: MIT
#include "records/CommentRecords.hpp"

#include "records/CommandRecords.hpp"
#include "support/RecordDecoders.hpp"

#include <gtest/gtest.h>

namespace nimbrook::records {
namespace {

// Builds one comment thread with optional members both set and left empty, writes it, and checks
// the text and the round trip.
TEST(CommentRecordsTest, KeysOptionalMembersAndRoundTrip) {
  CommentThread thread;
  thread.id = "t";
  thread.status = "open";
  thread.anchorStatus = "exact";
  // The reply leaves most optional members unset but carries a parent reference and the text
  // "unattached".
  thread.replies.push_back({std::nullopt, "internal", std::nullopt, std::nullopt, std::nullopt,
                            CommentParentReference{"a.comments.json", "t"}, std::string("unattached")});
  thread.anchorIdentity = platform::parseJson(R"({"status": "exact", "x": [1, null]})").value();
  CommentDocumentGroup group;
  group.path = "a.md";
  group.threads.push_back(thread);
  group.byDestination = CommentDestinationCounts{{1, 0}, {0, 2}};
  group.unmatchedOps = std::vector<CommentOutboxOperation>{};
  CommentsResult result{"nimbrook.cli/v1", ".",          {group},      {1, 0},      group.byDestination,
                        std::nullopt,      std::nullopt, std::nullopt, std::nullopt};
  const std::string text = encodeToString(result);
  // The text holds an "internal" object key and never the name internalComments.
  EXPECT_NE(text.find("\"internal\" : {"), std::string::npos) << text;
  EXPECT_EQ(text.find("internalComments"), std::string::npos);
  // A heading path nobody set is still written, as an empty array.
  EXPECT_NE(text.find("\"headingPath\" : []"), std::string::npos);
  // unmatchedOps set to an empty vector is written as [], not left out.
  EXPECT_NE(text.find("\"unmatchedOps\" : []"), std::string::npos);
  // Only the opaque member's own null: absent fields are left out, never null.
  EXPECT_EQ(text.find("null"), text.rfind("null"));
  EXPECT_EQ(text.find("\"author\""), std::string::npos);
  // Parsing the written text and decoding it gives back a record equal to the one encoded.
  EXPECT_EQ(testing::decodeRecord<CommentsResult>(platform::parseJson(text).value()), result);
}

}  // namespace
}  // namespace nimbrook::records

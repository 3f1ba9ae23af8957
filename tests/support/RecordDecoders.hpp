// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/CommandRecords.hpp"
#include "records/CommentRecords.hpp"
#include "records/GraphRecords.hpp"
#include "records/ProjectRecords.hpp"
#include "records/ResultRecords.hpp"

/// The JSON readers of the command records, for tests and fuzz targets that
/// read back what the program wrote (nothing in the program reads these
/// documents). No GoogleTest here, so the fuzz targets link it too.
namespace nimbrook::testing {

/// Reads the JSON form of record `Record` (what its `write` writes) with the
/// same keys; throws `platform::JsonDecodeError` on a missing or mistyped
/// member.
template <typename Record>
Record decodeRecord(const platform::JsonValue& json);

// Each specialization is declared here, ahead of any use, so that calls in tests and in
// RecordDecoders.cpp bind to the definitions there. Without these declarations, a call would name
// the primary template, which has no definition, and would fail at link time; worse, a use before
// the explicit specialization is seen makes the program ill-formed.
template <>
records::WorkspaceRef decodeRecord<records::WorkspaceRef>(const platform::JsonValue& json);
template <>
records::WorkspaceRow decodeRecord<records::WorkspaceRow>(const platform::JsonValue& json);
template <>
records::Workspaces decodeRecord<records::Workspaces>(const platform::JsonValue& json);
template <>
records::ErrorBody decodeRecord<records::ErrorBody>(const platform::JsonValue& json);
template <>
records::ErrorResult decodeRecord<records::ErrorResult>(const platform::JsonValue& json);
// Comment records: the counts and destination counts are read first, since the threads, groups and
// results nest them.
template <>
records::CommentCounts decodeRecord<records::CommentCounts>(const platform::JsonValue& json);
template <>
records::CommentDestinationCounts decodeRecord<records::CommentDestinationCounts>(const platform::JsonValue& json);
template <>
records::CommentParentReference decodeRecord<records::CommentParentReference>(const platform::JsonValue& json);
template <>
records::CommentReply decodeRecord<records::CommentReply>(const platform::JsonValue& json);
template <>
records::CommentOutboxOperation decodeRecord<records::CommentOutboxOperation>(const platform::JsonValue& json);
template <>
records::CommentThread decodeRecord<records::CommentThread>(const platform::JsonValue& json);
template <>
records::CommentDocumentGroup decodeRecord<records::CommentDocumentGroup>(const platform::JsonValue& json);
template <>
records::CommentsResult decodeRecord<records::CommentsResult>(const platform::JsonValue& json);
// Lint, reference and graph readers. Graph and GraphReport embed WorkspaceRef and GraphSummary, so
// those must be declared before any test decodes a whole graph.
template <>
records::LintFinding decodeRecord<records::LintFinding>(const platform::JsonValue& json);
template <>
records::LintSummary decodeRecord<records::LintSummary>(const platform::JsonValue& json);
template <>
records::LintResult decodeRecord<records::LintResult>(const platform::JsonValue& json);
template <>
records::RefsRow decodeRecord<records::RefsRow>(const platform::JsonValue& json);
template <>
records::RefsResult decodeRecord<records::RefsResult>(const platform::JsonValue& json);
template <>
records::GraphScope decodeRecord<records::GraphScope>(const platform::JsonValue& json);
template <>
records::GraphNode decodeRecord<records::GraphNode>(const platform::JsonValue& json);
template <>
records::GraphEdge decodeRecord<records::GraphEdge>(const platform::JsonValue& json);
template <>
records::GraphDanglingEdge decodeRecord<records::GraphDanglingEdge>(const platform::JsonValue& json);
template <>
records::GraphSummary decodeRecord<records::GraphSummary>(const platform::JsonValue& json);
// A Graph also embeds GraphScope, nodes, edges, dangling edges and GraphExternalRef items. The
// last of these is read through listFrom, so its specialization must exist too.
template <>
records::Graph decodeRecord<records::Graph>(const platform::JsonValue& json);
template <>
records::GraphReportRefEntry decodeRecord<records::GraphReportRefEntry>(const platform::JsonValue& json);
template <>
records::GraphReportFieldGroup decodeRecord<records::GraphReportFieldGroup>(const platform::JsonValue& json);
template <>
records::GraphReport decodeRecord<records::GraphReport>(const platform::JsonValue& json);
template <>
records::PathHop decodeRecord<records::PathHop>(const platform::JsonValue& json);
template <>
records::PathRoute decodeRecord<records::PathRoute>(const platform::JsonValue& json);
template <>
records::PathResult decodeRecord<records::PathResult>(const platform::JsonValue& json);
// ProjectCoverage is shared: results, counts, groupings and comments all read their optional
// "projectScope" member through it.
template <>
records::ProjectCoverage decodeRecord<records::ProjectCoverage>(const platform::JsonValue& json);
// View, result, count, grouping, creation and field readers. The last four embed the query
// engine's own record types.
template <>
records::ViewRef decodeRecord<records::ViewRef>(const platform::JsonValue& json);
template <>
records::ViewRow decodeRecord<records::ViewRow>(const platform::JsonValue& json);
template <>
records::Views decodeRecord<records::Views>(const platform::JsonValue& json);
template <>
records::ResultRow decodeRecord<records::ResultRow>(const platform::JsonValue& json);
template <>
records::Results decodeRecord<records::Results>(const platform::JsonValue& json);
template <>
records::CountResult decodeRecord<records::CountResult>(const platform::JsonValue& json);
template <>
records::GroupByResult decodeRecord<records::GroupByResult>(const platform::JsonValue& json);
template <>
records::Created decodeRecord<records::Created>(const platform::JsonValue& json);
template <>
records::CreateResult decodeRecord<records::CreateResult>(const platform::JsonValue& json);
// FieldsResult and ExplainResult read the query engine's field reports through local helpers
// rather than decodeRecord, so no specialization is declared for those inner types.
template <>
records::FieldsResult decodeRecord<records::FieldsResult>(const platform::JsonValue& json);
template <>
records::ExplainResult decodeRecord<records::ExplainResult>(const platform::JsonValue& json);

}  // namespace nimbrook::testing

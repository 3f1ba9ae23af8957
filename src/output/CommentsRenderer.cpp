// SPDX-License-Identifier: MIT
#include "output/CommentsRenderer.hpp"

#include "output/TextLayout.hpp"
#include "platform/Unicode.hpp"
#include "records/CommandRecords.hpp"

#include <algorithm>
#include <set>

namespace nimbrook::output::CommentsRenderer {

namespace payload = nimbrook::records;

namespace {

using Operations = std::vector<payload::CommentOutboxOperation>;
using Replies = std::vector<payload::CommentReply>;

// Reads an absent optional list as an empty one. The function-local static gives a reference that
// outlives the call, so loops over an absent list run zero times.
template <typename List>
const List& listOf(const std::optional<List>& list) {
  static const List kEmpty;
  return list ? *list : kEmpty;
}

// A destination of exactly "external" shows "External/" and the provider, or "External/provider"
// when no provider is set. Any other value reads "Internal".
std::string destinationLabel(const payload::CommentThread& thread) {
  if (thread.destination == "external") {
    return "External/" + thread.provider.value_or("provider");
  }
  return "Internal";
}

// The first non-empty line of a body. Only a line feed that is not part of
// a CR LF pair splits, so a body written with CR LF pairs is one line.
std::string firstLine(const std::optional<std::string>& body) {
  const std::string_view text = body ? std::string_view(*body) : std::string_view();
  std::size_t start = 0;
  // Example: "\nabc\ndef" skips the empty line at position 0 and returns "abc". For "a\r\nb" no
  // split happens, and the whole text, CR included, is returned. An absent or blank body gives an
  // empty string.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const bool split = at == text.size() || (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'));
    if (!split) {
      continue;
    }
    if (at > start) {
      return std::string(text.substr(start, at - start));
    }
    start = at + 1;
  }
  return {};
}

// Lays out the five leading cells at widths 20, 10, 8, 6 and 22 through appendCell. The body goes
// last with no width, so a long body only lengthens its own line.
std::string row(const std::string& dest, const std::string& status, const std::string& anchor, const std::string& line,
                const std::string& author, const std::string& body) {
  std::string text;
  appendCell(text, dest, 20);
  appendCell(text, status, 10);
  appendCell(text, anchor, 8);
  appendCell(text, line, 6);
  appendCell(text, author, 22);
  text += body;
  return text;
}

// Outbox operations reuse the thread columns: the type goes under ANCHOR, a dash under LINE and
// the operation id under AUTHOR.
std::string operationRow(const payload::CommentOutboxOperation& op) {
  return row("External/" + op.provider, op.deliveryStatus, op.type, "-", op.opId, op.body.value_or(""));
}

std::string renderTable(const payload::CommentsResult& result) {
  // Lines come in this order: the header; then for each group, every thread followed by its
  // operations, then the group's unattached replies and unmatched operations; after all groups,
  // the result-level operations, an empty entry and the totals.
  std::vector<std::string> lines{row("DEST", "STATUS", "ANCHOR", "LINE", "AUTHOR", "BODY")};
  for (const payload::CommentDocumentGroup& group : result.groups) {
    for (const payload::CommentThread& thread : group.threads) {
      // A thread without a line number shows "-". Only the first non-empty line of its body is
      // shown.
      lines.push_back(row(destinationLabel(thread), thread.status, thread.anchorStatus,
                          thread.line ? std::to_string(*thread.line) : "-", thread.author.value_or(""),
                          firstLine(thread.body)));
      for (const payload::CommentOutboxOperation& op : listOf(thread.outboxOperations)) {
        lines.push_back(operationRow(op));
      }
    }
    for (const payload::CommentReply& reply : listOf(group.unattachedLinkedReplies)) {
      lines.push_back(row("Internal", "unattached", "-", "-", reply.author.value_or(""), firstLine(reply.body)));
    }
    for (const payload::CommentOutboxOperation& op : listOf(group.unmatchedOps)) {
      lines.push_back(operationRow(op));
    }
  }
  for (const payload::CommentOutboxOperation& op : listOf(result.ops)) {
    lines.push_back(operationRow(op));
  }
  // The empty entry sets the totals apart from the rows.
  lines.emplace_back();
  lines.push_back(std::to_string(result.totals.open) + " open, " + std::to_string(result.totals.resolved) +
                  " resolved");
  return joinLines(lines);
}

std::string renderPaths(const payload::CommentsResult& result) {
  // A set ordered by code point sorts the paths and drops duplicates, so a path named by both an
  // operation and a group prints once.
  std::set<std::string, platform::CodePointLess> paths;
  for (const payload::CommentOutboxOperation& op : listOf(result.ops)) {
    paths.insert(op.targetPath);
  }
  for (const payload::CommentDocumentGroup& group : result.groups) {
    const bool hasItems =
        !group.threads.empty() || !listOf(group.unattachedLinkedReplies).empty() || !listOf(group.unmatchedOps).empty();
    // A group without a path, or with no threads, unattached replies or unmatched operations, adds
    // nothing.
    if (group.path && hasItems) {
      paths.insert(*group.path);
    }
  }
  return joinLines(std::vector<std::string>(paths.begin(), paths.end()));
}

void appendThreadMarkdown(std::vector<std::string>& lines, const payload::CommentThread& thread) {
  std::string heading;
  // The heading trail is joined with " › " and shown in parentheses after the author, only when it
  // is non-empty.
  if (!thread.headingPath.empty()) {
    heading = " (" + platform::joined(thread.headingPath, " \u203A ") + ")";
  }
  lines.emplace_back();
  lines.push_back("- **" + destinationLabel(thread) + "** \u00B7 **" + thread.status + "** \u00B7 " +
                  thread.author.value_or("unknown") + heading);
  // Orphaned anchors print the quote as original text instead of a blockquote, and this line is
  // printed even when no quote is set.
  if (thread.anchorStatus == "orphan") {
    lines.push_back("  (orphan \u2014 original text) " + thread.quote.value_or(""));
  } else if (thread.quote) {
    lines.push_back("  > " + *thread.quote);
  }
  if (thread.body) {
    lines.push_back("  " + *thread.body);
  }
  for (const payload::CommentReply& reply : thread.replies) {
    // A reply shows "Internal" only for destination "internal"; any other value reads "External".
    lines.push_back(std::string("    - ") + (reply.destination == "internal" ? "Internal" : "External") + " reply (" +
                    reply.author.value_or("unknown") + "): " + reply.body.value_or(""));
  }
  for (const payload::CommentOutboxOperation& op : listOf(thread.outboxOperations)) {
    lines.push_back("    - External delivery " + op.deliveryStatus + " \u00B7 " + op.type + " \u00B7 " + op.opId);
    if (op.body) {
      lines.push_back("      " + *op.body);
    }
    if (op.error) {
      lines.push_back("      error: " + *op.error);
    }
  }
  if (thread.nimbrookLink) {
    lines.push_back("  [Open in Nimbrook](" + *thread.nimbrookLink + ")");
  }
}

std::string renderMarkdown(const payload::CommentsResult& result) {
  std::vector<std::string> lines{"# Comments \u2014 " + result.scope};
  for (const payload::CommentDocumentGroup& group : result.groups) {
    lines.emplace_back();
    // Each group opens with a blank line and a second-level heading: "_unmapped_" when unmapped,
    // otherwise its path, or "?" when it has none.
    lines.push_back("## " + (group.unmapped ? std::string("_unmapped_") : group.path.value_or("?")));
    if (group.stale) {
      lines.emplace_back();
      lines.emplace_back("\u26A0 stale: the sidecar's recorded content no longer matches the live file.");
    }
    if (group.note) {
      lines.emplace_back();
      lines.push_back("_" + *group.note + "_");
    }
    for (const payload::CommentThread& thread : group.threads) {
      appendThreadMarkdown(lines, thread);
    }
    // The placeholder follows an empty thread list, but the unattached replies and unmatched
    // operations still come after it.
    if (group.threads.empty()) {
      lines.emplace_back();
      lines.emplace_back("_No matching threads._");
    }
    for (const payload::CommentReply& reply : listOf(group.unattachedLinkedReplies)) {
      lines.push_back("  - **Internal** \u00B7 unattached reply (" + reply.author.value_or("unknown") +
                      "): " + reply.body.value_or(""));
    }
    for (const payload::CommentOutboxOperation& op : listOf(group.unmatchedOps)) {
      lines.push_back("  - **External/" + op.provider + "** \u00B7 " + op.deliveryStatus + " \u00B7 " + op.type +
                      " \u00B7 " + op.opId);
      if (op.body) {
        lines.push_back("    " + *op.body);
      }
    }
  }
  for (const payload::CommentOutboxOperation& op : listOf(result.ops)) {
    // The line feed inside the entry puts a blank line before each result-level operation, and
    // these bullets also name the target path.
    lines.push_back("\n- **External/" + op.provider + "** \u00B7 " + op.deliveryStatus + " \u00B7 " + op.type +
                    " \u00B7 " + op.opId + " \u00B7 " + op.targetPath);
    if (op.body) {
      lines.push_back("  " + *op.body);
    }
  }
  return joinLines(lines);
}

}  // namespace

// json encodes the whole record. The call after the switch is reached only for a value outside the
// four named formats, which falls back to the table.
std::string render(const payload::CommentsResult& result, OutputFormat format) {
  switch (format) {
  case OutputFormat::table:
    return renderTable(result);
  case OutputFormat::paths:
    return renderPaths(result);
  case OutputFormat::json:
    return payload::encodeToString(result);
  case OutputFormat::md:
    return renderMarkdown(result);
  }
  return renderTable(result);
}

}  // namespace nimbrook::output::CommentsRenderer

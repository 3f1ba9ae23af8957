#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes comment companions beside the first <count> Markdown files (in path
# order) of a generated workspace: a sidecar of three threads with replies
# for each, a delivery outbox for every fifth and a local overlay for every
# tenth. Usage: bench/generate_comments.sh <workspace> <count>
set -euo pipefail
workspace=$1
count=$2
# awk reads every line (NR > count are skipped) so that sort never writes
# into a closed pipe, which pipefail would turn into a failure.
find "$workspace" -name '*.md' | LC_ALL=C sort | awk -v count="$count" '
NR > count { next }
{
  path = $0
  folder = path; sub(/\/[^\/]*$/, "", folder)
  name = path; sub(/^.*\//, "", name)
  stem = name; sub(/\.[^.]*$/, "", stem)
  sidecar = folder "/" stem ".comments.json"
  printf "{\"schema\": \"qiv.comments/1\", \"target\": {\"path\": \"%s\", \"content_hash\": \"sha256:%064d\"},", name, NR > sidecar
  printf " \"source\": {\"provider\": \"%s\"}, \"open_count\": 2, \"resolved_count\": 1, \"threads\": [", (NR % 3 ? "docs" : "nimbrook") > sidecar
  for (t = 1; t <= 3; t++) {
    printf "%s{\"id\": \"t%d-%d\", \"status\": \"%s\", \"author\": \"author %d\", \"body\": \"Comment %d on the latency budget.\",", (t > 1 ? ", " : ""), NR, t, (t == 3 ? "resolved" : "open"), t, t > sidecar
    printf " \"created_at\": \"2024-05-0%dT10:00:00Z\", \"anchor\": {\"status\": \"exact\", \"exact\": \"quoted text %d\", \"line\": %d, \"heading_path\": [\"Section %d\"]},", t, t, t * 7, t > sidecar
    printf " \"replies\": [{\"id\": \"r%d\", \"author\": \"reviewer\", \"body\": \"Reply %d\", \"created_at\": \"2024-05-0%dT11:00:00Z\"}]}", t, t, t > sidecar
  }
  print "]}" > sidecar
  close(sidecar)
  if (NR % 5 == 0) {
    outbox = folder "/" stem ".comments.outbox.json"
    printf "{\"schema\": \"qiv.comments.outbox/1\", \"sidecar\": \"%s.comments.json\", \"ops\": [", stem > outbox
    printf "{\"op_id\": \"op-%d\", \"type\": \"reply\", \"status\": \"pending\", \"source\": {\"provider\": \"docs\"},", NR > outbox
    printf " \"target\": {\"path\": \"%s\"}, \"thread_id\": \"t%d-1\", \"body\": \"Queued reply\", \"created_at\": \"2024-05-02T12:00:00Z\"}]}\n", name, NR > outbox
    close(outbox)
  }
  if (NR % 10 == 0) {
    overlay = folder "/" stem ".comments.local.json"
    printf "{\"schema\": \"nimbrook.comments.local/1\", \"target\": {\"path\": \"%s\"}, \"threads\": [", name > overlay
    printf "{\"id\": \"l%d\", \"status\": \"open\", \"author\": \"me\", \"body\": \"Local note\", \"anchor\": {\"status\": \"fuzzy\", \"line\": 3}}],", NR > overlay
    printf " \"linked_replies\": [{\"id\": \"lr%d\", \"parent\": {\"sidecar\": \"%s.comments.json\", \"thread_id\": \"t%d-2\"},", NR, stem, NR > overlay
    printf " \"author\": \"me\", \"body\": \"Local reply\", \"created_at\": \"2024-05-03T09:00:00Z\"}]}\n" > overlay
    close(overlay)
  }
}'

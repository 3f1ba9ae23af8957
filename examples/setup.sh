#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the demo data folder <examples-dir>/data: a registry that registers
# <examples-dir>/workspace, and that workspace's state document with two saved
# views (one of them pinned). Point nimbrook at it with
#   NIMBROOK_CLI_BASE_OVERRIDE=<examples-dir>/data
# Safe to run again: it rewrites the same files.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 <examples-dir>" >&2
  exit 2
fi

examples=$(cd "$1" && pwd -P)
# The registered root is the physical path, so that it matches the working
# directory nimbrook sees inside the workspace.
root=$(cd "$examples/workspace" && pwd -P)
data="$examples/data"

# The JSON string of $1 (backslashes and double quotes escaped).
json_string() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"
}

key=$(printf '%s' "$root" | sha256sum | cut -d' ' -f1)
umask 077
mkdir -p "$data/multi-workspace" "$data/workspaces/$key"

cat > "$data/multi-workspace/workspaces.json" <<JSON
{
  "schemaVersion": 1,
  "activeID": "6F1C2A3B-4D5E-4F60-8A71-92B3C4D5E6F7",
  "createdAt": 736300800,
  "updatedAt": 736387200,
  "workspaces": [
    {
      "id": "6F1C2A3B-4D5E-4F60-8A71-92B3C4D5E6F7",
      "displayName": "Field notes",
      "standardizedPath": $(json_string "$root"),
      "bookmark": "",
      "color": {"startHex": "#3A7BD5", "endHex": "#00D2FF", "source": "automatic"},
      "fileCount": 6,
      "lastActiveAt": 736387200,
      "changeBadgeCount": 0,
      "isBroken": false,
      "schemaVersion": 1
    }
  ]
}
JSON

cat > "$data/workspaces/$key/workspace.json" <<JSON
{
  "schemaVersion": 4,
  "workspacePath": $(json_string "$root"),
  "pins": [
    {"id": "0B7D6C5E-1A2B-4C3D-9E8F-7A6B5C4D3E2F", "kind": "view", "emoji": "🔬", "name": "Research",
     "targetViewID": "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"}
  ],
  "savedViews": [
    {
      "id": "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9",
      "emoji": "🚧",
      "name": "Active work",
      "rules": [
        {"id": "2A3B4C5D-6E7F-4081-9293-A4B5C6D7E8F9", "fieldID": "status", "operatorID": "anyOf",
         "filterValue": {"textList": {"_0": ["active", "in-progress"]}}}
      ],
      "ruleCombination": "all",
      "sort": {"field": "updated", "direction": "desc"},
      "pinned": false,
      "hidden": false,
      "isSeeded": false,
      "layout": "rows"
    },
    {
      "id": "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D",
      "emoji": "🔬",
      "name": "Research",
      "rules": [
        {"id": "3B4C5D6E-7F80-4192-A3B4-C5D6E7F8091A", "fieldID": "tags", "operatorID": "includes",
         "filterValue": {"textList": {"_0": ["research"]}}}
      ],
      "ruleCombination": "all",
      "sort": {"field": "name", "direction": "asc"},
      "pinned": true,
      "hidden": false,
      "isSeeded": false,
      "layout": "cards"
    }
  ],
  "recents": [],
  "tagColorOverrides": {}
}
JSON

echo "Wrote $data (workspace $root)"

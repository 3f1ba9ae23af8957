#!/bin/sh
# SPDX-License-Identifier: MIT
# The MCP SDK client test: installs the pinned SDK into the build folder (once
# per lock file), copies the sample workspace with its data folder into a
# temporary folder, and runs client.mjs against `nimbrook mcp` there.
# Usage: run.sh <nimbrook binary> <source dir> <build dir>
# Exit 77 (skipped) only when Node.js is not installed.
set -eu

binary=$1
source=$2
build=$3
here="$source/tests/mcp/client"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "SKIPPED: Node.js and npm are not installed; the MCP SDK client test needs them (Debian: nodejs npm)."
  exit 77
fi

client="$build/mcp-client"
mkdir -p "$client"
cp "$here/package.json" "$here/package-lock.json" "$here/client.mjs" "$client/"
if [ ! -d "$client/node_modules/@modelcontextprotocol/sdk" ] ||
   ! cmp -s "$client/package-lock.json" "$client/node_modules/.installed-lock"; then
  (cd "$client" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$client/package-lock.json" "$client/node_modules/.installed-lock"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -R "$source/examples/workspace" "$tmp/workspace"
cp "$source/examples/setup.sh" "$tmp/setup.sh"
sh "$tmp/setup.sh" "$tmp" >/dev/null
root=$(cd "$tmp/workspace" && pwd -P)
HOME="$tmp" NIMBROOK_CLI_BASE_OVERRIDE="$tmp/data" node "$client/client.mjs" "$binary" "$root"

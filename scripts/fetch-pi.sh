#!/usr/bin/env bash
# Installs the coding agent pi (the exact version pinned in pi-dist/package-lock.json)
# into pi-dist/node_modules and stages it into a resource folder as pi-dist/pi, the
# launcher the program runs. The resource folder is the first argument, or build/lib/quillo.
# Idempotent: the packages are installed only when the lock file changed since the
# last install; staging is a link to pi-dist/.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
resources=${1:-$here/build/lib/quillo}

dist="$here/pi-dist"
stamp="$dist/node_modules/.quillo-lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$dist/package-lock.json" "$stamp"; then
  # No install scripts run: the agent needs none.
  (cd "$dist" && npm ci --no-audit --no-fund --ignore-scripts)
  cp "$dist/package-lock.json" "$stamp"
fi

mkdir -p "$resources"
if [ "$(readlink "$resources/pi-dist" 2>/dev/null || true)" != "$dist" ]; then
  rm -rf "$resources/pi-dist"
  ln -s "$dist" "$resources/pi-dist"
fi

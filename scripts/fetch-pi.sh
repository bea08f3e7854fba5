#!/usr/bin/env bash
# Installs the coding agent pi (the exact version pinned in pi-dist/package-lock.json)
# into pi-dist/node_modules and stages it into a resource folder as pi-dist/pi, the
# launcher the program runs. The resource folder is the first argument, or build/lib/quillo.
# Idempotent: the packages are installed only when the lock file changed since the
# last install; staging is a link to pi-dist/.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
resources=${1:-$here/build/lib/quillo}
. "$here/scripts/npm-dist.sh"

install_dist "$here/pi-dist"
stage_link "$here/pi-dist" "$resources/pi-dist"

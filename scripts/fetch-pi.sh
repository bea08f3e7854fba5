#!/usr/bin/env bash
# Installs the coding agent pi (the exact version pinned in
# runtimes/pi/package-lock.json) into runtimes/pi/node_modules and stages it into a
# resource folder as pi-dist/pi, the launcher the program runs. The resource folder is
# the first argument, or build/lib/quillo. Idempotent: the packages are installed only
# when the lock file changed since the last install; staging is a link named pi-dist to
# runtimes/pi/.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
resources=${1:-$here/build/lib/quillo}
. "$here/scripts/npm-dist.sh"

install_dist "$here/runtimes/pi"
stage_link "$here/runtimes/pi" "$resources/pi-dist"

#!/usr/bin/env bash
# Installs the Gemini command-line bundle (the exact version pinned in
# runtimes/gemini/package-lock.json) into runtimes/gemini/node_modules and stages its
# package folder into a resource folder as gemini/ (the bundle is
# gemini/bundle/gemini.js). The resource folder is the first argument, or
# build/lib/quillo. Idempotent.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
resources=${1:-$here/build/lib/quillo}
. "$here/scripts/npm-dist.sh"

install_dist "$here/runtimes/gemini"
stage_link "$here/runtimes/gemini/node_modules/@google/gemini-cli" "$resources/gemini"

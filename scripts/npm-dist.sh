# Shared by the fetch scripts (sourced, not run): an npm folder of the repository that
# holds one outside runtime, installed from its lock file and linked into a resource folder.

# install_dist FOLDER: npm ci in FOLDER (no install scripts: the runtimes need none),
# only when its lock file changed since the last install.
install_dist() {
  local dist=$1
  local stamp="$dist/node_modules/.quillo-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dist/package-lock.json" "$stamp"; then
    (cd "$dist" && npm ci --no-audit --no-fund --ignore-scripts)
    cp "$dist/package-lock.json" "$stamp"
  fi
}

# stage_link TARGET LINK: makes LINK a symbolic link to TARGET (its folder created),
# replacing whatever else is there.
stage_link() {
  local target=$1 link=$2
  mkdir -p "$(dirname "$link")"
  if [ "$(readlink "$link" 2>/dev/null || true)" != "$target" ]; then
    rm -rf "$link"
    ln -s "$target" "$link"
  fi
}

# Sourced by the test wrappers: remove_tree FOLDER removes a private folder at the end of
# a run. A process of the run that is still ending (a web process writing its shader
# cache) can add files while the folder goes, so it tries again for a moment; the
# clean-up never changes the run's own status.
remove_tree() {
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "$(basename "$0"): could not remove $1" >&2
  return 0
}

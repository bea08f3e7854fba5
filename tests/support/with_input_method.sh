#!/usr/bin/env bash
# Runs a program under an input method of its own: with-input-method.sh ibus|fcitx|none
# PROGRAM ARGS... The input method's daemon runs on a private session bus, with a private
# home and configuration (an English keyboard, no panel), on the display the program
# uses ($DISPLAY); the program's GTK windows use it through GTK_IM_MODULE. Exits 77
# (skipped) when the input method is not installed or does not start.
set -euo pipefail

im=${1:?which input method}
shift

if [ "${QUILLO_IM_INSIDE:-}" != 1 ]; then
  case "$im" in
    ibus) command -v ibus-daemon >/dev/null || exit 77 ;;
    fcitx) command -v fcitx5 >/dev/null || exit 77 ;;
    none) ;;
    *) echo "unknown input method $im" >&2; exit 2 ;;
  esac
  home=$(mktemp -d)
  # shellcheck source=remove_tree.sh
  source "$(dirname "$0")/remove_tree.sh"
  trap 'remove_tree "$home"' EXIT
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/run"
  chmod 700 "$home/run"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" GSETTINGS_BACKEND=memory QUILLO_IM_INSIDE=1
  unset DBUS_SESSION_BUS_ADDRESS IBUS_ADDRESS
  status=0
  dbus-run-session -- "$0" "$im" "$@" || status=$?
  exit "$status"
fi

# Inside the private session bus.
daemon=
stop_daemon() { [ -n "$daemon" ] && kill "$daemon" 2>/dev/null; wait 2>/dev/null || true; }
trap stop_daemon EXIT

ready() {
  local tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "with_input_method: $im did not start" >&2
      exit 77
    fi
    sleep 0.05
  done
}

# True once `name` has its owner on the bus (asked without starting anything).
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

case "$im" in
  ibus)
    ibus-daemon --panel=disable --emoji-extension=disable --xim=false --replace >"$HOME/ibus.log" 2>&1 &
    daemon=$!
    ready ibus engine xkb:us::eng
    export GTK_IM_MODULE=ibus
    ;;
  fcitx)
    mkdir -p "$XDG_CONFIG_HOME/fcitx5"
    cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=keyboard-us

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[GroupOrder]
0=Default
EOF
    fcitx5 --disable=all --enable=dbus,dbusfrontend,keyboard >"$HOME/fcitx5.log" 2>&1 &
    daemon=$!
    ready owned org.fcitx.Fcitx5
    export GTK_IM_MODULE=fcitx
    ;;
  none)
    export GTK_IM_MODULE=gtk-im-context-simple
    ;;
esac

status=0
"$@" || status=$?
exit "$status"

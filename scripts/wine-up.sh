#!/usr/bin/env bash
# Starts Wine's server (staying up until `wineserver -k`) and its services in WINEPREFIX, made
# first when missing, with standard input, output and error on /dev/null: a service that Wine
# starts on a program's first run would otherwise keep that program's output pipe open for
# good. Quiet; fails when Wine cannot start.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX is not set}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -p </dev/null >/dev/null 2>&1 || true  # (it may be up already)
wineboot -u </dev/null >/dev/null 2>&1

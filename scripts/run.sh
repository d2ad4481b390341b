#!/usr/bin/env bash
# Sets the machine up, builds the player and starts it, optionally with an audio file to play.
# `run.sh --widget [--name NAME] [--preview]` builds and starts the now-playing widget instead.
set -euo pipefail
# Paths are taken against the caller's folder, before this script changes it.
args=()
for a in "$@"; do
  if [ -e "$a" ]; then args+=("$(realpath -- "$a")"); else args+=("$a"); fi
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${KORVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ "${1:-}" = "--widget" ]; then
  shift
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target Glimpsel
  exec "$BUILD_DIR/bin/Glimpsel" "$@"
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target KorvoPlayer
if [ -z "${DISPLAY:-}" ]; then
  echo "No display found; starting on a virtual one (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD_DIR/bin/KorvoPlayer" "${args[@]}"
fi
exec "$BUILD_DIR/bin/KorvoPlayer" "${args[@]}"

#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
bash scripts/setup.sh
BUILD_DIR=${KORVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
built=$SECONDS
echo "test.sh: setup and build took $(( built - started )) s"
# Two tests per core: many tests spend part of their time waiting for a child process, a socket or
# the display, and those waits leave a core idle at one test per core. Tests that hold a device in
# real time or a shared service take a CTest resource lock, so they never run beside each other.
ctest_cmd=(ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(( $(nproc) * 2 ))" --timeout 300)
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" "${ctest_cmd[@]}" || status=$?
else
  "${ctest_cmd[@]}" || status=$?
fi
echo "test.sh: tests took $(( SECONDS - built )) s, $SECONDS s in all"
exit $status

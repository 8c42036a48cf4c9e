#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs tespview. With no camera given it
# talks to the built-in camera-server simulator. Arguments go to tespview unchanged. It builds
# every library and program that `cmake --install build` copies, so the install can follow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" normal installable >/dev/null
exec "$root/build/tools/tespview/tespview" "$@"

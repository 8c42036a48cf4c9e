#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs tespview. With no camera given it
# talks to the built-in camera-server simulator. Arguments go to tespview unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" normal tespview >/dev/null
exec "$root/build/tools/tespview/tespview" "$@"

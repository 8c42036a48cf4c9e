#!/usr/bin/env bash
# Builds and runs every benchmark; each reports the project's figure beside a peer's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" normal >/dev/null
for b in $(find "$root/build/bench" -type f -executable -name 'bench_*' | sort); do
    echo "== $(basename "$b")"
    "$b" "$@"
done

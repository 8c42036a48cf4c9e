#!/usr/bin/env bash
# The README's order: scripts/run.sh builds only the `installable` target, then
# `cmake --install` copies the build. Every library and program the install copies from the
# build tree (libraries, programs, the manual page) must therefore be one that `installable`
# makes.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# A shared library's versioned file is made by the rule named after its unversioned link.
unversioned() { sed -E 's/(\.so)(\.[0-9]+)+$/\1/'; }
# What installable builds, and one level below, what the custom targets it builds make.
inputs() {
    ninja -C "$build" -t query "$@" |
        awk '/^  input:/ { on = 1; next } /^  [^ ]/ { on = 0 } on { print $1 }'
}
direct=$(inputs installable)
made=$( { echo "$direct"; inputs $direct; } | xargs -n1 basename | unversioned | sort -u)
missing=0
while IFS= read -r f; do
    if ! grep -qxF "$(basename "$f" | unversioned)" <<<"$made"; then
        echo "installed but not built by installable: ${f#"$work/prefix/"}" >&2
        missing=1
    fi
done < <(find "$work/prefix" -type f \( -name '*.a' -o -name '*.so*' -o -name '*.[1-8]' -o -perm -u+x \))
[[ $missing -eq 0 ]]
echo "installable makes every library and program that cmake --install copies"

#!/usr/bin/env bash
# The README's order: scripts/run.sh builds only the `installable` target, then
# `cmake --install` copies the build. Every library and program the install copies from the
# build tree must therefore be one that `installable` makes.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# A shared library's versioned file is made by the rule named after its unversioned link.
unversioned() { sed -E 's/(\.so)(\.[0-9]+)+$/\1/'; }
made=$(ninja -C "$build" -t query installable | sed -n 's|^    ||p' | xargs -n1 basename |
    unversioned | sort -u)
missing=0
while IFS= read -r f; do
    if ! grep -qxF "$(basename "$f" | unversioned)" <<<"$made"; then
        echo "installed but not built by installable: ${f#"$work/prefix/"}" >&2
        missing=1
    fi
done < <(find "$work/prefix" -type f \( -name '*.a' -o -name '*.so*' -o -perm -u+x \))
[[ $missing -eq 0 ]]
echo "installable makes every library and program that cmake --install copies"

#!/usr/bin/env bash
# Builds the package from the build tree, extracts it into a scratch root and
# runs installed.test.mjs against the program found there.
#   bash run.sh CPackConfig.cmake OUTPUT-FOLDER make-nef-fixture
set -euo pipefail

config=$1
out=$2
nef_tool=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$out"
mkdir -p "$out"
# CPack stages and packs inside the output folder; the build tree is only read.
if ! cpack --config "$config" -B "$out/cpack" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
debs=("$out"/cpack/quorvel_*.deb)
[[ -f "${debs[0]}" ]] || { echo "cpack wrote no quorvel_*.deb" >&2; exit 1; }
dpkg-deb -x "${debs[0]}" "$out/root"

QUORVEL_DEB="${debs[0]}" QUORVEL_ROOT="$out/root" QUORVEL_NEF_FIXTURE_TOOL="$nef_tool" \
  node "$here/../e2e/run.mjs" --program "$out/root/usr/bin/orbisk" --out "$out/e2e" "$here/installed.test.mjs"

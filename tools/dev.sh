#!/usr/bin/env bash
# One door for a fresh Debian 12 machine:
#   bash tools/dev.sh run    install what is missing, build, start the desktop program
#   bash tools/dev.sh test   install what is missing, build, run every test
#   bash tools/dev.sh package   install what is missing, build, write quorvel_<version>_amd64.deb here
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode="${1:-run}"
shift || true
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL limit the jobs on a shared machine.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

bash "$root/tools/install-deps.sh"

if [[ "$mode" == package ]]; then
  # A build folder of its own that holds only what the package ships; dated by
  # the commit, so that the same commit gives the same package.
  build="${QUORVEL_PACKAGE_BUILD_DIR:-$root/build-package}"
  configure=(-DQUORVEL_BUILD_TESTS=OFF)
  if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
  fi
  export SOURCE_DATE_EPOCH
else
  build="${QUORVEL_BUILD_DIR:-$root/build}"
  configure=()
fi
configure+=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if command -v ccache >/dev/null 2>&1; then
  # The compiler cache lives outside the checkout (ccache's own default folder).
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake "${configure[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"

case "$mode" in
  run)
    if [[ -x "$build/orbisk" ]]; then
      exec "$build/orbisk" "$@"
    fi
    exec "$build/tools/orbisk-call/orbisk-call" --help
    ;;
  test)
    ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
    ;;
  package)
    # CPack stages and packs in a folder of the build tree; the package lands in the checkout.
    staging="$build/package"
    rm -f "$staging"/quorvel_*.deb
    cpack --config "$build/CPackConfig.cmake" -B "$staging" >"$staging.log" 2>&1 || { cat "$staging.log" >&2; exit 1; }
    for deb in "$staging"/quorvel_*.deb; do
      mv -f "$deb" "$root/"
      echo "$root/$(basename "$deb")"
    done
    ;;
  *)
    echo "usage: bash tools/dev.sh run|test|package" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Builds the Debian package twice from one commit, in two clones at different
# paths, and compares the two .deb files byte for byte. Too slow for CI (two
# package builds); run it before a release:
#   bash tools/check-reproducible.sh [COMMIT] [SCRATCH-FOLDER]
# COMMIT defaults to HEAD, SCRATCH-FOLDER to build-reproducible in the checkout.
# Both clones lie in the scratch folder: a compiler cache that rewrites the
# paths under its base folder treats both alike. On a difference it names the
# members and files that differ and exits 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
scratch=$(mkdir -p "${2:-$root/build-reproducible}" && cd "${2:-$root/build-reproducible}" && pwd)

build() {
  local clone=$1
  rm -rf "$clone"
  git clone --quiet --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet "$commit"
  # The same npm packages as the lock files name; copied when this checkout has them, to spare the download.
  local dir
  for dir in ui tests/e2e; do
    if [[ -f "$root/$dir/node_modules/.install-stamp" ]] && cmp -s "$root/$dir/package-lock.json" "$clone/$dir/package-lock.json"; then
      cp -a "$root/$dir/node_modules" "$clone/$dir/"
      touch "$clone/$dir/node_modules/.install-stamp"
    fi
  done
  echo "building the package in $clone" >&2
  QUORVEL_PACKAGE_BUILD_DIR="$clone/build-package" bash "$clone/tools/dev.sh" package >"$clone.log" 2>&1 ||
    { tail -40 "$clone.log" >&2; exit 1; }
  ls "$clone"/quorvel_*.deb
}

first=$(build "$scratch/one/quorvel")
second=$(build "$scratch/second-copy/quorvel")

if cmp -s "$first" "$second"; then
  echo "reproducible: $(basename "$first") is the same in both builds ($(sha256sum <"$first" | cut -c1-16))"
  exit 0
fi

echo "NOT reproducible: $first and $second differ" >&2
for side in one two; do
  deb=$first
  [[ $side == two ]] && deb=$second
  mkdir -p "$scratch/diff/$side"
  (cd "$scratch/diff/$side" && rm -rf ./* && ar x "$deb" && mkdir control data &&
    tar -xf control.tar.* -C control && tar -xf data.tar.* -C data)
done
for member in $(cd "$scratch/diff/one" && ls); do
  [[ -f "$scratch/diff/one/$member" ]] || continue
  cmp -s "$scratch/diff/one/$member" "$scratch/diff/two/$member" || echo "  member $member differs" >&2
done
diff <(cd "$scratch/diff/one/data" && find . -printf '%M %s %p\n' | sort) \
     <(cd "$scratch/diff/two/data" && find . -printf '%M %s %p\n' | sort) >&2 || true
(cd "$scratch/diff/one" && find control data -type f) | while read -r file; do
  cmp -s "$scratch/diff/one/$file" "$scratch/diff/two/$file" && continue
  echo "  $file differs" >&2
  if file "$scratch/diff/one/$file" | grep -q ELF; then
    # Which sections: a path left in the code or the data, or the build id that follows from the debug info.
    for section in $(readelf -SW "$scratch/diff/one/$file" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'); do
      cmp -s <(objcopy -O binary --only-section="$section" "$scratch/diff/one/$file" /dev/stdout 2>/dev/null) \
             <(objcopy -O binary --only-section="$section" "$scratch/diff/two/$file" /dev/stdout 2>/dev/null) ||
        echo "    section $section" >&2
    done
  fi
done
exit 1

#!/bin/sh
# The bulk JPEG export beside vips, on the same files and the same cores:
#   bash bench/export_bench.sh <build folder> [work folder] [cores]
# 20 generated 24 MP JPEGs are cropped to their middle 80 %, halved and
# written as JPEG quality 90 — by `export_bench bulk` (the bulk dialog's road,
# one image after the other) and by vips (`vips crop` into its own format on
# /dev/shm, then `vips resize`, the way its command line chains operations).
# A second vips row scales the whole picture by 0.4 in one command (the same
# output size without the crop): the least work vips can do for that file.
# Five runs of each, interleaved, pinned with taskset to the same cores
# (default 0-3); the table gives the median wall time and the median peak
# resident size of each and their ratios.
#
# A peer script can call the project's side alone:
#   taskset -c 0-3 <build>/bench/export_bench bulk <folder of JPEGs> <out folder>
set -eu
build=$1
work=${2:-$(mktemp -d)}
cores=${3:-0-3}
bench="$build/bench/export_bench"
make="$build/bench/bench_previews"
[ -x "$bench" ] && [ -x "$make" ] || { echo "build first: cmake --build $build --target export_bench bench_previews"; exit 2; }
command -v vips > /dev/null || { echo "vips is not installed (apt-get install libvips-tools)"; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for peak memory (apt-get install time)"; exit 2; }
mkdir -p "$work"
[ -d "$work/jpegs" ] || "$make" make-jpegs "$work/jpegs" 20 6000 4000 > /dev/null
cat "$work"/jpegs/*.jpg > /dev/null  # every run reads from the page cache

# The vips side: the same crop (x, y, width, height of the middle 80 %) and scale.
cat > "$work/vips_bulk.sh" <<'VIPS'
set -eu
jpegs=$1; out=$2; tmp=/dev/shm/export-bench-$$.v
for f in "$jpegs"/*.jpg; do
  w=$(vipsheader -f width "$f"); h=$(vipsheader -f height "$f")
  vips crop "$f" "$tmp" $((w / 10)) $((h / 10)) $((w * 8 / 10)) $((h * 8 / 10))
  vips resize "$tmp" "$out/$(basename "$f")[Q=90]" 0.5
done
rm -f "$tmp"
VIPS
cat > "$work/vips_single.sh" <<'VIPS'
set -eu
jpegs=$1; out=$2
for f in "$jpegs"/*.jpg; do vips resize "$f" "$out/$(basename "$f")[Q=90]" 0.4; done
VIPS

measure() {  # measure NAME: one run, appends "seconds KiB" to $work/NAME.txt
  name=$1
  rm -rf "$work/out-$name"; mkdir -p "$work/out-$name"
  case $name in
    quorvel) set -- "$bench" bulk "$work/jpegs" "$work/out-$name" ;;
    vips) set -- sh "$work/vips_bulk.sh" "$work/jpegs" "$work/out-$name" ;;
    *) set -- sh "$work/vips_single.sh" "$work/jpegs" "$work/out-$name" ;;
  esac
  /usr/bin/time -f "%e %M" -o "$work/time.txt" taskset -c "$cores" "$@" > /dev/null
  cat "$work/time.txt" >> "$work/$name.txt"
}

rm -f "$work/quorvel.txt" "$work/vips.txt" "$work/vips-single.txt"
for run in 1 2 3 4 5; do
  measure quorvel
  measure vips
  measure vips-single
done

median() {  # median FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -n | sed -n 3p
}
qs=$(median "$work/quorvel.txt" 1); qk=$(median "$work/quorvel.txt" 2)
printf '%-56s %10s %10s %7s %12s %12s %7s\n' work "project s" "vips s" ratio "project MiB" "vips MiB" ratio
row() {  # row LABEL PEER
  ps=$(median "$work/$2.txt" 1); pk=$(median "$work/$2.txt" 2)
  awk -v l="$1" -v qs="$qs" -v ps="$ps" -v qk="$qk" -v pk="$pk" 'BEGIN {
    printf "%-56s %10.2f %10.2f %7.2f %12.0f %12.0f %7.2f\n", l, qs, ps, qs / ps, qk / 1024, pk / 1024, qk / pk }'
}
row "20 x 24 MP JPEG -> crop 80 %, half, q90 (vips crop+resize)" vips
row "  the same beside vips resize 0.4 alone (no crop)" vips-single
echo "work folder: $work (cores $cores)"

#!/bin/sh
# Thumbnail and RAW preview benchmarks against their peers, on synthetic files:
#   bash bench/run_pipeline_bench.sh <build folder> [work folder]
# Peers that are not installed (vipsthumbnail from libvips-tools, exiftool,
# dcraw) are skipped. Peak memory comes from /usr/bin/time -v when present.
set -eu
build=$1
work=${2:-$(mktemp -d)}
bench="$build/bench/bench_previews"
[ -x "$bench" ] || { echo "build bench_previews first: cmake --build $build --target bench_previews"; exit 2; }
mkdir -p "$work"
echo "work folder: $work"

[ -d "$work/jpegs" ] || "$bench" make-jpegs "$work/jpegs" 200 6000 4000
[ -d "$work/raws" ] || "$bench" make-raws "$work/raws" 50
# Every run reads the files from the page cache.
cat "$work"/jpegs/*.jpg "$work"/raws/*.dng > /dev/null

timed() {  # timed LABEL COUNT COMMAND...: wall time per file and peak memory
  label=$1; count=$2; shift 2
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || true
    read -r seconds kib < "$work/time.txt"
    awk -v l="$label" -v s="$seconds" -v n="$count" -v k="$kib" \
      'BEGIN { printf "%s: %.2f ms per file (%.2f s for %d), peak RSS %d KiB\n", l, 1000*s/n, s, n, k }'
  else
    start=$(date +%s.%N); "$@" > "$work/out.txt" 2> "$work/err.txt" || true; end=$(date +%s.%N)
    awk -v l="$label" -v a="$start" -v b="$end" -v n="$count" \
      'BEGIN { printf "%s: %.2f ms per file (%.2f s for %d)\n", l, 1000*(b-a)/n, b-a, n }'
  fi
}

echo "== thumbnails (200 × 24 MP JPEG)"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$bench" thumbnails "$work/jpegs" 2> "$work/time-v.txt"
  grep "Maximum resident set size" "$work/time-v.txt"
else
  "$bench" thumbnails "$work/jpegs"
fi
if command -v vipsthumbnail > /dev/null; then
  rm -rf "$work/vips"; mkdir -p "$work/vips"
  timed "vipsthumbnail -s 640 (one run)" 200 vipsthumbnail -s 640 -o "$work/vips/%s.png" "$work"/jpegs/*.jpg
else
  echo "vipsthumbnail: not installed, skipped"
fi

echo "== RAW display previews (50 DNG files with a full-size JPEG preview)"
"$bench" previews "$work/raws"
if command -v exiftool > /dev/null; then
  rm -rf "$work/exif"; mkdir -p "$work/exif"
  timed "exiftool -b -PreviewImage (one run)" 50 exiftool -q -b -PreviewImage -w "$work/exif/%f.jpg" "$work"/raws/*.dng
else
  echo "exiftool: not installed, skipped"
fi
if command -v dcraw > /dev/null; then
  rm -rf "$work/dcraw"; mkdir -p "$work/dcraw"
  timed "dcraw -e (one process per file)" 50 sh -c 'for f in "$0"/raws/*.dng; do dcraw -e -c "$f" > "$0/dcraw/$(basename "$f").jpg"; done' "$work"
else
  echo "dcraw: not installed, skipped"
fi

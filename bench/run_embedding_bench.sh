#!/usr/bin/env bash
# DINOv2-small embedding cost beside PyTorch's, on the full-size random-weight
# ViT-S/14 stand-in (the same weights: PyTorch runs the module the file was
# exported from, and the table shows how closely our token means match its):
#   bash bench/run_embedding_bench.sh <build folder> [work folder]
# A benchmark, never part of CI. Needs Debian's python3-torch and python3-onnx
# (not part of the build): the stand-in and PyTorch's side come from
# tests/fixtures/vit/make_vit_fixtures.py. PyTorch's products go through the
# system's BLAS: with the reference one that comes alone (no OpenBLAS), it runs
# some twenty times slower than it would for a user, so the script refuses it.
#
# Both sides run on one core (taskset), single-threaded, in turn, round after
# round; each run reports the median CPU time per image after a warm-up, and
# the table gives the median over the rounds. Peak RSS (/usr/bin/time -v) is
# that of a process preparing one input shape, and of one preparing all eight
# shapes the embedding pass can meet, running one image at each.
#   QUORVEL_BENCH_CORE    the core both sides are pinned to, default 2
#   QUORVEL_BENCH_ROUNDS  rounds per size, default 5
#   QUORVEL_BENCH_RUNS    timed images per run, default 10
set -euo pipefail

build=$(cd "${1:?usage: run_embedding_bench.sh <build folder> [work folder]}" && pwd)
work=${2:-$build/embedding-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
core=${QUORVEL_BENCH_CORE:-2}
rounds=${QUORVEL_BENCH_ROUNDS:-5}
runs=${QUORVEL_BENCH_RUNS:-10}
bench=$build/bench/embedding_bench
mkdir -p "$work/models"

if ! /usr/bin/python3 -c "import torch, onnx" 2>/dev/null; then
  echo "run_embedding_bench: needs python3-torch and python3-onnx (apt-get install python3-torch python3-onnx libopenblas0-pthread)" >&2
  exit 1
fi
blas=$(readlink -f /usr/lib/x86_64-linux-gnu/libblas.so.3 || true)
if [[ $blas == */blas/libblas.so.3* || -z $blas ]]; then
  echo "run_embedding_bench: PyTorch would use the reference BLAS ($blas); install an optimised one (apt-get install libopenblas0-pthread)" >&2
  exit 1
fi
[[ -x $bench ]] || { echo "build embedding_bench first: cmake --build $build --target embedding_bench" >&2; exit 2; }
generator=$here/tests/fixtures/vit/make_vit_fixtures.py
[[ -f $work/models/dinov2_small.onnx ]] || /usr/bin/python3 "$generator" --full-size "$work/models/dinov2_small.onnx" 2>/dev/null
# PyTorch's side: the module the stand-in was exported from, on one thread.
[[ -f $work/torch.json ]] || /usr/bin/python3 "$generator" --torch means "$work/torch.json" 2>/dev/null
# The program takes only the model file of its pinned digest; the stand-in's is given as a test's would be.
ORBISK_MODEL_SHA256=$(sha256sum "$work/models/dinov2_small.onnx" | cut -d' ' -f1)
export ORBISK_MODEL_SHA256

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_kib() {  # peak_kib COMMAND...: the largest resident size of the command, KiB
  /usr/bin/time -v -o "$work/time-v.txt" taskset -c "$core" "$@" > /dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time-v.txt"
}

echo "core $core, $rounds rounds of $runs images per side and size; CPU ms per image, medians"
printf "%-9s %10s %10s %8s %12s\n" size ours pytorch ratio "rel. error"
for size in 224x224 448x224; do
  : > "$work/ours.txt"
  : > "$work/torch.txt"
  error=
  for ((round = 0; round < rounds; ++round)); do
    read -r ms error < <(taskset -c "$core" "$bench" time "$work/models" "$size" "$runs" "$work/torch.json")
    echo "$ms" >> "$work/ours.txt"
    taskset -c "$core" /usr/bin/python3 "$generator" --torch time "${size%x*}" "${size#*x}" "$runs" 2>/dev/null \
      >> "$work/torch.txt"
  done
  ours=$(median < "$work/ours.txt")
  torch=$(median < "$work/torch.txt")
  awk -v s="$size" -v a="$ours" -v b="$torch" -v e="$error" \
    'BEGIN { printf "%-9s %10.1f %10.1f %8.2f %12s\n", s, a, b, a / b, e }'
done

echo "peak RSS, MiB"
printf "%-9s %10s %10s\n" shapes ours pytorch
for count in 1 8; do
  ours=$(peak_kib "$bench" shapes "$work/models" "$count")
  torch=$(peak_kib /usr/bin/python3 "$generator" --torch shapes "$count")
  awk -v c="$count" -v a="$ours" -v b="$torch" 'BEGIN { printf "%-9s %10.0f %10.0f\n", c, a / 1024, b / 1024 }'
done

#!/usr/bin/env bash
# DINOv2-small embedding speed beside PyTorch's, on the full-size random-weight
# ViT-S/14 stand-in:
#   bash bench/run_embedding_bench.sh <build folder> [work folder]
# Needs Debian's python3-torch and python3-onnx (not part of the build): the
# stand-in and PyTorch's figures come from tests/fixtures/vit/make_vit_fixtures.py.
set -euo pipefail

build=${1:?usage: run_embedding_bench.sh <build folder> [work folder]}
work=${2:-$build/embedding-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
generator=$here/tests/fixtures/vit/make_vit_fixtures.py
mkdir -p "$work"

if ! /usr/bin/python3 -c "import torch, onnx" 2>/dev/null; then
  echo "run_embedding_bench: needs python3-torch and python3-onnx (apt-get install python3-torch python3-onnx)" >&2
  exit 1
fi
[[ -f $work/dinov2_standin.onnx ]] || /usr/bin/python3 "$generator" --full-size "$work/dinov2_standin.onnx" 2>/dev/null
[[ -f $work/torch.json ]] || /usr/bin/python3 "$generator" --time "$work/torch.json" 2>/dev/null
"$build/bench/embedding_bench" "$work/dinov2_standin.onnx" "$work/torch.json"

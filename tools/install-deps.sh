#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with, then the
# front end's npm packages. Quick when everything is already there: it asks dpkg
# first and calls apt only for what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  # imaging
  libraw-dev libheif-dev libde265-dev libjpeg62-turbo-dev liblcms2-dev libpng-dev
  libtiff-dev libwebp-dev libavif-dev libexiv2-dev zlib1g-dev libdeflate-dev
  libopencv-dnn-dev libopencv-imgproc-dev libopencv-core-dev
  # the DINOv2-small engine: ONNX parsing and shape inference, matrix products
  libonnx-dev libprotobuf-dev libdnnl-dev
  # oneDNN's CMake package looks for OpenCL, which its package only recommends
  ocl-icd-opencl-dev
  # network, crypto, compression, formats, threads
  libcurl4-openssl-dev libsodium-dev libbrotli-dev brotli libexpat1-dev
  libtbb-dev nlohmann-json3-dev
  # desktop shell and its end-to-end driving
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth xdotool dbus-x11
  fonts-noto-cjk fonts-noto-color-emoji
  # independent readers used by tests, and update signing
  libimage-exiftool-perl exiv2 libjpeg-turbo-progs libtiff-tools webp imagemagick minisign
  libvips-tools libheif-examples libavif-bin
  # the Debian package: its library dependencies (dpkg-shlibdeps needs file), and its checks
  # (hardening-check is devscripts', man reads the manual page)
  dpkg-dev file desktop-file-utils appstream lintian devscripts man-db
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The front end's packages, and the WebDriver client of the end-to-end tests.
for dir in "$here/ui" "$here/tests/e2e"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.install-stamp"
    if [[ ! -f "$stamp" || "$dir/package-lock.json" -nt "$stamp" ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      touch "$stamp"
    fi
  fi
done

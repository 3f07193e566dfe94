#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the fuzzers, the local backend emulator
# and the benchmarks need. Idempotent and quick when everything is present: it only calls
# apt-get when a package is missing. Works as root, or as a user with sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld dpkg-dev binutils
  g++ clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libcurl4-openssl-dev libwebsockets-dev rapidjson-dev libabsl-dev libfmt-dev
  python3 python3-aiohttp python3-cryptography openssl
  nodejs
  iproute2 nftables
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libgstreamer-plugins-bad1.0-dev libnice-dev coturn python3-aiortc
  libsamplerate0-dev libopus-dev libpulse-dev pulseaudio pulseaudio-utils libfftw3-dev
  libwebrtc-audio-processing-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds the shared library in Release and runs the demo when there is one.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"
configure build/release -DCMAKE_BUILD_TYPE=Release -DQNV_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j "$jobs"
echo "Shared library: $root/build/release/Source/libqnvsdk.so"
echo "Public headers: $root/Include"
if [ -x "$root/build/release/Demo/qnv_demo" ]; then
  "$root/build/release/Demo/qnv_demo"
fi

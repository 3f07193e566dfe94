#!/usr/bin/env bash
# Installs what is missing, builds the shared library in Release and runs the C demo against it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"
configure build/release -DCMAKE_BUILD_TYPE=Release -DQNV_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j "$jobs"
echo "Shared library: $root/build/release/Source/libqnvsdk.so"
echo "Public headers: $root/Include"
"$root/build/release/Demo/qnv_demo"

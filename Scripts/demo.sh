#!/usr/bin/env bash
# Installs what is missing, builds the shared library in Release and runs the C demo against it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"
configure build/release -DCMAKE_BUILD_TYPE=Release -DQNV_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j "$jobs"
echo "Shared library: $root/build/release/Source/libqnvsdk.so"
echo "Public headers: $root/Include"
# The deployment's settings: where the services are. These addresses are placeholders; point them at
# a backend (or at Tools/BackendEmulator, with its authority as [HTTP] CaCertificateFile).
settings="$root/build/release/qnv-demo-settings.ini"
cat > "$settings" <<'INI'
[FriendZelkId]
BaseUrl="https://127.0.0.1:8443"
[AccountsZelkId]
BaseUrl="https://127.0.0.1:8443"
[QNVAuth]
BaseUrl="https://127.0.0.1:8443"
INI
QNV_CONFIG_FILE="$settings" "$root/build/release/Demo/qnv_demo"

#!/usr/bin/env bash
# Runs the demo program (or other programs that read the same settings, one after the other)
# against a backend emulator of its own.
#
#   Demo/run_against_emulator.sh [--check-output] DEMO_BINARY
#   Demo/run_against_emulator.sh PROGRAM...
#
# Starts Tools/BackendEmulator on 127.0.0.1 in a temporary state directory, writes the settings
# file that QNV_CONFIG_FILE names (the SDK configuration's address and the emulator's test CA as
# the only trusted authority: certificate checks stay on), hands the demo the test client and the
# test account that the emulator generated at its start (read from its state file, passed in the
# environment, never on a command line), runs the demo and exits with its status (several
# programs: the first status that is not 0). The emulator is stopped and the directory removed on
# every way out, an interrupt included.
#
# --check-output: the demo's output is also kept and searched for every token the emulator issued
# during the run; the run fails when one shows up, or when the output names no logged-in product
# user.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
python=/usr/bin/python3

check_output=0
if [ "${1:-}" = --check-output ]; then
  check_output=1
  shift
fi
if [ $# -lt 1 ] || { [ $check_output -eq 1 ] && [ $# -ne 1 ]; }; then
  echo "usage: $0 [--check-output] DEMO_BINARY | $0 PROGRAM..." >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qnv-demo.XXXXXX")
cleanup() {
  "$root/Tools/BackendEmulator/run_fixture.sh" stop "$work/emulator" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$root/Tools/BackendEmulator/run_fixture.sh" start "$work/emulator" >/dev/null
state=$work/emulator/state.json

# One value of the state file per line: base URL, CA file, then the generated client and account.
mapfile -t values < <("$python" - "$state" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
oauth = state["services"]["oauth"]
client, account = oauth["client"], oauth["account"]
for value in ("https://127.0.0.1:%d" % state["port"], state["ca_cert"], client["id"], client["secret"],
              account["username"], account["password"]):
    if "\n" in value:
        raise SystemExit("a state value holds a line break")
    print(value)
PY
)
[ ${#values[@]} -eq 6 ] || { echo "the emulator's state file lacks the test client or account" >&2; exit 1; }

settings=$work/settings.ini
umask 077
cat > "$settings" <<INI
[SDKConfig]
BaseUrl="${values[0]}"
[AccountsZelkId]
BaseUrl="${values[0]}"
[HTTP]
CaCertificateFile=${values[1]}
INI

export QNV_CONFIG_FILE=$settings
export QNV_DEMO_CLIENT_ID=${values[2]}
export QNV_DEMO_CLIENT_SECRET=${values[3]}
export QNV_DEMO_USERNAME=${values[4]}
export QNV_DEMO_PASSWORD=${values[5]}
# The sandbox and machine id of this run stay in the temporary directory.
export XDG_DATA_HOME=$work/data

if [ $check_output -eq 0 ]; then
  for program in "$@"; do
    "$program"
  done
  exit 0
fi
demo=$1

status=0
"$demo" > "$work/output.txt" 2>&1 || status=$?
cat "$work/output.txt"
[ $status -eq 0 ] || exit $status
"$python" - "$state" "$work/output.txt" <<'PY'
import json, re, ssl, sys, urllib.request
state = json.load(open(sys.argv[1]))
output = open(sys.argv[2], encoding="utf-8", errors="replace").read()
context = ssl.create_default_context(cafile=state["ca_cert"])
url = "https://127.0.0.1:%d/__control/service/tokens/issued" % state["port"]
with urllib.request.urlopen(url, context=context, timeout=10) as answer:
    tokens = json.load(answer)["tokens"]
if not tokens:
    raise SystemExit("the emulator issued no token: the demo never logged in")
leaked = [t for t in tokens if t and t in output]
if leaked:
    raise SystemExit("the demo's output holds %d token(s) issued by the emulator" % len(leaked))
if not re.search(r"^  logged in product user \S+, status 2, 1 product users logged in$", output, re.MULTILINE):
    raise SystemExit("the demo's output shows no logged-in product user")
print("checked: the output holds none of the %d token(s) the emulator issued" % len(tokens))
PY

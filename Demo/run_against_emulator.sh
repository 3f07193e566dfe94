#!/usr/bin/env bash
# Runs the demo program (or other programs that read the same settings, one after the other)
# against a backend emulator of its own.
#
#   Demo/run_against_emulator.sh [--check-output] DEMO_BINARY [--verbose]
#   Demo/run_against_emulator.sh PROGRAM...
#
# Starts Tools/BackendEmulator on 127.0.0.1 in a temporary state directory, writes the settings
# file that QNV_CONFIG_FILE names (the SDK configuration's address, the friends service's, and the
# emulator's test CA as the only trusted authority: certificate checks stay on), hands the demo the
# test client and the test account that the emulator generated at its start (read from its state
# file) and a second account that the emulator's account service adds for the run with a password
# of its own making (its control operation "oauth/accounts/add", linked to a product user of its
# own through "qnvauth/map"), all passed in the environment, never on a command line, with the
# emulator's plain-HTTP port on 127.0.0.1 for the part the social overlay plays
# (Demo/demo_overlay.c); runs the demo and exits with its status (several programs: the first
# status that is not 0). The emulator is stopped and the directory removed on every way
# out, an interrupt included.
#
# --check-output: the demo's output is also kept and searched for every token the emulator issued
# during the run; the run fails when one shows up, when the output lacks a step's results, or when
# the library printed a warning or an error.
# --refuse-step N (1 to 7): the emulator is first scripted to refuse what step N asks of it; the run
# passes only when the demo then fails, naming step N as the first that failed and starting no
# later step but the last (which releases what was made), still with no token in its output.
set -euo pipefail

# The run gets a network namespace of its own: loopback, where the emulator listens, and a pair
# of linked interfaces with private addresses that exist only inside it, on which the demo's two
# peers gather their ICE candidates (the library leaves loopback out, as a game's network always has
# another interface). Nothing of it reaches the machine's network. Without a namespace the run
# stops here rather than have the peers talk over the machine's own interfaces. A mount namespace
# too: the run's own host table names the media server as a deployment does (below).
if [ -z "${QNV_DEMO_NAMESPACE:-}" ]; then
  if ! unshare -rnm true 2>/dev/null; then
    echo "the demo needs a network and a mount namespace of its own (unshare -rnm), which this machine" \
      "refuses; run it as root or enable unprivileged user namespaces" >&2
    exit 1
  fi
  export QNV_DEMO_NAMESPACE=1
  exec unshare -rnm "${BASH_SOURCE[0]}" "$@"
fi
ip link set lo up
ip link add qnvdemo0 type veth peer name qnvdemo1
ip addr add 10.201.0.1/24 dev qnvdemo0
ip addr add 10.201.0.2/24 dev qnvdemo1
ip link set qnvdemo0 up
ip link set qnvdemo1 up

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
python=/usr/bin/python3

check_output=0
refuse_step=0
if [ "${1:-}" = --check-output ]; then
  check_output=1
  shift
fi
if [ $check_output -eq 1 ] && [ "${1:-}" = --refuse-step ] && [[ ${2:-} =~ ^[1-7]$ ]]; then
  refuse_step=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--check-output [--refuse-step N]] DEMO_BINARY [--verbose] | $0 PROGRAM..." >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qnv-demo.XXXXXX")
# The media server under its own host name, an instance of the media service's domain in region
# us-east-1, which this run's host table alone resolves, to the emulator's loopback listener: the
# voice room's analytics then find the region in the address, as they do with a deployment's.
media_host=0f3c2a91-7d4e-4b8a-9c1e-5a6b7c8d9e0f-use1.media.zelkgames.com
{ cat /etc/hosts; echo "127.0.0.1 $media_host"; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
cleanup() {
  "$root/Tools/BackendEmulator/run_fixture.sh" stop "$work/emulator" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A test run's shared RSA keys (QNV_EMULATOR_KEY_CACHE, made by the test fixture) spare the
# emulator making its own at its start.
fixture_options=(--http)
if [ -n "${QNV_EMULATOR_KEY_CACHE:-}" ]; then
  fixture_options+=(--key-cache "$QNV_EMULATOR_KEY_CACHE")
fi
# The media service's plane and the STUN server listen on the namespace's first private address,
# where the voice rooms' connections gather (step 6) and the NAT query probes (step 5).
QNV_EMULATOR_MEDIA_ADDRESS=10.201.0.1 QNV_EMULATOR_MEDIA_HOST=$media_host "$root/Tools/BackendEmulator/run_fixture.sh" start "$work/emulator" "${fixture_options[@]}" >/dev/null
state=$work/emulator/state.json

# One value per line: base URL, CA file, plain-HTTP port, the generated client and account, then
# the second account, which the account service adds now.
mapfile -t values < <("$python" - "$state" <<'PY'
import json, ssl, sys, urllib.request
state = json.load(open(sys.argv[1]))
oauth = state["services"]["oauth"]
client, account = oauth["client"], oauth["account"]
base = "https://127.0.0.1:%d" % state["port"]
context = ssl.create_default_context(cafile=state["ca_cert"])
def control(operation, body):
    request = urllib.request.Request(base + "/__control/service/" + operation, data=json.dumps(body).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        return json.load(answer)
second = control("oauth/accounts/add", {})
# Linked to a product user of its own, as the test account is from the start.
second_user = control("qnvauth/map", {"provider": "zelkgames", "id": second["id"]})["user"]
for value in (base, state["ca_cert"], str(state["http_port"]), client["id"], client["secret"],
              account["username"], account["password"], second["username"], second["password"],
              account["id"], second["id"], second_user):
    if "\n" in value:
        raise SystemExit("a state value holds a line break")
    print(value)
PY
)
[ ${#values[@]} -eq 12 ] || { echo "the emulator's state file lacks the test client or an account" >&2; exit 1; }

# The audio devices are the virtual ones: A's voice is the default input's 440 Hz tone, and B gets
# an input and an output of its own ("PlayerB", which the demo chooses for B), so that neither
# player's playback is the other's echo.
settings=$work/settings.ini
umask 077
cat > "$settings" <<INI
[SDKConfig]
BaseUrl="${values[0]}"
[AccountsZelkId]
BaseUrl="${values[0]}"
[FriendZelkId]
BaseUrl="${values[0]}/friend"
[SDKAnalytics]
BaseUrl="${values[0]}/analytics/"
[HTTP]
CaCertificateFile=${values[1]}
[/Script/LinuxRuntimeSettings.LinuxRuntimeSettings]
AudioDeviceBackend=Virtual
AudioVirtualInputToneHz=440
AudioVirtualDevices=PlayerB
INI
# The request budgets of the services the demo calls, as a deployment's configuration gives them:
# without them the library warns of each one it had to make up.
budgets=(ConnectClient:LoginAccount PresenceClient:SetPresence UserInfoClient:QueryUserInfo
         FriendClient:QueryFriends,SendFriendInvite,AcceptFriendInvite
         LobbyClient:CreateLobby,UpdateLobby,FindLobby,JoinLobby,LeaveLobby,DestroyLobby)
for budget in "${budgets[@]}"; do
  service=${budget%%:*}
  printf '[RateLimiter.%s]\nMessageCount=300\nTimeIntervalInSeconds=60.0\n' "$service" >> "$settings"
  # A section per operation: a later line of the same key in this file replaces the one before.
  IFS=, read -ra operations <<< "${budget#*:}"
  for operation in "${operations[@]}"; do
    printf '[RateLimiter.%s.%s]\nMessageCount=300\nTimeIntervalInSeconds=60.0\nOperation=%s\n' \
      "$service" "$operation" "$operation" >> "$settings"
  done
done

export QNV_CONFIG_FILE=$settings
export QNV_DEMO_EMULATOR_HTTP_PORT=${values[2]}
export QNV_DEMO_CLIENT_ID=${values[3]}
export QNV_DEMO_CLIENT_SECRET=${values[4]}
export QNV_DEMO_USERNAME=${values[5]}
export QNV_DEMO_PASSWORD=${values[6]}
export QNV_DEMO_SECOND_USERNAME=${values[7]}
export QNV_DEMO_SECOND_PASSWORD=${values[8]}
# The sandbox and machine id of this run stay in the temporary directory.
export XDG_DATA_HOME=$work/data

if [ $check_output -eq 0 ]; then
  # One program with options of its own (the demo's --verbose).
  if [ $# -ge 2 ] && [[ $2 == --* ]]; then
    "$@"
    exit 0
  fi
  for program in "$@"; do
    "$program"
  done
  exit 0
fi
# The media service's plane answers the voice room's connectivity checks (step 6), as a media
# server does.
"$python" - "$state" <<'PY'
import json, ssl, sys, urllib.request
state = json.load(open(sys.argv[1]))
context = ssl.create_default_context(cafile=state["ca_cert"])
request = urllib.request.Request("https://127.0.0.1:%d/__control/service/media/stun" % state["port"],
                                 data=json.dumps({"answer": True}).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, context=context, timeout=10).close()
PY
if [ $refuse_step -ne 0 ]; then
  # What each step asks of a service, refused: A's account locked; A's friend list answered 403;
  # A's presence updates answered 403; B's lobby join and leave answered with the lobby service's
  # refusal; every peer-to-peer signal dropped on its way through messaging; every join of the media
  # service denied.
  "$python" - "$state" "$refuse_step" "${values[9]}" "${values[11]}" <<'PY'
import json, ssl, sys, urllib.request
state = json.load(open(sys.argv[1]))
step, account, second_user = int(sys.argv[2]), sys.argv[3], sys.argv[4]
context = ssl.create_default_context(cafile=state["ca_cert"])
def control(path, body):
    request = urllib.request.Request("https://127.0.0.1:%d/__control/%s" % (state["port"], path),
                                     data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, context=context, timeout=10).close()
forbidden = {"status": 403, "json": {"errorCode": "errors.com.zelkgames.common.insufficient_scopes",
                                     "errorMessage": "refused for the demo's test", "numericErrorCode": 1023}}
lobby_refusal = {"user": second_user, "errorCode": "errors.com.zelkgames.lobbies.operation_not_allowed",
                 "statusCode": 403}
refusals = {
    1: [("service/oauth/accounts/error", {"account": account, "error": "locked"})],
    2: [("script", {"method": "GET", "path": "/friend/v1/" + account, "answers": [forbidden]})],
    3: [("script", {"method": "PATCH", "path": "/presence/v1/{ns}/%s/presence/{connectionId}" % account,
                    "answers": [forbidden] * 20})],
    4: [("service/lobby/socket/error", dict(lobby_refusal, name="join"))],
    5: [("service/messaging/p2p", {"action": "drop", "count": 1000})],
    6: [("service/media/join", {"action": "deny", "count": 1000})],
    7: [("service/lobby/socket/error", dict(lobby_refusal, name="leave"))],
}
for path, body in refusals[step]:
    control(path, body)
PY
fi

status=0
"$@" > "$work/output.txt" 2>&1 || status=$?
cat "$work/output.txt"
if [ $refuse_step -eq 0 ]; then
  [ $status -eq 0 ] || exit $status
elif [ $status -eq 0 ]; then
  echo "the demo passed though the emulator refused step $refuse_step" >&2
  exit 1
fi
"$python" - "$state" "$work/output.txt" "$refuse_step" <<'PY'
import json, re, ssl, sys, urllib.request
state = json.load(open(sys.argv[1]))
output = open(sys.argv[2], encoding="utf-8", errors="replace").read()
refused = int(sys.argv[3])
context = ssl.create_default_context(cafile=state["ca_cert"])
url = "https://127.0.0.1:%d/__control/service/tokens/issued" % state["port"]
with urllib.request.urlopen(url, context=context, timeout=10) as answer:
    tokens = json.load(answer)["tokens"]
if not tokens:
    raise SystemExit("the emulator issued no token: the demo never logged in")
leaked = [t for t in tokens if t and t in output]
if leaked:
    raise SystemExit("the demo's output holds %d token(s) issued by the emulator" % len(leaked))
if refused:
    failed = [int(n) for n in re.findall(r"^step ([1-7]) failed \(", output, re.MULTILINE)]
    started = [int(n) for n in re.findall(r"^== ([1-7])\. ", output, re.MULTILINE)]
    if not failed or failed[0] != refused:
        raise SystemExit("the demo named step(s) %s as failed, not step %d first" % (failed, refused))
    if [n for n in started if refused < n < 7]:
        raise SystemExit("the demo went on past the refused step %d" % refused)
    if not re.search(r"^demo failed in [0-9.]+ s$", output, re.MULTILINE):
        raise SystemExit("the demo's output lacks its closing line")
    print("checked: step %d failed and named itself; no token in the output" % refused)
    raise SystemExit(0)
if len(re.findall(r"^  [AB]  QNV_Connect_Login +QNV_Success +product user \S+$", output, re.MULTILINE)) != 2:
    raise SystemExit("the demo's output shows no two logged-in product users")
if not re.search(r"^demo finished: every step gave the expected answer in [0-9.]+ s$", output, re.MULTILINE):
    raise SystemExit("the demo's output lacks its closing line")
# Against an emulator that serves what a deployment does, the library has nothing to warn of.
complaints = re.findall(r"^     log \[\w+\] (?:warning|error|fatal): .*$", output, re.MULTILINE)
if complaints:
    raise SystemExit("the library warned or failed on a correct set-up:\n" + "\n".join(complaints))
print("checked: the output holds none of the %d token(s) the emulator issued" % len(tokens))
PY

"""The lobby service's WebSocket: the requests over the lobby store (services/lobby.py) that a
connected product user makes, the notifications pushed to the other members, and the socket's
test controls.

The lobby WebSocket (GET /lobby/v1/{deployment}/ws with an upgrade): "Authorization: Bearer" an
issued product-user token (401 otherwise) of the path's deployment (403 otherwise), which names
the acting user; of the offered sub-protocols "wss" is chosen. Each text frame is a request
{"name", "requestId", "payload"} answered with {"name": "success" | "lobbyinfo" | "error",
"requestId", "payload"?}; an error payload is {"statusCode", "errorCode", "errorMessage"}. A request id already answered on the user's
connections gets the same answer again, applied once. Requests over the store:
  create {"lobbyId"?, "options"}          a new lobby owned by the user, a fresh lock -> lobbyinfo;
                                          an id already stored answers session_exists
  join {"lobbyId", "lock"?}               adds the user; "memberjoined" to the others -> lobbyinfo;
                                          a lobby neither advertised nor joinable through presence
                                          takes only users invited to it (operation_not_allowed)
  leave {"lobbyId"}                       removes the user; "memberleft" to the others -> success
  delete {"lock", "lobbyId"}              the owner with the lock; "memberleft" (lobbyclosed)
  heartbeat {"lobbyId", "lock"?}          a member; a lock given must be the lobby's -> success
  recover {"lock", "lobbyId", "options", "lobbyData", "memberData"}  re-creates a lost lobby owned
                                          by the user, with the lock given -> lobbyinfo; a stored
                                          lobby answers session_exists
  read {"lobbyId"}                        a member -> lobbyinfo
  lobbydata {"lock", "lobbyId", "lobbyData", "memberData"?}  owner: attributes replaced;
                                          "lobbydatachange" (and "memberdatachange") to the others
  settings {"lobbyId", "lock", "options"}  owner: settings replaced; "lobbysettingschange"
  memberdata {"lobbyId", "data"}          the user's own data; "memberdatachange" to the others
  kick {"lock", "lobbyId", "puid"}        owner: "memberleft" "kicked" to all; with "invite_only"
                                          the kicked user's joins are refused
  promotetoowner {"lock", "lobbyId", "puid"}  owner: "proposeownership" with a fresh lock to the
                                          target; its "acceptownership" {"lock", "lobbyId"} makes
                                          it the owner and pushes "ownershipchange" to the others
  modifymember {"lock", "lobbyId", "puid", "muted"}  owner of a lobby with a voice room
  createinvite {"lock"?, "lobbyId", "puid"}  a member invites a non-member of a lobby that takes
                                          invites: the invite is stored (from the user) and a
                                          trusted "lobbyinvite" {"inviteId"} pushed to "puid"
                                          through messaging; else "invite_failed"; "puid" no
                                          product user the authentication service knows:
                                          "player_id_invalid"
  deleteinvite {"lobbyId", "puid"}        "puid" must be the user: its invites to the lobby go
                                          (no lobby or membership needed); none: invite_not_found
Any other name answers "bad_request".
The acting member is the token's user. "lobbydata", "settings", "kick", "modifymember",
"promotetoowner" and "delete" need the owner with the current lock: a stale lock answers
"invalid_lock", a member "not_allowed_to_modify_players". A full lobby answers a join with
"too_many_players". At most 64 lobby and 64 member attributes, keys of at most 64 characters and
string values of at most MAX_ATTRIBUTE_TEXT characters, else "invalid_memberdata"; "modifymember"
without a voice room answers "voice_not_enabled".
Unknown lobbies answer "errors.com.zelkgames.lobbies.session_not_found", a stale lock
"...invalid_lock", a non-member acting on a lobby "...operation_not_allowed", a target who is no
member "...player_id_invalid": codes of the backend's table, never one the library would not know.
A "lobbyinfo" carries the lock in "privateData" only for the owner.

Socket controls (POST /__control/service/lobby/socket/<action>, "user" the product user):
  withhold    {"user", "name", "count"?}   the next requests of that name are applied, not answered
  delay       {"user", "name", "seconds", "count"?}  the next requests of that name are applied at
              once and answered that many seconds later; the connection reads on meanwhile
  error       {"user", "name", "errorCode", "statusCode"?, "count"?}  answered with that error,
              not applied
  close       {"user", "code"?, "reason"?} closes the user's connections now
  cut         {"user", "name", "when": "before" | "after", "abort"?, "code"?, "reason"?, "count"?}
              the next requests of that name cut their connection before they are applied, or
              after (applied and kept as answered, not sent): closed with the code (1000 by
              default) or, with "abort": true, dropped without a close
  refuse      {"status"}                   the next upgrade is answered with that HTTP status
  abort       {"count"?}                   the next upgrades are cut before they are answered
  push        {"user", "text"} or {"user", "name", "payload"}  a raw text, or the notification of
              that name, to the user's connections -> {"sent": n}; "fragments" (byte counts) cuts
              it into a text frame and continuations
  fragment    {"user", "name", "fragments", "count"?}  the next answers to requests of that name go
              cut at those byte counts into a text frame and continuations
  forget      {"deployment", "lobbyId"}    the store loses the lobby -> {"forgotten"}
  lobbies     {"deployment"}               the ids of the deployment's stored lobbies -> {"lobbies"}
  lobby       {"deployment", "lobbyId"}    a lobby's members, owner, lock holder and attributes ->
              {"members", "owner", "lockHolder", "attributes", "memberData"} or {"lobby": null}
  connections (GET)                        the log of every connection: path, upgrade headers
              (the token shown as its owner), protocol, frames {"time", "text"} both ways, close
  reset       forgets the connections, their controls and answers
"""

import asyncio
import itertools
import json
import numbers
import secrets
import time

from aiohttp import WSMsgType, web

from .. import issued_tokens
from ..websockets import CONTINUATION, TEXT, frame

from .. import routes as r
from . import mediaservice, messaging, qnvauth, wire
from .lobby import (INVITE_MESSAGE, MAX_ATTRIBUTE_KEY, MAX_ATTRIBUTE_TEXT, MAX_ATTRIBUTES, _counter, _hard_muted, _invited, _invites,
                    _kicked, _lobbies, _proposed, _room_of, _text, _without_lock)

SOCKET_PATH = "/lobby/v1/{deployment}/ws"
_socket = {}


def _socket_reset() -> None:
    _socket.clear()
    _socket.update({"connections": [], "answers": {}, "withhold": {}, "errors": {}, "cuts": {}, "delays": {}, "fragments": {}, "later": set(), "refuse": [], "abort": 0,
                    "numbers": itertools.count(1)})


_socket_reset()


def _socket_error(status: int, code: str, message: str) -> dict:
    return {"statusCode": status, "errorCode": f"errors.com.zelkgames.lobbies.{code}", "errorMessage": message}


def _lobby_info(document: dict, user: str, host: str) -> dict:
    info = _without_lock(document, user)
    if "room" not in info and info["publicData"].get("settings", {}).get("allowConferenceRoom"):
        info["room"] = _room_of(document, user, host)
    return info


async def _push(deployment: str, users, name: str, payload: dict) -> None:
    text = json.dumps({"name": name, "payload": payload})
    for connection in list(_socket["connections"]):
        if connection["user"] in users and connection["deployment"] == deployment and connection["ws"] is not None:
            await _send(connection, text)


async def _send(connection: dict, text: str, fragments=None) -> None:
    ws = connection["ws"]
    if ws is None or ws.closed:
        return
    connection["log"]["frames"].append({"time": time.time(), "from": "service", "text": text})
    if not fragments:
        await ws.send_str(text)
        return
    # Cut at the byte counts given, which may split a character: a text frame and continuations.
    data, pieces, start = text.encode("utf-8"), [], 0
    for size in fragments:
        pieces.append(data[start:start + size])
        start += size
    pieces.append(data[start:])
    transport = connection["transport"]
    for index, piece in enumerate(pieces):
        transport.write(frame(TEXT if index == 0 else CONTINUATION, piece, index == len(pieces) - 1))


def _fragment_sizes(payload: dict) -> list:
    sizes = payload.get("fragments")
    if sizes is None:
        return []
    if not isinstance(sizes, list) or not all(isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in sizes):
        raise ValueError("fragments is a list of byte counts")
    return sizes


OWNER_ONLY = ("lobbydata", "settings", "kick", "modifymember", "promotetoowner", "delete")
# Every request name the service knows; any other is refused, never taken as done.
REQUESTS = ("create", "join", "leave", "heartbeat", "recover", "read", "memberdata", "acceptownership", "createinvite",
            "deleteinvite") + OWNER_ONLY


def _settings_of(options: dict, base: dict) -> dict:
    """The stored settings with the members an "options" object of create or settings gives."""
    settings = dict(base)
    if isinstance(options.get("maxPlayers"), int):
        settings["maxPublicPlayers"] = options["maxPlayers"]
    for name in ("shouldAdvertise", "allowJoinViaPresence", "allowReadById", "allowInvites", "allowMigration",
                 "allowConferenceRoom"):
        if isinstance(options.get(name), bool):
            settings[name] = options[name]
    if options.get("rejoinAfterKick") in ("open", "invite_only"):
        settings["rejoinAfterKick"] = options["rejoinAfterKick"]
    return settings


def _attributes_fit(attributes: dict) -> bool:
    if len(attributes) > MAX_ATTRIBUTES:
        return False
    for name, value in attributes.items():
        if len(name) - 2 > MAX_ATTRIBUTE_KEY or (isinstance(value, str) and len(value) > MAX_ATTRIBUTE_TEXT):
            return False
    return True


def _member_entry(document: dict, user: str) -> dict:
    members = document.setdefault("memberData", {}).setdefault("memberData", {})
    return members.setdefault(user, {"data": {}, "platform": "linux"})


async def _apply_owner(document: dict, deployment: str, user: str, name: str, payload: dict):
    """A request only the owner with the lock makes."""
    public = document["publicData"]
    players = public["publicPlayers"]
    others = [p for p in players if p != user]
    lobby_id = public["id"]
    if name == "lobbydata":
        data = payload.get("lobbyData") if isinstance(payload.get("lobbyData"), dict) else {}
        member = payload.get("memberData") if isinstance(payload.get("memberData"), dict) else None
        if not _attributes_fit(data) or (member is not None and not _attributes_fit(member)):
            return "error", _socket_error(400, "invalid_memberdata", "attributes over their bounds")
        public["attributes"] = data
        await _push(deployment, others, "lobbydatachange", {"lobbyId": lobby_id, "attributes": data})
        if member is not None:
            _member_entry(document, user)["data"] = member
            await _push(deployment, others, "memberdatachange", {"lobbyId": lobby_id, "puid": user, "memberData": {"data": member}})
        return "success", None
    if name == "settings":
        options = payload.get("options") if isinstance(payload.get("options"), dict) else {}
        public["settings"] = _settings_of(options, public["settings"])
        if isinstance(options.get("bucket"), str):
            public["bucket"] = options["bucket"]
        settings = public["settings"]
        await _push(deployment, others, "lobbysettingschange", {"lobbyId": lobby_id, "settings": {
            "maxPlayers": settings["maxPublicPlayers"], "shouldAdvertise": settings["shouldAdvertise"],
            "allowJoinViaPresence": settings["allowJoinViaPresence"], "allowReadById": settings["allowReadById"],
            "allowInvites": settings["allowInvites"]}})
        return "success", None
    target = payload.get("puid")
    if name == "delete":
        del _lobbies[(deployment, lobby_id)]
        await _push(deployment, others, "memberleft", {"lobbyId": lobby_id, "puid": user, "reason": "lobbyclosed"})
        return "success", None
    if target not in players:
        return "error", _socket_error(404, "player_id_invalid", "the target is no member")
    if name == "kick":
        players.remove(target)
        public["totalPlayers"] = len(players)
        _kicked.setdefault((deployment, lobby_id), set()).add(target)
        await _push(deployment, players + [target], "memberleft", {"lobbyId": lobby_id, "puid": target, "reason": "kicked"})
        return "success", None
    if name == "modifymember":
        if not public["settings"].get("allowConferenceRoom"):
            return "error", _socket_error(400, "voice_not_enabled", "the lobby has no voice room")
        if not isinstance(payload.get("muted"), bool):
            return "error", _socket_error(400, "bad_request", "muted is a boolean")
        _hard_muted.setdefault((deployment, lobby_id), {})[target] = payload["muted"]
        return "success", None
    # promotetoowner: the target is offered a fresh lock; the owner's lock stands until it accepts.
    fresh = secrets.token_hex(8)
    _proposed[(deployment, lobby_id, target)] = fresh
    await _push(deployment, [target], "proposeownership", {"lobbyId": lobby_id, "newLock": fresh})
    return "success", None


async def _apply(connection: dict, name: str, payload: dict):
    """(answer name, answer payload) of a request applied to the store."""
    user, deployment, host = connection["user"], connection["deployment"], connection["host"]
    if name not in REQUESTS:
        return "error", _socket_error(400, "bad_request", f"no request is named {name!r}")
    if name == "create":
        options = payload.get("options") if isinstance(payload.get("options"), dict) else {}
        lobby_id = payload.get("lobbyId") or secrets.token_hex(16)
        # A create never takes a stored lobby's place: its owner and members would lose it.
        if (deployment, lobby_id) in _lobbies:
            return "error", _socket_error(409, "session_exists", "a lobby has that id")
        settings = _settings_of(options, {"maxPublicPlayers": options.get("maxPublicPlayers", 4), "allowInvites": True,
                                          "shouldAdvertise": True, "allowReadById": True, "allowJoinViaPresence": True,
                                          "allowJoinInProgress": True, "allowConferenceRoom": False,
                                          "allowMigration": True, "rejoinAfterKick": "open"})
        document = {"publicData": {"deployment": deployment, "id": lobby_id, "bucket": options.get("bucket", "default"),
                                   "settings": settings, "totalPlayers": 1,
                                   "openPublicPlayers": settings["maxPublicPlayers"] - 1, "publicPlayers": [user],
                                   "started": False, "attributes": {}, "owner": user},
                    "privateData": {"index": 0, "lock": secrets.token_hex(8), "invites": [], "historicalPlayers": []},
                    "memberData": {"memberData": {user: {"data": {}, "platform": "linux"}}}, "name": "lobby"}
        _lobbies[(deployment, lobby_id)] = document
        return "lobbyinfo", _lobby_info(document, user, host)
    if name == "recover":
        return _recover(deployment, user, payload, host)
    if name == "deleteinvite":
        return _delete_invite(deployment, user, payload)
    document = _lobbies.get((deployment, payload.get("lobbyId")))
    if document is None:
        return "error", _socket_error(404, "session_not_found", "no such lobby")
    public = document["publicData"]
    players = public["publicPlayers"]
    lock = (document.get("privateData") or {}).get("lock")
    if name == "acceptownership" and user in players:
        proposed = _proposed.pop((deployment, public["id"], user), None)
        if proposed is None or payload.get("lock") != proposed:
            return "error", _socket_error(409, "invalid_lock", "no such proposal")
        public["owner"] = user
        document["privateData"]["lock"] = proposed
        await _push(deployment, [p for p in players if p != user], "ownershipchange", {"lobbyId": public["id"], "owner": user})
        return "success", None
    if "lock" in payload and payload["lock"] and payload["lock"] != lock:
        return "error", _socket_error(409, "invalid_lock", "the lock is stale")
    if name == "join":
        if user in _kicked.get((deployment, public["id"]), set()) and public["settings"].get("rejoinAfterKick") == "invite_only":
            return "error", _socket_error(403, "not_allowed_to_modify_players", "kicked from an invite-only lobby")
        if user not in players and _invite_only(public["settings"]) and not _invited(deployment, public["id"], user):
            return "error", _socket_error(403, "operation_not_allowed", "the lobby takes invited players only")
        if user not in players and len(players) >= public["settings"].get("maxPublicPlayers", 0):
            return "error", _socket_error(409, "too_many_players", "the lobby is full")
        if user not in players:
            others = list(players)
            players.append(user)
            public["totalPlayers"] = len(players)
            await _push(deployment, others, "memberjoined", {"lobbyId": public["id"], "puid": user})
        return "lobbyinfo", _lobby_info(document, user, host)
    if user not in players:
        return "error", _socket_error(403, "operation_not_allowed", "not a member")
    if name == "leave":
        players.remove(user)
        public["totalPlayers"] = len(players)
        await _push(deployment, players, "memberleft", {"lobbyId": public["id"], "puid": user, "reason": "left"})
        return "success", None
    if name == "createinvite":
        return await _create_invite(deployment, user, document, payload)
    if name == "memberdata":
        data = payload.get("data") if isinstance(payload.get("data"), dict) else {}
        if not _attributes_fit(data):
            return "error", _socket_error(400, "invalid_memberdata", "member data over its bounds")
        _member_entry(document, user)["data"] = data
        await _push(deployment, [p for p in players if p != user], "memberdatachange",
                    {"lobbyId": public["id"], "puid": user, "memberData": {"data": data}})
        return "success", None
    if name in OWNER_ONLY:
        if public.get("owner") != user:
            return "error", _socket_error(403, "not_allowed_to_modify_players", "only the owner")
        if payload.get("lock") != lock:
            return "error", _socket_error(409, "invalid_lock", "the lock is stale")
        return await _apply_owner(document, deployment, user, name, payload)
    if name == "read":
        return "lobbyinfo", _lobby_info(document, user, host)
    # heartbeat: a member, its lock (when given) checked above.
    return "success", None


def _invite_only(settings: dict) -> bool:
    """Neither advertised nor joinable through presence: only the invited may join."""
    return not settings.get("shouldAdvertise", True) and not settings.get("allowJoinViaPresence", True)


async def _create_invite(deployment: str, user: str, document: dict, payload: dict):
    """A member invites "puid": the invite is stored from the user and a trusted "lobbyinvite"
    message {"inviteId"} is pushed to the target's messaging connections."""
    public = document["publicData"]
    target = payload.get("puid")
    if not isinstance(target, str) or not target:
        return "error", _socket_error(400, "bad_request", "no target")
    if target in public["publicPlayers"]:
        return "error", _socket_error(409, "invite_failed", "the target is a member")
    if not public["settings"].get("allowInvites", True):
        return "error", _socket_error(403, "invite_failed", "the lobby takes no invites")
    if not qnvauth.is_product_user(target):
        return "error", _socket_error(400, "player_id_invalid", "the target is no product user")
    invite = {"deployment": deployment, "sessionId": public["id"], "fromAccountId": user, "toAccountId": target,
              "inviteId": f"lobby-invite-{next(_counter):06d}", "partition": "default"}
    _invites.append(invite)
    await messaging.push("user", target, INVITE_MESSAGE, {"inviteId": invite["inviteId"]}, sender=user)
    return "success", None


def _delete_invite(deployment: str, user: str, payload: dict):
    """The user's own invites to the lobby go; another user's "puid" is refused."""
    if payload.get("puid") != user:
        return "error", _socket_error(403, "not_allowed_to_modify_players", "only one's own invites")
    gone = [i for i in _invites if i["deployment"] == deployment and i["toAccountId"] == user and i["sessionId"] == payload.get("lobbyId")]
    if not gone:
        return "error", _socket_error(404, "invite_not_found", "no such invite")
    for invite in gone:
        _invites.remove(invite)
    return "success", None


def _recover(deployment: str, user: str, payload: dict, host: str):
    """Re-creates a lobby the store lost, owned by the user, with the members and data it is given;
    a lobby still stored answers session_exists."""
    lobby_id = payload.get("lobbyId")
    if not isinstance(lobby_id, str) or not lobby_id:
        return "error", _socket_error(400, "bad_request", "no lobby id")
    if (deployment, lobby_id) in _lobbies:
        return "error", _socket_error(409, "session_exists", "the lobby exists")
    options = payload.get("options") if isinstance(payload.get("options"), dict) else {}
    members = ((payload.get("memberData") or {}).get("memberData") or {}) if isinstance(payload.get("memberData"), dict) else {}
    players = [user] + [p for p in members if p != user]
    max_players = options.get("maxPlayers", 4)
    settings = {"maxPublicPlayers": max_players, "allowInvites": options.get("allowInvites", True),
                "shouldAdvertise": options.get("shouldAdvertise", True), "allowReadById": options.get("allowReadById", True),
                "allowJoinViaPresence": options.get("allowJoinViaPresence", True), "allowJoinInProgress": True,
                "allowConferenceRoom": options.get("allowConferenceRoom", False),
                "allowMigration": options.get("allowMigration", True), "rejoinAfterKick": options.get("rejoinAfterKick", "open")}
    document = {"publicData": {"deployment": deployment, "id": lobby_id, "bucket": options.get("bucket", "default"),
                               "settings": settings, "totalPlayers": len(players),
                               "openPublicPlayers": max_players - len(players), "publicPlayers": players,
                               "started": False, "attributes": payload.get("lobbyData") or {}, "owner": user},
                "privateData": {"index": 0, "lock": payload.get("lock") or secrets.token_hex(8), "invites": [],
                                "historicalPlayers": []},
                "memberData": {"memberData": {p: {"data": (members.get(p) or {}).get("data") or {}, "platform": "linux"}
                                              for p in players}}, "name": "lobby"}
    _lobbies[(deployment, lobby_id)] = document
    return "lobbyinfo", _lobby_info(document, user, host)


def _take(table: dict, key, default=None):
    entry = table.get(key)
    if entry is None:
        return default
    entry["count"] -= 1
    if entry["count"] <= 0:
        del table[key]
    return entry


async def _on_request(connection: dict, text: str) -> None:
    try:
        request = json.loads(text)
    except ValueError:
        return
    if not isinstance(request, dict) or not isinstance(request.get("name"), str) or not isinstance(request.get("requestId"), str):
        return
    name, request_id = request["name"], request["requestId"]
    payload = request.get("payload") if isinstance(request.get("payload"), dict) else {}
    key = (connection["user"], request_id)
    if key in _socket["answers"]:
        await _send(connection, _socket["answers"][key])
        return
    failure = _take(_socket["errors"], (connection["user"], name))
    if failure is not None:
        await _send(connection, json.dumps({"name": "error", "requestId": request_id, "payload": failure["payload"]}))
        return
    cut = _take(_socket["cuts"], (connection["user"], name))
    if cut is not None and cut["when"] == "before":
        await _cut(connection, cut)
        return
    answer_name, answer_payload = await _apply(connection, name, payload)
    answer = {"name": answer_name, "requestId": request_id}
    if answer_payload is not None:
        answer["payload"] = answer_payload
    text = json.dumps(answer)
    _socket["answers"][key] = text
    if cut is not None:
        await _cut(connection, cut)
        return
    if _take(_socket["withhold"], (connection["user"], name)) is not None:
        return
    pieces = _take(_socket["fragments"], (connection["user"], name))
    if pieces is not None:
        await _send(connection, text, pieces["sizes"])
        return
    delay = _take(_socket["delays"], (connection["user"], name))
    if delay is not None:
        async def answer_later() -> None:
            await asyncio.sleep(delay["seconds"])
            await _send(connection, text)
        task = asyncio.create_task(answer_later())
        _socket["later"].add(task)
        task.add_done_callback(_socket["later"].discard)
        return
    await _send(connection, text)


async def _cut(connection: dict, cut: dict) -> None:
    """Ends a connection from inside its receive loop: a close with the cut's code, or a dropped
    transport."""
    ws = connection["ws"]
    if ws is None or ws.closed:
        return
    if cut["abort"]:
        connection["log"]["aborted"] = True
        transport = connection["transport"]
        if transport is not None:
            transport.abort()
        return
    connection["closing"] = (cut["code"], cut["reason"])
    await ws.close(code=cut["code"], message=cut["reason"].encode("utf-8"))


async def lobby_socket(call: r.Call) -> web.StreamResponse:
    request = call.request
    headers = [[k, v] for k, v in request.headers.items()]
    record = issued_tokens.find(issued_tokens.bearer(call), ("user",))
    owner = record.get("user") if record else None
    log = {"name": f"lobby-{next(_socket['numbers'])}", "path": request.path, "deployment": call.params["deployment"],
           "upgrade_headers": [[k, f"Bearer <{owner}>" if k.lower() == "authorization" else v] for k, v in headers],
           "user": owner, "protocol": None, "frames": [], "closed": None, "time": time.time()}
    connection = {"user": owner, "deployment": call.params["deployment"], "ws": None, "log": log, "closing": None,
                  "transport": request.transport, "host": mediaservice.listener_host(request)}
    _socket["connections"].append(connection)
    if _socket["abort"] > 0:
        _socket["abort"] -= 1
        log["closed"] = {"aborted": True}
        transport = request.transport
        if transport is not None:
            transport.abort()
        return web.Response(status=400)
    if _socket["refuse"]:
        status = _socket["refuse"].pop(0)
        log["closed"] = {"refused": status}
        return web.json_response(_socket_error(status, "refused", "upgrade refused"), status=status)
    if record is None:
        log["closed"] = {"refused": 401}
        return web.json_response(_socket_error(401, "unauthorized", "no product-user token"), status=401)
    refusal = wire.other_deployment(record, call)
    if refusal is not None:
        log["closed"] = {"refused": refusal.status}
        return web.Response(status=refusal.status, body=refusal.body, content_type="application/json")
    offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
    ws = web.WebSocketResponse(protocols=("wss",) if "wss" in offered else (), autoping=True, compress=False)
    await ws.prepare(request)
    connection["ws"] = ws
    log["protocol"] = ws.ws_protocol
    async for message in ws:
        if message.type != WSMsgType.TEXT:
            break
        log["frames"].append({"time": time.time(), "from": "client", "text": message.data})
        await _on_request(connection, message.data)
    # A close from a control ends this receive first; the end of the handler would otherwise close
    # with the default code.
    if connection["closing"] is not None and not ws.closed:
        code, reason = connection["closing"]
        await ws.close(code=code, message=reason.encode("utf-8"))
    log["closed"] = {"code": connection["closing"][0] if connection["closing"] else ws.close_code}
    connection["ws"] = None
    return ws


def _user_of(payload: dict) -> str:
    return _text(payload, "user")


async def _control_socket_withhold(payload: dict) -> dict:
    _socket["withhold"][(_user_of(payload), _text(payload, "name"))] = {"count": int(payload.get("count", 1))}
    return {"withhold": True}


async def _control_socket_delay(payload: dict) -> dict:
    seconds = payload.get("seconds")
    if not isinstance(seconds, numbers.Real) or isinstance(seconds, bool) or not 0 <= seconds <= 30:
        raise ValueError("seconds is a number from 0 to 30")
    _socket["delays"][(_user_of(payload), _text(payload, "name"))] = {"count": int(payload.get("count", 1)), "seconds": float(seconds)}
    return {"delay": True}


async def _control_socket_error(payload: dict) -> dict:
    code = _text(payload, "errorCode")
    _socket["errors"][(_user_of(payload), _text(payload, "name"))] = {
        "count": int(payload.get("count", 1)),
        "payload": {"statusCode": int(payload.get("statusCode", 400)), "errorCode": code, "errorMessage": "injected"}}
    return {"error": True}


async def _control_socket_cut(payload: dict) -> dict:
    when = _text(payload, "when")
    if when not in ("before", "after"):
        raise ValueError("when is before or after")
    _socket["cuts"][(_user_of(payload), _text(payload, "name"))] = {
        "count": int(payload.get("count", 1)), "when": when, "abort": bool(payload.get("abort", False)),
        "code": int(payload.get("code", 1000)), "reason": str(payload.get("reason", ""))}
    return {"cut": True}


async def _control_socket_close(payload: dict) -> dict:
    user = _user_of(payload)
    closed = 0
    for connection in list(_socket["connections"]):
        ws = connection["ws"]
        if connection["user"] == user and ws is not None and not ws.closed:
            connection["closing"] = (int(payload.get("code", 1000)), str(payload.get("reason", "")))
            await ws.close(code=connection["closing"][0], message=connection["closing"][1].encode("utf-8"))
            closed += 1
    return {"closed": closed}


async def _control_socket_refuse(payload: dict) -> dict:
    _socket["refuse"].append(int(payload["status"]))
    return {"refuse": True}


async def _control_socket_abort(payload: dict) -> dict:
    _socket["abort"] += int(payload.get("count", 1))
    return {"abort": _socket["abort"]}


async def _control_socket_push(payload: dict) -> dict:
    user, text = _user_of(payload), payload.get("text")
    if text is None and isinstance(payload.get("name"), str):
        text = json.dumps({"name": payload["name"], "payload": payload.get("payload")})
    if not isinstance(text, str):
        raise ValueError("text is a text, or name names a notification")
    sizes = _fragment_sizes(payload)
    sent = 0
    for connection in list(_socket["connections"]):
        if connection["user"] == user and connection["ws"] is not None:
            await _send(connection, text, sizes)
            sent += 1
    return {"sent": sent}


async def _control_socket_fragment(payload: dict) -> dict:
    sizes = _fragment_sizes(payload)
    if not sizes:
        raise ValueError("fragments names at least one byte count")
    _socket["fragments"][(_user_of(payload), _text(payload, "name"))] = {"count": int(payload.get("count", 1)), "sizes": sizes}
    return {"fragment": True}


async def _control_socket_forget(payload: dict) -> dict:
    forgotten = _lobbies.pop((_text(payload, "deployment"), _text(payload, "lobbyId")), None) is not None
    return {"forgotten": forgotten}


async def _control_socket_lobbies(payload: dict) -> dict:
    deployment = _text(payload, "deployment")
    return {"lobbies": sorted(lobby_id for (stored, lobby_id) in _lobbies if stored == deployment)}


async def _control_socket_lobby(payload: dict) -> dict:
    document = _lobbies.get((_text(payload, "deployment"), _text(payload, "lobbyId")))
    if document is None:
        return {"lobby": None}
    public = document["publicData"]
    return {"members": list(public["publicPlayers"]), "owner": public.get("owner"),
            "lockHolder": public.get("owner") if (document.get("privateData") or {}).get("lock") else None,
            "attributes": public.get("attributes") or {},
            "memberData": {p: e.get("data") for p, e in ((document.get("memberData") or {}).get("memberData") or {}).items()}}


async def _control_socket_connections(payload: dict) -> dict:
    return {"connections": [c["log"] for c in _socket["connections"]]}


async def _control_socket_reset(payload: dict) -> dict:
    for task in list(_socket["later"]):
        task.cancel()
    for connection in list(_socket["connections"]):
        if connection["ws"] is not None and not connection["ws"].closed:
            await connection["ws"].close(code=1001)
    _socket_reset()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", SOCKET_PATH, lobby_socket)
    for action, handler in (("withhold", _control_socket_withhold), ("error", _control_socket_error),
                            ("close", _control_socket_close), ("refuse", _control_socket_refuse),
                            ("abort", _control_socket_abort), ("push", _control_socket_push),
                            ("forget", _control_socket_forget), ("reset", _control_socket_reset),
                            ("cut", _control_socket_cut), ("delay", _control_socket_delay),
                            ("fragment", _control_socket_fragment),
                            ("lobbies", _control_socket_lobbies),
                            ("lobby", _control_socket_lobby)):
        table.add_control("POST", f"lobby/socket/{action}", handler)
    table.add_control("GET", "lobby/socket/connections", _control_socket_connections)

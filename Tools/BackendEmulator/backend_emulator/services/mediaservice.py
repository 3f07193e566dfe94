"""The media service: the signalling WebSocket of a voice conference and, through
backend_emulator/mediaplane.py (its wire is described there), the conference's media.

  GET /media/{room} with a WebSocket upgrade, the room id as the one segment; of the offered
  sub-protocols "wss" is chosen. The lobby's voice room names this route in "clientBaseUrl"
  (room_url: wss://127.0.0.1:<port of the lobby's listener>/media/<roomId>).

Every message is one JSON object in one text frame; the type is compared without regard to case.
A text of exactly one space is a ping, answered with one space.
  join (the first message)  checked in this order: the join controls below; the shape (ticket,
           user_token, version texts; options an array of texts; device, status, video objects;
           connection_id 32 upper-case hexadecimal digits), else status 1; the ticket, a token
           signed with the ID-token key, not expired, whose "roomId" is the path's room and whose
           "sub" is the user_token, else status 3; a banned user token, status 6; a room holding
           its capacity of other participants, status 4. A refused join gets a join_res of every
           member with that status and empty values, and the connection stays open.
           Accepted: join_res {user_token, ssrc {video, audio, video_rtx, video_sim [],
           video_sim_rtx []}, video {codecs: the room's (room control), else the join's} when that
           list is not empty, udp_port (the media
           plane's), ssltcp_port 0 and tcp_port 0 (no media over TCP), status 0,
           maxaveragebitrate, ptime 20, video_max_bitrate_p2p, options (those of the join this
           service has, "reserved_audio_streams" only in a room with a pool), ice {servers [],
           ufrag, pwd}, fingerprint {fingerprint: "sha-256 ..." of the plane's certificate},
           users (a JSON text of the user record of every other participant), ipv4 "127.0.0.1",
           ipv6 "", abort_on_inactivity false, reserved_audio_streams [{ssrc}] with a pool}, and
           user_joined with the newcomer's user record to the others. A user already in the room
           on another connection is taken out of it first (user_left to the others).
  join_update {fingerprint}  starts the participant's DTLS against that client fingerprint.
  mute_audio {is_muted, user_token, reason_enum?}  the sender's own: stored in its user record
           and relayed to the others (and back to the sender when its join enabled "echo").
  audio_only {is_audio_only, user_token, reason_enum}  the same, for the video state.
  subscribe {sender_token, audio, video (booleans), message_id}  with a message_id other than 0
           answered by subscribe_res {status 0, message_id} (see the subscribe control).
  user_left {user_token}  the sender's own: it leaves the room; the others get user_left. A
           connection that ends without it keeps the user's place for the room's rejoin window
           (15 s): a join of the same user token within it gets the same SSRCs and the others hear
           nothing of it; after it the user leaves as above.
Options in join_res: those of the join this service has and the room enables (see the room
control), "reserved_audio_streams" only in a room with a pool, and "sync_subscribe", which no
client asks for, whenever the room enables it.
In reserved-pool mode each change of a receiver's pool mapping is pushed to it as
audio_streams_mapping {mapping: {"<pool ssrc>": user token}}. Any other message is logged and has
no effect; a message naming another user token than the sender's is ignored.

The RTC administration service (rtc.py) mints its join tokens here (mint_ticket), remote-mutes a
participant (remote_mute: remote_mute_audio {is_muted 0 or 1} to its connections in the room) and
kicks one (kick: banned from the room, kick_user {reason "kicked"} to its connections, which leave).

Controls (POST /__control/service/media/<name>; "user" selects the open connections admitted under
that user token, "connection" one connection by name):
  ticket   {"room", "user", "expires_in"?}  a ticket as the lobby mints them -> {"ticket"}
  room     {"room", "capacity"? (null: no limit), "reserved"? (pool size, 0 for none), "options"?
           (those of "dtx", "sync_subscribe", "stt", "speaking", "echo", "sctp",
           "reserved_audio_streams" the room enables; all but "sync_subscribe" by default),
           "rejoin_window"? (seconds, 15 by default), "codecs"? (the video codec names join_res
           offers whatever the join named, [] for none; null: the join's, the default), "crowd"? (a
           count of made-up users "crowd-<n>" that every join_res of the room lists in "users"
           besides the real participants: they have no connection and send nothing)} -> {"room",
           "capacity", "pool" (the pool's SSRCs), "options", "rejoin_window", "codecs", "crowd"}
  ban      {"room", "user"}  joins of that user token get status 6
  metadata {"room", "user", "metadata" (an object of texts)}  the user record of that user token's
           next joins of the room carries it (-> {"metadata"})
  subscribe {"action": "withhold" | "delay" | "status" | "stray", "status"?, "message_id"?, "user"?,
           "count"?}  the next subscribes with a message_id that match are never answered, answered
           only on {"action": "release", "user"?}, or answered with that status; "stray" first
           sends a subscribe_res {status 0} whose message_id answers no request ("message_id",
           else the request's own plus 1000000) and then holds the request's own answer as "delay"
           does
  plane    {}  starts the media plane now (a first join starts it too: aiortc's import and a
           certificate, seconds on a loaded machine) -> {"port"}
  stun     {"answer": bool, "user"?}  the plane answers (or silently drops) the connectivity
           checks of that user's endpoints, or of every endpoint without "user"
  join     {"action": "withhold" | "deny", "status"? (deny: join_res with that status),
           "text"? (deny: that raw text instead), "user"?, "room"?, "count"?}  the next joins
           that match are answered so, before any check; withheld ones are never answered
  push     {"user" | "connection", "message" (a JSON value) | "text", "fragments"? (N frames,
           cut at byte positions that may split a character)} -> {"sent"}
  silence  {"user" | "connection", "silent"?}  a silent connection sends nothing at all (no pong,
           no answer, no close) but still takes and logs what arrives
  close    {"user" | "connection", "code"?, "reason"?}  a close frame
  abort    {"user" | "connection"}  the TCP connection dropped
  refuse   {"status"?, "count"?}  the next upgrades answered with that HTTP status (403)
  transfer {"to", "user" | "room", "url"?, "ticket"?}  moves users to the room "to" as to another
           media server: for each open admitted connection of "user" (or of every user of "room"),
           a ticket for "to" is minted for its user and {"type": "transfer", "url", "ticket"} is
           pushed, the URL being that room's on the listener the connection came in on; "url" and
           "ticket" replace them (a refused or foreign target) -> {"sent"}
  connections (GET)  every connection: room, protocol, admitted user, frames {"time", "from",
           "text"} both ways, every ticket shown as "<ticket of SUB>", close
  media (GET)  the media log (mediaplane.MediaPlane.log)
  reset    closes every connection and forgets rooms, controls, logs and the plane's participants
"""

import asyncio
import base64
import itertools
import json
import re
import secrets
import time
from urllib.parse import quote

from aiohttp import WSMsgType, web

from .. import routes as r
from ..websockets import CONTINUATION, TEXT, frame
from . import idtokens

PATH = "/media/{room}"
PING = " "
# Options of a join that this service has; "reserved_audio_streams" also needs a room with a pool.
SUPPORTED_OPTIONS = ("subscribe", "dtx", "rtcp_rsize", "new_audio_only_reasons", "v2", "stt", "sctp", "speaking",
                     "echo", "reserved_audio_streams")
CONNECTION_ID = re.compile(r"[0-9A-F]{32}")
TICKET = re.compile(r"eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*")
MAX_MESSAGE = 1 << 20
# Options a room enables or not by control; the others are granted whenever a join names them.
ROOM_OPTIONS = ("dtx", "sync_subscribe", "stt", "speaking", "echo", "sctp", "reserved_audio_streams")
DEFAULT_ROOM_OPTIONS = frozenset(ROOM_OPTIONS) - {"sync_subscribe"}
REJOIN_WINDOW = 15.0
STATUS_MEMBERS = (("is_muted", 1), ("audio_muted_reason", 1), ("is_audio_only", 1), ("reason_enum", 6),
                  ("is_screencast", 0))

_state = {}


def _reset_state() -> None:
    # The media plane and its port outlive a reset: a client may hold join_res values naming it.
    plane, lock = _state.get("plane"), _state.get("plane_lock")
    _state.clear()
    _state.update({"connections": [], "rooms": {}, "joins": [], "subscribes": [], "refuse": [], "numbers": itertools.count(1),
                   "plane": plane, "plane_lock": lock})


_reset_state()


def listener_host(request: web.BaseRequest) -> str:
    """The address of the listener a request came in on: a client's Host header may leave out the
    port."""
    sockname = request.transport.get_extra_info("sockname") if request.transport is not None else None
    return f"127.0.0.1:{sockname[1]}" if sockname else request.host


def room_url(host: str, room: str) -> str:
    """The WebSocket URL of a room on the listener `host` ("127.0.0.1:port")."""
    return f"wss://{host}/media/{quote(room, safe='')}"


def _random_ssrc(taken: set, limit: int = 0xFFFFFFFF) -> int:
    while True:
        ssrc = secrets.randbelow(limit - 1) + 1
        if ssrc not in taken:
            taken.add(ssrc)
            return ssrc


def _room(room: str) -> dict:
    return _state["rooms"].setdefault(room, {"capacity": None, "pool": None, "banned": set(), "metadata": {},
                                             "participants": {}, "options": set(DEFAULT_ROOM_OPTIONS),
                                             "rejoin_window": REJOIN_WINDOW, "codecs": None, "crowd": 0})


def _taken_ssrcs() -> set:
    taken = set()
    for room in _state["rooms"].values():
        taken.update(room["pool"] or [])
        for participant in room["participants"].values():
            taken.update(participant["record"]["ssrc"].values())
    return taken


async def _plane():
    if _state["plane_lock"] is None:
        _state["plane_lock"] = asyncio.Lock()
    async with _state["plane_lock"]:
        if _state["plane"] is None:
            # Imported here: aiortc costs a second that an emulator start must not pay.
            from .. import mediaplane
            plane = mediaplane.MediaPlane()
            await plane.start()
            _state["plane"] = plane
    return _state["plane"]


def _ticket_owner(ticket: str) -> str:
    """Who a ticket names, read without checking it, for the log only."""
    try:
        part = ticket.split(".")[1]
        sub = json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))).get("sub")
    except (IndexError, ValueError, AttributeError):
        sub = None
    return f"<ticket of {sub}>" if isinstance(sub, str) else "<ticket>"


def _shown(text: str) -> str:
    return TICKET.sub(lambda m: _ticket_owner(m.group(0)), text)


class _Connection:
    def __init__(self, name: str, room: str, request: web.BaseRequest):
        self.name = name
        self.room = room
        self.transport = request.transport
        self.host = listener_host(request)
        self.ws = None
        self.user = None        # the admitted user token
        self.options = []       # the options enabled for it
        self.participant = None
        self.endpoint = None
        self.joined = False     # a join arrived (answered, refused or withheld)
        self.silent = False
        self.closing = None
        self.held = []          # subscribe_res answers delayed by control
        self.resetting = False
        self.log = {"name": name, "room": room, "path": request.path, "protocol": None, "user": None,
                    "opened": time.time(), "frames": [], "closed": None}

    def record(self, source: str, text: str) -> None:
        self.log["frames"].append({"time": time.time(), "from": source, "text": _shown(text)})

    async def send(self, text: str, fragments: int = 1) -> bool:
        ws = self.ws
        if self.silent or ws is None or ws.closed:
            return False
        self.record("service", text)
        if fragments <= 1:
            await ws.send_str(text)
            return True
        data = text.encode("utf-8")
        cuts = [len(data) * i // fragments for i in range(fragments + 1)]
        for i in range(fragments):
            if self.transport is not None and not self.transport.is_closing():
                self.transport.write(frame(TEXT if i == 0 else CONTINUATION, data[cuts[i]:cuts[i + 1]],
                                           fin=i == fragments - 1))
        return True


def _dumps(value) -> str:
    return json.dumps(value, separators=(",", ":"))


def _join_res(status: int, **values) -> dict:
    """Every member of a join_res, in the wire's order; a refusal carries them empty."""
    ssrc = values.get("ssrc", {"video": 0, "audio": 0, "video_rtx": 0, "video_sim": [], "video_sim_rtx": []})
    message = {"type": "join_res", "user_token": values.get("user_token", ""), "ssrc": ssrc}
    if values.get("codecs"):
        message["video"] = {"codecs": values["codecs"]}
    message.update({"udp_port": values.get("udp_port", 0), "ssltcp_port": 0, "tcp_port": 0, "status": status,
                    "maxaveragebitrate": 64000, "ptime": 20, "video_max_bitrate_p2p": 2500,
                    "options": values.get("options", []),
                    "ice": {"servers": [], "ufrag": values.get("ufrag", ""), "pwd": values.get("pwd", "")},
                    "fingerprint": {"fingerprint": values.get("fingerprint", "")},
                    "users": values.get("users", []), "ipv4": values.get("ipv4", ""), "ipv6": "",
                    "abort_on_inactivity": False})
    if values.get("pool"):
        message["reserved_audio_streams"] = [{"ssrc": ssrc} for ssrc in values["pool"]]
    return message


def _join_problem(message: dict):
    """Why a join does not fit the wire, or None."""
    for name in ("ticket", "user_token", "version"):
        if not isinstance(message.get(name), str) or (name != "version" and not message[name]):
            return f"{name} is not a text"
    options = message.get("options")
    if not isinstance(options, list) or not all(isinstance(o, str) for o in options):
        return "options is not an array of texts"
    for name in ("device", "status", "video"):
        if not isinstance(message.get(name), dict):
            return f"{name} is not an object"
    if not isinstance(message.get("connection_id"), str) or not CONNECTION_ID.fullmatch(message["connection_id"]):
        return "connection_id is not 32 upper-case hexadecimal digits"
    return None


def _take_join_control(room: str, user):
    for control in _state["joins"]:
        if control.get("room") not in (None, room) or control.get("user") not in (None, user):
            continue
        control["count"] -= 1
        if control["count"] <= 0:
            _state["joins"].remove(control)
        return control
    return None


def _ticket_refused(ticket: str, room: str, user: str) -> bool:
    claims = idtokens.verified_claims(ticket)
    return claims is None or claims.get("roomId") != room or claims.get("sub") != user


def _int_member(value, default: int) -> int:
    if isinstance(value, bool):
        return int(value)
    return value if isinstance(value, int) else default


async def _on_join(connection: _Connection, message: dict) -> None:
    if connection.joined:
        return
    connection.joined = True
    user = message.get("user_token") if isinstance(message.get("user_token"), str) else None
    control = _take_join_control(connection.room, user)
    if control is not None:
        connection.log["join_control"] = control["action"]
        if control["action"] == "withhold":
            return
        if control.get("text") is not None:
            await connection.send(control["text"])
        else:
            await connection.send(_dumps(_join_res(control["status"])))
        return
    room = _room(connection.room)
    problem = _join_problem(message)
    status = 0
    if problem is not None:
        status = 1
    elif _ticket_refused(message["ticket"], connection.room, user):
        status = 3
    elif user in room["banned"]:
        status = 6
    elif room["capacity"] is not None and len([u for u in room["participants"] if u != user]) >= room["capacity"]:
        status = 4
    if status != 0:
        connection.log["refused"] = {"status": status, "why": problem}
        await connection.send(_dumps(_join_res(status)))
        return
    previous = room["participants"].get(user)
    kept = None
    if previous is not None and previous.get("away") is not None:
        # Back within the window after its socket closed: the same place, unannounced to the others.
        previous["away"].cancel()
        previous["away"] = None
        kept = previous["record"]
        if previous["endpoint"] is not None and _state["plane"] is not None:
            await _state["plane"].remove(previous["endpoint"])
        connection.log["rejoined"] = previous["connection"].name
    elif previous is not None:
        await _depart(previous["connection"])
    await _admit(connection, room, message, user, kept)


def _granted(room: dict, requested: list) -> list:
    granted = [o for o in SUPPORTED_OPTIONS if o in requested and (o not in ROOM_OPTIONS or o in room["options"])
               and (o != "reserved_audio_streams" or room["pool"])]
    # The client never asks for synchronous subscription; a room that has it says so.
    return granted + (["sync_subscribe"] if "sync_subscribe" in room["options"] else [])


async def _admit(connection: _Connection, room: dict, message: dict, user: str, kept=None) -> None:
    plane = await _plane()
    if connection.ws is None or connection.ws.closed:
        if kept is not None:
            await _depart_participant(connection.room, room["participants"].get(user))
        return
    pool = room["pool"]
    options = _granted(room, message["options"])
    if kept is None:
        taken = _taken_ssrcs()
        ssrc = {"video": _random_ssrc(taken), "audio": _random_ssrc(taken), "video_rtx": _random_ssrc(taken),
                "video_sim": [], "video_sim_rtx": []}
        status = {name: _int_member(message["status"].get(name), default) for name, default in STATUS_MEMBERS}
        record = {"ssrc": {"video": ssrc["video"], "audio": ssrc["audio"], "rtx": ssrc["video_rtx"]},
                  "status": status, "metadata": dict(room["metadata"].get(user, {})), "user_token": user}
    else:
        record = kept
        ssrc = {"video": record["ssrc"]["video"], "audio": record["ssrc"]["audio"], "video_rtx": record["ssrc"]["rtx"],
                "video_sim": [], "video_sim_rtx": []}
    reserved = pool if "reserved_audio_streams" in options else None
    endpoint = plane.add(connection.room, user, ssrc["audio"], "sctp" in options, reserved)
    if reserved:
        endpoint.on_mapping = lambda mapping: asyncio.ensure_future(
            connection.send(_dumps({"type": "audio_streams_mapping", "mapping": mapping})))
    others = [p for u, p in room["participants"].items() if u != user]
    codecs = room["codecs"] if room["codecs"] is not None else message["video"].get("codecs")
    answer = _join_res(0, user_token=user, ssrc=ssrc, codecs=codecs if isinstance(codecs, list) else None,
                       udp_port=plane.port, options=options, ufrag=endpoint.ufrag, pwd=endpoint.password,
                       fingerprint=plane.fingerprint, users=[_dumps(p["record"]) for p in others] + _crowd(room),
                       ipv4=plane.host,
                       pool=reserved)
    connection.user, connection.options, connection.endpoint = user, options, endpoint
    connection.log.update({"user": user, "connection_id": message["connection_id"]})
    connection.participant = {"connection": connection, "record": record, "endpoint": endpoint, "away": None}
    room["participants"][user] = connection.participant
    await connection.send(_dumps(answer))
    if kept is not None:
        return
    joined = _dumps({"type": "user_joined", **record})
    for other in others:
        await other["connection"].send(joined)


def _crowd(room: dict) -> list:
    """The room's made-up users, as join_res lists them."""
    return [_dumps({"ssrc": {"video": 2 * n + 1, "audio": 2 * n + 2, "rtx": 0},
                    "status": {name: default for name, default in STATUS_MEMBERS}, "metadata": {},
                    "user_token": f"crowd-{n}"}) for n in range(room["crowd"])]


async def _depart(connection: _Connection) -> None:
    """The connection's participant leaves its room; the others get user_left."""
    participant = connection.participant
    if participant is None:
        return
    connection.participant = None
    await _depart_participant(connection.room, participant)


async def _depart_participant(room_name: str, participant) -> None:
    if participant is None:
        return
    if participant.get("away") is not None:
        participant["away"].cancel()
        participant["away"] = None
    room = _room(room_name)
    user = participant["record"]["user_token"]
    if room["participants"].get(user) is not participant:
        return
    del room["participants"][user]
    if participant["endpoint"] is not None and _state["plane"] is not None:
        await _state["plane"].remove(participant["endpoint"])
    left = _dumps({"type": "user_left", "user_token": user})
    for other in list(room["participants"].values()):
        await other["connection"].send(left)


def _away(connection: _Connection) -> None:
    """The participant's socket closed without a user_left: its place is kept for the room's
    rejoin window, then it leaves."""
    participant = connection.participant
    if participant is None:
        return
    connection.participant = None
    room = _room(connection.room)
    if room["participants"].get(connection.user) is not participant:
        return
    window = room["rejoin_window"]
    if window <= 0:
        asyncio.ensure_future(_depart_participant(connection.room, participant))
        return
    participant["away"] = asyncio.get_running_loop().call_later(
        window, lambda: asyncio.ensure_future(_depart_participant(connection.room, participant)))


async def _on_text(connection: _Connection, text: str) -> None:
    connection.record("client", text)
    if text == PING:
        await connection.send(PING)
        return
    try:
        message = json.loads(text)
    except (ValueError, RecursionError):  # deep nesting exhausts the decoder's recursion
        return
    if not isinstance(message, dict) or not isinstance(message.get("type"), str):
        return
    kind = message["type"].lower()
    if kind == "join":
        await _on_join(connection, message)
        return
    if connection.participant is None or message.get("user_token", connection.user) != connection.user:
        return
    if kind == "join_update" and isinstance(message.get("fingerprint"), str):
        connection.endpoint.set_fingerprint(message["fingerprint"])
    elif kind == "user_left":
        await _depart(connection)
    elif kind == "mute_audio" and isinstance(message.get("is_muted"), (int, bool)):
        status = connection.participant["record"]["status"]
        status["is_muted"] = int(message["is_muted"])
        relayed = {"type": "mute_audio", "is_muted": int(message["is_muted"]), "user_token": connection.user}
        if isinstance(message.get("reason_enum"), int) and not isinstance(message["reason_enum"], bool):
            relayed["reason_enum"] = status["audio_muted_reason"] = message["reason_enum"]
        text = _dumps(relayed)
        await _relay(connection, text)
    elif kind == "audio_only" and _uint(message.get("is_audio_only")) and _int(message.get("reason_enum")):
        status = connection.participant["record"]["status"]
        status["is_audio_only"] = message["is_audio_only"]
        status["reason_enum"] = message["reason_enum"]
        await _relay(connection, _dumps({"type": "audio_only", "is_audio_only": message["is_audio_only"],
                                         "user_token": connection.user, "reason_enum": message["reason_enum"]}))
    elif kind == "subscribe" and _subscribe_fits(message) and message["message_id"] != 0:
        await _answer_subscribe(connection, message["message_id"])


def _int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _uint(value) -> bool:
    return _int(value) and 0 <= value <= 0xFFFFFFFF


def _subscribe_fits(message: dict) -> bool:
    return (isinstance(message.get("sender_token"), str) and isinstance(message.get("audio"), bool)
            and isinstance(message.get("video"), bool) and _uint(message.get("message_id")))


async def _relay(connection: _Connection, text: str) -> None:
    """To the others in the room, and back to the sender when its join enabled "echo"."""
    for other in list(_room(connection.room)["participants"].values()):
        if other["away"] is None and (other["connection"] is not connection or "echo" in connection.options):
            await other["connection"].send(text)


async def _answer_subscribe(connection: _Connection, message_id: int) -> None:
    control = None
    for candidate in _state["subscribes"]:
        if candidate.get("user") in (None, connection.user):
            control = candidate
            candidate["count"] -= 1
            if candidate["count"] <= 0:
                _state["subscribes"].remove(candidate)
            break
    action = control["action"] if control is not None else "answer"
    entry = {"message_id": message_id, "action": action}
    connection.log.setdefault("subscribes", []).append(entry)
    if action == "withhold":
        return
    if action == "stray":
        stray = control["message_id"] if control["message_id"] is not None else (message_id + 1000000) & 0xFFFFFFFF
        entry["stray_id"] = stray
        await connection.send(_dumps({"type": "subscribe_res", "status": 0, "message_id": stray}))
    answer = _dumps({"type": "subscribe_res", "status": control["status"] if action == "status" else 0,
                     "message_id": message_id})
    if action in ("delay", "stray"):
        connection.held.append(answer)
    else:
        await connection.send(answer)


async def media_socket(call: r.Call) -> web.StreamResponse:
    request = call.request
    connection = _Connection(f"media-{next(_state['numbers'])}", call.params["room"], request)
    _state["connections"].append(connection)
    if _state["refuse"]:
        status = _state["refuse"].pop(0)
        connection.log["closed"] = {"refused": status}
        return web.json_response({"error": "upgrade refused"}, status=status)
    offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
    ws = web.WebSocketResponse(protocols=("wss",) if "wss" in offered else (), autoping=False, autoclose=False,
                               compress=False, max_msg_size=MAX_MESSAGE)
    if not ws.can_prepare(request):
        connection.log["closed"] = {"refused": 400}
        return web.json_response({"error": "a WebSocket upgrade is expected"}, status=400)
    await ws.prepare(request)
    connection.ws = ws
    connection.log["protocol"] = ws.ws_protocol
    try:
        while True:
            message = await ws.receive()
            if message.type == WSMsgType.TEXT:
                await _on_text(connection, message.data)
            elif message.type == WSMsgType.PING:
                if not connection.silent:
                    await ws.pong(message.data)
            elif message.type == WSMsgType.CLOSE:
                connection.log["closed"] = {"code": message.data, "reason": message.extra, "by": "client"}
                if not connection.silent:
                    await ws.close(code=message.data)
                break
            elif message.type == WSMsgType.BINARY:
                connection.record("client", f"<{len(message.data)} binary bytes>")
            else:
                break
    finally:
        # A close from a control ends the receive first; the end of the handler would otherwise
        # close with the default code.
        if connection.closing is not None and not ws.closed:
            await ws.close(code=connection.closing[0], message=connection.closing[1].encode("utf-8"))
        if connection.resetting:
            await _depart(connection)
        else:
            _away(connection)
        if connection.log["closed"] is None:
            connection.log["closed"] = {"code": connection.closing[0] if connection.closing else ws.close_code,
                                        "by": "service" if connection.closing else "transport"}
        if connection.silent and connection.transport is not None:
            # A silent peer never answers a close either: the connection is just dropped.
            connection.transport.abort()
    return ws


# What the RTC administration service (rtc.py) has this service do.

def mint_ticket(room: str, user: str, expires_in: int = 3600) -> str:
    """A ticket as the ticket control mints them."""
    now = int(time.time())
    claims = {"sub": user, "roomId": room, "iat": now, "exp": now + int(expires_in), "jti": secrets.token_hex(8)}
    return idtokens.sign(claims)


def _in_room(room: str, user: str) -> list:
    return [c for c in _state["connections"] if c.room == room and c.user == user and c.ws is not None and not c.ws.closed]


async def remote_mute(room: str, user: str, muted: bool) -> int:
    """remote_mute_audio to the user's open connections in the room; how many got it."""
    sent = 0
    for connection in _in_room(room, user):
        sent += await connection.send(_dumps({"type": "remote_mute_audio", "is_muted": 1 if muted else 0}))
    return sent


async def kick(room: str, user: str) -> None:
    """The user is banned from the room; its open connections get kick_user and it leaves."""
    _room(room)["banned"].add(user)
    for connection in _in_room(room, user):
        await connection.send(_dumps({"type": "kick_user", "reason": "kicked"}))
        await _depart(connection)


# Controls.

def _text(payload: dict, name: str) -> str:
    value = payload.get(name)
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name} is a non-empty text")
    return value


def _count(payload: dict, name: str, default: int) -> int:
    value = payload.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f"{name} is a count of at least 0")
    return value


def _selected(payload: dict) -> list:
    if "connection" in payload:
        name = _text(payload, "connection")
        return [c for c in _state["connections"] if c.name == name and c.ws is not None and not c.ws.closed]
    user = _text(payload, "user")
    return [c for c in _state["connections"] if c.user == user and c.ws is not None and not c.ws.closed]


async def _control_ticket(payload: dict) -> dict:
    expires_in = payload.get("expires_in", 3600)
    if isinstance(expires_in, bool) or not isinstance(expires_in, (int, float)):
        raise ValueError("expires_in is a number of seconds")
    return {"ticket": mint_ticket(_text(payload, "room"), _text(payload, "user"), int(expires_in))}


async def _control_room(payload: dict) -> dict:
    room = _room(_text(payload, "room"))
    if "capacity" in payload:
        room["capacity"] = None if payload["capacity"] is None else _count(payload, "capacity", 0)
    if "reserved" in payload:
        size = _count(payload, "reserved", 0)
        taken = _taken_ssrcs() - set(room["pool"] or [])
        # join_res carries a pool stream's SSRC as an int32.
        room["pool"] = [_random_ssrc(taken, 0x7FFFFFFF) for _ in range(size)] or None
    if "options" in payload:
        options = payload["options"]
        if not isinstance(options, list) or not all(isinstance(o, str) and o in ROOM_OPTIONS for o in options):
            raise ValueError(f"options is an array of names among {', '.join(ROOM_OPTIONS)}")
        room["options"] = set(options)
    if "rejoin_window" in payload:
        window = payload["rejoin_window"]
        if isinstance(window, bool) or not isinstance(window, (int, float)) or window < 0:
            raise ValueError("rejoin_window is a number of seconds of at least 0")
        room["rejoin_window"] = float(window)
    if "codecs" in payload:
        codecs = payload["codecs"]
        if codecs is not None and (not isinstance(codecs, list) or not all(isinstance(c, str) and c for c in codecs)):
            raise ValueError("codecs is null or an array of non-empty texts")
        room["codecs"] = None if codecs is None else list(codecs)
    if "crowd" in payload:
        room["crowd"] = _count(payload, "crowd", 0)
    return {"room": payload["room"], "capacity": room["capacity"], "pool": room["pool"],
            "options": [o for o in ROOM_OPTIONS if o in room["options"]], "rejoin_window": room["rejoin_window"],
            "codecs": room["codecs"], "crowd": room["crowd"]}


async def _control_ban(payload: dict) -> dict:
    room = _room(_text(payload, "room"))
    room["banned"].add(_text(payload, "user"))
    return {"banned": sorted(room["banned"])}


async def _control_metadata(payload: dict) -> dict:
    room = _room(_text(payload, "room"))
    metadata = payload.get("metadata")
    if not isinstance(metadata, dict) or not all(isinstance(value, str) for value in metadata.values()):
        raise ValueError("metadata is an object of texts")
    room["metadata"][_text(payload, "user")] = dict(metadata)
    return {"metadata": metadata}


async def _control_join(payload: dict) -> dict:
    action = payload.get("action")
    control = {"action": action, "count": _count(payload, "count", 1), "room": payload.get("room"),
               "user": payload.get("user")}
    if action == "deny":
        if isinstance(payload.get("text"), str):
            control["text"] = payload["text"]
        else:
            control["status"] = _count(payload, "status", 1)
    elif action != "withhold":
        raise ValueError("action is withhold or deny")
    if control["count"] > 0:
        _state["joins"].append(control)
    return {"queued": len(_state["joins"])}


async def _control_subscribe(payload: dict) -> dict:
    action = payload.get("action")
    if action == "release":
        released = 0
        for connection in _selected(payload) if ("user" in payload or "connection" in payload) else list(
                _state["connections"]):
            held, connection.held = connection.held, []
            for answer in held:
                released += await connection.send(answer)
        return {"released": released}
    if action not in ("withhold", "delay", "status", "stray"):
        raise ValueError("action is withhold, delay, status, stray or release")
    user = payload.get("user")
    if user is not None and (not isinstance(user, str) or not user):
        raise ValueError("user is a non-empty text")
    control = {"action": action, "count": _count(payload, "count", 1), "user": user}
    if action == "status":
        control["status"] = _count(payload, "status", 1)
    if action == "stray":
        stray = payload.get("message_id")
        if stray is not None and not _uint(stray):
            raise ValueError("message_id is a whole number of 0 to 4294967295")
        control["message_id"] = stray
    if control["count"] > 0:
        _state["subscribes"].append(control)
    return {"queued": len(_state["subscribes"])}


async def _control_plane(payload: dict) -> dict:
    return {"port": (await _plane()).port}


async def _control_stun(payload: dict) -> dict:
    answer = payload.get("answer", False)
    if not isinstance(answer, bool):
        raise ValueError("answer is true or false")
    user = payload.get("user")
    if user is not None and (not isinstance(user, str) or not user):
        raise ValueError("user is a non-empty text")
    plane = await _plane()
    plane.answer_checks(answer, user)
    return {"unanswered": plane.unanswered_log()}


async def _control_push(payload: dict) -> dict:
    text = payload.get("text")
    if text is None and "message" in payload:
        text = _dumps(payload["message"])
    if not isinstance(text, str):
        raise ValueError("text is a text, or message a JSON value")
    fragments = _count(payload, "fragments", 1)
    sent = 0
    for connection in _selected(payload):
        sent += await connection.send(text, max(1, fragments))
    return {"sent": sent}


async def _control_transfer(payload: dict) -> dict:
    target = _text(payload, "to")
    url, ticket = payload.get("url"), payload.get("ticket")
    if url is not None and not isinstance(url, str) or ticket is not None and not isinstance(ticket, str):
        raise ValueError("url and ticket are texts")
    if "user" in payload:
        connections = _selected(payload)
    else:
        room = _text(payload, "room")
        connections = [c for c in _state["connections"] if c.room == room and c.participant is not None
                       and c.ws is not None and not c.ws.closed]
    sent = 0
    for connection in connections:
        if ticket is None:
            minted = (await _control_ticket({"room": target, "user": connection.user}))["ticket"]
        message = {"type": "transfer", "url": url if url is not None else room_url(connection.host, target),
                   "ticket": ticket if ticket is not None else minted}
        sent += await connection.send(_dumps(message))
    return {"sent": sent}


async def _control_silence(payload: dict) -> dict:
    silent = payload.get("silent", True)
    if not isinstance(silent, bool):
        raise ValueError("silent is true or false")
    connections = _selected(payload)
    for connection in connections:
        connection.silent = silent
    return {"silent": len(connections)}


async def _control_close(payload: dict) -> dict:
    code, reason = _count(payload, "code", 1000), payload.get("reason", "")
    if not isinstance(reason, str):
        raise ValueError("reason is a text")
    connections = _selected(payload)
    for connection in connections:
        connection.closing = (code, reason)
        connection.record("service", f"<close {code} {reason}>")
        await connection.ws.close(code=code, message=reason.encode("utf-8"))
    return {"closed": len(connections)}


async def _control_abort(payload: dict) -> dict:
    connections = _selected(payload)
    for connection in connections:
        connection.log["aborted"] = True
        if connection.transport is not None:
            connection.transport.abort()
    return {"aborted": len(connections)}


async def _control_refuse(payload: dict) -> dict:
    status = _count(payload, "status", 403)
    if not 400 <= status <= 599:
        raise ValueError("status is 400 to 599")
    _state["refuse"].extend([status] * _count(payload, "count", 1))
    return {"refuse": len(_state["refuse"])}


async def _control_connections(payload: dict) -> dict:
    return {"connections": [c.log for c in _state["connections"]]}


async def _control_media(payload: dict) -> dict:
    plane = _state["plane"]
    return plane.log() if plane is not None else {"port": None, "participants": [], "data": []}


async def _control_reset(payload: dict) -> dict:
    for room in _state["rooms"].values():
        for participant in room["participants"].values():
            if participant.get("away") is not None:
                participant["away"].cancel()
    for connection in list(_state["connections"]):
        connection.resetting = True
        connection.silent = False
        if connection.ws is not None and not connection.ws.closed:
            connection.closing = (1001, "")
            await connection.ws.close(code=1001)
        await _depart(connection)
    if _state["plane"] is not None:
        await _state["plane"].reset()
    _reset_state()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PATH, media_socket)
    for name, handler in (("ticket", _control_ticket), ("room", _control_room), ("ban", _control_ban),
                          ("metadata", _control_metadata), ("join", _control_join), ("subscribe", _control_subscribe),
                          ("plane", _control_plane), ("stun", _control_stun), ("push", _control_push),
                          ("silence", _control_silence), ("close", _control_close), ("abort", _control_abort), ("refuse", _control_refuse),
                          ("transfer", _control_transfer),
                          ("reset", _control_reset)):
        table.add_control("POST", f"media/{name}", handler)
    table.add_control("GET", "media/connections", _control_connections)
    table.add_control("GET", "media/media", _control_media)

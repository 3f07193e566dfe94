"""The media service: the signalling WebSocket of a voice conference and, through
backend_emulator/mediaplane.py (its wire is described there), the conference's media.

  GET /media/{room} with a WebSocket upgrade, the room id as the one segment; of the offered
  sub-protocols "wss" is chosen. The lobby's voice room names this route in "clientBaseUrl"
  (room_url: wss://127.0.0.1:<port of the lobby's listener>/media/<roomId>). A run that resolves a
  media server's host name of its own to 127.0.0.1 names it in QNV_EMULATOR_MEDIA_HOST: the
  emulator then also listens on port 443 (server.py) and the rooms are named as a deployment names
  them, wss://<that host>/media/<roomId>, so that the client can tell the server's region from the
  host.

Every message is one JSON object in one text frame; the type is compared without regard to case.
A text of exactly one space is a ping, answered with one space.
  join (the first message)  checked in this order: the join controls below; the shape (ticket,
           user_token, version texts; options an array of texts; device, status, video objects;
           connection_id 32 upper-case hexadecimal digits), else status 1; the ticket, a token
           signed with the ID-token key, not expired, whose "roomId" is the path's room, whose
           "sub" is the user_token and whose "deploymentId", when it has one, is that of the
           room (the first such ticket's: one room id names one deployment's room), else status 3; a banned user token, status 6; a room holding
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
A user record is {ssrc {video, audio, rtx}, status (the join's), metadata, user_token}; its metadata
is what the deployment knows of the player: {"platform": DEFAULT_PLATFORM}, the platform its players
play on, unless the metadata control gave that user another record.
Options in join_res: those of the join this service has and the room enables (see the room
control), "reserved_audio_streams" only in a room with a pool, and "sync_subscribe", which no
client asks for, whenever the room enables it.
In reserved-pool mode each change of a receiver's pool mapping is pushed to it as
audio_streams_mapping {mapping: {"<pool ssrc>": user token}}. Any other message is logged and has
no effect; a message naming another user token than the sender's is ignored.

The RTC administration service (rtc.py) mints its join tokens here (mint_ticket), remote-mutes a
participant (remote_mute: remote_mute_audio {is_muted 0 or 1} to its connections in the room) and
kicks one (kick: banned from the room, kick_user {reason "kicked"} to its connections, which leave).

The controls are in mediaservice_controls.py.
"""

import asyncio
import base64
import itertools
import json
import os
import re
import secrets
import time
from urllib.parse import quote

from aiohttp import WSMsgType, web

from .. import routes as r
from ..websockets import CONTINUATION, TEXT, frame
from . import idtokens

PATH = "/media/{room}"
# The media server's host name, or empty: the rooms are then named under the listener's address.
MEDIA_HOST = os.environ.get("QNV_EMULATOR_MEDIA_HOST", "")
MEDIA_PORT = 443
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
# The platform the players of the emulator's one deployment play on, as their records name it.
DEFAULT_PLATFORM = "ps5"
STATUS_MEMBERS = (("is_muted", 1), ("audio_muted_reason", 1), ("is_audio_only", 1), ("reason_enum", 6),
                  ("is_screencast", 0))

state = {}


def reset_state() -> None:
    # The media plane and its port outlive a reset: a client may hold join_res values naming it.
    plane, lock = state.get("plane"), state.get("plane_lock")
    state.clear()
    state.update({"connections": [], "rooms": {}, "joins": [], "subscribes": [], "refuse": [], "numbers": itertools.count(1),
                   "plane": plane, "plane_lock": lock})


reset_state()


def listener_host(request: web.BaseRequest) -> str:
    """The address of the listener a request came in on: a client's Host header may leave out the
    port."""
    sockname = request.transport.get_extra_info("sockname") if request.transport is not None else None
    return f"127.0.0.1:{sockname[1]}" if sockname else request.host


def room_url(host: str, room: str) -> str:
    """The WebSocket URL of a room on the listener `host` ("127.0.0.1:port"), or on the media
    server's host name when the run has one."""
    return f"wss://{MEDIA_HOST or host}/media/{quote(room, safe='')}"


def random_ssrc(taken: set, limit: int = 0xFFFFFFFF) -> int:
    while True:
        ssrc = secrets.randbelow(limit - 1) + 1
        if ssrc not in taken:
            taken.add(ssrc)
            return ssrc


def room_state(room: str) -> dict:
    return state["rooms"].setdefault(room, {"capacity": None, "pool": None, "banned": set(), "metadata": {},
                                             "participants": {}, "options": set(DEFAULT_ROOM_OPTIONS),
                                             "rejoin_window": REJOIN_WINDOW, "codecs": None, "crowd": 0})


def taken_ssrcs() -> set:
    taken = set()
    for room in state["rooms"].values():
        taken.update(room["pool"] or [])
        for participant in room["participants"].values():
            taken.update(participant["record"]["ssrc"].values())
    return taken


async def media_plane():
    if state["plane_lock"] is None:
        state["plane_lock"] = asyncio.Lock()
    async with state["plane_lock"]:
        if state["plane"] is None:
            # Imported here: aiortc costs a second that an emulator start must not pay.
            from .. import mediaplane
            plane = mediaplane.MediaPlane()
            await plane.start()
            state["plane"] = plane
    return state["plane"]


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


def dumps(value) -> str:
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
    for control in state["joins"]:
        if control.get("room") not in (None, room) or control.get("user") not in (None, user):
            continue
        control["count"] -= 1
        if control["count"] <= 0:
            state["joins"].remove(control)
        return control
    return None


def _ticket_refused(ticket: str, room: str, user: str) -> bool:
    claims = idtokens.verified_claims(ticket)
    if claims is None or claims.get("roomId") != room or claims.get("sub") != user:
        return True
    # A room id names a room within one deployment: the first ticket that names its deployment
    # binds the room to it, and a ticket of another deployment's room of that id is not good here.
    deployment = claims.get("deploymentId")
    if deployment is None:
        return False
    bound = room_state(room).setdefault("deployment", deployment)
    return bound != deployment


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
            await connection.send(dumps(_join_res(control["status"])))
        return
    room = room_state(connection.room)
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
        await connection.send(dumps(_join_res(status)))
        return
    previous = room["participants"].get(user)
    kept = None
    if previous is not None and previous.get("away") is not None:
        # Back within the window after its socket closed: the same place, unannounced to the others.
        previous["away"].cancel()
        previous["away"] = None
        kept = previous["record"]
        if previous["endpoint"] is not None and state["plane"] is not None:
            await state["plane"].remove(previous["endpoint"])
        connection.log["rejoined"] = previous["connection"].name
    elif previous is not None:
        await depart(previous["connection"])
    await _admit(connection, room, message, user, kept)


def _granted(room: dict, requested: list) -> list:
    granted = [o for o in SUPPORTED_OPTIONS if o in requested and (o not in ROOM_OPTIONS or o in room["options"])
               and (o != "reserved_audio_streams" or room["pool"])]
    # The client never asks for synchronous subscription; a room that has it says so.
    return granted + (["sync_subscribe"] if "sync_subscribe" in room["options"] else [])


async def _admit(connection: _Connection, room: dict, message: dict, user: str, kept=None) -> None:
    plane = await media_plane()
    if connection.ws is None or connection.ws.closed:
        if kept is not None:
            await _depart_participant(connection.room, room["participants"].get(user))
        return
    pool = room["pool"]
    options = _granted(room, message["options"])
    if kept is None:
        taken = taken_ssrcs()
        ssrc = {"video": random_ssrc(taken), "audio": random_ssrc(taken), "video_rtx": random_ssrc(taken),
                "video_sim": [], "video_sim_rtx": []}
        status = {name: _int_member(message["status"].get(name), default) for name, default in STATUS_MEMBERS}
        record = {"ssrc": {"video": ssrc["video"], "audio": ssrc["audio"], "rtx": ssrc["video_rtx"]},
                  "status": status, "metadata": dict(room["metadata"].get(user, {"platform": DEFAULT_PLATFORM})),
                  "user_token": user}
    else:
        record = kept
        ssrc = {"video": record["ssrc"]["video"], "audio": record["ssrc"]["audio"], "video_rtx": record["ssrc"]["rtx"],
                "video_sim": [], "video_sim_rtx": []}
    reserved = pool if "reserved_audio_streams" in options else None
    endpoint = plane.add(connection.room, user, ssrc["audio"], "sctp" in options, reserved)
    if reserved:
        endpoint.on_mapping = lambda mapping: asyncio.ensure_future(
            connection.send(dumps({"type": "audio_streams_mapping", "mapping": mapping})))
    others = [p for u, p in room["participants"].items() if u != user]
    codecs = room["codecs"] if room["codecs"] is not None else message["video"].get("codecs")
    answer = _join_res(0, user_token=user, ssrc=ssrc, codecs=codecs if isinstance(codecs, list) else None,
                       udp_port=plane.port, options=options, ufrag=endpoint.ufrag, pwd=endpoint.password,
                       fingerprint=plane.fingerprint, users=[dumps(p["record"]) for p in others] + crowd(room),
                       ipv4=plane.host,
                       pool=reserved)
    connection.user, connection.options, connection.endpoint = user, options, endpoint
    connection.log.update({"user": user, "connection_id": message["connection_id"]})
    connection.participant = {"connection": connection, "record": record, "endpoint": endpoint, "away": None}
    room["participants"][user] = connection.participant
    await connection.send(dumps(answer))
    if kept is not None:
        return
    joined = dumps({"type": "user_joined", **record})
    for other in others:
        await other["connection"].send(joined)


def crowd(room: dict) -> list:
    """The room's made-up users, as join_res lists them."""
    return [dumps({"ssrc": {"video": 2 * n + 1, "audio": 2 * n + 2, "rtx": 0},
                   "status": {name: default for name, default in STATUS_MEMBERS}, "metadata": {},
                   "user_token": f"crowd-{n}"}) for n in range(room["crowd"])]


async def depart(connection: _Connection) -> None:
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
    room = room_state(room_name)
    user = participant["record"]["user_token"]
    if room["participants"].get(user) is not participant:
        return
    del room["participants"][user]
    if participant["endpoint"] is not None and state["plane"] is not None:
        await state["plane"].remove(participant["endpoint"])
    left = dumps({"type": "user_left", "user_token": user})
    for other in list(room["participants"].values()):
        await other["connection"].send(left)


def _away(connection: _Connection) -> None:
    """The participant's socket closed without a user_left: its place is kept for the room's
    rejoin window, then it leaves."""
    participant = connection.participant
    if participant is None:
        return
    connection.participant = None
    room = room_state(connection.room)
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
        await depart(connection)
    elif kind == "mute_audio" and isinstance(message.get("is_muted"), (int, bool)):
        status = connection.participant["record"]["status"]
        status["is_muted"] = int(message["is_muted"])
        relayed = {"type": "mute_audio", "is_muted": int(message["is_muted"]), "user_token": connection.user}
        if isinstance(message.get("reason_enum"), int) and not isinstance(message["reason_enum"], bool):
            relayed["reason_enum"] = status["audio_muted_reason"] = message["reason_enum"]
        text = dumps(relayed)
        await _relay(connection, text)
    elif kind == "audio_only" and is_uint(message.get("is_audio_only")) and _int(message.get("reason_enum")):
        status = connection.participant["record"]["status"]
        status["is_audio_only"] = message["is_audio_only"]
        status["reason_enum"] = message["reason_enum"]
        await _relay(connection, dumps({"type": "audio_only", "is_audio_only": message["is_audio_only"],
                                         "user_token": connection.user, "reason_enum": message["reason_enum"]}))
    elif kind == "subscribe" and _subscribe_fits(message) and message["message_id"] != 0:
        await _answer_subscribe(connection, message["message_id"])


def _int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def is_uint(value) -> bool:
    return _int(value) and 0 <= value <= 0xFFFFFFFF


def _subscribe_fits(message: dict) -> bool:
    return (isinstance(message.get("sender_token"), str) and isinstance(message.get("audio"), bool)
            and isinstance(message.get("video"), bool) and is_uint(message.get("message_id")))


async def _relay(connection: _Connection, text: str) -> None:
    """To the others in the room, and back to the sender when its join enabled "echo"."""
    for other in list(room_state(connection.room)["participants"].values()):
        if other["away"] is None and (other["connection"] is not connection or "echo" in connection.options):
            await other["connection"].send(text)


async def _answer_subscribe(connection: _Connection, message_id: int) -> None:
    control = None
    for candidate in state["subscribes"]:
        if candidate.get("user") in (None, connection.user):
            control = candidate
            candidate["count"] -= 1
            if candidate["count"] <= 0:
                state["subscribes"].remove(candidate)
            break
    action = control["action"] if control is not None else "answer"
    entry = {"message_id": message_id, "action": action}
    connection.log.setdefault("subscribes", []).append(entry)
    if action == "withhold":
        return
    if action == "stray":
        stray = control["message_id"] if control["message_id"] is not None else (message_id + 1000000) & 0xFFFFFFFF
        entry["stray_id"] = stray
        await connection.send(dumps({"type": "subscribe_res", "status": 0, "message_id": stray}))
    answer = dumps({"type": "subscribe_res", "status": control["status"] if action == "status" else 0,
                     "message_id": message_id})
    if action in ("delay", "stray"):
        connection.held.append(answer)
    else:
        await connection.send(answer)


async def media_socket(call: r.Call) -> web.StreamResponse:
    request = call.request
    connection = _Connection(f"media-{next(state['numbers'])}", call.params["room"], request)
    state["connections"].append(connection)
    if state["refuse"]:
        status = state["refuse"].pop(0)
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
            await depart(connection)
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

def mint_ticket(room: str, user: str, expires_in: int = 3600, deployment=None) -> str:
    """A ticket as the ticket control mints them; with `deployment`, good only in that deployment's
    room of that id ("deploymentId")."""
    now = int(time.time())
    claims = {"sub": user, "roomId": room, "iat": now, "exp": now + int(expires_in), "jti": secrets.token_hex(8)}
    if deployment is not None:
        claims["deploymentId"] = deployment
    return idtokens.sign(claims)


def _in_room(room: str, user: str) -> list:
    return [c for c in state["connections"] if c.room == room and c.user == user and c.ws is not None and not c.ws.closed]


async def remote_mute(room: str, user: str, muted: bool) -> int:
    """remote_mute_audio to the user's open connections in the room; how many got it."""
    sent = 0
    for connection in _in_room(room, user):
        sent += await connection.send(dumps({"type": "remote_mute_audio", "is_muted": 1 if muted else 0}))
    return sent


async def kick(room: str, user: str) -> None:
    """The user is banned from the room; its open connections get kick_user and it leaves."""
    room_state(room)["banned"].add(user)
    for connection in _in_room(room, user):
        await connection.send(dumps({"type": "kick_user", "reason": "kicked"}))
        await depart(connection)


def register(table: r.RouteTable) -> None:
    table.add("GET", PATH, media_socket)

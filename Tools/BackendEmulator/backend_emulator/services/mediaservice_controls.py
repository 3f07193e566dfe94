"""The media service's controls (the service itself is mediaservice.py).

Controls (POST /__control/service/media/<name>; "user" selects the open connections admitted under
that user token, "connection" one connection by name):
  ticket   {"room", "user", "expires_in"?, "deployment"?}  a ticket as the lobby mints them (with
           "deployment", good only in that deployment's room) -> {"ticket"}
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
           next joins of the room carries it in place of the deployment's (-> {"metadata"}); {}
           leaves the platform out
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

from .. import routes as r
from .mediaservice import (ROOM_OPTIONS, depart, dumps, is_uint, media_plane, mint_ticket, random_ssrc, reset_state,
                           room_state, room_url, state, taken_ssrcs)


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
        return [c for c in state["connections"] if c.name == name and c.ws is not None and not c.ws.closed]
    user = _text(payload, "user")
    return [c for c in state["connections"] if c.user == user and c.ws is not None and not c.ws.closed]


async def _control_ticket(payload: dict) -> dict:
    expires_in = payload.get("expires_in", 3600)
    if isinstance(expires_in, bool) or not isinstance(expires_in, (int, float)):
        raise ValueError("expires_in is a number of seconds")
    deployment = _text(payload, "deployment") if "deployment" in payload else None
    return {"ticket": mint_ticket(_text(payload, "room"), _text(payload, "user"), int(expires_in), deployment)}


async def _control_room(payload: dict) -> dict:
    room = room_state(_text(payload, "room"))
    if "capacity" in payload:
        room["capacity"] = None if payload["capacity"] is None else _count(payload, "capacity", 0)
    if "reserved" in payload:
        size = _count(payload, "reserved", 0)
        taken = taken_ssrcs() - set(room["pool"] or [])
        # join_res carries a pool stream's SSRC as an int32.
        room["pool"] = [random_ssrc(taken, 0x7FFFFFFF) for _ in range(size)] or None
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
    room = room_state(_text(payload, "room"))
    room["banned"].add(_text(payload, "user"))
    return {"banned": sorted(room["banned"])}


async def _control_metadata(payload: dict) -> dict:
    room = room_state(_text(payload, "room"))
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
        state["joins"].append(control)
    return {"queued": len(state["joins"])}


async def _control_subscribe(payload: dict) -> dict:
    action = payload.get("action")
    if action == "release":
        released = 0
        for connection in _selected(payload) if ("user" in payload or "connection" in payload) else list(
                state["connections"]):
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
        if stray is not None and not is_uint(stray):
            raise ValueError("message_id is a whole number of 0 to 4294967295")
        control["message_id"] = stray
    if control["count"] > 0:
        state["subscribes"].append(control)
    return {"queued": len(state["subscribes"])}


async def _control_plane(payload: dict) -> dict:
    return {"port": (await media_plane()).port}


async def _control_stun(payload: dict) -> dict:
    answer = payload.get("answer", False)
    if not isinstance(answer, bool):
        raise ValueError("answer is true or false")
    user = payload.get("user")
    if user is not None and (not isinstance(user, str) or not user):
        raise ValueError("user is a non-empty text")
    plane = await media_plane()
    plane.answer_checks(answer, user)
    return {"unanswered": plane.unanswered_log()}


async def _control_push(payload: dict) -> dict:
    text = payload.get("text")
    if text is None and "message" in payload:
        text = dumps(payload["message"])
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
        connections = [c for c in state["connections"] if c.room == room and c.participant is not None
                       and c.ws is not None and not c.ws.closed]
    sent = 0
    for connection in connections:
        if ticket is None:
            minted = (await _control_ticket({"room": target, "user": connection.user}))["ticket"]
        message = {"type": "transfer", "url": url if url is not None else room_url(connection.host, target),
                   "ticket": ticket if ticket is not None else minted}
        sent += await connection.send(dumps(message))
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
    state["refuse"].extend([status] * _count(payload, "count", 1))
    return {"refuse": len(state["refuse"])}


async def _control_connections(payload: dict) -> dict:
    return {"connections": [c.log for c in state["connections"]]}


async def _control_media(payload: dict) -> dict:
    plane = state["plane"]
    return plane.log() if plane is not None else {"port": None, "participants": [], "data": []}


async def _control_reset(payload: dict) -> dict:
    for room in state["rooms"].values():
        for participant in room["participants"].values():
            if participant.get("away") is not None:
                participant["away"].cancel()
    for connection in list(state["connections"]):
        connection.resetting = True
        connection.silent = False
        if connection.ws is not None and not connection.ws.closed:
            connection.closing = (1001, "")
            await connection.ws.close(code=1001)
        await depart(connection)
    if state["plane"] is not None:
        await state["plane"].reset()
    reset_state()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    for name, handler in (("ticket", _control_ticket), ("room", _control_room), ("ban", _control_ban),
                          ("metadata", _control_metadata), ("join", _control_join), ("subscribe", _control_subscribe),
                          ("plane", _control_plane), ("stun", _control_stun), ("push", _control_push),
                          ("silence", _control_silence), ("close", _control_close), ("abort", _control_abort), ("refuse", _control_refuse),
                          ("transfer", _control_transfer),
                          ("reset", _control_reset)):
        table.add_control("POST", f"media/{name}", handler)
    table.add_control("GET", "media/connections", _control_connections)
    table.add_control("GET", "media/media", _control_media)

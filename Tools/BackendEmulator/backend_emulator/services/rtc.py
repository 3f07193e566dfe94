"""The RTC administration service "RTC", served under /rtc (its base URL is the emulator's address
followed by "/rtc"). Room and user ids in the path are one percent-encoded segment each.

  POST   /v1/{deployment}/room/{room}                        "JoinRoom"
         JSON {"participants": [{"puid" (text), "clientIp"? (text), "hardMuted" (boolean)}, ...]},
         no other member, no "token"; at least one participant, none named twice (puids compared
         ignoring ASCII case). Answers 200
         {"roomId", "participants": [{"puid", "token", "clientIp"?, "hardMuted"}], "deploymentId",
         "clientBaseUrl"}: each token a ticket the media service (mediaservice.py) accepts for that
         user in the room, minted as its ticket control mints them, and "clientBaseUrl" that
         service's address for the room on the listener the request came to.
  POST   /v1/{deployment}/room/{room}/participants/{puid}    "ModifyParticipant"
         JSON {"hardMuted": boolean}, no other member: the media service remote-mutes (or unmutes)
         that participant's open connections in the room; 204.
  DELETE /v1/{deployment}/room/{room}/participants/{puid}    "RemoveParticipant", no body: the
         media service kicks the participant out of the room and refuses its ticket afterwards
         (banned); 204.
ModifyParticipant and RemoveParticipant name a participant that a JoinRoom of the deployment
admitted to the room and that was not removed since; any other answers 404
"errors.com.zelkgames.rtcp.manager.roomservice.participant_not_found_in_room".

JoinRoom takes a Bearer client token of the emulator's registry, or a product user's own token when
it asks for exactly itself; ModifyParticipant and RemoveParticipant take a client token only. Any
other token answers 401; a token of another deployment 403; a body that breaks the table 400.

Controls (POST /__control/service/rtc/<name>; reset forgets them, the log and who joined):
  answer  {"roomId"?: "same" | "case" (the room in swapped case) | "other" | "absent",
           "tokenless"?: [puid, ...] (answered without "token"), "hardMuted"?: false (answers leave
           the member out)}  shapes every later JoinRoom answer
  log (GET)  {"requests": [{"method", "path", "headers": [[name, value], ...], "body"}]} in the
           order received, a Bearer token shown as "<client token>" or "<user token of PUID>"
  reset

Errors, delays and dropped connections come from the script queue like any route's.
"""

from .. import issued_tokens
from .. import routes as r
from . import mediaservice, wire
from .backend_errors import bearer, invalid_request, unauthorized

PREFIX = "/rtc"
ROOM = PREFIX + "/v1/{deployment}/room/{room}"
PARTICIPANT = ROOM + "/participants/{puid}"
PARTICIPANT_MEMBERS = ("puid", "clientIp", "hardMuted")
NOT_IN_ROOM = "errors.com.zelkgames.rtcp.manager.roomservice.participant_not_found_in_room"

# "joined": the (deployment, room, puid in lower case) that JoinRoom admitted and no removal took out.
_state = {"answer": {}, "log": [], "joined": set()}


def _shown_token(call: r.Call) -> str:
    token = bearer(call)
    record = issued_tokens.find(token) if token else None
    if record is None:
        return "<unknown token>" if token else ""
    if record["kind"] == "client":
        return "<client token>"
    return f"<{record['kind']} token of {record.get('user') or record.get('account')}>"


def _log(call: r.Call) -> None:
    headers = []
    for name, value in call.headers:
        if name.lower() == "authorization" and value.startswith("Bearer "):
            value = "Bearer " + _shown_token(call)
        headers.append([name, value])
    try:
        body = call.body.decode("utf-8")
    except UnicodeDecodeError:
        body = None
    _state["log"].append({"method": call.method, "path": call.path, "headers": headers, "body": body})


def _token(call: r.Call, kinds):
    """The record of the call's Bearer token, or the refusal to answer."""
    token = issued_tokens.find_bearer(call, kinds)
    if token is None:
        return None, unauthorized()
    refusal = wire.other_deployment(token, call)
    return token, refusal


def _participants(document: dict) -> list:
    unknown = [name for name in document if name != "participants"]
    if unknown:
        raise ValueError(f"unknown members {unknown}")
    participants = wire.member(document, "participants", list)
    if not participants:
        raise ValueError('"participants" is empty')
    named = set()
    for participant in participants:
        if not isinstance(participant, dict):
            raise ValueError("a participant is not an object")
        extra = [name for name in participant if name not in PARTICIPANT_MEMBERS]
        if extra:
            raise ValueError(f"unknown participant members {extra}")
        puid = wire.member(participant, "puid", str)
        if not puid:
            raise ValueError('"puid" is empty')
        if puid.lower() in named:
            raise ValueError(f"the participant {puid!r} is named twice")
        named.add(puid.lower())
        wire.member(participant, "clientIp", str, required=False)
        wire.member(participant, "hardMuted", bool)
    return participants


def _room_id(room: str):
    mode = _state["answer"].get("roomId", "same")
    if mode == "case":
        return room.swapcase()
    if mode == "other":
        return room + "-other"
    if mode == "absent":
        return None
    return room


async def join_room(call: r.Call) -> r.Answer:
    _log(call)
    token, refusal = _token(call, ("client", "user"))
    if refusal:
        return refusal
    try:
        participants = _participants(wire.json_object(call))
    except ValueError as failure:
        return invalid_request(str(failure))
    if token["kind"] == "user" and (len(participants) != 1
                                    or participants[0]["puid"].lower() != str(token.get("user") or "").lower()):
        return unauthorized("a user token asks for its own user only")
    room = call.params["room"]
    answer = _state["answer"]
    answered = []
    for participant in participants:
        _state["joined"].add(_seat(call, participant["puid"]))
        entry = {"puid": participant["puid"]}
        if participant["puid"] not in answer.get("tokenless", []):
            entry["token"] = mediaservice.mint_ticket(room, participant["puid"], deployment=call.params["deployment"])
        if "clientIp" in participant:
            entry["clientIp"] = participant["clientIp"]
        if answer.get("hardMuted", True):
            entry["hardMuted"] = participant["hardMuted"]
        answered.append(entry)
    body = {"participants": answered, "deploymentId": call.params["deployment"],
            "clientBaseUrl": mediaservice.room_url(call.request.host, room)}
    room_id = _room_id(room)
    if room_id is not None:
        body = {"roomId": room_id, **body}
    return r.json_answer(body)


def _seat(call: r.Call, puid: str) -> tuple:
    return call.params["deployment"], call.params["room"], puid.lower()


def _not_in_room(call: r.Call):
    """The 404 answer for a participant the room never admitted (or that was removed); else None."""
    if _seat(call, call.params["puid"]) in _state["joined"]:
        return None
    return wire.not_found(NOT_IN_ROOM, f"no participant {call.params['puid']} in the room")


async def modify_participant(call: r.Call) -> r.Answer:
    _log(call)
    token, refusal = _token(call, ("client",))
    if refusal:
        return refusal
    try:
        document = wire.json_object(call)
        if list(document) != ["hardMuted"]:
            raise ValueError('the body holds "hardMuted" alone')
        muted = wire.member(document, "hardMuted", bool)
    except ValueError as failure:
        return invalid_request(str(failure))
    refusal = _not_in_room(call)
    if refusal:
        return refusal
    await mediaservice.remote_mute(call.params["room"], call.params["puid"], muted)
    return wire.no_content()


async def remove_participant(call: r.Call) -> r.Answer:
    _log(call)
    token, refusal = _token(call, ("client",))
    if refusal:
        return refusal
    if call.body:
        return invalid_request("RemoveParticipant takes no body")
    refusal = _not_in_room(call)
    if refusal:
        return refusal
    _state["joined"].discard(_seat(call, call.params["puid"]))
    await mediaservice.kick(call.params["room"], call.params["puid"])
    return wire.no_content()


async def _control_answer(payload: dict) -> dict:
    answer = {}
    if "roomId" in payload:
        if payload["roomId"] not in ("same", "case", "other", "absent"):
            raise ValueError("roomId is same, case, other or absent")
        answer["roomId"] = payload["roomId"]
    if "tokenless" in payload:
        tokenless = payload["tokenless"]
        if not isinstance(tokenless, list) or not all(isinstance(p, str) for p in tokenless):
            raise ValueError("tokenless is an array of puids")
        answer["tokenless"] = tokenless
    if "hardMuted" in payload:
        if payload["hardMuted"] is not False:
            raise ValueError("hardMuted is false (left out of the answers)")
        answer["hardMuted"] = False
    _state["answer"] = answer
    return {"answer": answer}


async def _control_log(payload: dict) -> dict:
    return {"requests": list(_state["log"])}


async def _control_reset(payload: dict) -> dict:
    _state["answer"] = {}
    _state["log"] = []
    _state["joined"] = set()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", ROOM, join_room)
    table.add("POST", PARTICIPANT, modify_participant)
    table.add("DELETE", PARTICIPANT, remove_participant)
    table.add_control("POST", "rtc/answer", _control_answer)
    table.add_control("GET", "rtc/log", _control_log)
    table.add_control("POST", "rtc/reset", _control_reset)

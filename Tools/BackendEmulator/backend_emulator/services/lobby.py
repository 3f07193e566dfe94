"""The lobby service "Lobby": its REST side, over lobby documents seeded by the tests.

  GET  /v1/{deployment}/lobbies/{lobbyId}                    the whole document
  POST /v1/{deployment}/lobbies/filter                       JSON filter -> {"sessions", "count"}
  GET  /v1/{deployment}/lobbies/find/{puid}                  the player's lobbies -> {"sessions", "count"}
  GET  /v1/{deployment}/lobbies/invites/{puid}               the player's invites -> {"invites"}
  GET  /v1/{deployment}/lobbies/invites/{puid}/{inviteId}    the invite's lobby: its public part at the root

Every route takes a product-user token ("Authorization: Bearer", kind "user" in the registry of
issued tokens) and answers 401 with an error body otherwise, 403 for a token of another deployment
than the path's; a player's invites are read only with that player's token (403 otherwise), while
anyone may find the lobbies a player is in. Unknown lobbies and invites answer 404
("errors.com.zelkgames.lobbies.session_not_found", "...invite_not_found"); a malformed filter 400
("errors.com.zelkgames.lobbies.bad_request"). A lobby whose settings say "allowReadById": false is
read by id only by its members and the users invited to it, anyone else gets 403
"...operation_not_allowed"; the lock in "privateData" goes to the owner alone.

A document is {"publicData": {...}, "privateData"?, "memberData"?, "room"?, "requestId"?, "name"},
stored as the test gives it. The public part is what searches see.

The filter body: {"criteria": [{"key", "op", "value"}...], "sortBy"?: {"key", "op": "DISTANCE",
"value"}, "openPlayersRequired"?, "maxCurrentPlayers"?, "minCurrentPlayers"?, "seeAllSessions"?,
"maxResults", "count"?, "platforms"? (not used)}, no other member, nor in a criterion. A criterion's key (and the sort's) "attributes.<member>" names a member
of the public part's "attributes" ("attributes.LEVEL_l"); any other key names a member of the
public part itself ("bucket", "publicPlayers"...); a lobby without it never matches. The ops, by
their names:
  EQUAL, NOT_EQUAL                  the same JSON value (a boolean is not a number)
  LESS_THAN[_OR_EQUAL], GREATER_THAN[_OR_EQUAL]   numbers, or texts, compared
  ONE_OF, NOT_ONE_OF                the value is an array, or one value standing for an array of
                                    it; the lobby's value (an array: one of its elements) is (not)
                                    among it
  ANY_OF, NOT_ANY_OF                the value is an array; the lobby's value (an array, or one value)
                                    shares some (no) element with it
  CONTAINS                          the lobby's text holds the value's text, or its array the value
Without "seeAllSessions": true only lobbies whose settings say "shouldAdvertise" are seen. The
player counts compare "openPublicPlayers" (at least openPlayersRequired) and "totalPlayers"
(between minCurrentPlayers and maxCurrentPlayers). DISTANCE sorts by |attribute - value|, lobbies
without the attribute last. "count" is the number of matches; at most "maxResults" sessions are
returned. The request's "count" flag is accepted and changes nothing.

Controls (POST /__control/service/<name>):
  lobby/put     {"document": {...}[, "deployment"]}  stores a document under its publicData's
                deployment (or the one given) and id, replacing one stored there -> {"lobby": id}
  lobby/invite  {"deployment", "sessionId", "toAccountId"[, "fromAccountId", "inviteId",
                "partition"]} -> {"inviteId"}
  lobby/uninvite {"inviteId"}  forgets the invites of that id -> {"removed": n}
  lobby/reset   forgets every lobby and invite, and the voice-room controls below
  lobby/room    {"lifetime"?, "withoutToken"?, "badTimes"?}  the participant tokens' lifetime in
                seconds (3600 at the start); the next "withoutToken" room parts lack the
                receiver's token, the next "badTimes" carry a token whose "exp" equals its "iat"

A lobby whose settings say "allowConferenceRoom" has a voice room: each "lobbyinfo" carries "room"
{"roomId", "participants": [{"puid", "hardMuted", "token"?}...], "clientBaseUrl"} with a token for
the receiver only, a JWT signed with the emulator's ID-token key whose claims are "sub" (the
receiver), "roomId", "deploymentId" (the lobby's), "iat", "exp" and a fresh "jti": every answer,
"read" included, mints a new one.
"clientBaseUrl" is the media service's WebSocket for the room on the listener the lobby socket
came in on (wss://127.0.0.1:<port>/media/<roomId>, services/mediaservice.py), whose join takes
that token as its ticket.
"modifymember" sets the target's "hardMuted" to its "muted".

The lobby WebSocket and its controls are services/lobby_socket.py's.
"""

import itertools
import json
import numbers
import time

from .. import routes as r
from . import mediaservice, wire
from .backend_errors import error

_counter = itertools.count(1)
MAX_ATTRIBUTES = 64
MAX_ATTRIBUTE_KEY = 64
MAX_ATTRIBUTE_TEXT = 1000
INVITE_MESSAGE = "lobbyinvite"
# (deployment, lobby id) -> the users a kick keeps out of an "invite_only" lobby
_kicked = {}
# (deployment, lobby id, user) -> the lock proposed to that user
_proposed = {}
# (deployment, lobby id) -> document
_lobbies = {}
# (deployment, lobby id) -> {puid: hard muted}
_hard_muted = {}
_room = {}


def _room_reset() -> None:
    _room.clear()
    _room.update({"lifetime": 3600, "withoutToken": 0, "badTimes": 0})


_room_reset()
# invites in the order they were made: {"deployment", "sessionId", "fromAccountId"?, "toAccountId",
# "inviteId", "partition"}
_invites = []

COMPARISONS = {
    "LESS_THAN": lambda a, b: a < b,
    "LESS_THAN_OR_EQUAL": lambda a, b: a <= b,
    "GREATER_THAN": lambda a, b: a > b,
    "GREATER_THAN_OR_EQUAL": lambda a, b: a >= b,
}
LIST_OPS = ("ONE_OF", "NOT_ONE_OF", "ANY_OF", "NOT_ANY_OF")
OPS = ("EQUAL", "NOT_EQUAL", "CONTAINS") + tuple(COMPARISONS) + LIST_OPS
# The members of the search model; "platforms" is known to the session search's model and not used.
FILTER_MEMBERS = ("criteria", "sortBy", "openPlayersRequired", "maxCurrentPlayers", "minCurrentPlayers",
                  "seeAllSessions", "maxResults", "count", "platforms")


class BadFilter(ValueError):
    pass


def _bad_request(message: str) -> r.Answer:
    return error(400, "errors.com.zelkgames.lobbies.bad_request", message)


def _not_found(what: str) -> r.Answer:
    return wire.not_found(f"errors.com.zelkgames.lobbies.{what}_not_found", f"no such {what}")


USER = ("user",)


def _is_number(value) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _same(a, b) -> bool:
    # JSON equality: a boolean never equals a number, 1 equals 1.0.
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if _is_number(a) and _is_number(b):
        return a == b
    return type(a) is type(b) and a == b


ATTRIBUTES = "attributes."


def _lookup(public: dict, key: str):
    if key.startswith(ATTRIBUTES):
        attributes = public.get("attributes") or {}
        member = key[len(ATTRIBUTES):]
        return (True, attributes[member]) if member in attributes else (False, None)
    if key in public and key != "attributes":
        return True, public[key]
    return False, None


def _check_criterion(criterion) -> None:
    if not isinstance(criterion, dict) or not isinstance(criterion.get("key"), str) or "value" not in criterion \
            or set(criterion) - {"key", "op", "value"}:
        raise BadFilter("a criterion is {key, op, value}")
    op = criterion.get("op")
    if op not in OPS:
        raise BadFilter(f"unknown op {op!r}")
    if op in ("ANY_OF", "NOT_ANY_OF") and not isinstance(criterion["value"], list):
        raise BadFilter(f"{op} takes an array")


def _matches(public: dict, criterion: dict, lookup=_lookup) -> bool:
    op, expected = criterion["op"], criterion["value"]
    found, actual = lookup(public, criterion["key"])
    if not found:
        return False
    if op == "EQUAL":
        return _same(actual, expected)
    if op == "NOT_EQUAL":
        return not _same(actual, expected)
    if op in COMPARISONS:
        if _is_number(actual) and _is_number(expected):
            return COMPARISONS[op](actual, expected)
        if isinstance(actual, str) and isinstance(expected, str):
            return COMPARISONS[op](actual, expected)
        return False
    if op in ("ONE_OF", "NOT_ONE_OF"):
        choices = expected if isinstance(expected, list) else [expected]
        held = actual if isinstance(actual, list) else [actual]
        among = any(_same(a, item) for a in held for item in choices)
        return among if op == "ONE_OF" else not among
    if op in ("ANY_OF", "NOT_ANY_OF"):
        held = actual if isinstance(actual, list) else [actual]
        shared = any(_same(a, b) for a in held for b in expected)
        return shared if op == "ANY_OF" else not shared
    # CONTAINS
    if isinstance(actual, str) and isinstance(expected, str):
        return expected in actual
    if isinstance(actual, list):
        return any(_same(item, expected) for item in actual)
    return False


def _optional_int(body: dict, name: str):
    value = body.get(name)
    if value is not None and not (isinstance(value, int) and not isinstance(value, bool)):
        raise BadFilter(f"{name} is an integer")
    return value


def _filter(deployment: str, body) -> dict:
    return select(body, [document["publicData"] for (lobby_deployment, _), document in _lobbies.items()
                         if lobby_deployment == deployment])


def select(body, publics, lookup=_lookup) -> dict:
    """The filter `body` over the public parts `publics` -> {"sessions", "count"}; BadFilter for a
    malformed filter. `lookup(public, key)` gives (found, value) for a criterion's key."""
    if not isinstance(body, dict):
        raise BadFilter("the filter is a JSON object")
    unknown = sorted(set(body) - set(FILTER_MEMBERS))
    if unknown:
        raise BadFilter(f"unknown members {', '.join(unknown)}")
    criteria = body.get("criteria")
    if not isinstance(criteria, list):
        raise BadFilter("criteria is an array")
    for criterion in criteria:
        _check_criterion(criterion)
    max_results = _optional_int(body, "maxResults")
    if max_results is None or max_results < 0:
        raise BadFilter("maxResults is a non-negative integer")
    open_required = _optional_int(body, "openPlayersRequired")
    max_current = _optional_int(body, "maxCurrentPlayers")
    min_current = _optional_int(body, "minCurrentPlayers")
    for flag in ("seeAllSessions", "count"):
        if body.get(flag) is not None and not isinstance(body[flag], bool):
            raise BadFilter(f"{flag} is a boolean")
    sort_by = body.get("sortBy")
    if sort_by is not None and (not isinstance(sort_by, dict) or sort_by.get("op") != "DISTANCE"
                                or not isinstance(sort_by.get("key"), str) or not _is_number(sort_by.get("value"))):
        raise BadFilter("sortBy is {key, op: DISTANCE, value: number}")

    matches = []
    for public in publics:
        if not body.get("seeAllSessions") and not (public.get("settings") or {}).get("shouldAdvertise"):
            continue
        if open_required is not None and not public.get("openPublicPlayers", 0) >= open_required:
            continue
        if max_current is not None and not public.get("totalPlayers", 0) <= max_current:
            continue
        if min_current is not None and not public.get("totalPlayers", 0) >= min_current:
            continue
        if all(_matches(public, criterion, lookup) for criterion in criteria):
            matches.append(public)
    if sort_by is not None:
        def distance(public):
            found, value = lookup(public, sort_by["key"])
            return (0, abs(value - sort_by["value"])) if found and _is_number(value) else (1, 0)
        matches.sort(key=distance)
    return {"sessions": matches[:max_results], "count": len(matches)}


def _invited(deployment: str, lobby_id: str, user: str) -> bool:
    return any(i["sessionId"] == lobby_id for i in _invites_of(deployment, user))


@wire.bearer_handler(USER)
async def get_lobby(call: r.Call, token: dict) -> r.Answer:
    deployment, user = call.params["deployment"], token.get("user")
    document = _lobbies.get((deployment, call.params["lobbyId"]))
    if document is None:
        return _not_found("session")
    public = document["publicData"]
    known = user in public.get("publicPlayers", []) or _invited(deployment, public.get("id"), user)
    if not known and not (public.get("settings") or {}).get("allowReadById", True):
        return error(403, "errors.com.zelkgames.lobbies.operation_not_allowed", "the lobby is not readable by id")
    # The lock is the owner's proof of ownership: nobody else ever sees it.
    return r.json_answer(_without_lock(document, user))


@wire.bearer_handler(USER)
async def filter_lobbies(call: r.Call, token: dict) -> r.Answer:
    try:
        body = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return _bad_request("the body is JSON")
    try:
        return r.json_answer(_filter(call.params["deployment"], body))
    except BadFilter as failure:
        return _bad_request(str(failure))


@wire.bearer_handler(USER)
async def find_player_lobbies(call: r.Call, token: dict) -> r.Answer:
    sessions = [document["publicData"] for (deployment, _), document in _lobbies.items()
                if deployment == call.params["deployment"] and call.params["puid"] in document["publicData"].get("publicPlayers", [])]
    return r.json_answer({"sessions": sessions, "count": len(sessions)})


def _invite_record(invite: dict) -> dict:
    return {key: value for key, value in invite.items() if key != "deployment"}


def _invites_of(deployment: str, puid: str) -> list:
    return [invite for invite in _invites if invite["deployment"] == deployment and invite["toAccountId"] == puid]


@wire.bearer_handler(USER, owner=("user", "puid"))
async def all_invites(call: r.Call, token: dict) -> r.Answer:
    return r.json_answer({"invites": [_invite_record(i) for i in _invites_of(call.params["deployment"], call.params["puid"])]})


@wire.bearer_handler(USER, owner=("user", "puid"))
async def lobby_via_invite(call: r.Call, token: dict) -> r.Answer:
    deployment = call.params["deployment"]
    invite = next((i for i in _invites_of(deployment, call.params["puid"]) if i["inviteId"] == call.params["inviteId"]), None)
    if invite is None:
        return _not_found("invite")
    document = _lobbies.get((deployment, invite["sessionId"]))
    return r.json_answer(document["publicData"]) if document is not None else _not_found("session")


def _text(payload: dict, name: str, default=None) -> str:
    value = payload.get(name, default)
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name} is a non-empty text")
    return value


async def _control_put(payload: dict) -> dict:
    document = payload.get("document")
    if not isinstance(document, dict) or not isinstance(document.get("publicData"), dict):
        raise ValueError('put takes {"document": {"publicData": {...}, ...}}')
    public = document["publicData"]
    lobby_id = _text(public, "id")
    deployment = _text(payload, "deployment", public.get("deployment"))
    _lobbies[(deployment, lobby_id)] = document
    return {"lobby": lobby_id}


async def _control_invite(payload: dict) -> dict:
    invite = {"deployment": _text(payload, "deployment"), "sessionId": _text(payload, "sessionId")}
    if payload.get("fromAccountId") is not None:
        invite["fromAccountId"] = _text(payload, "fromAccountId")
    invite["toAccountId"] = _text(payload, "toAccountId")
    invite["inviteId"] = _text(payload, "inviteId", f"invite-{next(_counter):06d}")
    invite["partition"] = payload.get("partition", "default")
    if not isinstance(invite["partition"], str):
        raise ValueError("partition is a text")
    _invites.append(invite)
    return {"inviteId": invite["inviteId"]}


async def _control_uninvite(payload: dict) -> dict:
    invite_id = _text(payload, "inviteId")
    before = len(_invites)
    _invites[:] = [i for i in _invites if i["inviteId"] != invite_id]
    return {"removed": before - len(_invites)}


async def _control_reset(payload: dict) -> dict:
    _lobbies.clear()
    _invites.clear()
    _kicked.clear()
    _proposed.clear()
    _hard_muted.clear()
    _room_reset()
    return {"reset": True}


async def _control_room(payload: dict) -> dict:
    for name in ("lifetime", "withoutToken", "badTimes"):
        if name in payload:
            value = payload[name]
            if not isinstance(value, int) or isinstance(value, bool) or value < 0:
                raise ValueError(f"{name} is a count of at least 0")
            _room[name] = value
    return dict(_room)


def _room_of(document: dict, user: str, host: str) -> dict:
    """The voice room as the receiver sees it: every player, the receiver's token alone, and the
    media service's route for the room on the listener the receiver reached the lobby through."""
    public = document["publicData"]
    room_id = "room-" + public["id"]
    muted = _hard_muted.get((public.get("deployment"), public["id"]), {})
    participants = []
    for player in public["publicPlayers"]:
        entry = {"puid": player, "hardMuted": bool(muted.get(player, False))}
        if player == user:
            if _room["withoutToken"] > 0:
                _room["withoutToken"] -= 1
            else:
                now = int(time.time())
                expires = now
                if _room["badTimes"] > 0:
                    _room["badTimes"] -= 1
                else:
                    expires = now + _room["lifetime"]
                entry["token"] = mediaservice.mint_ticket(room_id, user, expires - now, deployment=public.get("deployment"))
        participants.append(entry)
    return {"roomId": room_id, "participants": participants, "clientBaseUrl": mediaservice.room_url(host, room_id)}


def _without_lock(document: dict, user: str) -> dict:
    """A copy of the document, the lock left out unless the user is the owner."""
    info = json.loads(json.dumps(document))
    private = info.get("privateData")
    if isinstance(private, dict) and info["publicData"].get("owner") != user:
        private.pop("lock", None)
    return info


def register(table: r.RouteTable) -> None:
    table.add("POST", "/v1/{deployment}/lobbies/filter", filter_lobbies)
    table.add("GET", "/v1/{deployment}/lobbies/{lobbyId}", get_lobby)
    table.add("GET", "/v1/{deployment}/lobbies/find/{puid}", find_player_lobbies)
    table.add("GET", "/v1/{deployment}/lobbies/invites/{puid}", all_invites)
    table.add("GET", "/v1/{deployment}/lobbies/invites/{puid}/{inviteId}", lobby_via_invite)
    table.add_control("POST", "lobby/put", _control_put)
    table.add_control("POST", "lobby/invite", _control_invite)
    table.add_control("POST", "lobby/uninvite", _control_uninvite)
    table.add_control("POST", "lobby/reset", _control_reset)
    table.add_control("POST", "lobby/room", _control_room)

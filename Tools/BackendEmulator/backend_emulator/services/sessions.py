"""The session service "Sessions", served under /sessions: its base URL is the emulator's address
followed by "/sessions".

  POST   /v1/{deployment}/sessions                               create -> the document
  PUT    /v1/{deployment}/sessions/{sessionId}                   upsert (owner, lock) -> the document
  GET    /v1/{deployment}/sessions/{sessionId}                   the document
  DELETE /v1/{deployment}/sessions/{sessionId}                   delete (owner, lock) -> 204
  POST   /v1/{deployment}/sessions/{sessionId}/lastupdated       heartbeat (owner, lock) -> 204
  POST   /v1/{deployment}/sessions/{sessionId}/started           start (owner, lock) -> 204
  DELETE /v1/{deployment}/sessions/{sessionId}/started           stop (owner, lock) -> 204
  POST   /v2/{deployment}/sessions/{sessionId}/publicplayers     {"addPlayers", "players"} (owner, lock)
                                                                 -> {"addedPlayers", "removedPlayers",
                                                                     "sanctionedPlayers"}
  POST   /v1/{deployment}/sessions/{sessionId}/publicplayers/{puid}   join as the token's user -> 204
  POST   /v1/{deployment}/sessions/{sessionId}/invites/{puid}?from=X  invite {puid} -> 204
  DELETE /v1/{deployment}/sessions/{sessionId}/invites/{puid}         decline one's invites -> 204
  GET    /v1/{deployment}/invites/{puid}                         one's invites -> {"invites"}
  GET    /v1/{deployment}/invites/{puid}/{inviteId}              the invite's session: its public part
  POST   /v1/{deployment}/filter                                 JSON filter -> {"sessions", "count"}
  GET    /v1/{deployment}/filter/players/{puid}                  the player's sessions -> {"sessions", "count"}

Every route takes an issued Bearer token of a product user (kind "user"), or the client's own
(kind "client", as a server platform sends), and answers 401 otherwise. Errors are backend error
bodies with the codes "errors.com.zelkgames.sessiontracker.<name>": a body that is not the session
model (every member of the public part and of its "settings" present and of its type),
"bad_request" (400); an unknown session "session_not_found" (404); an unknown invite
"invite_not_found" (404).

A document is {"publicData": {...}, "privateData": {"index", "lock", "invites", "historicalPlayers"}};
"privateData" is answered only to the session's owner (and to a client token). Create takes the
body's "id", or makes one when it is empty ("session_exists" (409) when taken), draws a random lock
and makes the token's user the owner; the stored "deployment" is the route's.

Owner routes (upsert, delete, heartbeat, start, stop, players) need "x-zelk-locks" equal to the
session's lock, else "invalid_lock" (409); an upsert of an unknown id re-creates the session under
the lock it carries, owned by the token's user. Other routes on unknown ids answer
"session_not_found".

Sanctions: on a session whose "settings.checkSanctions" is set, players a control marked sanctioned
are listed in a players request's "sanctionedPlayers" and not added, and their join answers
"players_sanctioned" (403).

Join and players: past "maxPublicPlayers" "too_many_players" (409); a join of a started session
without "allowJoinInProgress" "session_in_progress" (409), of an invite-only session (neither
"shouldAdvertise" nor "allowJoinViaPresence") by an uninvited user "operation_not_allowed" (403); a
join consumes the joining user's invites to that session. Get answers "operation_not_allowed" to a
caller that is neither owner, player nor invited when "allowReadById" is not set.

Invites: "from" must be the token's user (403), in the session (owner or player) and the session's
"allowInvites" set ("operation_not_allowed"); a lock header given must be the session's; {puid} a
product user the authentication service knows ("player_id_invalid" (400)). The invite is stored and a trusted "matchmakinginvite" message {"payload": {"inviteId"}, "from", "to", "type"}
is pushed to the invited user's messaging connections. Invite reads and declines take only one's own
{puid} (403).

Filter: the lobby service's matcher over the public parts of the deployment's sessions, advertised
ones only unless "seeAllSessions"; a key "attributes.<member>" names a member of "attributes", any
other key a member of the public part; "publicPlayers" ONE_OF a text matches a session holding that
player. Each session found is answered as its public part, as the lobby service answers.

Controls (POST /__control/service/<name>):
  sessions/put     {"document": {"publicData": {...}}[, "lock"][, "owner"][, "deployment"]} stores a
                   document (replacing one with its id) -> {"session", "lock"}
  sessions/invite  {"deployment", "sessionId", "toAccountId"[, "fromAccountId", "inviteId"]} -> {"inviteId"}
  sessions/get     {"deployment", "sessionId"} -> {"document", "lock", "owner"} or {"document": null}
  sessions/drop    {"deployment", "sessionId"} the service forgets the session -> {"dropped": bool}
  sessions/sanction {"players": [ids]} marks the players sanctioned (ids compared ignoring case)
                   -> {"sanctioned": [every sanctioned id]}
  sessions/reset   forgets every session, invite and sanction
"""

import itertools
import json
import secrets

from .. import issued_tokens
from .. import routes as r
from . import lobby, messaging, qnvauth, wire
from .backend_errors import error, header

PREFIX = "/sessions"
ERROR_PREFIX = "errors.com.zelkgames.sessiontracker."
KINDS = ("user", "client")
INVITE_MESSAGE = "matchmakinginvite"
PARTITION = "sessions"

# (deployment, session id) -> {"public": {...}, "lock": text, "owner": text or None, "index": int}
_sessions = {}
# {"deployment", "sessionId", "fromAccountId"?, "toAccountId", "inviteId", "partition"} in order made
_invites = []
_indexes = itertools.count(1)
# Lower-cased ids of the players the sanctions check refuses.
_sanctioned = set()

SETTINGS = (("maxPublicPlayers", int), ("allowInvites", bool), ("shouldAdvertise", bool), ("allowReadById", bool),
            ("allowJoinViaPresence", bool), ("allowJoinInProgress", bool), ("allowConferenceRoom", bool),
            ("checkSanctions", bool), ("allowMigration", bool), ("rejoinAfterKick", str))
PUBLIC = (("deployment", str), ("id", str), ("bucket", str), ("settings", dict), ("totalPlayers", int),
          ("openPublicPlayers", int), ("publicPlayers", list), ("started", bool), ("attributes", dict))


class Refused(Exception):
    def __init__(self, answer: r.Answer):
        super().__init__()
        self.answer = answer


def _error(status: int, name: str, message: str) -> Refused:
    return Refused(error(status, ERROR_PREFIX + name, message))


def _not_found() -> Refused:
    return _error(404, "session_not_found", "no such session")


def _forbidden(message: str) -> Refused:
    return Refused(wire.forbidden(message))


def _typed(value, kind) -> bool:
    if kind is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, kind)


def _check_public(body) -> dict:
    if not isinstance(body, dict):
        raise _error(400, "bad_request", "the body is a session model")
    for name, kind in PUBLIC:
        if not _typed(body.get(name), kind):
            raise _error(400, "bad_request", f'"{name}" is missing or of the wrong kind')
    for name, kind in SETTINGS:
        if not _typed(body["settings"].get(name), kind):
            raise _error(400, "bad_request", f'"settings.{name}" is missing or of the wrong kind')
    if not all(isinstance(player, str) for player in body["publicPlayers"]):
        raise _error(400, "bad_request", '"publicPlayers" holds texts')
    for name in ("owner", "lastUpdated"):
        if body.get(name) is not None and not isinstance(body[name], str):
            raise _error(400, "bad_request", f'"{name}" is a text')
    if body["settings"].get("platforms") is not None and not isinstance(body["settings"]["platforms"], dict):
        raise _error(400, "bad_request", '"settings.platforms" is an object')
    return body


def _json_body(call: r.Call):
    try:
        return json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise _error(400, "bad_request", "the body is not JSON") from None


def _caller(token: dict):
    """The token's product user; None for a client token."""
    return token.get("user") if token["kind"] == "user" else None


def _same_user(a, b) -> bool:
    return isinstance(a, str) and isinstance(b, str) and a.lower() == b.lower()


def _stored(call: r.Call) -> dict:
    session = _sessions.get((call.params["deployment"], call.params["sessionId"]))
    if session is None:
        raise _not_found()
    return session


def _document(session: dict, token: dict) -> dict:
    document = {"publicData": session["public"]}
    if token["kind"] == "client" or _same_user(_caller(token), session["owner"]):
        invites = [{"fromAccountId": i["fromAccountId"], "toAccountId": i["toAccountId"]} if "fromAccountId" in i
                   else {"toAccountId": i["toAccountId"]} for i in _invites_of_session(session)]
        document["privateData"] = {"index": session["index"], "lock": session["lock"], "invites": invites,
                                   "historicalPlayers": list(session["historical"])}
    return document


def _invites_of_session(session: dict) -> list:
    public = session["public"]
    return [i for i in _invites if i["deployment"] == public["deployment"] and i["sessionId"] == public["id"]]


def _check_lock(call: r.Call, session: dict) -> None:
    if header(call, "x-zelk-locks") != session["lock"]:
        raise _error(409, "invalid_lock", "the lock is not the session's")


def _store(deployment: str, public: dict, lock: str, owner) -> dict:
    public = dict(public, deployment=deployment)
    if owner is not None:
        public["owner"] = owner
    session = {"public": public, "lock": lock, "owner": owner, "index": next(_indexes),
               "historical": list(public["publicPlayers"])}
    _sessions[(deployment, public["id"])] = session
    return session


def _sanctioned_here(public: dict, player: str) -> bool:
    return public["settings"]["checkSanctions"] and player.lower() in _sanctioned


def _count_players(public: dict) -> None:
    public["totalPlayers"] = len(public["publicPlayers"])
    public["openPublicPlayers"] = max(0, public["settings"]["maxPublicPlayers"] - public["totalPlayers"])


def _handler(handler):
    @wire.bearer_handler(KINDS)
    async def run(call: r.Call, token: dict) -> r.Answer:
        try:
            return await handler(call, token)
        except Refused as refusal:
            return refusal.answer
    run.__name__ = handler.__name__
    return run


@_handler
async def create_session(call: r.Call, token: dict) -> r.Answer:
    public = _check_public(_json_body(call))
    deployment = call.params["deployment"]
    session_id = public["id"] or secrets.token_hex(16)
    if (deployment, session_id) in _sessions:
        raise _error(409, "session_exists", "a session has that id")
    session = _store(deployment, dict(public, id=session_id), secrets.token_hex(16), _caller(token))
    _count_players(session["public"])
    return r.json_answer(_document(session, token))


@_handler
async def upsert_session(call: r.Call, token: dict) -> r.Answer:
    public = _check_public(_json_body(call))
    deployment, session_id = call.params["deployment"], call.params["sessionId"]
    session = _sessions.get((deployment, session_id))
    if session is None:
        lock = header(call, "x-zelk-locks")
        if not lock:
            raise _error(409, "invalid_lock", "re-creating a session takes its lock")
        session = _store(deployment, dict(public, id=session_id), lock, _caller(token))
    else:
        _check_lock(call, session)
        kept = {name: session["public"][name] for name in ("owner", "lastUpdated") if name in session["public"]}
        session["public"] = dict(public, id=session_id, deployment=deployment, **kept)
    _count_players(session["public"])
    return r.json_answer(_document(session, token))


@_handler
async def get_session(call: r.Call, token: dict) -> r.Answer:
    session = _stored(call)
    user = _caller(token)
    public = session["public"]
    known = (token["kind"] == "client" or _same_user(user, session["owner"])
             or any(_same_user(user, p) for p in public["publicPlayers"])
             or any(_same_user(user, i["toAccountId"]) for i in _invites_of_session(session)))
    if not known and not public["settings"]["allowReadById"]:
        raise _error(403, "operation_not_allowed", "the session is not readable by id")
    return r.json_answer(_document(session, token))


@_handler
async def delete_session(call: r.Call, token: dict) -> r.Answer:
    session = _stored(call)
    _check_lock(call, session)
    del _sessions[(call.params["deployment"], call.params["sessionId"])]
    _invites[:] = [i for i in _invites if i not in _invites_of_session(session)]
    return wire.no_content()


@_handler
async def heartbeat_session(call: r.Call, token: dict) -> r.Answer:
    session = _stored(call)
    _check_lock(call, session)
    session["public"]["lastUpdated"] = wire.iso(wire.now())
    return wire.no_content()


def _set_started(started: bool):
    async def change(call: r.Call, token: dict) -> r.Answer:
        session = _stored(call)
        _check_lock(call, session)
        session["public"]["started"] = started
        return wire.no_content()
    change.__name__ = "start_session" if started else "stop_session"
    return _handler(change)


@_handler
async def modify_players(call: r.Call, token: dict) -> r.Answer:
    session = _stored(call)
    _check_lock(call, session)
    body = _json_body(call)
    if (not isinstance(body, dict) or not isinstance(body.get("addPlayers"), bool) or not isinstance(body.get("players"), list)
            or not all(isinstance(p, str) and p for p in body["players"])):
        raise _error(400, "bad_request", 'the body is {"addPlayers": boolean, "players": [texts]}')
    public = session["public"]
    players = public["publicPlayers"]
    changed = []
    sanctioned = []
    if body["addPlayers"]:
        fresh = [p for p in dict.fromkeys(body["players"]) if p not in players]
        sanctioned = [p for p in fresh if _sanctioned_here(public, p)]
        fresh = [p for p in fresh if p not in sanctioned]
        if len(players) + len(fresh) > public["settings"]["maxPublicPlayers"]:
            raise _error(409, "too_many_players", "the session is full")
        players.extend(fresh)
        session["historical"].extend(p for p in fresh if p not in session["historical"])
        changed = fresh
    else:
        changed = [p for p in players if p in body["players"]]
        public["publicPlayers"] = [p for p in players if p not in changed]
    _count_players(public)
    added = changed if body["addPlayers"] else []
    removed = [] if body["addPlayers"] else changed
    return r.json_answer({"addedPlayers": added, "removedPlayers": removed, "sanctionedPlayers": sanctioned})


@_handler
async def join_session(call: r.Call, token: dict) -> r.Answer:
    user = call.params["puid"]
    if token["kind"] != "user" or not _same_user(user, _caller(token)):
        raise _forbidden("a user joins as themself")
    session = _stored(call)
    public = session["public"]
    settings = public["settings"]
    mine = [i for i in _invites_of_session(session) if _same_user(i["toAccountId"], user)]
    if _sanctioned_here(public, user):
        raise _error(403, "players_sanctioned", "the player is sanctioned")
    if public["started"] and not settings["allowJoinInProgress"]:
        raise _error(409, "session_in_progress", "the session has started")
    if not settings["shouldAdvertise"] and not settings["allowJoinViaPresence"] and not mine:
        raise _error(403, "operation_not_allowed", "the session takes invited players only")
    if not any(_same_user(user, p) for p in public["publicPlayers"]):
        if len(public["publicPlayers"]) >= settings["maxPublicPlayers"]:
            raise _error(409, "too_many_players", "the session is full")
        public["publicPlayers"].append(user)
        if user not in session["historical"]:
            session["historical"].append(user)
        _count_players(public)
    _invites[:] = [i for i in _invites if not any(i is m for m in mine)]
    return wire.no_content()


async def _add_invite(deployment: str, session_id: str, to: str, sender, invite_id=None) -> dict:
    invite = {"deployment": deployment, "sessionId": session_id}
    if sender is not None:
        invite["fromAccountId"] = sender
    invite.update(toAccountId=to, inviteId=invite_id or secrets.token_hex(16), partition=PARTITION)
    _invites.append(invite)
    await messaging.push("user", to, INVITE_MESSAGE, {"inviteId": invite["inviteId"]}, sender=sender)
    return invite


@_handler
async def invite_player(call: r.Call, token: dict) -> r.Answer:
    sender = call.query_value("from")
    if not sender:
        raise _error(400, "bad_request", '"from" names the sender')
    if token["kind"] != "user" or not _same_user(sender, _caller(token)):
        raise _forbidden('"from" is not the token\'s user')
    session = _stored(call)
    if header(call, "x-zelk-locks") is not None:
        _check_lock(call, session)
    public = session["public"]
    if not (_same_user(sender, session["owner"]) or any(_same_user(sender, p) for p in public["publicPlayers"])):
        raise _error(403, "operation_not_allowed", "the sender is not in the session")
    if not public["settings"]["allowInvites"]:
        raise _error(403, "operation_not_allowed", "the session takes no invites")
    invited = call.params["puid"]
    if not qnvauth.is_product_user(invited):
        raise _error(400, "player_id_invalid", "the invited player is no product user")
    # A repeat is a new invite: the client keeps the newest of a sender's invites.
    await _add_invite(call.params["deployment"], public["id"], invited, sender)
    return wire.no_content()


def _own(call: r.Call, token: dict) -> str:
    user = call.params["puid"]
    if token["kind"] != "user" or not _same_user(user, _caller(token)):
        raise _forbidden("the invites are another user's")
    return user


def _invites_to(deployment: str, user: str) -> list:
    return [i for i in _invites if i["deployment"] == deployment and _same_user(i["toAccountId"], user)]


def _invite_record(invite: dict) -> dict:
    return {key: value for key, value in invite.items() if key != "deployment"}


@_handler
async def decline_invite(call: r.Call, token: dict) -> r.Answer:
    user = _own(call, token)
    _stored(call)
    declined = [i for i in _invites_to(call.params["deployment"], user) if i["sessionId"] == call.params["sessionId"]]
    if not declined:
        raise _error(404, "invite_not_found", "no invite to that session")
    _invites[:] = [i for i in _invites if not any(i is d for d in declined)]
    return wire.no_content()


@_handler
async def all_invites(call: r.Call, token: dict) -> r.Answer:
    user = _own(call, token)
    return r.json_answer({"invites": [_invite_record(i) for i in _invites_to(call.params["deployment"], user)]})


@_handler
async def session_via_invite(call: r.Call, token: dict) -> r.Answer:
    deployment = call.params["deployment"]
    user = _own(call, token)
    invite = next((i for i in _invites_to(deployment, user) if i["inviteId"] == call.params["inviteId"]), None)
    if invite is None:
        raise _error(404, "invite_not_found", "no such invite")
    session = _sessions.get((deployment, invite["sessionId"]))
    if session is None:
        raise _not_found()
    return r.json_answer(session["public"])


def _lookup(public: dict, key: str):
    if key.startswith("attributes."):
        attributes = public.get("attributes") or {}
        name = key[len("attributes."):]
        return (True, attributes[name]) if name in attributes else (False, None)
    if key in public and key != "attributes":
        return True, public[key]
    return False, None


def _criterion(criterion):
    # "publicPlayers" ONE_OF a player's id: the sessions holding that player.
    if (isinstance(criterion, dict) and criterion.get("key") == "publicPlayers" and criterion.get("op") == "ONE_OF"
            and isinstance(criterion.get("value"), str)):
        return dict(criterion, op="CONTAINS")
    return criterion


def _publics(deployment: str) -> list:
    return [session["public"] for (d, _), session in _sessions.items() if d == deployment]


@_handler
async def filter_sessions(call: r.Call, token: dict) -> r.Answer:
    body = _json_body(call)
    if isinstance(body, dict) and isinstance(body.get("criteria"), list):
        body = dict(body, criteria=[_criterion(c) for c in body["criteria"]])
    try:
        found = lobby.select(body, _publics(call.params["deployment"]), _lookup)
    except lobby.BadFilter as failure:
        raise _error(400, "bad_request", str(failure)) from None
    return r.json_answer(found)


@_handler
async def filter_by_player(call: r.Call, token: dict) -> r.Answer:
    user = call.params["puid"]
    found = [p for p in _publics(call.params["deployment"])
             if any(_same_user(user, player) for player in p["publicPlayers"])]
    return r.json_answer({"sessions": found, "count": len(found)})


def _text(payload: dict, name: str, default=None) -> str:
    value = payload.get(name, default)
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name} is a non-empty text")
    return value


async def _control_put(payload: dict) -> dict:
    document = payload.get("document")
    if not isinstance(document, dict) or not isinstance(document.get("publicData"), dict):
        raise ValueError('put takes {"document": {"publicData": {...}}}')
    public = json.loads(json.dumps(document["publicData"]))
    _text(public, "id")
    deployment = _text(payload, "deployment", public.get("deployment"))
    lock = payload.get("lock", secrets.token_hex(16))
    if not isinstance(lock, str):
        raise ValueError("lock is a text")
    session = _store(deployment, public, lock, payload.get("owner", public.get("owner")))
    # A deployment given apart from the document's lets a test store a document whose own
    # "deployment" differs from the route's.
    if "deployment" in document["publicData"]:
        session["public"]["deployment"] = document["publicData"]["deployment"]
    return {"session": public["id"], "lock": lock}


async def _control_invite(payload: dict) -> dict:
    invite = await _add_invite(_text(payload, "deployment"), _text(payload, "sessionId"), _text(payload, "toAccountId"),
                               payload.get("fromAccountId"), payload.get("inviteId"))
    return {"inviteId": invite["inviteId"]}


async def _control_get(payload: dict) -> dict:
    session = _sessions.get((_text(payload, "deployment"), _text(payload, "sessionId")))
    if session is None:
        return {"document": None}
    return {"document": {"publicData": session["public"]}, "lock": session["lock"], "owner": session["owner"]}


async def _control_drop(payload: dict) -> dict:
    return {"dropped": _sessions.pop((_text(payload, "deployment"), _text(payload, "sessionId")), None) is not None}


async def _control_sanction(payload: dict) -> dict:
    players = payload.get("players")
    if not isinstance(players, list) or not all(isinstance(p, str) and p for p in players):
        raise ValueError("players is a list of ids")
    _sanctioned.update(p.lower() for p in players)
    return {"sanctioned": sorted(_sanctioned)}


async def _control_reset(payload=None) -> dict:
    _sessions.clear()
    _invites.clear()
    _sanctioned.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    session = PREFIX + "/v1/{deployment}/sessions/{sessionId}"
    table.add("POST", PREFIX + "/v1/{deployment}/sessions", create_session)
    table.add("PUT", session, upsert_session)
    table.add("GET", session, get_session)
    table.add("DELETE", session, delete_session)
    table.add("POST", session + "/lastupdated", heartbeat_session)
    table.add("POST", session + "/started", _set_started(True))
    table.add("DELETE", session + "/started", _set_started(False))
    table.add("POST", PREFIX + "/v2/{deployment}/sessions/{sessionId}/publicplayers", modify_players)
    table.add("POST", session + "/publicplayers/{puid}", join_session)
    table.add("POST", session + "/invites/{puid}", invite_player)
    table.add("DELETE", session + "/invites/{puid}", decline_invite)
    table.add("GET", PREFIX + "/v1/{deployment}/invites/{puid}", all_invites)
    table.add("GET", PREFIX + "/v1/{deployment}/invites/{puid}/{inviteId}", session_via_invite)
    table.add("POST", PREFIX + "/v1/{deployment}/filter", filter_sessions)
    table.add("GET", PREFIX + "/v1/{deployment}/filter/players/{puid}", filter_by_player)
    table.add_control("POST", "sessions/put", _control_put)
    table.add_control("POST", "sessions/invite", _control_invite)
    table.add_control("POST", "sessions/get", _control_get)
    table.add_control("POST", "sessions/drop", _control_drop)
    table.add_control("POST", "sessions/sanction", _control_sanction)
    table.add_control("POST", "sessions/reset", _control_reset)

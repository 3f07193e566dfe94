"""The progression-snapshot service "ProgressionSnapshot", served under /progressionsnapshot (its
base URL is the emulator's address followed by "/progressionsnapshot").

  POST   /v1/{deployment}/snapshots/{puid}   body: a JSON array of {"key", "value"} objects, both
                                             members texts of 1 to LIMIT UTF-16 code units,
                                             nothing else, no key twice (keys compared ignoring
                                             ASCII case); stores the set (in order) in place of
                                             the one the player had
  DELETE /v1/{deployment}/snapshots/{puid}   no body; removes the player's set, 404
                                             ("errors.com.zelkgames.progressionsnapshot.not_found")
                                             when there is none

Both take only a Bearer token of kind "user" issued for the path's product user and for the path's
deployment (403 otherwise, 401 without a token); a body that is not the array above answers 400.

Controls (state lives for the run; reset forgets it):

  POST /__control/service/progressionsnapshot/delay  {"seconds"}  each later request is answered
                                                     that long after it arrived
  GET  /__control/service/progressionsnapshot/sets   {"sets": {puid: [{"key", "value"}, ...]}}

The emulator's "in-flight" control tells the most requests of each route held at once.
  POST /__control/service/progressionsnapshot/reset
"""

import asyncio
import json

from .. import issued_tokens
from .. import routes as r
from . import wire
from .backend_errors import error, header, invalid_request, unauthorized

PREFIX = "/progressionsnapshot"
# The longest key and value, as the client checks them before it sends a pair.
LIMIT = 128

# (deployment, puid) -> [{"key", "value"}]
_sets = {}
_state = {"delay": 0.0}


def _admit(call: r.Call):
    """The refusal to answer with, or None for the path's user with a token of its deployment."""
    token = issued_tokens.find_bearer(call, ("user",))
    if token is None:
        return unauthorized()
    return wire.other_deployment(token, call) or wire.other_owner(token, "user", call.params["puid"])


async def _answering(call: r.Call, answer):
    if _state["delay"] > 0:
        await asyncio.sleep(_state["delay"])
    return answer(call)


def _pairs(call: r.Call):
    if (header(call, "Content-Type") or "").split(";")[0].strip().lower() != "application/json":
        raise ValueError("the body is application/json")
    try:
        document = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ValueError("the body is not JSON")
    if not isinstance(document, list):
        raise ValueError("the body is an array")
    keys = set()
    for pair in document:
        if not isinstance(pair, dict) or set(pair) != {"key", "value"} or not all(isinstance(v, str) for v in pair.values()):
            raise ValueError('each pair is {"key", "value"} with texts')
        if not all(0 < wire.utf16_length(text) <= LIMIT for text in pair.values()):
            raise ValueError(f"a key or value is empty or longer than {LIMIT} characters")
        key = "".join(c.lower() if c.isascii() else c for c in pair["key"])
        if key in keys:
            raise ValueError(f"the key {pair['key']!r} is given twice")
        keys.add(key)
    return document


def _post(call: r.Call) -> r.Answer:
    try:
        pairs = _pairs(call)
    except ValueError as failure:
        return invalid_request(str(failure))
    _sets[(call.params["deployment"], call.params["puid"])] = pairs
    return r.json_answer({})


def _delete(call: r.Call) -> r.Answer:
    if call.body:
        return invalid_request("a delete has no body")
    if _sets.pop((call.params["deployment"], call.params["puid"]), None) is None:
        return error(404, "errors.com.zelkgames.progressionsnapshot.not_found", "the player has no snapshot", 1004)
    return r.Answer(status=204)


async def post_snapshot(call: r.Call) -> r.Answer:
    refusal = _admit(call)
    return refusal if refusal else await _answering(call, _post)


async def delete_snapshot(call: r.Call) -> r.Answer:
    refusal = _admit(call)
    return refusal if refusal else await _answering(call, _delete)


async def _control_delay(payload: dict) -> dict:
    seconds = wire.member(payload, "seconds", (int, float))
    if not 0 <= seconds <= 5:
        raise ValueError("seconds is from 0 to 5")
    _state["delay"] = float(seconds)
    return {"delay": _state["delay"]}


async def _control_sets(payload) -> dict:
    return {"sets": {puid: pairs for (_, puid), pairs in _sets.items()}}


async def _control_reset(payload: dict) -> dict:
    _sets.clear()
    _state.update(delay=0.0)
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v1/{deployment}/snapshots/{puid}", post_snapshot)
    table.add("DELETE", PREFIX + "/v1/{deployment}/snapshots/{puid}", delete_snapshot)
    table.add_control("POST", "progressionsnapshot/delay", _control_delay)
    table.add_control("GET", "progressionsnapshot/sets", _control_sets)
    table.add_control("POST", "progressionsnapshot/reset", _control_reset)

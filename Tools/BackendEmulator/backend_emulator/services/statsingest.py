"""The service "StatsIngest" (configuration "StatsIngest"), served under /statsingest: its base URL
is the emulator's address followed by "/statsingest", so its route takes none of the bulk stats
read that "StatsAchievements" serves at the same path.

  POST /v1/{deployment}/stats    adds stat increments

The route takes a Bearer token of kind "user" (a product user's Connect token) or "client" issued
for the deployment (401 without one, 403 for another deployment). The body, with
"Content-Type: application/json", is exactly

  {"timestamp": <Unix seconds>, "deploymentId": <the path's deployment>,
   "stats": [{"playerId": <puid>, "stats": [{"statName": <text>, "ingestAmount": <int32>}, ...]}, ...]}

(400 for anything else: a missing, extra or mistyped member, another deployment id, a timestamp
before 1970 or in the future). A user token
names only its own player (403); a client token may name any. A stat is known when its aggregation
was seeded or a definition's threshold names it: an unknown one refuses the whole body (400) and
nothing is added. Otherwise each amount goes into the "StatsAchievements" store as an increment at
"timestamp", unlocking what it brings to every threshold, with the push; the answer is 204.

Controls (POST /__control/service/statsingest/<action>):
  requests -> {"requests": [{"method", "path", "content_type", "body", "authorization"}, ...]} every
              request taken, in order; a token is shown as "<kind>:<owner>", never as itself
  reset    forgets the requests
"""

import datetime
import json

from .. import issued_tokens
from .. import routes as r
from . import statsachievements, wire
from .backend_errors import header, invalid_request, unauthorized

PREFIX = "/statsingest"
INT32 = (-2 ** 31, 2 ** 31 - 1)
_state = {"requests": []}


def reset() -> None:
    _state["requests"] = []


def _owner(token: dict) -> str:
    return f'{token.get("kind", "?")}:{token.get("user") or token.get("client") or ""}'


def _exact(value, members: tuple, what: str) -> dict:
    if not isinstance(value, dict) or tuple(value) != members:
        raise ValueError(f"{what} is an object of exactly {members}, in that order")
    return value


def _integer(value, what: str, bounds=None) -> int:
    if type(value) is not int or (bounds and not bounds[0] <= value <= bounds[1]):
        raise ValueError(f"{what} is an integer" + (" of 32 bits" if bounds else ""))
    return value


def _read(call: r.Call) -> tuple:
    """(the timestamp's moment, [(player, [(stat, amount), ...]), ...]) of a body that reads; ValueError else."""
    body = _exact(wire.json_object(call), ("timestamp", "deploymentId", "stats"), "the body")
    timestamp = _integer(body["timestamp"], '"timestamp"')
    try:
        moment = datetime.datetime.fromtimestamp(timestamp, datetime.timezone.utc) if timestamp >= 0 else None
    except (OverflowError, OSError, ValueError):
        moment = None
    if moment is None:
        raise ValueError('"timestamp" is no date')
    wire.not_future(moment, '"timestamp"')
    if body["deploymentId"] != call.params["deployment"]:
        raise ValueError('"deploymentId" is the path\'s deployment')
    if not isinstance(body["stats"], list):
        raise ValueError('"stats" is an array')
    players = []
    for player in body["stats"]:
        player = _exact(player, ("playerId", "stats"), "a player's entry")
        if not isinstance(player["playerId"], str) or not isinstance(player["stats"], list):
            raise ValueError('"playerId" is a text and "stats" an array')
        entries = []
        for entry in player["stats"]:
            entry = _exact(entry, ("statName", "ingestAmount"), "a stat's entry")
            if not isinstance(entry["statName"], str) or not entry["statName"]:
                raise ValueError('"statName" is a text')
            entries.append((entry["statName"], _integer(entry["ingestAmount"], '"ingestAmount"', INT32)))
        players.append((player["playerId"], entries))
    return moment, players


async def ingest(call: r.Call) -> r.Answer:
    token = issued_tokens.find_bearer(call, ("user", "client"))
    _state["requests"].append({"method": call.method, "path": call.path, "content_type": header(call, "Content-Type"),
                               "body": call.body.decode("utf-8", "replace"),
                               "authorization": _owner(token) if token else "not issued"})
    if token is None:
        return unauthorized()
    refusal = wire.other_deployment(token, call)
    if refusal:
        return refusal
    if (header(call, "Content-Type") or "").split(";")[0].strip().lower() != "application/json":
        return invalid_request("the body is application/json")
    try:
        moment, players = _read(call)
    except ValueError as e:
        return invalid_request(str(e))
    for player, entries in players:
        if token.get("kind") == "user":
            refusal = wire.other_owner(token, "user", player)
            if refusal:
                return refusal
        unknown = [name for name, _ in entries if not statsachievements.is_known_stat(name)]
        if unknown:
            return invalid_request(f"unknown stats: {unknown}")
    statsachievements.set_deployment(call.params["deployment"])
    for player, entries in players:
        for name, amount in entries:
            await statsachievements.add_increment(player, name, amount, moment)
    return wire.no_content()


async def _control_requests(payload=None) -> dict:
    return {"requests": list(_state["requests"])}


async def _control_reset(payload=None) -> dict:
    reset()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v1/{deployment}/stats", ingest)
    table.add_control("POST", "statsingest/requests", _control_requests)
    table.add_control("POST", "statsingest/reset", _control_reset)

"""The achievements side of the service "StatsAchievements" (configuration "StatsAchievements"),
served under /statsachievements: its base URL is the emulator's address followed by
"/statsachievements" (its bulk stats route and the ingestion service's share one path).

  GET  /v2/{deployment}/definitions/achievements?locale&iconLinks   the seeded definitions
  GET  /v1/{deployment}/achievements/{puid}                         a player's progress
  POST /v1/{deployment}/achievements/{puid}/unlock                  unlocks achievements

Every route takes a Bearer token of kind "user" (a product user's Connect token) or "client"
issued for the deployment (401 without one, 403 for another deployment). An unlock takes only the
path's own user's token or a client token (403 otherwise), and a condensed JSON array of strings
with "Content-Type: application/json" (400 otherwise); it answers one element per distinct known
id, in request order, {"name", "progress": 1.0, "unlockDate"}, keeping an earlier unlock's date.

A player's progress is the sum of the timestamped stat increments the store holds for the player.
Whenever achievements become unlocked (by the route, or when an increment brings a player's stats
to every threshold of a definition), one trusted "achievementsunlocked" message is pushed to the
player's product-user messaging destination:

  {"achievements": [{"name", "deploymentId", "playerId", "progress", "unlockDate"}, ...]}

Definitions are seeded raw: each is the "achievement" object of the answer ("name", the localized
texts {"default", "data"?}, "hidden", the icon ids, "statThresholds", "flavorText"), given as is,
so a test can seed one the client must refuse. "iconLinks" holds a link back at the emulator for
each icon id the definition names (its default and localized values).

Controls (POST /__control/service/statsachievements/<action>):
  definitions {"definitions": [...], "deployment"?}  replaces the seeded definitions
  increment   {"player", "stat", "amount", "deployment"?} adds an increment now -> {"unlocked": [...]}
  requests    -> {"requests": [{"method", "path", "query", "content_type", "accept", "accept_language",
                 "body", "authorization"}, ...]} every request taken, in order; a token is shown as
                 "<kind>:<owner>", never as itself
  fail        {"status", "count"} answers the next `count` requests with `status` (the backend's
              error body), before any check
  reset       forgets definitions, increments, unlocks, requests and failures
"""

import json

from .. import issued_tokens
from .. import routes as r
from . import messaging, wire
from .backend_errors import error, header, invalid_request, unauthorized

PREFIX = "/statsachievements"
MESSAGE_TYPE = "achievementsunlocked"
DEFAULT_DEPLOYMENT = "d"
_state = {}


def _fresh() -> dict:
    return {"definitions": [], "deployment": DEFAULT_DEPLOYMENT, "increments": {}, "unlocks": {}, "requests": [], "fail": None}


def reset() -> None:
    _state.clear()
    _state.update(_fresh())


reset()


def _owner(token: dict) -> str:
    return f'{token.get("kind", "?")}:{token.get("user") or token.get("client") or ""}'


def _log(call: r.Call, token) -> None:
    _state["requests"].append({
        "method": call.method, "path": call.path, "query": call.query,
        "content_type": header(call, "Content-Type"), "accept": header(call, "Accept"),
        "accept_language": header(call, "Accept-Language"), "body": call.body.decode("utf-8", "replace"),
        "authorization": _owner(token) if token else "not issued"})


def _admit(call: r.Call):
    """The caller's token record, or the refusal to answer with."""
    token = issued_tokens.find_bearer(call, ("user", "client"))
    _log(call, token)
    failing = _state["fail"]
    if failing and failing["count"] > 0:
        failing["count"] -= 1
        return None, error(failing["status"], "errors.com.zelkgames.statsachievements.unavailable", "the service failed", 1000)
    if token is None:
        return None, unauthorized()
    if str(token.get("deployment") or "") != call.params["deployment"]:
        return None, wire.forbidden("the token belongs to another deployment")
    return token, None


def _definition_names() -> list:
    return [d.get("name") for d in _state["definitions"] if isinstance(d, dict)]


def _icon_ids(definition: dict) -> list:
    ids = []
    for member in ("unlockedIconId", "lockedIconId"):
        text = definition.get(member)
        if isinstance(text, dict):
            values = [text.get("default")] + list((text.get("data") or {}).values())
            ids.extend(v for v in values if isinstance(v, str) and v and v not in ids)
    return ids


async def definitions(call: r.Call) -> r.Answer:
    token, refusal = _admit(call)
    if refusal:
        return refusal
    own = f"{call.request.scheme}://{call.request.host}"
    answer = []
    for definition in _state["definitions"]:
        links = {icon: {"readLink": f"{own}{PREFIX}/icons/{icon}", "size": 0, "fileLocked": False}
                 for icon in (_icon_ids(definition) if isinstance(definition, dict) else [])}
        answer.append({"achievement": definition, "iconLinks": links})
    return r.json_answer(answer)


def _stats_of(player: str) -> dict:
    totals = {}
    for stat, amount, _ in _state["increments"].get(player, []):
        totals[stat] = totals.get(stat, 0) + amount
    return totals


def _progress(definition: dict, totals: dict) -> float:
    thresholds = definition.get("statThresholds") or {}
    if not thresholds:
        return 0.0
    parts = [min(1.0, totals.get(stat, 0) / threshold) if threshold else 1.0 for stat, threshold in thresholds.items()]
    return sum(parts) / len(parts)


async def player_achievements(call: r.Call) -> r.Answer:
    token, refusal = _admit(call)
    if refusal:
        return refusal
    player = call.params["puid"]
    totals = _stats_of(player)
    unlocks = _state["unlocks"].get(player, {})
    info = {}
    for definition in _state["definitions"]:
        if not isinstance(definition, dict) or not isinstance(definition.get("name"), str):
            continue
        name = definition["name"]
        achievement = {"name": name, "progress": 1.0 if name in unlocks else _progress(definition, totals)}
        if name in unlocks:
            achievement["unlockDate"] = unlocks[name]
        thresholds = definition.get("statThresholds") or {}
        stats = {stat: {"curValue": min(totals.get(stat, 0), threshold) if name not in unlocks else threshold,
                        "thresholdValue": threshold} for stat, threshold in thresholds.items()}
        info[name] = {"achievement": achievement, "stats": stats}
    return r.json_answer({"info": info})


async def _unlock(player: str, names: list) -> list:
    """Unlocks the known names for the player (an earlier date kept); pushes one message for the
    ones newly unlocked. The answer's elements, one per distinct known name."""
    unlocks = _state["unlocks"].setdefault(player, {})
    known = set(_definition_names())
    answered, fresh = [], []
    for name in names:
        if name not in known or any(element["name"] == name for element in answered):
            continue
        if name not in unlocks:
            unlocks[name] = wire.iso(wire.now())
            fresh.append(name)
        answered.append({"name": name, "progress": 1.0, "unlockDate": unlocks[name]})
    if fresh:
        await messaging.push("user", player, MESSAGE_TYPE, {"achievements": [
            {"name": name, "deploymentId": _state["deployment"], "playerId": player, "progress": 1.0, "unlockDate": unlocks[name]}
            for name in fresh]})
    return answered


async def unlock(call: r.Call) -> r.Answer:
    token, refusal = _admit(call)
    if refusal:
        return refusal
    player = call.params["puid"]
    if token.get("kind") == "user" and token.get("user") != player:
        return wire.forbidden("a user unlocks only its own achievements")
    if (header(call, "Content-Type") or "").split(";")[0].strip().lower() != "application/json":
        return invalid_request("the body is application/json")
    try:
        names = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return invalid_request("the body is not JSON")
    if not isinstance(names, list) or not all(isinstance(name, str) for name in names):
        return invalid_request("the body is an array of achievement ids")
    _state["deployment"] = call.params["deployment"]
    return r.json_answer(await _unlock(player, names))


async def _control_definitions(payload: dict) -> dict:
    seeded = payload.get("definitions") if isinstance(payload, dict) else None
    if not isinstance(seeded, list):
        raise ValueError('"definitions" is an array')
    _state["definitions"] = seeded
    _state["deployment"] = payload.get("deployment") or _state["deployment"]
    return {"definitions": len(seeded)}


async def _control_increment(payload: dict) -> dict:
    player, stat, amount = payload.get("player"), payload.get("stat"), payload.get("amount")
    if not isinstance(player, str) or not player or not isinstance(stat, str) or type(amount) is not int:
        raise ValueError('"player" and "stat" are texts, "amount" an integer')
    _state["deployment"] = payload.get("deployment") or _state["deployment"]
    _state["increments"].setdefault(player, []).append((stat, amount, wire.iso(wire.now())))
    totals = _stats_of(player)
    reached = [d["name"] for d in _state["definitions"]
               if isinstance(d, dict) and isinstance(d.get("name"), str) and d.get("statThresholds")
               and all(totals.get(s, 0) >= t for s, t in d["statThresholds"].items())
               and d["name"] not in _state["unlocks"].get(player, {})]
    await _unlock(player, reached)
    return {"unlocked": reached}


async def _control_requests(payload=None) -> dict:
    return {"requests": list(_state["requests"])}


async def _control_fail(payload: dict) -> dict:
    status, count = payload.get("status"), payload.get("count", 1)
    if type(status) is not int or not 400 <= status <= 599 or type(count) is not int or count < 1:
        raise ValueError('"status" is 400 to 599 and "count" at least 1')
    _state["fail"] = {"status": status, "count": count}
    return {"queued": True}


async def _control_reset(payload=None) -> dict:
    reset()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v2/{deployment}/definitions/achievements", definitions)
    table.add("GET", PREFIX + "/v1/{deployment}/achievements/{puid}", player_achievements)
    table.add("POST", PREFIX + "/v1/{deployment}/achievements/{puid}/unlock", unlock)
    table.add_control("POST", "statsachievements/definitions", _control_definitions)
    table.add_control("POST", "statsachievements/increment", _control_increment)
    table.add_control("POST", "statsachievements/requests", _control_requests)
    table.add_control("POST", "statsachievements/fail", _control_fail)
    table.add_control("POST", "statsachievements/reset", _control_reset)

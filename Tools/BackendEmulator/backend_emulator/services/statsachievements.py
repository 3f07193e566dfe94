"""The achievements side of the service "StatsAchievements" (configuration "StatsAchievements"),
served under /statsachievements: its base URL is the emulator's address followed by
"/statsachievements" (its bulk stats route and the ingestion service's share one path).

  GET  /v2/{deployment}/definitions/achievements?locale&iconLinks   the seeded definitions
  GET  /v1/{deployment}/achievements/{puid}                         a player's progress
  POST /v1/{deployment}/achievements/{puid}/unlock                  unlocks achievements
  GET  /v1/{deployment}/stats/{puid}?startTime&endTime&stats         a player's stats
  POST /v1/{deployment}/stats                                       several players' stats

Every route takes a Bearer token of kind "user" (a product user's Connect token) or "client"
issued for the deployment (401 without one, 403 for another deployment). An unlock takes only the
path's own user's token or a client token (403 otherwise), and a condensed JSON array of strings
with "Content-Type: application/json" (400 otherwise); it answers one element per distinct known
id, in request order, {"name", "progress": 1.0, "unlockDate"}, keeping an earlier unlock's date.

The store keeps every player's timestamped stat increments. A stat's value is its increments
aggregated by the stat's own aggregation ("SUM" unless seeded: "MIN", "MAX", "SUM" or "LATEST"),
over the increments within a window [start, end] (both bounds included, each optional). A stat
model is {"statName", "startDate", "endDate", "value"}: the dates are the window's bounds, else
the first and last increment's. The stats GET takes "startTime", "endTime" (ISO 8601) and "stats"
(names joined with ","; absent: every stat of the player), and answers {"stats": [model, ...]} for
the named stats that have increments in the window, in the order asked (else the order first
incremented); a "startTime" after the "endTime" answers 400 (in the bulk POST too). The bulk POST takes "Content-Type: application/json" and {"puids": [text, ...],
"stats": [text, ...], "startTime"?, "endTime"?} (400 for anything else) and answers
{"stats": {<puid>: [model, ...]}} with a member per distinct puid. Any deployment token may read
any player.

A player's progress is each threshold stat's all-time value.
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
  increment   {"player", "stat", "amount", "deployment"?, "timestamp"?} adds an increment (now, or at
              the ISO 8601 "timestamp") -> {"unlocked": [...]}
  aggregation {"stat", "aggregation"} how the stat aggregates ("MIN", "MAX", "SUM", "LATEST")
  requests    -> {"requests": [{"method", "path", "query", "content_type", "accept", "accept_language",
                 "body", "authorization"}, ...]} every request taken, in order; a token is shown as
                 "<kind>:<owner>", never as itself
  fail        {"status", "count"} answers the next `count` requests with `status` (the backend's
              error body), before any check
  reset       forgets definitions, increments, aggregations, unlocks, requests and failures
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
    return {"definitions": [], "deployment": DEFAULT_DEPLOYMENT, "increments": {}, "aggregations": {}, "unlocks": {}, "requests": [],
            "fail": None}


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
    refusal = wire.other_deployment(token, call)
    return (None, refusal) if refusal else (token, None)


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


AGGREGATIONS = ("MIN", "MAX", "SUM", "LATEST")


def aggregation_of(stat: str) -> str:
    return _state["aggregations"].get(stat, "SUM")


def _fold(aggregation: str, amounts: list) -> int:
    if aggregation == "MIN":
        return min(amounts)
    if aggregation == "MAX":
        return max(amounts)
    if aggregation == "LATEST":
        return amounts[-1]
    return sum(amounts)


def aggregate(player: str, stat: str, start=None, end=None, aggregation=None):
    """The stat's model for the player over the increments within [start, end] (datetimes, None
    for open), by `aggregation` or the stat's own; None when no increment falls in the window."""
    within = [(moment, amount) for name, amount, moment in _state["increments"].get(player, [])
              if name == stat and (start is None or moment >= start) and (end is None or moment <= end)]
    if not within:
        return None
    within.sort(key=lambda pair: pair[0])
    value = _fold(aggregation or aggregation_of(stat), [amount for _, amount in within])
    return {"statName": stat, "startDate": wire.iso(start if start is not None else within[0][0]),
            "endDate": wire.iso(end if end is not None else within[-1][0]), "value": value}


def is_known_stat(stat: str) -> bool:
    """Whether the stat's aggregation was seeded or a definition's threshold names it."""
    return stat in _state["aggregations"] or any(
        isinstance(d, dict) and stat in (d.get("statThresholds") or {}) for d in _state["definitions"])


def players() -> list:
    """Every player with increments, in the order first incremented."""
    return list(_state["increments"])


def _stat_names(player: str) -> list:
    names = []
    for name, _, _ in _state["increments"].get(player, []):
        if name not in names:
            names.append(name)
    return names


def _stats_of(player: str) -> dict:
    totals = {}
    for stat in _stat_names(player):
        totals[stat] = aggregate(player, stat)["value"]
    return totals


def _models(player: str, names, start, end) -> list:
    answered = []
    for name in (names if names is not None else _stat_names(player)):
        model = aggregate(player, name, start, end)
        if model is not None and all(m["statName"] != name for m in answered):
            answered.append(model)
    return answered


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


async def player_stats(call: r.Call) -> r.Answer:
    token, refusal = _admit(call)
    if refusal:
        return refusal
    try:
        start, end = wire.window(wire.optional_query_date(call, "startTime"), wire.optional_query_date(call, "endTime"))
    except ValueError as e:
        return invalid_request(str(e))
    names = call.query_values("stats")
    if len(names) > 1:
        return invalid_request("stats is given more than once")
    return r.json_answer({"stats": _models(call.params["puid"], names[0].split(",") if names else None, start, end)})


async def bulk_stats(call: r.Call) -> r.Answer:
    token, refusal = _admit(call)
    if refusal:
        return refusal
    if (header(call, "Content-Type") or "").split(";")[0].strip().lower() != "application/json":
        return invalid_request("the body is application/json")
    try:
        body = json.loads(call.body.decode("utf-8"))
        if not isinstance(body, dict) or set(body) - {"puids", "stats", "startTime", "endTime"}:
            raise ValueError('the body is {"puids", "stats", "startTime"?, "endTime"?}')
        puids, names = body.get("puids"), body.get("stats")
        if not isinstance(puids, list) or not all(isinstance(p, str) for p in puids):
            raise ValueError('"puids" is an array of texts')
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
            raise ValueError('"stats" is an array of texts')
        start, end = wire.window(wire.parse_iso(body["startTime"], "startTime") if "startTime" in body else None,
                                 wire.parse_iso(body["endTime"], "endTime") if "endTime" in body else None)
    except (UnicodeDecodeError, ValueError) as e:
        return invalid_request(str(e))
    return r.json_answer({"stats": {puid: _models(puid, names, start, end) for puid in puids}})


async def add_increment(player: str, stat: str, amount: int, moment) -> list:
    """Adds an increment at `moment`; unlocks (with their push) what it brought to every threshold.
    The names unlocked."""
    _state["increments"].setdefault(player, []).append((stat, amount, moment))
    totals = _stats_of(player)
    reached = [d["name"] for d in _state["definitions"]
               if isinstance(d, dict) and isinstance(d.get("name"), str) and d.get("statThresholds")
               and all(totals.get(s, 0) >= t for s, t in d["statThresholds"].items())
               and d["name"] not in _state["unlocks"].get(player, {})]
    await _unlock(player, reached)
    return reached


def set_deployment(deployment: str) -> None:
    _state["deployment"] = deployment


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
    moment = wire.parse_iso(payload["timestamp"], "timestamp") if "timestamp" in payload else wire.now()
    _state["deployment"] = payload.get("deployment") or _state["deployment"]
    return {"unlocked": await add_increment(player, stat, amount, moment)}


async def _control_aggregation(payload: dict) -> dict:
    stat, aggregation = payload.get("stat"), payload.get("aggregation")
    if not isinstance(stat, str) or not stat or aggregation not in AGGREGATIONS:
        raise ValueError(f'"stat" is a text, "aggregation" one of {AGGREGATIONS}')
    _state["aggregations"][stat] = aggregation
    return {"stat": stat, "aggregation": aggregation}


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
    table.add("GET", PREFIX + "/v1/{deployment}/stats/{puid}", player_stats)
    table.add("POST", PREFIX + "/v1/{deployment}/stats", bulk_stats)
    table.add_control("POST", "statsachievements/definitions", _control_definitions)
    table.add_control("POST", "statsachievements/increment", _control_increment)
    table.add_control("POST", "statsachievements/aggregation", _control_aggregation)
    table.add_control("POST", "statsachievements/requests", _control_requests)
    table.add_control("POST", "statsachievements/fail", _control_fail)
    table.add_control("POST", "statsachievements/reset", _control_reset)

"""The leaderboard service "Leaderboards", served under /leaderboards (its base URL is the
emulator's address followed by "/leaderboards").

  GET /v1/{deployment}/definitions/leaderboards        the deployment's definitions:
      query startsBefore, endsAfter (ISO 8601)          {"leaderboards": [descriptor, ...]}, keeping those
                                                        that start before startsBefore and end
                                                        after endsAfter
  GET /v1/{deployment}/leaderboards/{leaderboardName}  {"spec": descriptor, "players": [{"playerId",
      query start, end (ISO 8601)                       "value"}]}, best first (lowest first for MIN)

A leaderboard ranks the players of the stats store (statsachievements) that have increments of its
stat within its window (the query's start and end, else the descriptor's), each by the leaderboard's
aggregation; players set through the control below take precedence over the store.

A descriptor is {"name", "rankBy": {"stat", "aggregation": MIN | MAX | SUM | LATEST}, "start", "end"}.
Both take a Bearer token of kind "user" or "client". A date that does not parse, or a start after
its end, answers 400; an unknown leaderboard 404 ("errors.com.zelkgames.common.not_found"). Each
request's query dates are kept for tests (control "queries").

Controls (state lives for the run; reset forgets it):

  POST /__control/service/leaderboards/seed     {"deployment", "leaderboards": [descriptor, ...]} adds or
                                                replaces those definitions
  POST /__control/service/leaderboards/players  {"deployment", "name", "players": [{"playerId",
                                                "value"}]} sets a leaderboard's ranking (a value is
                                                a number or a boolean; any id text passes)
  GET  /__control/service/leaderboards/queries  {"queries": [{"path", "dates": {name: ISO}}]}
  POST /__control/service/leaderboards/reset
"""

from .. import routes as r
from . import statsachievements, wire

PREFIX = "/leaderboards"
AGGREGATIONS = ("MIN", "MAX", "SUM", "LATEST")

# deployment -> {name: descriptor}
_definitions = {}
# (deployment, name) -> [{"playerId", "value"}]
_players = {}
_queries = []


def _window(call: r.Call, first: str, second: str, ordered: bool):
    """The two query dates; with `ordered`, the first may not come after the second."""
    dates = {name: wire.optional_query_date(call, name) for name in (first, second)}
    if ordered:
        wire.window(dates[first], dates[second], first, second)
    _queries.append({"path": call.path, "dates": {k: wire.iso(v) for k, v in dates.items() if v is not None}})
    return dates[first], dates[second]


@wire.bearer_handler(("user", "client"))
async def get_all(call: r.Call, token: dict) -> r.Answer:
    starts_before, ends_after = _window(call, "startsBefore", "endsAfter", False)
    found = []
    for descriptor in _definitions.get(call.params["deployment"], {}).values():
        if starts_before and not wire.parse_iso(descriptor["start"]) < starts_before:
            continue
        if ends_after and not wire.parse_iso(descriptor["end"]) > ends_after:
            continue
        found.append(descriptor)
    return r.json_answer({"leaderboards": found})


@wire.bearer_handler(("user", "client"))
async def get_state(call: r.Call, token: dict) -> r.Answer:
    start, end = _window(call, "start", "end", True)
    deployment, name = call.params["deployment"], call.params["leaderboardName"]
    descriptor = _definitions.get(deployment, {}).get(name)
    if descriptor is None:
        return wire.not_found("errors.com.zelkgames.common.not_found", f"no leaderboard {name!r} in {deployment!r}")
    players = _players.get((deployment, name))
    if players is None:
        players = _ranked_from_store(descriptor, start or wire.parse_iso(descriptor["start"]), end or wire.parse_iso(descriptor["end"]))
    players = sorted(players, key=lambda p: p["value"], reverse=descriptor["rankBy"]["aggregation"] != "MIN")
    return r.json_answer({"spec": descriptor, "players": players})


def _ranked_from_store(descriptor: dict, start, end) -> list:
    """The store's players with increments of the descriptor's stat in [start, end], valued by its
    aggregation, in the order first incremented."""
    rank_by = descriptor["rankBy"]
    ranked = []
    for player in statsachievements.players():
        model = statsachievements.aggregate(player, rank_by["stat"], start, end, rank_by["aggregation"])
        if model is not None:
            ranked.append({"playerId": player, "value": model["value"]})
    return ranked


def _spec(entry) -> dict:
    if not isinstance(entry, dict):
        raise ValueError("a definition is an object")
    rank_by = wire.member(entry, "rankBy", dict)
    aggregation = wire.member(rank_by, "aggregation", str)
    if aggregation.upper() not in AGGREGATIONS:
        raise ValueError(f"aggregation is one of {AGGREGATIONS}")
    start = wire.parse_iso(wire.member(entry, "start", str), "start")
    end = wire.parse_iso(wire.member(entry, "end", str), "end")
    return {"name": wire.member(entry, "name", str),
            "rankBy": {"stat": wire.member(rank_by, "stat", str), "aggregation": aggregation.upper()},
            "start": wire.iso(start), "end": wire.iso(end)}


async def _control_seed(payload: dict) -> dict:
    deployment = wire.member(payload, "deployment", str)
    descriptors = [_spec(entry) for entry in wire.member(payload, "leaderboards", list)]
    definitions = _definitions.setdefault(deployment, {})
    for descriptor in descriptors:
        definitions[descriptor["name"]] = descriptor
    return {"definitions": len(definitions)}


async def _control_players(payload: dict) -> dict:
    key = (wire.member(payload, "deployment", str), wire.member(payload, "name", str))
    players = []
    for entry in wire.member(payload, "players", list):
        if not isinstance(entry, dict):
            raise ValueError("a player is an object")
        # A boolean passes too: the service may answer true or false for a value, which a client
        # reads as 1 or 0.
        value = entry.get("value")
        if not isinstance(value, (bool, int, float)):
            raise ValueError('"value" is a number or a boolean')
        players.append({"playerId": wire.member(entry, "playerId", str), "value": value})
    _players[key] = players
    return {"players": len(players)}


async def _control_queries(payload) -> dict:
    return {"queries": list(_queries)}


async def _control_reset(payload: dict) -> dict:
    _definitions.clear()
    _players.clear()
    _queries.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v1/{deployment}/definitions/leaderboards", get_all)
    table.add("GET", PREFIX + "/v1/{deployment}/leaderboards/{leaderboardName}", get_state)
    table.add_control("POST", "leaderboards/seed", _control_seed)
    table.add_control("POST", "leaderboards/players", _control_players)
    table.add_control("GET", "leaderboards/queries", _control_queries)
    table.add_control("POST", "leaderboards/reset", _control_reset)

"""The sanctions service "Sanctions", served under /sanctions (its base URL is the emulator's address
followed by "/sanctions").

  GET /v1/productUser/{productUserId}/active/   the player's active sanctions:
                                                {"elements": [{"referenceId", "timestamp", "action",
                                                "expirationTimestamp"}, ...], "paging": {...}}

The route takes a Bearer token of kind "user" (any product user may read any player's sanctions) or
"client". Sanctions are placed in a deployment: a player's record is read only with a token of
that deployment (403 otherwise, as for a token good for another deployment than its grant named).
A player never seeded has no sanctions: {"elements": [], "paging": {}}. Product user ids are
compared ignoring ASCII case.

Controls (reset forgets every seeded player):

  POST /__control/service/sanctions/seed   {"deployment", "productUserId", "document"}: the
                                           answer's JSON as given (elements with members missing
                                           or null, no "elements", anything) or {"deployment",
                                           "productUserId", "raw"}: that body text
  POST /__control/service/sanctions/reset
"""

import json

from .. import routes as r
from . import wire

PREFIX = "/sanctions"

# product user id (lower case) -> {"deployment", "text": the answer's body text}
_answers = {}


@wire.bearer_handler(("user", "client"))
async def active_sanctions(call: r.Call, token: dict) -> r.Answer:
    record = _answers.get(call.params["productUserId"].lower())
    if record is None:
        return r.json_answer({"elements": [], "paging": {}})
    refusal = wire.other_deployment(token, call, record["deployment"])
    if refusal:
        return refusal
    return r.Answer(status=200, body=record["text"].encode("utf-8"), content_type="application/json")


async def _control_seed(payload: dict) -> dict:
    deployment = wire.member(payload, "deployment", str)
    user = wire.member(payload, "productUserId", str)
    if "raw" in payload:
        text = wire.member(payload, "raw", str)
    elif "document" in payload:
        text = json.dumps(payload["document"])
    else:
        raise ValueError('"document" or "raw" is the answer')
    _answers[user.lower()] = {"deployment": deployment, "text": text}
    return {"seeded": user}


async def _control_reset(payload: dict) -> dict:
    _answers.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v1/productUser/{productUserId}/active/", active_sanctions)
    table.add_control("POST", "sanctions/seed", _control_seed)
    table.add_control("POST", "sanctions/reset", _control_reset)

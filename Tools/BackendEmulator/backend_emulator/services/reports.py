"""The player reports service "Reports", served under /reports (its base URL is the emulator's
address followed by "/reports").

  POST /v1/report/   JSON, "Content-Type: application/json", members:
                       "reportingPlayerId"        text (empty only with a client token)
                       "reportedPlayerId"         a product user QNVAuth knows
                       "reportingPlayerPlatform"  text, optional
                       "reportedPlayerPlatform"   text, optional
                       "time"                     ISO 8601 date-time with a zone
                       "reasonId"                 integer, 1 to 7
                       "message"                  text of at most 512 UTF-16 code units, optional
                       "context"                  text holding JSON text, at most 4096 UTF-16 code
                                                  units, optional
                     no other member; 204

The route takes a Bearer token of kind "user" whose product user is "reportingPlayerId" (ids
compared ignoring ASCII case; another user's token answers 403) or of kind "client"; a token good
for another deployment than its grant named answers 403 (`wire.other_deployment`). A body that
breaks the table answers 400 with the backend's "invalid_request" error, and is not kept; so does
a player reporting itself, and a "time" in the future (`wire.not_future`).

Controls (reset forgets every report):

  GET  /__control/service/reports/received   {"reports": [{"headers": [[name, value], ...],
                                             "body": text}, ...]} in the order taken
  POST /__control/service/reports/reset
"""

import json

from .. import routes as r
from . import qnvauth, wire
from .backend_errors import header

PREFIX = "/reports"
MEMBERS = ("reportingPlayerId", "reportedPlayerId", "reportingPlayerPlatform", "reportedPlayerPlatform", "time", "reasonId",
           "message", "context")
MESSAGE_LIMIT = 512
CONTEXT_LIMIT = 4096

_received = []


def _check(document: dict, token: dict) -> None:
    unknown = [name for name in document if name not in MEMBERS]
    if unknown:
        raise ValueError(f"unknown members {unknown}")
    reporter = wire.member(document, "reportingPlayerId", str)
    if token.get("kind") == "user":
        refusal = wire.other_owner(token, "user", reporter)
        if refusal:
            raise PermissionError()
    reported = wire.member(document, "reportedPlayerId", str)
    if not reported:
        raise ValueError('"reportedPlayerId" is empty')
    if reported.lower() == reporter.lower():
        raise ValueError("a player cannot report itself")
    if not qnvauth.is_product_user(reported):
        raise ValueError('"reportedPlayerId" names no product user')
    wire.member(document, "reportingPlayerPlatform", str, required=False)
    wire.member(document, "reportedPlayerPlatform", str, required=False)
    wire.not_future(wire.parse_iso(wire.member(document, "time", str), "time"), '"time"')
    reason = wire.member(document, "reasonId", int)
    if not 1 <= reason <= 7:
        raise ValueError('"reasonId" is 1 to 7')
    message = wire.member(document, "message", str, required=False)
    if message is not None and wire.utf16_length(message) > MESSAGE_LIMIT:
        raise ValueError('"message" is too long')
    context = wire.member(document, "context", str, required=False)
    if context is not None:
        if wire.utf16_length(context) > CONTEXT_LIMIT:
            raise ValueError('"context" is too long')
        try:
            json.loads(context)
        except ValueError:
            raise ValueError('"context" is not JSON text') from None


@wire.bearer_handler(("user", "client"))
async def report(call: r.Call, token: dict) -> r.Answer:
    content_type = (header(call, "Content-Type") or "").split(";")[0].strip().lower()
    if content_type != "application/json":
        raise ValueError("the body must be application/json")
    document = wire.json_object(call)
    try:
        _check(document, token)
    except PermissionError:
        return wire.forbidden("the token belongs to another user than the reporter")
    _received.append({"headers": [list(pair) for pair in call.headers], "body": call.body.decode("utf-8")})
    return wire.no_content()


async def _control_received(payload) -> dict:
    return {"reports": list(_received)}


async def _control_reset(payload: dict) -> dict:
    _received.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v1/report/", report)
    table.add_control("GET", "reports/received", _control_received)
    table.add_control("POST", "reports/reset", _control_reset)

"""The custom-invite service "CustomInvites" (configuration "CustomInvites"), served under
/custominvites: its base URL is the emulator's address followed by "/custominvites".

  POST /v1/{deployment}/custominvite   sends one custom invite to one product user

It takes a Bearer token of kind "user" (a product user's Connect token) issued for that deployment
(403 otherwise), and a condensed JSON body of exactly these members in this order: "toPuid" (a
product user the QNVAuth module knows), "version" (1), "inviteId" (text) and "payload" (text of
at most PAYLOAD_LIMIT bytes in UTF-8, the limit the library sets a payload); anything else is 400
"invalid_request". It answers 204, then pushes to the target's product-user
messaging destination, marked "x-zelk-source: trusted":

  {"payload": {"version": 1, "inviteId", "payloadString"}, "from": the token's product user,
   "to": the target, "type": "com.zelkgames.p2p.custominvite"}

The sender is always the token's owner, never anything the body says.

Controls (POST /__control/service/custominvites/<action>):
  sent    {"user"?} -> {"sent": [{"from", "to", "body", "authorization": "Bearer <owner>"}, ...]}
          every request taken (refused ones too), in order; only those of the sender "user" when
          given. The token is shown as its owner, never as itself.
  fail    {"to", "status", "body"?} every later send to that product user is answered with
          `status` and `body` (a JSON object; the backend's error body by default), and nothing
          is pushed, until the reset
  reset   forgets what was sent and every failure
"""

import json

from .. import issued_tokens
from .. import routes as r
from . import messaging, qnvauth, wire
from .backend_errors import error, invalid_request, unauthorized

PREFIX = "/custominvites"
MESSAGE_TYPE = "com.zelkgames.p2p.custominvite"
MEMBERS = ["toPuid", "version", "inviteId", "payload"]
PAYLOAD_LIMIT = 500
_sent = []
_failures = {}


def _read_body(call: r.Call) -> dict:
    body = wire.json_object(call)
    if list(body.keys()) != MEMBERS:
        raise ValueError('the members are "toPuid", "version", "inviteId" and "payload", in that order')
    wire.member(body, "toPuid", str)
    if wire.member(body, "version", int) != 1:
        raise ValueError('"version" is 1')
    wire.member(body, "inviteId", str)
    if len(wire.member(body, "payload", str).encode("utf-8")) > PAYLOAD_LIMIT:
        raise ValueError(f'"payload" is longer than {PAYLOAD_LIMIT} bytes')
    if not qnvauth.is_product_user(body["toPuid"]):
        raise ValueError('"toPuid" names no product user')
    return body


async def send_invite(call: r.Call) -> r.Answer:
    token = issued_tokens.find_bearer(call, ("user",))
    sender = token.get("user") if token else None
    entry = {"from": sender, "to": None, "body": call.body.decode("utf-8", "replace"),
             "authorization": f"Bearer <{sender}>" if token else "not issued",
             "deployment": call.params["deployment"]}
    _sent.append(entry)
    if token is None:
        return unauthorized()
    refusal = wire.other_deployment(token, call)
    if refusal:
        return refusal
    try:
        body = _read_body(call)
    except ValueError as failure:
        return invalid_request(str(failure))
    entry["to"] = body["toPuid"]
    failure = _failures.get(body["toPuid"])
    if failure is not None:
        return r.json_answer(failure["body"], failure["status"])
    await messaging.push("user", body["toPuid"], MESSAGE_TYPE,
                         {"version": 1, "inviteId": body["inviteId"], "payloadString": body["payload"]}, sender=sender)
    return wire.no_content()


async def _control_sent(payload: dict) -> dict:
    user = payload.get("user") if isinstance(payload, dict) else None
    return {"sent": [entry for entry in _sent if user is None or entry["from"] == user]}


async def _control_fail(payload: dict) -> dict:
    target, status = payload.get("to"), payload.get("status")
    if not isinstance(target, str) or not target:
        raise ValueError('"to" names the product user')
    if type(status) is not int or not 400 <= status <= 599:
        raise ValueError('"status" is 400 to 599')
    body = payload.get("body")
    if body is None:
        body = json.loads(error(status, "errors.com.zelkgames.custominvites.send_failed", "the send failed", 1000).body)
    if not isinstance(body, dict):
        raise ValueError('"body" is a JSON object')
    _failures[target] = {"status": status, "body": body}
    return {"queued": True}


async def _control_reset(payload: dict) -> dict:
    _sent.clear()
    _failures.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v1/{deployment}/custominvite", send_invite)
    table.add_control("POST", "custominvites/sent", _control_sent)
    table.add_control("POST", "custominvites/fail", _control_fail)
    table.add_control("POST", "custominvites/reset", _control_reset)

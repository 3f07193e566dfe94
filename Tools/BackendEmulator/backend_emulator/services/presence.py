"""The presence service "Presence" (configuration "Presence"), served under /presence: its base URL
is the emulator's address followed by "/presence".

  PATCH  /v1/{ns}/{accountId}/presence/{connectionId}   publishes the account's presence
  DELETE /v1/{ns}/{accountId}/presence/{connectionId}   deletes it (the document goes "offline")

Both take a Bearer token of kind "account" issued for that account (403 otherwise) and a connection
id the messaging service gave that account in a "core.connect.v1.connected" message (404 with a
backend error body otherwise). The PATCH body is checked member by member, in this order:
"status" (one of "online", "away", "xa", "dnd"), "activity" ({"value": text}), "props" (an object
of texts) and "conn" ({"props": object of texts}); nothing else. Both answer {"own": document}, the
account's document as the service keeps it:

  {"accountId", "status", "perNs": [{"ns", "productId"?, "status", "activity": {"value"},
   "props", "conns": [{"id", "props"}]}]}   ("offline" and "perNs" [] after a DELETE)

then push "presence.v1.UPDATE" with that document as payload, in the account envelope, to every
connected account that lists the publisher as a friend (the friends service's seeded lists).

Controls:
  POST /__control/service/presence/documents  {"accountId"?} -> {"documents": {account: document},
                                              "bodies": {account: [raw request bodies in order]}}
  POST /__control/service/presence/reset      forgets every document and body
"""


from .. import routes as r
from . import friend, messaging, wire

PREFIX = "/presence"
UPDATE_TYPE = "presence.v1.UPDATE"
STATUSES = ("online", "away", "xa", "dnd")
_documents = {}
_bodies = {}


def _key(account_id: str) -> str:
    return account_id.lower()


def _check_connection(call: r.Call):
    if call.params["connectionId"] not in messaging.connection_ids_of(call.params["accountId"]):
        return wire.not_found("errors.com.zelkgames.presence.connection_not_found",
                              "no messaging connection of this account has that id")
    return None


def _string_map(value, name: str) -> dict:
    if not isinstance(value, dict) or not all(isinstance(v, str) for v in value.values()):
        raise ValueError(f'"{name}" is an object of texts')
    return value


def _read_body(call: r.Call) -> dict:
    body = wire.json_object(call)
    if list(body.keys()) != ["status", "activity", "props", "conn"]:
        raise ValueError('the members are "status", "activity", "props" and "conn", in that order')
    if body["status"] not in STATUSES:
        raise ValueError('"status" is one of ' + ", ".join(STATUSES))
    activity = body["activity"]
    if not isinstance(activity, dict) or list(activity.keys()) != ["value"] or not isinstance(activity["value"], str):
        raise ValueError('"activity" is {"value": text}')
    _string_map(body["props"], "props")
    conn = body["conn"]
    if not isinstance(conn, dict) or list(conn.keys()) != ["props"]:
        raise ValueError('"conn" is {"props": {...}}')
    _string_map(conn["props"], "conn.props")
    return body


async def _publish(account_id: str, document: dict) -> None:
    _documents[_key(account_id)] = document
    watchers = []
    for connection in messaging.BROKERS["account"].connections.values():
        owner = getattr(connection, "owner", None)
        if isinstance(owner, str) and owner not in watchers:
            watchers.append(owner)
    for watcher in watchers:
        if any(friend_id.lower() == _key(account_id) for friend_id in friend.friends_of(watcher)):
            await messaging.push("account", watcher, UPDATE_TYPE, document)


@wire.bearer_handler(("account",), owner=("account", "accountId"))
async def patch_presence(call: r.Call, token: dict) -> r.Answer:
    _bodies.setdefault(_key(call.params["accountId"]), []).append(call.body.decode("utf-8", "replace"))
    refusal = _check_connection(call)
    if refusal:
        return refusal
    body = _read_body(call)
    account_id = call.params["accountId"]
    document = {
        "accountId": account_id,
        "status": body["status"],
        "perNs": [{"ns": call.params["ns"], "productId": token.get("product") or "", "status": body["status"],
                   "activity": body["activity"], "props": body["props"],
                   "conns": [{"id": call.params["connectionId"], "props": body["conn"]["props"]}]}],
    }
    if not document["perNs"][0]["productId"]:
        del document["perNs"][0]["productId"]
    await _publish(account_id, document)
    return r.json_answer({"own": document})


@wire.bearer_handler(("account",), owner=("account", "accountId"))
async def delete_presence(call: r.Call, token: dict) -> r.Answer:
    _bodies.setdefault(_key(call.params["accountId"]), []).append(call.body.decode("utf-8", "replace"))
    refusal = _check_connection(call)
    if refusal:
        return refusal
    account_id = call.params["accountId"]
    document = {"accountId": account_id, "status": "offline", "perNs": []}
    await _publish(account_id, document)
    return r.json_answer({"own": document})


async def _control_documents(payload: dict) -> dict:
    account = payload.get("accountId") if isinstance(payload, dict) else None
    keys = [_key(account)] if isinstance(account, str) else sorted(set(_documents) | set(_bodies))
    return {"documents": {k: _documents[k] for k in keys if k in _documents},
            "bodies": {k: list(_bodies.get(k, [])) for k in keys}}


async def _control_reset(payload: dict) -> dict:
    _documents.clear()
    _bodies.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    route = PREFIX + "/v1/{ns}/{accountId}/presence/{connectionId}"
    table.add("PATCH", route, patch_presence)
    table.add("DELETE", route, delete_presence)
    table.add_control("POST", "presence/documents", _control_documents)
    table.add_control("POST", "presence/reset", _control_reset)

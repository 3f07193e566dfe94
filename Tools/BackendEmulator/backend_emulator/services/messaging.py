"""The messaging service: the push connections of product users and accounts, STOMP over a secure
WebSocket, served by the STOMP broker (stomp.py) with this service's checks. One broker per
connection kind, each on a path of its own:

  GET /messaging/v1/user/stomp      product users: "Authorization: Bearer" a token the emulator
                                    issued of kind "user"
  GET /messaging/v1/account/stomp   accounts: a Bearer token of kind "account" whose scope holds
                                    "presence", and "Zelk-Connect-Protocol: stomp"

A refused upgrade is answered with the service's error body as an ERROR frame, then a close with its
code: {"correlationId", "timestamp", "statusCode": 4000 to 4005, "message", "type"}.

SUBSCRIBE is taken only to the token owner's destination ("/<deployment>/account/<user>" for a
product user, "<deployment>/account/<account>" for an account), else ERROR with the receipt-id.
After an account's SUBSCRIBE the service sends "core.connect.v1.connected" with a fresh connection
id. SEND (product users only) must name the sender as "from", else ERROR with the receipt-id; it is
relayed to the recipient's subscriptions without "x-zelk-source".

Other modules push through `push(kind, user, type, payload, sender=None, trusted=True)`, or a raw
body with `push_raw(kind, user, body, headers)`: each answers how many connections it reached.

Control (POST /__control/service/messaging/<action>, "kind" "user" or "account", "user" the product
user or account):
  push            {"type", "payload", "from"?, "trusted"?} or {"body", "headers"?} -> {"sent": n}
  sent            {"user"} -> {"sent": [{"destination", "headers", "body"}, ...]} in order
  connections     -> {"connections": [the broker's log, the token shown as its owner]}
  drop            {"user", "code"?, "reason"?, "abort"?}
  refuse          {"status"} or {"statusCode", "message"?} or {"body", "close"}: the next upgrade
                  of the kind (an HTTP status; the service's error body; or a raw ERROR body, then
                  a close with that code, 4000 to 4999)
  fail-subscribe  the next SUBSCRIBE of the kind gets ERROR with its receipt-id
  error           {"user", "statusCode", "message"?, "close"?}: ERROR after CONNECTED
  withhold        the next account SUBSCRIBE gets no "core.connect.v1.connected"
  next-connection-id  {"connectionId"}: the connection id of the next "core.connect.v1.connected"
  p2p             {"action": "drop" | "duplicate" | "hold", "count"?, "from"?, "to"?}: the next
                  "count" (default 1) SENDs of a "com.zelkgames.p2p.*" type (of that sender, to
                  that recipient) are not relayed, relayed twice, or held; they still show in
                  "sent" -> {"rules": n}
  p2p-release     {} -> {"released": n}: relays the held messages in the order they came

`connection_ids_of(account)` answers every connection id the service gave the account in its
"core.connect.v1.connected" messages (the presence service addresses its documents by them).
"""

import datetime
import itertools
import json
import secrets

from .. import issued_tokens
from .. import routes as r
from .. import stomp

USER_PATH = "/messaging/v1/user/stomp"
ACCOUNT_PATH = "/messaging/v1/account/stomp"
KINDS = ("user", "account")
CONNECTED_TYPE = "core.connect.v1.connected"


def error_body(status_code: int, message: str) -> dict:
    return {"correlationId": secrets.token_hex(8),
            "timestamp": datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z"),
            "statusCode": status_code, "message": message, "type": "messaging.error"}


def _refusal(status_code: int, message: str, receipt=None, close=True) -> stomp.Refusal:
    headers = [["content-type", "application/json"], ["message", message]]
    if receipt is not None:
        headers.append(["receipt-id", receipt])
    return stomp.Refusal(error_headers=headers, error_body=json.dumps(error_body(status_code, message)).encode(),
                         close_code=status_code if close else None)


def _bearer(request) -> str:
    value = request.headers.get("Authorization", "")
    return value[len("Bearer "):] if value.startswith("Bearer ") else ""


class MessagingHooks(stomp.Hooks):
    def __init__(self, kind: str):
        self.kind = kind
        self.reset()

    def reset(self):
        self.fail_next_subscribe = False
        self.withhold_next_connected = False
        self.next_connection_id = None
        self.given_connection_ids = {}  # account (lower case) -> set of connection ids
        self.sent = {}  # sender -> [{"destination", "headers", "body"}]
        self.p2p_rules = []  # {"action", "count", "from", "to"} in the order given
        self.held = []  # frames held back, in arrival order

    def _p2p_action(self, body: dict):
        """The action of the first rule the P2P message meets, that rule's count taken down."""
        if not str(body.get("type", "")).startswith("com.zelkgames.p2p."):
            return None
        for rule in self.p2p_rules:
            if rule["from"] in (None, body.get("from")) and rule["to"] in (None, body.get("to")):
                rule["count"] -= 1
                if rule["count"] <= 0:
                    self.p2p_rules.remove(rule)
                return rule["action"]
        return None

    async def check_upgrade(self, connection, request) -> None:
        record = issued_tokens.find(_bearer(request), (self.kind,))
        if record is None:
            raise _refusal(4001, "the token is not one the service issued")
        owner = record.get("user") if self.kind == "user" else record.get("account")
        connection.log["token_owner"] = owner
        # The log shows whose token came, never the token.
        connection.log["upgrade_headers"] = [[k, f"Bearer <{owner}>" if k.lower() == "authorization" else v]
                                             for k, v in connection.log["upgrade_headers"]]
        connection.owner = owner
        connection.deployment = record.get("deployment") or ""
        if self.kind == "account":
            scope = record.get("scope") or ""
            scopes = scope.split() if isinstance(scope, str) else list(scope)
            if "presence" not in scopes:
                raise _refusal(4001, "the token does not grant presence")
            if request.headers.get("Zelk-Connect-Protocol") != "stomp":
                raise _refusal(4002, "Zelk-Connect-Protocol must be stomp")

    def destination_of(self, connection) -> str:
        deployment = getattr(connection, "deployment", "")
        if self.kind == "user":
            return f"/{deployment}/account/{connection.owner}"
        return f"{deployment}/account/{connection.owner}"

    async def check_subscribe(self, connection, frame) -> None:
        receipt = frame.header("receipt")
        if self.fail_next_subscribe:
            self.fail_next_subscribe = False
            raise _refusal(4003, "subscription failed", receipt, close=False)
        destination = frame.header("destination") or ""
        # An account token names no deployment: its destination is taken on the account alone.
        if self.kind == "account" and not getattr(connection, "deployment", ""):
            allowed = destination.endswith(f"/account/{connection.owner}") and not destination.startswith("/")
        else:
            allowed = destination == self.destination_of(connection)
        if not allowed:
            raise _refusal(4003, "not the token owner's destination", receipt, close=False)

    async def after_subscribe(self, connection, subscription) -> None:
        if self.kind != "account":
            return
        if self.withhold_next_connected:
            self.withhold_next_connected = False
            return
        connection_id = self.next_connection_id or f"connection-{next(_connection_ids)}"
        self.next_connection_id = None
        self.given_connection_ids.setdefault(str(connection.owner).lower(), set()).add(connection_id)
        await connection.broker.publish(None, [], _account_body(CONNECTED_TYPE, {}, connection_id).encode(),
                                        subscription_id=subscription["id"], connection_name=connection.name)

    async def check_send(self, connection, frame):
        receipt = frame.header("receipt")
        if self.kind != "user":
            raise _refusal(4000, "accounts do not send", receipt, close=False)
        try:
            body = json.loads(frame.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise _refusal(4002, "the body is not JSON", receipt, close=False) from None
        if not isinstance(body, dict) or body.get("from") != connection.owner:
            raise _refusal(4002, "\"from\" is not the sender", receipt, close=False)
        self.sent.setdefault(connection.owner, []).append(
            {"destination": frame.header("destination"), "headers": frame.headers,
             "body": frame.body.decode("utf-8")})
        relayed = stomp.Frame("SEND", [h for h in frame.headers if h[0] != "x-zelk-source"], frame.body)
        action = self._p2p_action(body)
        if action == "drop":
            return None
        if action == "hold":
            self.held.append(relayed)
            return None
        if action == "duplicate":
            await connection.broker.publish(relayed.header("destination"),
                                            [h for h in relayed.headers if h[0] in ("content-type",)], relayed.body,
                                            hook_source=connection)
        return relayed


_connection_ids = itertools.count(1)


def _account_body(message_type: str, payload, connection_id=None) -> str:
    connection_id = connection_id or f"connection-{next(_connection_ids)}"
    return json.dumps({"correlationId": secrets.token_hex(8), "connectionId": connection_id,
                       "type": message_type, "timestamp": int(datetime.datetime.now().timestamp() * 1000),
                       "payload": payload})


# Made when the module registers, after the test broker: the STOMP controls that name no broker
# take the first one made.
BROKERS = {}


def _connections_of(kind: str, user: str) -> list:
    return [c for c in BROKERS[kind].connections.values()
            if getattr(c, "owner", None) == user and c.ws is not None and not c.ws.closed]


async def push_raw(kind: str, user: str, body: str, headers=None) -> int:
    """Sends body to every subscription of the user's connections; how many it reached."""
    sent = 0
    for connection in _connections_of(kind, user):
        for subscription in list(connection.subscriptions.values()):
            sent += await BROKERS[kind].publish(None, headers or [], body.encode("utf-8"),
                                                subscription_id=subscription["id"], connection_name=connection.name)
    return sent


async def push(kind: str, user: str, message_type: str, payload, sender=None, trusted=True) -> int:
    """The kind's envelope around payload, pushed to the user; how many connections it reached."""
    if kind == "user":
        envelope = {"payload": payload, "to": user, "type": message_type}
        if sender is not None:
            envelope["from"] = sender
        headers = [["x-zelk-source", "trusted"]] if trusted else []
        return await push_raw(kind, user, json.dumps(envelope), headers)
    return await push_raw(kind, user, _account_body(message_type, payload))


def connection_ids_of(account: str) -> set:
    """The connection ids the service gave the account since the last reset."""
    return set(BROKERS["account"].hooks.given_connection_ids.get(account.lower(), set()))


def _kind(payload: dict) -> str:
    kind = payload.get("kind", "user")
    if kind not in KINDS:
        raise ValueError('"kind" is "user" or "account"')
    return kind


async def _control_push(payload: dict) -> dict:
    kind, user = _kind(payload), payload.get("user")
    if not isinstance(user, str) or not user:
        raise ValueError('"user" names the product user or account')
    if "body" in payload:
        headers = [[str(k), str(v)] for k, v in (payload.get("headers") or {}).items()]
        return {"sent": await push_raw(kind, user, str(payload["body"]), headers)}
    return {"sent": await push(kind, user, str(payload.get("type", "")), payload.get("payload"),
                               payload.get("from"), bool(payload.get("trusted", True)))}


async def _control_sent(payload: dict) -> dict:
    return {"sent": list(BROKERS["user"].hooks.sent.get(payload.get("user"), []))}


async def _control_connections(payload=None) -> dict:
    return {"connections": [c.describe() for broker in BROKERS.values() for c in broker.connections.values()]}


async def _control_drop(payload: dict) -> dict:
    for connection in _connections_of(_kind(payload), payload.get("user")):
        if payload.get("abort"):
            connection.abort()
        else:
            await connection.close(int(payload.get("code", 1000)), str(payload.get("reason", "")))
    return {"done": True}


async def _control_refuse(payload: dict) -> dict:
    broker = BROKERS[_kind(payload)]
    if payload.get("status") is not None:
        broker.next_upgrades.append(stomp.Refusal(status=int(payload["status"])))
    elif payload.get("body") is not None:
        close = payload.get("close")
        if type(close) is not int or not 4000 <= close <= 4999:
            raise ValueError('"close" is 4000 to 4999 with a raw "body"')
        broker.next_upgrades.append(stomp.Refusal(error_headers=[["content-type", "application/json"]],
                                                  error_body=str(payload["body"]).encode(), close_code=close))
    else:
        code = int(payload.get("statusCode", 4001))
        if not 4000 <= code <= 4005:
            raise ValueError('"statusCode" is 4000 to 4005')
        broker.next_upgrades.append(_refusal(code, str(payload.get("message", "refused"))))
    return {"queued": True}


async def _control_fail_subscribe(payload: dict) -> dict:
    BROKERS[_kind(payload)].hooks.fail_next_subscribe = True
    return {"queued": True}


async def _control_error(payload: dict) -> dict:
    code = int(payload.get("statusCode", 4003))
    for connection in _connections_of(_kind(payload), payload.get("user")):
        refusal = _refusal(code, str(payload.get("message", "error")), close=bool(payload.get("close", False)))
        await connection.send_error(refusal.error_headers, refusal.error_body, refusal.close_code)
    return {"done": True}


async def _control_withhold(payload: dict) -> dict:
    BROKERS["account"].hooks.withhold_next_connected = True
    return {"queued": True}


async def _control_next_connection_id(payload: dict) -> dict:
    connection_id = payload.get("connectionId")
    if not isinstance(connection_id, str) or not connection_id:
        raise ValueError('"connectionId" is a text')
    BROKERS["account"].hooks.next_connection_id = connection_id
    return {"queued": True}


async def _control_p2p(payload: dict) -> dict:
    action = payload.get("action")
    if action not in ("drop", "duplicate", "hold"):
        raise ValueError('"action" is "drop", "duplicate" or "hold"')
    hooks = BROKERS["user"].hooks
    hooks.p2p_rules.append({"action": action, "count": int(payload.get("count", 1)),
                            "from": payload.get("from"), "to": payload.get("to")})
    return {"rules": len(hooks.p2p_rules)}


async def _control_p2p_release(payload=None) -> dict:
    broker = BROKERS["user"]
    held, broker.hooks.held = broker.hooks.held, []
    for frame in held:
        await broker.publish(frame.header("destination"), [h for h in frame.headers if h[0] in ("content-type",)], frame.body)
    return {"released": len(held)}


def register(table: r.RouteTable) -> None:
    if not BROKERS:
        BROKERS["user"] = stomp.Broker("messaging-user", MessagingHooks("user"))
        BROKERS["account"] = stomp.Broker("messaging-account", MessagingHooks("account"))
    table.add("GET", USER_PATH, BROKERS["user"].handle)
    table.add("GET", ACCOUNT_PATH, BROKERS["account"].handle)
    table.add_control("POST", "messaging/push", _control_push)
    table.add_control("POST", "messaging/sent", _control_sent)
    table.add_control("GET", "messaging/connections", _control_connections)
    table.add_control("POST", "messaging/drop", _control_drop)
    table.add_control("POST", "messaging/refuse", _control_refuse)
    table.add_control("POST", "messaging/fail-subscribe", _control_fail_subscribe)
    table.add_control("POST", "messaging/error", _control_error)
    table.add_control("POST", "messaging/withhold", _control_withhold)
    table.add_control("POST", "messaging/next-connection-id", _control_next_connection_id)
    table.add_control("POST", "messaging/p2p", _control_p2p)
    table.add_control("POST", "messaging/p2p-release", _control_p2p_release)

"""A STOMP 1.2 broker over aiohttp's server WebSockets, written from the wire description.

One broker serves the connections of the paths a service module mounts it on (route handler:
`broker.handle`). Each WebSocket message from a client holds one STOMP frame (or a heart-beat: a
lone LF or CR LF); the broker sends one frame per message too, unless a test asks for raw text or
fragments. Frame wire form:

    COMMAND LF (name:value LF)* LF body NUL    -- values escaped \\c \\n \\r \\\\ except in
                                                  CONNECT and CONNECTED; a content-length header
                                                  gives the body's size in bytes

Versions: of the sub-protocols a client offers the broker takes the highest it speaks (v12.stomp
before v11.stomp before v10.stomp), and of the versions in "accept-version" the highest too; that
version is the one CONNECTED names, and the connection is spoken in it: 1.0 has no header escaping,
1.1 escapes \\ \c \n (a \r escape is an error), 1.2 all four. A CONNECT that accepts no version
the broker speaks gets an ERROR and the close. A frame whose bytes are not UTF-8 goes out in a
binary WebSocket message, never in a text one.

Behaviour: CONNECT or STOMP -> CONNECTED (the negotiated version, heart-beat from the scripted server value,
session and server as scripted, or no answer at all when scripted to withhold it); SUBSCRIBE / UNSUBSCRIBE keep the connection's subscriptions;
SEND -> MESSAGE (message-id, subscription, destination, content-length) to every subscription of
that destination on any connection of the broker (destinations are opaque texts); every frame
with "receipt" gets a RECEIPT (unless receipts are withheld); DISCONNECT -> RECEIPT, then close; a
malformed frame -> ERROR, then close; LF heart-beats at the negotiated interval.

Hooks (`Hooks`) let a service mount the same broker with its own checks: the upgrade (refuse with an
HTTP status, or accept and answer with an ERROR whose body is JSON and a close code), CONNECT, a
SUBSCRIBE before it is kept and receipted, what follows a SUBSCRIBE (a first MESSAGE), SEND before
it is relayed, and extra MESSAGE headers; a broker's reset resets its hooks too (`reset`, when
they have one).

The control interface lives under /__control/stomp/ (see `control`); all state is on the one
event loop thread.
"""

import asyncio
import itertools
import json
import time
from dataclasses import dataclass, field
from typing import Optional

from aiohttp import WSMsgType, web

from .websockets import CONTINUATION, TEXT
from .websockets import frame as websocket_frame

PROTOCOLS = ("v12.stomp", "v11.stomp", "v10.stomp")  # the broker's preference, highest first
VERSIONS = ("1.2", "1.1", "1.0")
COMMANDS = ("CONNECT", "STOMP", "CONNECTED", "SEND", "SUBSCRIBE", "UNSUBSCRIBE", "BEGIN", "COMMIT",
            "ABORT", "ACK", "NACK", "DISCONNECT", "MESSAGE", "RECEIPT", "ERROR")
CLIENT_COMMANDS = ("CONNECT", "STOMP", "SEND", "SUBSCRIBE", "UNSUBSCRIBE", "BEGIN", "COMMIT", "ABORT",
                   "ACK", "NACK", "DISCONNECT")
REQUIRED = {"CONNECT": ("accept-version",), "STOMP": ("accept-version",), "SEND": ("destination",),
            "SUBSCRIBE": ("destination", "id"), "UNSUBSCRIBE": ("id",), "ACK": ("id",),
            "NACK": ("id",), "BEGIN": ("transaction",), "COMMIT": ("transaction",),
            "ABORT": ("transaction",)}
DEFAULT_SERVER = "BackendEmulator/1.0"


class FrameError(ValueError):
    pass


@dataclass
class Frame:
    command: str
    headers: list = field(default_factory=list)  # [name, value] in order, repeats kept
    body: bytes = b""

    def header(self, name: str) -> Optional[str]:
        for n, v in self.headers:  # the first value wins
            if n == name:
                return v
        return None


_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r", ":": "\\c"}
_UNESCAPES = {"\\": "\\", "n": "\n", "r": "\r", "c": ":"}
# The escapes of each version (1.0 has none; 1.1 has no \r).
_VERSION_ESCAPES = {"1.0": (), "1.1": ("\\", "\n", ":"), "1.2": ("\\", "\n", ":", "\r")}


def _escape(text: str, version: str = "1.2") -> str:
    escaped = _VERSION_ESCAPES[version]
    return "".join(_ESCAPES[c] if c in escaped else c for c in text)


def _unescape(text: str, version: str = "1.2") -> str:
    known = {k: v for k, v in _UNESCAPES.items() if v in _VERSION_ESCAPES[version]}
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in known:
                raise FrameError("bad escape")
            out.append(known[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def encode(frame: Frame, version: str = "1.2") -> bytes:
    escaped = frame.command not in ("CONNECT", "CONNECTED") and version != "1.0"
    lines = [frame.command]
    for name, value in frame.headers:
        lines.append(f"{_escape(name, version)}:{_escape(value, version)}" if escaped else f"{name}:{value}")
    return ("\n".join(lines) + "\n\n").encode("utf-8") + frame.body + b"\0"


def negotiate_version(accept_version) -> Optional[str]:
    """The highest version of "accept-version" the broker speaks; None when there is none."""
    offered = [v.strip() for v in (accept_version or "1.0").split(",")]
    for version in VERSIONS:
        if version in offered:
            return version
    return None


def pick_protocol(offered_header: str) -> Optional[str]:
    """Of the sub-protocols a client offers, the highest the broker speaks."""
    offered = [p.strip() for p in (offered_header or "").split(",")]
    for protocol in PROTOCOLS:
        if protocol in offered:
            return protocol
    return None


def decode(data: bytes, version: str = "1.2") -> Frame:
    """One client frame (the whole WebSocket message) of a connection speaking version; raises
    FrameError when malformed."""
    head_end = data.find(b"\n\n")
    crlf_end = data.find(b"\r\n\r\n")
    if head_end < 0 and crlf_end < 0:
        raise FrameError("no end of headers")
    if crlf_end >= 0 and (head_end < 0 or crlf_end < head_end):
        head, rest = data[:crlf_end], data[crlf_end + 4:]
    else:
        head, rest = data[:head_end], data[head_end + 2:]
    try:
        lines = head.decode("utf-8").split("\n")
    except UnicodeDecodeError:
        raise FrameError("headers are not UTF-8") from None
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    command = lines[0]
    if command not in COMMANDS:
        raise FrameError(f"unknown command {command!r}")
    escaped = command not in ("CONNECT", "CONNECTED") and version != "1.0"
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep or not name:
            raise FrameError(f"invalid header line {line!r}")
        headers.append([_unescape(name, version), _unescape(value, version)] if escaped else [name, value])
    frame = Frame(command, headers)
    length = frame.header("content-length")
    if length is not None:
        try:
            size = int(length)
        except ValueError:
            raise FrameError("bad content-length") from None
        if size < 0 or len(rest) < size + 1 or rest[size] != 0:
            raise FrameError("body does not match content-length")
        frame.body, tail = rest[:size], rest[size + 1:]
    else:
        nul = rest.find(b"\0")
        if nul < 0:
            raise FrameError("no NUL after the body")
        frame.body, tail = rest[:nul], rest[nul + 1:]
    if tail.strip(b"\r\n"):
        raise FrameError("bytes after the frame")
    for name in REQUIRED.get(command, ()):
        if frame.header(name) is None:
            raise FrameError(f"{command} without {name}")
    return frame


def parse_heartbeat(value) -> tuple:
    try:
        x, y = (value or "0,0").split(",", 1)
        return max(0, int(x)), max(0, int(y))
    except ValueError:
        return 0, 0


class Refusal(Exception):
    """Raised by a hook: an HTTP status (upgrade only), or an ERROR frame then a close."""

    def __init__(self, status: int = None, error_headers=None, error_body=b"", close_code=None,
                 close_reason: str = ""):
        super().__init__(f"refused: {status or close_code}")
        self.status = status
        self.error_headers = error_headers or []
        self.error_body = error_body if isinstance(error_body, bytes) else str(error_body).encode()
        self.close_code = close_code
        self.close_reason = close_reason

    @classmethod
    def json_error(cls, value, close_code: int, message: str = None):
        headers = [["content-type", "application/json"]]
        if message:
            headers.append(["message", message])
        return cls(error_headers=headers, error_body=json.dumps(value).encode(), close_code=close_code)


class Hooks:
    """Override to give a mounted broker the checks of a service. Every method may raise Refusal."""

    async def check_upgrade(self, connection: "Connection", request: web.Request) -> None:
        pass

    async def check_connect(self, connection: "Connection", frame: Frame) -> None:
        pass

    async def check_subscribe(self, connection: "Connection", frame: Frame) -> None:
        """Before the subscription is kept and its receipt sent."""
        pass

    async def after_subscribe(self, connection: "Connection", subscription: dict) -> None:
        pass

    async def check_send(self, connection: "Connection", frame: Frame) -> Optional[Frame]:
        """The frame to relay (possibly rewritten), or None to relay nothing."""
        return frame

    def message_headers(self, connection: "Connection", subscription: dict) -> list:
        """Extra [name, value] headers for a MESSAGE the broker relays from a SEND."""
        return []


class Connection:
    def __init__(self, broker: "Broker", name: str, request: web.Request):
        self.broker = broker
        self.name = name
        self.request = request
        self.ws: Optional[web.WebSocketResponse] = None
        self.log = {"name": name, "broker": broker.name, "path": request.path, "query": request.query_string,
                    "time": time.time(),
                    "upgrade_headers": [[k, v] for k, v in request.headers.items()],
                    "protocol": None, "frames": [], "subscriptions": [], "heartbeats_received": [],
                    "heartbeats_sent": 0, "negotiated": None, "closed": None}
        self.subscriptions = {}  # id -> {"id", "destination", "headers"}
        self.connected = False
        self.heartbeats_enabled = True
        self.withhold_receipts = False
        self.heartbeat_task = None
        self.session = None
        self.closing = None
        self.version = "1.2"  # until CONNECT negotiates one

    def describe(self) -> dict:
        entry = dict(self.log)
        entry["subscriptions"] = list(self.subscriptions.values())
        entry["subscription_history"] = self.log["subscriptions"]
        entry["connected"] = self.connected
        return entry

    async def send_raw(self, data: bytes):
        # Text a test wants sent exactly as it is, in one text frame of our own.
        self.request.transport.write(websocket_frame(TEXT, data))

    async def send(self, frame: Frame):
        data = encode(frame, self.version)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            # A text message must hold UTF-8: other bytes travel in a binary message.
            await self.ws.send_bytes(data)
            return
        await self.ws.send_str(text)

    async def send_error(self, headers, body: bytes, close_code=None, close_reason=""):
        headers = list(headers)
        if body:
            headers.append(["content-length", str(len(body))])
        await self.send(Frame("ERROR", headers, body))
        if close_code is not None:
            await self.close(close_code, close_reason)

    async def close(self, code=1000, reason=""):
        # Kept for the serving task: a close from another task first ends the serving task's
        # receive, and that task's end would otherwise close with the default code.
        self.closing = (code, reason)
        self.stop_heartbeats()
        if not self.ws.closed:
            await self.ws.close(code=code, message=reason.encode("utf-8"))

    def abort(self):
        self.stop_heartbeats()
        transport = self.request.transport
        if transport is not None:
            transport.abort()

    def stop_heartbeats(self):
        if self.heartbeat_task is not None:
            self.heartbeat_task.cancel()
            self.heartbeat_task = None

    def start_heartbeats(self, interval_ms: int):
        self.stop_heartbeats()
        if interval_ms > 0:
            self.heartbeat_task = asyncio.get_running_loop().create_task(self._heartbeats(interval_ms / 1000.0))

    async def _heartbeats(self, interval: float):
        while not self.ws.closed:
            await asyncio.sleep(interval)
            if self.heartbeats_enabled and not self.ws.closed:
                await self.ws.send_str("\n")
                self.log["heartbeats_sent"] += 1

    async def receipt(self, frame: Frame):
        receipt = frame.header("receipt")
        if receipt is not None and not self.withhold_receipts:
            await self.send(Frame("RECEIPT", [["receipt-id", receipt]]))


class Broker:
    """One broker: its connections, what the next connection is scripted to get, its hooks."""

    _all = []

    def __init__(self, name: str, hooks: Hooks = None):
        self.name = name
        self.hooks = hooks or Hooks()
        self._numbers = itertools.count(1)
        self._message_ids = itertools.count(1)
        self.connections = {}
        self.next_connected = []  # scripted answers to the next CONNECTs, each used once
        self.next_upgrades = []  # scripted refusals of the next upgrades, each used once
        self.backlogs = {}  # destination -> [(headers, body)] sent to the next subscription to it
        Broker._all.append(self)

    def reset(self):
        reset_hooks = getattr(self.hooks, "reset", None)
        if reset_hooks is not None:
            reset_hooks()
        for connection in list(self.connections.values()):
            connection.abort()
        self.connections = {}
        self.next_connected = []
        self.next_upgrades = []
        self.backlogs = {}

    async def handle(self, call) -> web.StreamResponse:
        """Route handler: upgrades the request and serves the connection until it ends."""
        request = call.request
        name = request.query.get("name") or f"{self.name}-{next(self._numbers)}"
        connection = Connection(self, name, request)
        self.connections[name] = connection
        try:
            if self.next_upgrades:
                raise self.next_upgrades.pop(0)
            await self.hooks.check_upgrade(connection, request)
            refusal = None
        except Refusal as e:
            refusal = e
        if refusal is not None and refusal.status is not None:
            connection.log["closed"] = {"refused": refusal.status}
            return web.json_response({"error": "upgrade refused"}, status=refusal.status)
        # aiohttp would take the first of the client's list it knows; the broker takes its highest.
        chosen = pick_protocol(request.headers.get("Sec-WebSocket-Protocol", ""))
        ws = web.WebSocketResponse(protocols=(chosen,) if chosen else (), autoping=True, compress=False)
        connection.ws = ws
        await ws.prepare(request)
        connection.log["protocol"] = ws.ws_protocol
        if refusal is not None:
            await connection.send_error(refusal.error_headers, refusal.error_body, refusal.close_code,
                                        refusal.close_reason)
        else:
            await self._serve(connection)
        connection.stop_heartbeats()
        if connection.closing is not None and not ws.closed:
            code, reason = connection.closing
            await ws.close(code=code, message=reason.encode("utf-8"))
        if connection.log["closed"] is None:
            connection.log["closed"] = {"code": ws.close_code}
        return ws

    async def _serve(self, connection: Connection):
        ws = connection.ws
        async for message in ws:
            if message.type == WSMsgType.TEXT:
                data = message.data.encode("utf-8")
            elif message.type == WSMsgType.BINARY:
                data = message.data
            else:
                break
            if data in (b"\n", b"\r\n"):
                connection.log["heartbeats_received"].append(time.time())
                continue
            connection.log["frames"].append({"time": time.time(),
                                             "raw": data.decode("utf-8", errors="replace")})
            try:
                frame = decode(data, connection.version)
                if frame.command not in CLIENT_COMMANDS:
                    raise FrameError(f"{frame.command} is not a client command")
                await self._on_frame(connection, frame)
            except FrameError as e:
                await connection.send_error([["message", str(e)]], b"", 1002, "malformed frame")
                break
            except Refusal as e:
                await connection.send_error(e.error_headers, e.error_body, e.close_code, e.close_reason)
                break
            if ws.closed:
                break

    async def _on_frame(self, connection: Connection, frame: Frame):
        command = frame.command
        if command in ("CONNECT", "STOMP"):
            await self._on_connect(connection, frame)
            return
        if not connection.connected:
            raise FrameError(f"{command} before CONNECT")
        if command == "SUBSCRIBE":
            await self.hooks.check_subscribe(connection, frame)
            subscription = {"id": frame.header("id"), "destination": frame.header("destination"),
                            "headers": frame.headers}
            connection.subscriptions[subscription["id"]] = subscription
            connection.log["subscriptions"].append(subscription)
            await connection.receipt(frame)
            await self.hooks.after_subscribe(connection, subscription)
            await self._send_backlog(connection, subscription)
        elif command == "UNSUBSCRIBE":
            connection.subscriptions.pop(frame.header("id"), None)
            await connection.receipt(frame)
        elif command == "SEND":
            relayed = await self.hooks.check_send(connection, frame)
            await connection.receipt(frame)
            if relayed is not None:
                await self.publish(relayed.header("destination"),
                                   [h for h in relayed.headers if h[0] in ("content-type",)],
                                   relayed.body, hook_source=connection)
        elif command == "DISCONNECT":
            await connection.receipt(frame)
            await connection.close(1000, "")
        else:
            await connection.receipt(frame)

    async def _send_backlog(self, connection: Connection, subscription: dict):
        """What was queued for the destination before anyone subscribed, in order, as fast as the
        connection takes it."""
        backlog = self.backlogs.pop(subscription["destination"], None)
        for headers, body in backlog or ():
            if connection.ws.closed:
                return
            message_headers = [["destination", subscription["destination"]],
                               ["message-id", f"{self.name}-msg-{next(self._message_ids)}"],
                               ["subscription", subscription["id"]]] + [list(h) for h in headers]
            message_headers.append(["content-length", str(len(body))])
            await connection.send(Frame("MESSAGE", message_headers, body))

    async def _on_connect(self, connection: Connection, frame: Frame):
        version = negotiate_version(frame.header("accept-version"))
        if version is None:
            raise Refusal(error_headers=[["message", "no common STOMP version"],
                                         ["version", ",".join(reversed(VERSIONS))]],
                          close_code=1002, close_reason="no common STOMP version")
        await self.hooks.check_connect(connection, frame)
        script = self.next_connected.pop(0) if self.next_connected else {}
        if script.get("withhold"):
            # A server that took the upgrade and then never answers: the client's CONNECT waits.
            return
        if "refuse" in script:
            refusal = script["refuse"]
            raise Refusal(error_headers=refusal.get("headers", []),
                          error_body=refusal.get("body", "").encode("utf-8"),
                          close_code=refusal.get("close_code"), close_reason=refusal.get("close_reason", ""))
        server_beat = script.get("heart_beat", "0,0")
        sx, sy = parse_heartbeat(server_beat)
        cx, cy = parse_heartbeat(frame.header("heart-beat"))
        # The server sends every max(sx, cy) when both want beats; the client every max(cx, sy).
        outgoing = max(sx, cy) if sx and cy else 0
        incoming = max(cx, sy) if cx and sy else 0
        connection.log["negotiated"] = {"server_sends_ms": outgoing, "client_sends_ms": incoming}
        connection.version = version
        connection.log["version"] = version
        headers = [["version", version], ["heart-beat", server_beat]]
        if script.get("session") is not None:
            headers.append(["session", script["session"]])
            connection.session = script["session"]
        server = script.get("server", DEFAULT_SERVER)
        if server is not None:
            headers.append(["server", server])
        headers.extend(script.get("headers", []))
        connection.withhold_receipts = bool(script.get("withhold_receipts", False))
        connection.connected = True
        await connection.send(Frame("CONNECTED", headers))
        connection.start_heartbeats(outgoing)
        await connection.receipt(frame)

    async def publish(self, destination: str, headers, body: bytes, subscription_id=None,
                      connection_name=None, hook_source=None) -> int:
        """Sends a MESSAGE to every subscription of the destination (or to one subscription of one
        connection); returns how many were sent."""
        sent = 0
        for connection in list(self.connections.values()):
            if connection_name is not None and connection.name != connection_name:
                continue
            if connection.ws is None or connection.ws.closed:
                continue
            for subscription in list(connection.subscriptions.values()):
                if subscription_id is not None:
                    if subscription["id"] != subscription_id:
                        continue
                elif subscription["destination"] != destination:
                    continue
                extra = self.hooks.message_headers(connection, subscription) if hook_source else []
                message_headers = [["destination", destination or subscription["destination"]],
                                   ["message-id", f"{self.name}-msg-{next(self._message_ids)}"],
                                   ["subscription", subscription["id"]]]
                message_headers += [list(h) for h in headers] + [list(h) for h in extra]
                if not any(h[0] == "content-length" for h in message_headers):
                    message_headers.append(["content-length", str(len(body))])
                await connection.send(Frame("MESSAGE", message_headers, body))
                sent += 1
        return sent


# Control interface: /__control/stomp/<name>.

_LETTERS = "abcdefghijklmnopqrstuvwxyz"


def _brokers():
    return Broker._all


def _find(name: str) -> Connection:
    for broker in _brokers():
        if name in broker.connections:
            return broker.connections[name]
    raise KeyError(name)


def _broker(payload) -> Broker:
    name = payload.get("broker")
    for broker in _brokers():
        if name is None or broker.name == name:
            return broker
    raise KeyError(name)


def _body(payload) -> bytes:
    if "body_base64" in payload:
        import base64
        return base64.b64decode(payload["body_base64"])
    return str(payload.get("body", "")).encode("utf-8")


def _headers(payload) -> list:
    headers = payload.get("headers", [])
    if isinstance(headers, dict):
        headers = [[k, v] for k, v in headers.items()]
    if not isinstance(headers, list) or not all(isinstance(h, list) and len(h) == 2 for h in headers):
        raise ValueError("headers are {name: value} or [[name, value], ...]")
    return [[str(k), str(v)] for k, v in headers]


def reset_all():
    for broker in _brokers():
        broker.reset()


async def control(request: web.Request, name: str) -> web.StreamResponse:
    """GET connections; POST push, script, and connections/<name>/error|drop|heartbeats|receipts|raw."""
    try:
        body = await request.read()
        payload = json.loads(body) if body else {}
        if not isinstance(payload, dict):
            raise ValueError("the body is a JSON object")
        parts = name.split("/")
        if parts == ["connections"] and request.method == "GET":
            return web.json_response({"connections": [c.describe() for b in _brokers()
                                                      for c in b.connections.values()]})
        if request.method != "POST":
            return web.json_response({"error": f"no control {request.method} stomp/{name}"}, status=405)
        if parts == ["push"]:
            broker = _broker(payload)
            sent = await broker.publish(payload.get("destination"), _headers(payload), _body(payload),
                                        subscription_id=payload.get("subscription"),
                                        connection_name=payload.get("connection"))
            return web.json_response({"sent": sent})
        if parts == ["backlog"]:
            # {"destination": D, "count": N, "size": S}: N messages of S bytes each ("%08d:" with
            # the message's index, then letters that run on from it), sent in order to the next
            # subscription to D as soon as it is made.
            destination, count, size = payload["destination"], int(payload["count"]), int(payload["size"])
            if not isinstance(destination, str) or not 0 < count <= 100000 or not 9 <= size <= 1 << 20:
                raise ValueError("destination is text, count 1 to 100000, size 9 to 1 MiB")
            backlog = _broker(payload).backlogs.setdefault(destination, [])
            for index in range(count):
                start = index % 26
                body = (f"{index:08d}:" + (_LETTERS * (size // 26 + 2))[start:start + size - 9]).encode()
                backlog.append(([["content-type", "text/plain"]], body))
            return web.json_response({"queued": len(backlog)})
        if parts == ["script"] and "upgrade" in payload:
            # {"upgrade": {"status": 401}} or {"upgrade": {"error_json": {...}, "close_code": 4001}}
            upgrade = payload["upgrade"]
            if not isinstance(upgrade, dict):
                raise ValueError("upgrade is a JSON object")
            if upgrade.get("status") is not None:
                refusal = Refusal(status=int(upgrade["status"]))
            else:
                refusal = Refusal.json_error(upgrade.get("error_json", {}), int(upgrade.get("close_code", 4000)),
                                             upgrade.get("message"))
            _broker(payload).next_upgrades.append(refusal)
            return web.json_response({"queued": True})
        if parts == ["script"]:
            connected = payload.get("connected", {})
            if not isinstance(connected, dict):
                raise ValueError("connected is a JSON object")
            if isinstance(connected.get("refuse"), dict):
                connected["refuse"]["headers"] = _headers(connected["refuse"])
            if "headers" in connected:
                connected["headers"] = _headers(connected)
            _broker(payload).next_connected.append(connected)
            return web.json_response({"queued": True})
        if len(parts) == 3 and parts[0] == "connections":
            connection = _find(parts[1])
            action = parts[2]
            if action == "error":
                headers = _headers(payload)
                if payload.get("receipt_id") is not None:
                    headers.append(["receipt-id", str(payload["receipt_id"])])
                await connection.send_error(headers, _body(payload), payload.get("close_code"),
                                            payload.get("close_reason", ""))
            elif action == "drop":
                if payload.get("abort"):
                    connection.abort()
                else:
                    await connection.close(int(payload.get("code", 1000)), payload.get("reason", ""))
            elif action == "heartbeats":
                connection.heartbeats_enabled = bool(payload.get("enabled", True))
            elif action == "receipts":
                connection.withhold_receipts = bool(payload.get("withhold", True))
            elif action == "raw":
                text = payload.get("text", "").encode("utf-8")
                fragments = payload.get("fragments")
                if fragments:
                    # Cuts at the given byte counts: a first TEXT frame and continuations.
                    pieces, start = [], 0
                    for size in fragments:
                        pieces.append(text[start:start + int(size)])
                        start += int(size)
                    pieces.append(text[start:])
                    for index, piece in enumerate(pieces):
                        connection.request.transport.write(
                            websocket_frame(TEXT if index == 0 else CONTINUATION, piece, index == len(pieces) - 1))
                else:
                    await connection.send_raw(text)
            else:
                return web.json_response({"error": f"no control stomp/{name}"}, status=404)
            return web.json_response({"done": True})
        return web.json_response({"error": f"no control stomp/{name}"}, status=404)
    except (UnicodeDecodeError, json.JSONDecodeError):
        return web.json_response({"error": "the body is not JSON"}, status=400)
    except (ValueError, TypeError) as e:
        return web.json_response({"error": str(e)}, status=400)
    except KeyError as e:
        return web.json_response({"error": f"no connection or broker {e}"}, status=404)

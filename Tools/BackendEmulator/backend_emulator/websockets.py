"""WebSocket test routes: the handshake, a frame reader and a frame writer of our own on top of
aiohttp's HTTP server, so that every received frame can be logged as it came (opcode, FIN, size)
and frames can be sent exactly as a test needs them (fragments that split a character, an empty
final fragment, a close frame without payload), which a message-level server cannot do.

Control: /__control/ws/NAME/send|close|abort|flood|silence ("flood" writes {"bytes": N, "size": S}
in binary frames whether or not the client reads; "silence" with {"silent": true} makes the peer a
dead one: it still logs what arrives but answers nothing, no pong, echo or close, and keeps the
socket open, until {"silent": false}).

Routes (any listener, GET with an upgrade; the query parameter name=NAME names the connection for
the control interface, else it is "ws-<n>"):

  /test/ws/echo                echoes every data message, as one frame of the same kind
  /test/ws/close               sends a close frame at once; query code=N (none: no code at all),
                               reason=TEXT
  /test/ws/close-empty         sends a close frame without payload at once
  /test/ws/fragments           sends text=TEXT in count=N frames split at byte boundaries (which may
                               fall inside a character); empty_final=1 adds an empty final frame
  /test/ws/large               one text frame of prefix=N bytes of "a", the character char=C
                               (default U+20AC, three bytes) and suffix=M bytes of "b"
  /test/ws/slow-handshake      answers the upgrade after delay=SECONDS, then echoes
  /test/ws/hang-handshake      never answers the upgrade (until a reset or shutdown)
  /test/ws/redirect            answers the upgrade with 302 to to=URL (a client must not follow it
                               past its allow-list)

A route offers the first sub-protocol of the client's list that it knows (the three STOMP names).
Every connection answers a close frame of the client with a close frame echoing its code, then
ends. Each connection keeps a log: every received frame {"opcode", "fin", "size", "text"} (text
for text and continuation frames whose bytes are UTF-8, else null; close frames add "code" and
"reason"), in order.
"""

import asyncio
import base64
import hashlib
import struct

from aiohttp import web

PREFIX = "/test/ws/"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
KNOWN_PROTOCOLS = ("v10.stomp", "v11.stomp", "v12.stomp")
MAX_FRAME = 64 * 1024 * 1024

CONTINUATION, TEXT, BINARY, CLOSE, PING, PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


def frame(opcode: int, payload: bytes = b"", fin: bool = True, rsv: int = 0) -> bytes:
    """One unmasked frame as a server sends it; rsv sets the three reserved bits (RSV1 is 4), which
    no extension of ours gives a meaning, so a client must fail the connection on any of them."""
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    size = len(payload)
    if size < 126:
        head += bytes([size])
    elif size < 65536:
        head += bytes([126]) + struct.pack("!H", size)
    else:
        head += bytes([127]) + struct.pack("!Q", size)
    return head + payload


def close_payload(code=None, reason: str = "") -> bytes:
    if code is None:
        return b""
    return struct.pack("!H", code) + reason.encode("utf-8")


def _text_or_none(data: bytes):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


class FrameReader:
    """aiohttp's payload parser for an upgraded connection: splits the bytes into frames and hands
    each (opcode, fin, unmasked payload) to the connection."""

    def __init__(self, connection: "Connection"):
        self.connection = connection
        self.buffer = bytearray()

    def feed_data(self, data: bytes):
        self.buffer += data
        while True:
            parsed = self._next_frame()
            if parsed is None:
                return False, b""
            self.connection.on_frame(*parsed)

    def feed_eof(self):
        self.connection.on_eof()

    def _next_frame(self):
        b = self.buffer
        if len(b) < 2:
            return None
        fin = bool(b[0] & 0x80)
        opcode = b[0] & 0x0F
        masked = bool(b[1] & 0x80)
        size = b[1] & 0x7F
        offset = 2
        if size == 126:
            if len(b) < 4:
                return None
            size = struct.unpack_from("!H", b, 2)[0]
            offset = 4
        elif size == 127:
            if len(b) < 10:
                return None
            size = struct.unpack_from("!Q", b, 2)[0]
            offset = 10
        if size > MAX_FRAME:
            self.connection.abort("frame too large")
            self.buffer = bytearray()
            return None
        mask = b""
        if masked:
            if len(b) < offset + 4:
                return None
            mask = bytes(b[offset:offset + 4])
            offset += 4
        if len(b) < offset + size:
            return None
        payload = bytes(b[offset:offset + size])
        del b[:offset + size]
        if masked:
            payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
        return opcode, fin, payload, masked


class UpgradeResponse(web.StreamResponse):
    """The 101 answer; the body that follows is ours, so aiohttp neither frames nor ends it."""
    _length_check = False

    async def write_eof(self, data: bytes = b"") -> None:
        pass


class Connection:
    def __init__(self, hub: "Hub", name: str, path: str, protocol):
        self.hub = hub
        self.name = name
        self.path = path
        self.protocol = protocol
        self.frames = []
        self.received_close = None
        self.open = True
        self.transport = None
        self.done = asyncio.Event()
        self._message = None  # (opcode, bytearray) of the data message being received
        self._sent_close = False
        self.flooded = 0
        self.silent = False

    def describe(self) -> dict:
        return {"name": self.name, "path": self.path, "protocol": self.protocol,
                "open": self.open, "frames": self.frames, "close": self.received_close,
                "flooded": self.flooded, "silent": self.silent}

    def send_raw(self, data: bytes):
        if self.open and self.transport is not None and not self.transport.is_closing():
            self.transport.write(data)

    async def flood(self, total: int, size: int):
        """Binary frames until total bytes went out or the connection ended; the writes wait only
        while the transport holds more than a megabyte, so a client that reads slowly is flooded."""
        data = frame(BINARY, bytes(size))
        sent = 0
        while sent < total and self.open and self.transport is not None and not self.transport.is_closing():
            self.transport.write(data)
            sent += size
            while self.open and self.transport is not None and not self.transport.is_closing() \
                    and self.transport.get_write_buffer_size() > 1 << 20:
                await asyncio.sleep(0.001)
        self.flooded = sent

    def send_close(self, code=None, reason: str = "", end: bool = False):
        if not self._sent_close:
            self._sent_close = True
            self.send_raw(frame(CLOSE, close_payload(code, reason)))
        if end:
            self.end()

    def end(self):
        if self.transport is not None and not self.transport.is_closing():
            self.transport.close()
        self._finish()

    def abort(self, why: str = ""):
        if self.open and self.transport is not None and not self.transport.is_closing():
            self.transport.abort()
        self._finish()

    def _finish(self):
        self.open = False
        self.done.set()

    def on_eof(self):
        self._finish()

    def on_frame(self, opcode: int, fin: bool, payload: bytes, masked: bool):
        record = {"opcode": opcode, "fin": fin, "size": len(payload), "masked": masked,
                  "text": _text_or_none(payload) if opcode in (TEXT, CONTINUATION) else None}
        if opcode == CLOSE:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
            reason = payload[2:].decode("utf-8", "replace")
            record.update({"code": code, "reason": reason})
            self.received_close = {"code": code, "reason": reason}
        self.frames.append(record)
        if self.silent:
            return
        if opcode == CLOSE:
            # Echo the code, as a peer completing the closing handshake does, then end.
            self.send_close(code, "", end=True)
        elif opcode == PING:
            self.send_raw(frame(PONG, payload))
        elif opcode in (TEXT, BINARY):
            self._message = (opcode, bytearray(payload))
            if fin:
                self._message_done()
        elif opcode == CONTINUATION and self._message is not None:
            self._message[1].extend(payload)
            if fin:
                self._message_done()

    def _message_done(self):
        opcode, data = self._message
        self._message = None
        if self.path == "echo" or self.path == "slow-handshake":
            self.send_raw(frame(opcode, bytes(data)))


def _accept_key(key: str) -> str:
    return base64.b64encode(hashlib.sha1((key + GUID).encode("ascii")).digest()).decode("ascii")


def _pick_protocol(request: web.BaseRequest):
    for header in request.headers.getall("Sec-WebSocket-Protocol", []):
        for offered in header.split(","):
            if offered.strip() in KNOWN_PROTOCOLS:
                return offered.strip()
    return None


def _int(text, what: str, default=None) -> int:
    if text is None and default is not None:
        return default
    try:
        return int(text)
    except (TypeError, ValueError):
        raise ValueError(f"{what} is an integer: {text!r}") from None


class Hub:
    """Every WebSocket connection since the last reset, by name."""

    ROUTES = ("echo", "close", "close-empty", "fragments", "large", "slow-handshake",
              "hang-handshake", "redirect")

    def __init__(self):
        self.connections = {}
        self._counter = 0

    @staticmethod
    def handles(raw_path: str) -> bool:
        return raw_path.startswith(PREFIX)

    def reset(self):
        for connection in self.connections.values():
            connection.abort()
        self.connections = {}

    async def handle(self, call, released: asyncio.Event) -> web.StreamResponse:
        request = call.request
        route = call.path[len(PREFIX):]
        if route not in self.ROUTES:
            return web.json_response({"error": f"no WebSocket route {call.path}"}, status=404)
        key = request.headers.get("Sec-WebSocket-Key", "")
        if (request.method != "GET" or request.headers.get("Upgrade", "").lower() != "websocket"
                or not key):
            return web.json_response({"error": "a WebSocket upgrade is expected"}, status=400)
        try:
            plan = self._plan(route, call)
        except ValueError as e:
            return web.json_response({"error": str(e)}, status=400)

        if route == "redirect":
            return web.Response(status=302, headers={"Location": call.query_value("to", "")})
        if route == "hang-handshake":
            await released.wait()
            if request.transport is not None:
                request.transport.close()
            return web.Response(status=500)
        if route == "slow-handshake":
            await asyncio.sleep(plan["delay"])

        self._counter += 1
        name = call.query_value("name") or f"ws-{self._counter}"
        protocol = _pick_protocol(request)
        connection = Connection(self, name, route, protocol)
        self.connections[name] = connection

        response = UpgradeResponse(status=101)
        response.headers["Upgrade"] = "websocket"
        response.headers["Connection"] = "Upgrade"
        response.headers["Sec-WebSocket-Accept"] = _accept_key(key)
        if protocol is not None:
            response.headers["Sec-WebSocket-Protocol"] = protocol
        response.force_close()
        await response.prepare(request)
        connection.transport = request.transport
        request.protocol.set_parser(FrameReader(connection))
        request.protocol.keep_alive(False)

        self._after_handshake(route, plan, connection)
        await connection.done.wait()
        return response

    def _plan(self, route: str, call) -> dict:
        if route == "close":
            code = call.query_value("code")
            return {"code": None if code in (None, "") else _int(code, "code"),
                    "reason": call.query_value("reason", "")}
        if route == "fragments":
            count = _int(call.query_value("count"), "count", 3)
            if count < 1:
                raise ValueError("count is 1 or more")
            return {"text": call.query_value("text", "abc").encode("utf-8"), "count": count,
                    "empty_final": call.query_value("empty_final") == "1"}
        if route == "large":
            prefix = _int(call.query_value("prefix"), "prefix", 65535)
            suffix = _int(call.query_value("suffix"), "suffix", 100)
            if not 0 <= prefix <= MAX_FRAME or not 0 <= suffix <= MAX_FRAME:
                raise ValueError("prefix and suffix are byte counts")
            char = call.query_value("char", "\u20ac")
            return {"data": b"a" * prefix + char.encode("utf-8") + b"b" * suffix}
        if route == "slow-handshake":
            delay = float(call.query_value("delay", "1"))
            if not 0 <= delay <= 60:
                raise ValueError("delay is 0 to 60 seconds")
            return {"delay": delay}
        return {}

    def _after_handshake(self, route: str, plan: dict, connection: Connection):
        if route == "close":
            connection.send_close(plan["code"], plan["reason"])
        elif route == "close-empty":
            connection.send_close()
        elif route == "fragments":
            data, count = plan["text"], plan["count"]
            cuts = [len(data) * i // count for i in range(count + 1)]
            pieces = [data[cuts[i]:cuts[i + 1]] for i in range(count)]
            if plan["empty_final"]:
                pieces.append(b"")
            for i, piece in enumerate(pieces):
                connection.send_raw(frame(TEXT if i == 0 else CONTINUATION, piece,
                                          fin=i == len(pieces) - 1))
        elif route == "large":
            connection.send_raw(frame(TEXT, plan["data"]))

    # Control interface: /__control/ws, /__control/ws/{name}/send|close|abort.

    def control_list(self) -> dict:
        return {"connections": [c.describe() for c in self.connections.values()]}

    def control(self, name: str, action: str, payload: dict) -> dict:
        connection = self.connections.get(name)
        if connection is None:
            raise KeyError(name)
        if action == "send":
            frames = payload.get("frames")
            if frames is None:
                frames = [{"text": payload.get("text", "")}]
            if not isinstance(frames, list):
                raise ValueError("frames is a list")
            for f in frames:
                connection.send_raw(_frame_from_json(f))
            return {"sent": len(frames)}
        if action == "close":
            code = payload.get("code")
            if code is not None and type(code) is not int:
                raise ValueError("code is an integer")
            reason = payload.get("reason", "")
            if not isinstance(reason, str):
                raise ValueError("reason is text")
            connection.send_close(code, reason)
            return {"closed": name}
        if action == "abort":
            connection.abort()
            return {"aborted": name}
        if action == "flood":
            total, size = payload.get("bytes"), payload.get("size")
            if type(total) is not int or type(size) is not int or not 0 < size <= MAX_FRAME \
                    or not 0 < total <= 1 << 31:
                raise ValueError("bytes is 1 to 2 GiB and size 1 to 64 MiB")
            asyncio.get_running_loop().create_task(connection.flood(total, size))
            return {"flooding": name}
        if action == "silence":
            silent = payload.get("silent", True)
            if type(silent) is not bool:
                raise ValueError("silent is true or false")
            connection.silent = silent
            return {"silent": silent}
        raise LookupError(action)


def _frame_from_json(f) -> bytes:
    """{"text": T} or {"data_base64": B}, with optional "opcode" (default 1 for text, 2 for data),
    "fin" (default true) and "rsv" (the reserved bits, 0 to 7); or {"raw_base64": B}, bytes written
    as they are (half a frame, a length that lies), which the frame writer would never produce."""
    if not isinstance(f, dict):
        raise ValueError("a frame is an object")
    if "raw_base64" in f:
        try:
            return base64.b64decode(f["raw_base64"], validate=True)
        except (ValueError, TypeError):
            raise ValueError("raw_base64 is not standard Base64") from None
    if "text" in f:
        if not isinstance(f["text"], str):
            raise ValueError("text is text")
        payload, opcode = f["text"].encode("utf-8"), TEXT
    else:
        try:
            payload, opcode = base64.b64decode(f.get("data_base64", ""), validate=True), BINARY
        except (ValueError, TypeError):
            raise ValueError("data_base64 is not standard Base64") from None
    opcode = f.get("opcode", opcode)
    if type(opcode) is not int or not 0 <= opcode <= 15:
        raise ValueError("opcode is 0 to 15")
    rsv = f.get("rsv", 0)
    if type(rsv) is not int or not 0 <= rsv <= 7:
        raise ValueError("rsv is 0 to 7")
    return frame(opcode, payload, bool(f.get("fin", True)), rsv)

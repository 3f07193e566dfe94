"""Route table, the answers handlers give, and how an answer is put on the wire.

A route is a verb ("GET", or "*" for any) and a path pattern of literal segments and "{name}"
segments; a "{name}" segment matches exactly one non-empty segment of the request path and hands
its percent-decoded text to the handler. Patterns are matched against the raw request path split
on "/", so an encoded "%2F" stays inside its segment. A last segment "{name*}" matches one or more
segments, each non-empty, decoded on its own and not "." or "..", and hands them joined with "/";
a segment that decodes to a text holding "/" matches nothing there, since its name would read as
another path.

Handlers run on the event loop: `async def handler(call: Call) -> Answer`.
"""

import asyncio
import base64
import binascii
import json
import math
from dataclasses import dataclass, field
from typing import Awaitable, Callable, Optional
from urllib.parse import parse_qs, unquote

from aiohttp import web

CONTROL_PREFIX = "/__control/"

RESPOND = "respond"
CLOSE_MID_BODY = "close_mid_body"
HANG = "hang"
RAW = "raw"
ACTIONS = (RESPOND, CLOSE_MID_BODY, HANG, RAW)
RAW_ENDS = ("close", "hang")
# A raw answer's pieces are written with the transport's buffer kept below this, so a body of
# hundreds of megabytes costs the emulator a few of them and not the whole body.
RAW_BUFFER_LIMIT = 1 << 20
RAW_CHUNK = 64 * 1024
BODY_PIECE = 1 << 20


class PathPattern:
    def __init__(self, text: str):
        if not isinstance(text, str) or not text.startswith("/"):
            raise ValueError(f"a path pattern starts with '/': {text!r}")
        self.text = text
        self._segments = []  # (is_parameter, literal or parameter name)
        self._rest = None  # the name of a last "{name*}" segment
        segments = text.split("/")[1:]
        if segments and segments[-1].startswith("{") and segments[-1].endswith("*}") and len(segments[-1]) > 3:
            self._rest = segments.pop()[1:-2]
        for segment in segments:
            if segment.startswith("{") and segment.endswith("}") and len(segment) > 2 and "*" not in segment:
                self._segments.append((True, segment[1:-1]))
            elif "{" in segment or "}" in segment:
                raise ValueError(f"a parameter takes a whole segment: {text!r}")
            else:
                self._segments.append((False, segment))

    def match(self, raw_path: str) -> Optional[dict]:
        parts = raw_path.split("/")[1:]
        if not raw_path.startswith("/"):
            return None
        params = {}
        if self._rest is not None:
            rest = [unquote(part) for part in parts[len(self._segments):]]
            if not rest or any(not part or part in (".", "..") or "/" in part for part in rest):
                return None
            params[self._rest] = "/".join(rest)
            parts = parts[:len(self._segments)]
        if len(parts) != len(self._segments):
            return None
        for (is_parameter, expected), part in zip(self._segments, parts):
            value = unquote(part)
            if is_parameter:
                if not part:
                    return None
                params[expected] = value
            elif value != expected:
                return None
        return params


def header_text(raw: bytes) -> str:
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def route_key(method: str, pattern: str) -> str:
    return f"{method} {pattern}"


@dataclass
class Call:
    """One received request as handlers and the request log see it."""
    request: web.BaseRequest
    method: str
    path: str    # raw, as sent, without the query
    query: str   # raw query text after '?', "" when none
    headers: list  # [name, value] pairs in the order received
    body: bytes
    params: dict = field(default_factory=dict)

    def query_values(self, name: str) -> list:
        return parse_qs(self.query, keep_blank_values=True).get(name, [])

    def query_value(self, name: str, default=None):
        values = self.query_values(name)
        return values[-1] if values else default

    def describe(self) -> dict:
        """The JSON record of the request: the log entry and the echo route's body."""
        try:
            text = self.body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        return {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "headers": [list(pair) for pair in self.headers],
            "body": text,
            "body_base64": base64.b64encode(self.body).decode("ascii"),
        }


@dataclass
class Answer:
    status: int = 200
    headers: list = field(default_factory=list)  # [name, value] pairs; repeats allowed
    body: bytes = b""
    content_type: Optional[str] = None  # used unless the headers name one
    delay: float = 0.0                   # seconds before anything is sent
    in_flight: int = 0                   # held until this many of its route's requests are in flight
    action: str = RESPOND
    cut_after: Optional[int] = None      # close_mid_body: body bytes sent before the close
    raw: list = field(default_factory=list)  # raw: RawPiece list written as-is, no framing of ours
    raw_end: str = "close"                # raw: "close" the connection after the pieces, or "hang"


@dataclass
class RawPiece:
    """Bytes a raw answer writes on the connection: `data` `repeat` times over, each byte after a
    pause of `drip` seconds when that is not 0."""
    data: bytes
    repeat: int = 1
    drip: float = 0.0


Handler = Callable[[Call], Awaitable[Answer]]


@dataclass
class Route:
    method: str
    pattern: PathPattern
    handler: Handler

    @property
    def key(self) -> str:
        return route_key(self.method, self.pattern.text)


class RouteTable:
    """Routes in registration order; the first that matches a request answers it."""

    def __init__(self):
        self._routes = []
        # (method, name) -> async handler(payload dict) -> JSON-able result, served under
        # /__control/service/<name>; a ValueError it raises answers 400.
        self.controls = {}
        # name -> callable() -> JSON-able value, written under "services" in the state file.
        self._state_entries = {}

    def add(self, method: str, pattern: str, handler: Handler) -> None:
        method = check_method(method)
        if pattern.startswith(CONTROL_PREFIX):
            raise ValueError(f"{CONTROL_PREFIX} is reserved for the control interface")
        route = Route(method, PathPattern(pattern), handler)
        if any(r.key == route.key for r in self._routes):
            raise ValueError(f"route registered twice: {route.key}")
        self._routes.append(route)

    def add_control(self, method: str, name: str, handler) -> None:
        """A control operation of a service module: POST /__control/service/<name> with a JSON
        object body (or GET, with no body) calls `handler(payload)`."""
        key = (check_method(method), name)
        if key in self.controls:
            raise ValueError(f"control registered twice: {method} {name}")
        self.controls[key] = handler

    def add_state(self, name: str, entry) -> None:
        """An entry of a service module in the state file: `entry()` is called once the listeners
        are up and its JSON value is written as state["services"][name]."""
        if not isinstance(name, str) or not name or name in self._state_entries:
            raise ValueError(f"state entry named twice or without a name: {name!r}")
        self._state_entries[name] = entry

    def state_entries(self) -> dict:
        return {name: entry() for name, entry in self._state_entries.items()}

    def find(self, method: str, raw_path: str):
        """Returns (route, params), or (None, None) when no route matches."""
        for route in self._routes:
            if route.method in ("*", method):
                params = route.pattern.match(raw_path)
                if params is not None:
                    return route, params
        return None, None

    def keys(self) -> list:
        return [r.key for r in self._routes]


def check_method(method) -> str:
    if not isinstance(method, str) or not method or not (method == "*" or method.isalpha()):
        raise ValueError(f"a method is a verb or '*': {method!r}")
    return method.upper()


def error_answer(status: int, message: str) -> Answer:
    return json_answer({"error": message}, status)


def json_answer(value, status: int = 200) -> Answer:
    return Answer(status=status, body=json.dumps(value).encode("utf-8"),
                  content_type="application/json")


def text_answer(text: str, status: int = 200) -> Answer:
    return Answer(status=status, body=text.encode("utf-8"),
                  content_type="text/plain; charset=utf-8")


ANSWER_FIELDS = {"status", "headers", "body", "body_base64", "json", "delay", "in_flight", "action",
                 "cut_after", "raw", "raw_end"}
RAW_PIECE_FIELDS = {"text", "repeat", "drip"}


def answer_from_json(obj) -> Answer:
    """Reads one scripted answer; raises ValueError with a message for the test author.

    {"status": 200, "headers": {"Name": "value"} or [["Name", "value"], ...],
     one of "body" (UTF-8 text), "body_base64" or "json" (any JSON value, sent as application/json),
     "delay": seconds, "in_flight": requests of its route in flight at once before it goes,
     "action": "respond" | "close_mid_body" | "hang",
     "cut_after": body bytes sent before a close_mid_body closes (default half the body),
     "raw": [{"text": "...", "repeat": N, "drip": seconds}, ...] and "raw_end": "close" | "hang"
     for the raw action only (see _raw_from_json)}
    """
    if not isinstance(obj, dict):
        raise ValueError("an answer is a JSON object")
    unknown = set(obj) - ANSWER_FIELDS
    if unknown:
        raise ValueError(f"unknown answer fields: {sorted(unknown)}")
    answer = Answer()
    status = obj.get("status", 200)
    if type(status) is not int or not 200 <= status <= 599:
        raise ValueError("status is an integer from 200 to 599")
    answer.status = status
    answer.headers = _headers_from_json(obj.get("headers", []))
    bodies = [k for k in ("body", "body_base64", "json") if k in obj]
    if len(bodies) > 1:
        raise ValueError("give at most one of body, body_base64 and json")
    if "body" in obj:
        if not isinstance(obj["body"], str):
            raise ValueError("body is text; use body_base64 for bytes or json for a value")
        answer.body = obj["body"].encode("utf-8")
        answer.content_type = "text/plain; charset=utf-8"
    elif "body_base64" in obj:
        try:
            answer.body = base64.b64decode(obj["body_base64"], validate=True)
        except (binascii.Error, TypeError, ValueError):
            raise ValueError("body_base64 is not standard Base64") from None
        answer.content_type = "application/octet-stream"
    elif "json" in obj:
        answer.body = json.dumps(obj["json"]).encode("utf-8")
        answer.content_type = "application/json"
    delay = obj.get("delay", 0)
    if type(delay) not in (int, float) or not math.isfinite(delay) or delay < 0:
        raise ValueError("delay is a number of seconds, 0 or more")
    answer.delay = float(delay)
    in_flight = obj.get("in_flight", 0)
    if type(in_flight) is not int or not 0 <= in_flight <= 64:
        raise ValueError("in_flight is a number of requests from 0 to 64")
    answer.in_flight = in_flight
    answer.action = obj.get("action", RESPOND)
    if answer.action not in ACTIONS:
        raise ValueError(f"action is one of {list(ACTIONS)}")
    if "cut_after" in obj:
        if answer.action != CLOSE_MID_BODY:
            raise ValueError("cut_after belongs to the close_mid_body action")
        answer.cut_after = obj["cut_after"]
    check_cut(answer)
    if answer.action == RAW:
        if set(obj) - {"action", "delay", "raw", "raw_end"}:
            raise ValueError("a raw answer is given by raw, raw_end and delay only")
        answer.raw = _raw_from_json(obj.get("raw"))
        answer.raw_end = obj.get("raw_end", "close")
        if answer.raw_end not in RAW_ENDS:
            raise ValueError(f"raw_end is one of {list(RAW_ENDS)}")
    elif "raw" in obj or "raw_end" in obj:
        raise ValueError("raw and raw_end belong to the raw action")
    return answer


def _raw_from_json(pieces) -> list:
    """The pieces of a raw answer: "text" holds characters U+0000 to U+00FF, each written as the
    one byte of that value (so any byte, NUL and bare CR included, can be given in JSON); "repeat"
    (default 1) writes it that many times; "drip" (default 0) pauses that many seconds before each
    of its bytes."""
    if not isinstance(pieces, list) or not pieces:
        raise ValueError("raw is a non-empty list of pieces")
    result = []
    for piece in pieces:
        if not isinstance(piece, dict) or set(piece) - RAW_PIECE_FIELDS or "text" not in piece:
            raise ValueError('a raw piece is {"text": ..., "repeat": N, "drip": seconds}')
        try:
            data = piece["text"].encode("latin-1")
        except (AttributeError, UnicodeEncodeError):
            raise ValueError("a raw piece's text holds characters U+0000 to U+00FF only") from None
        repeat = piece.get("repeat", 1)
        if type(repeat) is not int or repeat < 1:
            raise ValueError("repeat is an integer, 1 or more")
        drip = piece.get("drip", 0)
        if type(drip) not in (int, float) or not math.isfinite(drip) or drip < 0:
            raise ValueError("drip is a number of seconds, 0 or more")
        if not data:
            raise ValueError("a raw piece has at least one byte")
        result.append(RawPiece(data, repeat, float(drip)))
    return result


def check_cut(answer: Answer) -> None:
    if answer.action != CLOSE_MID_BODY:
        return
    if not answer.body:
        raise ValueError("close_mid_body needs a body to cut")
    if answer.cut_after is None:
        answer.cut_after = len(answer.body) // 2
    cut = answer.cut_after
    if type(cut) is not int or not 0 <= cut < len(answer.body):
        raise ValueError("cut_after is a byte count below the body's length")


def _headers_from_json(headers) -> list:
    if isinstance(headers, dict):
        pairs = list(headers.items())
    elif isinstance(headers, list):
        pairs = headers
    else:
        raise ValueError("headers is an object or a list of [name, value] pairs")
    result = []
    for pair in pairs:
        if (not isinstance(pair, (list, tuple)) or len(pair) != 2
                or not all(isinstance(p, str) for p in pair)):
            raise ValueError("each header is a [name, value] pair of texts")
        name, value = pair
        if not name or any(c in name for c in ":\r\n ") or any(c in value for c in "\r\n"):
            raise ValueError(f"header {name!r} cannot be sent as given")
        result.append([name, value])
    return result


def _has_header(answer: Answer, name: str) -> bool:
    return any(n.lower() == name.lower() for n, _ in answer.headers)


async def send(call: Call, answer: Answer, released: asyncio.Event) -> web.StreamResponse:
    """Puts the answer on the wire. `released` is set when the control interface resets: a
    hanging answer then closes its connection without ever answering."""
    if answer.delay:
        await asyncio.sleep(answer.delay)
    if answer.action == HANG:
        await released.wait()
        return _close_connection(call)
    if answer.action == RAW:
        await _write_raw(call, answer, released)
        return _close_connection(call)
    response = web.StreamResponse(status=answer.status)
    for name, value in answer.headers:
        response.headers.add(name, value)
    if answer.content_type and answer.body and not _has_header(answer, "Content-Type"):
        response.headers["Content-Type"] = answer.content_type
    body = answer.body
    if answer.status in (204, 304) or call.method == "HEAD":
        body = b""
    if answer.action == CLOSE_MID_BODY:
        # The full length is promised, part of it sent, then the connection ends: the client
        # sees a transfer that stops short of its Content-Length.
        response.content_length = len(body)
        await response.prepare(call.request)
        await response.write(body[:answer.cut_after])
        return _close_connection(call)
    response.content_length = len(body)
    await response.prepare(call.request)
    # In pieces of a view on the body: a stored file of hundreds of megabytes is never copied
    # whole, and each piece waits for the transport to drain.
    view = memoryview(body)
    for start in range(0, len(body), BODY_PIECE):
        await response.write(view[start:start + BODY_PIECE])
    await response.write_eof()
    return response


async def _write_raw(call: Call, answer: Answer, released: asyncio.Event) -> None:
    # Written on the transport beneath the server's own framing: the bytes a well-behaved server
    # would never send reach the client exactly as given. A reset, or a client that went away,
    # ends the writing early.
    transport = call.request.transport
    if transport is None:
        return

    def gone() -> bool:
        return released.is_set() or transport.is_closing()

    for piece in answer.raw:
        if piece.drip:
            for _ in range(piece.repeat):
                for byte in piece.data:
                    await asyncio.sleep(piece.drip)
                    if gone():
                        return
                    transport.write(bytes((byte,)))
            continue
        per_chunk = max(1, RAW_CHUNK // len(piece.data))
        left = piece.repeat
        while left > 0:
            count = min(per_chunk, left)
            left -= count
            transport.write(piece.data * count)
            while transport.get_write_buffer_size() > RAW_BUFFER_LIMIT and not gone():
                await asyncio.sleep(0.001)
            if gone():
                return
    if answer.raw_end == "hang":
        await released.wait()


def _close_connection(call: Call) -> web.StreamResponse:
    # Closing (not aborting) the transport lets what was already written reach the client first.
    # The server then fails to finish the response on the closed transport and drops it quietly.
    transport = call.request.transport
    if transport is not None:
        transport.close()
    return web.Response(status=500)

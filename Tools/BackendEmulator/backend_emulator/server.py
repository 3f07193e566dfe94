"""The emulator's one application: service routes, scripted answers, the request log and the
control interface under /__control/, served on every listener alike.

Everything runs on one event loop thread, so the log, the counts and the scripts need no lock.
"""

import asyncio
import collections
import dataclasses
import json
import socket

from aiohttp import web

from . import stomp
from . import routes as r
from . import services, storage_containers, tls, websockets

LOOPBACK = "127.0.0.1"
# The largest request body taken: the largest file the storage services store, whose size the
# client's records hold in 32 bits. A larger body answers 413 before it is read; the control
# "body-limit" lowers the limit for a test (a reset restores it).
MAX_BODY = 2 ** 31 - 1
BODY_CHUNK = 1 << 20


class Script:
    """Answers queued for one verb and path pattern, given out in order, each once."""

    def __init__(self, method: str, pattern: r.PathPattern):
        self.method = method
        self.pattern = pattern
        self.answers = collections.deque()

    @property
    def key(self) -> str:
        return r.route_key(self.method, self.pattern.text)


class Emulator:
    def __init__(self, table: r.RouteTable):
        self.table = table
        self.websockets = websockets.Hub()
        self._reset_state()
        self._released = asyncio.Event()
        # Set, and replaced by a fresh one, whenever a request is taken or the state resets: wakes
        # the answers that wait for their route's requests in flight.
        self._in_flight_raised = asyncio.Event()

    def _reset_state(self):
        self.body_limit = MAX_BODY
        # Per request: the call (without its connection) and its route key, described when read.
        self.log = []
        self.counts = collections.Counter()
        # Per route key: requests received and not yet answered, and the most there ever were.
        self.in_flight = collections.Counter()
        self.peak_in_flight = collections.Counter()
        self.scripts = []  # in the order first scripted; the first with answers left wins

    def reset(self):
        self._reset_state()
        self.websockets.reset()
        self._released.set()
        self._released = asyncio.Event()
        self._raise_in_flight()
        stomp.reset_all()

    def release_all(self):
        self._released.set()

    def _raise_in_flight(self):
        self._in_flight_raised.set()
        self._in_flight_raised = asyncio.Event()

    async def _await_in_flight(self, key, count: int, released: asyncio.Event):
        """Holds a scripted answer until `count` requests of its route are in flight at once (or
        were since the last reset), so that a test of a client's concurrency waits on the requests
        themselves rather than on a delay outlasting the client's slowest start; a reset frees it."""
        while self.peak_in_flight[key] < count and not released.is_set():
            await self._in_flight_raised.wait()

    async def handle(self, request: web.BaseRequest) -> web.StreamResponse:
        raw_path, _, query = request.raw_path.partition("?")
        if raw_path.startswith(r.CONTROL_PREFIX):
            return await self._control(request, raw_path[len(r.CONTROL_PREFIX):])
        body = await self._read_body(request)
        call = r.Call(request=request, method=request.method, path=raw_path, query=query,
                      headers=[[r.header_text(k), r.header_text(v)] for k, v in request.raw_headers],
                      body=body if body is not None else b"")
        if body is None:
            self._record(call, None)
            return await r.send(call, r.error_answer(413, f"the body is larger than {self.body_limit} bytes"), self._released)
        # A hanging answer waits on the release event current when the request arrived, so a
        # reset frees exactly the requests received before it.
        released = self._released
        if websockets.Hub.handles(raw_path):
            # The upgrade request is logged like any other; the connection's frames have a log
            # of their own.
            self._record(call, f"GET {raw_path}")
            return await self.websockets.handle(call, released)
        answer, key = self._scripted_answer(call)
        route = None
        if answer is None:
            route, call.params = self.table.find(call.method, call.path)
            key = route.key if route is not None else None
        self._record(call, key)
        self.in_flight[key] += 1
        self.peak_in_flight[key] = max(self.peak_in_flight[key], self.in_flight[key])
        self._raise_in_flight()
        try:
            if answer is not None and answer.in_flight:
                await self._await_in_flight(key, answer.in_flight, released)
            if answer is None and route is None:
                answer = r.error_answer(404, f"no route for {call.method} {call.path}")
            elif answer is None:
                try:
                    answer = await route.handler(call)
                except ValueError as e:
                    answer = r.error_answer(400, str(e))
                if isinstance(answer, web.StreamResponse):
                    return answer  # a connection the handler upgraded and served
            return await r.send(call, answer, released)
        finally:
            self.in_flight[key] -= 1

    async def _read_body(self, request: web.BaseRequest):
        """The request's body read in pieces, or None when it passes the body limit (a body whose
        length says so is not read at all)."""
        if request.content_length is not None and request.content_length > self.body_limit:
            return None
        pieces, size = [], 0
        async for piece in request.content.iter_chunked(BODY_CHUNK):
            size += len(piece)
            if size > self.body_limit:
                return None
            pieces.append(piece)
        return pieces[0] if len(pieces) == 1 else b"".join(pieces)

    def _record(self, call: r.Call, key):
        # Described only when the log is read: a large upload's body is not encoded per request.
        self.log.append((dataclasses.replace(call, request=None, params={}), key))
        if key is not None:
            self.counts[key] += 1

    def _scripted_answer(self, call: r.Call):
        for script in self.scripts:
            if (script.answers and script.method in ("*", call.method)
                    and script.pattern.match(call.path) is not None):
                return script.answers.popleft(), script.key
        return None, None

    # Control interface. Its own requests are neither logged nor counted.

    async def _control(self, request: web.BaseRequest, name: str) -> web.StreamResponse:
        if name.startswith("stomp/"):
            return await stomp.control(request, name[len("stomp/"):])
        handlers = {
            ("POST", "script"): self._control_script,
            ("GET", "requests"): self._control_requests,
            ("GET", "counts"): self._control_counts,
            ("GET", "in-flight"): self._control_in_flight,
            ("POST", "reset"): self._control_reset,
            ("POST", "body-limit"): self._control_body_limit,
        }
        if name == "ws" or name.startswith("ws/"):
            return await self._control_websockets(request, name)
        if name.startswith("service/"):
            return await self._control_service(request, name[len("service/"):])
        handler = handlers.get((request.method, name))
        if handler is None:
            known = any(n == name for _, n in handlers)
            status = 405 if known else 404
            return web.json_response({"error": f"no control {request.method} {name}"},
                                     status=status)
        try:
            return web.json_response(await handler(request))
        except ValueError as e:
            return web.json_response({"error": str(e)}, status=400)

    async def _control_script(self, request):
        try:
            payload = json.loads(await request.read())
        except (UnicodeDecodeError, json.JSONDecodeError):
            raise ValueError("the body is not JSON") from None
        if not isinstance(payload, dict) or set(payload) - {"method", "path", "answers"}:
            raise ValueError('a script is {"method", "path", "answers"}')
        method = r.check_method(payload.get("method"))
        pattern = r.PathPattern(payload.get("path"))
        if pattern.text.startswith(r.CONTROL_PREFIX):
            raise ValueError(f"{r.CONTROL_PREFIX} cannot be scripted")
        answers = payload.get("answers")
        if not isinstance(answers, list) or not answers:
            raise ValueError("answers is a non-empty list")
        parsed = []
        for i, a in enumerate(answers):
            try:
                parsed.append(r.answer_from_json(a))
            except ValueError as e:
                raise ValueError(f"answer {i}: {e}") from None
        key = r.route_key(method, pattern.text)
        script = next((s for s in self.scripts if s.key == key), None)
        if script is None:
            script = Script(method, pattern)
            self.scripts.append(script)
        script.answers.extend(parsed)
        return {"route": key, "queued": len(script.answers)}

    async def _control_websockets(self, request, name: str) -> web.StreamResponse:
        # GET ws: every connection with its frame log; POST ws/{name}/send|close|abort|flood|silence.
        parts = name.split("/")
        if len(parts) == 1:
            if request.method != "GET":
                return web.json_response({"error": "ws is read with GET"}, status=405)
            return web.json_response(self.websockets.control_list())
        if len(parts) != 3 or parts[2] not in ("send", "close", "abort", "flood", "silence"):
            return web.json_response({"error": f"no control {name}"}, status=404)
        if request.method != "POST":
            return web.json_response({"error": f"{name} takes POST"}, status=405)
        try:
            body = await request.read()
            payload = json.loads(body) if body else {}
            if not isinstance(payload, dict):
                raise ValueError("the body is a JSON object")
            return web.json_response(self.websockets.control(parts[1], parts[2], payload))
        except (UnicodeDecodeError, json.JSONDecodeError):
            return web.json_response({"error": "the body is not JSON"}, status=400)
        except ValueError as e:
            return web.json_response({"error": str(e)}, status=400)
        except KeyError:
            return web.json_response({"error": f"no connection {parts[1]}"}, status=404)

    async def _control_service(self, request, name: str) -> web.StreamResponse:
        handler = self.table.controls.get((request.method, name))
        if handler is None:
            known = any(n == name for _, n in self.table.controls)
            return web.json_response({"error": f"no control {request.method} service/{name}"},
                                     status=405 if known else 404)
        try:
            body = await request.read()
            payload = json.loads(body) if body else {}
            if not isinstance(payload, dict):
                raise ValueError("the body is a JSON object")
            return web.json_response(await handler(payload))
        except (UnicodeDecodeError, json.JSONDecodeError):
            return web.json_response({"error": "the body is not JSON"}, status=400)
        except ValueError as e:
            return web.json_response({"error": str(e)}, status=400)

    async def _control_requests(self, request):
        return {"requests": [dict(call.describe(), seq=seq, route=key) for seq, (call, key) in enumerate(self.log, 1)]}

    async def _control_body_limit(self, request):
        try:
            payload = json.loads(await request.read())
        except (UnicodeDecodeError, json.JSONDecodeError):
            raise ValueError("the body is not JSON") from None
        limit = payload.get("bytes") if isinstance(payload, dict) and set(payload) == {"bytes"} else None
        if type(limit) is not int or not 0 <= limit <= MAX_BODY:
            raise ValueError(f'the body limit is {{"bytes": 0 to {MAX_BODY}}}')
        self.body_limit = limit
        return {"bytes": limit}

    async def _control_counts(self, request):
        return {"counts": dict(self.counts)}

    async def _control_in_flight(self, request):
        # The most requests of each route (or script) that were taken and not yet answered at once;
        # a scripted delay holds answers long enough for a client's concurrency to show.
        return {"peak": {k: v for k, v in self.peak_in_flight.items() if k is not None}}

    async def _control_reset(self, request):
        self.reset()
        return {"reset": True}


def _loopback_socket(port: int = 0) -> socket.socket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((LOOPBACK, port))
    return sock


class Listeners:
    """Starts the TLS listeners (one per leaf kind, plus the untrusted one) and, if asked, a plain
    HTTP one, all on 127.0.0.1 with ports the system picks; for a run with a media server's host
    name (services/mediaservice.py), one more on port 443."""

    def __init__(self, work_dir: str, plain_http: bool):
        self.work_dir = work_dir
        self.plain_http = plain_http
        self.emulator = None
        self._runner = None
        self.state = None

    async def start(self) -> dict:
        certificates = tls.generate(self.work_dir)
        table = r.RouteTable()
        services.register_all(table)
        # Not a service: the storage services' file containers, for tests that seed stored files.
        storage_containers.register(table)
        self.emulator = Emulator(table)
        app = web.Application(client_max_size=MAX_BODY)
        app.router.add_route("*", "/{tail:.*}", self.emulator.handle)
        self._runner = web.AppRunner(app, access_log=None, handle_signals=False)
        await self._runner.setup()
        ports, pins = {}, {}
        for name, leaf in certificates.leaves.items():
            ports[name] = await self._start_site(tls.server_context(leaf))
            pins[name] = leaf.pin
        http_port = await self._start_site(None) if self.plain_http else None
        if services.mediaservice.MEDIA_HOST:
            # The media server's name carries no port, as a deployment's does: the default one.
            await self._start_site(tls.server_context(certificates.leaves["rsa2048"]), services.mediaservice.MEDIA_PORT)
        self.state = {
            "port": ports["rsa2048"],
            "ca_cert": certificates.ca_cert_path,
            "pins": pins,
            "ports": ports,
            "http_port": http_port,
            "services": table.state_entries(),
        }
        return self.state

    async def _start_site(self, ssl_context, port: int = 0) -> int:
        sock = _loopback_socket(port)
        site = web.SockSite(self._runner, sock, ssl_context=ssl_context, shutdown_timeout=1.0)
        await site.start()
        return sock.getsockname()[1]

    async def stop(self):
        if self.emulator is not None:
            self.emulator.release_all()
        if self._runner is not None:
            await self._runner.cleanup()

"""Client of the emulator's control interface for test drivers (standard library only).

    emulator = EmulatorControl.from_environment()   # or from_state_file(path)
    emulator.script("GET", "/v1/items/{id}", [answer(503), answer(200, json={"id": 1})])
    ...exercise the code under test...
    assert emulator.counts()["GET /v1/items/{id}"] == 2
    emulator.reset()

Every call is a blocking HTTPS request to 127.0.0.1 that trusts only the emulator's own CA.
"""

import http.client
import json
import os
import ssl

STATE_ENVIRONMENT = "QNV_BACKEND_EMULATOR_STATE"
LOOPBACK = "127.0.0.1"


class ControlError(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(f"{status}: {message}")
        self.status = status
        self.message = message


def answer(status: int = 200, body=None, *, headers=None, json=None, body_base64=None,
           delay=None, in_flight=None, action=None, cut_after=None) -> dict:
    """One scripted answer as the control interface reads it; None leaves a field out."""
    fields = {"status": status, "body": body, "headers": headers, "json": json,
              "body_base64": body_base64, "delay": delay, "in_flight": in_flight, "action": action,
              "cut_after": cut_after}
    return {k: v for k, v in fields.items() if v is not None}


def raw_piece(data: bytes, repeat=None, drip=None) -> dict:
    """One piece of a raw answer: the bytes as the control interface reads them (one character
    U+0000..U+00FF per byte)."""
    fields = {"text": data.decode("latin-1"), "repeat": repeat, "drip": drip}
    return {k: v for k, v in fields.items() if v is not None}


def raw_answer(*pieces, end=None, delay=None) -> dict:
    """A scripted answer written as-is on the connection in place of a response: each piece a
    raw_piece() or plain bytes; `end` "close" (default) or "hang"."""
    fields = {"action": "raw", "raw": [p if isinstance(p, dict) else raw_piece(p) for p in pieces],
              "raw_end": end, "delay": delay}
    return {k: v for k, v in fields.items() if v is not None}


class EmulatorControl:
    def __init__(self, state: dict):
        self.state = state
        self.port = state["port"]
        self.ports = state["ports"]
        self.http_port = state.get("http_port")
        self.ca_cert = state["ca_cert"]
        self.pins = state["pins"]
        self.pid = state.get("pid")

    @classmethod
    def from_state_file(cls, path: str) -> "EmulatorControl":
        with open(path) as f:
            return cls(json.load(f))

    @classmethod
    def from_environment(cls) -> "EmulatorControl":
        return cls.from_state_file(os.environ[STATE_ENVIRONMENT])

    def ssl_context(self) -> ssl.SSLContext:
        context = ssl.create_default_context(cafile=self.ca_cert)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        return context

    def connection(self, listener: str = "rsa2048",
                   timeout: float = 10.0) -> http.client.HTTPConnection:
        """A connection to one listener: a TLS leaf kind from `ports`, or "http"."""
        if listener == "http":
            return http.client.HTTPConnection(LOOPBACK, self.http_port, timeout=timeout)
        return http.client.HTTPSConnection(LOOPBACK, self.ports[listener], timeout=timeout,
                                           context=self.ssl_context())

    def script(self, method: str, path: str, answers: list) -> int:
        """Queues answers for the next requests matching the verb ("*" for any) and path
        pattern; returns how many are now queued for it."""
        return self._call("POST", "script",
                          {"method": method, "path": path, "answers": answers})["queued"]

    def requests(self) -> list:
        return self._call("GET", "requests")["requests"]

    def counts(self) -> dict:
        return self._call("GET", "counts")["counts"]

    def peak_in_flight(self) -> dict:
        """Per route key, the most of its requests the emulator held unanswered at once."""
        return self._call("GET", "in-flight")["peak"]

    def reset(self) -> None:
        self._call("POST", "reset")

    def body_limit(self, size: int) -> int:
        """Refuses request bodies above `size` bytes with 413 until the next reset."""
        return self._call("POST", "body-limit", {"bytes": size})["bytes"]

    def service(self, name: str, payload=None, method: str = "POST", timeout: float = 10.0) -> dict:
        """A service module's control operation (/__control/service/<name>)."""
        return self._call(method, "service/" + name, {} if payload is None and method == "POST" else payload, timeout)

    def mint_token(self, kind: str, **fields) -> str:
        """A bearer token that every service takes as issued by the emulator."""
        return self.service("tokens/mint", dict(fields, kind=kind))["token"]

    def websockets(self) -> list:
        """Every WebSocket connection since the last reset, with its frame log."""
        return self._call("GET", "ws")["connections"]

    def websocket_send(self, name: str, frames: list) -> None:
        """Sends frames ({"text"} or {"data_base64"}, optional "opcode", "fin" and "rsv"; or
        {"raw_base64"}, bytes as they are) to a connection."""
        self._call("POST", f"ws/{name}/send", {"frames": frames})

    def websocket_close(self, name: str, code=None, reason: str = "") -> None:
        self._call("POST", f"ws/{name}/close", {"code": code, "reason": reason})

    def websocket_abort(self, name: str) -> None:
        self._call("POST", f"ws/{name}/abort", {})

    def websocket_flood(self, name: str, total_bytes: int, frame_size: int) -> None:
        """Sends total_bytes in binary frames of frame_size as fast as the connection takes them,
        whether or not the client reads (the writes go on in the background)."""
        self._call("POST", f"ws/{name}/flood", {"bytes": total_bytes, "size": frame_size})

    def websocket_silence(self, name: str, silent: bool = True) -> None:
        """Makes a connection a dead peer (it logs what arrives and answers nothing, pings
        included) or a live one again."""
        self._call("POST", f"ws/{name}/silence", {"silent": silent})

    def _call(self, method: str, name: str, payload=None, timeout: float = 10.0) -> dict:
        connection = self.connection(timeout=timeout)
        try:
            body = None if payload is None else json.dumps(payload)
            headers = {} if body is None else {"Content-Type": "application/json"}
            connection.request(method, "/__control/" + name, body=body, headers=headers)
            response = connection.getresponse()
            data = json.loads(response.read() or b"{}")
        finally:
            connection.close()
        if response.status != 200:
            raise ControlError(response.status, data.get("error", ""))
        return data


    # The STOMP brokers (/__control/stomp/). A connection is named by the query name=NAME of its
    # upgrade, else "<broker>-<n>".

    def stomp_connections(self) -> list:
        """Every STOMP connection since the last reset: upgrade headers, chosen sub-protocol, raw
        frames received, subscriptions, heart-beats."""
        return self._call("GET", "stomp/connections")["connections"]

    def stomp_connection(self, name: str) -> dict:
        return next(c for c in self.stomp_connections() if c["name"] == name)

    def stomp_push(self, destination=None, body="", headers=None, *, subscription=None,
                   connection=None, broker=None, body_base64=None) -> int:
        """A MESSAGE to every subscription of the destination, or to one subscription (of one
        connection); returns how many were sent. body_base64 gives a body of any bytes."""
        return self._call("POST", "stomp/push", _fields(
            destination=destination, body=body, headers=headers, subscription=subscription,
            connection=connection, broker=broker, body_base64=body_base64))["sent"]

    def stomp_backlog(self, destination: str, count: int, size: int, *, broker=None) -> int:
        """Queues count messages of size bytes for the destination; the next subscription to it
        gets them all, in order, at once. Message i's body is "%08d:" with i, then the letters from
        the (i mod 26)th on, repeating."""
        return self._call("POST", "stomp/backlog", _fields(
            destination=destination, count=count, size=size, broker=broker))["queued"]

    def stomp_script_connected(self, *, heart_beat=None, session=None, server="BackendEmulator/1.0",
                               headers=None, withhold_receipts=None, broker=None) -> None:
        """What the next CONNECT gets; server=None leaves the header out."""
        connected = _fields(heart_beat=heart_beat, session=session, headers=headers,
                            withhold_receipts=withhold_receipts)
        connected["server"] = server
        self._call("POST", "stomp/script", _fields(connected=connected, broker=broker))

    def stomp_script_silence(self, *, broker=None) -> None:
        """The next CONNECT is never answered (the connection stays open)."""
        self._call("POST", "stomp/script", _fields(connected={"withhold": True}, broker=broker))

    def stomp_script_refusal(self, *, headers=None, body="", close_code=None, close_reason="",
                             broker=None) -> None:
        """The next CONNECT gets an ERROR (then a close when close_code is given)."""
        refuse = _fields(headers=headers, body=body, close_code=close_code, close_reason=close_reason)
        self._call("POST", "stomp/script", _fields(connected={"refuse": refuse}, broker=broker))

    def stomp_script_upgrade_refusal(self, *, status=None, error_json=None, close_code=4000,
                                     message=None, broker=None) -> None:
        """The next upgrade is refused with an HTTP status, or accepted and answered with an ERROR
        whose body is error_json, then closed with close_code."""
        upgrade = {"status": status} if status is not None else _fields(
            error_json=error_json or {}, close_code=close_code, message=message)
        self._call("POST", "stomp/script", _fields(upgrade=upgrade, broker=broker))

    def stomp_error(self, name: str, body="", headers=None, *, receipt_id=None, close_code=None,
                    close_reason="") -> None:
        self._call("POST", f"stomp/connections/{name}/error", _fields(
            body=body, headers=headers, receipt_id=receipt_id, close_code=close_code,
            close_reason=close_reason))

    def stomp_drop(self, name: str, code=1000, reason="", *, abort=False) -> None:
        """Closes with code and reason, or with abort=True ends the TCP connection without a close."""
        self._call("POST", f"stomp/connections/{name}/drop",
                   {"code": code, "reason": reason, "abort": abort})

    def stomp_heartbeats(self, name: str, enabled: bool) -> None:
        self._call("POST", f"stomp/connections/{name}/heartbeats", {"enabled": enabled})

    def stomp_withhold_receipts(self, name: str, withhold: bool = True) -> None:
        self._call("POST", f"stomp/connections/{name}/receipts", {"withhold": withhold})

    def stomp_raw(self, name: str, text: str, fragments=None) -> None:
        """Text as one WebSocket message, or cut after the given byte counts into fragments."""
        self._call("POST", f"stomp/connections/{name}/raw", _fields(text=text, fragments=fragments))


def _fields(**values) -> dict:
    return {k: v for k, v in values.items() if v is not None}

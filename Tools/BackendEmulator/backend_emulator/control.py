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
           delay=None, action=None, cut_after=None) -> dict:
    """One scripted answer as the control interface reads it; None leaves a field out."""
    fields = {"status": status, "body": body, "headers": headers, "json": json,
              "body_base64": body_base64, "delay": delay, "action": action,
              "cut_after": cut_after}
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

    def reset(self) -> None:
        self._call("POST", "reset")

    def websockets(self) -> list:
        """Every WebSocket connection since the last reset, with its frame log."""
        return self._call("GET", "ws")["connections"]

    def websocket_send(self, name: str, frames: list) -> None:
        """Sends frames ({"text"} or {"data_base64"}, optional "opcode" and "fin") to a connection."""
        self._call("POST", f"ws/{name}/send", {"frames": frames})

    def websocket_close(self, name: str, code=None, reason: str = "") -> None:
        self._call("POST", f"ws/{name}/close", {"code": code, "reason": reason})

    def websocket_abort(self, name: str) -> None:
        self._call("POST", f"ws/{name}/abort", {})

    def _call(self, method: str, name: str, payload=None) -> dict:
        connection = self.connection()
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


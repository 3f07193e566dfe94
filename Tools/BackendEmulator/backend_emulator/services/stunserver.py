"""The deployment's STUN server: one UDP socket on the media address (127.0.0.1, or the address
QNV_EMULATOR_MEDIA_ADDRESS names for a run in a network namespace of its own), opened at the
emulator's start. The SDK configuration names it to the peer-to-peer clients ("P2PClient"
"IceServers", sdkconfig.py), whose NAT query probes it.

The wire (RFC 5389, no authentication): a Binding request (type 0x0001, the magic cookie, a body
whose length the header gives) is answered with a Binding success response (0x0101) of the same
transaction id holding XOR-MAPPED-ADDRESS, the IPv4 address and port the request came from. Any
other datagram is counted as stray and dropped, unanswered.

Controls (POST /__control/service/stun/<name>):
  silence {"silent"?: bool (true)}  requests go unanswered (a probe that hears nothing)
  log (GET)  {"address", "answered", "stray", "silent"}
  reset      answers again; counts back to 0
"""

import asyncio
import os
import socket
import struct

from .. import routes as r

MAGIC_COOKIE = 0x2112A442
BINDING_REQUEST = 0x0001
BINDING_SUCCESS = 0x0101
XOR_MAPPED_ADDRESS = 0x0020
HEADER_SIZE = 20
ADDRESS = os.environ.get("QNV_EMULATOR_MEDIA_ADDRESS", "127.0.0.1")

_state = {"socket": None, "answered": 0, "stray": 0, "silent": False}


def address() -> str:
    """"host:port" of the server, as a STUN URL names it."""
    return "%s:%d" % _state["socket"].getsockname()


def answer(request: bytes, source) -> bytes:
    """The Binding success response to a request from source (host, port), or None."""
    if len(request) < HEADER_SIZE:
        return None
    kind, length, cookie = struct.unpack("!HHI", request[:8])
    if kind != BINDING_REQUEST or cookie != MAGIC_COOKIE or length % 4 or HEADER_SIZE + length != len(request):
        return None
    host, port = source[0], source[1]
    mapped = struct.pack("!BBH", 0, 1, port ^ (MAGIC_COOKIE >> 16)) + \
        struct.pack("!I", struct.unpack("!I", socket.inet_aton(host))[0] ^ MAGIC_COOKIE)
    body = struct.pack("!HH", XOR_MAPPED_ADDRESS, len(mapped)) + mapped
    return struct.pack("!HHI", BINDING_SUCCESS, len(body), MAGIC_COOKIE) + request[8:HEADER_SIZE] + body


class _Protocol(asyncio.DatagramProtocol):
    def connection_made(self, transport) -> None:
        self.transport = transport

    def datagram_received(self, data: bytes, source) -> None:
        response = answer(data, source)
        if response is None:
            _state["stray"] += 1
        elif not _state["silent"]:
            _state["answered"] += 1
            self.transport.sendto(response, source)


async def _control_silence(payload: dict) -> dict:
    silent = payload.get("silent", True)
    if not isinstance(silent, bool):
        raise ValueError("silent is true or false")
    _state["silent"] = silent
    return {"silent": silent}


async def _control_log(payload=None) -> dict:
    return {"address": address(), "answered": _state["answered"], "stray": _state["stray"], "silent": _state["silent"]}


async def _control_reset(payload=None) -> dict:
    _state.update({"answered": 0, "stray": 0, "silent": False})
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    # Bound now, so that the first SDK configuration can name it; served once the loop runs.
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((ADDRESS, 0))
    _state["socket"] = sock
    asyncio.ensure_future(asyncio.get_running_loop().create_datagram_endpoint(_Protocol, sock=sock))
    table.add_control("POST", "stun/silence", _control_silence)
    table.add_control("POST", "stun/reset", _control_reset)
    table.add_control("GET", "stun/log", _control_log)

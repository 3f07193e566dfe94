"""The media side of the media service (services/mediaservice.py): one UDP socket on 127.0.0.1
(or the address QNV_EMULATOR_MEDIA_ADDRESS names, for a run in a network namespace of its own)
that every participant's media shares, built from aiortc's parts (aioice's STUN codec, the DTLS
transport with its SRTP sessions, the SCTP transport and a negotiated data channel). aiortc's
peer connection is not used: it has no ICE-lite mode, and the service never learns a client's ICE
password, so it could not run checks of its own anyway.

Imported on the first accepted join only: aiortc takes a second to import, which an emulator start
must not pay. Everything runs on the emulator's one event loop.

The wire, per datagram, told apart by its first byte (as RFC 7983 does):
  0 to 3     STUN. The service is an ICE-lite agent: it answers Binding requests and sends none.
             A request's USERNAME is "<service ufrag>:<client ufrag>", the service ufrag naming
             the participant, and its MESSAGE-INTEGRITY is keyed with that participant's service
             password. The answer: success with XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY (the service
             password) and FINGERPRINT; 401 without integrity for an unknown ufrag or a missing or
             wrong integrity; 400 for anything but a Binding request with a USERNAME. A successful
             check binds its source address to the participant (the first one, then the one a
             USE-CANDIDATE check nominates); DTLS and SRTP from any other address are dropped.
  20 to 63   DTLS. The service is the server. Its handshake starts once the participant's
             join_update named the client's fingerprint, and its verdict is "matched" only for a
             client certificate whose SHA-256 is that fingerprint; otherwise the service sends a
             close_notify and the participant's media stays off.
  128 to 191 SRTP and SRTCP. Audio (payload type 100) goes to every other participant of the
             room whose DTLS is up, its SSRC rewritten to the sender's assigned audio SSRC (a user
             back on a new endpoint after a rejoin sends under new sequence numbers and timestamps:
             each receiver's stream of that user continues from the last packet it was sent, as a
             forwarding server keeps it, since a receiver's SRTP replay check would drop a stream
             that jumps back under the same SSRC); for a
             receiver in reserved-pool mode, to the pool stream its mapping gives the sender
             (a speaker takes a free pool stream with its first packet and keeps it until it
             leaves; sequence numbers and timestamps continue per pool stream). SRTCP, other
             payload types and audio for a receiver whose pool is full are counted and dropped.
The data channel (participants whose join asked for "sctp"): SCTP port 5000 over the DTLS, the
negotiated channel with stream id 1, binary messages of TLV elements (type and length, 16 bits
big-endian each, then the value). A received message goes to every other participant whose channel
is open as [type 2: the sender's user token][type 1: the payload], the last type-1 element of the
received one; the sender's own type-2 and type-3 elements are not passed on. The sender is named by
its user token because that is the participant id every client already knows. A malformed message,
or text, is dropped.
"""

import asyncio
import os
import secrets
import struct
import time

from aioice import stun
from aiortc.rtcdatachannel import RTCDataChannel, RTCDataChannelParameters
from aiortc.rtcdtlstransport import RTCCertificate, RTCDtlsFingerprint, RTCDtlsParameters, RTCDtlsTransport
from aiortc.rtcsctptransport import RTCSctpCapabilities, RTCSctpTransport

# The address the plane listens on and the service announces: loopback, unless the run lives in a
# network namespace of its own whose clients gather elsewhere (the demo's).
LOOPBACK = os.environ.get("QNV_EMULATOR_MEDIA_ADDRESS", "127.0.0.1")
AUDIO_PAYLOAD_TYPE = 100
DATA_STREAM_ID = 1
SCTP_PORT = 5000
# Datagrams waiting for a participant's DTLS: a client that floods before its join_update loses
# the surplus, never the emulator its memory.
QUEUE_LIMIT = 512
# Opus packets of 20 ms at 48 kHz: the timestamp step a forwarded stream keeps across a change of
# speaker (pool streams) or of the sender's endpoint (a rejoin).
POOL_TIMESTAMP_STEP = 960
EVENT_LIMIT = 200
DATA_LOG_LIMIT = 1000


def tlv(kind: int, value: bytes) -> bytes:
    return struct.pack("!HH", kind, len(value)) + value


def parse_tlv(data: bytes):
    """(identifiers, payload) of a TLV message: every type-2 value as text, in order, and the last
    type-1 value (empty without one); None for an empty or malformed message."""
    if not data:
        return None
    identifiers, payload, pos = [], b"", 0
    while pos < len(data):
        if len(data) - pos < 4:
            return None
        kind, length = struct.unpack_from("!HH", data, pos)
        if len(data) - pos - 4 < length:
            return None
        value = data[pos + 4:pos + 4 + length]
        if kind == 2:
            identifiers.append(value.decode("utf-8", "replace"))
        elif kind == 1:
            payload = value
        pos += 4 + length
    return identifiers, payload


def _address(addr) -> str:
    return f"{addr[0]}:{addr[1]}"


class _IceLink:
    """What aiortc's DTLS and SCTP transports ask of an ICE transport: its role (the ICE-lite side
    is controlled, which makes it the SCTP server too) and the datagrams of one participant."""

    role = "controlled"

    def __init__(self, endpoint: "Endpoint"):
        self.endpoint = endpoint

    async def _recv(self) -> bytes:
        data = await self.endpoint.queue.get()
        if data is None:
            raise ConnectionError("the participant left")
        return data

    async def _send(self, data: bytes) -> None:
        endpoint = self.endpoint
        transport = endpoint.plane.transport
        if endpoint.closed or endpoint.address is None or transport is None:
            raise ConnectionError("no media address")
        transport.sendto(data, endpoint.address)


class _DtlsServer(RTCDtlsTransport):
    """aiortc's DTLS transport with SRTP, its decrypted packets handed to the plane instead of
    aiortc's receivers."""

    def __init__(self, endpoint: "Endpoint", certificate: RTCCertificate):
        super().__init__(_IceLink(endpoint), [certificate])
        self._endpoint = endpoint
        self._set_role("server")

    async def _handle_rtp_data(self, data: bytes, arrival_time_ms: int) -> None:
        await self._endpoint.plane.forward_rtp(self._endpoint, data)

    async def _handle_rtcp_data(self, data: bytes) -> None:
        self._endpoint.record["rtcp_in"] += 1


class Endpoint:
    """One participant's media: its ICE credentials, selected address, DTLS, data channel and log
    record. Made by the signalling side when it accepts a join, closed when the participant goes."""

    def __init__(self, plane: "MediaPlane", room: str, user: str, audio_ssrc: int, data_channel: bool, pool):
        self.plane = plane
        self.room = room
        self.user = user
        self.audio_ssrc = audio_ssrc
        self.data_channel = data_channel
        # Reserved-pool mode: the receiver's pool SSRCs, the speaker on each and its stream state.
        self.pool = list(pool) if pool else None
        self.pool_streams = {ssrc: {"user": None, "seq": secrets.randbelow(1 << 16), "ts": secrets.randbelow(1 << 32),
                                    "offset": 0} for ssrc in (self.pool or [])}
        # Otherwise: per sender user, the endpoint last forwarded from, the offsets applied to its
        # sequence numbers and timestamps, and the last values sent on.
        self.forwarded = {}
        # Called with the receiver's whole mapping {"<pool ssrc>": user} after every change.
        self.on_mapping = None
        self.ufrag = secrets.token_hex(4)
        self.password = secrets.token_hex(12)
        self.address = None
        self.queue = asyncio.Queue(QUEUE_LIMIT)
        self.dtls = None
        self.sctp = None
        self.channel = None
        self.closed = False
        self._task = None
        self.record = {"room": room, "user": user, "ufrag": self.ufrag, "audio_ssrc": audio_ssrc,
                       "data_channel": data_channel, "pool": self.pool, "address": None,
                       "checks": {"answered": 0, "refused": 0, "ignored": 0, "nominated": None},
                       "dtls": "waiting for join_update", "rtp_in": {}, "rtp_out": {}, "rtcp_in": 0,
                       "dropped": {"unbound": 0, "queue_full": 0, "not_audio": 0, "pool_full": 0},
                       "data_in": 0, "data_out": 0, "data_dropped": 0, "events": []}

    def event(self, what: str, **details) -> None:
        events = self.record["events"]
        if len(events) < EVENT_LIMIT:
            events.append({"time": time.time(), "event": what, **details})

    @property
    def secured(self) -> bool:
        return self.dtls is not None and self.dtls.state == "connected" and not self.closed

    def datagram(self, data: bytes) -> None:
        try:
            self.queue.put_nowait(data)
        except asyncio.QueueFull:
            self.record["dropped"]["queue_full"] += 1

    def bind(self, addr, nominated: bool) -> None:
        if nominated:
            self.record["checks"]["nominated"] = _address(addr)
        if self.address == addr or (self.address is not None and not nominated):
            return
        self.plane.rebind(self, addr)
        self.address = addr
        self.record["address"] = _address(addr)
        self.event("address", address=_address(addr), nominated=nominated)

    def set_fingerprint(self, text: str) -> bool:
        """The client's certificate fingerprint from join_update ("sha-256 AB:CD:..."): starts the
        DTLS server once; False when the text names no SHA-256 fingerprint."""
        if self._task is not None or self.closed:
            return False
        parts = text.split() if isinstance(text, str) else []
        if len(parts) != 2 or parts[0].lower() != "sha-256" or len(parts[1].split(":")) != 32:
            self.record["dtls"] = "unusable fingerprint"
            self.event("dtls", verdict="unusable fingerprint")
            return False
        self.record["dtls"] = "handshaking"
        self._task = asyncio.get_running_loop().create_task(self._run(parts[1]))
        return True

    async def _run(self, fingerprint: str) -> None:
        try:
            await self._secure(fingerprint)
        except ConnectionError:
            # The participant left (or its address went) while the handshake or SCTP's start ran.
            self.event("media ended early")

    async def _secure(self, fingerprint: str) -> None:
        self.dtls = _DtlsServer(self, self.plane.certificate)
        if self.data_channel:
            # Listening before the handshake ends: a client's first SCTP INIT may follow its last
            # handshake record at once, and a lost one costs it a retransmission timeout.
            self.sctp = RTCSctpTransport(self.dtls, SCTP_PORT)
            self.channel = RTCDataChannel(self.sctp, RTCDataChannelParameters(label="data", negotiated=True,
                                                                              id=DATA_STREAM_ID))
            self.channel.on("message", self._on_data)
            self.channel.on("open", lambda: self.event("data channel", state="open"))
            await self.sctp.start(RTCSctpCapabilities(maxMessageSize=262144), SCTP_PORT)
        await self.dtls.start(RTCDtlsParameters(fingerprints=[RTCDtlsFingerprint("sha-256", fingerprint)]))
        if self.dtls.state == "connected":
            self.record["dtls"] = "matched"
            self.event("dtls", verdict="matched")
            return
        # aiortc reports a finished handshake whose certificate did not match as failed too.
        verdict = "mismatch" if self.dtls.encrypted else "handshake failed"
        self.record["dtls"] = verdict
        self.event("dtls", verdict=verdict)
        if self.dtls.encrypted:
            try:
                self.dtls.ssl.shutdown()
                await self.dtls._write_ssl()
            except Exception:  # the client may be gone already; the verdict stands
                pass

    def _on_data(self, data) -> None:
        parsed = parse_tlv(data) if isinstance(data, bytes) else None
        if parsed is None:
            self.record["data_dropped"] += 1
            self.event("data dropped", size=len(data), text=isinstance(data, str))
            return
        self.record["data_in"] += 1
        self.plane.forward_data(self, parsed[0], parsed[1])

    def send_data(self, message: bytes) -> bool:
        if self.closed or self.channel is None or self.channel.readyState != "open":
            return False
        self.channel.send(message)
        self.record["data_out"] += 1
        return True

    async def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        self.event("closed")
        try:
            self.queue.put_nowait(None)
        except asyncio.QueueFull:
            pass
        if self.sctp is not None:
            await self.sctp.stop()
        if self._task is not None and not self._task.done():
            self._task.cancel()
        if self.dtls is not None:
            await self.dtls.stop()


class _Protocol(asyncio.DatagramProtocol):
    def __init__(self, plane: "MediaPlane"):
        self.plane = plane

    def datagram_received(self, data: bytes, addr) -> None:
        self.plane.datagram(data, addr)

    def error_received(self, exc) -> None:
        self.plane.socket_errors += 1


class MediaPlane:
    def __init__(self):
        self.certificate = RTCCertificate.generateCertificate()
        self.fingerprint = "sha-256 " + self.certificate.getFingerprints()[0].value
        self.transport = None
        self.port = None
        self.socket_errors = 0
        self.stray = 0
        self._by_ufrag = {}
        self._by_address = {}
        self.rooms = {}
        self.records = []
        self.data_log = []
        # Whose connectivity checks go unanswered: user tokens, or every endpoint.
        self._unanswered = set()
        self._answer_none = False

    def answer_checks(self, answer: bool, user=None) -> None:
        if user is None:
            self._answer_none = not answer
            self._unanswered.clear()
        elif answer:
            self._unanswered.discard(user)
        else:
            self._unanswered.add(user)

    def unanswered_log(self):
        return True if self._answer_none else sorted(self._unanswered)

    async def start(self) -> None:
        loop = asyncio.get_running_loop()
        self.transport, _ = await loop.create_datagram_endpoint(lambda: _Protocol(self), local_addr=(LOOPBACK, 0))
        self.port = self.transport.get_extra_info("sockname")[1]
        self.host = LOOPBACK

    def add(self, room: str, user: str, audio_ssrc: int, data_channel: bool, pool=None) -> Endpoint:
        endpoint = Endpoint(self, room, user, audio_ssrc, data_channel, pool)
        self._by_ufrag[endpoint.ufrag] = endpoint
        self.rooms.setdefault(room, []).append(endpoint)
        self.records.append(endpoint.record)
        return endpoint

    async def remove(self, endpoint: Endpoint) -> None:
        self._by_ufrag.pop(endpoint.ufrag, None)
        if endpoint.address is not None and self._by_address.get(endpoint.address) is endpoint:
            del self._by_address[endpoint.address]
        members = self.rooms.get(endpoint.room, [])
        if endpoint in members:
            members.remove(endpoint)
        for other in members:
            self._release(other, endpoint.user)
        await endpoint.close()

    async def reset(self) -> None:
        for members in list(self.rooms.values()):
            for endpoint in list(members):
                await self.remove(endpoint)
        self.rooms.clear()
        self.records = []
        self.data_log = []
        self.stray = 0
        self._unanswered = set()
        self._answer_none = False

    def rebind(self, endpoint: Endpoint, addr) -> None:
        if endpoint.address is not None and self._by_address.get(endpoint.address) is endpoint:
            del self._by_address[endpoint.address]
        self._by_address[addr] = endpoint

    def log(self) -> dict:
        return {"port": self.port, "fingerprint": self.fingerprint, "stray": self.stray,
                "participants": self.records, "data": self.data_log}

    # Datagrams.

    def datagram(self, data: bytes, addr) -> None:
        if not data:
            return
        if data[0] < 4:
            self._stun(data, addr)
            return
        endpoint = self._by_address.get(addr)
        if endpoint is None:
            self.stray += 1
            return
        endpoint.datagram(data)

    def _stun(self, data: bytes, addr) -> None:
        try:
            message = stun.parse_message(data)
        except Exception:  # whatever aioice makes of a datagram it cannot decode, it is stray
            self.stray += 1
            return
        if message.message_class != stun.Class.REQUEST:
            self.stray += 1
            return
        username = message.attributes.get("USERNAME")
        if message.message_method != stun.Method.BINDING or not isinstance(username, str):
            self._refuse(message, addr, (400, "Bad Request"))
            return
        endpoint = self._by_ufrag.get(username.split(":", 1)[0])
        if endpoint is None or ":" not in username or "MESSAGE-INTEGRITY" not in message.attributes:
            self._refuse(message, addr, (401, "Unauthorized"))
            return
        if self._answer_none or endpoint.user in self._unanswered:
            endpoint.record["checks"]["ignored"] += 1
            return
        try:
            stun.parse_message(data, integrity_key=endpoint.password.encode("ascii"))
        except ValueError:
            endpoint.record["checks"]["refused"] += 1
            endpoint.event("check refused", address=_address(addr))
            self._refuse(message, addr, (401, "Unauthorized"))
            return
        response = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.RESPONSE,
                                transaction_id=message.transaction_id)
        response.attributes["XOR-MAPPED-ADDRESS"] = addr
        response.add_message_integrity(endpoint.password.encode("ascii"))  # with FINGERPRINT
        self.transport.sendto(bytes(response), addr)
        checks = endpoint.record["checks"]
        if checks["answered"] == 0:
            endpoint.event("first check answered", address=_address(addr))
        checks["answered"] += 1
        endpoint.bind(addr, "USE-CANDIDATE" in message.attributes)

    def _refuse(self, request, addr, error) -> None:
        response = stun.Message(message_method=request.message_method, message_class=stun.Class.ERROR,
                                transaction_id=request.transaction_id)
        response.attributes["ERROR-CODE"] = error
        response.attributes["FINGERPRINT"] = stun.message_fingerprint(bytes(response))
        self.transport.sendto(bytes(response), addr)

    # Forwarding.

    async def forward_rtp(self, sender: Endpoint, data: bytes) -> None:
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        received = str(struct.unpack_from("!I", data, 8)[0])
        sender.record["rtp_in"][received] = sender.record["rtp_in"].get(received, 0) + 1
        if data[1] & 0x7F != AUDIO_PAYLOAD_TYPE:
            sender.record["dropped"]["not_audio"] += 1
            return
        for receiver in list(self.rooms.get(sender.room, [])):
            if receiver is sender or not receiver.secured:
                continue
            packet = self._for_receiver(sender, receiver, data)
            if packet is None:
                continue
            ssrc = str(struct.unpack_from("!I", packet, 8)[0])
            try:
                await receiver.dtls._send_rtp(packet)
            except ConnectionError:
                continue
            receiver.record["rtp_out"][ssrc] = receiver.record["rtp_out"].get(ssrc, 0) + 1

    def _for_receiver(self, sender: Endpoint, receiver: Endpoint, data: bytes):
        if receiver.pool is None:
            seq, ts = struct.unpack_from("!HI", data, 2)
            stream = receiver.forwarded.get(sender.user)
            if stream is None:
                stream = receiver.forwarded[sender.user] = {"from": sender.ufrag, "seq_offset": 0, "ts_offset": 0}
            elif stream["from"] != sender.ufrag:
                stream.update({"from": sender.ufrag, "seq_offset": (stream["seq"] + 1 - seq) & 0xFFFF,
                               "ts_offset": (stream["ts"] + POOL_TIMESTAMP_STEP - ts) & 0xFFFFFFFF})
            stream["seq"] = (seq + stream["seq_offset"]) & 0xFFFF
            stream["ts"] = (ts + stream["ts_offset"]) & 0xFFFFFFFF
            return data[:2] + struct.pack("!HII", stream["seq"], stream["ts"], sender.audio_ssrc) + data[12:]
        ssrc = next((s for s, stream in receiver.pool_streams.items() if stream["user"] == sender.user), None)
        if ssrc is None:
            ssrc = next((s for s in receiver.pool if receiver.pool_streams[s]["user"] is None), None)
            if ssrc is None:
                receiver.record["dropped"]["pool_full"] += 1
                return None
            stream = receiver.pool_streams[ssrc]
            stream["user"] = sender.user
            # The new speaker's timestamps continue the stream's, one packet after its last.
            received_ts = struct.unpack_from("!I", data, 4)[0]
            stream["offset"] = (stream["ts"] + POOL_TIMESTAMP_STEP - received_ts) & 0xFFFFFFFF
            receiver.event("pool stream", ssrc=ssrc, user=sender.user)
            self._mapping_changed(receiver)
        stream = receiver.pool_streams[ssrc]
        seq = stream["seq"]
        stream["seq"] = (seq + 1) & 0xFFFF
        stream["ts"] = (struct.unpack_from("!I", data, 4)[0] + stream["offset"]) & 0xFFFFFFFF
        return data[:2] + struct.pack("!HII", seq, stream["ts"], ssrc) + data[12:]

    def _release(self, receiver: Endpoint, user: str) -> None:
        changed = False
        for stream in receiver.pool_streams.values():
            if stream["user"] == user:
                stream["user"] = None
                changed = True
        if changed:
            self._mapping_changed(receiver)

    def _mapping_changed(self, receiver: Endpoint) -> None:
        if receiver.on_mapping is not None:
            receiver.on_mapping({str(ssrc): stream["user"] for ssrc, stream in receiver.pool_streams.items()
                                 if stream["user"] is not None})

    def forward_data(self, sender: Endpoint, identifiers: list, payload: bytes) -> None:
        message = tlv(2, sender.user.encode("utf-8")) + tlv(1, payload)
        reached = [receiver.user for receiver in list(self.rooms.get(sender.room, []))
                   if receiver is not sender and receiver.send_data(message)]
        if len(self.data_log) < DATA_LOG_LIMIT:
            self.data_log.append({"time": time.time(), "room": sender.room, "from": sender.user, "to": reached,
                                  "size": len(payload), "identifiers": identifiers})

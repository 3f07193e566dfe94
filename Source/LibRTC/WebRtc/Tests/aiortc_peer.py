"""An aiortc peer for the interop tests: talks JSON lines on stdin and stdout.

Without options it answers one offer read from stdin and carries data channels:
stdin:  {"type": "offer", "sdp": ...}   then optionally {"candidate": ..., "sdpMid": ..., "sdpMLineIndex": ...}
stdout: {"type": "answer", "sdp": ...}  then {"received": label, "kind": "text" or "binary", "hex": ...}
        for each message and {"state": ...} for connection-state changes.
On each of the three negotiated channels ("RO" id 1 ordered, "RU" id 2 unordered, "UU" id 3 unordered
without retransmissions) it sends b"aiortc:" + label once the channel opens and echoes every message
back with the prefix b"echo:".

--raw-echo: as without options, but no greeting, and every message is echoed back unchanged.
{"type": "send", "label": label, "hex": ...} sends those bytes on that channel.

--digest: as without options, but no greeting, no echo and no line per message: each channel keeps
a SHA-256 over its messages in order (each as its length, 4 bytes big-endian, then its bytes).
{"type": "digest", "label": label} emits {"digest": label, "messages": count, "bytes": total,
"sha256": hex}.

--tone HZ: no data channels; it answers with one audio track of its own that sends a sine of HZ,
and measures what it hears. {"type": "measure"} emits {"heard": Hz, "rms": level of the last
second, "frames": count, "ssrcs": [the SSRCs the receivers saw in the last 10 s],
"ssrcs_since_last": [those heard since the latest packet of the last measure with "mark": true]}.

--offer-tones HZ,HZ,...: no data channels; it offers, one audio track per tone (send and receive), and
emits {"type": "offer", "sdp": ...}, then applies {"type": "answer", "sdp": ...}.
{"type": "add-tone", "hz": HZ} adds a track and emits a new offer, which an answer completes again.
{"type": "senders"} emits {"ssrcs": [the SSRC each track sends with, in track order]}.

--video WxH: beside its other media it answers each offered video section with a VP8 track of its
own sending flat WxH pictures at 30 frames a second, and decodes what it receives. {"type": "video"}
emits {"video_frames": count, "sizes": ["WxH" of each distinct decoded size], "tracks": [the msid
track id of each remote video track]}.
{"type": "ignore-checks"} stops answering binding requests (everything else goes on as before) and
emits {"ignoring": "checks"}.
--data: with --tone or --offer-tones, also carries the data channels (greeting and echo as without
options, or unchanged echo with --raw-echo); with --offer-tones they are in the offer.
"""
import argparse
import asyncio
import fractions
import hashlib
import json
import math
import sys
import time

import aioice
from aiortc import MediaStreamTrack, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

SAMPLE_RATE = 48000
FRAME_SAMPLES = 960  # 20 ms


def emit(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class ToneTrack(MediaStreamTrack):
    """A mono sine at a fixed frequency, paced in real time, 20 ms a frame."""

    kind = "audio"

    def __init__(self, hz):
        super().__init__()
        self.hz = hz
        self.sent = 0
        self.start = None

    async def recv(self):
        import av
        import numpy

        if self.start is None:
            self.start = time.monotonic()
        wait = self.start + self.sent / SAMPLE_RATE - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        index = numpy.arange(self.sent, self.sent + FRAME_SAMPLES)
        samples = (8000 * numpy.sin(2 * math.pi * self.hz * index / SAMPLE_RATE)).astype(numpy.int16)
        frame = av.AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = SAMPLE_RATE
        frame.pts = self.sent
        frame.time_base = fractions.Fraction(1, SAMPLE_RATE)
        self.sent += FRAME_SAMPLES
        return frame


class PatternTrack(MediaStreamTrack):
    """Flat pictures of a fixed size at 30 frames a second."""

    kind = "video"

    def __init__(self, width, height):
        super().__init__()
        self.width = width
        self.height = height
        self.sent = 0
        self.start = None

    async def recv(self):
        import av

        if self.start is None:
            self.start = time.monotonic()
        wait = self.start + self.sent / 30 - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        frame = av.VideoFrame(width=self.width, height=self.height, format="yuv420p")
        for plane in frame.planes:
            plane.update(bytes([128]) * plane.buffer_size)
        frame.pts = self.sent * 3000
        frame.time_base = fractions.Fraction(1, 90000)
        self.sent += 1
        return frame


class VideoWatcher:
    """Counts the decoded pictures of every remote video track and keeps their sizes."""

    def __init__(self):
        self.frames = 0
        self.sizes = []
        self.tracks = []

    async def run(self, track):
        self.tracks.append(track.id)
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            size = f"{frame.width}x{frame.height}"
            if size not in self.sizes:
                self.sizes.append(size)
            self.frames += 1


class Listener:
    """Keeps the last second of one remote track's first channel."""

    def __init__(self):
        self.samples = []
        self.frames = 0
        self.rate = SAMPLE_RATE

    async def run(self, track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            data = frame.to_ndarray()
            channels = len(frame.layout.channels)
            mono = data.reshape(-1)[::channels] if data.shape[0] == 1 else data[0]
            self.rate = frame.sample_rate
            self.samples.extend(int(value) for value in mono)
            del self.samples[: max(0, len(self.samples) - self.rate)]
            self.frames += 1

    def measure(self):
        import numpy

        if len(self.samples) < self.rate // 4:
            return {"heard": 0, "rms": 0, "frames": self.frames}
        values = numpy.array(self.samples, dtype=numpy.float64)
        spectrum = numpy.abs(numpy.fft.rfft(values * numpy.hanning(len(values))))
        spectrum[0] = 0
        peak = int(numpy.argmax(spectrum))
        heard = peak * self.rate / len(values)
        return {"heard": round(heard, 1), "rms": round(float(numpy.sqrt(numpy.mean(values**2))), 1), "frames": self.frames}


class Digest:
    """What one channel received, in order, as a count, a byte total and a SHA-256."""

    def __init__(self):
        self.messages = 0
        self.bytes = 0
        self.hash = hashlib.sha256()

    def add(self, message):
        self.messages += 1
        self.bytes += len(message)
        self.hash.update(len(message).to_bytes(4, "big"))
        self.hash.update(message)


def bind_channels(pc, raw_echo=False, digests=None):
    channels = [
        pc.createDataChannel("RO", negotiated=True, id=1, ordered=True),
        pc.createDataChannel("RU", negotiated=True, id=2, ordered=False),
        pc.createDataChannel("UU", negotiated=True, id=3, ordered=False, maxRetransmits=0),
    ]
    for channel in channels:
        def bind(channel):
            @channel.on("open")
            def on_open():
                if not raw_echo and digests is None:
                    channel.send(b"aiortc:" + channel.label.encode())

            @channel.on("message")
            def on_message(message):
                kind = "text" if isinstance(message, str) else "binary"
                if isinstance(message, str):
                    message = message.encode()
                if digests is not None:
                    digests.setdefault(channel.label, Digest()).add(message)
                    return
                emit({"received": channel.label, "kind": kind, "hex": message.hex()})
                if raw_echo:
                    channel.send(message)
                elif not message.startswith(b"echo:"):
                    channel.send(b"echo:" + message)
        bind(channel)
    return {channel.label: channel for channel in channels}


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tone", type=float)
    parser.add_argument("--offer-tones")
    parser.add_argument("--raw-echo", action="store_true")
    parser.add_argument("--video")
    parser.add_argument("--data", action="store_true")
    parser.add_argument("--digest", action="store_true")
    options = parser.parse_args()
    digests = {} if options.digest else None

    pc = RTCPeerConnection()
    listener = Listener()
    watcher = VideoWatcher()
    tasks = []
    senders = []
    last_measure = None
    channels = {}
    if (options.tone is None and options.offer_tones is None) or options.data:
        channels = bind_channels(pc, options.raw_echo, digests)

    @pc.on("track")
    def on_track(track):
        if track.kind == "audio":
            tasks.append(asyncio.ensure_future(listener.run(track)))
        elif track.kind == "video":
            tasks.append(asyncio.ensure_future(watcher.run(track)))

    @pc.on("connectionstatechange")
    def on_state():
        emit({"state": pc.connectionState})

    async def offer():
        await pc.setLocalDescription(await pc.createOffer())
        emit({"type": "offer", "sdp": pc.localDescription.sdp})

    if options.offer_tones:
        for hz in options.offer_tones.split(","):
            senders.append(pc.addTransceiver(ToneTrack(float(hz)), direction="sendrecv").sender)
        await offer()

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        kind = message.get("type")
        if kind == "offer":
            await pc.setRemoteDescription(RTCSessionDescription(sdp=message["sdp"], type="offer"))
            if options.tone is not None:
                for transceiver in pc.getTransceivers():
                    if transceiver.kind == "audio" and transceiver.sender.track is None:
                        transceiver.sender.replaceTrack(ToneTrack(options.tone))
                        transceiver.direction = "sendrecv"
                        senders.append(transceiver.sender)
                        break
            if options.video:
                width, height = (int(value) for value in options.video.split("x"))
                for transceiver in pc.getTransceivers():
                    if transceiver.kind == "video" and transceiver.sender.track is None:
                        transceiver.sender.replaceTrack(PatternTrack(width, height))
                        transceiver.direction = "sendrecv"
            await pc.setLocalDescription(await pc.createAnswer())
            emit({"type": "answer", "sdp": pc.localDescription.sdp})
        elif kind == "answer":
            await pc.setRemoteDescription(RTCSessionDescription(sdp=message["sdp"], type="answer"))
            emit({"applied": "answer"})
        elif kind == "add-tone":
            senders.append(pc.addTransceiver(ToneTrack(float(message["hz"])), direction="sendrecv").sender)
            await offer()
        elif kind == "measure":
            result = listener.measure()
            sources = [source for receiver in pc.getReceivers() for source in receiver.getSynchronizationSources()]
            result["ssrcs"] = sorted({source.source for source in sources})
            result["ssrcs_since_last"] = sorted({source.source for source in sources if last_measure is None or source.timestamp > last_measure})
            if message.get("mark"):
                last_measure = max((source.timestamp for source in sources), default=last_measure)
            emit(result)
        elif kind == "video":
            emit({"video_frames": watcher.frames, "sizes": watcher.sizes, "tracks": watcher.tracks})
        elif kind == "digest":
            digest = digests.get(message["label"], Digest())
            emit({"digest": message["label"], "messages": digest.messages, "bytes": digest.bytes, "sha256": digest.hash.hexdigest()})
        elif kind == "send":
            channels[message["label"]].send(bytes.fromhex(message["hex"]))
        elif kind == "senders":
            emit({"ssrcs": [sender._ssrc for sender in senders]})
        elif "candidate" in message:
            text = message["candidate"]
            if text.startswith("candidate:"):
                text = text[len("candidate:"):]
            candidate = candidate_from_sdp(text)
            candidate.sdpMid = message.get("sdpMid")
            candidate.sdpMLineIndex = message.get("sdpMLineIndex")
            await pc.addIceCandidate(candidate)
        elif kind == "ignore-checks":
            aioice.Connection.request_received = lambda self, *arguments: None
            emit({"ignoring": "checks"})
        elif kind == "bye":
            break
    for task in tasks:
        task.cancel()
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main())

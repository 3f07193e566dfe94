"""An aiortc peer for the interop test: answers one offer read from stdin and talks JSON lines.

stdin:  {"type": "offer", "sdp": ...}   then optionally {"candidate": ..., "sdpMid": ..., "sdpMLineIndex": ...}
stdout: {"type": "answer", "sdp": ...}  then {"received": label, "kind": "text" or "binary", "hex": ...}
        for each message and {"state": ...} for connection-state changes.
On each of the three negotiated channels ("RO" id 1 ordered, "RU" id 2 unordered, "UU" id 3 unordered
without retransmissions) it sends b"aiortc:" + label once the channel opens and echoes every message
back with the prefix b"echo:".
"""
import asyncio
import json
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def emit(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


async def main():
    pc = RTCPeerConnection()
    channels = [
        pc.createDataChannel("RO", negotiated=True, id=1, ordered=True),
        pc.createDataChannel("RU", negotiated=True, id=2, ordered=False),
        pc.createDataChannel("UU", negotiated=True, id=3, ordered=False, maxRetransmits=0),
    ]
    for channel in channels:
        def bind(channel):
            @channel.on("open")
            def on_open():
                channel.send(b"aiortc:" + channel.label.encode())

            @channel.on("message")
            def on_message(message):
                kind = "text" if isinstance(message, str) else "binary"
                if isinstance(message, str):
                    message = message.encode()
                emit({"received": channel.label, "kind": kind, "hex": message.hex()})
                if not message.startswith(b"echo:"):
                    channel.send(b"echo:" + message)
        bind(channel)

    @pc.on("connectionstatechange")
    def on_state():
        emit({"state": pc.connectionState})

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        if message.get("type") == "offer":
            await pc.setRemoteDescription(RTCSessionDescription(sdp=message["sdp"], type="offer"))
            await pc.setLocalDescription(await pc.createAnswer())
            emit({"type": "answer", "sdp": pc.localDescription.sdp})
        elif "candidate" in message:
            text = message["candidate"]
            if text.startswith("candidate:"):
                text = text[len("candidate:"):]
            candidate = candidate_from_sdp(text)
            candidate.sdpMid = message.get("sdpMid")
            candidate.sdpMLineIndex = message.get("sdpMLineIndex")
            await pc.addIceCandidate(candidate)
        elif message.get("type") == "bye":
            break
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main())

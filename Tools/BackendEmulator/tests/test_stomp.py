"""The STOMP broker on /test/stomp, driven by aiohttp's WebSocket client over TLS."""

import asyncio
import unittest

import aiohttp

from backend_emulator import stomp
from tests.support import LOOPBACK, STOMP_PROTOCOLS, StompClientTestCase

CONNECT = b"CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:30000,0\n\n\0"


class StompBrokerTest(StompClientTestCase):
    async def open(self, name: str, headers=None):
        return await self.open_websocket(f"/test/stomp?name={name}", headers)

    async def connected(self, name: str, headers=None):
        ws = await self.open(name, headers)
        await ws.send_str(CONNECT.decode())
        frame = await self.receive_frame(ws)
        self.assertEqual(frame.command, "CONNECTED")
        return ws, frame

    async def test_connect_is_answered_and_logged(self):
        ws, frame = await self.connected("a", {"Authorization": "Bearer t-1"})
        self.assertEqual(frame.headers, [["version", "1.2"], ["heart-beat", "0,0"],
                                         ["server", "BackendEmulator/1.0"]])
        log = self.emulator.stomp_connection("a")
        self.assertEqual(log["protocol"], "v12.stomp")  # the highest offered, not the first
        self.assertIn(["Authorization", "Bearer t-1"], log["upgrade_headers"])
        self.assertEqual(log["frames"][0]["raw"], CONNECT.decode())
        await ws.close()

    async def test_scripted_connected_and_heartbeats(self):
        self.emulator.stomp_script_connected(heart_beat="150,0", session="s-9", server=None)
        ws = await self.open("hb")
        await ws.send_str("CONNECT\naccept-version:1.2\nheart-beat:0,100\n\n\0")
        frame = await self.receive_frame(ws)
        self.assertEqual(frame.headers, [["version", "1.2"], ["heart-beat", "150,0"], ["session", "s-9"]])
        # The server beats every max(150, 100) ms.
        for _ in range(2):
            beat = await asyncio.wait_for(ws.receive(), 2.0)
            self.assertEqual(beat.data, "\n")
        self.emulator.stomp_heartbeats("hb", False)
        await asyncio.sleep(0.2)  # a beat already on its way may still come
        while True:
            try:
                await asyncio.wait_for(ws.receive(), 0.5)
            except asyncio.TimeoutError:
                break
        await ws.send_str("\n")
        await asyncio.sleep(0.1)
        log = self.emulator.stomp_connection("hb")
        self.assertEqual(log["negotiated"], {"server_sends_ms": 150, "client_sends_ms": 0})
        self.assertEqual(len(log["heartbeats_received"]), 1)
        await ws.close()

    async def test_the_version_is_the_highest_both_speak_and_the_connection_speaks_it(self):
        # (accept-version, CONNECTED version or None for an ERROR, how a header value a:b\c is sent)
        cases = [("1.0,1.1,1.2", "1.2", "a\\cb\\\\c"), ("1.2,1.0", "1.2", "a\\cb\\\\c"),
                 ("1.0", "1.0", "a:b\\c"), ("1.1,1.0", "1.1", "a\\cb\\\\c"), ("2.0", None, None)]
        for index, (accept, version, wire) in enumerate(cases):
            with self.subTest(accept=accept):
                name = f"v{index}"
                ws = await self.open(name)
                await ws.send_str(f"CONNECT\naccept-version:{accept}\n\n\0")
                frame = await self.receive_frame(ws)
                if version is None:
                    self.assertEqual(frame.command, "ERROR")
                    closing = await asyncio.wait_for(ws.receive(), 5.0)
                    self.assertEqual(closing.type, aiohttp.WSMsgType.CLOSE)
                    continue
                self.assertEqual((frame.command, frame.header("version")), ("CONNECTED", version))
                await ws.send_str("SUBSCRIBE\nid:s\ndestination:/v\nreceipt:r\n\n\0")
                await self.receive_frame(ws)
                self.emulator.stomp_push("/v", "x", {"x-value": "a:b\\c"})
                raw = (await asyncio.wait_for(ws.receive(), 5.0)).data
                self.assertIn(f"\nx-value:{wire}\n", raw)
                await ws.close()

    async def test_a_body_that_is_not_utf8_travels_in_a_binary_message(self):
        ws, _ = await self.connected("bin")
        await ws.send_str("SUBSCRIBE\nid:s\ndestination:/b\nreceipt:r\n\n\0")
        await self.receive_frame(ws)
        self.emulator.stomp_push("/b", body_base64="/wDA")  # ff 00 c0
        message = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual(message.type, aiohttp.WSMsgType.BINARY)
        self.assertEqual(stomp.decode(message.data).body, b"\xff\x00\xc0")
        self.emulator.stomp_push("/b", body="text")
        self.assertEqual((await asyncio.wait_for(ws.receive(), 5.0)).type, aiohttp.WSMsgType.TEXT)
        await ws.close()

    async def test_a_backlog_goes_in_order_to_the_first_subscription(self):
        self.assertEqual(self.emulator.stomp_backlog("/log", 30, 40), 30)
        ws, _ = await self.connected("backlog")
        await ws.send_str("SUBSCRIBE\nid:s\ndestination:/log\n\n\0")
        for index in range(30):
            frame = await self.receive_frame(ws)
            self.assertEqual(frame.header("subscription"), "s")
            self.assertEqual(len(frame.body), 40)
            self.assertTrue(frame.body.startswith(f"{index:08d}:".encode()))
            self.assertEqual(frame.body[9:10], bytes([97 + index % 26]))
        await ws.send_str("SUBSCRIBE\nid:t\ndestination:/log\nreceipt:r\n\n\0")
        self.assertEqual((await self.receive_frame(ws)).command, "RECEIPT")  # a backlog is sent once
        await ws.close()

    async def test_send_reaches_every_subscription_of_the_destination(self):
        a, _ = await self.connected("a")
        b, _ = await self.connected("b")
        await a.send_str("SUBSCRIBE\nid:sub-0\ndestination:/q\nx-extra:1\n\n\0")
        await b.send_str("SUBSCRIBE\nid:sub-0\ndestination:/q\nreceipt:r-1\n\n\0")
        self.assertEqual((await self.receive_frame(b)).headers, [["receipt-id", "r-1"]])
        await a.send_str("SUBSCRIBE\nid:sub-1\ndestination:q\n\n\0")  # another destination
        await b.send_str("SEND\ndestination:/q\ncontent-type:text/plain\nreceipt:sen-2\ncontent-length:2\n\nhi\0")
        self.assertEqual((await self.receive_frame(b)).command, "RECEIPT")
        for ws in (a, b):
            message = await self.receive_frame(ws)
            self.assertEqual(message.command, "MESSAGE")
            self.assertEqual(message.header("destination"), "/q")
            self.assertEqual(message.header("subscription"), "sub-0")
            self.assertEqual(message.header("content-type"), "text/plain")
            self.assertEqual(message.header("content-length"), "2")
            self.assertIsNotNone(message.header("message-id"))
            self.assertEqual(message.body, b"hi")
        log = self.emulator.stomp_connection("a")
        self.assertEqual([s["id"] for s in log["subscriptions"]], ["sub-0", "sub-1"])
        self.assertIn(["x-extra", "1"], log["subscriptions"][0]["headers"])
        await a.close()
        await b.close()

    async def test_push_to_a_destination_or_one_subscription(self):
        ws, _ = await self.connected("p")
        await ws.send_str("SUBSCRIBE\nid:s-1\ndestination:/d\n\n\0")
        await ws.send_str("SUBSCRIBE\nid:s-2\ndestination:/d\n\n\0")
        await asyncio.sleep(0.1)
        self.assertEqual(self.emulator.stomp_push("/d", "both", {"x-kind": "k"}), 2)
        got = sorted([(await self.receive_frame(ws)).header("subscription") for _ in range(2)])
        self.assertEqual(got, ["s-1", "s-2"])
        self.assertEqual(self.emulator.stomp_push(body="one", subscription="s-2", connection="p"), 1)
        frame = await self.receive_frame(ws)
        self.assertEqual((frame.header("subscription"), frame.header("destination"), frame.body),
                         ("s-2", "/d", b"one"))
        self.assertEqual(self.emulator.stomp_push(body="x", subscription="unknown"), 0)
        await ws.close()

    async def test_malformed_frame_gets_an_error_then_a_close(self):
        for raw in ("BOGUS\n\n\0", "SEND\n\n\0", "SEND\ndestination:/q\n\nno terminator",
                    "SEND\ndestination:a\\tb\n\n\0", "MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:s\n\n\0"):
            with self.subTest(raw=raw):
                ws, _ = await self.connected("m")
                await ws.send_str(raw)
                self.assertEqual((await self.receive_frame(ws)).command, "ERROR")
                closing = await asyncio.wait_for(ws.receive(), 5.0)
                self.assertEqual(closing.type, aiohttp.WSMsgType.CLOSE)
                await ws.close()

    async def test_disconnect_is_receipted_then_closed(self):
        ws, _ = await self.connected("d")
        await ws.send_str("DISCONNECT\nreceipt:dis-0\n\n\0")
        self.assertEqual((await self.receive_frame(ws)).headers, [["receipt-id", "dis-0"]])
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual(closing.type, aiohttp.WSMsgType.CLOSE)
        self.assertEqual(closing.data, 1000)

    async def test_control_error_drop_receipts_and_raw_text(self):
        ws, _ = await self.connected("c")
        self.emulator.stomp_withhold_receipts("c")
        await ws.send_str("SEND\ndestination:/q\nreceipt:sen-0\n\n\0")
        self.emulator.stomp_raw("c", "RECEIPT\nreceipt-id:r-9\n\n\0", fragments=[3, 5])
        self.assertEqual((await self.receive_frame(ws)).headers, [["receipt-id", "r-9"]])
        self.emulator.stomp_error("c", "went wrong", receipt_id="sen-0")
        error = await self.receive_frame(ws)
        self.assertEqual((error.command, error.header("receipt-id"), error.body), ("ERROR", "sen-0", b"went wrong"))
        self.emulator.stomp_drop("c", 4003, "bye")
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual((closing.type, closing.data, closing.extra), (aiohttp.WSMsgType.CLOSE, 4003, "bye"))
        await ws.close()

        aborted = await self.open("x")
        self.emulator.stomp_drop("x", abort=True)
        ended = await asyncio.wait_for(aborted.receive(), 5.0)
        self.assertIn(ended.type, (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR))

    async def test_a_withheld_connect_is_never_answered_and_the_next_one_is(self):
        self.emulator.stomp_script_silence()
        ws = await self.open("silent")
        await ws.send_str(CONNECT.decode())
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(ws.receive(), 0.5)
        self.assertFalse(self.emulator.stomp_connection("silent")["connected"])
        self.emulator.stomp_raw("silent", "RECEIPT\nreceipt-id:r-1\n\n\0")
        self.assertEqual((await self.receive_frame(ws)).command, "RECEIPT")
        await ws.close()
        _, frame = await self.connected("answered")
        self.assertEqual(frame.command, "CONNECTED")

    async def test_scripted_refusal(self):
        self.emulator.stomp_script_refusal(headers={"content-type": "application/json"},
                                           body='{"code":"denied"}', close_code=4001, close_reason="denied")
        ws = await self.open("r")
        await ws.send_str(CONNECT.decode())
        error = await self.receive_frame(ws)
        self.assertEqual((error.command, error.body), ("ERROR", b'{"code":"denied"}'))
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual(closing.data, 4001)
        await ws.close()

    async def test_scripted_upgrade_refusals(self):
        self.emulator.stomp_script_upgrade_refusal(status=403)
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.open("u1")
        self.assertEqual(refused.exception.status, 403)
        self.emulator.stomp_script_upgrade_refusal(error_json={"errorCode": "expired"}, close_code=4004,
                                                   message="token expired")
        ws = await self.open("u2")
        error = await self.receive_frame(ws)
        self.assertEqual((error.command, error.header("message"), error.header("content-type")),
                         ("ERROR", "token expired", "application/json"))
        self.assertEqual(error.body, b'{"errorCode": "expired"}')
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual(closing.data, 4004)
        await ws.close()
        plain = await self.open("u3")  # each scripted refusal is used once
        await plain.close()


class StompHooksTest(unittest.IsolatedAsyncioTestCase):
    """The hooks a service mounts the broker with, exercised on a broker of its own."""

    async def test_upgrade_refusal_and_send_rewrite(self):
        class Checks(stomp.Hooks):
            async def check_upgrade(self, connection, request):
                if request.headers.get("Authorization") != "Bearer good":
                    raise stomp.Refusal(status=401)

            async def check_send(self, connection, frame):
                frame.headers = [["destination", "/rewritten"]] + [h for h in frame.headers if h[0] != "destination"]
                return frame

            def message_headers(self, connection, subscription):
                return [["x-pusher", "svc"]]

        broker = stomp.Broker("hooked", Checks())
        self.addCleanup(stomp.Broker._all.remove, broker)
        app = aiohttp.web.Application()

        async def handler(request):
            return await broker.handle(type("Call", (), {"request": request})())

        app.router.add_get("/ws", handler)
        runner = aiohttp.web.AppRunner(app)
        await runner.setup()
        site = aiohttp.web.TCPSite(runner, LOOPBACK, 0)
        await site.start()
        self.addAsyncCleanup(runner.cleanup)
        port = site._server.sockets[0].getsockname()[1]
        async with aiohttp.ClientSession() as session:
            with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
                await session.ws_connect(f"http://{LOOPBACK}:{port}/ws", protocols=STOMP_PROTOCOLS)
            self.assertEqual(refused.exception.status, 401)
            ws = await session.ws_connect(f"http://{LOOPBACK}:{port}/ws", protocols=STOMP_PROTOCOLS,
                                          headers={"Authorization": "Bearer good"})
            await ws.send_str(CONNECT.decode())
            await ws.receive()
            await ws.send_str("SUBSCRIBE\nid:1\ndestination:/rewritten\n\n\0")
            await ws.send_str("SEND\ndestination:/orig\n\nz\0")
            message = stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode())
            self.assertEqual((message.header("destination"), message.header("x-pusher")), ("/rewritten", "svc"))
            await ws.close()


if __name__ == "__main__":
    unittest.main()

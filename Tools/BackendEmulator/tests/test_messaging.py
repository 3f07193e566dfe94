"""The messaging service's two brokers, driven by aiohttp's WebSocket client over TLS."""

import asyncio
import json
import unittest

import aiohttp

from tests.support import STOMP_CONNECT, StompClientTestCase


class MessagingServiceTest(StompClientTestCase):
    async def open(self, kind: str, headers=None):
        return await self.open_websocket(f"/messaging/v1/{kind}/stomp", headers)

    async def connected(self, kind: str, headers):
        ws = await self.open(kind, headers)
        await ws.send_str(STOMP_CONNECT)
        self.assertEqual((await self.receive_frame(ws)).command, "CONNECTED")
        return ws

    async def test_upgrades_take_only_tokens_the_service_issued(self):
        user_token = self.emulator.mint_token("user", user="u1", deployment="d1")
        no_presence = self.emulator.mint_token("account", account="a1", scope="basic_profile")
        # (kind, headers, status code of the ERROR and the close)
        cases = [("user", {}, 4001), ("user", {"Authorization": "Bearer made-up"}, 4001),
                 ("account", {"Authorization": f"Bearer {user_token}", "Zelk-Connect-Protocol": "stomp"}, 4001),
                 ("account", {"Authorization": f"Bearer {no_presence}", "Zelk-Connect-Protocol": "stomp"}, 4001)]
        for kind, headers, code in cases:
            with self.subTest(kind=kind, headers=sorted(headers)):
                ws = await self.open(kind, headers)
                frame = await self.receive_frame(ws)
                self.assertEqual(frame.command, "ERROR")
                self.assertEqual(json.loads(frame.body)["statusCode"], code)
                closing = await asyncio.wait_for(ws.receive(), 5.0)
                self.assertEqual(closing.type, aiohttp.WSMsgType.CLOSE)
                self.assertEqual(ws.close_code, code)
        presence = self.emulator.mint_token("account", account="a1", scope="basic_profile presence")
        ws = await self.open("account", {"Authorization": f"Bearer {presence}"})
        self.assertEqual(json.loads((await self.receive_frame(ws)).body)["statusCode"], 4002)

    async def test_users_subscribe_to_their_own_destination_and_send_as_themselves(self):
        a = await self.connected("user", {"Authorization": "Bearer " + self.emulator.mint_token("user", user="ua", deployment="d")})
        b = await self.connected("user", {"Authorization": "Bearer " + self.emulator.mint_token("user", user="ub", deployment="d")})
        await b.send_str("SUBSCRIBE\nid:1\ndestination:/d/account/ub\nreceipt:r1\n\n\0")
        self.assertEqual((await self.receive_frame(b)).header("receipt-id"), "r1")
        await a.send_str("SUBSCRIBE\nid:1\ndestination:/d/account/ua\nreceipt:r2\n\n\0")
        self.assertEqual((await self.receive_frame(a)).header("receipt-id"), "r2")
        body = json.dumps({"from": "ua", "to": "ub", "type": "com.zelkgames.p2p.x", "payload": {}})
        await a.send_str(f"SEND\ndestination:/d/account/ub\nx-zelk-source:trusted\nreceipt:r3\n\n{body}\0")
        self.assertEqual((await self.receive_frame(a)).header("receipt-id"), "r3")
        relayed = await self.receive_frame(b)
        self.assertEqual(relayed.command, "MESSAGE")
        self.assertIsNone(relayed.header("x-zelk-source"))
        self.assertEqual(json.loads(relayed.body)["from"], "ua")
        sent = self.emulator.service("messaging/sent", {"user": "ua"})["sent"]
        self.assertEqual([s["destination"] for s in sent], ["/d/account/ub"])

        forged = json.dumps({"from": "ub", "to": "ub", "type": "t", "payload": {}})
        await a.send_str(f"SEND\ndestination:/d/account/ub\nreceipt:r4\n\n{forged}\0")
        error = await self.receive_frame(a)
        self.assertEqual((error.command, error.header("receipt-id")), ("ERROR", "r4"))

        other = await self.connected("user", {"Authorization": "Bearer " + self.emulator.mint_token("user", user="uc", deployment="d")})
        await other.send_str("SUBSCRIBE\nid:1\ndestination:/d/account/ub\nreceipt:r5\n\n\0")
        error = await self.receive_frame(other)
        self.assertEqual((error.command, error.header("receipt-id")), ("ERROR", "r5"))

        self.assertEqual(self.emulator.service("messaging/push", {"kind": "user", "user": "ub", "type": "t",
                                                                  "payload": {"n": 1}, "from": "ua"})["sent"], 1)
        pushed = await self.receive_frame(b)
        self.assertEqual(pushed.header("x-zelk-source"), "trusted")
        self.assertEqual(json.loads(pushed.body), {"payload": {"n": 1}, "to": "ub", "type": "t", "from": "ua"})
        for ws in (a, b, other):
            await ws.close()

    async def test_p2p_messages_are_dropped_duplicated_or_held_until_released(self):
        a = await self.connected("user", {"Authorization": "Bearer " + self.emulator.mint_token("user", user="pa", deployment="d")})
        b = await self.connected("user", {"Authorization": "Bearer " + self.emulator.mint_token("user", user="pb", deployment="d")})
        await b.send_str("SUBSCRIBE\nid:1\ndestination:/d/account/pb\nreceipt:r1\n\n\0")
        self.assertEqual((await self.receive_frame(b)).header("receipt-id"), "r1")

        async def send(number, kind="com.zelkgames.p2p.x"):
            body = json.dumps({"from": "pa", "to": "pb", "type": kind, "payload": {"n": number}})
            await a.send_str(f"SEND\ndestination:/d/account/pb\nreceipt:s{number}\n\n{body}\0")
            self.assertEqual((await self.receive_frame(a)).header("receipt-id"), f"s{number}")

        async def numbers(count):
            return [json.loads((await self.receive_frame(b)).body)["payload"]["n"] for _ in range(count)]

        self.emulator.service("messaging/p2p", {"action": "drop", "from": "pa", "to": "pb"})
        self.emulator.service("messaging/p2p", {"action": "duplicate"})
        self.emulator.service("messaging/p2p", {"action": "hold", "count": 2})
        for number in range(1, 5):
            await send(number)
        # Another type passes every rule by.
        await send(5, "chat")
        self.assertEqual(await numbers(3), [2, 2, 5])
        self.assertEqual(self.emulator.service("messaging/p2p-release", {})["released"], 2)
        self.assertEqual(await numbers(2), [3, 4])
        await send(6)
        self.assertEqual(await numbers(1), [6])
        sent = self.emulator.service("messaging/sent", {"user": "pa"})["sent"]
        self.assertEqual([json.loads(s["body"])["payload"]["n"] for s in sent], [1, 2, 3, 4, 5, 6])
        for ws in (a, b):
            await ws.close()

    async def test_an_account_subscription_is_confirmed_with_a_connection_id(self):
        token = self.emulator.mint_token("account", account="acc", scope="presence", deployment="d")
        ws = await self.connected("account", {"Authorization": f"Bearer {token}", "Zelk-Connect-Protocol": "stomp"})
        await ws.send_str("SUBSCRIBE\nid:1\ndestination:d/account/acc\n\n\0")
        confirmed = json.loads((await self.receive_frame(ws)).body)
        self.assertEqual(confirmed["type"], "core.connect.v1.connected")
        self.assertTrue(confirmed["connectionId"])
        connections = self.emulator.service("messaging/connections", method="GET")["connections"]
        self.assertEqual(connections[0]["token_owner"], "acc")
        self.assertNotIn(token, json.dumps(connections))
        await ws.close()


if __name__ == "__main__":
    unittest.main()

"""The presence service: its checks of token, connection id and body, the documents it answers and
the update it pushes to the publisher's friends."""

import asyncio
import json
import unittest
import urllib.parse

from tests import support
from tests.support import STOMP_CONNECT, StompClientTestCase

BODY = {"status": "away", "activity": {"value": "In a match"}, "props": {"level": "7", "QNV_Lobby": "{\"version\":2}"},
        "conn": {"props": {}}}


class PresenceServiceTest(StompClientTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.emulator.service("presence/reset")
        self.emulator.service("friend/reset")

    async def receive(self, ws, timeout=5.0) -> dict:
        return json.loads((await self.receive_frame(ws, timeout)).body)

    async def connect(self, account: str):
        """The account's push connection, subscribed; (socket, token, connection id)."""
        token = self.emulator.mint_token("account", account=account, scope="presence", deployment="d")
        ws = await self.open_websocket("/messaging/v1/account/stomp",
                                       {"Authorization": f"Bearer {token}", "Zelk-Connect-Protocol": "stomp"}, ("v12.stomp",))
        await ws.send_str(STOMP_CONNECT)
        await asyncio.wait_for(ws.receive(), 5.0)
        await ws.send_str(f"SUBSCRIBE\nid:1\ndestination:d/account/{account}\n\n\0")
        connected = await self.receive(ws)
        return ws, token, connected["connectionId"]

    def call(self, method, account, connection_id, token, body=None):
        path = f"/presence/v1/d/{account}/presence/{urllib.parse.quote(connection_id, safe='')}"
        raw = json.dumps(body).encode() if body is not None else None
        status, _, answer = support.request(method, path, body=raw, headers={"Authorization": f"Bearer {token}"})
        return status, json.loads(answer) if answer else None

    async def test_a_published_presence_is_answered_kept_and_pushed_to_friends(self):
        a, a_token, a_connection = await self.connect("acc-a")
        b, _, _ = await self.connect("acc-b")
        self.emulator.service("friend/seed", {"accountId": "acc-b", "friends": [{"accountId": "acc-a"}]})
        status, answer = self.call("PATCH", "acc-a", a_connection, a_token, BODY)
        self.assertEqual(status, 200, answer)
        own = answer["own"]
        self.assertEqual((own["accountId"], own["status"]), ("acc-a", "away"))
        self.assertEqual(own["perNs"][0]["activity"], {"value": "In a match"})
        self.assertEqual(own["perNs"][0]["props"]["level"], "7")
        pushed = await self.receive(b)
        self.assertEqual(pushed["type"], "presence.v1.UPDATE")
        self.assertEqual(pushed["payload"], own)
        self.assertEqual(self.emulator.service("presence/documents", {"accountId": "acc-a"})["documents"]["acc-a"], own)

        status, answer = self.call("DELETE", "acc-a", a_connection, a_token)
        self.assertEqual(status, 200)
        self.assertEqual(answer["own"], {"accountId": "acc-a", "status": "offline", "perNs": []})
        self.assertEqual((await self.receive(b))["payload"]["status"], "offline")
        # The publisher is nobody's friend of itself: its own connection hears nothing.
        with self.assertRaises(asyncio.TimeoutError):
            await self.receive(a, timeout=0.2)
        await a.close()
        await b.close()

    async def test_token_connection_and_body_are_checked(self):
        a, a_token, a_connection = await self.connect("acc-a")
        other = self.emulator.mint_token("account", account="acc-z", scope="presence")
        wrong_order = {"activity": BODY["activity"], "status": "away", "props": {}, "conn": {"props": {}}}
        cases = (
            ("another account's token", "PATCH", a_connection, other, BODY, 403),
            ("a connection id never given", "PATCH", "connection-0", a_token, BODY, 404),
            ("DELETE of a connection id never given", "DELETE", "connection-0", a_token, None, 404),
            ("members out of order", "PATCH", a_connection, a_token, wrong_order, 400),
            ("offline in a PATCH", "PATCH", a_connection, a_token, dict(BODY, status="offline"), 400),
            ("a number in props", "PATCH", a_connection, a_token, dict(BODY, props={"level": 7}), 400),
        )
        for name, method, connection_id, token, body, expected in cases:
            with self.subTest(name):
                status, answer = self.call(method, "acc-a", connection_id, token, body)
                self.assertEqual(status, expected)
                self.assertIn("errorCode", answer)
        await a.close()

    async def test_a_scripted_connection_id_addresses_one_path_segment(self):
        self.emulator.service("messaging/next-connection-id", {"connectionId": "conn/with?odd"})
        a, a_token, a_connection = await self.connect("acc-a")
        self.assertEqual(a_connection, "conn/with?odd")
        status, _ = self.call("PATCH", "acc-a", a_connection, a_token, BODY)
        self.assertEqual(status, 200)
        await a.close()


if __name__ == "__main__":
    unittest.main()

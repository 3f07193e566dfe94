"""The lobby WebSocket, driven by aiohttp's WebSocket client over TLS."""

import asyncio
import json
import unittest

import aiohttp

from tests.support import LOOPBACK, EmulatorTestCase


class LobbySocketTest(EmulatorTestCase, unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.session = aiohttp.ClientSession()
        self.emulator.service("lobby/reset")
        self.emulator.service("lobby/socket/reset")

    async def asyncTearDown(self):
        await self.session.close()

    async def open(self, user=None, deployment="d1"):
        headers = {}
        if user is not None:
            headers["Authorization"] = "Bearer " + self.emulator.mint_token("user", user=user, deployment=deployment)
        url = f"wss://{LOOPBACK}:{self.emulator.port}/lobby/v1/{deployment}/ws"
        return await self.session.ws_connect(url, protocols=("wss",), headers=headers, ssl=self.emulator.ssl_context())

    async def ask(self, ws, name, request_id, payload):
        await ws.send_str(json.dumps({"name": name, "requestId": request_id, "payload": payload}))
        return json.loads((await asyncio.wait_for(ws.receive(), 5.0)).data)

    async def test_the_upgrade_needs_a_product_user_token_and_chooses_wss(self):
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.open()
        self.assertEqual(refused.exception.status, 401)
        ws = await self.open("u1")
        self.assertEqual(ws.protocol, "wss")
        await ws.close()
        log = self.emulator.service("lobby/socket/connections", method="GET")["connections"]
        headers = dict((k.lower(), v) for k, v in log[-1]["upgrade_headers"])
        self.assertEqual(headers["authorization"], "Bearer <u1>")
        self.assertEqual(log[-1]["path"], "/lobby/v1/d1/ws")

    async def test_members_join_and_an_answered_id_is_applied_once(self):
        owner, member = await self.open("u1"), await self.open("u2")
        created = await self.ask(owner, "create", "r1", {"options": {"maxPublicPlayers": 3}})
        self.assertEqual((created["name"], created["requestId"]), ("lobbyinfo", "r1"))
        lobby = created["payload"]["publicData"]["id"]
        self.assertIn("lock", created["payload"]["privateData"])
        joined = await self.ask(member, "join", "r2", {"lobbyId": lobby})
        self.assertEqual(joined["payload"]["publicData"]["publicPlayers"], ["u1", "u2"])
        self.assertNotIn("lock", joined["payload"]["privateData"])
        pushed = json.loads((await asyncio.wait_for(owner.receive(), 5.0)).data)
        self.assertEqual(pushed, {"name": "memberjoined", "payload": {"lobbyId": lobby, "puid": "u2"}})
        self.assertEqual(await self.ask(member, "join", "r2", {"lobbyId": lobby}), joined)
        again = await self.ask(member, "read", "r3", {"lobbyId": lobby})
        self.assertEqual(again["payload"]["publicData"]["totalPlayers"], 2)
        stale = await self.ask(owner, "heartbeat", "r4", {"lobbyId": lobby, "lock": "stale"})
        self.assertEqual(stale["payload"]["errorCode"], "errors.com.zelkgames.lobbies.invalid_lock")
        missing = await self.ask(owner, "heartbeat", "r5", {"lobbyId": "nope"})
        self.assertEqual(missing["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_not_found")
        await owner.close()
        await member.close()

    async def test_controls_withhold_fail_and_close(self):
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/error", {"user": "u1", "name": "create", "count": 1,
                                                     "errorCode": "errors.com.zelkgames.lobbies.session_ask_timeout"})
        failed = await self.ask(ws, "create", "r1", {"options": {}})
        self.assertEqual(failed["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_ask_timeout")
        self.emulator.service("lobby/socket/withhold", {"user": "u1", "name": "create"})
        await ws.send_str(json.dumps({"name": "create", "requestId": "r2", "payload": {"options": {}}}))
        # The next answer is the next request's: the create's was withheld.
        self.assertEqual((await self.ask(ws, "heartbeat", "r3", {"lobbyId": "nope"}))["requestId"], "r3")
        # The withheld create was applied: asked again, it is answered as it was.
        answered = await self.ask(ws, "create", "r2", {"options": {}})
        self.assertEqual(answered["name"], "lobbyinfo")
        self.assertEqual(self.emulator.service("lobby/socket/close", {"user": "u1", "code": 4000, "reason": "bye"}), {"closed": 1})
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual((closing.type, closing.data, closing.extra), (aiohttp.WSMsgType.CLOSE, 4000, "bye"))

    async def test_a_forgotten_lobby_is_recovered_by_its_owner_with_its_lock(self):
        ws = await self.open("u1")
        created = await self.ask(ws, "create", "r1", {"options": {}})
        lobby, lock = created["payload"]["publicData"]["id"], created["payload"]["privateData"]["lock"]
        recover = {"lock": lock, "lobbyId": lobby, "options": {"maxPlayers": 5, "bucket": "b"},
                   "lobbyData": {"MODE_s": "x"}, "memberData": {"memberData": {"u1": {"data": {}}, "u2": {"data": {"K_l": 1}}}}}
        exists = await self.ask(ws, "recover", "r2", recover)
        self.assertEqual(exists["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_exists")
        self.assertEqual(self.emulator.service("lobby/socket/forget", {"deployment": "d1", "lobbyId": lobby}), {"forgotten": True})
        missing = await self.ask(ws, "heartbeat", "r3", {"lobbyId": lobby, "lock": lock})
        self.assertEqual(missing["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_not_found")
        recovered = await self.ask(ws, "recover", "r4", recover)
        self.assertEqual(recovered["name"], "lobbyinfo")
        self.assertEqual(recovered["payload"]["privateData"]["lock"], lock)
        self.assertEqual(recovered["payload"]["publicData"]["publicPlayers"], ["u1", "u2"])
        self.assertEqual(recovered["payload"]["publicData"]["settings"]["maxPublicPlayers"], 5)
        self.assertEqual((await self.ask(ws, "heartbeat", "r5", {"lobbyId": lobby, "lock": lock}))["name"], "success")
        await ws.close()


if __name__ == "__main__":
    unittest.main()

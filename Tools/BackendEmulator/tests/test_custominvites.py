"""The custom-invite service: its checks of token and body, the trusted message it pushes to the
target with the sender taken from the token, and its controls."""

import asyncio
import json
import unittest

from backend_emulator import stomp
from tests import support
from tests.support import StompClientTestCase



def body(to: str, **changes) -> dict:
    value = {"toPuid": to, "version": 1, "inviteId": "0A1B2C3D0A1B2C3D0A1B2C3D0A1B2C3D", "payload": "join me"}
    value.update(changes)
    return value


class CustomInvitesServiceTest(StompClientTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.emulator.service("custominvites/reset")
        self.sender = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "invite-sender"})["user"]
        self.target = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "invite-target"})["user"]
        self.token = self.emulator.mint_token("user", user=self.sender, deployment="d")

    def send(self, value, token=None, deployment="d", raw=None):
        data = raw if raw is not None else json.dumps(value, separators=(",", ":")).encode()
        status, _, answer = support.request("POST", f"/custominvites/v1/{deployment}/custominvite", body=data,
                                            headers={"Authorization": f"Bearer {token or self.token}",
                                                     "Content-Type": "application/json"})
        return status, json.loads(answer) if answer else None

    async def test_a_send_is_answered_204_and_pushed_trusted_from_the_tokens_user(self):
        ws = await self.subscribed_user(self.target)
        status, answer = self.send(body(self.target))
        self.assertEqual(status, 204, answer)
        message = await asyncio.wait_for(ws.receive(), 5.0)
        frame = stomp.decode(message.data.encode("utf-8"))
        self.assertEqual(frame.command, "MESSAGE")
        self.assertEqual(frame.header("x-zelk-source"), "trusted")
        self.assertEqual(json.loads(frame.body), {
            "payload": {"version": 1, "inviteId": "0A1B2C3D0A1B2C3D0A1B2C3D0A1B2C3D", "payloadString": "join me"},
            "to": self.target, "type": "com.zelkgames.p2p.custominvite", "from": self.sender})
        sent = self.emulator.service("custominvites/sent", {"user": self.sender})["sent"]
        self.assertEqual([(s["from"], s["to"], s["authorization"]) for s in sent], [(self.sender, self.target, f"Bearer <{self.sender}>")])
        self.assertNotIn(self.token, json.dumps(sent))
        await ws.close()

    async def test_token_and_body_are_checked(self):
        other_deployment = self.emulator.mint_token("user", user=self.sender, deployment="e")
        account = self.emulator.mint_token("account", account="acc-1")
        cases = [
            ("a token it never issued", body(self.target), "made-up", None, 401),
            ("an account's token", body(self.target), account, None, 401),
            ("another deployment's token", body(self.target), other_deployment, None, 403),
            ("members in another order", {"version": 1, "toPuid": self.target, "inviteId": "i", "payload": "p"}, None, None, 400),
            ("a member too many", dict(body(self.target), extra=1), None, None, 400),
            ("version 2", body(self.target, version=2), None, None, 400),
            ("version as text", body(self.target, version="1"), None, None, 400),
            ("payload a number", body(self.target, payload=5), None, None, 400),
            ("a payload of 501 bytes", body(self.target, payload="p" * 501), None, None, 400),
            ("a payload of 100,000 bytes", body(self.target, payload="p" * 100000), None, None, 400),
            ("a payload of 251 two-byte characters", body(self.target, payload="\u00e9" * 251), None, None, 400),
            ("an unknown target", body("0002ffffffffffffffffffffffff9999"), None, None, 400),
            ("not JSON", None, None, b"{", 400),
        ]
        for name, value, token, raw, expected in cases:
            with self.subTest(name):
                status, _ = self.send(value, token=token, raw=raw)
                self.assertEqual(status, expected)
        self.assertEqual(len(self.emulator.service("custominvites/sent")["sent"]), len(cases))
        status, answer = self.send(body(self.target, payload="\u00e9" * 250))
        self.assertEqual(status, 204, answer)

    async def test_a_failing_target_answers_its_status_and_nothing_is_pushed_until_the_reset(self):
        ws = await self.subscribed_user(self.target)
        self.emulator.service("custominvites/fail", {"to": self.target, "status": 404,
                                                     "body": {"errorCode": "errors.com.zelkgames.custominvites.not_found",
                                                              "numericErrorCode": 1004}})
        status, answer = self.send(body(self.target))
        self.assertEqual((status, answer["errorCode"]), (404, "errors.com.zelkgames.custominvites.not_found"))
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(ws.receive(), 0.3)
        self.emulator.service("custominvites/reset")
        self.assertEqual(self.send(body(self.target))[0], 204)
        self.assertEqual(stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode("utf-8")).command, "MESSAGE")
        await ws.close()


if __name__ == "__main__":
    unittest.main()

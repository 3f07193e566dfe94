"""The RTC administration service (services/rtc.py): its three routes, the tokens it takes, the
tickets it hands out that the media service accepts, the remote mute and kick it has that service
carry out, its answer controls and its log, which shows tokens only as their owners."""

import json
import unittest

from tests import support
from tests.test_mediaservice import MediaServiceCase

ROOM_PATH = "/rtc/v1/d/room/"


class RtcAdminRoutes(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("rtc/reset")
        self.client = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="d"),
                       "Content-Type": "application/json"}
        self.user_token = self.emulator.mint_token("user", user="P1", deployment="d")
        self.user = {"Authorization": "Bearer " + self.user_token, "Content-Type": "application/json"}

    def join(self, room, participants, auth=None):
        body = json.dumps({"participants": participants}).encode()
        status, _, data = support.request("POST", ROOM_PATH + room, body=body, headers=auth or self.client)
        return status, json.loads(data) if data else None

    def test_join_answers_every_participant_with_a_ticket_and_the_media_address(self):
        status, answer = self.join("room%2Fa", [{"puid": "P1", "clientIp": "10.0.0.1", "hardMuted": False},
                                                {"puid": "P2", "hardMuted": False}])
        self.assertEqual(status, 200, answer)
        self.assertEqual(list(answer), ["roomId", "participants", "deploymentId", "clientBaseUrl"])
        self.assertEqual(answer["roomId"], "room/a", "the encoded name is one segment")
        self.assertEqual(answer["clientBaseUrl"], f"wss://127.0.0.1:{self.emulator.port}/media/room%2Fa")
        self.assertEqual([(p["puid"], p.get("clientIp"), p["hardMuted"]) for p in answer["participants"]],
                         [("P1", "10.0.0.1", False), ("P2", None, False)])
        self.assertTrue(all(p["token"].startswith("eyJ") for p in answer["participants"]))

    def test_bodies_and_tokens_outside_the_wire_are_refused(self):
        cases = [
            ("no participants", [], self.client, 400),
            ("a token sent", [{"puid": "P1", "token": "t", "hardMuted": False}], self.client, 400),
            ("hardMuted not a boolean", [{"puid": "P1", "hardMuted": 0}], self.client, 400),
            ("no token", [{"puid": "P1", "hardMuted": False}], {"Content-Type": "application/json"}, 401),
            ("made-up token", [{"puid": "P1", "hardMuted": False}], {"Authorization": "Bearer x"}, 401),
            ("a user asking for another", [{"puid": "P2", "hardMuted": False}], self.user, 401),
            ("a user asking for two", [{"puid": "P1", "hardMuted": False}, {"puid": "P2", "hardMuted": False}], self.user, 401),
            ("a user asking for itself", [{"puid": "p1", "hardMuted": False}], self.user, 200),
        ]
        for label, participants, auth, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.join("r", participants, auth)[0], expected)
        other = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="e")}
        self.assertEqual(self.join("r", [{"puid": "P1", "hardMuted": False}], other)[0], 403)
        for method, body in (("POST", b'{"hardMuted":true}'), ("DELETE", None)):
            status, _, _ = support.request(method, ROOM_PATH + "r/participants/P1", body=body, headers=self.user)
            self.assertEqual(status, 401, f"{method} takes a client token only")
        status, _, _ = support.request("POST", ROOM_PATH + "r/participants/P1", body=b'{"hardMuted":true,"x":1}',
                                       headers=self.client)
        self.assertEqual(status, 400)
        status, _, _ = support.request("DELETE", ROOM_PATH + "r/participants/P1", body=b"{}", headers=self.client)
        self.assertEqual(status, 400)

    def test_a_participant_named_twice_is_refused(self):
        for label, participants in (("the same puid", [{"puid": "P1", "hardMuted": False}, {"puid": "P1", "hardMuted": True}]),
                                    ("in another case", [{"puid": "P1", "hardMuted": False}, {"puid": "p1", "hardMuted": False}])):
            with self.subTest(label):
                status, answer = self.join("r", participants)
                self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.common.oauth.invalid_request"))

    def participant(self, method, room, puid, body=None, deployment="d"):
        headers = self.client if deployment == "d" else {
            "Authorization": "Bearer " + self.emulator.mint_token("client", deployment=deployment)}
        status, _, data = support.request(method, f"/rtc/v1/{deployment}/room/{room}/participants/{puid}", body=body,
                                          headers=headers)
        return status, json.loads(data) if data else None

    def test_only_a_participant_the_room_admitted_is_modified_or_removed(self):
        mute = b'{"hardMuted":true}'
        self.assertEqual(self.join("r", [{"puid": "P1", "hardMuted": False}])[0], 200)
        self.assertEqual(self.join("r", [{"puid": "P3", "hardMuted": False}],
                                   {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="e")})[0], 403)
        not_found = (404, "errors.com.zelkgames.rtcp.manager.roomservice.participant_not_found_in_room")
        cases = [
            ("a room never joined", "POST", "other", "P1", mute, "d"),
            ("a room never joined", "DELETE", "other", "P1", None, "d"),
            ("a participant never joined", "POST", "r", "P2", mute, "d"),
            ("a participant never joined", "DELETE", "r", "P2", None, "d"),
            ("a join refused", "POST", "r", "P3", mute, "d"),
            ("the room of another deployment", "POST", "r", "P1", mute, "e"),
        ]
        for label, method, room, puid, body, deployment in cases:
            with self.subTest(label, method=method):
                status, answer = self.participant(method, room, puid, body, deployment)
                self.assertEqual((status, answer["errorCode"]), not_found)
        self.assertEqual(self.participant("POST", "r", "p1", mute)[0], 204, "puids are compared ignoring case")
        self.assertEqual(self.participant("DELETE", "r", "P1")[0], 204)
        status, answer = self.participant("DELETE", "r", "P1")
        self.assertEqual((status, answer["errorCode"]), not_found, "a removed participant is no longer in the room")
        self.assertEqual(self.participant("POST", "r", "P1", mute)[0], 404)
        self.assertEqual(self.join("r", [{"puid": "P1", "hardMuted": False}])[0], 200)
        self.assertEqual(self.participant("POST", "r", "P1", mute)[0], 204, "a new join admits it again")

    def test_answer_controls_shape_later_answers(self):
        cases = [
            ({"roomId": "case"}, lambda a: a["roomId"] == "rOOM"),
            ({"roomId": "other"}, lambda a: a["roomId"] == "Room-other"),
            ({"roomId": "absent"}, lambda a: "roomId" not in a),
            ({"tokenless": ["P2"]}, lambda a: ["token" in p for p in a["participants"]] == [True, False]),
            ({"hardMuted": False}, lambda a: all("hardMuted" not in p for p in a["participants"])),
        ]
        for control, check in cases:
            with self.subTest(control):
                self.emulator.service("rtc/answer", control)
                status, answer = self.join("Room", [{"puid": "P1", "hardMuted": False}, {"puid": "P2", "hardMuted": False}])
                self.assertEqual(status, 200)
                self.assertTrue(check(answer), answer)

    def test_the_log_shows_tokens_as_their_owners(self):
        self.join("r", [{"puid": "P1", "hardMuted": False}])
        self.join("r", [{"puid": "P1", "hardMuted": False}], self.user)
        log = self.emulator.service("rtc/log", method="GET")["requests"]
        shown = [dict((k.lower(), v) for k, v in entry["headers"])["authorization"] for entry in log]
        self.assertEqual(shown, ["Bearer <client token>", "Bearer <user token of P1>"])
        self.assertNotIn(self.user_token, json.dumps(log))
        self.assertEqual(json.loads(log[0]["body"]), {"participants": [{"puid": "P1", "hardMuted": False}]})


class RtcAdminOverMedia(MediaServiceCase):
    async def test_tickets_admit_mutes_reach_the_participant_and_a_kick_bans_it(self):
        client = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="d"),
                  "Content-Type": "application/json"}
        body = json.dumps({"participants": [{"puid": "u1", "hardMuted": False}, {"puid": "u2", "hardMuted": False}]})
        status, _, data = support.request("POST", ROOM_PATH + "room-a", body=body.encode(), headers=client)
        self.assertEqual(status, 200)
        tickets = {p["puid"]: p["token"] for p in json.loads(data)["participants"]}
        sockets = {}
        for user in ("u1", "u2"):
            ws = await self.open()
            await ws.send_str(json.dumps(support.media_join(tickets[user], user)))
            self.assertEqual((await self.receive_json(ws))["status"], 0)
            sockets[user] = ws
        self.assertEqual((await self.receive_json(sockets["u1"]))["type"], "user_joined")

        for muted in (True, False):
            status, _, _ = support.request("POST", ROOM_PATH + "room-a/participants/u2",
                                           body=json.dumps({"hardMuted": muted}).encode(), headers=client)
            self.assertEqual(status, 204)
            self.assertEqual(await self.receive_json(sockets["u2"]),
                             {"type": "remote_mute_audio", "is_muted": 1 if muted else 0})

        status, _, _ = support.request("DELETE", ROOM_PATH + "room-a/participants/u2", headers=client)
        self.assertEqual(status, 204)
        self.assertEqual((await self.receive_json(sockets["u2"]))["type"], "kick_user")
        self.assertEqual(await self.receive_json(sockets["u1"]), {"type": "user_left", "user_token": "u2"})
        again = await self.open()
        await again.send_str(json.dumps(support.media_join(tickets["u2"], "u2")))
        self.assertEqual((await self.receive_json(again))["status"], 6, "the kicked user's ticket is refused")


if __name__ == "__main__":
    unittest.main()

"""The media service: its signalling WebSocket (services/mediaservice.py) and its media plane
(mediaplane.py), the latter driven by aiortc peer connections that answer the offer a client
writes from join_res, as the library's client does."""

import asyncio
import base64
import fractions
import json
import socket
import time
import unittest
from unittest import mock

import aiohttp

from backend_emulator.services import mediaservice
from tests.support import CONNECTION_ID, LOOPBACK, EmulatorTestCase, media_join

ROOM = "room-a"
JOIN_RES_MEMBERS = ["type", "user_token", "ssrc", "udp_port", "ssltcp_port", "tcp_port", "status", "maxaveragebitrate",
                    "ptime", "video_max_bitrate_p2p", "options", "ice", "fingerprint", "users", "ipv4", "ipv6",
                    "abort_on_inactivity"]


class RoomUrlTest(unittest.TestCase):
    def test_a_room_is_named_on_the_listener_or_on_the_runs_media_server_without_a_port(self):
        cases = [("", "wss://127.0.0.1:4431/media/a%2Fb%20c"),
                 ("x-use1.media.example.test", "wss://x-use1.media.example.test/media/a%2Fb%20c")]
        for host, url in cases:
            with self.subTest(host=host), mock.patch.object(mediaservice, "MEDIA_HOST", host):
                self.assertEqual(mediaservice.room_url("127.0.0.1:4431", "a/b c"), url)


class MediaServiceCase(EmulatorTestCase, unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.emulator.service("media/reset")
        # Started here, with a bound of its own: on a loaded machine the plane's start (aiortc's
        # import) outlasts the wait for a first join's answer.
        self.emulator.service("media/plane", timeout=120.0)
        self.session = aiohttp.ClientSession()
        self.sockets = []

    async def asyncTearDown(self):
        for ws in self.sockets:
            await ws.close()
        await self.session.close()
        self.emulator.service("media/reset")

    def ticket(self, user: str, room: str = ROOM, **knobs) -> str:
        return self.emulator.service("media/ticket", {"user": user, "room": room, **knobs})["ticket"]

    async def open(self, room: str = ROOM):
        ws = await self.session.ws_connect(f"wss://{LOOPBACK}:{self.emulator.port}/media/{room}", protocols=("wss",),
                                           ssl=self.emulator.ssl_context(), autoping=False)
        self.sockets.append(ws)
        return ws

    async def receive(self, ws, timeout=10.0) -> str:
        message = await asyncio.wait_for(ws.receive(), timeout)
        self.assertEqual(message.type, aiohttp.WSMsgType.TEXT, message)
        return message.data

    async def receive_json(self, ws) -> dict:
        return json.loads(await self.receive(ws))

    async def join(self, user: str, room: str = ROOM, **changes):
        """An open connection whose join was accepted, and its join_res."""
        ws = await self.open(room)
        await ws.send_str(json.dumps(media_join(self.ticket(user, room), user, **changes)))
        answer = await self.receive_json(ws)
        self.assertEqual((answer["type"], answer["status"]), ("join_res", 0), answer)
        return ws, answer

    def connections(self) -> list:
        return self.emulator.service("media/connections", method="GET")["connections"]

    def media_log(self) -> dict:
        return self.emulator.service("media/media", method="GET")


class SignallingTest(MediaServiceCase):
    async def test_a_join_is_answered_and_the_room_hears_of_joins_mutes_and_leaves(self):
        first, first_res = await self.join("u1")
        self.assertEqual(list(first_res)[:len(JOIN_RES_MEMBERS)], JOIN_RES_MEMBERS)
        self.assertEqual((first_res["user_token"], first_res["users"], first_res["ipv4"]), ("u1", [], "127.0.0.1"))
        self.assertTrue(first_res["fingerprint"]["fingerprint"].startswith("sha-256 "))
        self.assertGreater(first_res["udp_port"], 0)
        self.assertIn("sctp", first_res["options"])
        self.assertNotIn("reserved_audio_streams", first_res["options"], "no pool in this room")
        self.assertGreaterEqual(len(first_res["ice"]["pwd"]), 22)

        second, second_res = await self.join("u2")
        users = [json.loads(text) for text in second_res["users"]]
        self.assertEqual([(u["user_token"], u["ssrc"]["audio"]) for u in users], [("u1", first_res["ssrc"]["audio"])])
        joined = await self.receive_json(first)
        self.assertEqual((joined["type"], joined["user_token"], joined["ssrc"]["audio"], joined["status"]["is_muted"]),
                         ("user_joined", "u2", second_res["ssrc"]["audio"], 1))
        self.assertNotEqual(first_res["ice"]["ufrag"], second_res["ice"]["ufrag"])

        # Text that is no JSON object, however deep, changes nothing; the connection goes on.
        for junk in ("not json", "[1]", "{\"type\": 7}", "[" * 100000):
            await second.send_str(junk)
        await second.send_str(" ")
        self.assertEqual(await self.receive(second), " ")
        await second.send_str(json.dumps({"type": "MUTE_AUDIO", "is_muted": 0, "user_token": "u2", "reason_enum": 0}))
        self.assertEqual(await self.receive_json(first),
                         {"type": "mute_audio", "is_muted": 0, "user_token": "u2", "reason_enum": 0})
        # A message in another's name is not relayed: the next thing u1 hears is u2 leaving.
        await second.send_str(json.dumps({"type": "mute_audio", "is_muted": 1, "user_token": "u1"}))
        await second.send_str(json.dumps({"type": "user_left", "user_token": "u2"}))
        self.assertEqual(await self.receive_json(first), {"type": "user_left", "user_token": "u2"})

        third, third_res = await self.join("u3")
        self.assertEqual([json.loads(text)["user_token"] for text in third_res["users"]], ["u1"])
        for ws in (first, second, third):
            await ws.close()

        log = {c["user"]: c for c in self.connections()}
        join_text = log["u1"]["frames"][0]["text"]
        self.assertNotIn(self.ticket("u1"), json.dumps(log), "a ticket is logged as its owner only")
        self.assertEqual(list(json.loads(join_text))[:3], ["type", "ticket", "user_token"], "the join as sent")
        self.assertEqual(json.loads(join_text)["ticket"], "<ticket of u1>")
        self.assertEqual(log["u1"]["connection_id"], CONNECTION_ID)
        self.assertEqual([(f["from"], f["text"]) for f in log["u2"]["frames"][6:8]], [("client", " "), ("service", " ")])

    async def test_a_closed_connection_leaves_the_room_when_its_rejoin_window_ends(self):
        self.emulator.service("media/room", {"room": ROOM, "rejoin_window": 0.2})
        first, _ = await self.join("u1")
        second, _ = await self.join("u2")
        await self.receive_json(first)
        await second.close()
        self.assertEqual(await self.receive_json(first), {"type": "user_left", "user_token": "u2"})
        # The place is gone: joining again is a new arrival with new SSRCs.
        again, again_res = await self.join("u2")
        joined = await self.receive_json(first)
        self.assertEqual((joined["type"], joined["ssrc"]["audio"]), ("user_joined", again_res["ssrc"]["audio"]))
        await first.close()

    async def test_a_user_back_within_the_window_keeps_its_place_unannounced(self):
        first, first_res = await self.join("u1")
        second, second_res = await self.join("u2")
        await self.receive_json(first)
        await second.close()
        await self.until(lambda: any(c["user"] == "u2" and c["closed"] for c in self.connections()), "the close")
        back, back_res = await self.join("u2", connection_id="FEDCBA9876543210FEDCBA9876543210",
                                         options=media_join("", "")["options"] + ["echo"])
        self.assertEqual(back_res["ssrc"], second_res["ssrc"], "the same SSRCs")
        self.assertEqual([json.loads(u)["user_token"] for u in back_res["users"]], ["u1"])
        self.assertNotEqual(back_res["ice"]["ufrag"], second_res["ice"]["ufrag"], "a new media endpoint")
        # u1 heard nothing of it: the next thing it hears is u2's mute.
        await back.send_str(json.dumps({"type": "mute_audio", "is_muted": 0, "user_token": "u2", "reason_enum": 0}))
        self.assertEqual(await self.receive_json(first),
                         {"type": "mute_audio", "is_muted": 0, "user_token": "u2", "reason_enum": 0})
        self.assertEqual(await self.receive_json(back),
                         {"type": "mute_audio", "is_muted": 0, "user_token": "u2", "reason_enum": 0})
        # A user_left still leaves at once, with no window.
        await back.send_str(json.dumps({"type": "user_left", "user_token": "u2"}))
        self.assertEqual(await self.receive_json(first), {"type": "user_left", "user_token": "u2"})
        self.assertEqual([p["user"] for p in self.media_log()["participants"] if p["dtls"] != "closed"][:1], ["u1"])
        await first.close()

    async def until(self, condition, what: str, timeout: float = 20.0):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, f"waited too long for {what}")
            await asyncio.sleep(0.05)

    async def test_a_users_metadata_by_control_reaches_the_others(self):
        # u2's record by control, u3's emptied; u1 keeps the deployment's.
        self.emulator.service("media/metadata", {"room": ROOM, "user": "u2", "metadata": {"platform": "PS5", "k": "v"}})
        self.emulator.service("media/metadata", {"room": ROOM, "user": "u3", "metadata": {}})
        with self.assertRaises(Exception):
            self.emulator.service("media/metadata", {"room": ROOM, "user": "u2", "metadata": {"k": 1}})
        first, _ = await self.join("u1")
        second, second_res = await self.join("u2")
        joined = await self.receive_json(first)
        self.assertEqual((joined["user_token"], joined["metadata"]), ("u2", {"platform": "PS5", "k": "v"}))
        third, third_res = await self.join("u3")
        users = {record["user_token"]: record["metadata"] for record in map(json.loads, third_res["users"])}
        self.assertEqual(users, {"u1": {"platform": "ps5"}, "u2": {"platform": "PS5", "k": "v"}})
        self.assertEqual((await self.receive_json(first))["metadata"], {})
        for ws in (first, second, third):
            await ws.close()

    async def test_room_options_by_control(self):
        requested = media_join("", "")["options"] + ["dtx", "echo", "reserved_audio_streams"]
        cases = [
            # (name, room control, options in join_res)
            ("default", {}, ["subscribe", "dtx", "rtcp_rsize", "new_audio_only_reasons", "v2", "stt", "sctp",
                             "speaking", "echo"]),
            ("none", {"options": []}, ["subscribe", "rtcp_rsize", "new_audio_only_reasons", "v2"]),
            ("synchronous subscription, no data channel", {"options": ["sync_subscribe", "dtx", "speaking"]},
             ["subscribe", "dtx", "rtcp_rsize", "new_audio_only_reasons", "v2", "speaking", "sync_subscribe"]),
            ("a pool", {"options": ["reserved_audio_streams", "stt"], "reserved": 1},
             ["subscribe", "rtcp_rsize", "new_audio_only_reasons", "v2", "stt", "reserved_audio_streams"]),
        ]
        for name, control, expected in cases:
            with self.subTest(name):
                self.emulator.service("media/reset")
                self.emulator.service("media/room", {"room": ROOM, **control})
                ws, answer = await self.join("u1", options=requested)
                self.assertEqual(answer["options"], expected)
                await ws.close()
        for bad in ({"options": ["video"]}, {"options": "dtx"}, {"rejoin_window": -1}, {"rejoin_window": True}):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    self.emulator.service("media/room", {"room": ROOM, **bad})

    async def test_the_video_codec_list_is_the_rooms_by_control_else_the_joins(self):
        video = {"width": 320, "height": 240, "codecs": ["VP8", "H264"]}
        cases = [
            # (name, room control, the join's codecs, the "video" member of join_res)
            ("the join's", {}, ["VP8", "H264"], {"codecs": ["VP8", "H264"]}),
            ("none asked", {}, [], None),
            ("the room's", {"codecs": ["H264", "VP9"]}, ["VP8", "H264"], {"codecs": ["H264", "VP9"]}),
            ("the room offers none", {"codecs": []}, ["VP8", "H264"], None),
            ("back to the join's", {"codecs": None}, ["VP8"], {"codecs": ["VP8"]}),
        ]
        for name, control, asked, expected in cases:
            with self.subTest(name):
                if control:
                    self.assertEqual(self.emulator.service("media/room", {"room": ROOM, **control})["codecs"],
                                     control["codecs"])
                ws, answer = await self.join("u1", video={**video, "codecs": asked})
                self.assertEqual(answer.get("video"), expected)
                await ws.close()
        for bad in ({"codecs": "VP8"}, {"codecs": [""]}, {"codecs": [8]}):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    self.emulator.service("media/room", {"room": ROOM, **bad})

    async def test_a_crowded_room_lists_its_made_up_users_after_the_real_ones(self):
        self.assertEqual(self.emulator.service("media/room", {"room": ROOM, "crowd": 3})["crowd"], 3)
        first, _ = await self.join("u1")
        second, answer = await self.join("u2")
        users = [json.loads(text) for text in answer["users"]]
        self.assertEqual([user["user_token"] for user in users], ["u1", "crowd-0", "crowd-1", "crowd-2"])
        self.assertEqual(len({user["ssrc"]["audio"] for user in users}), 4)
        await first.close()
        await second.close()
        for bad in ({"crowd": -1}, {"crowd": True}, {"crowd": "3"}):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    self.emulator.service("media/room", {"room": ROOM, **bad})

    async def test_subscribes_with_an_id_are_answered_as_controlled(self):
        first, _ = await self.join("u1")
        second, _ = await self.join("u2")
        await self.receive_json(first)

        def subscribe(number, **changes):
            return json.dumps({"type": "subscribe", "sender_token": "u2", "audio": True, "video": False,
                               "message_id": number, **changes})

        # Not answered: id 0, and subscribes that do not fit the wire; a ping shows nothing came first.
        for text in (subscribe(0), subscribe(5, audio=1), subscribe(5, message_id=-1), subscribe(5, message_id=True),
                     subscribe(5, sender_token=None)):
            await first.send_str(text)
        await first.send_str(" ")
        self.assertEqual(await self.receive(first), " ")
        await first.send_str(subscribe(7))
        self.assertEqual(await self.receive_json(first), {"type": "subscribe_res", "status": 0, "message_id": 7})

        self.emulator.service("media/subscribe", {"action": "withhold", "user": "u1"})
        self.emulator.service("media/subscribe", {"action": "delay", "user": "u1"})
        self.emulator.service("media/subscribe", {"action": "status", "status": 2, "user": "u1"})
        for message_id in (8, 9, 10):
            await first.send_str(subscribe(message_id))
        self.assertEqual(await self.receive_json(first), {"type": "subscribe_res", "status": 2, "message_id": 10})
        self.assertEqual(self.emulator.service("media/subscribe", {"action": "release", "user": "u1"}), {"released": 1})
        self.assertEqual(await self.receive_json(first), {"type": "subscribe_res", "status": 0, "message_id": 9})
        await first.send_str(subscribe(11))
        self.assertEqual(await self.receive_json(first), {"type": "subscribe_res", "status": 0, "message_id": 11},
                         "the controls are spent; 8 is never answered")
        log = next(c for c in self.connections() if c["user"] == "u1")["subscribes"]
        self.assertEqual([(s["message_id"], s["action"]) for s in log],
                         [(7, "answer"), (8, "withhold"), (9, "delay"), (10, "status"), (11, "answer")])
        with self.assertRaises(Exception):
            self.emulator.service("media/subscribe", {"action": "later"})

    async def test_a_stray_answer_comes_first_and_the_own_answer_is_held(self):
        first, _ = await self.join("u1")
        second, _ = await self.join("u2")
        await self.receive_json(first)

        def subscribe(number):
            return json.dumps({"type": "subscribe", "sender_token": "u2", "audio": True, "video": True,
                               "message_id": number})

        # A stray control of the other user does not touch u1's subscribes.
        self.emulator.service("media/subscribe", {"action": "stray", "user": "u2"})
        self.emulator.service("media/subscribe", {"action": "stray", "user": "u1"})
        self.emulator.service("media/subscribe", {"action": "stray", "user": "u1", "message_id": 0})
        for message_id, stray in ((12, 1000012), (13, 0)):
            with self.subTest(message_id=message_id):
                await first.send_str(subscribe(message_id))
                self.assertEqual(await self.receive_json(first),
                                 {"type": "subscribe_res", "status": 0, "message_id": stray})
        # The own answers wait for a release; a ping shows nothing else came meanwhile.
        await first.send_str(" ")
        self.assertEqual(await self.receive(first), " ")
        self.assertEqual(self.emulator.service("media/subscribe", {"action": "release", "user": "u1"}), {"released": 2})
        for message_id in (12, 13):
            self.assertEqual(await self.receive_json(first),
                             {"type": "subscribe_res", "status": 0, "message_id": message_id})
        log = next(c for c in self.connections() if c["user"] == "u1")["subscribes"]
        self.assertEqual(log, [{"message_id": 12, "action": "stray", "stray_id": 1000012},
                               {"message_id": 13, "action": "stray", "stray_id": 0}])
        for bad in ({"message_id": -1}, {"message_id": 1 << 32}, {"message_id": True}, {"message_id": "5"},
                    {"user": ""}, {"user": 5}):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    self.emulator.service("media/subscribe", {"action": "stray", **bad})
        self.assertEqual(self.emulator.service("media/subscribe", {"action": "stray", "user": "u2", "count": 0}),
                         {"queued": 1}, "u2's control is still queued; a count of 0 queues nothing")

    async def test_audio_only_is_relayed_and_stored(self):
        first, _ = await self.join("u1")
        second, _ = await self.join("u2")
        await self.receive_json(first)
        for text in (json.dumps({"type": "audio_only", "is_audio_only": "1", "user_token": "u2", "reason_enum": 5}),
                     json.dumps({"type": "audio_only", "is_audio_only": 1, "user_token": "u2"})):
            await second.send_str(text)
        await second.send_str(json.dumps({"type": "Audio_Only", "is_audio_only": 0, "user_token": "u2",
                                          "reason_enum": 0}))
        self.assertEqual(await self.receive_json(first),
                         {"type": "audio_only", "is_audio_only": 0, "user_token": "u2", "reason_enum": 0})
        third, third_res = await self.join("u3")
        status = {json.loads(u)["user_token"]: json.loads(u)["status"] for u in third_res["users"]}
        self.assertEqual((status["u2"]["is_audio_only"], status["u2"]["reason_enum"]), (0, 0))
        self.assertEqual((status["u1"]["is_audio_only"], status["u1"]["reason_enum"]), (1, 6))

    async def test_a_second_join_of_a_user_takes_the_place_of_its_first(self):
        first, _ = await self.join("u1")
        stale, _ = await self.join("u2")
        self.assertEqual((await self.receive_json(first))["type"], "user_joined")
        fresh, fresh_res = await self.join("u2", options=media_join("", "")["options"] + ["echo"],
                                           connection_id="FEDCBA9876543210FEDCBA9876543210")
        self.assertEqual([json.loads(u)["user_token"] for u in fresh_res["users"]], ["u1"])
        self.assertEqual(await self.receive_json(first), {"type": "user_left", "user_token": "u2"})
        joined = await self.receive_json(first)
        self.assertEqual((joined["type"], joined["ssrc"]["audio"]), ("user_joined", fresh_res["ssrc"]["audio"]))
        self.assertIn("echo", fresh_res["options"])
        # The stale connection speaks for nobody; with echo the fresh one hears its own mute.
        await stale.send_str(json.dumps({"type": "mute_audio", "is_muted": 0, "user_token": "u2", "reason_enum": 0}))
        await fresh.send_str(json.dumps({"type": "mute_audio", "is_muted": 1, "user_token": "u2", "reason_enum": 2}))
        relayed = {"type": "mute_audio", "is_muted": 1, "user_token": "u2", "reason_enum": 2}
        self.assertEqual(await self.receive_json(first), relayed)
        self.assertEqual(await self.receive_json(fresh), relayed)

    async def test_refused_joins_carry_their_status_and_every_member(self):
        def forged(user, room):
            head, claims, _ = self.ticket(user, room).split(".")
            return f"{head}.{claims}.{base64.urlsafe_b64encode(b'x' * 256).decode().rstrip('=')}"

        cases = [
            # (name, setup, the join's changes, expected status)
            ("forged signature", None, lambda: {"ticket": forged("u9", ROOM)}, 3),
            ("expired ticket", None, lambda: {"ticket": self.ticket("u9", expires_in=-5)}, 3),
            ("another room's ticket", None, lambda: {"ticket": self.ticket("u9", "room-b")}, 3),
            ("a user token other than the ticket's", None, lambda: {"ticket": self.ticket("u8")}, 3),
            ("no ticket", None, lambda: {"ticket": ""}, 1),
            ("lower-case connection id", None, lambda: {"connection_id": CONNECTION_ID.lower()}, 1),
            ("options not texts", None, lambda: {"options": [1]}, 1),
            ("banned", ("media/ban", {"room": ROOM, "user": "u9"}), lambda: {}, 6),
            ("full", ("media/room", {"room": ROOM, "capacity": 0}), lambda: {}, 4),
            ("denied by control", ("media/join", {"action": "deny", "status": 2}), lambda: {}, 2),
            ("denied as unexpected", ("media/join", {"action": "deny", "status": 5, "user": "u9"}), lambda: {}, 5),
        ]
        for name, setup, changes, status in cases:
            with self.subTest(name):
                self.emulator.service("media/reset")
                if setup is not None:
                    self.emulator.service(*setup)
                ws = await self.open()
                join = media_join(self.ticket("u9"), "u9")
                join.update(changes())
                await ws.send_str(json.dumps(join))
                answer = await self.receive_json(ws)
                self.assertEqual(answer["status"], status)
                self.assertEqual(list(answer), JOIN_RES_MEMBERS)
                self.assertEqual((answer["ice"], answer["users"]), ({"servers": [], "ufrag": "", "pwd": ""}, []))
                await ws.send_str(" ")
                self.assertEqual(await self.receive(ws), " ", "a refused connection stays open")
                await ws.close()

    async def test_a_room_id_names_one_deployments_room(self):
        async def status(user, **knobs):
            ws = await self.open()
            await ws.send_str(json.dumps(media_join(self.ticket(user, **knobs), user)))
            answer = await self.receive_json(ws)
            await ws.close()
            return answer["status"]

        self.assertEqual(await status("u1", deployment="d1"), 0)
        self.assertEqual(await status("u2", deployment="d2"), 3, "another deployment's room of that id")
        self.assertEqual(await status("u3", deployment="d1"), 0)

    async def test_a_room_full_of_others_refuses_the_next(self):
        self.emulator.service("media/room", {"room": ROOM, "capacity": 1})
        first, _ = await self.join("u1")
        ws = await self.open()
        await ws.send_str(json.dumps(media_join(self.ticket("u2"), "u2")))
        self.assertEqual((await self.receive_json(ws))["status"], 4)
        # The same user joining again takes its own place, not another's.
        again, _ = await self.join("u1")
        self.assertEqual(self.connections()[0]["user"], "u1")
        for socket_ in (first, ws, again):
            await socket_.close()

    async def test_join_controls_withhold_or_answer_raw_text(self):
        self.emulator.service("media/join", {"action": "deny", "text": "not json"})
        self.emulator.service("media/join", {"action": "withhold"})
        ws = await self.open()
        await ws.send_str(json.dumps(media_join(self.ticket("u1"), "u1")))
        self.assertEqual(await self.receive(ws), "not json")
        withheld = await self.open()
        await withheld.send_str(json.dumps(media_join(self.ticket("u2"), "u2")))
        await withheld.send_str(" ")
        self.assertEqual(await self.receive(withheld), " ", "the pong is the first thing a withheld join hears")
        for socket_ in (ws, withheld):
            await socket_.close()

    async def test_a_transfer_moves_users_to_another_room_as_to_another_server(self):
        first, _ = await self.join("u1")
        second, _ = await self.join("u2")
        self.assertEqual((await self.receive_json(first))["type"], "user_joined")
        self.assertEqual(self.emulator.service("media/transfer", {"room": ROOM, "to": "room-b"}), {"sent": 2})
        for user, ws in (("u1", first), ("u2", second)):
            transfer = await self.receive_json(ws)
            self.assertEqual(list(transfer), ["type", "url", "ticket"])
            self.assertEqual(transfer["url"], f"wss://{LOOPBACK}:{self.emulator.port}/media/room-b")
            # The ticket admits its user to the other room while it is still in the first.
            moved = await self.open("room-b")
            await moved.send_str(json.dumps(media_join(transfer["ticket"], user)))
            answer = await self.receive_json(moved)
            self.assertEqual((answer["type"], answer["status"]), ("join_res", 0), user)
        rooms = {(c["room"], c["user"]) for c in self.connections() if c["closed"] is None}
        self.assertEqual(rooms, {(ROOM, "u1"), (ROOM, "u2"), ("room-b", "u1"), ("room-b", "u2")})
        self.assertNotIn("\"ticket\":\"eyJ", json.dumps(self.connections()), "the transfer's ticket is logged as its owner")

        # One user, with the target named outright.
        self.assertEqual(self.emulator.service("media/transfer", {"user": "u1", "to": "room-c", "url": "ws://elsewhere",
                                                                  "ticket": "t"}), {"sent": 2})
        self.assertEqual(await self.receive_json(first), {"type": "transfer", "url": "ws://elsewhere", "ticket": "t"})
        for payload in ({"to": "room-c"}, {"user": "u1"}, {"user": "u1", "to": "room-c", "url": 7}):
            with self.assertRaises(Exception, msg=payload):
                self.emulator.service("media/transfer", payload)

    async def test_connection_controls(self):
        ws, _ = await self.join("u1")
        text = json.dumps({"type": "kick_user", "reason": "room_unavailable \u20ac"})
        self.assertEqual(self.emulator.service("media/push", {"user": "u1", "text": text, "fragments": 3}), {"sent": 1})
        self.assertEqual(await self.receive(ws), text)
        self.emulator.service("media/push", {"user": "u1", "message": {"type": "network_status"}})
        self.assertEqual(await self.receive_json(ws), {"type": "network_status"})

        self.emulator.service("media/silence", {"user": "u1"})
        await ws.send_str(" ")
        self.emulator.service("media/silence", {"user": "u1", "silent": False})
        await ws.send_str(" ")
        self.assertEqual(await self.receive(ws), " ")
        frames = self.connections()[0]["frames"]
        self.assertEqual([f["from"] for f in frames[-3:]], ["client", "client", "service"], "the silent ping went unanswered")

        self.emulator.service("media/close", {"user": "u1", "code": 4001, "reason": "bye"})
        message = await asyncio.wait_for(ws.receive(), 10)
        self.assertEqual((message.type, message.data, message.extra), (aiohttp.WSMsgType.CLOSE, 4001, "bye"))
        await ws.close()

        aborted, _ = await self.join("u2")
        self.emulator.service("media/abort", {"user": "u2"})
        message = await asyncio.wait_for(aborted.receive(), 10)
        self.assertIn(message.type, (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR))

        self.emulator.service("media/refuse", {"status": 503})
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.open()
        self.assertEqual(refused.exception.status, 503)
        again, _ = await self.join("u3")
        await again.close()


def _patched_host_addresses(use_ipv4: bool, use_ipv6: bool) -> list:
    return [LOOPBACK]


def offer_from(join_res: dict, streams: list, data: bool = True) -> str:
    """The offer the library's client writes from join_res: the service as ICE-lite, one host
    (127.0.0.1), an audio section naming `streams` [(name, ssrc)] and, with data, the
    application section."""
    sections = ["audio"] + (["application"] if data else [])
    candidates = [f"a=candidate:0 1 UDP 2122318079 127.0.0.1 {join_res['udp_port']} typ host",
                  f"a=candidate:0 1 ssltcp 1350566143 127.0.0.1 {join_res['ssltcp_port']} typ host"]
    lines = ["v=0", "o=- 4497464085605897243 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=ice-lite",
             "a=msid-semantic:WMS *", "a=group:BUNDLE " + " ".join(sections),
             f"a=ice-ufrag:{join_res['ice']['ufrag']}", f"a=ice-pwd:{join_res['ice']['pwd']}",
             f"a=fingerprint:{join_res['fingerprint']['fingerprint']}", "a=setup:actpass",
             "m=audio 9 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=rtcp-mux",
             "a=rtcp-rsize", f"a=ptime:{join_res['ptime']}", "a=sendrecv" if streams else "a=inactive",
             "a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level", "a=rtpmap:100 opus/48000/2",
             "a=fmtp:100 minptime=10;useinbandfec=1;usedtx=0", "a=rtcp-fb:100 transport-cc"]
    for name, ssrc in streams:
        lines += [f"a=ssrc:{ssrc} cname:{name}", f"a=ssrc:{ssrc} msid:{name} audio-{name}"]
    lines += ["a=mid:audio"] + candidates
    if data:
        lines += ["m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "c=IN IP4 0.0.0.0", "a=setup:actpass",
                  "a=sctp-port:5000", "a=max-message-size:262144", "a=mid:application"] + candidates
    return "".join(line + "\r\n" for line in lines)


def stream_name(user: str) -> str:
    return base64.b64encode(user.encode("utf-8")).decode("ascii")


class MediaPlaneTest(MediaServiceCase):
    """Two clients in a room, each an aiortc peer connection answering its offer."""

    async def asyncSetUp(self):
        await super().asyncSetUp()
        # aioice leaves the loopback address out of a client's candidates; here it is the only one.
        patcher = mock.patch("aioice.ice.get_host_addresses", _patched_host_addresses)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.peers = []

    async def asyncTearDown(self):
        for pc in self.peers:
            await pc.close()
        await super().asyncTearDown()

    async def connect(self, ws, join_res: dict, streams: list, tone: bool = False, fingerprint=None):
        """An aiortc peer connection answering the client's offer, its join_update sent; returns
        (peer connection, negotiated data channel, received audio tracks)."""
        from aiortc import RTCPeerConnection, RTCSessionDescription
        pc = RTCPeerConnection()
        self.peers.append(pc)
        tracks = []
        pc.on("track", tracks.append)
        await pc.setRemoteDescription(RTCSessionDescription(offer_from(join_res, streams), "offer"))
        if tone:
            pc.addTrack(ToneTrack())
        channel = pc.createDataChannel("data", negotiated=True, id=1)
        await pc.setLocalDescription(await pc.createAnswer())
        own = next(line for line in pc.localDescription.sdp.split("\r\n") if line.startswith("a=fingerprint:"))
        await ws.send_str(json.dumps({"type": "join_update", "fingerprint": fingerprint or own[len("a=fingerprint:"):]}))
        return pc, channel, tracks

    async def until(self, condition, what: str, timeout: float = 20.0):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, f"waited too long for {what}")
            await asyncio.sleep(0.05)

    def participant(self, user: str) -> dict:
        return next(p for p in self.media_log()["participants"] if p["user"] == user)

    async def test_a_tone_and_data_pass_between_two_clients(self):
        first, first_res = await self.join("u1")
        second, second_res = await self.join("u2")
        self.assertEqual((await self.receive_json(first))["type"], "user_joined")
        a_ssrc, b_ssrc = first_res["ssrc"]["audio"], second_res["ssrc"]["audio"]
        pc_a, channel_a, _ = await self.connect(first, first_res, [(stream_name("u2"), b_ssrc)], tone=True)
        pc_b, channel_b, tracks_b = await self.connect(second, second_res, [(stream_name("u1"), a_ssrc)])
        await self.until(lambda: channel_a.readyState == "open" and channel_b.readyState == "open", "the data channels")

        received = asyncio.get_running_loop().create_future()
        channel_b.on("message", lambda data: received.done() or received.set_result(data))
        channel_a.send(bytes.fromhex("0003 0002 7538") + bytes.fromhex("0001 0005") + b"hello")
        self.assertEqual(await asyncio.wait_for(received, 10),
                         bytes.fromhex("0002 0002") + b"u1" + bytes.fromhex("0001 0005") + b"hello")

        await self.until(lambda: tracks_b, "u2's audio track")
        frequency = await dominant_frequency(tracks_b[0])
        self.assertAlmostEqual(frequency, 1000, delta=50)
        receiver = next(t.receiver for t in pc_b.getTransceivers() if t.kind == "audio")
        self.assertIn(a_ssrc, [s.source for s in receiver.getSynchronizationSources()],
                      "forwarded under the sender's assigned SSRC")

        log = {p["user"]: p for p in self.media_log()["participants"]}
        for user in ("u1", "u2"):
            self.assertGreater(log[user]["checks"]["answered"], 0)
            self.assertEqual(log[user]["checks"]["refused"], 0)
            self.assertIsNotNone(log[user]["checks"]["nominated"])
            self.assertEqual(log[user]["dtls"], "matched")
        self.assertGreater(log["u2"]["rtp_out"].get(str(a_ssrc), 0), 0)
        self.assertEqual(self.media_log()["data"][0]["from"], "u1")
        self.assertEqual(self.media_log()["data"][0]["to"], ["u2"])

    async def test_a_certificate_other_than_join_updates_fingerprint_is_refused(self):
        ws, join_res = await self.join("u1")
        wrong = "sha-256 " + ":".join(["AB"] * 32)
        pc, _, _ = await self.connect(ws, join_res, [], fingerprint=wrong)
        await self.until(lambda: self.participant("u1")["dtls"] not in ("handshaking", "waiting for join_update"),
                         "the DTLS verdict")
        self.assertEqual(self.participant("u1")["dtls"], "mismatch")
        self.assertGreater(self.participant("u1")["checks"]["answered"], 0)

    async def test_in_a_reserved_pool_a_speaker_comes_on_a_pool_stream_the_mapping_names(self):
        pool = self.emulator.service("media/room", {"room": ROOM, "reserved": 2})["pool"]
        options = media_join("", "")["options"] + ["reserved_audio_streams"]
        first, first_res = await self.join("u1", options=options)
        self.assertEqual(first_res["reserved_audio_streams"], [{"ssrc": ssrc} for ssrc in pool])
        self.assertTrue(all(0 < ssrc <= 0x7FFFFFFF for ssrc in pool), "the wire's pool SSRCs are int32")
        second, second_res = await self.join("u2", options=options)
        self.assertEqual((await self.receive_json(first))["type"], "user_joined")
        streams = [(f"ReservedPoolStream_{ssrc}", ssrc) for ssrc in pool]
        pc_a, _, tracks_a = await self.connect(first, first_res, streams)
        await self.connect(second, second_res, streams, tone=True)
        mapping = await self.receive_json(first)
        self.assertEqual(mapping["type"], "audio_streams_mapping")
        self.assertEqual(list(mapping["mapping"].values()), ["u2"])
        pool_ssrc = int(next(iter(mapping["mapping"])))
        self.assertIn(pool_ssrc, pool)
        await self.until(lambda: tracks_a, "u1's audio track")
        self.assertAlmostEqual(await dominant_frequency(tracks_a[0]), 1000, delta=50)
        receiver = next(t.receiver for t in pc_a.getTransceivers() if t.kind == "audio")
        self.assertEqual([s.source for s in receiver.getSynchronizationSources()], [pool_ssrc])

        await second.send_str(json.dumps({"type": "user_left", "user_token": "u2"}))
        messages = [await self.receive_json(first), await self.receive_json(first)]
        self.assertIn({"type": "audio_streams_mapping", "mapping": {}}, messages, "the speaker's stream is freed")


class StunAnswererTest(MediaServiceCase):
    """The ICE-lite answerer seen from a raw UDP socket."""

    async def test_checks_signed_with_the_service_password_are_answered_and_others_refused(self):
        from aioice import stun
        ws, join_res = await self.join("u1")
        ufrag, password = join_res["ice"]["ufrag"], join_res["ice"]["pwd"].encode("ascii")
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.settimeout(10)
        self.addCleanup(sock.close)
        sock.bind((LOOPBACK, 0))

        def check(username: str, key: bytes):
            request = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
            request.attributes["USERNAME"] = username
            request.attributes["ICE-CONTROLLING"] = 1
            request.add_message_integrity(key)
            sock.sendto(bytes(request), (LOOPBACK, join_res["udp_port"]))
            return sock.recvfrom(2048)[0]

        # Undecodable datagrams are counted and dropped, a binding request whose PRIORITY is one
        # byte long among them (aioice's decoder fails on it with struct.error); the answerer goes on.
        short_priority = bytes.fromhex("0001 0008 2112A442") + bytes(12) + bytes.fromhex("0024 0001 00000000")
        for junk in (short_priority, b"\x01" + bytes(30), b"\x99" * 40):
            sock.sendto(junk, (LOOPBACK, join_res["udp_port"]))
        cases = [("the service's ufrag and password", f"{ufrag}:client", password, stun.Class.RESPONSE, None),
                 ("a wrong password", f"{ufrag}:client", b"wrong-password-000000000", stun.Class.ERROR, 401),
                 ("an unknown ufrag", "nobody:client", password, stun.Class.ERROR, 401)]
        for name, username, key, kind, code in cases:
            with self.subTest(name):
                answer = await asyncio.get_running_loop().run_in_executor(None, check, username, key)
                message = stun.parse_message(answer, integrity_key=password if code is None else None)
                self.assertEqual(message.message_class, kind)
                if code is None:
                    self.assertEqual(message.attributes["XOR-MAPPED-ADDRESS"], sock.getsockname())
                    self.assertIn("MESSAGE-INTEGRITY", message.attributes)
                else:
                    self.assertEqual(message.attributes["ERROR-CODE"][0], code)
        self.assertEqual(self.media_log()["stray"], 3)
        checks = self.media_log()["participants"][0]["checks"]
        self.assertEqual((checks["answered"], checks["refused"]), (1, 1))

        # By control the plane answers nothing, not even a refusal; then answers again.
        self.emulator.service("media/stun", {"answer": False, "user": "u1"})
        request = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
        request.attributes["USERNAME"] = f"{ufrag}:client"
        request.add_message_integrity(password)
        sock.sendto(bytes(request), (LOOPBACK, join_res["udp_port"]))
        deadline = time.monotonic() + 10
        while self.media_log()["participants"][0]["checks"]["ignored"] == 0:
            self.assertLess(time.monotonic(), deadline)
            await asyncio.sleep(0.02)
        self.emulator.service("media/stun", {"answer": True, "user": "u1"})
        answer = await asyncio.get_running_loop().run_in_executor(None, check, f"{ufrag}:client", password)
        self.assertEqual(stun.parse_message(answer, integrity_key=password).message_class, stun.Class.RESPONSE)
        checks = self.media_log()["participants"][0]["checks"]
        self.assertEqual((checks["answered"], checks["ignored"]), (2, 1), "the ignored check got no answer")
        await ws.close()


class ToneTrack:
    """A 1 kHz tone in 20 ms frames, paced in real time (an aiortc audio track)."""

    kind = "audio"

    def __new__(cls):
        from aiortc.mediastreams import MediaStreamTrack

        class _Tone(MediaStreamTrack):
            kind = "audio"

            def __init__(self):
                super().__init__()
                self._samples = 0
                self._start = None

            async def recv(self):
                import av
                import numpy
                if self._start is None:
                    self._start = time.monotonic()
                wait = self._start + self._samples / 48000 - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                t = (numpy.arange(960) + self._samples) / 48000
                pcm = (numpy.sin(2 * numpy.pi * 1000 * t) * 8000).astype(numpy.int16).reshape(1, -1)
                frame = av.AudioFrame.from_ndarray(pcm, format="s16", layout="mono")
                frame.sample_rate = 48000
                frame.pts = self._samples
                frame.time_base = fractions.Fraction(1, 48000)
                self._samples += 960
                return frame

        return _Tone()


async def dominant_frequency(track, frames: int = 25) -> float:
    """The strongest frequency of `frames` received frames that are not silent."""
    import numpy
    samples = []
    while len(samples) < frames:
        frame = await asyncio.wait_for(track.recv(), 10)
        pcm = frame.to_ndarray().reshape(-1, len(frame.layout.channels))[:, 0].astype(numpy.float64)
        if numpy.abs(pcm).max() > 500:
            samples.append((pcm, frame.sample_rate))
    pcm = numpy.concatenate([s for s, _ in samples])
    spectrum = numpy.abs(numpy.fft.rfft(pcm * numpy.hanning(len(pcm))))
    return float(numpy.argmax(spectrum) * samples[0][1] / len(pcm))


if __name__ == "__main__":
    unittest.main()

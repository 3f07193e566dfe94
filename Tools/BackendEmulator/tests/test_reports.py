import json

from . import support

GOOD = {"reportingPlayerId": "Reporter-1", "reportedPlayerId": "target", "reportingPlayerPlatform": "LINUX",
        "time": "2024-02-29T13:05:09.007Z", "reasonId": 7, "message": "m", "context": "{\"a\": 1}"}


class Reports(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("reports/reset")
        self.user = "Bearer " + self.emulator.mint_token("user", user="reporter-1")
        self.client = "Bearer " + self.emulator.mint_token("client")

    def post(self, document, auth, content_type="application/json"):
        body = document if isinstance(document, bytes) else json.dumps(document).encode()
        return support.request("POST", "/reports/v1/report/", body=body,
                               headers={"Authorization": auth, "Content-Type": content_type})[0]

    def received(self):
        return self.emulator.service("reports/received", method="GET")["reports"]

    def test_takes_a_report_of_the_tokens_user_or_any_with_a_client_token(self):
        self.assertEqual(self.post(GOOD, self.user), 204)
        self.assertEqual(self.post(dict(GOOD, reportingPlayerId=""), self.client), 204)
        reports = self.received()
        self.assertEqual([json.loads(entry["body"]) for entry in reports], [GOOD, dict(GOOD, reportingPlayerId="")])
        self.assertIn(["Authorization", self.user], reports[0]["headers"])

    def test_refuses_bodies_that_break_the_table(self):
        cases = [
            ({**GOOD, "reportingPlayerId": "someone-else"}, self.user, 403),
            ({**GOOD, "reasonId": 0}, self.user, 400),
            ({**GOOD, "reasonId": "7"}, self.user, 400),
            ({**GOOD, "reasonId": True}, self.user, 400),
            ({**GOOD, "reportedPlayerId": ""}, self.user, 400),
            ({**GOOD, "time": "yesterday"}, self.user, 400),
            ({**GOOD, "message": "x" * 513}, self.user, 400),
            ({**GOOD, "message": "\U0001F600" * 257}, self.user, 400),
            ({**GOOD, "context": {"a": 1}}, self.user, 400),
            ({**GOOD, "context": "{a"}, self.user, 400),
            ({**GOOD, "extra": 1}, self.user, 400),
            ({k: v for k, v in GOOD.items() if k != "time"}, self.user, 400),
            (b"[]", self.client, 400),
            (GOOD, "Bearer made-up", 401),
        ]
        for document, auth, status in cases:
            with self.subTest(document=document):
                self.assertEqual(self.post(document, auth), status)
        self.assertEqual(self.post(GOOD, self.user, content_type="text/plain"), 400)
        self.assertEqual(self.post({**GOOD, "message": "\U0001F600" * 256}, self.user), 204)
        self.assertEqual(len(self.received()), 1)

import json
from urllib.parse import urlencode

from . import support

PATH = "/telemetry/data"
QUERY = [("AppID", "app"), ("AppVersion", "1.0-1"), ("AppEnvironment", "sandbox"), ("UserID", "PU-1"),
         ("UploadType", "defaultevents"), ("SessionID", "S1")]
EVENTS = [{"EventName": "BeginSession", "DateOffset": "+00:00:01.000", "Source": "client"},
          {"EventName": "Usage.Heartbeat", "Source": "client"}]


class Uploads(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("telemetry/reset")
        self.token = self.emulator.mint_token("user", user="pu-1")

    def send(self, body, query=QUERY, token=None, content_type="application/json"):
        headers = {"Content-Type": content_type}
        if token != "":
            headers["Authorization"] = f"Bearer {token or self.token}"
        raw = body if isinstance(body, bytes) else json.dumps(body).encode()
        status, _, _ = support.request("POST", PATH + "?" + urlencode(query), body=raw, headers=headers)
        return status

    def uploads(self):
        return self.emulator.service("telemetry/uploads", method="GET")["uploads"]

    def test_uploads_are_kept_in_order_with_their_owner(self):
        self.assertEqual(self.send({"Events": EVENTS}), 204)
        self.assertEqual(self.send({"Events": []}), 204)
        uploads = self.uploads()
        self.assertEqual([(u["query"], u["owner"], u["events"]) for u in uploads],
                         [(dict(QUERY), "pu-1", EVENTS), (dict(QUERY), "pu-1", [])])
        self.assertNotIn(self.token, json.dumps(uploads))
        summary = self.emulator.service("telemetry/summary")["text"].splitlines()
        self.assertEqual(summary[0], "POST " + urlencode(QUERY) + " | Authorization=Bearer <pu-1> | Content-Type=application/json")
        self.assertEqual(summary[1:3], ["  BeginSession: DateOffset=+00:00:01.000 Source=client", "  Usage.Heartbeat: Source=client"])
        self.emulator.service("telemetry/reset")
        self.assertEqual(self.uploads(), [])

    def test_refusals(self):
        other = self.emulator.mint_token("user", user="pu-2")
        client = self.emulator.mint_token("client")
        for token in ("", "forged", other, client):
            with self.subTest(token=token):
                self.assertEqual(self.send({"Events": []}, token=token), 401)
        swapped = [QUERY[1], QUERY[0]] + QUERY[2:]
        for body, query, content_type in (({"Events": []}, QUERY[:-1], "application/json"),
                                          ({"Events": []}, swapped, "application/json"),
                                          ({"Events": []}, QUERY + [("AppID", "again")], "application/json"),
                                          ({"Events": []}, QUERY, "application/json; charset=utf-8"),
                                          (b"not json", QUERY, "application/json"),
                                          ({"Events": [{}]}, QUERY, "application/json"),
                                          ([], QUERY, "application/json")):
            with self.subTest(body=body, query=query, content_type=content_type):
                self.assertEqual(self.send(body, query=query, content_type=content_type), 400)
        self.assertEqual(self.uploads(), [])

    def test_a_token_good_for_another_deployment_than_its_grant_named_is_refused(self):
        elsewhere = self.emulator.mint_token("user", user="pu-1", deployment="d-2", grant_deployment="d-1")
        self.assertEqual(self.send({"Events": EVENTS}, token=elsewhere), 403)
        here = self.emulator.mint_token("user", user="pu-1", deployment="d-1", grant_deployment="d-1")
        self.assertEqual(self.send({"Events": EVENTS}, token=here), 204)
        self.assertEqual(len(self.uploads()), 1)

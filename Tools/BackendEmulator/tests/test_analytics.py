import json
from urllib.parse import urlencode

from . import support

QUERY = {"SessionID": "S1", "AppID": "DEVERE.PhaseRelease.ReleaseBuild", "AppVersion": "1.0", "UserID": "",
         "AppEnvironment": "Production", "UploadType": "sdkevents"}
CONTENT_TYPE = "application/json; charset=utf-8"
EVENTS = {"Events": [{"EventName": "First", "DateOffset": "+00:00:00.000", "n": 1}]}


class Analytics(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("analytics/reset")

    def post(self, base="/analytics/", query=None, body=None, content_type=CONTENT_TYPE, auth=None):
        headers = {"Content-Type": content_type}
        if auth:
            headers["Authorization"] = auth
        body = json.dumps(EVENTS).encode() if body is None else body
        path = base + "deviraziro/api/v1/public/data?" + urlencode(QUERY if query is None else query)
        return support.request("POST", path, body=body, headers=headers)[0]

    def uploads(self):
        return self.emulator.service("analytics/uploads", method="GET")["uploads"]

    def test_keeps_each_upload_with_the_base_it_reached_and_shows_tokens_by_owner(self):
        client = "Bearer " + self.emulator.mint_token("client")
        self.assertEqual(self.post(), 204)
        self.assertEqual(self.post(base="/analytics/moved/", auth=client), 204)
        uploads = self.uploads()
        self.assertEqual([upload["base"] for upload in uploads], ["/analytics/", "/analytics/moved/"])
        self.assertEqual(uploads[0]["events"], EVENTS["Events"])
        self.assertEqual(uploads[0]["query"], QUERY)
        self.assertEqual(uploads[1]["headers"]["Authorization"], "Bearer <client token>")
        lines = self.emulator.service("analytics/summary")["text"].split("\n")
        self.assertEqual(len(lines), 4)
        self.assertTrue(lines[0].startswith("POST SessionID=S1&AppID="), lines[0])
        self.assertTrue(lines[0].endswith(" | at=/analytics/"), lines[0])
        self.assertIn(" | Authorization=Bearer <client token> | ", lines[2])
        self.assertTrue(lines[2].endswith(" | at=/analytics/moved/"), lines[2])
        self.assertEqual(lines[1], "  First: DateOffset=+00:00:00.000 n=1")

    def test_refuses_uploads_that_break_the_wire_form(self):
        cases = [
            ({"query": {k: v for k, v in QUERY.items() if k != "UploadType"}}, 400),
            ({"content_type": "application/json"}, 400),
            ({"body": b"{\"Events\":["}, 400),
            ({"body": b"{\"Events\":[{\"Name\":\"x\"}]}"}, 400),
            ({"body": b"[]"}, 400),
            ({"auth": "Bearer made-up"}, 401),
            ({"base": "/analytics/two/levels/"}, 404),
        ]
        for arguments, status in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.post(**arguments), status)
        self.assertEqual(self.uploads(), [])

    def test_a_client_token_of_another_deployment_than_the_events_is_refused(self):
        def events(*deployments):
            return json.dumps({"Events": [{"EventName": "E", "DeploymentId": d} for d in deployments]}).encode()

        def client(**fields):
            return "Bearer " + self.emulator.mint_token("client", **fields)

        cases = [
            ("the events' deployment", {"deployment": "d-1"}, events("d-1", "d-1"), 204),
            ("another deployment than the events'", {"deployment": "d-2"}, events("d-1"), 403),
            ("events of two deployments", {"deployment": "d-1"}, events("d-1", "d-2"), 403),
            ("no deployment in the events, the grant's", {"deployment": "d-1", "grant_deployment": "d-1"}, None, 204),
            ("no deployment in the events, not the grant's", {"deployment": "d-2", "grant_deployment": "d-1"}, None, 403),
        ]
        for label, fields, body, status in cases:
            with self.subTest(label):
                self.assertEqual(self.post(body=body, auth=client(**fields)), status)
        self.assertEqual(self.post(body=events("d-1")), 204, "an anonymous upload names no deployment of its own")
        legacy = {k: v for k, v in QUERY.items() if k not in ("AppEnvironment", "UploadType")}
        for deployment, status in (("d-1", 204), ("d-2", 403)):
            query = urlencode(dict(legacy, EventName="E", AttributeName0="DeploymentId", AttributeValue0=deployment))
            got = support.request("GET", "/analytics/SendEvent.1?" + query,
                                  headers={"Authorization": client(deployment="d-1")})[0]
            self.assertEqual(got, status)
        self.assertEqual(len(self.uploads()), 4)

import http.client
import json
import socket
import time

from backend_emulator.control import ControlError, answer

from . import support


class ScriptedAnswers(support.EmulatorTestCase):
    def test_scripted_answers_come_in_order_each_once_then_the_route_answers_again(self):
        path = "/test/status/{code}"
        self.assertEqual(self.emulator.script("GET", path, [answer(503)]), 1)
        self.assertEqual(self.emulator.script("GET", path, [answer(200, "second")]), 2)
        got = [support.request("GET", "/test/status/201?body=own")[::2] for _ in range(3)]
        self.assertEqual(got, [(503, b""), (200, b"second"), (201, b"own")])
        self.assertEqual(self.emulator.counts(), {"GET /test/status/{code}": 2,
                                                  "* /test/status/{code}": 1})

    def test_a_script_needs_no_route_and_matches_by_verb_and_pattern(self):
        self.emulator.script("PUT", "/v1/items/{id}", [answer(204), answer(200, json={"id": 9})])
        cases = [("PUT", "/v1/items/7/extra", 404, b""),
                 ("GET", "/v1/items/7", 404, b""),
                 ("PUT", "/v1/items/7", 204, b""),
                 ("PUT", "/v1/items/9", 200, b'{"id": 9}'),
                 ("PUT", "/v1/items/9", 404, b"")]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                got_status, _, got_body = support.request(method, path)
                self.assertEqual(got_status, status)
                if status != 404:
                    self.assertEqual(got_body, body)
        self.assertEqual(self.emulator.counts(), {"PUT /v1/items/{id}": 2})

    def test_scripted_headers_bodies_and_content_types(self):
        self.emulator.script("*", "/s", [
            answer(200, "text", headers={"X-A": "1", "Content-Type": "text/csv"}),
            answer(201, headers=[["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]],
                   body_base64="AP8="),
            answer(202, json=[1, "two"]),
        ])
        cases = [(200, b"text", "text/csv", ("X-A", ["1"])),
                 (201, b"\x00\xff", "application/octet-stream", ("Set-Cookie", ["a=1", "b=2"])),
                 (202, b'[1, "two"]', "application/json", None)]
        for status, body, content_type, header in cases:
            with self.subTest(status=status):
                got_status, got_headers, got_body = support.request("GET", "/s")
                self.assertEqual((got_status, got_body), (status, body))
                self.assertEqual(support.header_values(got_headers, "Content-Type"),
                                 [content_type])
                if header:
                    self.assertEqual(support.header_values(got_headers, header[0]), header[1])

    def test_scripted_delay_close_and_hang(self):
        self.emulator.script("GET", "/s", [
            answer(200, "late", delay=0.3),
            answer(200, "0123456789", action="close_mid_body", cut_after=4),
            answer(action="hang"),
        ])
        started = time.monotonic()
        self.assertEqual(support.request("GET", "/s")[::2], (200, b"late"))
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        connection = self.emulator.connection(timeout=5)
        connection.request("GET", "/s")
        with self.assertRaises(http.client.IncompleteRead) as raised:
            connection.getresponse().read()
        self.assertEqual(raised.exception.partial, b"0123")
        connection.close()

        with self.assertRaises(socket.timeout):
            support.request("GET", "/s", timeout=0.5)

    def test_a_rejected_script_queues_nothing(self):
        with self.assertRaises(ControlError):
            self.emulator.script("GET", "/test/status/{code}", [answer(500), answer(700)])
        self.assertEqual(support.request("GET", "/test/status/200")[0], 200)

    def test_malformed_scripts_are_refused_with_a_reason(self):
        good = answer(200)
        cases = [
            ({"method": "G T", "path": "/a", "answers": [good]}, "method"),
            ({"method": "GET", "path": "a", "answers": [good]}, "starts with '/'"),
            ({"method": "GET", "path": "/__control/reset", "answers": [good]}, "cannot be scripted"),
            ({"method": "GET", "path": "/a", "answers": []}, "non-empty"),
            ({"method": "GET", "path": "/a", "answers": [good], "extra": 1}, "a script is"),
            ({"method": "GET", "path": "/a", "answers": [{"stauts": 200}]}, "unknown answer fields"),
            ({"method": "GET", "path": "/a", "answers": [{"status": 700}]}, "status"),
            ({"method": "GET", "path": "/a", "answers": [{"status": "200"}]}, "status"),
            ({"method": "GET", "path": "/a", "answers": [{"body": "x", "json": 1}]}, "at most one"),
            ({"method": "GET", "path": "/a", "answers": [{"body": 5}]}, "body is text"),
            ({"method": "GET", "path": "/a", "answers": [{"body_base64": "*"}]}, "Base64"),
            ({"method": "GET", "path": "/a", "answers": [{"delay": -1}]}, "delay"),
            ({"method": "GET", "path": "/a", "answers": [{"in_flight": 2.5}]}, "in_flight"),
            ({"method": "GET", "path": "/a", "answers": [{"in_flight": 65}]}, "in_flight"),
            ({"method": "GET", "path": "/a", "answers": [{"action": "explode"}]}, "action"),
            ({"method": "GET", "path": "/a", "answers": [{"body": "x", "cut_after": 0}]},
             "cut_after belongs"),
            ({"method": "GET", "path": "/a",
              "answers": [{"body": "xy", "action": "close_mid_body", "cut_after": 2}]}, "cut_after"),
            ({"method": "GET", "path": "/a", "answers": [{"action": "close_mid_body"}]},
             "needs a body"),
            ({"method": "GET", "path": "/a", "answers": [{"headers": {"X": "a\r\nB: c"}}]},
             "cannot be sent"),
            ({"method": "GET", "path": "/a", "answers": [{"headers": [["X"]]}]}, "pair"),
        ]
        for payload, reason in cases:
            with self.subTest(payload=payload):
                status, body = self._control("POST", "script", json.dumps(payload).encode())
                self.assertEqual(status, 400)
                self.assertIn(reason, json.loads(body)["error"])
        self.assertEqual(self._control("POST", "script", b"{not json")[0], 400)
        self.assertEqual(support.request("GET", "/a")[0], 404)

    def test_unknown_control_names_and_wrong_verbs(self):
        self.assertEqual(self._control("GET", "nothing")[0], 404)
        self.assertEqual(self._control("GET", "reset")[0], 405)

    def _control(self, method, name, body=None):
        connection = self.emulator.connection()
        try:
            connection.request(method, "/__control/" + name, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()


class RequestLog(support.EmulatorTestCase):
    def test_the_log_records_each_request_as_sent_in_order(self):
        support.request("PATCH", "/test/echo?x=%2F&x=2&flag", body="h\u00e9".encode(),
                        headers={"X-Trace": "t-1"})
        support.request("POST", "/test/status/201/..%2Fodd", body=b"\xff\x00")
        support.request("GET", "/test/status/200", listener="http")
        first, second, third = self.emulator.requests()
        self.assertEqual([e["seq"] for e in (first, second, third)], [1, 2, 3])
        self.assertEqual({k: first[k] for k in ("method", "path", "query", "body", "route")},
                         {"method": "PATCH", "path": "/test/echo", "query": "x=%2F&x=2&flag",
                          "body": "h\u00e9", "route": "* /test/echo"})
        self.assertIn(["X-Trace", "t-1"], first["headers"])
        self.assertIn(["Content-Length", "3"], first["headers"])
        self.assertEqual((second["path"], second["query"], second["body"], second["body_base64"]),
                         ("/test/status/201/..%2Fodd", "", None, "/wA="))
        self.assertEqual(third["route"], "* /test/status/{code}")
        self.assertEqual(self.emulator.counts(), {"* /test/echo": 1, "* /test/status/{code}": 1})

    def test_control_requests_are_not_logged(self):
        self.emulator.counts()
        self.emulator.script("GET", "/a", [answer(200)])
        self.assertEqual(self.emulator.requests(), [])

    def test_reset_clears_the_log_the_counts_and_the_scripts(self):
        self.emulator.script("GET", "/test/status/{code}", [answer(500), answer(500)])
        support.request("GET", "/test/status/200")
        self.emulator.reset()
        self.assertEqual((self.emulator.requests(), self.emulator.counts()), ([], {}))
        self.assertEqual(support.request("GET", "/test/status/200")[0], 200)
        [entry] = self.emulator.requests()
        self.assertEqual(entry["seq"], 1)


class BodyLimit(support.EmulatorTestCase):
    def tearDown(self):
        self.emulator.reset()
        super().tearDown()

    def chunked_post(self, size):
        connection = support.emulator().connection("rsa2048", timeout=10)
        try:
            connection.request("POST", "/test/echo", body=iter([b"x" * (size - size // 2), b"x" * (size // 2)]),
                               encode_chunked=True)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_bodies_past_the_limit_are_refused_with_413_until_a_reset(self):
        self.assertEqual(self.emulator.body_limit(100), 100)
        for size, status in ((100, 200), (101, 413)):
            with self.subTest(size=size):
                self.assertEqual(support.request("POST", "/test/echo", body=b"y" * size)[0], status)
                self.assertEqual(self.chunked_post(size)[0], status, "a body without a length is counted as it comes")
        status, _, data = support.request("POST", "/test/echo", body=b"y" * 101)
        self.assertIn("larger than 100 bytes", json.loads(data)["error"])
        self.assertEqual(self.emulator.requests()[-1]["path"], "/test/echo")
        self.emulator.reset()
        self.assertEqual(support.request("POST", "/test/echo", body=b"y" * 101)[0], 200)

    def test_a_body_limit_is_a_byte_count_up_to_the_largest_stored_file(self):
        for payload in ({"bytes": -1}, {"bytes": 2 ** 31}, {"bytes": "100"}, {"bytes": 1.5}, {"bytes": 1, "other": 2}, {}):
            with self.subTest(payload=payload):
                status, _, _ = support.request("POST", "/__control/body-limit", body=json.dumps(payload).encode())
                self.assertEqual(status, 400)
        self.assertEqual(self.emulator.body_limit(2 ** 31 - 1), 2 ** 31 - 1)


class ServiceControlsAndTokens(support.EmulatorTestCase):
    def test_a_minted_token_is_taken_as_issued_and_a_made_up_one_is_not(self):
        emulator = support.emulator()
        token = emulator.mint_token("client", deployment="d-1")
        json_type = {"Content-Type": "application/json"}
        for value, expected in ((token, 200), ("made-up", 401)):
            status, _, _ = support.request("POST", "/user/v1/accounts/search",
                                           body=b'{"identityProviderId": "steam", "accountIds": []}',
                                           headers=dict(json_type, Authorization=f"Bearer {value}"))
            self.assertEqual(status, expected, value)

    def test_every_issued_token_is_listed_in_order(self):
        emulator = support.emulator()
        first = emulator.mint_token("account", account="a-1")
        second = emulator.mint_token("client")
        tokens = emulator.service("tokens/issued", None, method="GET")["tokens"]
        self.assertLess(tokens.index(first), tokens.index(second))

    def test_service_controls_refuse_bad_names_verbs_and_bodies(self):
        emulator = support.emulator()
        for method, name, payload, status in (("POST", "tokens/nothing", {}, 404),
                                              ("GET", "tokens/mint", None, 405),
                                              ("POST", "tokens/mint", {}, 400),
                                              ("POST", "tokens/mint", {"kind": ""}, 400)):
            with self.assertRaises(ControlError) as raised:
                emulator.service(name, payload, method=method)
            self.assertEqual(raised.exception.status, status, name)

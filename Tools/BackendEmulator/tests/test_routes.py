import http.client
import json
import socket
import time
import unittest

from backend_emulator import routes

from . import support


class PathPatterns(unittest.TestCase):
    def test_matching(self):
        cases = [
            ("/test/echo", "/test/echo", {}),
            ("/test/echo", "/test/echo/", None),
            ("/test/echo", "/test/ech", None),
            ("/test/echo", "/test/%65cho", {}),
            ("/items/{id}", "/items/42", {"id": "42"}),
            ("/items/{id}", "/items/a%2Fb", {"id": "a/b"}),
            ("/items/{id}", "/items/", None),
            ("/items/{id}", "/items/42/more", None),
            ("/items/{id}", "/items", None),
            ("/users/{user}/items/{item}", "/users/u%201/items/7", {"user": "u 1", "item": "7"}),
            ("/", "/", {}),
            ("/", "/x", None),
            # A rest of the path: one or more plain segments, each decoded alone.
            ("/files/{user}/{name*}", "/files/u/a", {"user": "u", "name": "a"}),
            ("/files/{user}/{name*}", "/files/u/saves/a%20b/c", {"user": "u", "name": "saves/a b/c"}),
            ("/files/{user}/{name*}", "/files/u/", None),
            ("/files/{user}/{name*}", "/files/u", None),
            ("/files/{user}/{name*}", "/files/u/a//b", None),
            ("/files/{user}/{name*}", "/files/u/a/", None),
            ("/files/{user}/{name*}", "/files/u/a/../b", None),
            ("/files/{user}/{name*}", "/files/u/%2E%2E", None),
            ("/files/{user}/{name*}", "/files/u/a%2Fb", None),
        ]
        for pattern, path, expected in cases:
            with self.subTest(pattern=pattern, path=path):
                self.assertEqual(routes.PathPattern(pattern).match(path), expected)

    def test_malformed_patterns_are_refused(self):
        for pattern in ("items", "", "/items/{id", "/items/x{id}", "/items/{}", "/items/{rest*}/x", "/items/{*}", None):
            with self.subTest(pattern=pattern), self.assertRaises(ValueError):
                routes.PathPattern(pattern)


class RouteTables(unittest.TestCase):
    async def _handler(self, call):
        return routes.Answer()

    def test_first_registered_match_wins_and_verbs_filter(self):
        table = routes.RouteTable()
        table.add("GET", "/items/special", self._handler)
        table.add("GET", "/items/{id}", self._handler)
        table.add("*", "/any", self._handler)
        cases = [("GET", "/items/special", "GET /items/special"),
                 ("GET", "/items/7", "GET /items/{id}"),
                 ("POST", "/items/7", None),
                 ("DELETE", "/any", "* /any")]
        for method, path, key in cases:
            with self.subTest(method=method, path=path):
                route, _ = table.find(method, path)
                self.assertEqual(route.key if route else None, key)

    def test_a_route_registered_twice_or_under_the_control_prefix_is_refused(self):
        table = routes.RouteTable()
        table.add("get", "/items/{id}", self._handler)
        for method, pattern in (("GET", "/items/{id}"), ("GET", "/__control/x"), ("G T", "/y")):
            with self.subTest(method=method, pattern=pattern), self.assertRaises(ValueError):
                table.add(method, pattern, self._handler)


class TestRoutes(support.EmulatorTestCase):
    def test_status_routes_answer_the_status_headers_and_body_asked_for(self):
        cases = [
            ("GET", "/test/status/201?body=made&header=X-One:1&header=X-One:%202",
             201, b"made", {"X-One": ["1", "2"]}),
            ("DELETE", "/test/status/503", 503, b"", {}),
            ("PUT", "/test/status/404?body=%E2%82%AC", 404, "\u20ac".encode(), {}),
            ("GET", "/test/status/204?body=dropped", 204, b"", {}),
            ("GET", "/test/status/99", 400, None, {}),
            ("GET", "/test/status/abc", 400, None, {}),
            ("GET", "/test/status/200?header=NoColon", 400, None, {}),
        ]
        for method, path, status, body, headers in cases:
            with self.subTest(method=method, path=path):
                got_status, got_headers, got_body = support.request(method, path)
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)
                for name, values in headers.items():
                    self.assertEqual(support.header_values(got_headers, name), values)

    def test_delay_route_answers_no_earlier_than_asked(self):
        started = time.monotonic()
        status, _, body = support.request("GET", "/test/delay/0.3?status=202&body=late")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((status, body), (202, b"late"))
        for bad in ("-1", "nan", "soon"):
            with self.subTest(delay=bad):
                self.assertEqual(support.request("GET", f"/test/delay/{bad}")[0], 400)

    def test_close_mid_body_promises_the_full_length_and_ends_after_part_of_it(self):
        for listener in ("rsa2048", "http"):
            with self.subTest(listener=listener):
                connection = self.emulator.connection(listener, timeout=5)
                connection.request("GET", "/test/close-mid-body?size=100&sent=30")
                response = connection.getresponse()
                self.assertEqual(response.getheader("Content-Length"), "100")
                with self.assertRaises(http.client.IncompleteRead) as raised:
                    response.read()
                self.assertEqual(raised.exception.partial, b"abcdefghijklmnopqrstuvwxyzabcd")
                connection.close()
        for query in ("size=10&sent=10", "size=0", "sent=-1"):
            with self.subTest(query=query):
                self.assertEqual(support.request("GET", "/test/close-mid-body?" + query)[0], 400)

    def test_bytes_route_answers_the_whole_alphabet_body_of_the_asked_size(self):
        status, _, body = support.request("GET", "/test/bytes?size=30")
        self.assertEqual((status, body), (200, b"abcdefghijklmnopqrstuvwxyzabcd"))
        self.assertEqual(support.request("GET", "/test/bytes?size=0")[:3:2], (200, b""))
        for query in ("size=-1", "size=many"):
            with self.subTest(query=query):
                self.assertEqual(support.request("GET", "/test/bytes?" + query)[0], 400)

    def test_hang_never_answers_until_reset_then_closes_the_connection(self):
        with support.tls_socket(self.emulator.port, self.emulator.ssl_context()) as tls:
            tls.sendall(b"GET /test/hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            tls.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                tls.recv(1)
            self.emulator.reset()
            tls.settimeout(5)
            self.assertEqual(tls.recv(1), b"")

    def test_redirect_answers_the_status_and_location_asked_for(self):
        cases = [
            ("/test/redirect?to=https%3A%2F%2F127.0.0.1%3A1%2Fx%3Fa%3D1", 302, "https://127.0.0.1:1/x?a=1"),
            ("/test/redirect?to=%2Ftest%2Fecho&status=307", 307, "/test/echo"),
            ("/test/redirect", 400, None),
            ("/test/redirect?to=a%20b", 400, None),
            ("/test/redirect?to=%2Fx&status=200", 400, None),
        ]
        for path, status, location in cases:
            with self.subTest(path=path):
                got_status, got_headers, _ = support.request("GET", path)
                self.assertEqual(got_status, status)
                if location is not None:
                    self.assertEqual(support.header_values(got_headers, "Location"), [location])

    def test_echo_describes_the_request(self):
        body = bytes([0, 255, 10, 13])
        status, headers, answer = support.request(
            "POST", "/test/echo?a=1&a=%20two", body=body, headers={"X-Test": "value"})
        self.assertEqual(status, 200)
        self.assertEqual(support.header_values(headers, "Content-Type"), ["application/json"])
        echoed = json.loads(answer)
        self.assertEqual((echoed["method"], echoed["path"], echoed["query"]),
                         ("POST", "/test/echo", "a=1&a=%20two"))
        self.assertIn(["X-Test", "value"], echoed["headers"])
        self.assertIsNone(echoed["body"])
        self.assertEqual(echoed["body_base64"], "AP8KDQ==")

    def test_unknown_path_is_404_and_logged_without_a_route(self):
        status, _, body = support.request("GET", "/nothing/here")
        self.assertEqual(status, 404)
        self.assertIn("no route", json.loads(body)["error"])
        [entry] = self.emulator.requests()
        self.assertEqual((entry["path"], entry["route"]), ("/nothing/here", None))
        self.assertEqual(self.emulator.counts(), {})

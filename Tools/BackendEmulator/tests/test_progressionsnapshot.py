import json

from . import support

PATH = "/progressionsnapshot/v1/dep/snapshots/"


class ProgressionSnapshot(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("progressionsnapshot/reset")
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="pu-a", deployment="dep"),
                     "Content-Type": "application/json"}

    def send(self, method, user="pu-a", body=None, headers=None):
        status, _, answer = support.request(method, PATH + user, headers=headers or self.auth,
                                            body=None if body is None else json.dumps(body).encode())
        return status

    def test_a_set_is_stored_in_order_and_deleted_once(self):
        pairs = [{"key": "level", "value": "3"}, {"key": "area", "value": "north"}]
        self.assertEqual(self.send("POST", body=pairs), 200)
        self.assertEqual(self.emulator.service("progressionsnapshot/sets", method="GET")["sets"], {"pu-a": pairs})
        self.assertEqual(self.send("DELETE"), 204)
        self.assertEqual(self.send("DELETE"), 404)
        self.assertEqual(self.emulator.service("progressionsnapshot/sets", method="GET")["sets"], {})
        edge = [{"key": "k" * 128, "value": "\U0001F600" * 64}, {"key": "\u00c4", "value": "1"}, {"key": "\u00e4", "value": "2"}]
        self.assertEqual(self.send("POST", body=edge), 200, "the limits are inclusive; only ASCII letters fold")

    def test_only_the_paths_user_and_the_arrays_shape_pass(self):
        client = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="dep"), "Content-Type": "application/json"}
        cases = [("another user", "pu-b", [], self.auth, 403), ("a client token", "pu-a", [], client, 401),
                 ("no token", "pu-a", [], {"Content-Type": "application/json"}, 401),
                 ("an object", "pu-a", {"key": "a", "value": "b"}, self.auth, 400),
                 ("a number value", "pu-a", [{"key": "a", "value": 1}], self.auth, 400),
                 ("an extra member", "pu-a", [{"key": "a", "value": "b", "x": "y"}], self.auth, 400),
                 ("an empty key", "pu-a", [{"key": "", "value": "b"}], self.auth, 400),
                 ("an empty value", "pu-a", [{"key": "a", "value": ""}], self.auth, 400),
                 ("a key of 129 units", "pu-a", [{"key": "k" * 129, "value": "b"}], self.auth, 400),
                 ("a value of 100,000 units", "pu-a", [{"key": "a", "value": "v" * 100000}], self.auth, 400),
                 ("a value of 65 pairs of units", "pu-a", [{"key": "a", "value": "\U0001F600" * 65}], self.auth, 400),
                 ("a key twice", "pu-a", [{"key": "a", "value": "1"}, {"key": "A", "value": "2"}], self.auth, 400)]
        for name, user, body, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(self.send("POST", user, body, headers), status)
        self.assertEqual(self.emulator.service("progressionsnapshot/sets", method="GET")["sets"], {})

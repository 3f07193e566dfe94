import base64
import hashlib
import json
import urllib.parse

from backend_emulator import storage_containers

from . import support

KEY = bytes(range(32))
MATCH = "/titlestorage/v2/match/deployment/d1/titlestorage/?getDuration=60"
TAG = "/titlestorage/v2/tag/deployment/d1/titlestorage/?getDuration=60"


class TitleStorage(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("titlestorage/reset")
        self.user = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="p1", deployment="d1")}
        self.client = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="d1")}

    def call(self, path, body, headers=None):
        status, _, data = support.request("POST", path, body=json.dumps(body).encode(),
                                          headers=dict(headers if headers is not None else self.user, **{"Content-Type": "application/json"}))
        return status, json.loads(data) if data else None

    def seed(self, name, text, **extra):
        return self.emulator.service("titlestorage/seed", dict({"deployment": "d1", "name": name, "text": text}, **extra))

    def follow(self, url, headers=None):
        parts = urllib.parse.urlsplit(url)
        return support.request("GET", parts.path + "?" + parts.query, headers=headers)

    def test_match_by_name_answers_metadata_and_a_link_with_its_secret_in_the_query(self):
        self.seed("maps/a.bin", "hello", tags=["maps"])
        for headers in (self.user, self.client):
            status, answer = self.call(MATCH, {"files": ["maps/a.bin", "nothing"]}, headers)
            self.assertEqual(status, 200)
            self.assertEqual(len(answer["files"]), 1)
            entry = answer["files"][0]
            self.assertEqual((entry["fullPath"], entry["filePath"], entry["fileLocked"]),
                             ("deployment/d1/titlestorage/maps/a.bin", "maps/a.bin", False))
            self.assertEqual(entry["metadata"]["hash"], "5d41402abc4b2a76b9719d911017c592")
            self.assertEqual(entry["metadata"]["size"], 5)
            self.assertIn("throttling", answer)
            parts = urllib.parse.urlsplit(entry["getLink"]["url"])
            secret = urllib.parse.parse_qs(parts.query)["x-zelk-signature"][0]
            self.assertNotIn(secret, parts.path)
            self.assertEqual(self.follow(entry["getLink"]["url"])[0::2], (200, b"hello"))
            self.assertEqual(self.follow(entry["getLink"]["url"], {"Authorization": "Bearer x"})[0], 400)

    def test_match_by_any_tag(self):
        self.seed("a", "1", tags=["x", "y"])
        self.seed("b", "2", tags=["y"])
        self.seed("c", "3", tags=["z"])
        _, answer = self.call(TAG, {"tags": ["x", "y"]})
        self.assertEqual([entry["filePath"] for entry in answer["files"]], ["a", "b"])

    def test_refusals(self):
        other = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="p1", deployment="d2")}
        account = {"Authorization": "Bearer " + self.emulator.mint_token("account", account="a1")}
        base = "/titlestorage/v2/match/deployment/d1/titlestorage/"
        cases = [
            (MATCH, {"files": ["a"]}, other, 403),
            (MATCH, {"files": ["a"]}, account, 401),
            (MATCH, {"files": ["a"]}, {}, 401),
            (base + "?getDuration=60&putDuration=60", {"files": ["a"]}, self.user, 400),
            (base + "?getDuration=0", {"files": ["a"]}, self.user, 400),
            (base + "?getDuration=604801", {"files": ["a"]}, self.user, 400),
            (base + "?getDuration=604800", {"files": ["a"]}, self.user, 200),
            (base, {"files": ["a"]}, self.user, 400),
            (MATCH, {"tags": ["a"]}, self.user, 400),
            (MATCH, {"files": ["a"], "tags": ["b"]}, self.user, 400),
            (MATCH, {"files": ["a"], "page": 2}, self.user, 400),
            (TAG, {"tags": ["a"], "files": ["b"]}, self.user, 400),
            (MATCH, {"files": ["n%d" % index for index in range(1000)]}, self.user, 200),
            (MATCH, {"files": ["n%d" % index for index in range(1001)]}, self.user, 400),
            (MATCH, {"files": ["n%d" % index for index in range(5000)]}, self.user, 400),
            (TAG, {"tags": ["t%d" % index for index in range(5000)]}, self.user, 400),
            # "deployment" and the id are segments of their own: one encoded segment names no route.
            ("/titlestorage/v2/match/deployment%2Fd1/titlestorage/?getDuration=60", {"files": ["a"]}, self.user, 404),
            ("/titlestorage/v2/tag/deployment%2Fd1/titlestorage/?getDuration=60", {"tags": ["a"]}, self.user, 404),
            ("/titlestorage/v2/match/deployment/d1/other/?getDuration=60", {"files": ["a"]}, self.user, 404),
        ]
        for path, body, headers, status in cases:
            with self.subTest(path=path, headers=headers):
                self.assertEqual(self.call(path, body, headers)[0], status)

    def test_links_expire_and_serve_replaced_bytes(self):
        self.seed("f", "old")
        _, answer = self.call(MATCH, {"files": ["f"]})
        url = answer["files"][0]["getLink"]["url"]
        self.emulator.service("titlestorage/replace", {"deployment": "d1", "name": "f", "text": "new"})
        self.assertEqual(self.follow(url)[0::2], (200, b"new"))
        parts = urllib.parse.urlsplit(url)
        self.assertEqual(support.request("GET", parts.path + "?x-zelk-signature=forged&" + parts.query.split("&")[1])[0], 403)
        self.emulator.service("titlestorage/links", {"expired": True})
        _, answer = self.call(MATCH, {"files": ["f"]})
        self.assertEqual(self.follow(answer["files"][0]["getLink"]["url"])[0], 403)

    def test_seed_through_the_container_codec(self):
        seeded = self.seed("c", "payload", key=KEY.hex(), headerSize=50)
        data = base64.b64decode(seeded["base64"])
        self.assertEqual(seeded["hash"], hashlib.md5(data).hexdigest())
        self.assertEqual(storage_containers.decode_title(KEY, data)["payload"], b"payload")
        files = self.emulator.service("titlestorage/files", method="GET")["files"]
        self.assertEqual((files[0]["fullPath"], files[0]["size"]), ("deployment/d1/titlestorage/c", len(data)))

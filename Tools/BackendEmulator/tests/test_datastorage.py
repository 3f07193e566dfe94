import base64
import json
import urllib.parse

from . import support


class DataStorage(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("datastorage/reset")
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="p1")}

    def call(self, method, path, body=None, headers=None):
        status, _, data = support.request(method, "/datastorage" + path, body=body, headers=dict(self.auth, **(headers or {})))
        return status, json.loads(data) if data else None

    def seed(self, slug, text, **extra):
        self.emulator.service("datastorage/seed", dict({"app": "app", "folder": "p1", "slug": slug, "text": text}, **extra))

    def test_links_metadata_and_lock(self):
        self.seed("save", "hello", lastModified="2026-01-01T00:00:00Z", lock="L1")
        status, answer = self.call("GET", "/v2/access/app/p1/save?getDuration=60&full=true")
        self.assertEqual(status, 200)
        entry = answer["files"][0]
        self.assertEqual((entry["fullPath"], entry["filePath"], entry["fileLocked"]), ("app/p1/save", "save", True))
        self.assertEqual(entry["metadata"], {"hash": "5d41402abc4b2a76b9719d911017c592", "lastModified": "2026-01-01T00:00:00.000Z",
                                             "size": 5})
        self.assertNotIn("putLink", entry)
        self.assertEqual(answer["throttling"]["maxFileCount"], 1000)
        # The link points back at the emulator and gives the bytes.
        link = urllib.parse.urlsplit(entry["getLink"]["url"])
        self.assertEqual(link.hostname, "127.0.0.1")
        status, _, data = support.request("GET", link.path)
        self.assertEqual((status, data), (200, b"hello"))
        # The lock held: not locked for this caller.
        _, answer = self.call("GET", "/v2/access/app/p1/save", headers={"x-zelk-locks": "L0, L1"})
        self.assertFalse(answer["files"][0]["fileLocked"])
        self.assertNotIn("metadata", answer["files"][0])

    def test_upload_link_for_a_new_file_and_the_folder_listing(self):
        status, answer = self.call("GET", "/v2/access/app/p1/new?putDuration=30")
        self.assertEqual(status, 200)
        path = urllib.parse.urlsplit(answer["files"][0]["putLink"]["url"]).path
        self.assertEqual(support.request("GET", path)[0], 403)
        self.assertEqual(support.request("PUT", path, body=b"\x00\x01")[0], 200)
        self.seed("other", "x")
        _, listing = self.call("GET", "/v2/access/app/p1/")
        self.assertEqual([f["filePath"] for f in listing["files"]], ["new", "other"])
        files = self.emulator.service("datastorage/files", method="GET")["files"]
        self.assertEqual(files[0]["size"], 2)
        self.assertEqual(self.call("GET", "/v2/access/app/p1/missing")[0], 404)

    def test_copy_and_delete(self):
        self.seed("a", "A", lastModified="2020-01-01T00:00:00Z")
        self.seed("locked", "L", lock="K")
        copy = {"source": "app/p1/a", "target": "app/p1/b", "copyMetadata": True}
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(copy).encode())[0], 204)
        fresh = dict(copy, target="app/p1/c", copyMetadata=False)
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(fresh).encode())[0], 204)
        files = {f["fullPath"]: f for f in self.emulator.service("datastorage/files", method="GET")["files"]}
        self.assertEqual(files["app/p1/b"]["lastModified"], "2020-01-01T00:00:00.000Z")
        self.assertNotEqual(files["app/p1/c"]["lastModified"], "2020-01-01T00:00:00.000Z")
        onto_locked = dict(copy, target="app/p1/locked")
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(onto_locked).encode())[0], 409)
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(onto_locked).encode(), {"x-zelk-locks": "K"})[0], 204)
        for bad in ({"source": "app/p1/a", "target": "app/p1/d"}, dict(copy, source="a/b"), dict(copy, copyMetadata="yes")):
            with self.subTest(body=bad):
                self.assertEqual(self.call("POST", "/v1/copy", json.dumps(bad).encode())[0], 400)
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(dict(copy, source="app/p1/zz")).encode())[0], 404)
        self.assertEqual(self.call("DELETE", "/v1/data/app/p1/a")[0], 204)
        self.assertEqual(self.call("DELETE", "/v1/data/app/p1/a")[0], 404)
        self.assertEqual(self.call("DELETE", "/v1/data/app/p1/locked")[0], 409)

    def test_query_values_and_tokens_are_checked(self):
        self.seed("save", "x")
        for query in ("getDuration=0", "putDuration=x", "full=yes", "x-zelk-expiration=soon", "getDuration=1&getDuration=2"):
            with self.subTest(query=query):
                status, body = self.call("GET", "/v2/access/app/p1/save?" + query)
                self.assertEqual(status, 400)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.common.oauth.invalid_request")
        self.assertEqual(self.call("GET", "/v2/access/app/p1/save?x-zelk-signature=s&x-zelk-expiration=-5")[0], 200)
        status, _, _ = support.request("GET", "/datastorage/v2/access/app/p1/save", headers={"Authorization": "Bearer nope"})
        self.assertEqual(status, 401)

    def test_seed_takes_base64(self):
        self.emulator.service("datastorage/seed", {"app": "a", "folder": "f", "slug": "s", "base64": base64.b64encode(b"\xff").decode()})
        self.assertEqual(self.emulator.service("datastorage/files", method="GET")["files"][0]["text"], None)

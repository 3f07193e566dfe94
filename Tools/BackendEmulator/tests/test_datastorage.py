import base64
import json
import urllib.parse

from backend_emulator import storage_containers

from . import support

KEY = bytes(range(32))


class DataStorage(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("datastorage/reset")
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="p1", deployment="d1")}

    def call(self, method, path, body=None, headers=None):
        status, _, data = support.request(method, "/datastorage" + path, body=body, headers=dict(self.auth, **(headers or {})))
        return status, json.loads(data) if data else None

    def seed(self, name, text, **extra):
        return self.emulator.service("datastorage/seed", dict({"deployment": "d1", "user": "p1", "name": name, "text": text}, **extra))

    def link(self, url):
        parts = urllib.parse.urlsplit(url)
        return parts.path + "?" + parts.query, urllib.parse.parse_qs(parts.query)

    def test_links_metadata_and_lock(self):
        self.seed("saves/slot 1", "hello", lastModified="2026-01-01T00:00:00Z", lock="L1")
        status, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/saves/slot%201?getDuration=60&full=true")
        self.assertEqual(status, 200)
        entry = answer["files"][0]
        self.assertEqual((entry["fullPath"], entry["filePath"], entry["fileLocked"]),
                         ("deployment/d1/private/p1/saves/slot 1", "saves/slot 1", True))
        self.assertEqual(entry["metadata"], {"hash": "5d41402abc4b2a76b9719d911017c592", "lastModified": "2026-01-01T00:00:00.000Z",
                                             "size": 5})
        self.assertNotIn("putLink", entry)
        self.assertEqual(answer["throttling"]["maxFileCount"], 1000)
        # The link points back at the emulator, its secret in the query only, and gives the bytes.
        self.assertEqual(urllib.parse.urlsplit(entry["getLink"]["url"]).hostname, "127.0.0.1")
        path, query = self.link(entry["getLink"]["url"])
        self.assertNotIn(query["x-zelk-signature"][0], path.split("?")[0])
        status, _, data = support.request("GET", path)
        self.assertEqual((status, data), (200, b"hello"))
        # The lock held: not locked for this caller.
        _, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/saves/slot%201", headers={"x-zelk-locks": "L0, L1"})
        self.assertFalse(answer["files"][0]["fileLocked"])
        self.assertNotIn("metadata", answer["files"][0])

    def test_names_are_paths_of_plain_segments(self):
        self.seed("a/b", "x")
        for path, status in (("/v2/access/deployment/d1/private/p1/a/b", 200),
                             ("/v2/access/deployment/d1/private/p1/a%2Fb", 404),
                             ("/v2/access/deployment%2Fd1/private/p1/a/b", 404),
                             ("/v2/access/deployment/d1/private/p1/a/../a/b", 404),
                             ("/v2/access/deployment/d1/private/p1/a//b", 404),
                             ("/v2/access/deployment/d2/private/p1/a/b", 403),
                             ("/v2/access/deployment/d1/private/p2/", 403),
                             ("/v1/data/deployment/d1/private/p2/a/b", 403)):
            with self.subTest(path=path):
                method = "DELETE" if path.startswith("/v1/") else "GET"
                self.assertEqual(self.call(method, path)[0], status)

    def test_links_refuse_what_a_signed_url_must_not_carry(self):
        self.seed("f", "old")
        _, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/f?getDuration=60&putDuration=60")
        get_path, _ = self.link(answer["files"][0]["getLink"]["url"])
        put_path, query = self.link(answer["files"][0]["putLink"]["url"])
        octets = {"Content-Type": "application/octet-stream"}
        bare = put_path.split("?")[0]
        forged = bare + "?" + urllib.parse.urlencode({"x-zelk-signature": "forged", "x-zelk-expiration": query["x-zelk-expiration"][0]})
        cases = [
            ("GET", get_path, {"Authorization": "Bearer x"}, 400),
            ("PUT", put_path, {"Content-Type": "text/plain"}, 400),
            ("PUT", put_path, {}, 400),
            ("PUT", bare, octets, 403),
            ("PUT", forged, octets, 403),
            ("GET", put_path, {}, 403),
            ("PUT", put_path, octets, 200),
        ]
        for method, path, headers, status in cases:
            with self.subTest(method=method, path=path, headers=headers):
                self.assertEqual(support.request(method, path, body=b"new" if method == "PUT" else None, headers=headers)[0], status)
        self.assertEqual(support.request("GET", get_path)[2], b"new")
        self.emulator.service("datastorage/links", {"expired": True})
        _, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/f?getDuration=60")
        self.assertEqual(support.request("GET", self.link(answer["files"][0]["getLink"]["url"])[0])[0], 403)

    def test_upload_link_for_a_new_file_and_the_folder_listing(self):
        status, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/new?putDuration=30")
        self.assertEqual(status, 200)
        path, _ = self.link(answer["files"][0]["putLink"]["url"])
        self.assertEqual(support.request("PUT", path, body=b"\x00\x01", headers={"Content-Type": "application/octet-stream"})[0], 200)
        self.seed("other", "x")
        self.emulator.service("datastorage/seed", {"deployment": "d1", "user": "p2", "name": "theirs", "text": "y"})
        _, listing = self.call("GET", "/v2/access/deployment/d1/private/p1/")
        self.assertEqual([f["filePath"] for f in listing["files"]], ["new", "other"])
        files = self.emulator.service("datastorage/files", method="GET")["files"]
        self.assertEqual(files[0]["size"], 2)
        self.assertEqual(self.call("GET", "/v2/access/deployment/d1/private/p1/missing")[0], 404)

    def test_copy_and_delete(self):
        self.seed("a", "A", lastModified="2020-01-01T00:00:00Z")
        self.seed("locked", "L", lock="K")
        base = "deployment/d1/private/p1/"
        copy = {"source": base + "a", "target": base + "dir/b", "copyMetadata": True}
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(copy).encode())[0], 204)
        fresh = dict(copy, target=base + "c", copyMetadata=False)
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(fresh).encode())[0], 204)
        files = {f["fullPath"]: f for f in self.emulator.service("datastorage/files", method="GET")["files"]}
        self.assertEqual(files[base + "dir/b"]["lastModified"], "2020-01-01T00:00:00.000Z")
        self.assertNotEqual(files[base + "c"]["lastModified"], "2020-01-01T00:00:00.000Z")
        onto_locked = dict(copy, target=base + "locked")
        status, body = self.call("POST", "/v1/copy", json.dumps(onto_locked).encode())
        self.assertEqual((status, body["errorCode"]), (409, "errors.com.zelkgames.datastorage.bucket_not_found_or_not_allowed"))
        self.assertEqual(self.call("POST", "/v1/copy", json.dumps(onto_locked).encode(), {"x-zelk-locks": "K"})[0], 204)
        refused = [({"source": base + "a", "target": base + "d"}, 400), (dict(copy, source="app/p1/a"), 400),
                   (dict(copy, target=base + "x/../y"), 400), (dict(copy, target="deployment/d1/public/p1/y"), 400),
                   (dict(copy, copyMetadata="yes"), 400), (dict(copy, target="deployment/d2/private/p1/y"), 403),
                   (dict(copy, source="deployment/d1/private/p2/a"), 403), (dict(copy, source=base + "zz"), 404),
                   (dict(copy, overwrite=True), 400), (dict(copy, target=base + "a"), 400),
                   (dict(copy, source=base + "zz", target=base + "zz"), 400)]
        for body, status in refused:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/v1/copy", json.dumps(body).encode())[0], status)
        self.assertEqual(self.call("DELETE", "/v1/data/deployment/d1/private/p1/dir/b")[0], 204)
        self.assertEqual(self.call("DELETE", "/v1/data/deployment/d1/private/p1/dir/b")[0], 404)
        status, body = self.call("DELETE", "/v1/data/deployment/d1/private/p1/locked")
        self.assertEqual((status, body["errorCode"]), (409, "errors.com.zelkgames.datastorage.bucket_not_found_or_not_allowed"))

    def test_file_names_the_service_does_not_store_are_refused(self):
        base = "deployment/d1/private/p1/"
        long_name = "n" * 1025
        for name in ("a\x00b", "tab\there", "del\x7f", long_name, "n" * 5000):
            quoted = urllib.parse.quote(name)
            with self.subTest(name=name[:20]):
                self.assertEqual(self.call("GET", "/v2/access/" + base + quoted + "?putDuration=60")[0], 400)
                self.assertEqual(self.call("DELETE", "/v1/data/" + base + quoted)[0], 400)
                body = {"source": base + name, "target": base + "b", "copyMetadata": False}
                self.assertEqual(self.call("POST", "/v1/copy", json.dumps(body).encode())[0], 400)
        self.assertEqual(self.call("GET", "/v2/access/" + base + "n" * 1024 + "?putDuration=60")[0], 200)

    def put_link(self, name):
        _, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/" + name + "?putDuration=60")
        return self.link(answer["files"][0]["putLink"]["url"])[0]

    def upload(self, name, size):
        return support.request("PUT", self.put_link(name), body=b"x" * size, headers={"Content-Type": "application/octet-stream"})

    def test_uploads_keep_to_the_folders_announced_limits(self):
        self.seed("old", "12345")
        limits = {"deployment": "d1", "user": "p1"}
        cases = [
            ({"maxFileSizeBytes": 100}, "old", 101, 413, "errors.com.zelkgames.cloudstorage.invalid_storage_size"),
            ({"maxFileSizeBytes": 100}, "old", 100, 200, None),
            ({"maxFileSizeBytes": 100, "folderThrottled": True}, "old", 10, 429, "errors.com.zelkgames.common.throttled"),
            ({"folderThrottled": False, "maxFileCount": 1}, "new", 10, 403, "errors.com.zelkgames.couldstorage.out_of_user_space"),
            ({"maxFileCount": 1}, "old", 10, 200, None),
            ({"maxFileCount": 2, "maxFolderSizeBytes": 15}, "new", 6, 403, "errors.com.zelkgames.couldstorage.out_of_user_space"),
            ({"maxFolderSizeBytes": 15}, "new", 5, 200, None),
        ]
        for change, name, size, status, code in cases:
            with self.subTest(change=change, name=name, size=size):
                self.emulator.service("datastorage/throttling", dict(limits, **change))
                before = self.emulator.service("datastorage/files", method="GET")["files"]
                answered, _, data = self.upload(name, size)
                self.assertEqual(answered, status)
                if code:
                    self.assertEqual(json.loads(data)["errorCode"], code)
                    self.assertEqual(self.emulator.service("datastorage/files", method="GET")["files"], before, "nothing stored")

    def test_a_file_past_64_mebibytes_is_stored_and_served_whole(self):
        self.emulator.service("datastorage/throttling", {"deployment": "d1", "user": "p1", "maxFileSizeBytes": 100 << 20})
        data = bytes(range(256)) * ((64 << 20) // 256) + b"tail"
        status, _, _ = support.request("PUT", self.put_link("big"), body=data,
                                       headers={"Content-Type": "application/octet-stream"}, timeout=60)
        self.assertEqual(status, 200)
        _, answer = self.call("GET", "/v2/access/deployment/d1/private/p1/big?getDuration=60&full=true")
        self.assertEqual(answer["files"][0]["metadata"]["size"], len(data))
        status, headers, served = support.request("GET", self.link(answer["files"][0]["getLink"]["url"])[0], timeout=60)
        self.assertEqual((status, support.header_values(headers, "Content-Length")), (200, [str(len(data))]))
        self.assertTrue(served == data)

    def test_query_values_and_tokens_are_checked(self):
        self.seed("save", "x")
        route = "/v2/access/deployment/d1/private/p1/save"
        for query in ("getDuration=0", "putDuration=x", "full=yes", "x-zelk-expiration=soon", "getDuration=1&getDuration=2"):
            with self.subTest(query=query):
                status, body = self.call("GET", route + "?" + query)
                self.assertEqual(status, 400)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.common.oauth.invalid_request")
        self.assertEqual(self.call("GET", route + "?x-zelk-signature=s&x-zelk-expiration=-5")[0], 200)
        status, _, _ = support.request("GET", "/datastorage" + route, headers={"Authorization": "Bearer nope"})
        self.assertEqual(status, 401)

    def test_seed_takes_raw_bytes_or_a_container_under_the_users_key(self):
        self.emulator.service("datastorage/seed", {"deployment": "d", "user": "u", "name": "s", "base64": base64.b64encode(b"\xff").decode()})
        self.seed("c", "payload", key=KEY.hex())
        files = {f["fullPath"]: f for f in self.emulator.service("datastorage/files", method="GET")["files"]}
        self.assertEqual(files["deployment/d/private/u/s"]["text"], None)
        container = base64.b64decode(files["deployment/d1/private/p1/c"]["base64"])
        self.assertEqual(len(container), 44 + len(b"payload"))
        self.assertEqual(storage_containers.decode_player(KEY, "p1", container)["payload"], b"payload")

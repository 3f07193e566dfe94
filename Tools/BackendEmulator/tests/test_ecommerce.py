import json

from . import support

OFFERS = "/ecommerce/v2/identities/acct-1/namespaces/{}/offers"
ENTITLEMENTS = "/ecommerce/v1/identities/acct-1/entitlements"


class Ecommerce(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("ecommerce/reset")
        self.token = self.emulator.mint_token("account", account="Acct-1")

    def call(self, method, path, body=None, token=None):
        headers = {"Authorization": f"Bearer {token or self.token}"} if token != "" else {}
        if body is not None:
            headers["Content-Type"] = "application/json"
        status, _, answer = support.request(method, path, body=body, headers=headers)
        return status, json.loads(answer) if answer else None

    def test_offers_are_paged_by_start_and_count(self):
        self.emulator.service("ecommerce/seed-offers", {"namespace": "a/b", "offers": [{"id": f"o{i}"} for i in range(5)]})
        status, page = self.call("GET", OFFERS.format("a%2Fb") + "?start=1&count=3&locale=")
        self.assertEqual(status, 200)
        self.assertEqual([offer["id"] for offer in page["elements"]], ["o1", "o2", "o3"])
        self.assertEqual(page["paging"], {"count": 3, "start": 1, "total": 5})
        self.emulator.service("ecommerce/page-cap", {"cap": 1})
        self.assertEqual(self.call("GET", OFFERS.format("a%2Fb") + "?start=0&count=3&locale=en")[1]["paging"]["count"], 1)

    def test_queries_missing_a_parameter_are_refused(self):
        for query in ("?count=3&locale=", "?start=0&count=x&locale=", "?start=0&count=3"):
            with self.subTest(query=query):
                self.assertEqual(self.call("GET", OFFERS.format("ns") + query)[0], 400)
        for query in ("?start=0&count=3&includeRedeemed=false", "?sandboxId=s&start=0&count=3&includeRedeemed=yes"):
            with self.subTest(query=query):
                self.assertEqual(self.call("GET", ENTITLEMENTS + query)[0], 400)

    def test_tokens_must_be_the_identitys_account_tokens(self):
        other = self.emulator.mint_token("account", account="other")
        for token, expected in (("", 401), ("forged", 401), (self.emulator.mint_token("user", user="acct-1"), 401), (other, 403)):
            for path in (OFFERS.format("ns") + "?start=0&count=1&locale=",
                         ENTITLEMENTS + "?sandboxId=s&start=0&count=1&includeRedeemed=false"):
                with self.subTest(token=token, path=path):
                    status, body = self.call("GET", path, token=token)
                    self.assertEqual(status, expected)
                    self.assertIn("errorCode", body)
        # Another account's identity is a path of another owner.
        self.assertEqual(self.call("GET", OFFERS.format("ns") + "?start=0&count=1&locale=", token=other)[1]["errorCode"],
                         "errors.com.zelkgames.forbidden")

    def test_a_page_holds_at_most_a_hundred_elements(self):
        self.emulator.service("ecommerce/seed-offers", {"namespace": "ns", "offers": [{"id": f"o{i}"} for i in range(150)]})
        status, page = self.call("GET", OFFERS.format("ns") + "?start=0&count=1000000&locale=")
        self.assertEqual(status, 200)
        self.assertEqual((len(page["elements"]), page["paging"]), (100, {"count": 100, "start": 0, "total": 150}))
        self.emulator.service("ecommerce/seed-entitlements", {"accountId": "acct-1", "entitlements": [
            {"id": f"e{i}", "entitlementName": "n", "namespace": "s"} for i in range(150)]})
        self.assertEqual(len(self.call("GET", ENTITLEMENTS + "?sandboxId=s&start=0&count=1000000&includeRedeemed=false")[1]), 100)

    def test_endless_pages_are_full_with_fresh_or_repeated_ids(self):
        for mode, second in (("fresh", "endless-offer-100"), ("repeat", "endless-offer-0")):
            with self.subTest(mode=mode):
                self.emulator.service("ecommerce/endless-pages", {"mode": mode})
                page = self.call("GET", OFFERS.format("any") + "?start=100&count=100&locale=")[1]
                self.assertEqual((len(page["elements"]), page["elements"][0]["id"]), (100, second))
                self.assertEqual(page["paging"]["total"], 2 ** 31 - 1)
                entitlements = self.call("GET", ENTITLEMENTS + "?sandboxId=s&start=100&count=100&includeRedeemed=false")[1]
                self.assertEqual((len(entitlements), entitlements[0]["id"]), (100, second.replace("offer", "entitlement")))
        self.emulator.service("ecommerce/endless-pages", {"mode": None})
        self.assertEqual(self.call("GET", OFFERS.format("any") + "?start=0&count=100&locale=")[1]["elements"], [])
        with self.assertRaises(Exception):
            self.emulator.service("ecommerce/endless-pages", {"mode": "forever"})

    def test_entitlements_are_filtered_and_redeemed(self):
        self.emulator.service("ecommerce/seed-entitlements", {"accountId": "ACCT-1", "entitlements": [
            {"id": "a", "entitlementName": "Sword", "namespace": "s"},
            {"id": "b", "entitlementName": "Shield", "redeemed": True, "namespace": "s"},
            {"id": "c", "entitlementName": "sword", "namespace": "s"}, {"id": "d", "entitlementName": "Sword", "namespace": "S"},
            {"id": "x", "entitlementName": "Sword", "namespace": "elsewhere"}]})
        query = "?sandboxId=s&entitlementName=SWORD&start=0&count=10&includeRedeemed=false"
        self.assertEqual([e["id"] for e in self.call("GET", ENTITLEMENTS + query)[1]], ["a", "c"])
        everything = "?sandboxId=s&start=0&count=10&includeRedeemed=true"
        self.assertEqual(len(self.call("GET", ENTITLEMENTS + everything)[1]), 3)
        # Another sandbox's entitlements are not listed there, nor redeemed from there.
        self.assertEqual([e["id"] for e in self.call("GET", ENTITLEMENTS + "?sandboxId=elsewhere&start=0&count=10&includeRedeemed=true")[1]],
                         ["x"])
        redeem = ENTITLEMENTS + "/redeem?returnRedeemResult=true"
        for ids in (["a", "x"], ["d"], ["unknown"]):
            with self.subTest(ids=ids):
                status, answer = self.call("PUT", redeem, json.dumps({"entitlementIds": ids, "sandboxId": "s"}))
                self.assertEqual((status, answer["errorCode"]), (404, "errors.com.zelkgames.common.not_found"))
        for ids in (["a", "a"], ["a", "A"]):
            with self.subTest(ids=ids):
                status, answer = self.call("PUT", redeem, json.dumps({"entitlementIds": ids, "sandboxId": "s"}))
                self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.ecommerce.integration.invalid_parameter"))
        status, answer = self.call("PUT", redeem, json.dumps({"entitlementIds": ["A", "b"], "sandboxId": "s"}))
        self.assertEqual((status, answer), (200, {"sandboxId": "s", "redeemedEntitlementIds": ["a"]}))
        self.assertEqual(self.call("PUT", redeem, json.dumps({"sandboxId": "s", "entitlementIds": ["c"]}))[0], 400)
        self.emulator.service("ecommerce/next-redeem", {"sandboxId": "other"})
        self.assertEqual(self.call("PUT", redeem, json.dumps({"entitlementIds": ["c"], "sandboxId": "s"}))[1],
                         {"sandboxId": "other", "redeemedEntitlementIds": ["c"]})

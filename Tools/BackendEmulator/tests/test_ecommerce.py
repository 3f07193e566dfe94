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
        for token in ("", "forged", self.emulator.mint_token("account", account="other"), self.emulator.mint_token("user", user="acct-1")):
            with self.subTest(token=token):
                status, body = self.call("GET", OFFERS.format("ns") + "?start=0&count=1&locale=", token=token)
                self.assertEqual(status, 401)
                self.assertIn("errorCode", body)

    def test_entitlements_are_filtered_and_redeemed(self):
        self.emulator.service("ecommerce/seed-entitlements", {"accountId": "ACCT-1", "entitlements": [
            {"id": "a", "entitlementName": "Sword"}, {"id": "b", "entitlementName": "Shield", "redeemed": True},
            {"id": "c", "entitlementName": "sword"}]})
        query = "?sandboxId=s&entitlementName=SWORD&start=0&count=10&includeRedeemed=false"
        self.assertEqual([e["id"] for e in self.call("GET", ENTITLEMENTS + query)[1]], ["a", "c"])
        everything = "?sandboxId=s&start=0&count=10&includeRedeemed=true"
        self.assertEqual(len(self.call("GET", ENTITLEMENTS + everything)[1]), 3)
        redeem = ENTITLEMENTS + "/redeem?returnRedeemResult=true"
        status, answer = self.call("PUT", redeem, json.dumps({"entitlementIds": ["A", "b"], "sandboxId": "s"}))
        self.assertEqual((status, answer), (200, {"sandboxId": "s", "redeemedEntitlementIds": ["a"]}))
        self.assertEqual(self.call("PUT", redeem, json.dumps({"sandboxId": "s", "entitlementIds": ["c"]}))[0], 400)
        self.emulator.service("ecommerce/next-redeem", {"sandboxId": "other"})
        self.assertEqual(self.call("PUT", redeem, json.dumps({"entitlementIds": ["c"], "sandboxId": "s"}))[1],
                         {"sandboxId": "other", "redeemedEntitlementIds": ["c"]})

import json
from urllib.parse import urlencode

from . import support

TOKEN = "/payment/v1/purchaseToken"
PAGE = "/purchase-page"


class Payment(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("payment/reset")
        self.emulator.service("ecommerce/reset")
        self.token = self.emulator.mint_token("account", account="acct-1")
        self.emulator.service("ecommerce/seed-offers", {"namespace": "ns", "offers": [
            {"id": "bundle", "items": [{"id": "i1", "entitlementName": "Sword"}, {"id": "i2", "entitlementName": "Shield"}]},
            {"id": "single", "items": [{"id": "i3", "entitlementName": "Potion"}]}]})

    def get(self, path, query, token=None):
        headers = {"Authorization": f"Bearer {token or self.token}"} if token != "" else {}
        status, _, answer = support.request("GET", path + "?" + query, headers=headers)
        return status, json.loads(answer) if answer else None

    def purchase_token(self, offers=("bundle", "single"), namespace="ns", locale="en"):
        query = urlencode([("namespace", namespace)] + [("offers", offer) for offer in offers] + [("locale", locale)])
        status, body = self.get(TOKEN, query)
        self.assertEqual(status, 200, body)
        return body["purchaseToken"]

    def load(self, purchase_token):
        return self.get(PAGE, urlencode({"purchaseToken": purchase_token, "lang": "en"}), token="")

    def granted(self):
        return [(entry["entitlementName"], entry["catalogItemId"]) for entry in self.get("/ecommerce/v1/identities/acct-1/entitlements",
                "sandboxId=ns&start=0&count=10&includeRedeemed=true")[1]]

    def test_tokens_are_fresh_and_bound_to_the_account_namespace_and_offers(self):
        first = self.purchase_token()
        second = self.purchase_token(offers=("single",), locale="")
        self.assertNotEqual(first, second)
        self.assertEqual(self.emulator.service("payment/tokens", method="GET")["tokens"], [
            {"token": first, "account": "acct-1", "namespace": "ns", "offers": ["bundle", "single"], "locale": "en", "used": False},
            {"token": second, "account": "acct-1", "namespace": "ns", "offers": ["single"], "locale": "", "used": False}])

    def test_token_requests_need_an_issued_account_token_and_every_parameter(self):
        for token in ("", "forged", self.emulator.mint_token("user", user="u-1")):
            with self.subTest(token=token):
                self.assertEqual(self.get(TOKEN, "namespace=ns&offers=a&locale=", token=token)[0], 401)
        for query in ("offers=a&locale=", "namespace=&offers=a&locale=", "namespace=ns&locale=", "namespace=ns&offers=&locale=",
                      "namespace=ns&offers=a", "namespace=ns&offers=a&locale=&locale=",
                      "namespace=ns&offers=bundle&offers=bundle&locale=", "namespace=ns&offers=bundle&offers=BUNDLE&locale="):
            with self.subTest(query=query):
                self.assertEqual(self.get(TOKEN, query)[0], 400)
        # What cannot be bought gets no token.
        for query in ("namespace=nowhere&offers=bundle&locale=", "namespace=ns&offers=bundle&offers=missing&locale="):
            with self.subTest(query=query):
                status, body = self.get(TOKEN, query)
                self.assertEqual((status, body["errorCode"]), (404, "errors.com.zelkgames.common.not_found"))
        self.assertEqual(self.emulator.service("payment/tokens", method="GET")["tokens"], [])

    def test_the_page_answers_a_token_once_with_a_receipt_it_grants(self):
        purchase_token = self.purchase_token()
        status, steps = self.load(purchase_token)
        self.assertEqual(status, 200)
        self.assertEqual([step["method"] for step in steps], ["receipt", "requestclose"])
        receipt = steps[0]["arguments"][0]
        self.assertEqual(receipt["TransactionState"], "purchased")
        self.assertTrue(receipt["TransactionId"])
        self.assertEqual([(offer["OfferNamespace"], offer["OfferId"], [item["ItemId"] for item in offer["Items"]])
                          for offer in receipt["Offers"]], [("ns", "bundle", ["i1", "i2"]), ("ns", "single", ["i3"])])
        self.assertEqual(steps[1]["arguments"], ["purchased"])
        self.assertEqual(self.granted(), [("Sword", "i1"), ("Shield", "i2"), ("Potion", "i3")])
        ids = {item["EntitlementId"] for offer in receipt["Offers"] for item in offer["Items"]}
        self.assertEqual(len(ids), 3)
        self.assertTrue(self.emulator.service("payment/tokens", method="GET")["tokens"][0]["used"])
        # Used, or never issued: the page does not load.
        self.assertEqual(self.load(purchase_token)[0], 404)
        self.assertEqual(self.load("pt-unknown")[0], 404)

    def test_the_next_page_follows_the_controls(self):
        cases = [
            ({"state": 3}, [{"state": 3}], False),
            ({"receipt": False, "reason": "wassuccessful"}, [{"method": "requestclose", "arguments": ["wassuccessful"]}], False),
            ({"reason": None, "transactionId": "QUICK_PURCHASE-1"}, None, True),
            ({"transactionState": "canceled"}, None, False),
            ({"receipt": "malformed"}, None, False),
        ]
        for control, expected, grants in cases:
            with self.subTest(control=control):
                self.emulator.service("ecommerce/seed-entitlements", {"accountId": "acct-1", "entitlements": []})
                self.emulator.service("payment/next-page", control)
                status, steps = self.load(self.purchase_token(offers=("single",)))
                self.assertEqual(status, 200)
                if expected is not None:
                    self.assertEqual(steps, expected)
                else:
                    receipt = steps[0]["arguments"][0]
                    self.assertEqual(receipt.get("TransactionId") == "QUICK_PURCHASE-1", "transactionId" in control)
                    self.assertEqual("Offers" in receipt, control.get("receipt") != "malformed")
                    self.assertEqual(steps[1]["arguments"], [] if "reason" in control else ["purchased"])
                self.assertEqual(bool(self.granted()), grants)
                # The control holds for one page only.
                _, following = self.load(self.purchase_token(offers=("single",)))
                self.assertEqual(following[1]["arguments"], ["purchased"])
        with self.assertRaises(Exception):
            self.emulator.service("payment/next-page", {"state": "closed"})

    def test_a_page_may_end_with_a_state_and_name_its_entitlement_ids(self):
        self.emulator.service("payment/next-page", {"endState": 3, "entitlementIds": ["ent-a"]})
        status, steps = self.load(self.purchase_token(offers=("bundle",)))
        self.assertEqual(status, 200)
        self.assertEqual([step.get("method", step.get("state")) for step in steps], ["receipt", 3])
        items = steps[0]["arguments"][0]["Offers"][0]["Items"]
        # The list's ids first, then fresh ones.
        self.assertEqual(items[0]["EntitlementId"], "ent-a")
        self.assertTrue(items[1]["EntitlementId"].startswith("ent-") and items[1]["EntitlementId"] != "ent-a")
        for control in ({"endState": "closed"}, {"entitlementIds": [""]}, {"entitlementIds": "ent-a"}):
            with self.subTest(control=control), self.assertRaises(Exception):
                self.emulator.service("payment/next-page", control)

// Checkout against the emulator for logged-in accounts: without an overlay every valid checkout is
// refused inside the call and nothing reaches the backend; the purchase-token request on the wire
// with its failures; a checkout that stays in progress through a retried token request; and the
// purchase page, which the fake overlay loads from the emulator and plays: its outcomes, the cached
// entitlements and transaction, each page's "PurchaseFlowComplete" event and the checkout's usage
// counts at the emulator's analytics endpoint, and a release with a page open. One scenario per
// child process.
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"
#include "EmulatorFetch.h"
#include "FakePlatformOverlay.h"
#include "Misc/ResultCodeText.h"
#include "TestText.h"

#include <cctype>
#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{
struct FCheckoutRecorder
{
	std::vector<QNV_EResult> Results;
	// Per result: the transaction id, "(null)" for none.
	std::vector<std::string> TransactionIds;
	bool IsDone() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};

void QNV_CALL RecordCheckout(const QNV_Ecom_CheckoutCallbackInfo* Info)
{
	FCheckoutRecorder& Seen = *static_cast<FCheckoutRecorder*>(Info->ClientData);
	Seen.Results.push_back(Info->ResultCode);
	Seen.TransactionIds.push_back(Info->TransactionId ? Info->TransactionId : "(null)");
}

const std::string PurchasePageSettings = "[EComClient]\nPurchaseZelkIdUrl=\"https://purchase.invalid/page\"\n";

using FTokenOutcome = TOneOf<FString, QNV_EResult>;

// Every outcome the token request delivered, in order, as text: the token, or the result's name.
struct FTokenRecorder
{
	std::vector<std::string> Outcomes;
	bool IsDone() const { return !Outcomes.empty() && Outcomes.back() != "QNV_OperationWillRetry"; }
};

std::vector<std::string> RequestToken(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const char16_t* Namespace,
	TArray<FString>&& Offers)
{
	FTokenRecorder Seen;
	EXPECT_TRUE(EcomClientOf(Running).QueuePurchaseToken(Account, FString(Namespace), std::move(Offers), [&Seen](const FTokenOutcome& Outcome) {
		const FString* Token = Outcome.GetIf<0>();
		Seen.Outcomes.push_back(Token ? Utf8Of(*Token) : Utf8Of(ResultCodeToString(*Outcome.GetIf<1>())));
	}));
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.IsDone(); }));
	return Seen.Outcomes;
}

// The fake overlay in place of the platform's missing one, with the library's own components.
class FEcomOverlayFactory final : public TFakeOverlayFactory<IComponentFactory>
{
};

std::unique_ptr<IComponentFactory> MakeEcomOverlayFactory()
{
	return std::make_unique<FEcomOverlayFactory>();
}
} // namespace

TEST(EcomCheckoutAgainstEmulator, WithoutAnOverlayEveryValidCheckoutIsRefusedInsideTheCall)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartEcomPlatform(PurchasePageSettings);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-no-overlay");
		ClearRequestLog(Running);
		// Once the SDK configuration has arrived the missing overlay is worth a Warning.
		EXPECT_TRUE(Log.Contains("LogQNVEcom: Warning: Purchase flow is disabled due to overlay setup failure (QNV_NotConfigured)."))
			<< Log.Text();

		const QNV_Ecom_CheckoutEntry Entries[] = {{1, "offer-a"}, {1, "offer-b"}};
		for (const char* Namespace : {static_cast<const char*>(nullptr), "ns"})
		{
			const QNV_Ecom_CheckoutOptions Options{QNV_ECOM_CHECKOUT_API_LATEST, Account.Id, Namespace, 2, Entries};
			FCheckoutRecorder Seen;
			QNV_Ecom_Checkout(EcomOf(Running), &Options, &Seen, &RecordCheckout);
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_NotConfigured});
		}
		// Nothing was queued either.
		for (int Tick = 0; Tick < 5; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_FALSE(EcomClientOf(Running).IsCheckoutInProgress());
		EXPECT_TRUE(LoggedRequests(Running, "/payment").empty());
		EXPECT_TRUE(LoggedRequests(Running, "/ecommerce").empty());
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_Checkout", EApiUsageKind::Failure), 2u);
		StopPlatform(Running);
		// No page opened, so no page flow ended.
		EXPECT_TRUE(UploadedPurchaseFlowEvents().empty());
	});
}

TEST(EcomCheckoutAgainstEmulator, ThePurchaseTokenRequestCarriesTheOffersInOrderAndTheAccountsBearer)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartEcomPlatform(RetryOn503("EComClient"));
		FAccount Account;
		LogIn(Running, Account, "ecom-purchase-token");
		ClearRequestLog(Running);

		// The payment service issues tokens only for offers its catalog holds.
		ServiceCall(Running, "ecommerce/seed-offers", "{\"namespace\": \"ns a&b\", \"offers\": [{\"id\": \"offer-1\"}, {\"id\": \"offer-\u00e4\"}, {\"id\": \"offer-2\"}]}");
		TArray<FString> Offers;
		for (const char16_t* Offer : {u"offer-1", u"offer-\u00e4", u"offer-2"})
		{
			Offers.Add(FString(Offer));
		}
		const std::vector<std::string> Outcomes = RequestToken(Running, Account.Id, u"ns a&b", std::move(Offers));
		ASSERT_EQ(Outcomes.size(), 1u);
		const std::string Token = Outcomes[0];
		EXPECT_EQ(Token.rfind("pt-", 0), 0u) << Token;

		// The token the emulator bound to this account, namespace and offers.
		const std::string Locale = Utf8Of(Running.Platform->GetActiveLocale(Account.Id));
		const std::string Issued = ControlCall(Running, "service/payment/tokens");
		const auto Lower = [](std::string Text) {
			for (char& Unit : Text)
			{
				Unit = static_cast<char>(std::tolower(static_cast<unsigned char>(Unit)));
			}
			return Text;
		};
		EXPECT_NE(Issued.find("\"token\": \"" + Token + "\""), std::string::npos) << Issued;
		EXPECT_NE(Lower(Issued).find("\"account\": \"" + Lower(Account.Text) + "\""), std::string::npos) << Issued;
		EXPECT_NE(Issued.find("\"namespace\": \"ns a&b\", \"offers\": [\"offer-1\", \"offer-\\u00e4\", \"offer-2\"], \"locale\": \"" + Locale + "\""),
			std::string::npos)
			<< Issued;
		const std::vector<FLoggedRequest> Requests = RequestsTo(Running, "/payment/v1/purchaseToken");
		ASSERT_EQ(Requests.size(), 1u);
		const FLoggedRequest& Request = Requests[0];
		EXPECT_EQ(Request.Method, "GET");
		EXPECT_EQ(Request.Query.rfind("namespace=ns+a%26b&offers=offer-1&offers=offer-%C3%A4&offers=offer-2&locale=", 0), 0u) << Request.Query;
		EXPECT_EQ(Request.Header("Accept"), "application/json");
		EXPECT_EQ(Request.Header("Authorization").rfind("Bearer ", 0), 0u);
		for (const char* Name : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
		{
			EXPECT_NE(Request.Header(Name), "\x01") << Name;
		}
		EXPECT_EQ(Request.Body, "");

		// A repeated offer goes out as the game gave it; the payment service refuses it.
		ClearRequestLog(Running);
		EXPECT_EQ(RequestToken(Running, Account.Id, u"ns a&b", TArray<FString>{FString(u"offer-1"), FString(u"offer-1")}),
			std::vector<std::string>{"QNV_InvalidRequest"});
		const std::vector<FLoggedRequest> Repeated = RequestsTo(Running, "/payment/v1/purchaseToken");
		ASSERT_EQ(Repeated.size(), 1u);
		EXPECT_EQ(Repeated[0].Query.rfind("namespace=ns+a%26b&offers=offer-1&offers=offer-1&locale=", 0), 0u) << Repeated[0].Query;

		// A retried request tells first; a body without a string token is not a token.
		Script(Running, "GET", "/payment/v1/purchaseToken",
			R"([{"status": 503, "body": "busy"}, {"status": 200, "json": {"purchaseToken": "pt-scripted"}}, {"status": 200, "json": {"purchaseToken": 5}}])");
		EXPECT_EQ(RequestToken(Running, Account.Id, u"ns", TArray<FString>{FString(u"o")}),
			(std::vector<std::string>{"QNV_OperationWillRetry", "pt-scripted"}));
		EXPECT_EQ(RequestToken(Running, Account.Id, u"ns", TArray<FString>{FString(u"o")}),
			std::vector<std::string>{"QNV_UnrecognizedResponse"});

		// A purchase token is a credential: no line shows it.
		for (const std::string& Shown : {Token, std::string("pt-scripted")})
		{
			EXPECT_FALSE(Log.HasLineContaining(Shown)) << Log.Text();
		}
		StopPlatform(Running);
	});
}

// The flag that keeps a second checkout out ends only with the first one's final outcome: a
// will-retry notice of its token request reaches the game, and the checkout is still in progress.
TEST(EcomCheckoutAgainstEmulator, ACheckoutStaysInProgressThroughARetriedTokenRequest)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(PurchasePageSettings + RetryOn503("EComClient"), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-pending");
		FEcomClient& Client = EcomClientOf(Running);
		ASSERT_TRUE(Client.GetPurchaseFlow());
		ClearRequestLog(Running);

		ServiceCall(Running, "ecommerce/seed-offers", R"({"namespace": "ns", "offers": [{"id": "offer-a", "items": []}]})");
		Script(Running, "GET", "/payment/v1/purchaseToken", R"([{"status": 503, "body": "busy"}])");
		const QNV_Ecom_CheckoutEntry Entries[] = {{1, "offer-a"}};
		const QNV_Ecom_CheckoutOptions Options{QNV_ECOM_CHECKOUT_API_LATEST, Account.Id, "ns", 1, Entries};
		FCheckoutRecorder First;
		QNV_Ecom_Checkout(EcomOf(Running), &Options, &First, &RecordCheckout);
		EXPECT_TRUE(First.Results.empty());
		EXPECT_TRUE(Client.IsCheckoutInProgress());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !First.Results.empty(); }));
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>{QNV_OperationWillRetry});

		FCheckoutRecorder Second;
		QNV_Ecom_Checkout(EcomOf(Running), &Options, &Second, &RecordCheckout);
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>{QNV_AlreadyPending});

		// The token arrives and the page opens: the checkout lasts until the page ends.
		FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Fake.Creations.size() == 1 && Fake.Creations[0].bAnswered; }));
		EXPECT_TRUE(Client.IsCheckoutInProgress());
		Fake.RaiseBrowserState(Fake.LastBrowserId(), EOverlayBrowserState::Closed);
		EXPECT_EQ(First.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Canceled}));
		EXPECT_FALSE(Client.IsCheckoutInProgress());
		EXPECT_EQ(RequestsTo(Running, "/payment/v1/purchaseToken").size(), 2u);

		// The next checkout is taken.
		FCheckoutRecorder Third;
		QNV_Ecom_Checkout(EcomOf(Running), &Options, &Third, &RecordCheckout);
		EXPECT_TRUE(Third.Results.empty());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Fake.Creations.size() == 2 && Fake.Creations[1].bAnswered; }));
		Fake.RaiseBrowserState(Fake.LastBrowserId(), EOverlayBrowserState::Closed);
		EXPECT_TRUE(Third.IsDone());
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_Checkout", EApiUsageKind::Failure), 3u);
		StopPlatform(Running);
	});
}

namespace
{
// The purchase page's address at the emulator.
std::string EmulatorPageBase()
{
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	return "https://127.0.0.1:" + std::to_string(State.Ports["rsa2048"]) + "/purchase-page";
}

std::string EmulatorPageSettings()
{
	return "[EComClient]\nPurchaseZelkIdUrl=\"" + EmulatorPageBase() + "\"\n";
}

// What a page's address answers, fetched from the emulator as a browser would load it.
bool LoadFromEmulator(const std::string& Url, long& Status, std::string& Body)
{
	FBackendEmulatorState State;
	std::string Error;
	const size_t Authority = Url.find("://");
	const size_t Path = Authority == std::string::npos ? std::string::npos : Url.find('/', Authority + 3);
	return Path != std::string::npos && LoadBackendEmulatorState(State, Error) && FetchFromEmulator(State, "GET", Url.substr(Path), "", Status, Body, Error);
}

// One offer with two items in the emulator's catalog of the platform's sandbox, which the page's
// receipts grant.
void SeedPurchasableOffer(const FEmulatorPlatform& Running)
{
	ServiceCall(Running, "ecommerce/seed-offers",
		R"({"namespace": "sandbox-1", "offers": [{"id": "offer-a", "items": [{"id": "item-1", "entitlementName": "Sword"}, {"id": "item-2", "entitlementName": "Shield"}]}]})");
}

// Starts a checkout of "offer-a" and waits for its page to open; the index of its creation.
size_t StartCheckout(const FEmulatorPlatform& Running, const FAccount& Account, FCheckoutRecorder& Seen)
{
	static const QNV_Ecom_CheckoutEntry Entries[] = {{1, "offer-a"}};
	const QNV_Ecom_CheckoutOptions Options{QNV_ECOM_CHECKOUT_API_LATEST, Account.Id, "sandbox-1", 1, Entries};
	FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
	const size_t Index = Fake.Creations.size();
	QNV_Ecom_Checkout(EcomOf(Running), &Options, &Seen, &RecordCheckout);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Fake.Creations.size() > Index && Fake.Creations[Index].bAnswered; }));
	return Index;
}

// A checkout whose page the emulator serves after NextPage (a payment next-page control body).
FCheckoutRecorder CheckoutThroughPage(const FEmulatorPlatform& Running, const FAccount& Account, const std::string& NextPage)
{
	ServiceCall(Running, "payment/next-page", NextPage);
	FCheckoutRecorder Seen;
	const size_t Index = StartCheckout(Running, Account, Seen);
	FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
	EXPECT_TRUE(Fake.PlayPage(Index, "purchaseflow", &LoadFromEmulator, Running.Platform->AsShared()));
	return Seen;
}

// The entitlement ids of a cached transaction, in receipt order.
std::vector<std::string> TransactionEntitlementIds(const FEmulatorPlatform& Running, const FAccount& Account, const std::string& Id)
{
	std::vector<std::string> Ids;
	const QNV_Ecom_CopyTransactionByIdOptions Options{QNV_ECOM_COPYTRANSACTIONBYID_API_LATEST, Account.Id, Id.c_str()};
	QNV_Ecom_TransactionHandle Transaction = nullptr;
	EXPECT_EQ(QNV_Ecom_CopyTransactionById(EcomOf(Running), &Options, &Transaction), QNV_Success);
	for (uint32 Index = 0;; ++Index)
	{
		const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions ByIndex{QNV_ECOM_TRANSACTION_COPYENTITLEMENTBYINDEX_API_LATEST, Index};
		QNV_Ecom_Entitlement* Entitlement = nullptr;
		if (!Transaction || QNV_Ecom_Transaction_CopyEntitlementByIndex(Transaction, &ByIndex, &Entitlement) != QNV_Success)
		{
			break;
		}
		Ids.push_back(Entitlement->EntitlementId);
		QNV_Ecom_Entitlement_Release(Entitlement);
	}
	QNV_Ecom_Transaction_Release(Transaction);
	return Ids;
}

struct FEntitlementsQuery
{
	std::vector<QNV_EResult> Results;
};

void QNV_CALL RecordEntitlementsQuery(const QNV_Ecom_QueryEntitlementsCallbackInfo* Info)
{
	static_cast<FEntitlementsQuery*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}
} // namespace

// The whole purchase: the page opens on the configured address with the token, its receipt and
// close complete the checkout with the receipt's transaction, the bought entitlements are cached and
// then found at the backend, and the page closes on the next tick. The token shows in no line.
// The deployment's configuration names the purchase page, and the flow takes it from there; a
// configuration without it turns the flow off with a Warning once the configuration has arrived.
TEST(EcomCheckoutAgainstEmulator, TheConfigurationNamesThePurchasePageAndWithoutItTheFlowIsOff)
{
	struct FCase
	{
		const char* Name;
		std::string ProductSections;
		bool bServed;
	};
	const FCase Cases[] = {
		{"the emulator's configuration", std::string(), true},
		{"the page taken away", R"({"EComClient": {"PurchaseZelkIdUrl": ""}})", false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_SCENARIO([&Case] {
			FCapturedLogLines Log;
			FEmulatorPlatform Running = StartEcomPlatform(std::string(), &MakeEcomOverlayFactory, Case.ProductSections);
			const std::string Warning = "LogQNVEcom: Warning: Purchase flow is disabled due to invalid purchase flow config.";
			EXPECT_EQ(Log.Contains(Warning), !Case.bServed) << Log.Text();
			const TStrongPtr<FEcomPurchaseFlow>& Flow = EcomClientOf(Running).GetPurchaseFlow();
			EXPECT_EQ(static_cast<bool>(Flow), Case.bServed);
			if (Flow)
			{
				EXPECT_EQ(Utf8Of(Flow->GetPurchaseUrl()), EmulatorPageBase());
			}
			StopPlatform(Running);
		});
	}
}

TEST(EcomCheckoutAgainstEmulator, APurchasedPageCompletesTheCheckoutWithItsTransactionAndEntitlements)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		LogQNVEcom.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-page");
		SeedPurchasableOffer(Running);
		FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);

		ServiceCall(Running, "payment/next-page", R"({"transactionId": "tx-known"})");
		FCheckoutRecorder Seen;
		const size_t Index = StartCheckout(Running, Account, Seen);
		// A second checkout while this one's page is open is refused; the first goes on.
		FCheckoutRecorder Second;
		const QNV_Ecom_CheckoutEntry Entries[] = {{1, "offer-a"}};
		const QNV_Ecom_CheckoutOptions Options{QNV_ECOM_CHECKOUT_API_LATEST, Account.Id, "sandbox-1", 1, Entries};
		QNV_Ecom_Checkout(EcomOf(Running), &Options, &Second, &RecordCheckout);
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>{QNV_AlreadyPending});
		ASSERT_EQ(Fake.Creations.size(), 1u);

		// The page's address: the configured one with the token the emulator issued and the locale.
		const std::string Issued = ControlCall(Running, "service/payment/tokens");
		const size_t TokenAt = Issued.find("\"token\": \"");
		ASSERT_NE(TokenAt, std::string::npos) << Issued;
		const std::string Token = Issued.substr(TokenAt + 10, Issued.find('"', TokenAt + 10) - TokenAt - 10);
		const std::string Locale = Utf8Of(Running.Platform->GetActiveLocale(Account.Id));
		EXPECT_EQ(Fake.Creations[Index].Url, EmulatorPageBase() + "?purchaseToken=" + Token + "&lang=" + Locale);

		ASSERT_TRUE(Fake.PlayPage(Index, "purchaseflow", &LoadFromEmulator, Running.Platform->AsShared()));
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Seen.TransactionIds, std::vector<std::string>{"tx-known"});
		// Both calls were accepted.
		ASSERT_EQ(Fake.CallAnswers.size(), 2u);
		EXPECT_TRUE(Fake.CallAnswers[0].bSuccess && Fake.CallAnswers[1].bSuccess);
		EXPECT_TRUE(Fake.Closes.empty());
		QNV_Platform_Tick(Running.Handle);
		EXPECT_EQ(Fake.Closes, std::vector<int64>{Fake.Creations[Index].BrowserId});

		// The receipt's entitlements, by id and by name.
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 2u);
		const std::vector<std::string> Ids = TransactionEntitlementIds(Running, Account, "tx-known");
		ASSERT_EQ(Ids.size(), 2u);
		const QNV_Ecom_CopyEntitlementByIdOptions ById{QNV_ECOM_COPYENTITLEMENTBYID_API_LATEST, Account.Id, Ids[1].c_str()};
		QNV_Ecom_Entitlement* Entitlement = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &ById, &Entitlement), QNV_Success);
		EXPECT_STREQ(Entitlement->EntitlementName, "Shield");
		EXPECT_STREQ(Entitlement->CatalogItemId, "item-2");
		QNV_Ecom_Entitlement_Release(Entitlement);
		const QNV_Ecom_GetEntitlementsByNameCountOptions ByName{QNV_ECOM_GETENTITLEMENTSBYNAMECOUNT_API_LATEST, Account.Id, "Sword"};
		EXPECT_EQ(QNV_Ecom_GetEntitlementsByNameCount(EcomOf(Running), &ByName), 1u);

		// The backend granted them: a listing finds the same two.
		const QNV_Ecom_QueryEntitlementsOptions Query{QNV_ECOM_QUERYENTITLEMENTS_API_LATEST, Account.Id, nullptr, 0, 0};
		FEntitlementsQuery Queried;
		QNV_Ecom_QueryEntitlements(EcomOf(Running), &Query, &Queried, &RecordEntitlementsQuery);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Queried.Results.empty(); }));
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 2u);
		EXPECT_EQ(TransactionEntitlementIds(Running, Account, "tx-known"), Ids);

		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_Checkout", EApiUsageKind::Success), 1u);
		EXPECT_TRUE(Log.Contains("LogQNVEcom: Verbose: Sending purchase request: <Redacted>")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVEcom: Log: Overlay Closed: Checkout: Success(Offers: 1)")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining(Token)) << Log.Text();
		StopPlatform(Running);

		// The page flow's event and the checkout's counts reached the analytics endpoint: the page
		// began and ended loading, then made its two calls.
		EXPECT_EQ(UploadedPurchaseFlowEvents(),
			std::vector<std::string>{"ReceiptCallCount=1 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"});
		std::vector<std::string> Usage;
		for (const std::string& Event : UploadedAnalyticsEvents("UsageMetric"))
		{
			const size_t Counts = Event.find(" SuccessCount=");
			if (Event.find(" ComponentName=EcomClient ApiName=QNV_Ecom_Checkout ") != std::string::npos && Counts != std::string::npos)
			{
				Usage.push_back(Event.substr(Counts, Event.find(" DurationSeconds=") - Counts));
			}
		}
		// The same counts on each route the commerce usage goes to.
		ASSERT_FALSE(Usage.empty());
		for (const std::string& Counts : Usage)
		{
			EXPECT_EQ(Counts, " SuccessCount=1 FailureCount=1 InvalidUsageCount=0 ThrottledCount=0");
		}
	});
}

// The payment service issues no purchase token for an offer its catalog lacks, or for a namespace
// without a catalog (QNV_NotFound), nor for a checkout naming one offer twice (QNV_InvalidRequest):
// the checkout ends with that result and no page opens.
TEST(EcomCheckoutAgainstEmulator, ACheckoutThePaymentServiceRefusesOpensNoPage)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-unknown");
		SeedPurchasableOffer(Running);
		struct FRow
		{
			const char* Name;
			const char* Namespace;
			const char* Offer;
			QNV_EResult Expected;
		};
		const FRow Rows[] = {
			{"an offer the catalog lacks", "sandbox-1", "offer-z", QNV_NotFound},
			{"a namespace without a catalog", "nowhere", "offer-b", QNV_NotFound},
			{"the same offer twice", "sandbox-1", "offer-a", QNV_InvalidRequest},
			{"the same offer in another case", "sandbox-1", "OFFER-A", QNV_InvalidRequest},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			const QNV_Ecom_CheckoutEntry Entries[] = {{1, "offer-a"}, {1, Row.Offer}};
			const QNV_Ecom_CheckoutOptions Options{QNV_ECOM_CHECKOUT_API_LATEST, Account.Id, Row.Namespace, 2, Entries};
			FCheckoutRecorder Seen;
			QNV_Ecom_Checkout(EcomOf(Running), &Options, &Seen, &RecordCheckout);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.IsDone(); }));
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Row.Expected});
			EXPECT_FALSE(EcomClientOf(Running).IsCheckoutInProgress());
		}
		EXPECT_TRUE(FakeOverlayOf(*Running.Platform)->Creations.empty());
		EXPECT_EQ(ControlCall(Running, "service/payment/tokens").find("\"token\""), std::string::npos);
		StopPlatform(Running);
	});
}

// A purchase page that completes after its account logged out and in again: the checkout ends as
// QNV_InvalidUser, and neither the receipt's entitlements nor its transaction reach the new login's
// cache; the next checkout is taken.
TEST(EcomCheckoutAgainstEmulator, APageCompletedAfterTheLogoutEndsAsInvalidUserAndCachesNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-logout");
		SeedPurchasableOffer(Running);
		FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
		FCheckoutRecorder Seen;
		const size_t Index = StartCheckout(Running, Account, Seen);
		ASSERT_TRUE(Logout(Running, Account.Recorder, Account.Id));
		LogInAgain(Running, Account, "ecom-checkout-logout");
		ASSERT_TRUE(Fake.PlayPage(Index, "purchaseflow", &LoadFromEmulator, Running.Platform->AsShared()));
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_InvalidUser});
		EXPECT_EQ(Seen.TransactionIds, std::vector<std::string>{"(null)"});
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 0u);
		const QNV_Ecom_GetTransactionCountOptions Count{QNV_ECOM_GETTRANSACTIONCOUNT_API_LATEST, Account.Id};
		EXPECT_EQ(QNV_Ecom_GetTransactionCount(EcomOf(Running), &Count), 0u);
		EXPECT_FALSE(EcomClientOf(Running).IsCheckoutInProgress());
		StopPlatform(Running);
	});
}

// Each row: what the emulator's next page does, and the checkout's result and transaction id.
TEST(EcomCheckoutAgainstEmulator, ThePagesReportsDecideTheCheckoutsResult)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-page-reports");
		SeedPurchasableOffer(Running);
		// Event: the page flow's "PurchaseFlowComplete" members; every page first begins and ends
		// loading, and a page that finishes the flow ignores what it does after.
		struct FCase
		{
			const char* NextPage;
			QNV_EResult Result;
			const char* TransactionId;
			const char* Event;
		};
		const FCase Cases[] = {
			{R"({"transactionId": "tx-a", "reason": "purchased"})", QNV_Success, "tx-a",
				"ReceiptCallCount=1 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"transactionId": "tx-b", "endState": 3})", QNV_Canceled, "(null)",
				"ReceiptCallCount=1 RequestCloseCallCount=0 StatusEventCount=3 LastStatusEvent=Closed"},
			{R"({"state": 2})", QNV_Ecom_CheckoutLoadError, "(null)",
				"ReceiptCallCount=0 RequestCloseCallCount=0 StatusEventCount=3 LastStatusEvent=LoadError"},
			{R"({"state": 4})", QNV_UnexpectedError, "(null)",
				"ReceiptCallCount=0 RequestCloseCallCount=0 StatusEventCount=3 LastStatusEvent=Crashed"},
			{R"({"receipt": false, "reason": "UserCanceled"})", QNV_Canceled, "(null)",
				"ReceiptCallCount=0 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"receipt": false, "reason": null})", QNV_UnrecognizedResponse, "(null)",
				"ReceiptCallCount=0 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"receipt": false, "reason": "wassuccessful"})", QNV_Success, "(null)",
				"ReceiptCallCount=0 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"receipt": "malformed"})", QNV_UnrecognizedResponse, "(null)",
				"ReceiptCallCount=1 RequestCloseCallCount=0 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"transactionState": "canceled"})", QNV_Canceled, "(null)",
				"ReceiptCallCount=1 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
			{R"({"transactionState": "pending"})", QNV_UnrecognizedResponse, "(null)",
				"ReceiptCallCount=1 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
		};
		std::vector<std::string> Events;
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.NextPage);
			const FCheckoutRecorder Seen = CheckoutThroughPage(Running, Account, Case.NextPage);
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Result});
			EXPECT_EQ(Seen.TransactionIds, std::vector<std::string>{Case.TransactionId});
			EXPECT_FALSE(EcomClientOf(Running).IsCheckoutInProgress());
			Events.push_back(Case.Event);
		}
		// Only the first row's receipt counted.
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 2u);
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_Checkout", EApiUsageKind::Success), 2u);

		// A token the page was loaded with already: the page fails to load.
		ServiceCall(Running, "payment/next-page", "{}");
		FCheckoutRecorder Reloaded;
		const size_t Index = StartCheckout(Running, Account, Reloaded);
		FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
		long Status = 0;
		std::string Body;
		ASSERT_TRUE(LoadFromEmulator(Fake.Creations[Index].Url, Status, Body));
		ASSERT_TRUE(Fake.PlayPage(Index, "purchaseflow", &LoadFromEmulator, Running.Platform->AsShared()));
		EXPECT_EQ(Reloaded.Results, std::vector<QNV_EResult>{QNV_Ecom_CheckoutLoadError});
		Events.push_back("ReceiptCallCount=0 RequestCloseCallCount=0 StatusEventCount=2 LastStatusEvent=LoadError");
		StopPlatform(Running);
		// One event per page, in the order the flows ended.
		EXPECT_EQ(UploadedPurchaseFlowEvents(), Events);
	});
}

// A second receipt granting an entitlement id the account holds already replaces the cached record.
TEST(EcomCheckoutAgainstEmulator, TheSameEntitlementInTwoReceiptsIsOneRecord)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-same-entitlement");
		SeedPurchasableOffer(Running);
		EXPECT_EQ(CheckoutThroughPage(Running, Account, R"({"transactionId": "tx-1", "entitlementIds": ["ent-x", "ent-y"]})").Results,
			std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(CheckoutThroughPage(Running, Account, R"({"transactionId": "tx-2", "entitlementIds": ["ent-z", "ent-x"]})").Results,
			std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 3u);
		// "ent-x" now stands for the second receipt's second item.
		const QNV_Ecom_CopyEntitlementByIdOptions ById{QNV_ECOM_COPYENTITLEMENTBYID_API_LATEST, Account.Id, "ent-x"};
		QNV_Ecom_Entitlement* Entitlement = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &ById, &Entitlement), QNV_Success);
		EXPECT_STREQ(Entitlement->EntitlementName, "Shield");
		QNV_Ecom_Entitlement_Release(Entitlement);
		const QNV_Ecom_GetEntitlementsByNameCountOptions Swords{QNV_ECOM_GETENTITLEMENTSBYNAMECOUNT_API_LATEST, Account.Id, "Sword"};
		const QNV_Ecom_GetEntitlementsByNameCountOptions Shields{QNV_ECOM_GETENTITLEMENTSBYNAMECOUNT_API_LATEST, Account.Id, "Shield"};
		// "ent-x" left the name it no longer has.
		EXPECT_EQ(QNV_Ecom_GetEntitlementsByNameCount(EcomOf(Running), &Swords), 1u);
		EXPECT_EQ(QNV_Ecom_GetEntitlementsByNameCount(EcomOf(Running), &Shields), 2u);
		StopPlatform(Running);
	});
}

// Releasing the platform with a page open completes that checkout inside the release.
TEST(EcomCheckoutAgainstEmulator, ReleasingThePlatformCompletesTheOpenPagesCheckoutFirst)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform(EmulatorPageSettings(), &MakeEcomOverlayFactory);
		FAccount Account;
		LogIn(Running, Account, "ecom-checkout-release");
		SeedPurchasableOffer(Running);
		FCheckoutRecorder Seen;
		StartCheckout(Running, Account, Seen);
		EXPECT_TRUE(Seen.Results.empty());
		StopPlatform(Running);
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_UnexpectedError});
	});
}

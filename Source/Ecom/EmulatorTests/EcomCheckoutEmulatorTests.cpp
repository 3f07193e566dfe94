// Checkout against the emulator for logged-in accounts: without an overlay every valid checkout is
// refused inside the call and nothing reaches the backend; the purchase-token request on the wire
// with its failures; and a checkout that stays in progress through a retried token request. One
// scenario per child process.
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"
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
	bool IsDone() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};

void QNV_CALL RecordCheckout(const QNV_Ecom_CheckoutCallbackInfo* Info)
{
	static_cast<FCheckoutRecorder*>(Info->ClientData)->Results.push_back(Info->ResultCode);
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

		TArray<FString> Offers;
		for (const char16_t* Offer : {u"offer-1", u"offer-\u00e4", u"offer-1"})
		{
			Offers.Add(FString(Offer));
		}
		const std::vector<std::string> Outcomes = RequestToken(Running, Account.Id, u"ns a&b", std::move(Offers));
		ASSERT_EQ(Outcomes.size(), 1u);
		const std::string Token = Outcomes[0];
		EXPECT_EQ(Token.rfind("pt-", 0), 0u) << Token;

		// The token the emulator bound to this account, namespace and offers, duplicates kept.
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
		EXPECT_NE(Issued.find("\"namespace\": \"ns a&b\", \"offers\": [\"offer-1\", \"offer-\\u00e4\", \"offer-1\"], \"locale\": \"" + Locale + "\""),
			std::string::npos)
			<< Issued;
		const std::vector<FLoggedRequest> Requests = RequestsTo(Running, "/payment/v1/purchaseToken");
		ASSERT_EQ(Requests.size(), 1u);
		const FLoggedRequest& Request = Requests[0];
		EXPECT_EQ(Request.Method, "GET");
		EXPECT_EQ(Request.Query.rfind("namespace=ns+a%26b&offers=offer-1&offers=offer-%C3%A4&offers=offer-1&locale=", 0), 0u) << Request.Query;
		EXPECT_EQ(Request.Header("Accept"), "application/json");
		EXPECT_EQ(Request.Header("Authorization").rfind("Bearer ", 0), 0u);
		for (const char* Name : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
		{
			EXPECT_NE(Request.Header(Name), "\x01") << Name;
		}
		EXPECT_EQ(Request.Body, "");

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

// Checkout on a platform without the backend: its checks in order with their lines, every refusal
// and every valid checkout of a platform without an overlay completing inside the call, when the
// purchase flow is enabled, and the purchase page through the fake overlay: how it opens, what its
// calls and the browser's states make of it, and its one end.
#include "CapturedLogLines.h"
#include "Ecom/EcomClient.h"
#include "FakePlatformComponents.h"
#include "FakePlatformOverlay.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "TestText.h"
#include "PlatformTestSupport.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"
#include "qnv_ecom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace PlatformTest;

namespace
{
// What the next fake overlay answers when the page's object is registered.
int32 GFakeOverlayRegisterResult = 0;

class FRefusingOverlayFactory : public TFakeOverlayFactory<>
{
public:
	// Records the events the page's end records.
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<PlatformFakes::FRecordingAnalytics>();
		Out->SetSelf(Out);
		return true;
	}

	bool CreateOverlay(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override
	{
		TFakeOverlayFactory<>::CreateOverlay(Platform, Out);
		static_cast<FFakePlatformOverlay&>(*Out).RegisterResult = GFakeOverlayRegisterResult;
		return true;
	}
};

// The real commerce client, with or without the fake overlay.
template <typename TBase>
class TCheckoutFactory final : public TBase
{
public:
	bool CreateEcom(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FEcomClient>();
		Out->SetSelf(Out);
		return true;
	}
};

TStrongPtr<FZelkGamesPlatform> CreateCheckoutPlatform(bool bOverlay, uint64_t Flags = 0)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.Flags = Flags;
	return bOverlay ? Create(Options, std::make_unique<TCheckoutFactory<FRefusingOverlayFactory>>())
					: Create(Options, std::make_unique<TCheckoutFactory<IComponentFactory>>());
}

FEcomClient& EcomClientOf(FZelkGamesPlatform& Platform)
{
	return *ComponentBehindHandle<FEcomClient>(Platform.GetEcomInterface());
}

struct FCheckoutRecorder
{
	std::vector<QNV_EResult> Results;
	bool bTransactionIdSet = false;
};

void QNV_CALL RecordCheckout(const QNV_Ecom_CheckoutCallbackInfo* Info)
{
	FCheckoutRecorder& Seen = *static_cast<FCheckoutRecorder*>(Info->ClientData);
	Seen.Results.push_back(Info->ResultCode);
	Seen.bTransactionIdSet = Seen.bTransactionIdSet || Info->TransactionId != nullptr;
}

const char16_t* const SettingsWithAddress =
	u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EComClient]\nPurchaseZelkIdUrl=\"https://purchase.invalid/page\"\n";
} // namespace

TEST(EcomCheckoutChecks, RefusalsAndCheckoutsWithoutAnOverlayCompleteInsideTheCall)
{
	FScopedTestConfig Config(SettingsWithAddress);
	TStrongPtr<FZelkGamesPlatform> Platform = CreateCheckoutPlatform(false);
	ASSERT_TRUE(Platform);
	const QNV_HEcom Ecom = static_cast<QNV_HEcom>(Platform->GetEcomInterface());
	ASSERT_FALSE(EcomClientOf(*Platform).GetPurchaseFlow());

	QNV_Ecom_CheckoutEntry Ten[10];
	for (QNV_Ecom_CheckoutEntry& Entry : Ten)
	{
		Entry = QNV_Ecom_CheckoutEntry{QNV_ECOM_CHECKOUTENTRY_API_LATEST, "offer"};
	}
	QNV_Ecom_CheckoutEntry Eleven[11];
	for (QNV_Ecom_CheckoutEntry& Entry : Eleven)
	{
		Entry = QNV_Ecom_CheckoutEntry{QNV_ECOM_CHECKOUTENTRY_API_LATEST, "offer"};
	}
	// The first entry that breaks a rule decides, entries in order.
	const QNV_Ecom_CheckoutEntry VersionThenEmpty[] = {{1, "a"}, {2, "b"}, {1, ""}};
	const QNV_Ecom_CheckoutEntry EmptyThenVersion[] = {{1, "a"}, {1, nullptr}, {2, "b"}};
	// An account handle that names nobody: the account is checked after the purchase flow.
	const QNV_ZelkAccountId Nobody = reinterpret_cast<QNV_ZelkAccountId>(static_cast<uintptr_t>(0x10));
	struct FCase
	{
		const char* Name;
		int32_t Version;
		const char* Namespace;
		uint32_t Count;
		const QNV_Ecom_CheckoutEntry* Entries;
		QNV_EResult Expected;
		const char* Line;
	};
	const FCase Cases[] = {
		{"version 2", 2, nullptr, 1, Ten, QNV_IncompatibleVersion,
			"LogQNVEcom: Error: Incompatible QNV_Ecom_Checkout version specified (2), expected range (1 to 1)"},
		{"version 2 before an empty namespace", 2, "", 0, nullptr, QNV_IncompatibleVersion,
			"LogQNVEcom: Error: Incompatible QNV_Ecom_Checkout version specified (2), expected range (1 to 1)"},
		{"empty namespace", 1, "", 1, Ten, QNV_InvalidParameters,
			"LogQNVEcom: Error: Invalid parameter QNV_Ecom_CheckoutOptions.OverrideCatalogNamespace reason: cannot be null or empty"},
		{"no entries", 1, nullptr, 0, Ten, QNV_InvalidParameters,
			"LogQNVEcom: Error: Invalid parameter QNV_Ecom_CheckoutOptions.Entries reason: cannot be null or empty"},
		{"null entries", 1, nullptr, 3, nullptr, QNV_InvalidParameters,
			"LogQNVEcom: Error: Invalid parameter QNV_Ecom_CheckoutOptions.Entries reason: cannot be null or empty"},
		{"eleven entries", 1, nullptr, 11, Eleven, QNV_LimitExceeded,
			"LogQNVEcom: Error: Invalid parameter range QNV_Ecom_CheckoutOptions.EntryCount (11), expected (1) to (10) "},
		{"an entry of version 2", 1, nullptr, 3, VersionThenEmpty, QNV_IncompatibleVersion,
			"LogQNVEcom: Error: Incompatible QNV_Ecom_CheckoutEntry version specified (2), expected range (1 to 1)"},
		{"an entry without an offer", 1, nullptr, 3, EmptyThenVersion, QNV_InvalidParameters,
			"LogQNVEcom: Error: Invalid parameter QNV_Ecom_CheckoutOptions.Entries reason: OfferId in Entries cannot be null or empty"},
		{"ten entries", 1, nullptr, 10, Ten, QNV_NotConfigured, nullptr},
		{"one entry in a namespace", 1, "ns", 1, Ten, QNV_NotConfigured, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		const QNV_Ecom_CheckoutOptions Options{Case.Version, Nobody, Case.Namespace, Case.Count, Case.Entries};
		FCheckoutRecorder Seen;
		QNV_Ecom_Checkout(Ecom, &Options, &Seen, &RecordCheckout);
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Expected});
		EXPECT_FALSE(Seen.bTransactionIdSet);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
			EXPECT_EQ(Log.Lines().size(), 1u) << Log.Text();
		}
		else
		{
			// A disabled purchase flow refuses without a line.
			EXPECT_EQ(Log.Text(), "");
		}
	}
	EXPECT_FALSE(EcomClientOf(*Platform).IsCheckoutInProgress());

	// The C face refuses null options inside the call; without a completion nothing happens.
	FCheckoutRecorder Seen;
	QNV_Ecom_Checkout(Ecom, nullptr, &Seen, &RecordCheckout);
	QNV_Ecom_Checkout(nullptr, nullptr, &Seen, &RecordCheckout);
	QNV_Ecom_Checkout(nullptr, nullptr, &Seen, nullptr);
	EXPECT_EQ(Seen.Results, (std::vector<QNV_EResult>{QNV_InvalidParameters, QNV_InvalidParameters}));
	ReleasePlatform(Platform);
}

TEST(EcomCheckoutSetup, TheFlowIsEnabledOnlyWithAnAddressAnOverlayAndItsObjectsRegistered)
{
	struct FCase
	{
		const char* Name;
		const char16_t* Settings;
		bool bOverlay;
		uint64_t Flags;
		int32 RegisterResult;
		bool bEnabled;
		bool bFlagLine;
	};
	const FCase Cases[] = {
		{"everything", SettingsWithAddress, true, 0, 0, true, false},
		{"the social overlay disabled only", SettingsWithAddress, true, QNV_PF_DISABLE_SOCIAL_OVERLAY, 0, true, false},
		{"the overlay refuses the page's object", SettingsWithAddress, true, 0, 3, false, false},
		{"loading in the editor", SettingsWithAddress, true, QNV_PF_LOADING_IN_EDITOR, 0, false, true},
		{"the overlay disabled", SettingsWithAddress, true, QNV_PF_DISABLE_OVERLAY | QNV_PF_DISABLE_SOCIAL_OVERLAY, 0, false, true},
		{"no overlay", SettingsWithAddress, false, 0, 0, false, false},
		{"no address", u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n", true, 0, 0, false, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FScopedTestConfig Config(Case.Settings);
		FScopedVerbosity Verbose(LogQNVEcom, EVerbosity::Verbose);
		FCapturedLogLines Log;
		GFakeOverlayRegisterResult = Case.RegisterResult;
		TStrongPtr<FZelkGamesPlatform> Platform = CreateCheckoutPlatform(Case.bOverlay, Case.Flags);
		GFakeOverlayRegisterResult = 0;
		ASSERT_TRUE(Platform);
		FEcomClient& Client = EcomClientOf(*Platform);
		EXPECT_EQ(static_cast<bool>(Client.GetPurchaseFlow()), Case.bEnabled);
		if (FFakePlatformOverlay* Fake = FakeOverlayOf(*Platform); Fake && Case.bEnabled)
		{
			// One object for every page, with both methods, shown once however often the
			// configuration is read.
			Client.LoadConfig();
			ASSERT_EQ(Fake->Objects.size(), 1u);
			EXPECT_EQ(Fake->Objects[0].Name, "purchaseflow");
			std::vector<std::string> Methods = Fake->Objects[0].Methods;
			std::sort(Methods.begin(), Methods.end());
			EXPECT_EQ(Methods, (std::vector<std::string>{"receipt", "requestclose"}));
		}
		if (Case.bEnabled)
		{
			EXPECT_EQ(Client.GetPurchaseFlow()->GetPurchaseUrl(), FString(u"https://purchase.invalid/page"));
			// A reload keeps the flow and its registration.
			const FEcomPurchaseFlow* Flow = Client.GetPurchaseFlow().Get();
			Client.LoadConfig();
			EXPECT_EQ(Client.GetPurchaseFlow().Get(), Flow);
		}
		EXPECT_EQ(Log.Contains("LogQNVEcom: Verbose: Purchase flow is disabled due to flags passed to QNV_Platform_Create"), Case.bFlagLine)
			<< Log.Text();
		// Before the SDK configuration has arrived nothing is warned about.
		EXPECT_FALSE(Log.HasLineContaining("LogQNVEcom: Warning:")) << Log.Text();
		ReleasePlatform(Platform);
	}
}

namespace
{
// Every outcome a page delivered, as text: "receipt <id>" or the result's name.
struct FPageRecorder
{
	std::vector<std::string> Outcomes;

	FPurchaseCompletion Completion()
	{
		return FPurchaseCompletion([this](FPurchaseOutcome&& Outcome) {
			const FPurchaseReceipt* Receipt = Outcome.GetIf<0>();
			Outcomes.push_back(Receipt ? "receipt " + Utf8Of(Receipt->TransactionId) : Utf8Of(ResultCodeToString(*Outcome.GetIf<1>())));
		});
	}
};

// No SDK configuration address: a tick starts no request that would outlive the test.
const char16_t* const PageSettings = u"[SDKConfig]\nRetryCount=0\n[EComClient]\nPurchaseZelkIdUrl=\"https://purchase.invalid/page\"\n";

// A platform whose purchase flow is enabled through the fake overlay, and one page open on it.
class FOpenPurchasePage
{
public:
	FOpenPurchasePage()
		: Config(PageSettings)
		, Platform(CreateCheckoutPlatform(true))
		, Fake(FakeOverlayOf(*Platform))
	{
	}
	~FOpenPurchasePage()
	{
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Opens a page; the fake answers the creation on the next tick.
	int64 Open()
	{
		EcomClientOf(*Platform).GetPurchaseFlow()->OpenPage(FString(u"https://purchase.invalid/page?purchaseToken=t&lang="), Seen.Completion());
		Platform->Tick();
		return Fake->LastBrowserId();
	}
	// The page calls Method with the arguments of a JSON array; whether the call was answered as a
	// success.
	bool Call(int64 Browser, const char16_t* Method, const std::string& Arguments)
	{
		const uint64 CallId = Fake->CallPage("purchaseflow", Method, Browser, TypedArgumentsOfJson(Arguments), Platform->AsShared());
		EXPECT_NE(CallId, 0u);
		for (const FFakePlatformOverlay::FCallAnswer& Answer : Fake->CallAnswers)
		{
			if (Answer.CallId == CallId)
			{
				EXPECT_FALSE(Answer.Value.HasValue());
				return Answer.bSuccess;
			}
		}
		ADD_FAILURE() << "the call was not answered";
		return false;
	}

	FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
	FFakePlatformOverlay* Fake;
	FPageRecorder Seen;
};

std::string PurchaseReceiptJson(const char* Id, const char* State = "purchased")
{
	return std::string(R"({"TransactionId":")") + Id + R"(","TransactionState":")" + State +
		   R"(","Extra":1,"Offers":[{"OfferNamespace":"ns","OfferId":"o1","Items":[{"ItemId":"i1","EntitlementId":"e1","EntitlementName":"N1"}]}]})";
}
} // namespace

TEST(EcomPurchasePage, BrowserStatesReadAsPageStatuses)
{
	struct FCase
	{
		int32 BrowserState;
		EPurchasePageStatus Status;
		const char16_t* Name;
	};
	const FCase Cases[] = {
		{static_cast<int32>(EOverlayBrowserState::None), EPurchasePageStatus::BeginLoad, u"BeginLoad"},
		{static_cast<int32>(EOverlayBrowserState::LoadComplete), EPurchasePageStatus::EndLoad, u"EndLoad"},
		{static_cast<int32>(EOverlayBrowserState::LoadError), EPurchasePageStatus::LoadError, u"LoadError"},
		{static_cast<int32>(EOverlayBrowserState::Closed), EPurchasePageStatus::Closed, u"Closed"},
		{static_cast<int32>(EOverlayBrowserState::UnexpectedFailure), EPurchasePageStatus::Crashed, u"Crashed"},
		// Any other way of a browser going away is its close.
		{5, EPurchasePageStatus::Closed, u"Closed"},
		{-1, EPurchasePageStatus::Closed, u"Closed"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.BrowserState);
		EXPECT_EQ(PurchasePageStatusOf(Case.BrowserState), Case.Status);
		EXPECT_EQ(FString(PurchasePageStatusName(static_cast<int32>(Case.Status))), FString(Case.Name));
	}
	EXPECT_EQ(FString(PurchasePageStatusName(5)), FString(u""));
	EXPECT_EQ(FString(PurchasePageStatusName(-1)), FString(u""));
}

TEST(EcomPurchasePage, ThePageOpensWithItsOptionsAndNoListsOrScripts)
{
	FOpenPurchasePage Page;
	const int64 Browser = Page.Open();
	ASSERT_EQ(Page.Fake->Creations.size(), 1u);
	const FFakePlatformOverlay::FCreatedBrowser& Created = Page.Fake->Creations[0];
	EXPECT_EQ(Created.Url, "https://purchase.invalid/page?purchaseToken=t&lang=");
	EXPECT_TRUE(Created.FirstList.empty());
	EXPECT_TRUE(Created.Scripts.empty());
	for (int Index = 0; Index < 8; ++Index)
	{
		EXPECT_EQ(Created.PageOptions.Options[Index], Index >= 4) << Index;
	}
	EXPECT_FALSE(Created.PageOptions.Value.HasValue());
	EXPECT_FALSE(Created.Settings.Visible);
	EXPECT_EQ(Page.Fake->StateListeners.size(), 1u);
	EXPECT_NE(EcomClientOf(*Page.Platform).GetPurchaseFlow()->GetBridge().FindBrowser(Browser), nullptr);
	EXPECT_TRUE(Page.Seen.Outcomes.empty());
}

// What the page and the overlay report, in order, and the one outcome they make. Each call's answer
// to the page: true while the page is open, false once it has finished.
TEST(EcomPurchasePage, EachPageEndsOnceWithTheOutcomeItsReportsMake)
{
	struct FStep
	{
		// A page call with a JSON argument list, or (Method null) a browser state.
		const char16_t* Method;
		std::string Arguments;
		int32 State;
		bool bAnsweredTrue;
	};
	const auto Receipt = [](const std::string& Json, bool bTrue = true) { return FStep{u"receipt", "[" + Json + "]", 0, bTrue}; };
	const auto Close = [](const std::string& Arguments, bool bTrue = true) { return FStep{u"requestclose", Arguments, 0, bTrue}; };
	const auto State = [](EOverlayBrowserState Value) { return FStep{nullptr, "", static_cast<int32>(Value), true}; };
	struct FCase
	{
		const char* Name;
		std::vector<FStep> Steps;
		std::string Outcome;
		// The "PurchaseFlowComplete" event's attributes, when the row checks them.
		const char* Event = nullptr;
	};
	const FCase Cases[] = {
		{"a receipt, then the page's close as purchased", {Receipt(PurchaseReceiptJson("tx-1")), Close(R"(["purchased"])")}, "receipt tx-1",
			"ReceiptCallCount=1 RequestCloseCallCount=1 StatusEventCount=0 LastStatusEvent=None"},
		{"the later of two receipts", {Receipt(PurchaseReceiptJson("tx-1")), Receipt(PurchaseReceiptJson("tx-2")), Close(R"(["Purchased"])")},
			"receipt tx-2"},
		{"a close as successful without a receipt", {Close(R"(["wassuccessful"])")}, "QNV_Success"},
		{"a close without a reason", {Close("[]")}, "QNV_UnrecognizedResponse"},
		{"a close with a reason that is no text", {Close("[5]")}, "QNV_UnrecognizedResponse"},
		{"a close as canceled by the user", {Close(R"(["UserCanceled"])")}, "QNV_Canceled"},
		{"a close for another reason", {Close(R"(["timeout"])")}, "QNV_UnrecognizedResponse"},
		{"a receipt, then the browser closed", {Receipt(PurchaseReceiptJson("tx-1")), State(EOverlayBrowserState::Closed), Close(R"(["purchased"])", false)},
			"QNV_Canceled"},
		{"a load, then the page's close", {State(EOverlayBrowserState::None), State(EOverlayBrowserState::LoadComplete), Close(R"(["canceled"])")},
			"QNV_Canceled", "ReceiptCallCount=0 RequestCloseCallCount=1 StatusEventCount=2 LastStatusEvent=EndLoad"},
		{"a load error", {State(EOverlayBrowserState::LoadError)}, "QNV_Ecom_CheckoutLoadError"},
		{"a crash after a receipt", {Receipt(PurchaseReceiptJson("tx-1")), State(EOverlayBrowserState::UnexpectedFailure)}, "QNV_UnexpectedError",
			"ReceiptCallCount=1 RequestCloseCallCount=0 StatusEventCount=1 LastStatusEvent=Crashed"},
		{"a receipt in the state canceled", {Receipt(PurchaseReceiptJson("tx-1", "canceled")), Close(R"(["purchased"])")}, "QNV_Canceled"},
		{"a receipt in another state", {Receipt(PurchaseReceiptJson("tx-1", "pending")), Close(R"(["purchased"])")}, "QNV_UnrecognizedResponse"},
		// The refused receipt ends the page; its close and the browser's after it change nothing.
		{"a receipt without offers", {Receipt(R"({"TransactionId":"tx-1","TransactionState":"purchased"})"), Close(R"(["purchased"])", false),
			State(EOverlayBrowserState::Closed)},
			"QNV_UnrecognizedResponse", "ReceiptCallCount=1 RequestCloseCallCount=0 StatusEventCount=0 LastStatusEvent=None"},
		{"a receipt whose item lacks its name",
			{Receipt(R"({"TransactionId":"t","TransactionState":"purchased","Offers":[{"OfferNamespace":"n","OfferId":"o","Items":[{"ItemId":"i","EntitlementId":"e"}]}]})")},
			"QNV_UnrecognizedResponse"},
		{"a receipt whose id is a number", {Receipt(R"({"TransactionId":5,"TransactionState":"purchased","Offers":[]})")}, "QNV_UnrecognizedResponse"},
		{"a receipt call without an argument", {FStep{u"receipt", "[]", 0, true}}, "QNV_UnrecognizedResponse"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FOpenPurchasePage Page;
		const int64 Browser = Page.Open();
		const uint64 Listener = Page.Fake->StateListeners.begin()->first;
		for (const FStep& Step : Case.Steps)
		{
			if (Step.Method)
			{
				EXPECT_EQ(Page.Call(Browser, Step.Method, Step.Arguments), Step.bAnsweredTrue) << Step.Arguments;
			}
			else
			{
				Page.Fake->RaiseBrowserState(Browser, static_cast<EOverlayBrowserState>(Step.State));
			}
		}
		EXPECT_EQ(Page.Seen.Outcomes, std::vector<std::string>{Case.Outcome});
		// One event per page, its counters in order.
		const auto& Events = PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Page.Platform->GetAnalytics())->Events;
		std::vector<std::string> Recorded;
		for (const PlatformFakes::FRecordingAnalytics::FEvent& Event : Events)
		{
			if (Event.Name == u"PurchaseFlowComplete")
			{
				std::string Text;
				for (const FEventAttribute& Attribute : Event.Attributes)
				{
					Text += (Text.empty() ? "" : " ") + Utf8Of(Attribute.Name) + "=" + Utf8Of(Attribute.Value);
				}
				Recorded.push_back(Text);
			}
		}
		ASSERT_EQ(Recorded.size(), 1u);
		if (Case.Event)
		{
			EXPECT_EQ(Recorded[0], Case.Event);
		}
		// The page is forgotten at once; the overlay closes it on the next tick.
		EXPECT_EQ(EcomClientOf(*Page.Platform).GetPurchaseFlow()->GetBridge().FindBrowser(Browser), nullptr);
		EXPECT_TRUE(Page.Fake->Closes.empty());
		Page.Platform->Tick();
		EXPECT_EQ(Page.Fake->Closes, std::vector<int64>{Browser});
		EXPECT_EQ(Page.Fake->RemovedStateListeners, std::vector<uint64>{Listener});
		EXPECT_EQ(Page.Seen.Outcomes.size(), 1u);
	}
}

// The reason is the page's text: a hostile page cannot fill the log or start a line of its own.
TEST(EcomPurchasePage, ThePagesReasonReachesTheLogCappedOnOneLine)
{
	FOpenPurchasePage Page;
	const int64 Browser = Page.Open();
	FCapturedLogLines Log;
	EXPECT_TRUE(Page.Call(Browser, u"requestclose", "[\"timeout\\nforged " + std::string(100, 'x') + "\"]"));
	std::vector<std::string> Failed;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.find("Purchase failed: reason(") != std::string::npos)
		{
			Failed.push_back(Line);
		}
	}
	ASSERT_EQ(Failed.size(), 1u);
	EXPECT_NE(Failed[0].find("reason(timeout?forged xxx"), std::string::npos) << Failed[0];
	EXPECT_NE(Failed[0].find("...)"), std::string::npos) << Failed[0];
	EXPECT_EQ(Failed[0].find(std::string(100, 'x')), std::string::npos) << Failed[0];
}

TEST(EcomPurchasePage, APageTheOverlayCannotOpenEndsAtOnce)
{
	struct FCase
	{
		int32 CreationError;
		const char* Outcome;
	};
	const FCase Cases[] = {{1, "QNV_Ecom_CheckoutLoadError"}, {2, "QNV_Ecom_CheckoutLoadError"}, {7, "QNV_UnexpectedError"}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.CreationError);
		FOpenPurchasePage Page;
		Page.Fake->CreationError = Case.CreationError;
		Page.Open();
		EXPECT_EQ(Page.Seen.Outcomes, std::vector<std::string>{Case.Outcome});
		EXPECT_EQ(EcomClientOf(*Page.Platform).GetPurchaseFlow()->GetBridge().NumBrowsers(), 0);
		// No browser to close; the state listener goes.
		Page.Platform->Tick();
		EXPECT_TRUE(Page.Fake->Closes.empty());
		EXPECT_EQ(Page.Fake->RemovedStateListeners.size(), 1u);
		EXPECT_TRUE(Page.Fake->StateListeners.empty());
	}
}

TEST(EcomPurchasePage, ReleasingThePlatformEndsEveryOpenPageWithWhatItReported)
{
	FOpenPurchasePage Page;
	const int64 WithReceipt = Page.Open();
	EXPECT_TRUE(Page.Call(WithReceipt, u"receipt", "[" + PurchaseReceiptJson("tx-9") + "]"));
	FPageRecorder Other;
	EcomClientOf(*Page.Platform).GetPurchaseFlow()->OpenPage(FString(u"https://purchase.invalid/page"), Other.Completion());
	Page.Platform->Tick();
	const int64 Silent = Page.Fake->LastBrowserId();
	const TStrongPtr<IComponent> Overlay = Page.Platform->GetOverlay();

	ReleasePlatform(Page.Platform);
	EXPECT_EQ(Page.Seen.Outcomes, std::vector<std::string>{"receipt tx-9"});
	EXPECT_EQ(Other.Outcomes, std::vector<std::string>{"QNV_UnexpectedError"});
	// Closed inside the release, not on a tick that will not come.
	std::vector<int64> Closes = Page.Fake->Closes;
	std::sort(Closes.begin(), Closes.end());
	EXPECT_EQ(Closes, (std::vector<int64>{WithReceipt, Silent}));
	EXPECT_TRUE(Page.Fake->StateListeners.empty());
}

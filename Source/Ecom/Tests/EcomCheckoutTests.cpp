// Checkout on a platform without the backend: its checks in order with their lines, every refusal
// and every valid checkout of a platform without an overlay completing inside the call, and when
// the purchase flow is enabled.
#include "CapturedLogLines.h"
#include "Ecom/EcomClient.h"
#include "FakePlatformOverlay.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"
#include "qnv_ecom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace PlatformTest;

namespace
{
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
	return bOverlay ? Create(Options, std::make_unique<TCheckoutFactory<TFakeOverlayFactory<>>>())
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
		bool bEnabled;
		bool bFlagLine;
	};
	const FCase Cases[] = {
		{"everything", SettingsWithAddress, true, 0, true, false},
		{"the social overlay disabled only", SettingsWithAddress, true, QNV_PF_DISABLE_SOCIAL_OVERLAY, true, false},
		{"loading in the editor", SettingsWithAddress, true, QNV_PF_LOADING_IN_EDITOR, false, true},
		{"the overlay disabled", SettingsWithAddress, true, QNV_PF_DISABLE_OVERLAY | QNV_PF_DISABLE_SOCIAL_OVERLAY, false, true},
		{"no overlay", SettingsWithAddress, false, 0, false, false},
		{"no address", u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n", true, 0, false, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FScopedTestConfig Config(Case.Settings);
		FScopedVerbosity Verbose(LogQNVEcom, EVerbosity::Verbose);
		FCapturedLogLines Log;
		TStrongPtr<FZelkGamesPlatform> Platform = CreateCheckoutPlatform(Case.bOverlay, Case.Flags);
		ASSERT_TRUE(Platform);
		FEcomClient& Client = EcomClientOf(*Platform);
		// Registering the page's objects needs the JavaScript bridge: no overlay takes them yet.
		EXPECT_FALSE(Client.GetPurchaseFlow());
		Client.AssumePageObjectsRegisteredForTest();
		EXPECT_EQ(static_cast<bool>(Client.GetPurchaseFlow()), Case.bEnabled);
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

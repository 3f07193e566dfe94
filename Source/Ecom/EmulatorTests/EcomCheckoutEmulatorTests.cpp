// Checkout against the emulator for logged-in accounts: without an overlay every valid checkout is
// refused inside the call and nothing reaches the backend. One scenario per child process.
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"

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
		EXPECT_FALSE(ComponentBehindHandle<FEcomClient>(EcomOf(Running))->IsCheckoutInProgress());
		EXPECT_TRUE(LoggedRequests(Running, "/payment").empty());
		EXPECT_TRUE(LoggedRequests(Running, "/ecommerce").empty());
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_Checkout", EApiUsageKind::Failure), 2u);
		StopPlatform(Running);
	});
}

// What the commerce scenarios share: a platform of the library's own components against the
// emulator with the commerce and payment services under their paths, the analytics client
// uploading to the emulator's endpoint, and accounts logged in by password through the real Auth.
#pragma once

#include "Ecom/EcomClient.h"
#include "MessagingEmulatorSupport.h"
#include "qnv_ecom.h"

#include <memory>
#include <string>
#include <vector>

namespace EcomEmulatorSupport
{
using namespace MessagingEmulatorSupport;

// The library's own components: the real commerce module from the default factory.
class FEcomFactory final : public IComponentFactory
{
};

inline std::unique_ptr<IComponentFactory> MakeEcomFactory()
{
	return std::make_unique<FEcomFactory>();
}

// ProductSections, when given, are the "client" sections of the product document the platform
// fetches (a JSON object), in place of the emulator's.
inline FEmulatorPlatform StartEcomPlatform(const std::string& ExtraSettings = std::string(), FComponentFactoryMaker Factory = &MakeEcomFactory,
	const std::string& ProductSections = std::string())
{
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	EmulatorControl("service/ecommerce/reset");
	EmulatorControl("service/payment/reset");
	EmulatorControl("service/analytics/reset");
	FEmulatorPlatform Running =
		StartPlatform({"AccountsZelkId", "ECommerceZelkId=/ecommerce", "PaymentZelkId=/payment"}, ExtraSettings, false, Factory);
	if (!ProductSections.empty())
	{
		// Before the first tick, which fetches the documents.
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"client\": " + ProductSections + "}");
	}
	EXPECT_TRUE(WaitForSdkConfig(Running));
	ClearRequestLog(Running);
	return Running;
}

inline QNV_HEcom EcomOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetEcomInterface(Running.Handle);
}

// The commerce component behind the platform's interface handle, for what a test does beside the C
// interface.
inline FEcomClient& EcomClientOf(const FEmulatorPlatform& Running)
{
	return *ComponentBehindHandle<FEcomClient>(EcomOf(Running));
}

struct FAccount
{
	FLoginRecorder Recorder;
	std::string Text;
	QNV_ZelkAccountId Id = nullptr;
};

// The outcomes counted for Api under "EcomClient" as Kind.
inline uint32 EcomUsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Ecom) : nullptr;
	return Metric ? Metric->Count(FString(u"EcomClient"), FString(Api), Kind) : 0;
}

// The "PurchaseFlowComplete" events that reached the emulator's analytics endpoint, in order: each
// the members that follow the defaults every event carries (the last of them "IntegratedPlatform"),
// or the whole line when they are not there. The endpoint sees the events at the latest when the
// platform's release flushes them.
inline std::vector<std::string> UploadedPurchaseFlowEvents()
{
	std::vector<std::string> Own;
	for (const std::string& Line : UploadedAnalyticsEvents("PurchaseFlowComplete"))
	{
		const size_t Defaults = Line.find(" IntegratedPlatform=");
		const size_t After = Defaults == std::string::npos ? std::string::npos : Line.find(' ', Defaults + 1);
		Own.push_back(After == std::string::npos ? Line : Line.substr(After + 1));
	}
	return Own;
}

inline void LogIn(const FEmulatorPlatform& Running, FAccount& Account, const std::string& Name)
{
	Account.Text = LogInAccount(Running, Account.Recorder, Name);
	Account.Id = QNV_ZelkAccountId_FromString(Account.Text.c_str());
}

// Every result a call's completion received, in order; ClientData points at it.
using FEcomResults = std::vector<QNV_EResult>;

template <typename TInfo>
inline void QNV_CALL RecordEcomResult(const TInfo* Info)
{
	static_cast<FEcomResults*>(Info->ClientData)->push_back(Info->ResultCode);
}

// Whether the last result is a final one (not a will-retry notice).
inline bool IsFinalEcomResult(const FEcomResults& Results)
{
	return !Results.empty() && Results.back() != QNV_OperationWillRetry;
}

inline uint32_t CachedEntitlementCount(const FEmulatorPlatform& Running, const FAccount& Account)
{
	const QNV_Ecom_GetEntitlementsCountOptions Options{QNV_ECOM_GETENTITLEMENTSCOUNT_API_LATEST, Account.Id};
	return QNV_Ecom_GetEntitlementsCount(QNV_Platform_GetEcomInterface(Running.Handle), &Options);
}

// The account LogIn made under Name, logged in again (after a logout) with the same password.
inline void LogInAgain(const FEmulatorPlatform& Running, FAccount& Account, const std::string& Name)
{
	const std::string Username = Name + "-" + RunId() + "@example.invalid";
	const std::string Password = Name + "-pass";
	EXPECT_TRUE(Login(Running, Account.Recorder, Credentials(QNV_LCT_Password, Username.c_str(), Password.c_str())));
	EXPECT_EQ(Account.Recorder.LoginResult, QNV_Success);
}
} // namespace EcomEmulatorSupport

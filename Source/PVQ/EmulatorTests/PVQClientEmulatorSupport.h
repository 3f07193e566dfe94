// What the PVQ scenarios against the emulator share: a platform of the library's own components
// (Connect and the product-user messaging among them), the calls of the C interface driven to their
// final result, the cache read back through the copies, and the application's update subscribers.
// Header-only; one scenario per process.
#pragma once

#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "PVQ/PVQClient.h"
#include "Platform/ApiUsageMetric.h"
#include "qnv_logging.h"
#include "qnv_pvq.h"

#include <string>
#include <vector>

namespace PVQClientEmulatorSupport
{
using namespace MessagingEmulatorSupport;

inline QNV_HPVQ PVQOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetPVQInterface(Running.Handle);
}

inline FPVQClient& Client(const FEmulatorPlatform& Running)
{
	return *ComponentBehindHandle<FPVQClient>(PVQOf(Running));
}

// A platform against a freshly reset PVQ service whose country is "DE" (consent at 16, so a child
// born 2012 is a minor); Settings go to the settings file.
inline FEmulatorPlatform StartPVQPlatform(const std::string& Settings = std::string())
{
	FEmulatorPlatform Running = StartMessagingPlatform(std::string(), Settings);
	ServiceCall(Running, "pvq/reset");
	ServiceCall(Running, "pvq/country", R"({"country":"DE"})");
	return Running;
}

// Seeds the user's record at the service, in the platform's deployment; Members are the record's
// other members ("dateOfBirth", "permissions"...).
inline void SeedUser(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Members)
{
	ServiceCall(Running, "pvq/seed", R"({"deployment":")" + DeploymentOf(Running) + R"(","userId":")" + UserText(User) + R"(",)" + Members + "}");
}

inline QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// Ticks until the user's messaging subscription is confirmed, so that pushes reach the handler.
inline bool WaitForSubscription(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	FStompMessaging& Messaging = UserMessaging(Running);
	return TickUntil(Running.Handle, [&] {
		const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
		return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
	});
}

// What one asynchronous call's callbacks delivered, in order, with the texts copied.
struct FDone
{
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId LocalUserId = nullptr;
	std::string PVQUserId = "(null)";
	std::string DateOfBirth = "(null)";
	std::string Country = "(null)";
	uint32_t Age = 0;
	int Minor = -1;
	bool IsFinal() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};

inline std::string Copied(const char* Text)
{
	return Text ? std::string(Text) : std::string("(null)");
}

inline void QNV_CALL OnAgeGate(const QNV_PVQ_QueryAgeGateCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.Country = Copied(Info->CountryCode);
	Done.Age = Info->AgeOfConsent;
}

inline void QNV_CALL OnCreate(const QNV_PVQ_CreateUserCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
	Done.PVQUserId = Copied(Info->PVQUserId);
	Done.Minor = Info->bIsMinor;
}

inline void QNV_CALL OnQuery(const QNV_PVQ_QueryPermissionsCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
	Done.PVQUserId = Copied(Info->PVQUserId);
	Done.DateOfBirth = Copied(Info->DateOfBirth);
	Done.Minor = Info->bIsMinor;
}

inline void QNV_CALL OnEmail(const QNV_PVQ_UpdateParentEmailCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
}

inline void QNV_CALL OnRequest(const QNV_PVQ_RequestPermissionsCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
}

// Runs Call (which starts one asynchronous call with &Done) to its final result; no callback may
// run inside the call.
template <typename TCall>
FDone Run(const FEmulatorPlatform& Running, TCall&& Call)
{
	FDone Done;
	Call(Done);
	EXPECT_TRUE(Done.Results.empty()) << "a callback ran inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.IsFinal(); }));
	return Done;
}

inline FDone CreateUser(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* Born, const char* Email, int32_t Version = 1)
{
	const QNV_PVQ_CreateUserOptions Options = {Version, User, Born, Email};
	return Run(Running, [&](FDone& Done) { QNV_PVQ_CreateUser(PVQOf(Running), &Options, &Done, &OnCreate); });
}

inline FDone QueryPermissions(const FEmulatorPlatform& Running, QNV_ProductUserId User, int32_t Version = 1)
{
	const QNV_PVQ_QueryPermissionsOptions Options = {Version, User};
	return Run(Running, [&](FDone& Done) { QNV_PVQ_QueryPermissions(PVQOf(Running), &Options, &Done, &OnQuery); });
}

inline FDone UpdateParentEmail(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* Email, int32_t Version = 1)
{
	const QNV_PVQ_UpdateParentEmailOptions Options = {Version, User, Email};
	return Run(Running, [&](FDone& Done) { QNV_PVQ_UpdateParentEmail(PVQOf(Running), &Options, &Done, &OnEmail); });
}

inline FDone RequestPermissions(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* const* Keys, uint32_t Count,
	int32_t Version = 1)
{
	const QNV_PVQ_RequestPermissionsOptions Options = {Version, User, Count, Keys};
	return Run(Running, [&](FDone& Done) { QNV_PVQ_RequestPermissions(PVQOf(Running), &Options, &Done, &OnRequest); });
}

inline FDone QueryAgeGate(const FEmulatorPlatform& Running, int32_t Version = 1)
{
	const QNV_PVQ_QueryAgeGateOptions Options = {Version};
	return Run(Running, [&](FDone& Done) { QNV_PVQ_QueryAgeGate(PVQOf(Running), &Options, &Done, &OnAgeGate); });
}

inline uint32_t Count(const FEmulatorPlatform& Running, QNV_ProductUserId User, int32_t Version = 1)
{
	const QNV_PVQ_GetPermissionsCountOptions Options = {Version, User};
	return QNV_PVQ_GetPermissionsCount(PVQOf(Running), &Options);
}

// "key=status" for each index up to the count, then the result at the count; or the result's name
// when the first copy fails.
inline std::string Permissions(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	std::string Out;
	for (int32_t Index = 0;; ++Index)
	{
		const QNV_PVQ_CopyPermissionByIndexOptions Options = {1, User, Index};
		QNV_PVQ_PermissionStatus* Copy = nullptr;
		const QNV_EResult Result = QNV_PVQ_CopyPermissionByIndex(PVQOf(Running), &Options, &Copy);
		if (Result != QNV_Success)
		{
			return Out + QNV_EResult_ToString(Result);
		}
		EXPECT_EQ(Copy->ApiVersion, 1);
		Out += std::string(Copy->Name) + "=" + std::to_string(Copy->Status) + " ";
		QNV_PVQ_PermissionStatus_Release(Copy);
	}
}

// "result status" of a lookup by key.
inline std::string ByKey(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* Key, int32_t Version = 1)
{
	const QNV_PVQ_GetPermissionByKeyOptions Options = {Version, User, Key};
	int32_t Status = -1;
	const QNV_EResult Result = QNV_PVQ_GetPermissionByKey(PVQOf(Running), &Options, &Status);
	return std::string(QNV_EResult_ToString(Result)) + " " + std::to_string(Status);
}

// The update subscribers' calls, in order: "<label> <user's text>".
struct FHeard
{
	std::vector<std::string> Calls;
	std::string Label;
};

inline void QNV_CALL OnUpdate(const QNV_PVQ_PermissionsUpdateReceivedCallbackInfo* Info)
{
	FHeard& Heard = *static_cast<FHeard*>(Info->ClientData);
	Heard.Calls.push_back(Heard.Label + " " + UserText(Info->LocalUserId));
}

inline uint64_t Subscribe(const FEmulatorPlatform& Running, FHeard& Heard)
{
	const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions Options = {1};
	return QNV_PVQ_AddNotifyPermissionsUpdateReceived(PVQOf(Running), &Options, &Heard, &OnUpdate);
}

inline uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::PVQ) : nullptr;
	return Metric ? Metric->Count(FString(u"PVQClient"), FString(Api), Kind) : 0;
}
} // namespace PVQClientEmulatorSupport

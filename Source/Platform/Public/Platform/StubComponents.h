// The components of a platform as far as the platform frame needs them: each has its name, and
// each service component names its backend services and their configuration names. The services
// themselves replace these one by one, each in the default factory. Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformInterface.h"
#include "Async/PostedCompletions.h"
#include "Templates/Callable.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
struct FUserAccountInfo;

// A component that only has a name.
class FNamedStubComponent : public IComponent
{
public:
	explicit FNamedStubComponent(const TCHAR* InName)
		: Name(InName)
	{
	}
	FString GetName() const override { return Name; }

private:
	FString Name;
};

// A service component that only has a name and its services.
class FServiceStubComponent : public THttpComponentCommon<IComponent>
{
public:
	explicit FServiceStubComponent(const TCHAR* InName)
		: Name(InName)
	{
	}
	FString GetName() const override { return Name; }

private:
	FString Name;
};

// The sanitizer of this platform: it has no text filter, so every text comes back unchanged, on a
// later tick as a sanitizer's answer does.
class FSanitizerStubClient final : public THttpComponentCommon<ISanitizerComponent>
{
public:
	FString GetName() const override { return FString(u"SanitizerClient"); }
	void SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion) override;
};

// The friends service's stand-in: its services, and no friends state to answer a block query from.
class FFriendStubClient final : public THttpComponentCommon<IFriendsComponent>
{
public:
	FString GetName() const override { return FString(u"FriendClient"); }
	TMaybe<bool> IsBlocked(QNV_ZelkAccountId, QNV_ZelkAccountId) const override { return TMaybe<bool>(); }
	QNV_EFriendshipStatus GetFriendshipStatus(QNV_ZelkAccountId, QNV_ZelkAccountId) const override { return QNV_FS_NotFriends; }
	void FillFriendNickname(QNV_ZelkAccountId, QNV_ZelkAccountId, const char*&) const override {}
};

// The stand-in of a program that links no analytics module: drops the events; its registered
// sinks count usage but are never ticked.
class FAnalyticsStubClient final : public IAnalyticsComponent
{
public:
	FString GetName() const override { return FString(u"SDKAnalytics"); }
	void RecordEvent(const FString&, const TArray<FEventAttribute>&, bool, int32) override {}
};

// The UI component's stand-in for a platform without the UI module: no social overlay, so no
// feature is enabled. Tests derive from it to enable features of their own.
class FUIStubClient : public IUIComponent
{
public:
	FString GetName() const override { return FString(u"UIClient"); }
	bool IsSocialOverlayFeatureEnabled(int32 Feature) const override
	{
		(void)Feature;
		return false;
	}
};

// The user-info component's stand-in: its service, and no records. QueryUserInfoIfNeeded completes
// on a later tick with QNV_NotFound and no record.
class FUserInfoStubClient : public THttpComponentCommon<IUserInfoComponent>
{
public:
	FString GetName() const override { return FString(u"UserInfoClient"); }
	void QueryUserInfoIfNeeded(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserInfoCompletion&& Completion) override
	{
		(void)LocalUserId;
		(void)TargetUserId;
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			PostToCallbackQueue(*Pinned, TCallable<void()>([Done = std::move(Completion)] { Done.Invoke(QNV_NotFound, nullptr); }));
		}
	}
};
} // namespace Zelk::Farlink

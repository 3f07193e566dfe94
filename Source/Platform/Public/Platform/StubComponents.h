// The components of a platform as far as the platform frame needs them: each has its name, and
// each service component names its backend services and their configuration names. The services
// themselves replace these one by one, each in the default factory. Connect gets its client token
// here (one client-credentials grant once the first configuration document is applied, never
// renewed), so that the product configuration can be fetched. Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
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

// Nobody is logged in.
class FAuthClient final : public THttpComponentCommon<IAuthComponent>
{
public:
	FString GetName() const override { return FString(u"AuthClient"); }
	FNotificationId AddLoginStatusNotify(FAuthLoginStatusChanged&& Handler) override { return LoginStatusNotify.Add(std::move(Handler)); }
	void RemoveLoginStatusNotify(FNotificationId Id) override { LoginStatusNotify.Remove(Id); }
	bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const override;
	int32 NumLoginStatusSubscribers() const { return LoginStatusNotify.Num(); }
	// Tells the subscribers of a login-status change (for tests).
	void BroadcastLoginStatus(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
	{
		LoginStatusNotify.Broadcast(AccountId, Previous, Current);
	}

private:
	FNotifyRegistry<QNV_ZelkAccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> LoginStatusNotify;
};

// Nobody is logged in; the client token comes from one client-credentials grant of "QNVAuth".
class FConnectClient final : public THttpComponentCommon<IConnectComponent>
{
public:
	// Seconds before a failed grant is asked for again.
	static constexpr float GrantRetrySeconds = 10.0f;

	FString GetName() const override { return FString(u"ConnectClient"); }
	FNotificationId AddLoginStatusNotify(FConnectLoginStatusChanged&& Handler) override { return LoginStatusNotify.Add(std::move(Handler)); }
	void RemoveLoginStatusNotify(FNotificationId Id) override { LoginStatusNotify.Remove(Id); }
	int32 NumLoginStatusSubscribers() const { return LoginStatusNotify.Num(); }
	// Valid (1) once the grant answered.
	FClientAuthRecord GetClientAuthRecord() const override { return ClientAuth; }
	// Asks for the grant once the SDK configuration has a document (the grant's address comes with it).
	void Tick(float DeltaSeconds) override;

private:
	void RequestClientToken();

	FNotifyRegistry<QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> LoginStatusNotify;
	FClientAuthRecord ClientAuth;
	bool bGrantInFlight = false;
	float GrantWaitSeconds = 0.0f;
};

// Drops the events; counts the usage metrics (ApiUsageMetric.h).
class FAnalyticsStubClient final : public IAnalyticsComponent
{
public:
	FString GetName() const override { return FString(u"AnalyticsClient"); }
	void RecordEvent(const FString&, const TArray<FEventAttribute>&, int32, int32) override {}
};

} // namespace Zelk::Farlink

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

// Presence support is off: ending an account's presence has nothing to ask the backend.
class FPresenceClient final : public THttpComponentCommon<IComponent>
{
public:
	FString GetName() const override { return FString(u"PresenceClient"); }
	// Runs Completion at once.
	void EndAccountPresence(QNV_ZelkAccountId AccountId, TCallable<void()>&& Completion)
	{
		(void)AccountId;
		Completion.Invoke();
	}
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
	// No product user logs in through this component: there is no first logged-in user, no cached
	// external account, and a mapping lookup answers QNV_InvalidUser at once.
	QNV_ProductUserId GetFirstLoggedInUser() const override { return nullptr; }
	void GetProductUserExternalAccountIdPrivate(FString& OutAccountId, int32, QNV_ProductUserId) const override
	{
		OutAccountId = FString();
	}
	void ResolveProductUserIdMappingPrivate(QNV_ProductUserId, int32, QNV_ProductUserId, FProductUserIdMappingHandler&& Handler) override
	{
		Handler.Invoke(QNV_InvalidUser, FString());
	}
	void ResolveExternalAccountMappingPrivate(QNV_ProductUserId, int32, const FString&, FExternalAccountMappingHandler&& Handler) override
	{
		Handler.Invoke(QNV_InvalidUser, nullptr);
	}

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

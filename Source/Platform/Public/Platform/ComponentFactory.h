// IComponentFactory builds the components of one platform: the platform's Init asks it for each
// component in a fixed order, and for the peer-to-peer component on first use. Each create
// operation returns true with the new component in the out pointer, or false when this platform
// builds none (the platform's creation then fails for a component it asked for). The platform
// owns its factory. Ticking thread only.
//
// Also here: what the platform and the components need of the few components they talk to
// directly (the rate limiter, the SDK configuration, Auth and Connect).
#pragma once

#include "Analytics/AnalyticsSinkBase.h"
#include "Analytics/EventAttribute.h"
#include "Backend/QNVAuthOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Platform/ApiUsageMetric.h"
#include "CoreTypes.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/UserAccountInfo.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include "qnv_friends.h"

#include <memory>

namespace Zelk::Farlink
{
class IHttpComponent;

// Every component that the platform builds, in the factory's table order.
#define QNV_PLATFORM_FACTORY_COMPONENTS(X)                                                                            \
	X(Achievements)                                                                                                   \
	X(Analytics)                                                                                                      \
	X(Auth)                                                                                                           \
	X(Connect)                                                                                                        \
	X(Ecom)                                                                                                           \
	X(Friend)                                                                                                         \
	X(Leaderboards)                                                                                                   \
	X(Lobby)                                                                                                          \
	X(ConnectMessaging)                                                                                               \
	X(ZelkMessaging)                                                                                                  \
	X(Metrics)                                                                                                        \
	X(Telemetry)                                                                                                      \
	X(Overlay)                                                                                                        \
	X(P2P)                                                                                                            \
	X(RTC)                                                                                                            \
	X(RTCAdmin)                                                                                                       \
	X(PlayerDataStorage)                                                                                              \
	X(TitleStorage)                                                                                                   \
	X(Presence)                                                                                                       \
	X(RateLimiter)                                                                                                    \
	X(Reports)                                                                                                        \
	X(SDKConfig)                                                                                                      \
	X(Sanctions)                                                                                                      \
	X(Sessions)                                                                                                       \
	X(Stats)                                                                                                          \
	X(UI)                                                                                                             \
	X(UserInfo)                                                                                                       \
	X(Mods)                                                                                                           \
	X(PVQ)                                                                                                            \
	X(CustomInvites)                                                                                                  \
	X(Sanitizer)                                                                                                      \
	X(ProgressionSnapshot)

class IComponentFactory
{
public:
	virtual ~IComponentFactory() = default;

#define QNV_DECLARE_CREATE(Name) virtual bool Create##Name(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& OutComponent);
	QNV_PLATFORM_FACTORY_COMPONENTS(QNV_DECLARE_CREATE)
#undef QNV_DECLARE_CREATE

	// The platform's external-module support.
	virtual bool CreatePlatformModule(const TStrongPtr<IPlatformInterface>& Platform, std::unique_ptr<IExternalModuleSupport>& OutModule);
	// This platform has no overlay module.
	virtual bool CreateOverlayModule(const TStrongPtr<IPlatformInterface>& Platform, std::unique_ptr<IExternalModuleSupport>& OutModule);
};

// The factory QNV_Platform_Create gives a new platform.
std::unique_ptr<IComponentFactory> MakeDefaultComponentFactory();

// The components of the factory's table, one per create operation, in table order.
enum class EFactoryComponent : uint8
{
#define QNV_FACTORY_COMPONENT_ENUM(Name) Name,
	QNV_PLATFORM_FACTORY_COMPONENTS(QNV_FACTORY_COMPONENT_ENUM)
#undef QNV_FACTORY_COMPONENT_ENUM
	Count
};

// What a service module gives the factory: its component, new and not yet initialised, for the
// platform being built; null when it cannot make one (the platform's creation then fails).
using FComponentFactoryFunction = TStrongPtr<IComponent> (*)(const TStrongPtr<IPlatformInterface>& Platform);

// Service modules register their component with the factory rather than the frame naming them:
// each module defines, in a source of its own, one static FComponentFactoryRegistration, so the
// registration is made during the process's static start-up, before any platform exists. The
// default create operation of that component then builds it with the registered function (and
// sets the component's weak self-reference; the component adds its own backend services); without
// a registration it builds the frame's stand-in, or none for Auth. A program that creates
// platforms links each service module whole, so that the linker keeps the registration that
// nothing else refers to.
class FComponentFactoryRegistration
{
public:
	// A later registration of the same component replaces the earlier one.
	FComponentFactoryRegistration(EFactoryComponent Component, FComponentFactoryFunction Function);
};

// The function registered for the component; null when none is.
FComponentFactoryFunction FindComponentFactoryFunction(EFactoryComponent Component);

// Decides whether a component's API may run now.
class IRateLimiter : public IComponent
{
public:
	// The names are read only (a component's literals pass as they are).
	virtual bool CheckThrottle(FStringView ServiceName, FStringView OperationName, bool bConsume) = 0;
	// Whether Cost tokens are there (taken when bConsume); when not, the seconds until they would be.
	virtual bool CanProceed(FStringView ServiceName, FStringView OperationName, uint32 Cost, bool bConsume, float& OutWaitSeconds) = 0;
};

// The SDK configuration: it records every component and service of the platform, gives each
// service its configuration (base URL, retry settings) and says how far the configuration fetched
// from the backend has come: the task manager holds back the tasks that wait for it.
class ISDKConfigClient : public IComponent
{
public:
	// Records the component under its name; a name already known is left as it is.
	virtual void RegisterComponent(const TStrongPtr<IComponent>& Component) = 0;
	// Finds or makes the configuration of the service and hands it to the component; false for an
	// empty service name or one the component maps to no configuration name.
	virtual bool AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component) = 0;
	// 0 no document applied, 1 the platform's, 2 the product's.
	virtual uint8 GetConfigState() const = 0;
	// The platform's document (or the product's) is applied.
	virtual bool HasAnyConfig() const = 0;
	// The product's document is applied: every task may start.
	virtual bool IsConfigReady() const = 0;
};

// Login-status changes of the accounts (Auth) or product users (Connect).
using FAuthLoginStatusChanged = TCallable<void(QNV_ZelkAccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue)>;
using FConnectLoginStatusChanged = TCallable<void(QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue)>;

// The access token of a logged-in account as Auth keeps it. State: 1 valid, 2 being refreshed,
// 3 valid while a refresh is due, 4 being exchanged, 5 expired for good; other values wait.
struct FAuthTokenRecord
{
	int32 State = 0;
	FString AccessToken;
	// Seconds until the token expires, measured when the record was read.
	double RemainingLifetime = 0.0;
};

// What Auth keeps of a logged-in account.
struct FUserAuthRecord
{
	// Unset while the account has no token yet.
	TMaybe<FAuthTokenRecord> Token;
	// Empty when the account's locale is not known.
	FString Locale;
	FString Country;
	// QNV_ELoginStatus value: 2 is logged in.
	QNV_ELoginStatusValue LoginStatus = 0;
	// The account's own record, fetched after its login; only AccountId is set before it arrived.
	FUserAccountInfo AccountInfo;
};

class IAuthComponent : public IComponent
{
public:
	// The account's record; unset when Auth knows no such account.
	virtual TMaybe<FUserAuthRecord> FindUserAuthRecord(QNV_ZelkAccountId AccountId) const
	{
		(void)AccountId;
		return TMaybe<FUserAuthRecord>();
	}
	// The account's token as the task manager reads it while tasks wait, on every tick: read in
	// place rather than copied with the rest of the record. False when Auth knows no such account;
	// OutToken.AccessToken stays null while the account has no token yet. The text is Auth's own
	// and holds until the ticking thread next calls into Auth.
	struct FUserTokenView
	{
		int32 State = 0;
		const FString* AccessToken = nullptr;
		double RemainingLifetime = 0.0;
	};
	virtual bool FindUserToken(QNV_ZelkAccountId AccountId, FUserTokenView& OutToken) const = 0;
	// Starts a refresh of the account's access token; the token's state says when it is done.
	virtual void RefreshUserToken(QNV_ZelkAccountId AccountId) { (void)AccountId; }
	// The accounts Auth holds, in login order.
	virtual TArray<QNV_ZelkAccountId> GetAccounts() const { return TArray<QNV_ZelkAccountId>(); }
	virtual FNotificationId AddLoginStatusChangedListener(FAuthLoginStatusChanged&& Listener) = 0;
	virtual void RemoveLoginStatusChangedListener(FNotificationId Id) = 0;
	// Whether the account's token grants every scope of the set.
	virtual bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const = 0;
};

// What the Connect auth service's token grant answered, as Connect keeps it: the client's own
// token and, extended, each logged-in product user's. State: 0 none yet, 1 valid, 2 a grant is
// pending, 3 expired or failed. The records are shared: the task manager and other components hold
// copies of the pointer that Connect hands out and read them on the ticking thread only.
enum class EConnectTokenState : uint8
{
	None = 0,
	Valid = 1,
	Pending = 2,
	Expired = 3,
};

// The client features a grant's "features" may enable.
enum class EConnectClientFeature : uint8
{
	Achievements = 0,
	Leaderboards = 1,
	Stats = 2,
};

struct FConnectAuthToken
{
	virtual ~FConnectAuthToken() = default;

	// Whether the access token may still be sent: non-empty with time left.
	bool HasTimeLeft() const { return !Fields.AccessToken.IsEmpty() && SecondsRemaining > 0.0; }

	// Seconds until the token expires; Connect counts it down on its ticks.
	double SecondsRemaining = 0.0;
	QNVAuth::Schema::FQnvTokenResponse Fields;
	bool bIsUserToken = false;
	EConnectTokenState State = EConnectTokenState::None;
	TArray<EConnectClientFeature> ClientFeatures;
};

// One logged-in product user.
struct FConnectUserAuthToken : FConnectAuthToken
{
	FConnectUserAuthToken() { bIsUserToken = true; }

	// Set once fewer than a minute remains (the application heard of it then).
	bool bAuthExpirationNotified = false;
	// The empty id when the answer had none.
	QNV_ProductUserId OrganizationUserId = nullptr;
	QNV_ProductUserId ProductUserId = nullptr;
};

// The answers of Connect's mapping lookups: the result, then the mapped external account id text
// or product user (meaningful on QNV_Success only).
using FProductUserIdMappingHandler = TCallable<void(QNV_EResult, const FString&)>;
using FExternalAccountMappingHandler = TCallable<void(QNV_EResult, QNV_ProductUserId)>;

class IConnectComponent : public IComponent
{
public:
	// The client's own token record; never null while the component lives.
	virtual TStrongPtr<FConnectAuthToken> GetClientAuthToken() const = 0;
	// The record of a product user that logged in on this device (expired ones included); null for
	// any other.
	virtual TStrongPtr<FConnectUserAuthToken> FindLoggedInUser(QNV_ProductUserId UserId) const = 0;
	// 2 while the user's record has a token with time left, else 0.
	virtual QNV_ELoginStatusValue GetLoginStatus(QNV_ProductUserId UserId) const = 0;
	// The product users with a record, in the order of their first login.
	virtual TArray<QNV_ProductUserId> GetProductUsers() const { return TArray<QNV_ProductUserId>(); }
	// Hears every login-status change of a product user, in the same list as the application's
	// subscriptions (ordered by id); the platform's, registered first, hears first.
	virtual FNotificationId AddLoginStatusListener(FConnectLoginStatusChanged&& Handler) = 0;
	virtual void RemoveLoginStatusListener(FNotificationId Id) = 0;

	// The external-account mappings. External account type 0 is the Zelk account.
	// The first logged-in product user; null when none is logged in.
	virtual QNV_ProductUserId GetFirstLoggedInUser() const = 0;
	// The cached external account id of that type of the product user; empty when none is cached.
	// Never asks the backend.
	virtual void GetProductUserExternalAccountIdPrivate(FString& OutAccountId, int32 ExternalAccountType,
		QNV_ProductUserId UserId) const = 0;
	// The external account id of that type of the target product user, from the cache or the backend,
	// asked for by the local product user. The handler runs on the ticking thread, possibly first with
	// a result that is not final (QNV_OperationWillRetry, QNV_Auth_PinGrantCode,
	// QNV_Auth_MFARequired), then once with the final one.
	virtual void ResolveProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType,
		QNV_ProductUserId TargetUserId, FProductUserIdMappingHandler&& Handler) = 0;
	// The product user linked to the external account id of that type; answered as above.
	virtual void ResolveExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType,
		const FString& ExternalAccountId, FExternalAccountMappingHandler&& Handler) = 0;
	// Client authentication. A listener hears the result of every attempt from the completion
	// queue; one added while the token is usable also hears 0 on the next pass of the queue.
	// A Connect without client authentication (a stand-in) registers nothing: 0.
	virtual FNotificationId AddClientAuthListener(TCallable<void(QNV_EResult)>&& Listener)
	{
		(void)Listener;
		return 0;
	}
	// False (and Id untouched) for an id that is not registered; else clears Id.
	virtual bool RemoveClientAuthListener(FNotificationId* Id)
	{
		(void)Id;
		return false;
	}
};
// What other components ask of the friends component. IsBlocked, for the messaging side: whether a
// local account has blocked another; unset when no answer can be given (an id not registered, an
// account without friends state). GetFriendshipStatus: the target's cached status as the local
// account sees it, QNV_FS_NotFriends when nothing is cached. FillFriendNickname: when the target
// has a cached, non-empty nickname, stores a copy allocated by the library (the caller frees it)
// in Nickname; otherwise leaves Nickname as it was. The stand-in of a platform without a friends
// module knows no one.
class IFriendsComponent : public IComponent
{
public:
	virtual TMaybe<bool> IsBlocked(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId) const = 0;
	virtual QNV_EFriendshipStatus GetFriendshipStatus(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId) const = 0;
	virtual void FillFriendNickname(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId, const char*& Nickname) const = 0;
};

// What other components ask of the user-info component. QueryUserInfoIfNeeded: the cached record
// of the target as the local account knows it when its display name needs no sanitizing, else a
// fresh query; the completion gets QNV_Success and the record, or a failure code and null (once,
// on the ticking thread; the record lives only while the completion runs). The stand-in of a
// platform without a user-info module answers QNV_NotFound on a later tick.
using FUserInfoCompletion = TCallable<void(QNV_EResult, const FUserAccountInfo*)>;
class IUserInfoComponent : public IComponent
{
public:
	virtual void QueryUserInfoIfNeeded(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserInfoCompletion&& Completion) = 0;
};

// What Auth asks of the presence component: that an account's published presence is deleted
// before the account logs out. Completion runs once, on the ticking thread, with the result (the
// logout goes on whatever it is).
class IPresenceComponent : public IComponent
{
public:
	virtual void SetPresenceOfflineOnLogout(QNV_ZelkAccountId AccountId, TCallable<void(QNV_EResult)>&& Completion) = 0;
};

// The sanitizer: cleans texts from other users (display names, presence texts) before the
// application sees them. Completion runs on a later tick with one text per input, in input order;
// a not-final QNV_OperationWillRetry may come first, and a failure may carry fewer texts.
using FSanitizeCompletion = TCallable<void(QNV_EResult, const TArray<FString>&)>;
class ISanitizerComponent : public IComponent
{
public:
	virtual void SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion) = 0;
};

// What other components ask of the UI component: whether the social overlay has the feature of
// that index enabled (6 is "platform-requests"; false while there is no social overlay), and its
// registry of UI event ids. AddUiEventOfKind registers an event of a kind (1 a session, 2 a lobby)
// under its key text and returns its id, or 0 from a component that keeps no registry (the
// caller then names the event itself); RemoveUiEvent lets the event go, telling the component of
// its kind to drop what it keeps for the id.
class IUIComponent : public IComponent
{
public:
	virtual bool IsSocialOverlayFeatureEnabled(int32 Feature) const = 0;
	virtual uint64 AddUiEventOfKind(int32 Kind, const FString& Text, const FString& KeyText)
	{
		(void)Kind;
		(void)Text;
		(void)KeyText;
		return 0;
	}
	virtual void RemoveUiEvent(uint64 UiEventId) { (void)UiEventId; }
};

// The analytics component: records an event with its attributes in order on the routes it names
// (0 the first route, 1 both, 2 the second; bCanExpire lets a queued event be dropped when it
// waited too long), answers which phases and events are wanted, and keeps the analytics sinks that
// components register under a provider type id of their own (ApiUsageMetric.h): it ticks those that
// want ticks, hands its configuration to those that want it and flushes them all at its shutdown.
// Ticking thread only.
class IAnalyticsComponent : public IComponent
{
public:
	virtual void RecordEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, int32 Routes) = 0;
	// Whether events of the phase are wanted; this component wants every phase.
	virtual bool IsPhaseEnabled(int32 Phase) const
	{
		(void)Phase;
		return true;
	}
	// Whether events of the name are wanted; this component disables none.
	virtual bool IsEventEnabled(const FString& EventName) const
	{
		(void)EventName;
		return true;
	}
	// Stores Sink under TypeId (replacing any sink there) and adds it to the tick and configuration
	// lists when it wants them (again on a second registration); a negative id is refused.
	virtual void RegisterProvider(int32 TypeId, TStrongPtr<FAnalyticsSinkBase> Sink);
	// The sink registered under TypeId; null when the id is negative, beyond the registry or empty.
	virtual TStrongPtr<FAnalyticsSinkBase> FindProvider(int32 TypeId) const;
	// The same registry entry without a reference taken, for a caller that only compares it with a
	// sink it holds (a usage counter on every call); valid until the next registration.
	const FAnalyticsSinkBase* PeekProvider(int32 TypeId) const { return TypeId >= 0 && TypeId < Sinks.Num() ? Sinks[TypeId].Get() : nullptr; }
	// A new provider type id, unique in the process; any thread. A provider class takes one once and
	// keeps it in a static.
	static int32 NewProviderTypeId();

protected:
	// Tick of every sink of the tick list, in registration order.
	void TickProviders(float DeltaSeconds);
	// Flush of every registered sink, in type-id order.
	void FlushProviders();
	// LoadConfig of every sink of the configuration list, in order.
	void LoadProviderConfig(const FString& SectionName);

	TArray<TStrongPtr<FAnalyticsSinkBase>> Sinks;
	TArray<TStrongPtr<FAnalyticsSinkBase>> TickList;
	TArray<TStrongPtr<FAnalyticsSinkBase>> ConfigList;
};
} // namespace Zelk::Farlink

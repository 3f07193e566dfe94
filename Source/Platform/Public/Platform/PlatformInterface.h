// IPlatformInterface: the platform as its components, their tasks and the C interface reach it.
// FZelkGamesPlatform implements it. Components hold it through a weak reference and pin it before
// each use. Every operation runs on the ticking thread.
#pragma once

#include "Async/PlatformFrame.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Http/HttpRequestRetrySettings.h"
#include "Misc/InternedName.h"
#include "Platform/ExternalModuleSupport.h"
#include "Platform/Filesystem.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_platform.h"

#include <memory>

class FEncryptionContextOpenSSL;

namespace Zelk::Farlink
{
class FSubscriptionBroker;
class FTaskManager;

// What a platform keeps of the RTC options it was given: only that they were given.
struct FBaseRTCInitializationOptions
{
};

// The application-status subscribers' function: (previous, new, seconds spent away).
using FApplicationStatusChanged = TCallable<void(QNV_EApplicationStatus, QNV_EApplicationStatus, double)>;
using FNetworkStatusChanged = TCallable<void(QNV_ENetworkStatus, QNV_ENetworkStatus)>;
using FAccountResult = TCallable<void(QNV_ZelkAccountId, QNV_EResult)>;
using FProductUserResult = TCallable<void(QNV_ProductUserId, QNV_EResult)>;

class IPlatformInterface : public IPlatformFrame
{
public:
	virtual ~IPlatformInterface() = default;

	// A new retrying request for the operation of the service, bound to the platform's retry manager
	// with the service's retry settings; not started. Empty after Shutdown. The names are read only
	// (a backend operation's literals pass as they are), as are GetBaseURL's.
	virtual TStrongPtr<IHttpRequest> CreateHttpRequest(FStringView ServiceName, FStringView OperationName) = 0;
	// The analytics events of the backend requests; dropped without an analytics component.
	virtual void RecordHttpRetryEvent(const FString& ServiceName, const FString& OperationName) = 0;
	// The names and the status text are read only (a backend operation's literals pass as they are).
	virtual void RecordHttpCompleteEvent(FStringView ServiceName, FStringView OperationName, int32 HttpStatusCode,
		FStringView StatusText) = 0;

	// The base URL of a service: the serving component's answer; an empty text (with a warning) for
	// a service no component serves, so that a request built on it fails at once.
	virtual FString GetBaseURL(FStringView ServiceName, FStringView OperationName) const = 0;
	// A copy of the serving component's settings; the defaults for a service no component serves.
	virtual FHttpRequestRetrySettings GetHttpRetrySettings(const FString& ServiceName, const FString& OperationName) const = 0;
	virtual const FString& GetUserAgent() const = 0;
	// Empty while the platform is being destroyed.
	virtual TStrongPtr<IPlatformInterface> AsShared() const = 0;

	virtual QNV_EResult GetDesktopCrossplayStatus(const QNV_Platform_GetDesktopCrossplayStatusOptions& Options,
		QNV_Platform_GetDesktopCrossplayStatusInfo& OutInfo) const = 0;
	virtual QNV_EResult SetApplicationStatus(QNV_EApplicationStatus NewStatus) = 0;
	virtual QNV_EApplicationStatus GetApplicationStatus() const = 0;
	virtual QNV_EResult SetNetworkStatus(QNV_ENetworkStatus NewStatus) = 0;
	virtual QNV_ENetworkStatus GetNetworkStatus() const = 0;

	virtual bool IsServer() const = 0;
	virtual bool HasAnyFlags(uint64 Mask) const = 0;
	virtual bool HasAllFlags(uint64 Mask) const = 0;
	virtual uint64 GetFlags() const = 0;
	virtual FString GetBackendEnvironment() const = 0;
	virtual FString GetDefaultBackendEnvironment() const = 0;
	virtual FString GetClientId() const = 0;
	virtual FString GetClientSecret() const = 0;
	virtual FString GetProductId() const = 0;
	virtual FString GetSandboxId() const = 0;
	virtual FString GetDeploymentId() const = 0;
	virtual FString GetProductName() const = 0;
	virtual FString GetProductVersion() const = 0;
	virtual int32 GetCallingLanguage() const = 0;
	virtual FString GetPlatformName() const = 0;
	virtual FString GetActiveCountry(QNV_ZelkAccountId AccountId) const = 0;
	virtual FString GetActiveLocale(QNV_ZelkAccountId AccountId) const = 0;

	// Component accessors: a copy of the member, empty when the platform has no such component.
	virtual TStrongPtr<IComponent> GetMetrics() const = 0;
	virtual TStrongPtr<IComponent> GetTelemetry() const = 0;
	virtual TStrongPtr<IComponent> GetAuth() const = 0;
	virtual TStrongPtr<IComponent> GetConnect() const = 0;
	virtual TStrongPtr<IComponent> GetEcom() const = 0;
	virtual TStrongPtr<IComponent> GetUI() const = 0;
	virtual TStrongPtr<IComponent> GetFriends() const = 0;
	virtual TStrongPtr<IComponent> GetLobby() const = 0;
	virtual TStrongPtr<IComponent> GetSessions() const = 0;
	virtual TStrongPtr<IComponent> GetUserInfo() const = 0;
	virtual TStrongPtr<IComponent> GetPresence() const = 0;
	virtual TStrongPtr<IComponent> GetP2P() const = 0;
	virtual TStrongPtr<IComponent> GetRTC() const = 0;
	virtual TStrongPtr<IComponent> GetRTCAdmin() const = 0;
	virtual TStrongPtr<IComponent> GetZelkMessaging() const = 0;
	virtual TStrongPtr<IComponent> GetConnectMessaging() const = 0;
	virtual TStrongPtr<IComponent> GetRateLimiter() const = 0;
	virtual TStrongPtr<IComponent> GetOverlay() const = 0;
	virtual TStrongPtr<IComponent> GetPlayerDataStorage() const = 0;
	virtual TStrongPtr<IComponent> GetTitleStorage() const = 0;
	virtual TStrongPtr<IComponent> GetAnalytics() const = 0;
	// The Connect and analytics components without a reference taken, for a check that runs on
	// every call of a hot path on the ticking thread while its caller holds the platform: valid
	// while the platform keeps the component.
	virtual const IComponent* PeekConnect() const = 0;
	virtual const IComponent* PeekAnalytics() const = 0;

	// The key bytes XORed with the product user id's text, character by character.
	virtual TArray<uint8> GetUserEncryptionKey(QNV_ProductUserId UserId) const = 0;
	virtual const TArray<uint8>& GetEncryptionKey() const = 0;
	// Made on first request; null when the "PlatformCrypto" module cannot be loaded.
	virtual FEncryptionContextOpenSSL* GetPlatformCrypto() = 0;

	virtual TStrongPtr<IComponent> GetSDKConfig() const = 0;
	virtual TStrongPtr<IComponent> GetAchievements() const = 0;
	virtual TStrongPtr<IComponent> GetStats() const = 0;
	virtual TStrongPtr<IComponent> GetLeaderboards() const = 0;
	virtual TStrongPtr<FSubscriptionBroker> GetSubscriptionBroker() const = 0;

	virtual const TArray<FInternedName>& GetStoreIdentifiers() const = 0;
	virtual const TArray<TStrongPtr<IIntegratedPlatform>>& GetIntegratedPlatforms() const = 0;
	virtual TMaybe<FInternedName> GetActiveStoreIdentifier() const = 0;
	virtual FString GetActiveStoreIdentifierName() const = 0;
	// "UNKNOWN" unless a store is known.
	virtual FString GetStoreIdentifierText() const = 0;
	virtual TArray<FString> GetStoreIdentifierTexts() const = 0;

	virtual TStrongPtr<IComponent> GetMods() const = 0;
	virtual TStrongPtr<IComponent> GetReports() const = 0;
	virtual TStrongPtr<IComponent> GetSanctions() const = 0;
	virtual TStrongPtr<IComponent> GetProgressionSnapshot() const = 0;
	virtual TStrongPtr<IComponent> GetPVQ() const = 0;
	virtual TStrongPtr<IComponent> GetCustomInvites() const = 0;
	virtual TStrongPtr<IComponent> GetSanitizer() const = 0;
	virtual IExternalModuleSupport* GetExternalModuleSupport() const = 0;
	virtual IFilesystem& GetFilesystem() = 0;
	virtual FString GetCacheDirectory() const = 0;
	virtual TMaybe<FBaseRTCInitializationOptions> GetRTCOptions() const = 0;
	// Null on this platform: it has no overlay module.
	virtual std::unique_ptr<IExternalModuleSupport> CreateOverlayExternalModule() = 0;

	// A new random id as 22 characters of URL-safe Base64.
	virtual FString GenerateGuidText() const = 0;
	virtual TMaybe<FString> GetConnectionId(QNV_ZelkAccountId AccountId) const = 0;
	// Whether the account has a connection id, without copying it (a tick asks every frame).
	virtual bool HasConnectionId(QNV_ZelkAccountId AccountId) const = 0;
	// A set value stores or replaces the account's connection id; an unset one removes it.
	virtual void SetConnectionId(QNV_ZelkAccountId AccountId, const TMaybe<FString>& ConnectionId) = 0;

	virtual void BroadcastAccountResult(QNV_ZelkAccountId AccountId, QNV_EResult Result) = 0;
	virtual FNotificationId AddAccountResultListener(FAccountResult&& Listener) = 0;
	virtual void RemoveAccountResultListener(const FNotificationId& Id) = 0;
	virtual void BroadcastProductUserResult(QNV_ProductUserId UserId, QNV_EResult Result) = 0;
	virtual FNotificationId AddProductUserResultListener(FProductUserResult&& Listener) = 0;
	virtual void RemoveProductUserResultListener(const FNotificationId& Id) = 0;

	// False without an Auth component or for an account whose token lacks a scope of the set.
	virtual bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const = 0;
	virtual bool HasAuthScopes(QNV_ProductUserId UserId, uint32 Scopes) const = 0;
	// Seconds since the end of Init; 0 when not initialised.
	virtual double GetTimeSinceInit() const = 0;

	virtual FNotificationId AddApplicationStatusListener(FApplicationStatusChanged&& Listener) = 0;
	virtual void RemoveApplicationStatusListener(const FNotificationId& Id) = 0;
	virtual FNotificationId AddNetworkStatusListener(FNetworkStatusChanged&& Listener) = 0;
	virtual void RemoveNetworkStatusListener(const FNotificationId& Id) = 0;

	// Set for RTC options of version 1; unset (with the version line) for any other version.
	virtual TMaybe<FBaseRTCInitializationOptions> MakeRTCInitializationOptions(const QNV_Platform_RTCOptions& Options) const = 0;
};
} // namespace Zelk::Farlink

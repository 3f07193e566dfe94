// FEtAnalyticsProvider: the events of one analytics route. It keeps a session (id, user id, the
// "SessionStart" and "SessionEnd" events), caches events in an FEtEventCache and uploads the
// cached documents to "<APIServerET>deviraziro/api/v1/public/data" with retries: once per flush
// interval (60 s), at once for a document closed early for its size, and on FlushEvents. Across
// the process at most one provider uploads per platform tick. The legacy protocol sends each
// event at once as a GET of "SendEvent.1" instead.
//
// Made by the module "AnalyticsET" (EtAnalyticsModule.h) and owned by the caller; the core ticker
// ticks it from construction to destruction. Ticking thread only. Log lines never carry a body
// or a header value: payloads and answers appear as byte counts, the user id abbreviated.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "EtEventCache.h"
#include "EtProviderConfig.h"
#include "Http/HttpRequest.h"
#include "Misc/CoreTicker.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace FHttpRetrySystem
{
class FManager;
struct FRetryDomains;
} // namespace FHttpRetrySystem

class FEtAnalyticsProvider final : public FCoreTickerObject
{
public:
	// Use FEtAnalyticsModule::CreateAnalyticsProvider, which also sets the version and the
	// protocol's defaults.
	explicit FEtAnalyticsProvider(const FEtProviderConfig& InConfig);
	~FEtAnalyticsProvider() override;

	// The clock (seconds) of the flush timer and of the events' ages; monotonic seconds by default.
	void SetClock(TCallable<double()>&& InClock);

	// A new session with a fresh braced id, then as below.
	bool StartSession(const TArray<FEventAttribute>& Attributes);
	// Ends a session in progress, stores the id and records "SessionStart" with the attributes and
	// "Platform".
	bool StartSession(const FString& InSessionID, const TArray<FEventAttribute>& Attributes);
	// "SessionEnd" when a session is in progress; then every cached document leaves.
	void EndSession();
	const FString& GetSessionID() const { return SessionID; }
	// A different id (ignoring case) flushes first.
	bool SetSessionID(const FString& InSessionID);
	// Every cached document leaves (nothing while the network is disabled).
	void FlushEvents();
	void SetUserId(const FString& InUserId);
	const FString& GetUserID() const { return UserID; }
	void RecordEvent(FString EventName, const TArray<FEventAttribute>& Attributes);
	void SetAppID(const FString& InAppId);
	// "%VERSION%" becomes the engine build text (an empty version is that text); written back.
	void SetAppVersion(FString& InOutVersion);
	// The cached events leave with the old headers first.
	void SetExtraHeaders(const THashMap<FString, FString>& Headers);
	const THashMap<FString, FString>& GetExtraHeaders() const { return Config.ExtraHeaders; }
	bool ShouldRecordEvent(const FString& EventName) const;
	void SetDefaultEventAttributes(TArray<FEventAttribute> Attributes) { EventCache.SetDefaultEventAttributes(std::move(Attributes)); }
	TArray<FEventAttribute> GetDefaultEventAttributes() const { return EventCache.GetDefaultEventAttributes(); }
	int32 GetDefaultAttributeCount() const { return EventCache.GetDefaultAttributeCount(); }
	FEventAttribute GetDefaultAttribute(int32 Index) const { return EventCache.GetDefaultAttribute(Index); }
	// An empty server turns this into a provider that records nothing.
	void SetURLEndpoint(const FString& Server, const TArray<FString>& AltServers);
	void AddEventRecordedCallback(TCallable<void(const FString&, const TArray<FEventAttribute>&)>&& Callback);
	// FlushEvents, then ticks the HTTP module and the retries until none is in flight or Seconds
	// passed. Blocks the calling thread.
	void BlockUntilFlushed(float Seconds);
	const FEtProviderConfig& GetConfig() const { return Config; }
	void SetShouldRecordEventFunc(TCallable<bool(const FString&)>&& Func) { ShouldRecordEventFunc = std::move(Func); }
	void SetNetworkEnabled(bool bEnabled) { bNetworkEnabled = bEnabled; }
	bool IsSessionInProgress() const { return bSessionInProgress; }
	const FEtEventCache& GetEventCache() const { return EventCache; }
	FEtEventCache& GetEventCache() { return EventCache; }

	// The flush timer.
	bool Tick(float DeltaSeconds) override;

	// "++DEVERE+Release-<version>-CL-<change>".
	static FString GetEngineBuildText();
	// The alternate domains of the servers: the main server's host first unless listed.
	static TArray<FString> BuildAltDomains(const FString& Server, const TArray<FString>& AltServers);

	// Set by the module after construction.
	void SetWeakSelf(const TWeakRef<FEtAnalyticsProvider>& InSelf) { WeakSelf = InSelf; }
	void SetShouldCacheEvents(bool bInShouldCache) { bShouldCacheEvents = bInShouldCache; }
	void SetStoredAppVersion(const FString& Version) { Config.AppVersionET = Version; }
	void SetProtocolDefaults(const FString& Environment, const FString& UploadType);

private:
	void FlushEventsOnce();
	void SendLegacyEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes);
	TStrongPtr<IHttpRequest> CreateUploadRequest();
	void BindCompletion(const TStrongPtr<IHttpRequest>& Request);
	void RebuildRetryManager();
	double Now() const;
	FString LogPrefix() const;

	TWeakRef<FEtAnalyticsProvider> WeakSelf;
	bool bSessionInProgress = false;
	FEtProviderConfig Config;
	FString UserID;
	FString SessionID;
	float FlushIntervalSec = 60.0f;
	bool bShouldCacheEvents = true;
	double NextEventFlushTime = 0.0;
	bool bInDestructor = false;
	FEtEventCache EventCache;
	TArray<TCallable<void(const FString&, const TArray<FEventAttribute>&)>> EventRecordedCallbacks;
	TCallable<bool(const FString&)> ShouldRecordEventFunc;
	bool bNetworkEnabled = true;
	TStrongPtr<FHttpRetrySystem::FManager> RetryManager;
	TStrongPtr<FHttpRetrySystem::FRetryDomains> AltDomains;
	TCallable<double()> Clock;
};

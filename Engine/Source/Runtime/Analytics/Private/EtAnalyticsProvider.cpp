/*
 * Records analytics events and uploads them over HTTP, either collected into JSON payloads sent by
 * POST or, with the legacy protocol, as one GET request per event. RecordEvent filters an event,
 * tells the callbacks and passes it to the cache or straight to a request; Tick and the flush
 * methods empty the cache. Session, user, app and version are not stored with a cached event but
 * put into the URL at upload time, so setters flush before they change such a value. Requests go
 * through a retry manager that must outlive them, which is why a replaced or abandoned manager is
 * handed to a process-wide holder.
 */
#include "EtAnalyticsProvider.h"

#include "EngineBuildText.h"
#include "HAL/PlatformProcess.h"
#include "Http/UrlUtilities.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "HttpRetrySystem.h"
#include "Logging/CoreLogChannels.h"
#include "String/StringView.h"
#include "Logging/LogRedaction.h"
#include "Misc/CommandLine.h"
#include "Misc/GlobalId.h"
#include "Misc/PlatformTickCounter.h"
#include "Misc/SdkClock.h"
#include "RetryableHttpRequest.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace
{
// The platform tick on which a provider of the process last uploaded: two providers never upload
// on one tick. Ticking thread only.
uint64 GLastFlushTick = ~0ull;

// Retry managers whose provider went away while their uploads were in flight: they keep being
// updated from the core ticker until they hold nothing. Never destroyed: a provider may be
// released from a static's destructor at exit.
class FOrphanedRetryManagers final : public FCoreTickerObject
{
public:
	FOrphanedRetryManagers()
		: FCoreTickerObject(*FCoreTicker::GetCoreTicker())
	{
	}

	static FOrphanedRetryManagers& Get()
	{
		static FOrphanedRetryManagers* const Instance = new FOrphanedRetryManagers();
		return *Instance;
	}
	// Takes the manager only if it still has entries; otherwise the caller's pointer is left as it
	// was, and the manager goes when the caller drops it.
	void Adopt(TStrongPtr<FHttpRetrySystem::FManager>&& Manager)
	{
		if (Manager && Manager->HasEntries())
		{
			Managers.Add(std::move(Manager));
		}
	}
	bool Tick(float) override
	{
		// Runs backwards so that removing an entry does not shift one that is still to be visited.
		for (int32 Index = Managers.Num() - 1; Index >= 0; --Index)
		{
			// The copied strong pointer keeps the manager alive through its update and past its
			// removal from the array.
			const TStrongPtr<FHttpRetrySystem::FManager> Manager = Managers[Index];
			Manager->Update();
			if (!Manager->HasEntries())
			{
				Managers.RemoveAt(Index);
			}
		}
		return true;
	}

private:
	TArray<TStrongPtr<FHttpRetrySystem::FManager>> Managers;
};

// With equal counts, finding each pair of A in B is enough to show that B has no extra key. Values
// are compared case-sensitively.
bool SameHeaders(const THashMap<FString, FString>& A, const THashMap<FString, FString>& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (const auto& Pair : A)
	{
		const FString* Other = B.Find(Pair.Key);
		if (!Other || !FStringView(**Other, Other->Len()).Equals(FStringView(*Pair.Value, Pair.Value.Len()), ESearchCase::CaseSensitive))
		{
			return false;
		}
	}
	return true;
}

// Order matters: the same servers in another order count as a change.
bool SameTexts(const TArray<FString>& A, const TArray<FString>& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.Num(); ++Index)
	{
		if (!FStringView(*A[Index], A[Index].Len()).Equals(FStringView(*B[Index], B[Index].Len()), ESearchCase::CaseSensitive))
		{
			return false;
		}
	}
	return true;
}
} // namespace

// A negative interval means the default of 60 seconds, while zero is kept and makes the timer due
// on every tick. The legacy protocol does not put events in the cache, so it preallocates nothing.
FEtAnalyticsProvider::FEtAnalyticsProvider(const FEtProviderConfig& InConfig)
	: FCoreTickerObject(*FCoreTicker::GetCoreTicker())
	, Config(InConfig)
	, FlushIntervalSec(InConfig.FlushIntervalSec < 0.0f ? 60.0f : InConfig.FlushIntervalSec)
	, EventCache(InConfig.MaximumPayloadSize, InConfig.UseLegacyProtocol ? 0 : InConfig.PreallocatedPayloadSize)
{
	NextEventFlushTime = Now() + FlushIntervalSec;
	RebuildRetryManager();
	// The events' ages read the provider's clock, in ticks.
	EventCache.SetClock(TCallable<int64()>([this] { return static_cast<int64>(Now() * 10000000.0); }));
}

FEtAnalyticsProvider::~FEtAnalyticsProvider()
{
	QNV_LOG(LogAnalytics, Verbose, u"[%s] Destroying ET Analytics provider", *Config.APIKeyET);
	// Must be set before EndSession, whose uploads would otherwise bind handlers to a provider
	// that is going away.
	bInDestructor = true;
	EndSession();
	// Uploads just sent still need their manager: it lives on until they are done.
	FOrphanedRetryManagers::Get().Adopt(std::move(RetryManager));
}

void FEtAnalyticsProvider::SetClock(TCallable<double()>&& InClock)
{
	// Read from the old clock before it is replaced. If the old clock says 100 with the flush due
	// at 160 and the new clock starts at 5, the flush is due at 65.
	const double Before = Now();
	Clock = std::move(InClock);
	// The timer keeps the time it had left.
	NextEventFlushTime = Now() + (NextEventFlushTime - Before);
}

double FEtAnalyticsProvider::Now() const
{
	return Clock.IsSet() ? Clock.Invoke() : MonotonicSeconds();
}

FString FEtAnalyticsProvider::LogPrefix() const
{
	return Config.APIKeyET;
}

void FEtAnalyticsProvider::SetProtocolDefaults(const FString& Environment, const FString& UploadType)
{
	Config.AppEnvironment = Environment;
	Config.UploadType = UploadType;
}

// Reads the server settings from Config, so it has to run again after they change.
void FEtAnalyticsProvider::RebuildRetryManager()
{
	if (RetryManager && RetryManager->HasEntries())
	{
		// Requests already sent were made with a reference to this manager; they finish under it,
		// with the domains they were given, while new ones use the manager made below.
		FOrphanedRetryManagers::Get().Adopt(std::move(RetryManager));
	}
	RetryManager = MakeStrong<FHttpRetrySystem::FManager>(TMaybe<uint32>(static_cast<uint32>(Config.AltAPIServersET.Num())),
		TMaybe<double>());
	AltDomains = Config.AltAPIServersET.IsEmpty()
		? TStrongPtr<FHttpRetrySystem::FRetryDomains>()
		: MakeStrong<FHttpRetrySystem::FRetryDomains>(BuildAltDomains(Config.APIServerET, Config.AltAPIServersET));
}

// Makes sure the main server's host is among the domains, in front if it was not listed. Host a
// with alternatives b, c gives a, b, c; with b, a the list keeps its order.
TArray<FString> FEtAnalyticsProvider::BuildAltDomains(const FString& Server, const TArray<FString>& AltServers)
{
	TArray<FString> Domains = AltServers;
	const FString Host = GetUrlDomain(Server);
	bool bListed = false;
	for (const FString& Domain : Domains)
	{
		bListed = bListed || Domain == Host;
	}
	if (!bListed)
	{
		Domains.Insert(Host, 0);
	}
	return Domains;
}

FString FEtAnalyticsProvider::GetEngineBuildText()
{
	// The leading :: picks the global function; without it the method would call itself.
	return ::GetEngineBuildText();
}

// Makes up a new session id in braced GUID form for callers that have none of their own.
bool FEtAnalyticsProvider::StartSession(const TArray<FEventAttribute>& Attributes)
{
	return StartSession(FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex38Braced), Attributes);
}

bool FEtAnalyticsProvider::StartSession(const FString& InSessionID, const TArray<FEventAttribute>& Attributes)
{
	QNV_LOG(LogAnalytics, Log, u"[%s] AnalyticsET::StartSession", *LogPrefix());
	// The old session is closed first, so its end event and cached events leave under the old id.
	if (bSessionInProgress)
	{
		EndSession();
	}
	// Set before the start event is recorded: with caching off or the legacy protocol that event
	// is sent at once and needs the new id in its URL.
	SessionID = InSessionID;
	TArray<FEventAttribute> Start = Attributes;
	Start.Add(FEventAttribute(FString(u"Platform"), FString(u"Linux")));
	RecordEvent(FString(u"SessionStart"), Start);
	bSessionInProgress = true;
	return true;
}

// Also flushes when no session is running, which the destructor relies on for events recorded
// outside one. The id is cleared only after the flush because the upload URL reads it.
void FEtAnalyticsProvider::EndSession()
{
	if (bSessionInProgress)
	{
		RecordEvent(FString(u"SessionEnd"), TArray<FEventAttribute>());
	}
	FlushEvents();
	SessionID = FString();
	bSessionInProgress = false;
}

bool FEtAnalyticsProvider::SetSessionID(const FString& InSessionID)
{
	// Events already cached belong to the old id and are sent with it; setting the same id again
	// sends nothing.
	if (InSessionID != SessionID)
	{
		FlushEvents();
		SessionID = InSessionID;
		QNV_LOG(LogAnalytics, Log, u"[%s] Forcing SessionID to %s.", *LogPrefix(), *SessionID);
	}
	return true;
}

// Sends payload after payload until the cache has none left, unlike Tick, which sends one at a
// time. With the network disabled the events stay cached.
void FEtAnalyticsProvider::FlushEvents()
{
	if (!bNetworkEnabled)
	{
		QNV_LOG(LogAnalytics, VeryVerbose, u"FlushEvents: Skipped due to network disabled.");
		return;
	}
	while (EventCache.HasFlushableEvents() && bNetworkEnabled && LoadHttpModule())
	{
		FlushEventsOnce();
	}
}

void FEtAnalyticsProvider::FlushEventsOnce()
{
	if (!EventCache.HasFlushableEvents())
	{
		return;
	}
	if (!bNetworkEnabled)
	{
		QNV_LOG(LogAnalytics, VeryVerbose, u"FlushEventsOnce: Skipped due to network disabled.");
		return;
	}
	if (!LoadHttpModule())
	{
		return;
	}
	// Comes after the checks above because this takes the events out of the cache.
	TArray<uint8> Payload = EventCache.FlushCache();
	FString Suffix(u"deviraziro/api/v1/public/data?SessionID=");
	Suffix += UrlEncode(SessionID);
	Suffix += u"&AppID=";
	Suffix += UrlEncode(Config.APIKeyET);
	Suffix += u"&AppVersion=";
	Suffix += UrlEncode(Config.AppVersionET);
	Suffix += u"&UserID=";
	Suffix += UrlEncode(UserID);
	Suffix += u"&AppEnvironment=";
	Suffix += UrlEncode(Config.AppEnvironment);
	Suffix += u"&UploadType=";
	Suffix += UrlEncode(Config.UploadType);
	// The body is counted, never written out; the user id only abbreviated.
	QNV_LOG(LogAnalytics, VeryVerbose,
		u"[%s] AnalyticsET URL:deviraziro/api/v1/public/data?SessionID=%s&AppID=%s&AppVersion=%s&UserID=%s&AppEnvironment=%s&UploadType=%s. Payload:%d bytes",
		*LogPrefix(), *SessionID, *Config.APIKeyET, *Config.AppVersionET, *AbbreviateIdentity(UserID), *Config.AppEnvironment,
		*Config.UploadType, Payload.Num());
	const TStrongPtr<IHttpRequest> Request = CreateUploadRequest();
	if (!Request)
	{
		return;
	}
	for (const auto& Header : Config.ExtraHeaders)
	{
		Request->SetHeader(Header.Key, Header.Value);
	}
	// Set after the extra headers, so that this is the last value given for the name.
	Request->SetHeader(FString(u"Content-Type"), FString(u"application/json; charset=utf-8"));
	Request->SetURL(Config.APIServerET + Suffix);
	Request->SetVerb(FString(u"POST"));
	Request->SetContent(std::move(Payload));
	// During destruction there is no provider left to report to. The request is still sent, and
	// the holder of orphaned managers sees it through.
	if (!bInDestructor)
	{
		BindCompletion(Request);
	}
	Request->ProcessRequest();
}

// Wraps a plain HTTP request in a retrying one tied to the current manager. The domains are null
// when there are no alternative servers. Callers must expect a null result.
TStrongPtr<IHttpRequest> FEtAnalyticsProvider::CreateUploadRequest()
{
	FHttpModule* Module = LoadHttpModule();
	if (!Module || !RetryManager)
	{
		return TStrongPtr<IHttpRequest>();
	}
	TStrongPtr<IHttpRequest> Inner = Module->CreateRequest();
	if (!Inner)
	{
		return TStrongPtr<IHttpRequest>();
	}
	return FRetryableHttpRequest::Make(*RetryManager, std::move(Inner), TMaybe<uint32>(), TMaybe<double>(), THashSet<int32>(),
		THashSet<FInternedName>(), AltDomains, 60.0f, 2.0f, 1.0f, 0.5f, 1.0f);
}

void FEtAnalyticsProvider::BindCompletion(const TStrongPtr<IHttpRequest>& Request)
{
	// A weak reference, so that an upload in flight does not keep the provider alive; if it is
	// gone when the answer comes, the handler does nothing. The handler only logs and does not put
	// events back in the cache.
	const TWeakRef<FEtAnalyticsProvider> Weak = WeakSelf;
	Request->OnProcessRequestComplete().BindLambda(
		[Weak](TStrongPtr<IHttpRequest> Done, TStrongPtr<IHttpResponse> Response, bool) {
			const TStrongPtr<FEtAnalyticsProvider> Provider = Weak.Acquire();
			if (!Provider)
			{
				return;
			}
			// The query holds the user id and session id, so the URL is redacted before it is
			// logged.
			const FString Url = Done ? RedactUrlForLog(*Done->GetURL()) : FString();
			if (Response)
			{
				QNV_LOG(LogAnalytics, VeryVerbose, u"[%s] ET response for [%s]. Code: %d. Payload: %d bytes", *Provider->LogPrefix(), *Url,
					Response->GetResponseCode(), Response->GetContentLength());
			}
			else
			{
				QNV_LOG(LogAnalytics, VeryVerbose, u"[%s] ET response for [%s]. No response", *Provider->LogPrefix(), *Url);
			}
		});
}

void FEtAnalyticsProvider::SetUserId(const FString& InUserId)
{
	FString Override;
	// A user id from the command line wins over the one passed in, on every call.
	if (FProcessCommandLineArgs::GetValue(u"ANALYTICSUSERID=", Override, true))
	{
		if (Override != InUserId)
		{
			QNV_LOG(LogAnalytics, Log, u"[%s] Overriding SetUserId %s with cmdline UserId of %s.", *LogPrefix(),
				*AbbreviateIdentity(InUserId), *AbbreviateIdentity(Override));
		}
		UserID = Override;
		return;
	}
	QNV_LOG(LogAnalytics, Log, u"[%s] SetUserId %s", *LogPrefix(), *AbbreviateIdentity(InUserId));
	// Cached events were recorded for the previous user, so they leave before the id changes.
	FlushEvents();
	UserID = InUserId;
}

// Without a server nothing is recorded, and the filter function is not even asked. With a server
// and no filter, every event passes.
bool FEtAnalyticsProvider::ShouldRecordEvent(const FString& EventName) const
{
	if (Config.APIServerET.IsEmpty())
	{
		return false;
	}
	return ShouldRecordEventFunc.IsSet() ? ShouldRecordEventFunc.Invoke(EventName) : true;
}

// The name is taken by value so that it can be moved into the cache, which must come after the
// callbacks have read it. Callbacks hear of accepted events only, and before any upload, so also
// while the network is disabled.
void FEtAnalyticsProvider::RecordEvent(FString EventName, const TArray<FEventAttribute>& Attributes)
{
	if (!ShouldRecordEvent(EventName))
	{
		QNV_LOG(LogAnalytics, Verbose, u"Ignoring event named '%s' due to ShouldRecordEvent check", *EventName);
		return;
	}
	for (int32 Index = 0; Index < EventRecordedCallbacks.Num(); ++Index)
	{
		EventRecordedCallbacks[Index].Invoke(EventName, Attributes);
	}
	if (Config.UseLegacyProtocol)
	{
		SendLegacyEvent(EventName, Attributes);
		return;
	}
	EventCache.AddToCache(std::move(EventName), Attributes);
	if (!bShouldCacheEvents)
	{
		FlushEvents();
	}
}

// Puts the whole event into the URL of a GET request without a body. There is no cache behind this
// path: with the network disabled the event is dropped, not kept for later.
void FEtAnalyticsProvider::SendLegacyEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes)
{
	if (!bNetworkEnabled)
	{
		QNV_LOG(LogAnalytics, VeryVerbose, u"FlushEventLegacy: Skipped due to network disabled.");
		return;
	}
	if (!LoadHttpModule())
	{
		return;
	}
	FString AttributeText;
	// One counter runs through both loops, so default attributes come first and the event's own
	// follow on. A default build=7 and an event attribute map=x give
	// &AttributeName0=build&AttributeValue0=7&AttributeName1=map&AttributeValue1=x. Encoding keeps
	// an & inside a value from starting a new parameter.
	int32 Number = 0;
	const auto AppendAttribute = [&](const FEventAttribute& Attribute) {
		AttributeText += FString::Printf(u"&AttributeName%d=%s&AttributeValue%d=%s", Number, *UrlEncode(Attribute.Name), Number,
			*UrlEncode(Attribute.Value));
		++Number;
	};
	for (const FEventAttribute& Attribute : EventCache.GetDefaultEventAttributes())
	{
		AppendAttribute(Attribute);
	}
	for (const FEventAttribute& Attribute : Attributes)
	{
		AppendAttribute(Attribute);
	}
	QNV_LOG(LogAnalytics, VeryVerbose, u"[%s] AnalyticsET URL:SendEvent.1?SessionID=%s&AppID=%s&AppVersion=%s&UserID=%s&EventName=%s%s",
		*LogPrefix(), *SessionID, *Config.APIKeyET, *Config.AppVersionET, *AbbreviateIdentity(UserID), *EventName, RedactedText);
	const TStrongPtr<IHttpRequest> Request = CreateUploadRequest();
	if (!Request)
	{
		return;
	}
	for (const auto& Header : Config.ExtraHeaders)
	{
		Request->SetHeader(Header.Key, Header.Value);
	}
	Request->SetHeader(FString(u"Content-Type"), FString(u"text/plain"));
	FString Url = Config.APIServerET;
	Url += u"SendEvent.1?SessionID=";
	Url += UrlEncode(SessionID);
	Url += u"&AppID=";
	Url += UrlEncode(Config.APIKeyET);
	Url += u"&AppVersion=";
	Url += UrlEncode(Config.AppVersionET);
	Url += u"&UserID=";
	Url += UrlEncode(UserID);
	Url += u"&EventName=";
	Url += UrlEncode(EventName);
	Url += AttributeText;
	Request->SetURL(Url);
	Request->SetVerb(FString(u"GET"));
	if (!bInDestructor)
	{
		BindCompletion(Request);
	}
	Request->ProcessRequest();
}

void FEtAnalyticsProvider::SetAppID(const FString& InAppId)
{
	if (InAppId != Config.APIKeyET)
	{
		// The key goes out as AppID, so what is cached must leave under the old one.
		FlushEvents();
		Config.APIKeyET = InAppId;
	}
}

// The caller's string is overwritten with the resolved version even if nothing changes. The
// comparison uses the resolved text, so passing the same pattern again does not cause a flush.
void FEtAnalyticsProvider::SetAppVersion(FString& InOutVersion)
{
	InOutVersion = InOutVersion.IsEmpty() ? GetEngineBuildText() : InOutVersion.Replace(u"%VERSION%", *GetEngineBuildText());
	if (InOutVersion != Config.AppVersionET)
	{
		QNV_LOG(LogAnalytics, Log, u"[%s] Updating AppVersion to %s from old value of %s", *LogPrefix(), *InOutVersion, *Config.AppVersionET);
		FlushEvents();
		Config.AppVersionET = InOutVersion;
	}
}

void FEtAnalyticsProvider::SetExtraHeaders(const THashMap<FString, FString>& Headers)
{
	if (SameHeaders(Headers, Config.ExtraHeaders))
	{
		return;
	}
	// Names only: route 1's map holds the client's access token.
	for (const auto& Header : Headers)
	{
		QNV_LOG(LogAnalytics, Verbose, u"[%s] ExtraHeaders setting Header: %s", *LogPrefix(), *Header.Key);
	}
	// The new map replaces the old one as a whole; this loop only logs the names that drop out.
	for (const auto& Header : Config.ExtraHeaders)
	{
		if (!Headers.Find(Header.Key))
		{
			QNV_LOG(LogAnalytics, Verbose, u"[%s] ExtraHeaders removing Header: %s", *LogPrefix(), *Header.Key);
		}
	}
	QNV_LOG(LogAnalytics, Log, u"[%s] Updating some ExtraHeaders", *LogPrefix());
	// Cached events are sent with the headers that were in force when they were recorded.
	FlushEvents();
	Config.ExtraHeaders = Headers;
}

void FEtAnalyticsProvider::SetURLEndpoint(const FString& Server, const TArray<FString>& AltServers)
{
	if (Server == Config.APIServerET && SameTexts(AltServers, Config.AltAPIServersET))
	{
		return;
	}
	// Flushing first sends the cached events to the old server through the old manager. The
	// rebuild has to come after both settings are stored, and it hands that manager on if uploads
	// are still open.
	FlushEvents();
	Config.APIServerET = Server;
	Config.AltAPIServersET = AltServers;
	RebuildRetryManager();
	if (Server.IsEmpty())
	{
		QNV_LOG(LogAnalytics, Warning, u"AnalyticsET: APIServerET is empty for APIKey (%s), converting to a NULL provider!", *Config.APIKeyET);
	}
}

void FEtAnalyticsProvider::AddEventRecordedCallback(TCallable<void(const FString&, const TArray<FEventAttribute>&)>&& Callback)
{
	EventRecordedCallbacks.Add(std::move(Callback));
}

// Blocks the calling thread until the current manager holds no uploads or the time is used up.
// Uploads that an earlier endpoint change handed to the orphan holder are not waited for.
void FEtAnalyticsProvider::BlockUntilFlushed(float Seconds)
{
	FlushEvents();
	float Waited = 0.0f;
	while (Waited < Seconds && RetryManager && RetryManager->HasEntries())
	{
		if (FHttpModule* Module = LoadHttpModule())
		{
			if (FHttpManager* Manager = Module->GetHttpManager())
			{
				// The HTTP and retry managers are driven by hand here, since a blocked ticking
				// thread cannot do it.
				Manager->Tick(0.016f);
			}
		}
		RetryManager->Update();
		std::this_thread::sleep_for(std::chrono::milliseconds(16));
		// Counts a nominal 16 ms per pass, not measured time, so the real wait can be longer. A
		// limit of 0.05 allows four passes, as 0.048 is still below it.
		Waited += 0.016f;
	}
}

bool FEtAnalyticsProvider::Tick(float)
{
	// Done before the early returns below, so retries move on even when there is nothing to flush.
	if (RetryManager)
	{
		RetryManager->Update();
	}
	std::lock_guard<std::recursive_mutex> Lock(EventCache.GetLock());
	const double NowSeconds = Now();
	// Read before the flush, which may change it. Pending payloads are sent without waiting for
	// the timer; other cached events wait until it is due.
	const bool bHadPending = EventCache.GetNumPendingPayloads() > 0;
	const bool bDue = NowSeconds >= NextEventFlushTime;
	if (!bHadPending && !(EventCache.HasFlushableEvents() && bDue))
	{
		return true;
	}
	const uint64 Tick = GPlatformTickCounter.load(std::memory_order_relaxed);
	// The deferred provider leaves its timer alone, so it is still due on the next tick.
	if (Tick == GLastFlushTick)
	{
		QNV_LOG(LogAnalytics, Verbose,
			u"[%s] Tried to flush, but another analytics provider has already flushed this frame. Deferring until next frame.", *LogPrefix());
		return true;
	}
	FlushEventsOnce();
	GLastFlushTick = Tick;
	// Only a flush caused by the timer moves the timer. One caused by a pending payload leaves it,
	// so events still cached are sent when they would have been anyway.
	if (!bHadPending && bDue)
	{
		// Skips the intervals missed and keeps the original rhythm instead of flushing once for
		// each. With an interval of 60, due at 100 and now 250, floor(150 / 60) + 1 = 3, so the
		// next flush is at 280.
		const double Intervals = FlushIntervalSec > 0.0f ? std::floor((NowSeconds - NextEventFlushTime) / FlushIntervalSec) + 1.0 : 1.0;
		NextEventFlushTime += static_cast<double>(FlushIntervalSec) * Intervals;
		if (FlushIntervalSec <= 0.0f)
		{
			// With a zero interval the addition above changes nothing; taking the current time
			// keeps the timer due on the next tick.
			NextEventFlushTime = NowSeconds;
		}
	}
	return true;
}

// The analytics client's configuration load: section "SDKAnalytics" (phase, disabled events, user
// id, application id, servers, upload type), the provider configuration of both routes, and the
// creation, reconfiguration and replacement of the route providers with their sessions.
#include "Analytics/AnalyticsClient.h"

#include "EtAnalyticsModule.h"
#include "EtAnalyticsProvider.h"
#include "HAL/FileManager.h"
#include "HAL/PlatformMisc.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"
#include "Misc/Paths.h"
#include "Misc/SdkVersion.h"
#include "Platform/PlatformInterface.h"
#include "Platform/ZelkGamesPlatform.h"
#include "String/CharConversion.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace Zelk::Farlink
{
namespace
{
// Turns configuration text into running upload routes. ApplyConfiguration derives the phase, user
// id and suspension, builds one provider configuration per route, then adjusts, replaces or starts
// each provider; StartRoute opens the session and releases the waiting events. The load may run
// many times, so it sets the earlier suspension and readiness aside to see what changed. Order
// matters: BuildAppId reads DevPhase, and StartRoute reads UserID and bSuspended.
constexpr const TCHAR* Section = u"SDKAnalytics";

// Value starts as the default, which is what comes back when GConfig is null.
FString ReadString(const TCHAR* Key, const FString& Default = FString())
{
	FString Value = Default;
	if (GConfig)
	{
		GConfig->GetString(Section, Key, Value, GSdkIniName);
	}
	return Value;
}

TArray<FString> ReadArray(const TCHAR* Key)
{
	TArray<FString> Values;
	if (GConfig)
	{
		GConfig->GetArray(Section, Key, Values, GSdkIniName);
	}
	return Values;
}

// Writes one char per UTF-16 unit, with '?' for anything beyond ASCII. That is enough for
// ParseDevPhase, where '?' is neither a digit, a sign nor a space and so ends the number.
std::string ToNarrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Unit = (*Text)[Index];
		Out.push_back(Unit < 0x80 ? static_cast<char>(Unit) : '?');
	}
	return Out;
}

const TCHAR* CallingLanguageName(int32 Language)
{
	return Language == 0 ? u"C" : Language == 1 ? u"CSharp" : u"Unknown";
}
} // namespace

int32 FAnalyticsClient::ParseDevPhase(const FString& Text)
{
	if (Text.IsEmpty())
	{
		return 2;
	}
	if (Text == FString(u"Permissive") || Text == FString(u"Always"))
	{
		return 0;
	}
	if (Text == FString(u"Disabled") || Text == FString(u"Never"))
	{
		return 3;
	}
	if (Text == FString(u"Dev") || Text == FString(u"Development"))
	{
		return 1;
	}
	if (Text == FString(u"Release"))
	{
		return 2;
	}
	const std::string Narrow = ToNarrow(Text);
	// Trailing text is ignored, so "1x" gives 1. Numbers outside 0 to 3 are passed on: "5" gives
	// 5, which BuildAppId writes as ".PhaseInvalid5" and which lets IsPhaseEnabled pass phases 0
	// and 5.
	const long Number = std::strtol(Narrow.c_str(), nullptr, 10);
	if (Number != 0)
	{
		return static_cast<int32>(Number);
	}
	// strtol returns 0 both for a written zero and for text without a number, so the first
	// character after spaces and signs decides: " +0" gives 0, "abc" gives 2.
	size_t Index = 0;
	while (Index < Narrow.size() && std::isspace(static_cast<unsigned char>(Narrow[Index])))
	{
		++Index;
	}
	while (Index < Narrow.size() && (Narrow[Index] == '+' || Narrow[Index] == '-'))
	{
		++Index;
	}
	return Index < Narrow.size() && Narrow[Index] == '0' ? 0 : 2;
}

bool FAnalyticsClient::IsInternalBuild()
{
	static const bool bInternal = FFileManager::Get().FileExists(*(FPaths::EngineDir() + FString(u"QNVInternalBuild")));
	return bInternal;
}

// DevPhase must be parsed before this runs. With the default base and phase 2 the result is
// "DEVERE.PhaseRelease.ReleaseBuild", and an internal build gives
// "DEVERE.Internal.PhaseRelease.ReleaseBuild".
FString FAnalyticsClient::BuildAppId(const FString& SectionName) const
{
	FString AppId(u"DEVERE");
	if (GConfig)
	{
		GConfig->GetString(*SectionName, u"BaseAppId", AppId, GSdkIniName);
	}
	if (IsInternalBuild())
	{
		AppId += u".Internal";
	}
	switch (DevPhase)
	{
	case 0:
		AppId += u".PhasePermissive";
		break;
	case 1:
		AppId += u".PhaseDev";
		break;
	case 2:
		AppId += u".PhaseRelease";
		break;
	case 3:
		AppId += u".PhaseDisabled";
		break;
	default:
		AppId += FString::Printf(u".PhaseInvalid%d", DevPhase);
		break;
	}
	AppId += u".ReleaseBuild";
	return AppId;
}

FString FAnalyticsClient::GetAppVersion()
{
	FString Version(FNarrowToWide(GSdkVersionText).Get());
	// Appended as plain text, not through Printf, so the percent signs stay in the version as
	// written.
	Version += u" - %VERSION%";
	return Version;
}

FString FAnalyticsClient::BuildUserId(const FString&, QNV_ZelkAccountId AccountId) const
{
	if (!bRequireUserId)
	{
		return FString();
	}
	return FString::Printf(u"%s|%s|||", *GetMachineId(), *ZelkAccountIdToString(AccountId));
}

// A null result means the module did not load or gave no provider; StartRoute then leaves the
// route without one, and its events go on queueing.
TStrongPtr<FEtAnalyticsProvider> FAnalyticsClient::CreateRouteProvider(const FEtProviderConfig& Config) const
{
	FEtAnalyticsModule* Module = FEtAnalyticsModule::Load();
	return Module ? Module->CreateAnalyticsProvider(Config) : TStrongPtr<FEtAnalyticsProvider>();
}

void FAnalyticsClient::ApplyConfiguration()
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	DevPhase = ParseDevPhase(ReadString(u"DevPhase"));
	// Started afresh on each load, so a name removed from the configuration is enabled again.
	DisabledEvents = THashSet<FString>();
	for (const FString& Name : ReadArray(u"DisabledEvents"))
	{
		DisabledEvents.Add(Name);
	}
	const bool bRequiredBefore = bRequireUserId;
	if (GConfig)
	{
		GConfig->GetBool(Section, u"RequireUserId", bRequireUserId, GSdkIniName);
	}
	// Rebuilt when empty or when the requirement flipped; turning it off makes BuildUserId return
	// an empty text. Account changes are handled in OnAuthLoginStatusChanged.
	if (UserID.IsEmpty() || bRequiredBefore != bRequireUserId)
	{
		UserID = BuildUserId(GetName(), CurrentAccount);
	}
	LoadProviderConfig(GetName());
	// Kept for the loop below, where leaving suspension is one of the two reasons to drain a
	// queue.
	const bool bSuspendedBefore = bSuspended;
	bSuspended = ComputeSuspended();

	FEtProviderConfig Base;
	Base.APIKeyET = BuildAppId(GetName());
	Base.AppVersionET = GetAppVersion();
	Base.APIServerET = ReadString(u"BaseUrl");
	Base.AltAPIServersET = ReadArray(u"AltBaseUrl");
	Base.UploadType = ReadString(u"UploadType");
	const FString Environment = Pinned ? Pinned->GetBackendEnvironment() : FString();
	// Any environment other than "GameDev", including the empty one without a platform, becomes
	// "Production".
	Base.AppEnvironment = Environment == FString(u"GameDev") ? FString(u"GameDev") : FString(u"Production");
	if (GConfig)
	{
		GConfig->GetInt(Section, u"HttpRetryLimit", Base.RetryLimit);
	}
	// Taken before the flags are overwritten, so the loop can tell a route that has just become
	// ready from one that already was.
	const bool bReadyBefore[2] = {Routes[0].bReady, Routes[1].bReady};
	Routes[0].bReady = !Base.APIServerET.IsEmpty();
	// Copied before the headers are added, so the client token goes to route 1 and never into
	// route 0's configuration.
	FEtProviderConfig Second = Base;
	Second.ExtraHeaders.Put(FString(u"x-routing-x-zelk-operational"), FString(u"false"));
	if (Authorization.HasValue())
	{
		Second.ExtraHeaders.Put(FString(u"Authorization"), Authorization.Get());
	}
	// Route 1 needs the server address as well as the token. When the token is lost the flag
	// falls, and RecordToRoute queues the route's events even if its provider still exists.
	Routes[1].bReady = Authorization.HasValue() && Routes[0].bReady;
	// On the first load AppEnvironment is empty, so this is true, but there is no provider yet to
	// replace.
	const bool bEnvironmentChanged = !(Base.AppEnvironment == AppEnvironment);
	AppEnvironment = Base.AppEnvironment;
	const FEtProviderConfig* Configs[2] = {&Base, &Second};

	for (uint8 Index = 0; Index < 2; ++Index)
	{
		FAnalyticsRoute& Route = Routes[Index];
		const FEtProviderConfig& Config = *Configs[Index];
		if (Route.Provider)
		{
			Route.Provider->SetNetworkEnabled(!bSuspended);
			if (bEnvironmentChanged)
			{
				// A provider is not moved to another environment: what it holds is flushed and it
				// is released. With Provider now null, the check further down can start its
				// successor in the same pass.
				Route.Provider->FlushEvents();
				Route.Provider.Reset();
			}
			else
			{
				Route.Provider->SetAppID(Config.APIKeyET);
				FString Version = Config.AppVersionET;
				Route.Provider->SetAppVersion(Version);
				Route.Provider->SetURLEndpoint(Config.APIServerET, Config.AltAPIServersET);
				if (Route.bReady)
				{
					Route.Provider->SetExtraHeaders(Config.ExtraHeaders);
					// Events wait only while the route was suspended or not ready, so other
					// reloads leave the queue alone. A route without a provider is drained by
					// StartRoute instead.
					if (bSuspendedBefore || !bReadyBefore[Index])
					{
						DrainQueue(Index);
					}
				}
			}
		}
		// Phase 3 or suspension keeps a new provider from being started. StartRoute can therefore
		// count on a ready route and a client that is not suspended.
		if (!Route.Provider && Route.bReady && DevPhase != 3 && !bSuspended)
		{
			StartRoute(Index, Config);
		}
		// Route 1 without the client token is waiting for it, not disabled: every start reloads the
		// configuration when the platform document arrives, before Connect can ask for the token,
		// and a token that cannot be had is reported on its own (OnClientAuthResult).
		const bool bAwaitingToken = Index == 1 && !Authorization.HasValue();
		if ((State == EState::Initialized || State == EState::Finalized) && !Route.Provider && !bAwaitingToken)
		{
			QNV_LOG(LogQNVAnalytics, Warning, u"QNV SDK Analytics disabled for route [%d].", static_cast<int32>(Index));
		}
	}
}

void FAnalyticsClient::StartRoute(uint8 Index, const FEtProviderConfig& Config)
{
	FAnalyticsRoute& Route = Routes[Index];
	Route.Provider = CreateRouteProvider(Config);
	if (!Route.Provider)
	{
		return;
	}
	// The client owns the provider, which keeps this callback, so a strong reference would form a
	// cycle and neither would be freed. The clock reads 0.0 once the client is gone.
	const TWeakRef<FAnalyticsClient> Weak = WeakSelf;
	// Upload timers and event ages read the platform's clock, which tests move.
	Route.Provider->SetClock(TCallable<double()>([Weak] {
		const TStrongPtr<FAnalyticsClient> Client = Weak.Acquire();
		return Client ? Client->Now() : 0.0;
	}));
	Route.Provider->SetNetworkEnabled(!bSuspended);
	Route.Provider->SetUserId(UserID);
	QNV_LOG(LogQNVAnalytics, Log, u"Start Session (User: %s)", *AbbreviateIdentity(UserID));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	TArray<FEventAttribute> Attributes;
	Attributes.Reserve(13);
	Attributes.Add(FEventAttribute(FString(u"UserAgent"), Pinned ? Pinned->GetUserAgent() : FString()));
	Attributes.Add(FEventAttribute(FString(u"ProductName"), Pinned ? Pinned->GetProductName() : FString()));
	Attributes.Add(FEventAttribute(FString(u"ProductVersion"), Pinned ? Pinned->GetProductVersion() : FString()));
	Attributes.Add(FEventAttribute(FString(u"CallingLanguage"), CallingLanguageName(Pinned ? Pinned->GetCallingLanguage() : -1)));
	Attributes.Add(FEventAttribute(FString(u"ProductId"), Pinned ? Pinned->GetProductId() : FString()));
	Attributes.Add(FEventAttribute(FString(u"SandboxId"), Pinned ? Pinned->GetSandboxId() : FString()));
	Attributes.Add(FEventAttribute(FString(u"DeploymentId"), Pinned ? Pinned->GetDeploymentId() : FString()));
	Attributes.Add(FEventAttribute(FString(u"OSName"), u"Linux"));
	Attributes.Add(FEventAttribute(FString(u"OSVer"), GetIOSVersionString()));
	Attributes.Add(FEventAttribute(FString(u"SDKVer"), FString(FNarrowToWide(GSdkVersionText).Get())));
	Attributes.Add(FEventAttribute(FString(u"IntegratedPlatform"), Pinned ? Pinned->GetStoreIdentifierText() : FString()));
	// Copied here so that the defaults hold the eleven lasting attributes but not the two below,
	// which describe this session start alone. Together they make the thirteen reserved.
	TArray<FEventAttribute> Defaults = Attributes;
	Attributes.Add(FEventAttribute(FString(u"NumDroppedEvents"), Route.NumDroppedEvents));
	Attributes.Add(FEventAttribute(FString(u"SecondsSincePlatformInit"), Pinned ? Pinned->GetTimeSinceInit() : 0.0));
	Route.Provider->SetSessionID(FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32));
	Route.Provider->StartSession(Attributes);
	Route.Provider->SetDefaultEventAttributes(std::move(Defaults));
	// Cleared once the count has gone into the session start. If no provider could be created, the
	// early return above keeps it for the next attempt.
	Route.NumDroppedEvents = 0;
	// Last, so the waiting events are recorded after the session has its id, its start and its
	// default attributes.
	DrainQueue(Index);
}
} // namespace Zelk::Farlink

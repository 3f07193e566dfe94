#include "SDKConfig/SDKConfigClient.h"

#include "Backend/BackendOperationTask.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannelRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/GenericWidePlatformString.h"

#include <cstdlib>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ComponentName = u"SDKConfigClient";
constexpr const TCHAR* UpdatePlatformApi = u"SDKConfig_UpdatePlatform";
constexpr const TCHAR* UpdateProductApi = u"SDKConfig_UpdateProduct";

using FPlatformUpdateTask = TBackendOperationTask<FSDKConfigGetPlatformConfigRequest>;
using FProductUpdateTask = TBackendOperationTask<FSDKConfigGetProductConfigRequest>;

int32 CLibraryRandom()
{
	return std::rand();
}

// The name the backend files documents under: the platform's name, ASCII upper-cased ("LINUX").
FString PlatformIdOf(const IPlatformInterface& Platform)
{
	return Platform.GetPlatformName().ToUpper();
}

FString EntryKeyOf(const FString& ConfigName)
{
	return ConfigName + u"Service";
}

// A fetched document names addresses; which hosts the library may reach is the deployment's
// decision alone, so no document may widen it.
bool IsProtectedKey(const FString& Section, const FString& Key)
{
	return Section == u"HTTP" && (Key == u"AllowedDomains" || Key == u"CaCertificateFile");
}
} // namespace

FSDKConfigClient::FSDKConfigClient()
	: UpdateBackoff(2.0f, 1.0f, 60.0f, 0.5f, 1.0f)
{
	UpdateBackoff.SetMaxAttempts(TMaybe<int32>(5));
	UpdateBackoff.RandomSource = &CLibraryRandom;
	AddService(u"SDKConfig", u"SDKConfig");
}

FSDKConfigClient::~FSDKConfigClient() = default;

void FSDKConfigClient::SetRandomSource(FExponentialBackoff::FRandomSource Source)
{
	UpdateBackoff.RandomSource = Source ? Source : &CLibraryRandom;
}

float FSDKConfigClient::NextRandomFraction() const
{
	return static_cast<float>(UpdateBackoff.RandomSource() & 0xFFFFFF) / 16777215.0f;
}

bool FSDKConfigClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Init");
	IComponent::Init(InPlatform);
	InstanceKey = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex36Hyphenated);
	bGameDev = InPlatform && InPlatform->GetBackendEnvironment() == FString(u"GameDev");
	UpdateBackoff.Attempt = 0;
	UpdateBackoff.Delay = 0.0f;
	// Fetches are retried for as long as the platform lives.
	UpdateBackoff.MaxAttempts = TMaybe<int32>();
	UpdateState = EUpdateState::Idle;

	DefaultConfigSnapshot = std::make_unique<FIniFile>();
	RemoteConfig = std::make_unique<FIniFile>();
	if (const FIniFile* Live = FindLiveConfig())
	{
		MergeIniFile(*Live, *DefaultConfigSnapshot);
	}
	LoadConfig();
	return true;
}

void FSDKConfigClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Shutdown");
	// The configurations and the registry hold their components: letting them go ends the cycle.
	RegisteredComponents.Clear();
	ServiceConfigs.Clear();
	AttachedComponents = TArray<TStrongPtr<IHttpComponent>>();
	PendingServiceEntries.Clear();
	DefaultConfigSnapshot.reset();
	RemoteConfig.reset();
}

void FSDKConfigClient::LoadConfig()
{
	ClientRemoteDataDisabled = TArray<FString>();
	ServiceRemoteDataDisabled = TArray<FString>();
	if (GConfig)
	{
		GConfig->GetArray(ComponentName, u"ClientRemoteDataDisabled", ClientRemoteDataDisabled, GSdkIniName);
		GConfig->GetArray(ComponentName, u"ServiceRemoteDataDisabled", ServiceRemoteDataDisabled, GSdkIniName);
	}
}

bool FSDKConfigClient::IsClientRemoteDataDisabled(const FString& Name) const
{
	return ClientRemoteDataDisabled.Contains(Name);
}

bool FSDKConfigClient::IsServiceRemoteDataDisabled(const FString& Key) const
{
	return ServiceRemoteDataDisabled.Contains(Key);
}

FIniFile* FSDKConfigClient::FindLiveConfig() const
{
	return GConfig ? GConfig->FindConfigFile(GSdkIniName) : nullptr;
}

FTaskManager* FSDKConfigClient::FindTaskManager() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned ? dynamic_cast<FTaskManager*>(&Pinned->GetTaskManager()) : nullptr;
}

void FSDKConfigClient::RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), FString(ComponentName), FString(ApiName), Kind);
}

void FSDKConfigClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Tick");
	ElapsedSeconds += DeltaSeconds;
	if (UpdateState == EUpdateState::Scheduled)
	{
		NextUpdateSeconds -= DeltaSeconds;
		if (NextUpdateSeconds <= 0.0f)
		{
			UpdateState = EUpdateState::Idle;
			NextUpdateSeconds = 0.0f;
		}
		return;
	}
	if (UpdateState != EUpdateState::Idle)
	{
		return;
	}
	UpdateBackoff.Delay -= DeltaSeconds;
	if (UpdateBackoff.Advance() != 1)
	{
		return;
	}
	if (CheckThrottle(FString(u"RequestUpdate"), true))
	{
		RequestUpdate();
	}
	else
	{
		QNV_LOG(LogQNV, Warning, u"FSDKConfigClient - Too Many Requests!");
	}
}

void FSDKConfigClient::RequestUpdate()
{
	UpdateState = EUpdateState::InProgress;
	if (ConfigState == EConfigState::None)
	{
		StartPlatformUpdate();
	}
	else
	{
		StartProductUpdate();
	}
}

void FSDKConfigClient::StartPlatformUpdate()
{
	QNV_LOG(LogQNV, Log, u"Updating Platform SDK Config, Time: %f", static_cast<double>(ElapsedSeconds));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = FindTaskManager();
	if (!Pinned || !Tasks)
	{
		UpdateState = EUpdateState::Idle;
		return;
	}
	FSDKConfigGetPlatformConfigRequest Operation;
	Operation.PlatformId = PlatformIdOf(*Pinned);
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TStrongPtr<FPlatformUpdateTask> Task = MakeBackendTask<FPlatformUpdateTask>(Pinned, std::move(Operation),
		FPlatformUpdateTask::FCompletion([WeakSelf](const FDocumentResult& Result) {
			if (const TStrongPtr<IComponent> Self = WeakSelf.Acquire())
			{
				static_cast<FSDKConfigClient&>(*Self).OnPlatformUpdateComplete(Result);
			}
		}),
		u"FSDKConfigPlatformUpdateTask");
	// The client's own GUID is all the platform document asks for; the fetch cannot wait for a
	// configuration that it brings.
	Task->bRequiresSdkConfig = false;
	Tasks->AddBasicAuthTask(InstanceKey, std::move(Task));
}

void FSDKConfigClient::StartProductUpdate()
{
	QNV_LOG(LogQNV, Log, u"Updating Product SDK Config, Time: %f", static_cast<double>(ElapsedSeconds));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = FindTaskManager();
	if (!Pinned || !Tasks)
	{
		UpdateState = EUpdateState::Idle;
		return;
	}
	FSDKConfigGetProductConfigRequest Operation;
	Operation.ProductId = Pinned->GetProductId();
	Operation.PlatformId = PlatformIdOf(*Pinned);
	Operation.DeploymentId = Pinned->GetDeploymentId();
	Operation.IfNoneMatch = FString::Printf(u"%lld", static_cast<long long>(Watermark));
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TStrongPtr<FProductUpdateTask> Task = MakeBackendTask<FProductUpdateTask>(Pinned, std::move(Operation),
		FProductUpdateTask::FCompletion([WeakSelf](const FDocumentResult& Result) {
			if (const TStrongPtr<IComponent> Self = WeakSelf.Acquire())
			{
				static_cast<FSDKConfigClient&>(*Self).OnProductUpdateComplete(Result);
			}
		}),
		u"FSDKConfigProductUpdateTask");
	Task->bRequiresSdkConfig = false;
	Tasks->AddClientAuthTask(std::move(Task));
}

void FSDKConfigClient::OnPlatformUpdateComplete(const FDocumentResult& Result)
{
	if (const FDocument* Document = Result.GetModel())
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Platform Update Request Successful, Time: %f", static_cast<double>(ElapsedSeconds));
		ConfigState = EConfigState::PlatformApplied;
		ApplySDKConfigData(*Document);
		return;
	}
	const QNV_EResult Code = Result.GetResultCode();
	RecordUsage(UpdatePlatformApi, EApiUsageKind::Failure);
	if (Code == QNV_OperationWillRetry)
	{
		return;
	}
	UpdateState = EUpdateState::Idle;
	QNV_LOG(LogQNV, Warning, u"SDK Config Platform Update Request Failed, Result Code: %s, Retrying after %f seconds",
		*ResultCodeToString(Code), static_cast<double>(UpdateBackoff.Delay));
	if (UpdateBackoff.Attempt >= 5)
	{
		RecordUsage(u"SDKConfig_UpdatePlatform_RetriesExhausted", EApiUsageKind::Failure);
		UpdateBackoff.Attempt = 0;
		if (FTaskManager* Tasks = FindTaskManager())
		{
			Tasks->CancelAllTasks();
		}
	}
}

void FSDKConfigClient::OnProductUpdateComplete(const FDocumentResult& Result)
{
	if (const FDocument* Document = Result.GetModel())
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Product Update Request Successful, Time: %f", static_cast<double>(ElapsedSeconds));
		ConfigState = EConfigState::ProductApplied;
		ApplySDKConfigData(*Document);
		return;
	}
	const QNV_EResult Code = Result.GetResultCode();
	if (Code == QNV_NoChange)
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Product Update Request Completed - No Change");
		RecordUsage(UpdateProductApi, EApiUsageKind::Success);
		ScheduleNextSDKConfigDataUpdate();
		return;
	}
	RecordUsage(UpdateProductApi, EApiUsageKind::Failure);
	if (Code == QNV_OperationWillRetry)
	{
		return;
	}
	UpdateState = EUpdateState::Idle;
	QNV_LOG(LogQNV, Warning, u"SDK Config Product Update Request Failed, Result Code: %s, Retrying after %f seconds",
		*ResultCodeToString(Code), static_cast<double>(UpdateBackoff.Delay));
	if (Code == QNV_Canceled)
	{
		UpdateBackoff.Attempt = 0;
		UpdateBackoff.Delay = 0.0f;
	}
	if (ConfigState == EConfigState::PlatformApplied)
	{
		if (FTaskManager* Tasks = FindTaskManager())
		{
			Tasks->CancelAllTasks();
		}
	}
}

void FSDKConfigClient::ScheduleNextSDKConfigDataUpdate()
{
	NextUpdateSeconds = 300.0f + 60.0f * NextRandomFraction();
	UpdateState = EUpdateState::Scheduled;
	QNV_LOG(LogQNV, Log, u"ScheduleNextSDKConfigDataUpdate - Time: %f, Update Interval: %f", static_cast<double>(ElapsedSeconds),
		static_cast<double>(NextUpdateSeconds));
}

void FSDKConfigClient::RegisterComponent(const TStrongPtr<IComponent>& Component)
{
	if (!Component)
	{
		return;
	}
	const FString Name = Component->GetName();
	if (!RegisteredComponents.Find(Name))
	{
		RegisteredComponents.Put(Name, Component);
	}
}

bool FSDKConfigClient::AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component)
{
	if (ServiceName.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"Service Name is Empty!");
		return false;
	}
	if (!Component)
	{
		return false;
	}
	const FString ConfigName = Component->GetServiceConfigName(ServiceName);
	if (ConfigName.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"No Service Config Names Found, Service Name: %s", *ServiceName);
		return false;
	}
	bool bKnown = false;
	for (const TStrongPtr<IHttpComponent>& Attached : AttachedComponents)
	{
		bKnown = bKnown || Attached.Get() == Component.Get();
	}
	if (!bKnown)
	{
		AttachedComponents.Add(Component);
		// A second component sharing a configuration ("PublicAccounts" of UserInfo next to Auth's
		// "OAuth") reads its own retry settings too: it would keep the defaults for good otherwise.
		LoadServiceRetrySettings(*Component);
	}
	if (const TStrongPtr<FServiceConfig>* Existing = ServiceConfigs.Find(ConfigName))
	{
		Component->SetServiceConfig(ServiceName, *Existing);
		return true;
	}
	TStrongPtr<FServiceConfig> Config = MakeStrong<FServiceConfig>();
	Config->Component = Component;
	Config->BaseUrl = ReadServiceConfigValue(ConfigName, u"BaseUrl");
	Config->RedirectUrl = ReadServiceConfigValue(ConfigName, u"RedirectUrl");
	const FString EntryKey = EntryKeyOf(ConfigName);
	if (const SDKConfig::Schema::FMemberMap* Entry = PendingServiceEntries.Find(EntryKey))
	{
		const SDKConfig::Schema::FMemberMap Taken = *Entry;
		PendingServiceEntries.Remove(EntryKey);
		ApplyServiceEntry(ConfigName, Taken, *Config);
	}
	ServiceConfigs.Put(ConfigName, Config);
	Component->SetServiceConfig(ServiceName, Config);
	return true;
}

FString FSDKConfigClient::ReadServiceConfigValue(const FString& ConfigName, const TCHAR* Key) const
{
	FString Value;
	if (!GConfig)
	{
		return Value;
	}
	if (bGameDev)
	{
		const FString GameDevSection = ConfigName + u" GameDev";
		if (GConfig->GetString(*GameDevSection, Key, Value, GSdkIniName))
		{
			return Value;
		}
	}
	GConfig->GetString(*ConfigName, Key, Value, GSdkIniName);
	return Value;
}

void FSDKConfigClient::LoadServiceRetrySettings(IHttpComponent& Component)
{
	FHttpRequestRetrySettings Settings;
	const IComponent* Named = dynamic_cast<const IComponent*>(&Component);
	if (GConfig && Named)
	{
		const FString Sections[] = {FString(u"BaseService"), Named->GetName()};
		for (const FString& Section : Sections)
		{
			TArray<FString> Domains;
			GConfig->ForEachEntry(
				[&Settings, &Domains](const FString& Key, const FString& Value) {
					if (Key == u"HttpRetryLimit")
					{
						const int32 Limit = FGenericWidePlatformString::ToInt32(*Value);
						if (Limit > 0)
						{
							Settings.RetryLimit = static_cast<uint32>(Limit);
						}
					}
					else if (Key == u"HttpRetryTimeout")
					{
						const int32 Timeout = FGenericWidePlatformString::ToInt32(*Value);
						if (Timeout > 0)
						{
							Settings.RetryTimeout = static_cast<double>(Timeout);
						}
					}
					else if (Key == u"HttpRetryResponseCodes")
					{
						const int32 Code = FGenericWidePlatformString::ToInt32(*Value);
						if (Code > 0)
						{
							Settings.RetryResponseCodes.Add(Code);
						}
					}
					else if (Key == u"HttpRetryVerbs")
					{
						Settings.RetryVerbs.Add(FInternedName::FromWide(*Value));
					}
					else if (Key == u"AltDomains")
					{
						if (!Value.IsEmpty() && !Domains.Contains(Value))
						{
							Domains.Add(Value);
						}
					}
					else if (Key == u"HttpRetryBackoffMaxSeconds")
					{
						const float Seconds = FGenericWidePlatformString::ToFloat(*Value);
						if (Seconds > 0.0f)
						{
							Settings.BackoffMaxSeconds = Seconds;
						}
					}
					else if (Key == u"HttpRetryBackoffExponentialBase")
					{
						Settings.BackoffBase = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffExponentialExponentBias")
					{
						Settings.BackoffExponentBias = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffJitterCoefficientMin")
					{
						Settings.JitterMin = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffJitterCoefficientMax")
					{
						Settings.JitterMax = FGenericWidePlatformString::ToFloat(*Value);
					}
				},
				*Section, GSdkIniName);
			if (!Domains.IsEmpty())
			{
				Settings.AltDomains = MakeStrong<FHttpRetrySystem::FRetryDomains>(std::move(Domains));
			}
		}
	}
	if (!(Settings.JitterMin >= 0.0f && Settings.JitterMin <= Settings.JitterMax && Settings.JitterMax > 0.001f))
	{
		Settings.JitterMin = 0.5f;
		Settings.JitterMax = 1.0f;
	}
	if (!(Settings.BackoffBase > 1.0f && Settings.BackoffExponentBias >= 0.0f))
	{
		Settings.BackoffBase = 2.0f;
		Settings.BackoffExponentBias = 1.0f;
	}
	Component.SetHttpRetrySettings(Settings);
}

void FSDKConfigClient::ApplyServiceEntry(const FString& ConfigName, const SDKConfig::Schema::FMemberMap& Entry, FServiceConfig& Config) const
{
	if (IsServiceRemoteDataDisabled(EntryKeyOf(ConfigName)))
	{
		Config.BaseUrl = ReadServiceConfigValue(ConfigName, u"BaseUrl");
		Config.RedirectUrl = ReadServiceConfigValue(ConfigName, u"RedirectUrl");
		return;
	}
	FString Text;
	if (const FJsonVariant* BaseUrl = Entry.Find(FString(u"BaseUrl")); BaseUrl && JsonReadString(*BaseUrl, Text))
	{
		Config.BaseUrl = Text;
	}
	if (const FJsonVariant* RedirectUrl = Entry.Find(FString(u"RedirectUrl")); RedirectUrl && JsonReadString(*RedirectUrl, Text))
	{
		Config.RedirectUrl = Text;
	}
}

FString FSDKConfigClient::ConfigValueToText(const FJsonVariant& Value)
{
	switch (Value.GetKind())
	{
	case EJsonVariantKind::Bool:
		return FString(*Value.GetIf<2>() ? u"true" : u"false");
	case EJsonVariantKind::Number:
	{
		const FJsonNumber& Number = *Value.GetIf<1>();
		if (const int64* Signed = Number.GetIf<0>())
		{
			return FString::Printf(u"%lld", static_cast<long long>(*Signed));
		}
		if (const uint64* Unsigned = Number.GetIf<1>())
		{
			return FString::Printf(u"%llu", static_cast<unsigned long long>(*Unsigned));
		}
		return FString::FloatToText(*Number.GetIf<2>());
	}
	case EJsonVariantKind::String:
	{
		FString Text = *Value.GetIf<3>();
		Text.EscapeCharsInPlace();
		return Text;
	}
	default:
		return FString();
	}
}

void FSDKConfigClient::MergeIniFile(const FIniFile& Source, FIniFile& Destination)
{
	for (const auto& SectionEntry : Source.Sections)
	{
		const FConfigSection& From = SectionEntry.Value;
		// The source's keys in the order they first appear, each with all its values.
		TArray<FInternedName> Keys;
		for (const auto& Entry : From.GetEntries())
		{
			if (!Keys.Contains(Entry.Key))
			{
				Keys.Add(Entry.Key);
			}
		}
		FConfigSection& To = Destination.FindOrAddSection(SectionEntry.Key);
		bool bReplaces = false;
		for (const auto& Entry : To.GetEntries())
		{
			bReplaces = bReplaces || Keys.Contains(Entry.Key);
		}
		// Removing key by key re-packs the section each time; one rebuild keeps the untouched keys in
		// their order and puts every source key after them, as removing and adding each would.
		FConfigSection Merged;
		FConfigSection& Target = bReplaces ? Merged : To;
		if (bReplaces)
		{
			Merged.StructArrayKeyMembers = To.StructArrayKeyMembers;
			for (const auto& Entry : To.GetEntries())
			{
				if (!Keys.Contains(Entry.Key))
				{
					Merged.Add(Entry.Key, Entry.Value);
				}
			}
		}
		for (const FInternedName& Key : Keys)
		{
			TArray<int32> Slots;
			From.FindSlots(Key, Slots);
			for (int32 Slot : Slots)
			{
				Target.Add(Key, From.GetValueAt(Slot));
			}
		}
		if (bReplaces)
		{
			To = std::move(Merged);
		}
	}
}

void FSDKConfigClient::ApplySDKConfigData(const FDocument& Document)
{
	UpdateBackoff.Attempt = 0;
	UpdateBackoff.Delay = 0.0f;
	FIniFile* Live = FindLiveConfig();
	if (!RemoteConfig || !Live)
	{
		QNV_LOG(LogQNV, Warning, u"SDK Config Data - Current Config is Invalid!");
		RecordUsage(u"SDKConfig_ParseConfig", EApiUsageKind::Failure);
	}
	else
	{
		RemoteConfig->Sections.Clear();
		for (const auto& SectionEntry : Document.client)
		{
			const FString& SectionName = SectionEntry.Key;
			if (IsClientRemoteDataDisabled(SectionName))
			{
				continue;
			}
			for (const auto& Member : SectionEntry.Value)
			{
				if (IsProtectedKey(SectionName, Member.Key))
				{
					QNV_LOG(LogQNV, Warning, u"SDK Config Data - [%s] %s is not taken from the backend", *SectionName, *Member.Key);
					continue;
				}
				const FJsonVariant& Value = Member.Value;
				const FInternedName Key = FInternedName::FromWide(*Member.Key);
				if (Value.GetKind() == EJsonVariantKind::Null || Value.GetKind() == EJsonVariantKind::Object)
				{
					continue;
				}
				if (const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>())
				{
					for (const FJsonVariant& Element : **Array)
					{
						const FString Text = ConfigValueToText(Element);
						if (!Text.IsEmpty())
						{
							RemoteConfig->FindOrAddSection(SectionName).Add(Key, MakeConfigValue(Text));
							RemoteConfig->bDirty = true;
						}
					}
					continue;
				}
				const FString Text = ConfigValueToText(Value);
				if (Text.IsEmpty())
				{
					continue;
				}
				FConfigSection& Section = RemoteConfig->FindOrAddSection(SectionName);
				if (FConfigValue* Existing = Section.Find(Key))
				{
					if (!(Existing->SavedValue == Text && Existing->SavedValue.Len() == Text.Len()))
					{
						*Existing = MakeConfigValue(Text);
						RemoteConfig->bDirty = true;
					}
				}
				else
				{
					Section.Add(Key, MakeConfigValue(Text));
					RemoteConfig->bDirty = true;
				}
			}
		}
		if (ConfigState == EConfigState::ProductApplied && DefaultConfigSnapshot)
		{
			Live->Sections.Clear();
			MergeIniFile(*DefaultConfigSnapshot, *Live);
		}
		MergeIniFile(*RemoteConfig, *Live);
		FLogChannelRegistry::Get().ApplyBootSettings();
		if (FHttpModule* Http = GetHttpModule())
		{
			Http->ReloadHttpConfig();
		}
		for (const TStrongPtr<IHttpComponent>& Component : AttachedComponents)
		{
			LoadServiceRetrySettings(*Component);
		}
		// A copy: a component's reload may register another.
		const THashMap<FString, TStrongPtr<IComponent>> Components = RegisteredComponents;
		for (const auto& Entry : Components)
		{
			if (!IsClientRemoteDataDisabled(Entry.Value->GetName()))
			{
				Entry.Value->LoadConfig();
			}
		}
	}
	if (Document.services.HasValue())
	{
		THashMap<FString, SDKConfig::Schema::FMemberMap> Remaining = Document.services.Get();
		for (const auto& Entry : ServiceConfigs)
		{
			const FString EntryKey = EntryKeyOf(Entry.Key);
			if (const SDKConfig::Schema::FMemberMap* Found = Remaining.Find(EntryKey))
			{
				ApplyServiceEntry(Entry.Key, *Found, *Entry.Value);
				Remaining.Remove(EntryKey);
			}
		}
		PendingServiceEntries = std::move(Remaining);
	}
	switch (ConfigState)
	{
	case EConfigState::ProductApplied:
		QNV_LOG(LogQNV, Log, u"SDK Config Data - Watermark: %lld", static_cast<long long>(Document.watermark));
		Watermark = Document.watermark;
		ScheduleNextSDKConfigDataUpdate();
		RecordUsage(UpdateProductApi, EApiUsageKind::Success);
		break;
	case EConfigState::PlatformApplied:
		UpdateState = EUpdateState::Idle;
		RecordUsage(UpdatePlatformApi, EApiUsageKind::Success);
		break;
	default:
		break;
	}
}
} // namespace Zelk::Farlink

// The configuration half of the SDK configuration client: the service configurations handed to
// the service clients, their retry settings, and the application of a fetched document to the live
// configuration.
#include "SDKConfig/SDKConfigClient.h"

#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannelRegistry.h"
#include "Misc/ConfigCache.h"
#include "SDKConfigNames.h"
#include "String/GenericWidePlatformString.h"

#include <cmath>

namespace Zelk::Farlink
{
namespace
{
// The same key names an entry in a document's services, in PendingServiceEntries and in the
// disabled list: "OAuth" gives "OAuthService". Change the suffix and none of them match any more.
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

// The first component under a name keeps it; a later one of the same name is dropped without a log
// line, and a null pointer is ignored.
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

// Service names that resolve to one configuration name share a single FServiceConfig object, so an
// address changed by a later document reaches each client holding it. Returns false, with nothing
// attached, for an empty service name, a null component or a service without a configuration name.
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
	// One component may attach for several services. Comparing pointers lists it once, so its
	// retry settings are loaded here only on its first attachment.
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
	// The configured addresses go in first, so that a fetched entry which names only one of the
	// two leaves the other usable.
	TStrongPtr<FServiceConfig> Config = MakeStrong<FServiceConfig>();
	Config->Component = Component;
	Config->BaseUrl = ReadServiceConfigValue(ConfigName, u"BaseUrl");
	Config->RedirectUrl = ReadServiceConfigValue(ConfigName, u"RedirectUrl");
	const FString EntryKey = EntryKeyOf(ConfigName);
	if (const SDKConfig::Schema::FMemberMap* Entry = PendingServiceEntries.Find(EntryKey))
	{
		// Entry points into the map, so the members are copied out before Remove takes the entry
		// away.
		const SDKConfig::Schema::FMemberMap Taken = *Entry;
		PendingServiceEntries.Remove(EntryKey);
		ApplyServiceEntry(ConfigName, Taken, *Config);
	}
	ServiceConfigs.Put(ConfigName, Config);
	Component->SetServiceConfig(ServiceName, Config);
	return true;
}

// The fallback works key by key: in GameDev, an "OAuth GameDev" section holding only BaseUrl still
// gets its RedirectUrl from "OAuth". The result is empty when neither section has the key or
// GConfig is not there.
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

// Builds the settings from defaults on every call, so a key that has left the configuration falls
// back instead of keeping its last value. Single values from the component's section override
// those of "BaseService", while response codes and verbs of both sections add up.
void FSDKConfigClient::LoadServiceRetrySettings(IHttpComponent& Component)
{
	FHttpRequestRetrySettings Settings;
	// The section name comes from IComponent. If the cast fails, no section is read and the
	// component receives the defaults.
	const IComponent* Named = dynamic_cast<const IComponent*>(&Component);
	if (GConfig && Named)
	{
		const FString Sections[] = {FString(u"BaseService"), Named->GetName()};
		for (const FString& Section : Sections)
		{
			// Collected per section, so a component's own AltDomains replace the "BaseService"
			// list rather than extend it; a section without any leaves the earlier list standing.
			TArray<FString> Domains;
			GConfig->ForEachEntry(
				[&Settings, &Domains](const FString& Key, const FString& Value) {
					if (Key == u"HttpRetryLimit")
					{
						const int32 Limit = FGenericWidePlatformString::ToInt32(*Value);
						// Zero or less is ignored, not stored: with 3 in "BaseService" and 0 in
						// the component's section, the limit stays 3.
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
						// An endless ceiling is no ceiling: the back-off would grow without bound.
						if (Seconds > 0.0f && std::isfinite(Seconds))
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
	// The factor scales a wait already held at its ceiling: one past MaxJitterFactor (1e30, or
	// endless) would lock a request out for good, so such a range is refused like an unusable one.
	constexpr float MaxJitterFactor = 10.0f;
	// Checked after both sections, because the minimum may come from one and the maximum from the
	// other. The test is a negated conjunction so that NaN, which fails every comparison, is
	// refused too. A minimum of 0.8 with a maximum of 0.5 resets the pair to 0.5 and 1.0.
	if (!(Settings.JitterMin >= 0.0f && Settings.JitterMin <= Settings.JitterMax && Settings.JitterMax > 0.001f
			&& Settings.JitterMax <= MaxJitterFactor))
	{
		Settings.JitterMin = 0.5f;
		Settings.JitterMax = 1.0f;
	}
	// A base of 1 or less would never make the wait grow. Base and bias are replaced together:
	// base 3 with bias -1 becomes 2 and 1.
	if (!(Settings.BackoffBase > 1.0f && std::isfinite(Settings.BackoffBase) && Settings.BackoffExponentBias >= 0.0f))
	{
		Settings.BackoffBase = 2.0f;
		Settings.BackoffExponentBias = 1.0f;
	}
	Component.SetHttpRetrySettings(Settings);
}

// A member that is absent or cannot be read as a string leaves the current address alone, so an
// entry with only BaseUrl keeps the RedirectUrl already in Config.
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

// The GetIf indices must follow the variant's order: 1 number, 2 boolean, 3 string, and 5 for the
// arrays ApplySDKConfigData unpacks. Callers take an empty text as "no value" and skip it, so an
// empty string in a document does not blank a key.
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

// With A=1, B=2, A=3 in the destination and A=9, A=8 in the source, the section ends as B=2, A=9,
// A=8. Sections found only in the destination stay untouched, and missing ones are created.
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
		// Without a shared key there is nothing to remove, and the source's values are appended
		// straight to the existing section.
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
			// Merged takes the place of the whole section below, so this member has to be carried
			// over or it would be lost.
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

// ConfigState must already name the document's origin, as it decides whether the live
// configuration is rebuilt and what happens to the schedule at the end. The live configuration is
// complete before anything rereads it.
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
		// RemoteConfig holds one document at a time; values from the previous one must not leak
		// into this merge.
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
				// Each element becomes another value of the same key: [500, 503] under
				// HttpRetryResponseCodes gives two entries, which LoadServiceRetrySettings reads
				// one by one. Null, object and nested array elements yield empty text and are left
				// out.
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
				// The sections were cleared above, so a value found here came from this same
				// document, and the later member replaces it.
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
		// Going back to the snapshot first drops what an earlier document set and this one no
		// longer mentions. A platform document is merged over the live configuration as it stands.
		if (ConfigState == EConfigState::ProductApplied && DefaultConfigSnapshot)
		{
			Live->Sections.Clear();
			MergeIniFile(*DefaultConfigSnapshot, *Live);
		}
		MergeIniFile(*RemoteConfig, *Live);
		// From here on the merged values are read back, so these reloads must stay behind both
		// merges.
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
	// A document without services leaves the addresses in use and the waiting entries as they are.
	if (Document.services.HasValue())
	{
		// A working copy, from which entries are struck as configurations take them. What is left
		// replaces the earlier pending entries and waits for AttachServiceConfig.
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
		// Stored only for a product document; the next product fetch sends it as If-None-Match, so
		// an unchanged document can be answered with 304.
		Watermark = Document.watermark;
		ScheduleNextSDKConfigDataUpdate();
		RecordUsage(SDKConfigNames::UpdateProductApi, EApiUsageKind::Success);
		break;
	case EConfigState::PlatformApplied:
		// Idle hands the next fetch to the back-off, which was reset at the top, instead of the
		// 300 to 360 second countdown.
		UpdateState = EUpdateState::Idle;
		RecordUsage(SDKConfigNames::UpdatePlatformApi, EApiUsageKind::Success);
		break;
	default:
		break;
	}
}
} // namespace Zelk::Farlink

#include "Sessions/SessionModel.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Sessions/SessionSearch.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// One member of a model's "attributes", named key + "_" + type letter; false to skip it.
bool ReadModelAttribute(const FJsonName& Name, const FJsonVariant& Value, FString& OutKey, FAttributeValue& OutValue)
{
	const TCHAR* const Units = *Name;
	const int32 Length = Name.Len();
	if (Length <= 2 || Units[Length - 2] != u'_')
	{
		QNV_LOG(LogQNVSessions, Warning, u"Malformed session attribute key: %s, ignoring.", Units);
		return false;
	}
	OutKey = FString(Units, Length - 2);
	const EJsonVariantKind Kind = Value.GetKind();
	const bool bNumberOrBool = Kind == EJsonVariantKind::Number || Kind == EJsonVariantKind::Bool;
	switch (Units[Length - 1])
	{
	case u's':
	{
		FString Text;
		if (!JsonReadString(Value, Text))
		{
			return false;
		}
		OutValue = FAttributeValue(std::move(Text));
		return true;
	}
	case u'd':
	{
		double Number = 0.0;
		if (!bNumberOrBool || !JsonReadDouble(Value, Number))
		{
			return false;
		}
		OutValue = FAttributeValue(Number);
		return true;
	}
	case u'l':
	{
		int64 Number = 0;
		if (!bNumberOrBool || !JsonReadInt64(Value, Number))
		{
			return false;
		}
		OutValue = FAttributeValue(Number);
		return true;
	}
	case u'b':
	{
		bool bFlag = false;
		if (!bNumberOrBool || !JsonReadBool(Value, bFlag))
		{
			return false;
		}
		OutValue = FAttributeValue(bFlag);
		return true;
	}
	default:
		return false;
	}
}
} // namespace

void ApplySessionModel(const FSessionModel& Model, FSessionDetails& Details)
{
	if (!Details.SessionId.IsEmpty() && !(Details.SessionId == Model.id))
	{
		QNV_LOG(LogQNVSessions, Warning, u"SessionId mismatch applying result to session details!");
		return;
	}
	Details.SessionId = Model.id;
	// The attributes go straight into the settings, in the order of their first key: a key read
	// again replaces its value in place, as it would in a map of the received ones merged
	// afterwards. "address" is not an attribute but the host's address: the last value read under
	// that key decides it, and it is taken only when it is a text.
	FSessionSettings& Settings = Details.Settings;
	TMaybe<FAttributeValue> Address;
	Settings.Attributes.Reserve(Settings.Attributes.Num() + Model.attributes->Num());
	for (const auto& Member : *Model.attributes)
	{
		FString Key;
		FAttributeValue Value;
		if (!ReadModelAttribute(Member.Key, Member.Value, Key, Value))
		{
			continue;
		}
		if (FStringView(Key).Equals(FStringView(u"address")))
		{
			Address = std::move(Value);
			continue;
		}
		Settings.Attributes.Put(std::move(Key), FAttributeEntry{std::move(Value), QNV_SAAT_Advertise});
	}
	if (Address.HasValue())
	{
		if (FString* Text = Address.Get().GetIf<3>())
		{
			Details.HostAddr = std::move(*Text);
		}
	}
	Details.LastUpdated = Model.lastUpdated.HasValue() ? Model.lastUpdated.Get() : 0;
	Details.NumOpenPublicConnections = static_cast<uint32>(Model.openPublicPlayers);
	const FSessionSettingsModel& Read = Model.settings;
	if (Read.allowJoinViaPresence != Read.allowReadById)
	{
		QNV_LOG(LogQNVSessions, Warning, u"JoinViaPresence inconsistency");
	}
	Settings.BucketId = Model.bucket;
	Settings.NumPublicConnections = static_cast<uint32>(Read.maxPublicPlayers);
	Settings.bAllowJoinInProgress = Read.allowJoinInProgress;
	Settings.bInvitesAllowed = Read.allowInvites;
	Settings.bSanctionsEnabled = Read.checkSanctions;
	Settings.PermissionLevel = Read.shouldAdvertise ? QNV_OSPF_PublicAdvertised
		: Read.allowJoinViaPresence                 ? QNV_OSPF_JoinViaPresence
													: QNV_OSPF_InviteOnly;
}

void WarnIfSessionOutOfSync(const FSessionModel& Model, const FActiveSessionDetails& Record)
{
	if (!LogQNVSessions.Allows(EVerbosity::Warning))
	{
		return;
	}
	const FSessionDetails& Details = Record.Details;
	const FSessionSettings& Settings = Details.Settings;
	const FSessionSettingsModel& Read = Model.settings;
	if (Model.started != Record.IsStarted())
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend in progress state out of sync with client");
	}
	// Distinct listed players that are registered here (texts compare ignoring ASCII case).
	THashSet<FString> Listed;
	for (const FString& Player : Model.publicPlayers)
	{
		if (Record.RegisteredPlayers.Contains(Player))
		{
			Listed.Add(Player);
		}
	}
	if (Listed.Num() != Model.publicPlayers.Num())
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend registered players out of sync with client");
	}
	if (Model.totalPlayers != Record.RegisteredPlayers.Num())
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend total players out of sync with client");
	}
	if (static_cast<int64>(Details.NumOpenPublicConnections) != Model.openPublicPlayers)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend open connections out of sync with client");
	}
	if (!(Settings.BucketId == Model.bucket))
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend BucketId out of sync with client");
	}
	if (static_cast<int64>(Settings.NumPublicConnections) != Read.maxPublicPlayers)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend NumPublicConnections out of sync with client");
	}
	if (Settings.bAllowJoinInProgress != Read.allowJoinInProgress)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend bAllowJoinInProgress out of sync with client");
	}
	if (Settings.bInvitesAllowed != Read.allowInvites)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend bInvitesAllowed out of sync with client");
	}
	if (Settings.bSanctionsEnabled != Read.checkSanctions)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend bCheckSanctions out of sync with client");
	}
	if (Read.allowJoinViaPresence != Read.allowReadById)
	{
		QNV_LOG(LogQNVSessions, Warning, u"JoinViaPresence inconsistency");
	}
	if (Read.shouldAdvertise)
	{
		if (Settings.PermissionLevel != QNV_OSPF_PublicAdvertised)
		{
			QNV_LOG(LogQNVSessions, Warning, u"Backend PermissionLevel out of sync with client");
		}
	}
	else if (Read.allowJoinViaPresence)
	{
		if (Settings.PermissionLevel != QNV_OSPF_JoinViaPresence)
		{
			QNV_LOG(LogQNVSessions, Warning, u"Backend PermissionLevelout of sync with client");
		}
	}
	else if (Read.allowInvites && Settings.PermissionLevel != QNV_OSPF_InviteOnly)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Backend PermissionLevel out of sync with client");
	}
	for (const FJsonName& Key : Settings.Attributes.GetOrder())
	{
		const FAttributeEntry* Entry = Settings.Attributes.Find(Key);
		if (!Entry || Entry->Exposure != QNV_SAAT_Advertise)
		{
			continue;
		}
		FString Member;
		if (!AttributeKeyWithTypeSuffix(Key, Entry->Value, Member))
		{
			QNV_LOG(LogQNVSessions, Warning, u"Unsupported type for attribute: %s", *Key);
		}
		else if (!Model.attributes->Find(Member))
		{
			QNV_LOG(LogQNVSessions, Warning, u"Backend missing attribute: %s", *Key);
		}
	}
}

FBackendDetails::FBackendDetails(double InIntervalSeconds, FSessionClock InClock)
	: IntervalSeconds(InIntervalSeconds)
	, Clock(std::move(InClock))
{
	const double Now = Clock.Invoke();
	LastAttemptTime = Now;
	LastBackendSuccess = Now;
}

void FBackendDetails::Schedule(bool bReset, double OffsetSeconds)
{
	const double Now = Clock.Invoke();
	if (bReset)
	{
		NumConsecutiveFailures = 0;
		NumConsecutiveConnectionFailures = 0;
		LastBackendSuccess = Now;
	}
	LastAttemptTime = Now + OffsetSeconds;
}

FActiveSessionDetails::FActiveSessionDetails(
	TWeakRef<IPlatformInterface> InPlatform, FString InSessionName, double IntervalSeconds, FSessionClock Clock)
	: PlatformWeak(std::move(InPlatform))
	, SessionName(std::move(InSessionName))
	, Sync(IntervalSeconds, std::move(Clock))
{
}

namespace
{
template <typename THandle, typename TObject>
THandle MakeHandle(TStrongPtr<TObject> Object)
{
	return reinterpret_cast<THandle>(new TSessionHandleRecord<TObject>{std::move(Object)});
}

template <typename TObject, typename THandle>
TStrongPtr<TObject> ObjectOf(THandle Handle)
{
	return Handle ? reinterpret_cast<TSessionHandleRecord<TObject>*>(Handle)->Object : TStrongPtr<TObject>();
}

// A record whose reference is already empty is left as it is.
template <typename TObject, typename THandle>
void ReleaseHandle(THandle Handle)
{
	auto* Record = reinterpret_cast<TSessionHandleRecord<TObject>*>(Handle);
	if (!Record || !Record->Object)
	{
		return;
	}
	Record->Object = TStrongPtr<TObject>();
	delete Record;
}

void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}
} // namespace

QNV_HSessionModification MakeSessionModificationHandle(TStrongPtr<FSessionModification> Object)
{
	return MakeHandle<QNV_HSessionModification>(std::move(Object));
}
QNV_HSessionSearch MakeSessionSearchHandle(TStrongPtr<FSessionSearch> Object)
{
	return MakeHandle<QNV_HSessionSearch>(std::move(Object));
}
QNV_HSessionDetails MakeSessionDetailsHandle(TStrongPtr<FSessionDetails> Object)
{
	return MakeHandle<QNV_HSessionDetails>(std::move(Object));
}
QNV_HActiveSession MakeActiveSessionHandle(TStrongPtr<FActiveSessionDetails> Object)
{
	return MakeHandle<QNV_HActiveSession>(std::move(Object));
}

TStrongPtr<FSessionModification> SessionModificationOf(QNV_HSessionModification Handle)
{
	return ObjectOf<FSessionModification>(Handle);
}
TStrongPtr<FSessionSearch> SessionSearchOf(QNV_HSessionSearch Handle)
{
	return ObjectOf<FSessionSearch>(Handle);
}
TStrongPtr<FSessionDetails> SessionDetailsOf(QNV_HSessionDetails Handle)
{
	return ObjectOf<FSessionDetails>(Handle);
}
TStrongPtr<FActiveSessionDetails> ActiveSessionOf(QNV_HActiveSession Handle)
{
	return ObjectOf<FActiveSessionDetails>(Handle);
}

void ReleaseSessionModificationHandle(QNV_HSessionModification Handle)
{
	ReleaseHandle<FSessionModification>(Handle);
}
void ReleaseSessionSearchHandle(QNV_HSessionSearch Handle)
{
	ReleaseHandle<FSessionSearch>(Handle);
}
void ReleaseSessionDetailsHandle(QNV_HSessionDetails Handle)
{
	ReleaseHandle<FSessionDetails>(Handle);
}
void ReleaseActiveSessionHandle(QNV_HActiveSession Handle)
{
	ReleaseHandle<FActiveSessionDetails>(Handle);
}

void ReleaseSessionDetailsInfo(QNV_SessionDetails_Info* Info)
{
	if (!Info)
	{
		return;
	}
	FreeText(Info->SessionId);
	FreeText(Info->HostAddress);
	if (const QNV_SessionDetails_Settings* Settings = Info->Settings)
	{
		FreeText(Settings->BucketId);
		FHeap::Free(const_cast<QNV_SessionDetails_Settings*>(Settings));
	}
	FHeap::Free(Info);
}

void ReleaseActiveSessionInfo(QNV_ActiveSession_Info* Info)
{
	if (!Info)
	{
		return;
	}
	FreeText(Info->SessionName);
	ReleaseSessionDetailsInfo(const_cast<QNV_SessionDetails_Info*>(Info->SessionDetails));
	FHeap::Free(Info);
}

void ReleaseSessionDetailsAttribute(QNV_SessionDetails_Attribute* Attribute)
{
	if (!Attribute)
	{
		return;
	}
	if (QNV_Sessions_AttributeData* Data = Attribute->Data)
	{
		FreeText(Data->Key);
		if (Data->ValueType == QNV_AttributeType_String)
		{
			FreeText(Data->Value.AsUtf8);
		}
		FHeap::Free(Data);
	}
	FHeap::Free(Attribute);
}

const TCHAR* SessionStateName(int32 State)
{
	switch (State)
	{
	case QNV_OSS_NoSession:
		return u"QNV_OSS_NoSession";
	case QNV_OSS_Creating:
		return u"QNV_OSS_Creating";
	case QNV_OSS_Pending:
		return u"QNV_OSS_Pending";
	case QNV_OSS_Starting:
		return u"QNV_OSS_Starting";
	case QNV_OSS_InProgress:
		return u"QNV_OSS_InProgress";
	case QNV_OSS_Ending:
		return u"QNV_OSS_Ending";
	case QNV_OSS_Ended:
		return u"QNV_OSS_Ended";
	case QNV_OSS_Destroying:
		return u"QNV_OSS_Destroying";
	default:
		return u"Unknown";
	}
}

const TCHAR* PermissionLevelName(int32 Level)
{
	switch (Level)
	{
	case QNV_OSPF_PublicAdvertised:
		return u"QNV_OSPF_PublicAdvertised";
	case QNV_OSPF_JoinViaPresence:
		return u"QNV_OSPF_JoinViaPresence";
	case QNV_OSPF_InviteOnly:
		return u"QNV_OSPF_InviteOnly";
	default:
		return u"Unknown";
	}
}
} // namespace Zelk::Farlink

// The modification handle: its setters with their checks in order, and the one step that applies
// the collected changes to a session record, all or nothing.
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Sessions/SessionDetails.h"
#include "Sessions/SessionModel.h"
#include "String/CharConversion.h"
#include "SessionsText.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr uint32 MaxSessionPlayers = QNV_SESSIONMODIFICATION_MAX_PLAYERS;
constexpr int32 MaxSessionAttributes = QNV_SESSIONMODIFICATION_MAX_SESSION_ATTRIBUTES;
constexpr int32 MinSessionIdLength = 16;
constexpr int32 MaxSessionIdLength = 64;

// The number of players of the record's set.
int32 RegisteredCount(const FActiveSessionDetails& Target)
{
	return Target.RegisteredPlayers.Num();
}
} // namespace

QNV_EResult FSessionModification::Refuse(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageWithPlatform(PlatformWeak.Acquire(), EApiUsageOwner::Sessions, FString(u"SessionsClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
	return Result;
}

QNV_EResult FSessionModification::CheckTarget() const
{
	if ((GetModeFlags() & static_cast<int32>(EMode::Update)) != 0 && !Record.Acquire())
	{
		return QNV_NotFound;
	}
	return QNV_Success;
}

// ---- The exported setters ----

QNV_EResult FSessionModification::SetBucketId(const QNV_SessionModification_SetBucketIdOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetBucketId";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETBUCKETID_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.BucketId))
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	return SetBucketId(Utf8ToFString(Options.BucketId));
}

QNV_EResult FSessionModification::SetHostAddress(const QNV_SessionModification_SetHostAddressOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetHostAddress";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETHOSTADDRESS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	if (IsNullOrEmpty(Options.HostAddress))
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	HostAddress = Utf8ToFString(Options.HostAddress);
	return QNV_Success;
}

QNV_EResult FSessionModification::SetPermissionLevel(const QNV_SessionModification_SetPermissionLevelOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetPermissionLevel";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETPERMISSIONLEVEL_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	PermissionLevel = static_cast<int32>(Options.PermissionLevel);
	return QNV_Success;
}

QNV_EResult FSessionModification::SetJoinInProgressAllowed(const QNV_SessionModification_SetJoinInProgressAllowedOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetJoinInProgressAllowed";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETJOININPROGRESSALLOWED_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	bJoinInProgressAllowed = Options.bAllowJoinInProgress != 0;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetMaxPlayers(const QNV_SessionModification_SetMaxPlayersOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetMaxPlayers";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETMAXPLAYERS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	return SetMaxPlayers(Options.MaxPlayers);
}

QNV_EResult FSessionModification::SetInvitesAllowed(const QNV_SessionModification_SetInvitesAllowedOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetInvitesAllowed";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_SETINVITESALLOWED_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	bInvitesAllowed = Options.bInvitesAllowed != 0;
	return QNV_Success;
}

QNV_EResult FSessionModification::AddAttribute(const QNV_SessionModification_AddAttributeOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_AddAttribute";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_ADDATTRIBUTE_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	const QNV_Sessions_AttributeData* Data = Options.SessionAttribute;
	if (Data == nullptr)
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	if (Data->ApiVersion != QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, u"QNV_SessionModification_SessionAttribute", Data->ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Data->Key))
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	if (Data->ValueType == QNV_AttributeType_String && IsNullOrEmpty(Data->Value.AsUtf8))
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	FAttributeValue Value;
	if (SessionAttributeValueFromPublic(*Data, Value) != QNV_Success)
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	return AddAttribute(Utf8ToFString(Data->Key), FAttributeEntry{std::move(Value), static_cast<int32>(Options.AdvertisementType)});
}

QNV_EResult FSessionModification::RemoveAttribute(const QNV_SessionModification_RemoveAttributeOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_RemoveAttribute";
	if (Options.ApiVersion != QNV_SESSIONMODIFICATION_REMOVEATTRIBUTE_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		return Refuse(Api, QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.Key))
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	return RemoveAttribute(Utf8ToFString(Options.Key));
}

// ---- The value forms ----

QNV_EResult FSessionModification::SetSessionIdOverride(const FString& SessionId)
{
	if (!IsCreation())
	{
		return QNV_UnexpectedError;
	}
	if (SessionId.IsEmpty())
	{
		SessionIdOverride.Unset();
		return QNV_Success;
	}
	if (SessionId.Len() < MinSessionIdLength || SessionId.Len() > MaxSessionIdLength)
	{
		QNV_LOG(LogQNVSessions, Error, u"Session ID override size is invalid.");
		return QNV_LimitExceeded;
	}
	SessionIdOverride = SessionId;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetLocalUserId(QNV_ProductUserId UserId)
{
	if (!IsCreation())
	{
		return Refuse(u"QNV_SessionModification_SetLocalUserId", QNV_InvalidParameters);
	}
	LocalUserId = UserId;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetBucketId(const FString& Bucket)
{
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(u"QNV_SessionModification_SetBucketId", Target);
	}
	BucketId = Bucket;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetMaxPlayers(uint32 Value)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_SetMaxPlayers";
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	if ((GetModeFlags() & static_cast<int32>(EMode::Update)) != 0)
	{
		const TStrongPtr<FActiveSessionDetails> Target = Record.Acquire();
		if (Target && static_cast<uint32>(RegisteredCount(*Target)) > Value)
		{
			return Refuse(Api, QNV_LimitExceeded);
		}
	}
	if (Value == 0 || Value > MaxSessionPlayers)
	{
		return Refuse(Api, QNV_InvalidParameters);
	}
	MaxPlayers = Value;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetPresenceEnabled(bool bEnabled)
{
	if ((GetModeFlags() & 3) != static_cast<int32>(EMode::Creation))
	{
		QNV_LOG(LogQNVSessions, Error, u"SessionModification can only change PresenceEnabled during creation.");
		return QNV_UnexpectedError;
	}
	bPresenceEnabled = bEnabled;
	return QNV_Success;
}

QNV_EResult FSessionModification::SetSanctionsEnabled(bool bEnabled)
{
	if ((GetModeFlags() & 3) != static_cast<int32>(EMode::Creation))
	{
		QNV_LOG(LogQNVSessions, Error, u"SessionModification can only change SanctionsEnabled during creation.");
		return QNV_UnexpectedError;
	}
	bSanctionsEnabled = bEnabled;
	return QNV_Success;
}

QNV_EResult FSessionModification::AddAttribute(const FString& Key, const FAttributeEntry& Entry)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_AddAttribute";
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	if (const QNV_EResult Checked = ValidateAttributeKey(Key); Checked != QNV_Success)
	{
		return Refuse(Api, Checked);
	}
	RemovedKeys.Remove(Key);
	AddedAttributes.Put(Key, Entry);
	return QNV_Success;
}

QNV_EResult FSessionModification::RemoveAttribute(const FString& Key)
{
	static constexpr const TCHAR* Api = u"QNV_SessionModification_RemoveAttribute";
	if (const QNV_EResult Target = CheckTarget(); Target != QNV_Success)
	{
		return Refuse(Api, Target);
	}
	if (const QNV_EResult Checked = ValidateAttributeKey(Key); Checked != QNV_Success)
	{
		return Refuse(Api, Checked);
	}
	AddedAttributes.Remove(Key);
	RemovedKeys.Add(Key);
	return QNV_Success;
}

bool FSessionModification::HasChanges() const
{
	return SessionIdOverride.HasValue() || BucketId.HasValue() || HostAddress.HasValue() || bJoinInProgressAllowed.HasValue()
		|| bInvitesAllowed.HasValue() || bSanctionsEnabled.HasValue() || PermissionLevel.HasValue() || MaxPlayers.HasValue()
		|| RemovedKeys.Num() > 0 || AddedAttributes.Num() > 0;
}

QNV_EResult FSessionModification::ApplyToSession(FActiveSessionDetails& Target) const
{
	if (!HasChanges())
	{
		return QNV_NoChange;
	}
	if (bSanctionsEnabled.HasValue() && (GetModeFlags() & static_cast<int32>(EMode::Update)) != 0)
	{
		return QNV_UnexpectedError;
	}
	const int32 Registered = RegisteredCount(Target);
	if (MaxPlayers.HasValue() && static_cast<int64>(MaxPlayers.Get()) < Registered)
	{
		return QNV_InvalidParameters;
	}
	if (AddedAttributes.Num() > MaxSessionAttributes)
	{
		return QNV_LimitExceeded;
	}
	FSessionSettings& Settings = Target.Details.Settings;
	if (AddedAttributes.Num() == 0)
	{
		for (const FString& Key : RemovedKeys)
		{
			Settings.Attributes.Remove(Key);
		}
	}
	else
	{
		FAttributeMap Merged = Settings.Attributes;
		for (const FString& Key : RemovedKeys)
		{
			Merged.Remove(Key);
		}
		for (const FJsonName& Key : AddedAttributes.GetOrder())
		{
			Merged.Put(Key, *AddedAttributes.Find(Key));
		}
		if (Merged.Num() > MaxSessionAttributes)
		{
			return QNV_LimitExceeded;
		}
		Settings.Attributes = std::move(Merged);
	}
	if (SessionIdOverride.HasValue())
	{
		Target.Details.SessionId = SessionIdOverride.Get();
	}
	if (LocalUserId.HasValue())
	{
		Target.SetLocalUserId(LocalUserId.Get());
	}
	if (BucketId.HasValue())
	{
		Settings.BucketId = BucketId.Get();
	}
	if (HostAddress.HasValue())
	{
		Target.Details.HostAddr = HostAddress.Get();
	}
	if (MaxPlayers.HasValue())
	{
		Settings.NumPublicConnections = MaxPlayers.Get();
		Target.Details.NumOpenPublicConnections = MaxPlayers.Get() - static_cast<uint32>(Registered);
	}
	if (bJoinInProgressAllowed.HasValue())
	{
		Settings.bAllowJoinInProgress = bJoinInProgressAllowed.Get();
	}
	if (bInvitesAllowed.HasValue())
	{
		Settings.bInvitesAllowed = bInvitesAllowed.Get();
	}
	if (PermissionLevel.HasValue())
	{
		Settings.PermissionLevel = PermissionLevel.Get();
	}
	if (bSanctionsEnabled.HasValue())
	{
		Settings.bSanctionsEnabled = bSanctionsEnabled.Get();
	}
	return QNV_Success;
}
} // namespace Zelk::Farlink

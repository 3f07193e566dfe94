// The dump of one named session: the record, its session and settings on LogQNVSessions, raised to
// VeryVerbose for the dump, then the backend block on LogQNV when that category allows Verbose.
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/CalendarTime.h"
#include "Sessions/SessionsClient.h"

namespace Zelk::Farlink
{
namespace
{
const TCHAR* BoolText(bool bValue)
{
	return bValue ? u"true" : u"false";
}

// Restores the category's level on every way out.
class FScopedChannelVerbosity
{
public:
	FScopedChannelVerbosity(FLogChannel& InChannel, EVerbosity Level)
		: Channel(InChannel)
		, Saved(InChannel.GetVerbosity())
	{
		Channel.SetVerbosity(static_cast<uint8>(Level));
	}
	~FScopedChannelVerbosity() { Channel.SetVerbosity(Saved); }
	FScopedChannelVerbosity(const FScopedChannelVerbosity&) = delete;
	FScopedChannelVerbosity& operator=(const FScopedChannelVerbosity&) = delete;

private:
	FLogChannel& Channel;
	uint8 Saved;
};

FString AttributeValueText(const FAttributeEntry& Entry)
{
	const TCHAR* Type = AdvertisementTypeToString(Entry.Exposure);
	if (const bool* Value = Entry.Value.GetIf<0>())
	{
		return FString::Printf(u"%s %s", BoolText(*Value), Type);
	}
	if (const int64* Value = Entry.Value.GetIf<1>())
	{
		return FString::Printf(u"%lld %s", static_cast<long long>(*Value), Type);
	}
	if (const double* Value = Entry.Value.GetIf<2>())
	{
		return FString::Printf(u"%0.2f %s", *Value, Type);
	}
	if (const FString* Value = Entry.Value.GetIf<3>())
	{
		return FString::Printf(u"%s %s", **Value, Type);
	}
	return FString(u"Unknown attribute");
}
} // namespace

const TCHAR* AdvertisementTypeToString(int32 Type)
{
	switch (Type)
	{
	case QNV_SAAT_DontAdvertise:
		return u"QNV_SAAT_DontAdvertise";
	case QNV_SAAT_Advertise:
		return u"QNV_SAAT_Advertise";
	default:
		return u"Unknown";
	}
}

void FSessionsClient::DumpNamedSession(const FActiveSessionDetails& Record) const
{
	{
		const FScopedChannelVerbosity Raised(LogQNVSessions, EVerbosity::VeryVerbose);
		QNV_LOG(LogQNVSessions, Verbose, u"dumping NamedSessionDetails: ");
		QNV_LOG(LogQNVSessions, Verbose, u"\tSessionName: %s", *Record.SessionName);
		// The lock authorises every owner request: never written.
		QNV_LOG(LogQNVSessions, Verbose, u"\tSessionLock: %s", Record.SessionLock.IsEmpty() ? u"..." : RedactedText);
		QNV_LOG(LogQNVSessions, Verbose, u"\tSessionState: %s", SessionStateName(Record.SessionState));
		QNV_LOG(LogQNVSessions, Verbose, u"\tRegisteredPlayers: ");
		if (Record.RegisteredPlayers.Num() == 0)
		{
			QNV_LOG(LogQNVSessions, Verbose, u"\t    0 registered players");
		}
		for (const FString& Player : Record.RegisteredPlayers)
		{
			QNV_LOG(LogQNVSessions, Verbose, u"\t    %s", *AbbreviateIdentity(Player));
		}
		const FSessionDetails& Details = Record.Details;
		QNV_LOG(LogQNVSessions, Verbose, u"dumping Session: ");
		QNV_LOG(LogQNVSessions, Verbose, u"\tSessionId: %s", *Details.SessionId);
		QNV_LOG(LogQNVSessions, Verbose, u"\tHostAddr: %s", *Details.HostAddr);
		QNV_LOG(LogQNVSessions, Verbose, u"\tLastUpdated: %s", *FCalendarTime(Details.LastUpdated).ToString());
		QNV_LOG(LogQNVSessions, Verbose, u"\tNumOpenPublicConnections: %d", static_cast<int32>(Details.NumOpenPublicConnections));
		const FSessionSettings& Settings = Details.Settings;
		QNV_LOG(LogQNVSessions, Verbose, u"dumping SessionSettings: ");
		QNV_LOG(LogQNVSessions, Verbose, u"\tBucketId: %s", *Settings.BucketId);
		QNV_LOG(LogQNVSessions, Verbose, u"\tNumPublicConnections: %d", static_cast<int32>(Settings.NumPublicConnections));
		QNV_LOG(LogQNVSessions, Verbose, u"\tbAllowJoinInProgress: %s", BoolText(Settings.bAllowJoinInProgress));
		QNV_LOG(LogQNVSessions, Verbose, u"\tbInvitesAllowed: %s", BoolText(Settings.bInvitesAllowed));
		QNV_LOG(LogQNVSessions, Verbose, u"\tbSanctionsEnabled: %s", BoolText(Settings.bSanctionsEnabled));
		QNV_LOG(LogQNVSessions, Verbose, u"\tPermissionLevel: %s", PermissionLevelName(Settings.PermissionLevel));
		QNV_LOG(LogQNVSessions, Verbose, u"\tAttributes:");
		for (const FJsonName& Key : Settings.Attributes.GetOrder())
		{
			if (const FAttributeEntry* Entry = Settings.Attributes.Find(Key))
			{
				QNV_LOG(LogQNVSessions, Verbose, u"\t\t%s=%s", *Key, *AttributeValueText(*Entry));
			}
		}
	}
	if (!LogQNV.Allows(EVerbosity::Verbose))
	{
		return;
	}
	const FBackendDetails& Sync = Record.Sync;
	const double Now = Sync.Now();
	QNV_LOG(LogQNV, Verbose, u"Backend: ");
	QNV_LOG(LogQNV, Verbose, u"\tbUpdateInProgress: %s (%d)", BoolText(Sync.bUpdateInProgress != 0), Sync.bUpdateInProgress);
	QNV_LOG(LogQNV, Verbose, u"\tbFullUpdateRequired: %s", BoolText(Sync.bFullUpdateRequired));
	QNV_LOG(LogQNV, Verbose, u"\tLastBackendSuccess: %0.2fs ago", Now - Sync.LastBackendSuccess);
	QNV_LOG(LogQNV, Verbose, u"\tNextBackendAttempt: %0.2fs from now", Sync.IntervalSeconds - (Now - Sync.LastAttemptTime));
	QNV_LOG(LogQNV, Verbose, u"\tNumConsecutiveFailures: %d", Sync.NumConsecutiveFailures);
	QNV_LOG(LogQNV, Verbose, u"\tNumTotalFailures: %d", Sync.NumTotalFailures);
	QNV_LOG(LogQNV, Verbose, u"\tNumConsecutiveConnectionFailures: %d", Sync.NumConsecutiveConnectionFailures);
	QNV_LOG(LogQNV, Verbose, u"\tNumTotalConnectionFailures: %d", Sync.NumTotalConnectionFailures);
	QNV_LOG(LogQNV, Verbose, u"\tNumPendingAddRegistrants: %d", Sync.NumPendingAddRegistrants);
	QNV_LOG(LogQNV, Verbose, u"\tNumPendingRemoveRegistrants: %d", Sync.NumPendingRemoveRegistrants);
}
} // namespace Zelk::Farlink

/*
 * Queues sessions backend tasks under the fitting authentication, and turns a local session record
 * into the model form the backend requests use. The conversion only reads the record: it copies
 * players, counts and settings, derives the access flags from the permission level, then adds the
 * advertised attributes, with the host address among them.
 */
#include "Sessions/SessionsTasks.h"

#include "Misc/InternedName.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
bool QueueSessionsTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId, TStrongPtr<FBackendTask> Task)
{
	FTaskManager* Tasks = TaskManagerOf(Platform);
	// Task is taken by value, so on this path the reference passed in is dropped without being
	// queued, and false is the caller's only sign of it.
	if (!Tasks)
	{
		return false;
	}
	// Without a user (a search of an older caller) the client's own authentication is used.
	if (Platform->IsServer() || LocalUserId == nullptr)
	{
		Tasks->AddClientAuthTask(std::move(Task), TMaybe<FInternedName>(FInternedName::FromWide(u"Sessions")));
	}
	else
	{
		Tasks->AddProductUserAuthTask(LocalUserId, std::move(Task));
	}
	return true;
}

FSessionModel FillSessionModelFromSession(const FActiveSessionDetails& Record)
{
	const FSessionDetails& Details = Record.Details;
	const FSessionSettings& Settings = Details.Settings;
	FSessionModel Model;
	Model.started = Record.IsStarted();
	Model.totalPlayers = Record.RegisteredPlayers.Num();
	Model.publicPlayers.Reserve(Record.RegisteredPlayers.Num());
	for (const FString& Player : Record.RegisteredPlayers)
	{
		Model.publicPlayers.Add(Player);
	}
	Model.id = Details.SessionId;
	Model.openPublicPlayers = static_cast<int32>(Details.NumOpenPublicConnections);
	Model.bucket = Settings.BucketId;
	FSessionSettingsModel& Out = Model.settings;
	Out.maxPublicPlayers = static_cast<int32>(Settings.NumPublicConnections);
	// Each level opens less than the one above it: QNV_OSPF_JoinViaPresence sets reading by id and
	// joining via presence but not shouldAdvertise. Any other level leaves all three flags at the
	// model's initial values.
	switch (Settings.PermissionLevel)
	{
	case QNV_OSPF_PublicAdvertised:
		Out.shouldAdvertise = true;
		Out.allowReadById = true;
		Out.allowJoinViaPresence = true;
		break;
	case QNV_OSPF_JoinViaPresence:
		Out.allowReadById = true;
		Out.allowJoinViaPresence = true;
		break;
	default:
		break;
	}
	Out.allowConferenceRoom = false;
	Out.allowMigration = false;
	Out.allowJoinInProgress = Settings.bAllowJoinInProgress;
	Out.allowInvites = Settings.bInvitesAllowed;
	Out.checkSanctions = Settings.bSanctionsEnabled;
	Out.rejoinAfterKick = FString();

	const FAttributeMap* Attributes = &Settings.Attributes;
	// Declared outside the if because Attributes may point to it throughout the loop below. The
	// settings' map is copied only when there is a host address to add, so the record itself never
	// gains the "address" entry.
	FAttributeMap WithAddress;
	if (!Details.HostAddr.IsEmpty())
	{
		WithAddress = Settings.Attributes;
		WithAddress.Put(FString(u"address"), FAttributeEntry{FAttributeValue(Details.HostAddr), QNV_SAAT_Advertise});
		Attributes = &WithAddress;
	}
	for (const FJsonName& Key : Attributes->GetOrder())
	{
		const FAttributeEntry* Entry = Attributes->Find(Key);
		FString Member;
		// Member receives the key under which the value is sent, so an entry for which no such key
		// can be made is skipped, as is one that is not advertised.
		if (!Entry || Entry->Exposure != QNV_SAAT_Advertise || !AttributeKeyWithTypeSuffix(Key, Entry->Value, Member))
		{
			continue;
		}
		FJsonVariant Value;
		if (const bool* Bool = Entry->Value.GetIf<0>())
		{
			Value = FJsonVariant(*Bool);
		}
		else if (const int64* Integer = Entry->Value.GetIf<1>())
		{
			Value = FJsonVariant(*Integer);
		}
		else if (const double* Number = Entry->Value.GetIf<2>())
		{
			Value = FJsonVariant(*Number);
		}
		else if (const FString* Text = Entry->Value.GetIf<3>())
		{
			Value = FJsonVariant(*Text);
		}
		Model.attributes->Put(Member, std::move(Value));
	}
	return Model;
}
} // namespace Zelk::Farlink

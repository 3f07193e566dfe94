/*
 * Converts session answers from the backend between JSON and models. The entry points taking UTF-8
 * bytes parse the body into a local Root, take its object and hand members to readers that return
 * a bool. Those readers are chained with &&, so the first member that does not read ends the chain
 * and makes the whole answer fail, while members read earlier stay in Out. An Out should therefore
 * be used only after true. In the other direction ToJsonString writes a session as text, under the
 * same member names that the readers look up.
 */
#include "Backend/SessionsModels.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
// Lookup and conversion give one bool, so that a member can be one link in the && chains below.
bool ReadInt(const FJsonObject& Object, FJsonMemberKey Name, int32& Out)
{
	return JsonReadInt32(Field(Object, Name), Out);
}

bool ReadFlag(const FJsonObject& Object, FJsonMemberKey Name, bool& Out)
{
	return JsonReadBool(Field(Object, Name), Out);
}

bool ReadTexts(const FJsonObject& Object, FJsonMemberKey Name, TArray<FString>& Out)
{
	return JsonArrayToStringArray(Field(Object, Name), Out);
}

// A value handed to the lambda must be an object whose members both read; otherwise the platforms
// fail, and with them the settings and the session.
bool ReadPlatforms(const FJsonVariant& Value, TMaybe<FSessionPlatformsModel>& Out)
{
	return ReadOptionalJsonOf(Value, Out, [](const FJsonVariant& PlatformsValue, FSessionPlatformsModel& Platforms) {
		const FJsonObject* Object = AsObject(PlatformsValue);
		return Object && ReadText(*Object, u"allowType", Platforms.allowType)
			&& ReadOptionalJsonStringArray(Field(*Object, u"allowedPlatforms"), Platforms.allowedPlatforms);
	});
}

// Members are read in the order of the chain. If maxPublicPlayers reads and allowInvites does not,
// Out already holds the new player limit when false comes back.
bool ReadSettings(const FJsonVariant& Value, FSessionSettingsModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadInt(*Object, u"maxPublicPlayers", Out.maxPublicPlayers) && ReadFlag(*Object, u"allowInvites", Out.allowInvites)
		&& ReadFlag(*Object, u"shouldAdvertise", Out.shouldAdvertise) && ReadFlag(*Object, u"allowReadById", Out.allowReadById)
		&& ReadFlag(*Object, u"allowJoinViaPresence", Out.allowJoinViaPresence)
		&& ReadFlag(*Object, u"allowJoinInProgress", Out.allowJoinInProgress)
		&& ReadFlag(*Object, u"allowConferenceRoom", Out.allowConferenceRoom) && ReadFlag(*Object, u"checkSanctions", Out.checkSanctions)
		&& ReadFlag(*Object, u"allowMigration", Out.allowMigration) && ReadText(*Object, u"rejoinAfterKick", Out.rejoinAfterKick)
		&& ReadPlatforms(Field(*Object, u"platforms"), Out.platforms);
}

// Shares the parsed object (no copy of its names and texts): a search answer holds hundreds of
// sessions, and the tree is read-only from here on.
bool ReadAttributes(const FJsonVariant& Value, TStrongPtr<FJsonObject>& Out)
{
	// The strong pointer in Out keeps the attributes object alive after the Root of the calling
	// reader has gone out of scope.
	return AsObject(Value) && FJsonVariant::TryGetAlternative4(Value, Out);
}

// Passed by pointer as the element reader for "invites", so its signature has to stay a value, an
// Out and a bool result.
bool ReadPrivateInvite(const FJsonVariant& Value, FSessionPrivateInviteModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadMaybeText(*Object, u"fromAccountId", Out.fromAccountId) && ReadText(*Object, u"toAccountId", Out.toAccountId);
}

// One private invite that does not read is enough to fail the private data, and so the session
// document around it.
bool ReadPrivateData(const FJsonVariant& Value, TMaybe<FSessionPrivateDataModel>& Out)
{
	return ReadOptionalJsonOf(Value, Out, [](const FJsonVariant& DataValue, FSessionPrivateDataModel& Data) {
		const FJsonObject* Object = AsObject(DataValue);
		return Object && ReadInt(*Object, u"index", Data.index) && ReadMaybeText(*Object, u"lock", Data.lock)
			&& ReadJsonArrayOf(Field(*Object, u"invites"), Data.invites, &ReadPrivateInvite)
			&& ReadTexts(*Object, u"historicalPlayers", Data.historicalPlayers)
			&& JsonReadOptionalDateTime(Field(*Object, u"pendingDelete"), Data.pendingDelete);
	});
}

// Element reader for FSessionInviteList. Unlike a private invite, this one also carries its
// session, its own id and a partition.
bool ReadSessionInvite(const FJsonVariant& Value, FSessionInviteModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadText(*Object, u"sessionId", Out.sessionId) && ReadMaybeText(*Object, u"fromAccountId", Out.fromAccountId)
		&& ReadText(*Object, u"toAccountId", Out.toAccountId) && ReadText(*Object, u"inviteId", Out.inviteId)
		&& ReadText(*Object, u"partition", Out.partition);
}

void WriteSettings(FJsonWriter& Writer, const FSessionSettingsModel& Settings)
{
	// The names here must stay in step with ReadSettings, or a written session no longer reads
	// back.
	Writer.WriteKey(FString(u"settings"));
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"maxPublicPlayers"), Settings.maxPublicPlayers);
	Writer.WriteBoolField(FString(u"allowInvites"), Settings.allowInvites);
	Writer.WriteBoolField(FString(u"shouldAdvertise"), Settings.shouldAdvertise);
	Writer.WriteBoolField(FString(u"allowReadById"), Settings.allowReadById);
	Writer.WriteBoolField(FString(u"allowJoinViaPresence"), Settings.allowJoinViaPresence);
	Writer.WriteBoolField(FString(u"allowJoinInProgress"), Settings.allowJoinInProgress);
	Writer.WriteBoolField(FString(u"allowConferenceRoom"), Settings.allowConferenceRoom);
	Writer.WriteBoolField(FString(u"checkSanctions"), Settings.checkSanctions);
	Writer.WriteBoolField(FString(u"allowMigration"), Settings.allowMigration);
	Writer.WriteStringField(FString(u"rejoinAfterKick"), Settings.rejoinAfterKick);
	// Writes nothing at all when the platforms are unset, so the settings then have no "platforms"
	// member.
	FSessionPlatformsModel::WriteJson(Writer, FString(u"platforms"), Settings.platforms);
	Writer.EndObject();
}
} // namespace

// Serves both as the reader of one session and as the element reader for the sessions of a filter
// answer. It checks for an object itself, so a caller may pass a looked-up member directly.
bool FSessionModel::FromJson(const FJsonVariant& Value, FSessionModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadText(*Object, u"deployment", Out.deployment) && ReadText(*Object, u"id", Out.id)
		&& ReadText(*Object, u"bucket", Out.bucket) && ReadSettings(Field(*Object, u"settings"), Out.settings)
		&& ReadInt(*Object, u"totalPlayers", Out.totalPlayers) && ReadInt(*Object, u"openPublicPlayers", Out.openPublicPlayers)
		&& ReadTexts(*Object, u"publicPlayers", Out.publicPlayers) && ReadFlag(*Object, u"started", Out.started)
		&& JsonReadOptionalDateTime(Field(*Object, u"lastUpdated"), Out.lastUpdated)
		&& ReadAttributes(Field(*Object, u"attributes"), Out.attributes) && ReadMaybeText(*Object, u"owner", Out.owner);
}

// Builds the text in a local writer and hands it to Out at the end, once the outermost object is
// closed.
void FSessionModel::ToJsonString(FString& Out, const FSessionModel& Model)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"deployment"), Model.deployment);
	Writer.WriteStringField(FString(u"id"), Model.id);
	Writer.WriteStringField(FString(u"bucket"), Model.bucket);
	WriteSettings(Writer, Model.settings);
	Writer.WriteIntField(FString(u"totalPlayers"), Model.totalPlayers);
	Writer.WriteIntField(FString(u"openPublicPlayers"), Model.openPublicPlayers);
	WriteJsonStringArray(Writer, FString(u"publicPlayers"), Model.publicPlayers);
	Writer.WriteBoolField(FString(u"started"), Model.started);
	WriteOptionalJsonField(Writer, FString(u"lastUpdated"), Model.lastUpdated);
	Writer.WriteKey(FString(u"attributes"));
	Writer.BeginObject();
	// The attributes must point to an object here, since the loop dereferences them; one without
	// members comes out as an empty object.
	for (const FJsonObject::FPair& Attribute : *Model.attributes)
	{
		Writer.WriteKey(Attribute.Key);
		// The attribute's key has just been written on its own, so Write is given an empty one.
		FJsonVariant::Write(Writer, TMaybe<FString>(), Attribute.Value);
	}
	Writer.EndObject();
	// An unset owner leaves the member out instead of writing an empty text.
	if (Model.owner.HasValue())
	{
		Writer.WriteStringField(FString(u"owner"), Model.owner.Get());
	}
	Writer.EndObject();
	Writer.TakeOutput(Out);
}

// With a Key this writes a named member, without one just the object, for a place where the key is
// already out or not wanted.
void FSessionPlatformsModel::WriteJson(FJsonWriter& Writer, const TMaybe<FString>& Key, const TMaybe<FSessionPlatformsModel>& Platforms)
{
	// Returning before the key is written matters: a key with no value after it would break the
	// JSON.
	if (!Platforms.HasValue())
	{
		return;
	}
	if (Key.HasValue())
	{
		Writer.WriteKey(Key.Get());
	}
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"allowType"), Platforms.Get().allowType);
	// Unset and empty differ: an unset list is left out, a set one is written even with no
	// entries.
	if (Platforms.Get().allowedPlatforms.HasValue())
	{
		WriteJsonStringArray(Writer, FString(u"allowedPlatforms"), Platforms.Get().allowedPlatforms.Get());
	}
	Writer.EndObject();
}

// The public part is read first, so a failure in the private part returns false with
// Out.publicData already filled.
bool FSessionDocument::FromJsonUtf8(const char* Bytes, int32 Length, FSessionDocument& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && FSessionModel::FromJson(Field(*Object, u"publicData"), Out.publicData)
		&& ReadPrivateData(Field(*Object, u"privateData"), Out.privateData);
}

bool FModifyPlayersResponse::FromJsonUtf8(const char* Bytes, int32 Length, FModifyPlayersResponse& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && ReadTexts(*Object, u"addedPlayers", Out.addedPlayers)
		&& ReadTexts(*Object, u"removedPlayers", Out.removedPlayers) && ReadTexts(*Object, u"sanctionedPlayers", Out.sanctionedPlayers);
}

bool FSessionInviteList::FromJsonUtf8(const char* Bytes, int32 Length, FSessionInviteList& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && ReadJsonArrayOf(Field(*Object, u"invites"), Out.invites, &ReadSessionInvite);
}

bool FSessionFilterResponse::FromJsonUtf8(const char* Bytes, int32 Length, FSessionFilterResponse& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	if (!Object || !ReadJsonArrayOf(Field(*Object, u"sessions"), Out.sessions, &FSessionModel::FromJson))
	{
		return false;
	}
	// The count is read after the sessions, so Out.sessions is already filled if it fails. It is
	// taken as sent and not compared with the number of sessions read.
	if (!ReadInt(*Object, u"count", Out.count))
	{
		// A response that does not read leaves no session behind, whichever member failed.
		Out.sessions.Clear();
		return false;
	}
	return true;
}

// For a body that is the session itself, with no "publicData" around it. Object only shows that
// the body parsed to an object; FromJson takes the Root variant.
bool ReadSessionModelUtf8(const char* Bytes, int32 Length, FSessionModel& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && FSessionModel::FromJson(Root, Out);
}
} // namespace Zelk::Farlink

/*
 * Reads the lobby document, in the layout sketched below, from a parsed JSON tree into typed
 * structures. The FromJson overload for FLobbyInfoFrame is the outer entry: it reads the public
 * part through the other overload and the private, member and room parts through their own
 * readers. Members are written straight into Out from left to right, and the first failure stops
 * the chain, so a false result can leave Out partly filled and the caller should use it only after
 * true.
 */
#include "Backend/LobbyDocument.h"

#include "Json/JsonDateTime.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::Lobby::Schema
{
namespace
{
// The document on the wire (members read in this order; others are ignored):
//   {"publicData": {"deployment", "id", "bucket",
//                   "settings": {"maxPublicPlayers", "allowInvites", "shouldAdvertise",
//                                "allowReadById", "allowJoinViaPresence", "allowJoinInProgress",
//                                "allowConferenceRoom", "allowMigration", "rejoinAfterKick"},
//                   "totalPlayers", "openPublicPlayers", "publicPlayers": [text],
//                   "started", "lastUpdated"?, "attributes": {...}, "owner"?},
//    "privateData"?: {"index", "lock"?, "invites": [{"fromAccountId"?, "toAccountId"}],
//                     "historicalPlayers": [text], "pendingDelete"?},
//    "memberData"?: {"memberData": {...}},
//    "room"?: {"roomId"?, "participants": [{"puid", "token"?, "clientIp"?, "hardMuted"}],
//              "deploymentId"?, "clientBaseUrl"},
//    "requestId"?, "name"}
constexpr const TCHAR* RejoinAfterKickTexts[] = {u"invite_only", u"open"};

bool ReadFlag(const FJsonObject& Object, FJsonMemberKey Name, bool& Out)
{
	return JsonReadBool(Field(Object, Name), Out);
}

// An object member copied whole: the parsed container is shared, never changed.
bool ReadWholeObject(const FJsonVariant& Value, TStrongPtr<FJsonObject>& Out)
{
	// Alternative 4 of the variant is the object pointer. AsObject is asked first, so a value of
	// another kind ends here without Out being touched.
	return AsObject(Value) && FJsonVariant::TryGetAlternative4(Value, Out);
}

bool ReadSettings(const FJsonVariant& Value, FLobbySettings& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// The policy arrives as text but is stored as an enum, so the text stays in this local. One
	// that is missing from RejoinAfterKickTexts, such as "closed", fails the settings and with
	// them the public part.
	FString Rejoin;
	return Object && JsonReadInt32(Field(*Object, u"maxPublicPlayers"), Out.MaxPublicPlayers)
		&& ReadFlag(*Object, u"allowInvites", Out.bAllowInvites) && ReadFlag(*Object, u"shouldAdvertise", Out.bShouldAdvertise)
		&& ReadFlag(*Object, u"allowReadById", Out.bAllowReadById) && ReadFlag(*Object, u"allowJoinViaPresence", Out.bAllowJoinViaPresence)
		&& ReadFlag(*Object, u"allowJoinInProgress", Out.bAllowJoinInProgress)
		&& ReadFlag(*Object, u"allowConferenceRoom", Out.bAllowConferenceRoom) && ReadFlag(*Object, u"allowMigration", Out.bAllowMigration)
		&& ReadText(*Object, u"rejoinAfterKick", Rejoin) && ParseLobbyRejoinAfterKick(Rejoin, Out.RejoinAfterKick);
}

bool ReadInviteEntry(const FJsonVariant& Value, FLobbyInviteEntry& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// An invite may lack its sender but must name its receiver.
	return Object && ReadMaybeText(*Object, u"fromAccountId", Out.FromAccountId) && ReadText(*Object, u"toAccountId", Out.ToAccountId);
}

bool ReadPrivateData(const FJsonVariant& Value, FLobbyPrivateData& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadInt32(Field(*Object, u"index"), Out.Index) && ReadMaybeText(*Object, u"lock", Out.Lock)
		&& ReadJsonArrayOf(Field(*Object, u"invites"), Out.Invites, &ReadInviteEntry)
		&& JsonArrayToStringArray(Field(*Object, u"historicalPlayers"), Out.HistoricalPlayers)
		&& JsonReadOptionalDateTime(Field(*Object, u"pendingDelete"), Out.PendingDelete);
}

bool ReadMemberData(const FJsonVariant& Value, FLobbyMemberData& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// The same name appears at two depths. Leaving out the outer memberData is accepted by the
	// frame reader, but an outer {} fails here, because the inner object is required.
	return Object && ReadWholeObject(Field(*Object, u"memberData"), Out.MemberData);
}

bool ReadParticipant(const FJsonVariant& Value, FLobbyRoomParticipant& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// token and clientIp may be missing for a participant, whereas puid and hardMuted may not.
	return Object && ReadText(*Object, u"puid", Out.Puid) && ReadMaybeText(*Object, u"token", Out.Token)
		&& ReadMaybeText(*Object, u"clientIp", Out.ClientIp) && ReadFlag(*Object, u"hardMuted", Out.bHardMuted);
}

bool ReadRoom(const FJsonVariant& Value, FLobbyRoomInfo& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadMaybeText(*Object, u"roomId", Out.RoomId)
		&& ReadJsonArrayOf(Field(*Object, u"participants"), Out.Participants, &ReadParticipant)
		&& ReadMaybeText(*Object, u"deploymentId", Out.DeploymentId) && ReadText(*Object, u"clientBaseUrl", Out.ClientBaseUrl);
}
} // namespace

bool ParseLobbyRejoinAfterKick(const FString& Text, ELobbyRejoinAfterKick& Out)
{
	return ParseWireText(Text, RejoinAfterKickTexts, Out);
}

bool FromJson(const FJsonVariant& Value, FSessionPublicData& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// Lobby search results hold this same public part, so a member made required here also becomes
	// required for each session found.
	return Object && ReadText(*Object, u"deployment", Out.Deployment) && ReadText(*Object, u"id", Out.Id)
		&& ReadText(*Object, u"bucket", Out.Bucket) && ReadSettings(Field(*Object, u"settings"), Out.Settings)
		&& JsonReadInt32(Field(*Object, u"totalPlayers"), Out.TotalPlayers)
		&& JsonReadInt32(Field(*Object, u"openPublicPlayers"), Out.OpenPublicPlayers)
		&& JsonArrayToStringArray(Field(*Object, u"publicPlayers"), Out.PublicPlayers) && ReadFlag(*Object, u"started", Out.bStarted)
		&& JsonReadOptionalDateTime(Field(*Object, u"lastUpdated"), Out.LastUpdated)
		&& ReadWholeObject(Field(*Object, u"attributes"), Out.Attributes) && ReadMaybeText(*Object, u"owner", Out.Owner);
}

bool FromJson(const FJsonVariant& Value, FLobbyInfoFrame& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// The type of Out.PublicData picks the overload above; this is not a recursive call.
	return Object && FromJson(Field(*Object, u"publicData"), Out.PublicData)
		&& ReadOptionalJsonOf(Field(*Object, u"privateData"), Out.PrivateData, &ReadPrivateData)
		&& ReadOptionalJsonOf(Field(*Object, u"memberData"), Out.MemberData, &ReadMemberData)
		&& ReadOptionalJsonOf(Field(*Object, u"room"), Out.Room, &ReadRoom) && ReadMaybeText(*Object, u"requestId", Out.RequestId)
		&& ReadText(*Object, u"name", Out.Name);
}
} // namespace Zelk::Farlink::Lobby::Schema

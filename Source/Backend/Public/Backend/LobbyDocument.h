// The lobby service's document of one lobby: the public part every searcher may see, the private
// part for members, member data, the voice room, a request id and a name. The same reader serves
// the answer of "GetLobby", the payload of the lobby WebSocket's "lobbyinfo" message and (for the
// public part alone) the search answers and "GetLobbyViaInvite": callers parse the bytes first and
// pass the parsed value. A model owns what it holds; its JSON objects are the parsed, read-only
// containers shared with the tree they came from. Pure functions; one model per thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink::Lobby::Schema
{
// Who may come back after a kick: "invite_only" or "open", compared ignoring ASCII case.
enum class ELobbyRejoinAfterKick : uint8
{
	InviteOnly = 0,
	Open = 1,
};

struct FLobbySettings
{
	int32 MaxPublicPlayers = 0;
	bool bAllowInvites = false;
	bool bShouldAdvertise = false;
	bool bAllowReadById = false;
	bool bAllowJoinViaPresence = false;
	bool bAllowJoinInProgress = false;
	bool bAllowConferenceRoom = false;
	bool bAllowMigration = false;
	ELobbyRejoinAfterKick RejoinAfterKick = ELobbyRejoinAfterKick::InviteOnly;
};

struct FSessionPublicData
{
	FString Deployment;
	FString Id;
	FString Bucket;
	FLobbySettings Settings;
	int32 TotalPlayers = 0;
	int32 OpenPublicPlayers = 0;
	TArray<FString> PublicPlayers;
	bool bStarted = false;
	// UTC, in 100-nanosecond ticks.
	TMaybe<int64> LastUpdated;
	// Member names carry the type suffixes of the lobby's attribute values; never null.
	TStrongPtr<FJsonObject> Attributes = MakeJsonObject();
	TMaybe<FString> Owner;
};

struct FLobbyInviteEntry
{
	TMaybe<FString> FromAccountId;
	FString ToAccountId;
};

struct FLobbyPrivateData
{
	int32 Index = 0;
	TMaybe<FString> Lock;
	TArray<FLobbyInviteEntry> Invites;
	TArray<FString> HistoricalPlayers;
	// UTC, in 100-nanosecond ticks.
	TMaybe<int64> PendingDelete;
};

// On the wire the document's "memberData" object nests a member of the same name holding this.
struct FLobbyMemberData
{
	TStrongPtr<FJsonObject> MemberData = MakeJsonObject();
};

struct FLobbyRoomParticipant
{
	// The participant's product-user id text.
	FString Puid;
	TMaybe<FString> Token;
	TMaybe<FString> ClientIp;
	bool bHardMuted = false;
};

struct FLobbyRoomInfo
{
	TMaybe<FString> RoomId;
	TArray<FLobbyRoomParticipant> Participants;
	TMaybe<FString> DeploymentId;
	FString ClientBaseUrl;
};

struct FLobbyInfoFrame
{
	FSessionPublicData PublicData;
	TMaybe<FLobbyPrivateData> PrivateData;
	TMaybe<FLobbyMemberData> MemberData;
	TMaybe<FLobbyRoomInfo> Room;
	TMaybe<FString> RequestId;
	FString Name;
};

// Read a fresh model from Value, which must be an object. The first member that does not fit
// fails the whole read, optional objects included (a present "room" without "clientBaseUrl" fails
// the document); Out is then not to be used.
bool FromJson(const FJsonVariant& Value, FSessionPublicData& Out);
bool FromJson(const FJsonVariant& Value, FLobbyInfoFrame& Out);

// The value of a text compared ignoring ASCII case; false for any other text.
bool ParseLobbyRejoinAfterKick(const FString& Text, ELobbyRejoinAfterKick& Out);
} // namespace Zelk::Farlink::Lobby::Schema

// The JSON records of the backend service "Sessions": a session's public data (FSessionModel, read
// from responses and written as the body of the create and upsert requests), the session document
// of the create, upsert and get operations, and the bodies of ModifyPlayers, GetAllInvites and the
// two filter operations. Field names are the members' names.
//
// Reading is strict and whole: a required member that is absent, null or of a refused kind, or one
// bad element, fails the reader; unknown members are ignored; member names match ignoring ASCII
// case. On failure the record is partial (arrays being filled are left empty) and the caller drops
// it. Date-times are UTC ticks of FCalendarTime, written "%Y-%m-%dT%H:%M:%S.%sZ".
// Plain values: one thread at a time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

class FJsonWriter;

namespace Zelk::Farlink
{
// "platforms" of a session's settings.
struct FSessionPlatformsModel
{
	FString allowType;
	TMaybe<TArray<FString>> allowedPlatforms;

	// Nothing at all when Platforms is unset (no key, no null); otherwise Key (when set) and the
	// object, "allowedPlatforms" only when set.
	static void WriteJson(FJsonWriter& Writer, const TMaybe<FString>& Key, const TMaybe<FSessionPlatformsModel>& Platforms);
};

// "settings" of a session.
struct FSessionSettingsModel
{
	int32 maxPublicPlayers = 0;
	bool allowInvites = false;
	bool shouldAdvertise = false;
	bool allowReadById = false;
	bool allowJoinViaPresence = false;
	bool allowJoinInProgress = false;
	bool allowConferenceRoom = false;
	bool checkSanctions = false;
	bool allowMigration = false;
	FString rejoinAfterKick;
	TMaybe<FSessionPlatformsModel> platforms;
};

// The public data of a session.
struct FSessionModel
{
	FString deployment;
	FString id;
	FString bucket;
	FSessionSettingsModel settings;
	int32 totalPlayers = 0;
	int32 openPublicPlayers = 0;
	TArray<FString> publicPlayers;
	bool started = false;
	// UTC ticks.
	TMaybe<int64> lastUpdated;
	// The members exactly as received: names and values of any kind, carried unchanged. A read
	// shares the parsed object rather than copying it, so it is read-only once set; never null.
	TStrongPtr<FJsonObject> attributes = MakeJsonObject();
	TMaybe<FString> owner;

	// Value must be an object; true when every member was read.
	static bool FromJson(const FJsonVariant& Value, FSessionModel& Out);
	// The condensed JSON text of Model into Out (replacing it). Optional members that are unset
	// are left out; "attributes" and "publicPlayers" are always written.
	static void ToJsonString(FString& Out, const FSessionModel& Model);
};

// One element of "invites" inside a document's private data.
struct FSessionPrivateInviteModel
{
	TMaybe<FString> fromAccountId;
	FString toAccountId;
};

// "privateData" of a session document.
struct FSessionPrivateDataModel
{
	int32 index = 0;
	TMaybe<FString> lock;
	TArray<FSessionPrivateInviteModel> invites;
	TArray<FString> historicalPlayers;
	// UTC ticks.
	TMaybe<int64> pendingDelete;
};

// The body of the create, upsert and get operations.
struct FSessionDocument
{
	FSessionModel publicData;
	TMaybe<FSessionPrivateDataModel> privateData;

	// Length bytes of UTF-8 (a leading byte-order mark is skipped); an empty body, text that is not
	// JSON and a root that is not an object fail. The parsed tree is dropped on return.
	static bool FromJsonUtf8(const char* Bytes, int32 Length, FSessionDocument& Out);
};

// The body of a ModifyPlayers response.
struct FModifyPlayersResponse
{
	TArray<FString> addedPlayers;
	TArray<FString> removedPlayers;
	TArray<FString> sanctionedPlayers;

	static bool FromJsonUtf8(const char* Bytes, int32 Length, FModifyPlayersResponse& Out);
};

// One element of a GetAllInvites response.
struct FSessionInviteModel
{
	FString sessionId;
	TMaybe<FString> fromAccountId;
	FString toAccountId;
	FString inviteId;
	FString partition;
};

// The body of a GetAllInvites response.
struct FSessionInviteList
{
	TArray<FSessionInviteModel> invites;

	// A failing element empties invites.
	static bool FromJsonUtf8(const char* Bytes, int32 Length, FSessionInviteList& Out);
};

// The body of a FilterSessions or FilterByPlayer response.
struct FSessionFilterResponse
{
	TArray<FSessionModel> sessions;
	// As sent: never compared with the number of sessions.
	int32 count = 0;

	// A failing session, or a "count" that does not read, empties sessions.
	static bool FromJsonUtf8(const char* Bytes, int32 Length, FSessionFilterResponse& Out);
};

// The body of a GetSessionViaInvite response: the public data at the root, read by
// FSessionModel::FromJson after the same body checks as the readers above.
bool ReadSessionModelUtf8(const char* Bytes, int32 Length, FSessionModel& Out);
} // namespace Zelk::Farlink

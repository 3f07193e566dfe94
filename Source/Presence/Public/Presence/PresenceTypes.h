// The presence of one user as the presence component keeps it: its status, rich text, data records,
// product strings and the join information of its session and lobby; with the texts the backend's
// presence document and the update request use for them. Plain values; ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Presence/PresenceFeatureTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// The values of QNV_Presence_EStatus.
enum class EPresenceStatus : int32
{
	Offline = 0,
	Online = 1,
	Away = 2,
	ExtendedAway = 3,
	DoNotDisturb = 4,
};

// "Offline", "Online", "Away", "ExtendedAway", "DoNotDisturb"; an empty text for any other value.
const TCHAR* PresenceStatusName(EPresenceStatus Status);
// "online", "away", "xa", "dnd"; null for Offline and any other value (no update carries them).
const TCHAR* PresenceStatusWireText(EPresenceStatus Status);
// "NoGame", "Joinable", "JoinDisabled", "GameIsFull"; an empty text for any other value.
const TCHAR* PresenceJoinableText(EPresenceJoinable Joinable);

struct FPresenceJoinData
{
	int32 Version = 2;
	TMaybe<FString> Id;
	TMaybe<EPresenceJoinable> Joinable;
};

struct FPresenceRecord
{
	EPresenceStatus Status = EPresenceStatus::Offline;
	FString RichText;
	// Keys compare ignoring ASCII case; iteration follows insertion order.
	THashMap<FString, FString> Records;
	FString ProductId;
	FString ProductName;
	FString ProductVersion;
	FString Platform;
	FString IntegratedPlatform;
	FPresenceJoinData Session;
	FPresenceJoinData Lobby;
};

// Texts compared unit by unit: a change of letter case alone is a change of what other users see.
bool PresenceTextsEqual(const FString& A, const FString& B);
bool PresenceJoinDataEqual(const FPresenceJoinData& A, const FPresenceJoinData& B);
// Equal status and join parts; every text, join id and record value equal exactly; the same record
// keys (keys compare ignoring ASCII case, as the map's own lookup does).
bool PresenceRecordsEqual(const FPresenceRecord& A, const FPresenceRecord& B);

// The condensed JSON text of a join part: "version" 2, then "id" and "joinable" when set.
FString WritePresenceJoinDataText(const FPresenceJoinData& Data);
// Reads a join part's text: "version" (a number) required, "id" a text and "joinable" one of the
// four words (ASCII case ignored), both optional. Version 2 reads both; version 1 reads the id and
// makes it Joinable. False for an empty text, text that is not such an object, or another version.
bool ReadPresenceJoinDataText(const FString& Text, FPresenceJoinData& Out);

// The reserved data records and "props" members.
namespace PresenceKeys
{
inline constexpr const TCHAR* JoinInfo = u"QNV_JoinInfo";
inline constexpr const TCHAR* PlatformPresence = u"QNV_PlatformPresence";
inline constexpr const TCHAR* Platform = u"QNV_Platform";
inline constexpr const TCHAR* IntegratedPlatform = u"QNV_IntegratedPlatform";
inline constexpr const TCHAR* ProductVersion = u"QNV_ProductVersion";
inline constexpr const TCHAR* ProductName = u"QNV_ProductName";
inline constexpr const TCHAR* Session = u"QNV_Session";
inline constexpr const TCHAR* Lobby = u"QNV_Lobby";
} // namespace PresenceKeys

// The limits of a presence, in UTF-16 units.
inline constexpr int32 PresenceMaxKeyLength = 64;
inline constexpr int32 PresenceMaxValueLength = 255;
inline constexpr int32 PresenceMaxRichTextLength = 255;
inline constexpr int32 PresenceMaxRecords = 32;
} // namespace Zelk::Farlink

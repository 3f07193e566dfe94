// The copies of cached definitions and records handed to the application, and their releases.
#include "HAL/Heap.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// Makes a separate heap block for each text, owned by whoever holds the copy. It must come back
// through FreeText, not the C library's free.
const char* CopyText(const FString& Text)
{
	return reinterpret_cast<const char*>(ToUtf8CString(Text));
}

// The public structs expose their texts as const char*, so the const has to be cast away before
// the block can be freed.
void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}

// Allocates a public struct with all its bytes zero, so a field that is not filled in later reads
// as 0 or null. No constructor runs, so TRecord must be a plain C struct.
template <typename TRecord>
TRecord* NewZeroed()
{
	void* Block = FHeap::Malloc(sizeof(TRecord));
	std::memset(Block, 0, sizeof(TRecord));
	return static_cast<TRecord*>(Block);
}

// Copies a cached definition into memory the application owns and must give back through
// QNV_Leaderboards_Definition_Release. The copy shares nothing with the cache, so a later query
// cannot change it. A null Entry gives QNV_NotFound and leaves Out as the caller set it.
QNV_EResult HandOutDefinition(const FLeaderboardDefinitionEntry* Entry, QNV_Leaderboards_Definition** Out)
{
	if (!Entry)
	{
		return QNV_NotFound;
	}
	QNV_Leaderboards_Definition* Copy = NewZeroed<QNV_Leaderboards_Definition>();
	Copy->ApiVersion = QNV_LEADERBOARDS_DEFINITION_API_LATEST;
	Copy->LeaderboardId = CopyText(Entry->LeaderboardId);
	Copy->StatName = CopyText(Entry->StatName);
	Copy->Aggregation = Entry->Aggregation;
	Copy->StartTime = Entry->StartTime;
	Copy->EndTime = Entry->EndTime;
	*Out = Copy;
	return QNV_Success;
}

// Same ownership as for definitions, released through QNV_Leaderboards_LeaderboardRecord_Release.
// The copy is shaped by the version the application asked for.
QNV_EResult HandOutRecord(const FLeaderboardRecordEntry* Entry, int32 ApiVersion, QNV_Leaderboards_LeaderboardRecord** Out)
{
	if (!Entry)
	{
		return QNV_NotFound;
	}
	QNV_Leaderboards_LeaderboardRecord* Copy = NewZeroed<QNV_Leaderboards_LeaderboardRecord>();
	// The requested version is stored in the copy because the release function reads it to decide
	// whether there is a display name to free.
	Copy->ApiVersion = ApiVersion;
	Copy->UserId = Entry->UserId;
	Copy->Rank = Entry->Rank;
	Copy->Score = Entry->Score;
	// A version 1 copy gets no name block; its UserDisplayName stays null from the zero fill.
	if (ApiVersion >= 2)
	{
		Copy->UserDisplayName = CopyText(Entry->DisplayName);
	}
	*Out = Copy;
	return QNV_Success;
}

bool CheckVersion(const TCHAR* Function, int32 Version, int32 Maximum)
{
	return AcceptApiVersion(LogQNVLeaderboards, Function, Version, 1, Maximum);
}
} // namespace

// Out is cleared before any check, so a failing call never leaves an old pointer in it.
QNV_EResult FLeaderboardsClient::CopyLeaderboardDefinitionByIndex(
	const QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions& Options, QNV_Leaderboards_Definition** Out) const
{
	*Out = nullptr;
	if (!CheckVersion(u"QNV_Leaderboards_CopyLeaderboardDefinitionByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	// An unsigned index above 2147483647 turns negative in the cast, for example 4294967295
	// becomes -1, and GetByIndex answers null for it, which ends as QNV_NotFound.
	return HandOutDefinition(Definitions.GetByIndex(static_cast<int32>(Options.LeaderboardIndex)), Out);
}

QNV_EResult FLeaderboardsClient::CopyLeaderboardDefinitionByLeaderboardId(
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions& Options, QNV_Leaderboards_Definition** Out) const
{
	*Out = nullptr;
	if (!CheckVersion(u"QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardId", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	// A missing id is a caller error and is recorded as invalid usage, whereas an id the cache
	// does not hold is just QNV_NotFound.
	if (!Options.LeaderboardId || Options.LeaderboardId[0] == 0)
	{
		QNV_LOG(LogQNVLeaderboards, Error,
			u"Invalid parameter QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions.LeaderboardId reason: cannot be null or empty");
		Record(u"QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardId", EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	return HandOutDefinition(Definitions.Find(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.LeaderboardId))), Out);
}

QNV_EResult FLeaderboardsClient::CopyLeaderboardRecordByIndex(
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions& Options, QNV_Leaderboards_LeaderboardRecord** Out) const
{
	*Out = nullptr;
	if (!CheckVersion(u"QNV_Leaderboards_CopyLeaderboardRecordByIndex", Options.ApiVersion, 2))
	{
		return QNV_IncompatibleVersion;
	}
	const int32 Index = static_cast<int32>(Options.LeaderboardRecordIndex);
	// The index is a position in Records, not a rank. The two drift apart after a skipped player,
	// so the application should read Rank from the copy.
	return HandOutRecord(Index >= 0 && Index < Records.Num() ? &Records[Index] : nullptr, Options.ApiVersion, Out);
}

QNV_EResult FLeaderboardsClient::CopyLeaderboardRecordByUserId(
	const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions& Options, QNV_Leaderboards_LeaderboardRecord** Out) const
{
	*Out = nullptr;
	if (!CheckVersion(u"QNV_Leaderboards_CopyLeaderboardRecordByUserId", Options.ApiVersion, 2))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.UserId))
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Invalid parameter QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions.UserId reason: is invalid");
		Record(u"QNV_Leaderboards_CopyLeaderboardRecordByUserId", EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	// Records has no index by user, so this walks the list. It is in rank order, so the first
	// match is the user's best rank.
	for (const FLeaderboardRecordEntry& Entry : Records)
	{
		if (Entry.UserId == Options.UserId)
		{
			return HandOutRecord(&Entry, Options.ApiVersion, Out);
		}
	}
	return QNV_NotFound;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

void QNV_Leaderboards_Definition_Release(QNV_Leaderboards_Definition* LeaderboardDefinition)
{
	if (!LeaderboardDefinition)
	{
		return;
	}
	if (LeaderboardDefinition->ApiVersion == 1)
	{
		// The texts are blocks of their own and are reached only through the struct, so they go
		// before it.
		FreeText(LeaderboardDefinition->LeaderboardId);
		FreeText(LeaderboardDefinition->StatName);
	}
	FHeap::Free(LeaderboardDefinition);
}

// Kept for callers of the older name; it logs a warning and does the same release, null included.
void QNV_Leaderboards_LeaderboardDefinition_Release(QNV_Leaderboards_Definition* LeaderboardDefinition)
{
	QNV_LOG(LogQNVLeaderboards, Warning,
		u"QNV_Leaderboards_LeaderboardDefinition_Release is deprecated. Use QNV_Leaderboards_Definition_Release instead");
	QNV_Leaderboards_Definition_Release(LeaderboardDefinition);
}

void QNV_Leaderboards_LeaderboardRecord_Release(QNV_Leaderboards_LeaderboardRecord* LeaderboardRecord)
{
	if (!LeaderboardRecord)
	{
		return;
	}
	// Mirrors HandOutRecord, which allocates a name only from version 2 on. The application must
	// therefore leave ApiVersion as it received it.
	if (LeaderboardRecord->ApiVersion > 1)
	{
		FreeText(LeaderboardRecord->UserDisplayName);
	}
	FHeap::Free(LeaderboardRecord);
}

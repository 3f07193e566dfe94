// Leaderboard user scores: a query cut into bulk stats reads run as one parallel group, each read's
// scores merged into the per-stat cache and sorted by the stat's aggregation, and the copies.
#include "Backend/ParallelTaskGroup.h"
#include "Backend/StatsQueryBulkStatsTask.h"
#include "HAL/Heap.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
// Reorders one stat's entries in place so that index 0 is the leading score. Scores of 10, 30 and
// 20 become 30, 20, 10 under Max or Sum, and 10, 20, 30 under the default branch, which takes
// every aggregation value not named here. Latest ignores the score and puts the newest time first.
// std::sort is not stable, so tied entries may swap places between calls.
void SortScores(TArray<FLeaderboardUserScoreEntry>& Scores, uint8 Aggregation)
{
	FLeaderboardUserScoreEntry* First = Scores.GetData();
	FLeaderboardUserScoreEntry* Last = First + Scores.Num();
	switch (Aggregation)
	{
	case QNV_LeaderboardAggregation_Max:
	case QNV_LeaderboardAggregation_Sum:
		std::sort(First, Last, [](const FLeaderboardUserScoreEntry& A, const FLeaderboardUserScoreEntry& B) { return A.Score > B.Score; });
		break;
	case QNV_LeaderboardAggregation_Latest:
		std::sort(First, Last, [](const FLeaderboardUserScoreEntry& A, const FLeaderboardUserScoreEntry& B) { return A.Time > B.Time; });
		break;
	default:
		std::sort(First, Last, [](const FLeaderboardUserScoreEntry& A, const FLeaderboardUserScoreEntry& B) { return A.Score < B.Score; });
		break;
	}
}

// Shared gate that keeps the three getters on the same version bounds.
bool CheckScoreVersion(const TCHAR* Function, int32 Version)
{
	return AcceptApiVersion(LogQNVLeaderboards, Function, Version, 1, 1);
}

// Allocates the caller's copy on FHeap, so it must go back through
// QNV_Leaderboards_LeaderboardUserScore_Release. The entry's Time is used only for sorting and is
// not handed out.
QNV_EResult HandOutScore(const FLeaderboardUserScoreEntry& Entry, QNV_Leaderboards_LeaderboardUserScore** Out)
{
	auto* Copy = static_cast<QNV_Leaderboards_LeaderboardUserScore*>(FHeap::Malloc(sizeof(QNV_Leaderboards_LeaderboardUserScore)));
	std::memset(static_cast<void*>(Copy), 0, sizeof(*Copy));
	Copy->ApiVersion = QNV_LEADERBOARDS_LEADERBOARDUSERSCORE_API_LATEST;
	Copy->UserId = Entry.UserId;
	Copy->Score = Entry.Score;
	*Out = Copy;
	return QNV_Success;
}
} // namespace

// Cuts a query into a grid of user ranges by stat ranges, so each user and stat pair lands in
// exactly one chunk. With 5 users, 3 stats and limits of 2 and 2, the user ranges 0-1, 2-3 and 4
// meet the stat ranges 0-1 and 2, giving 6 chunks.
TArray<FLeaderboardUserScoresQuery> SplitUserScoresQuery(const FLeaderboardUserScoresQuery& Query, int32 MaxUsers, int32 MaxStats)
{
	TArray<FLeaderboardUserScoresQuery> Chunks;
	const int32 Users = Query.UserIds.Num();
	const int32 Stats = Query.StatNames.Num();
	// The limits are also the loop steps below, so a limit of 0 would never advance. Clamping to 1
	// guarantees progress.
	MaxUsers = MaxUsers < 1 ? 1 : MaxUsers;
	MaxStats = MaxStats < 1 ? 1 : MaxStats;
	if (Users <= MaxUsers && Stats <= MaxStats)
	{
		Chunks.Add(Query);
		return Chunks;
	}
	for (int32 UserStart = 0; UserStart < Users; UserStart += MaxUsers)
	{
		const int32 UserEnd = std::min(Users, UserStart + MaxUsers);
		for (int32 StatStart = 0; StatStart < Stats; StatStart += MaxStats)
		{
			const int32 StatEnd = std::min(Stats, StatStart + MaxStats);
			FLeaderboardUserScoresQuery Chunk;
			for (int32 Index = UserStart; Index < UserEnd; ++Index)
			{
				Chunk.UserIds.Add(Query.UserIds[Index]);
			}
			for (int32 Index = StatStart; Index < StatEnd; ++Index)
			{
				Chunk.StatNames.Add(Query.StatNames[Index]);
				// Aggregations runs parallel to StatNames and must be at least as long, since both
				// are read with the same index.
				Chunk.Aggregations.Add(Query.Aggregations[Index]);
			}
			Chunk.StartTime = Query.StartTime;
			Chunk.EndTime = Query.EndTime;
			Chunks.Add(std::move(Chunk));
		}
	}
	return Chunks;
}

// Appends one answer to the cache, then sorts again. Entries already cached for a stat stay,
// because users split over several chunks contribute to the same array.
void MergeUserScores(FLeaderboardUserScoreCache& Cache, const FBulkPlayerStatsResponse& Answer, const FLeaderboardUserScoresQuery& Query)
{
	for (const auto& Player : Answer.Stats)
	{
		if (Player.Key.IsEmpty())
		{
			continue;
		}
		const QNV_ProductUserId UserId = ProductUserIdFromString(Player.Key);
		for (const FPlayerStatModel& Stat : Player.Value)
		{
			Cache.GetOrInsert(Stat.StatName)->Add(FLeaderboardUserScoreEntry{UserId, Stat.Value, UnixSecondsOfTicks(Stat.EndDate)});
		}
	}
	// The sort covers the whole array of each stat, not just the new entries, so index order holds
	// after every merge. Names with no cached scores yet give a null Find result and are skipped.
	for (int32 Index = 0; Index < Query.StatNames.Num(); ++Index)
	{
		TArray<FLeaderboardUserScoreEntry>* Scores = Cache.Find(Query.StatNames[Index]);
		if (Scores && Scores->Num() >= 2)
		{
			SortScores(*Scores, Query.Aggregations[Index]);
		}
	}
}

void FLeaderboardsClient::QueryUserScores(QNV_ProductUserId LocalUserId, const FLeaderboardUserScoresQuery& Query, FQueryCompletion&& Completion)
{
	// Splitting comes before the throttle check because the number of chunks is the cost being
	// charged.
	const TArray<FLeaderboardUserScoresQuery> Chunks = SplitUserScoresQuery(Query, GetMaxUserScoresQueryUserIds(), GetMaxUserScoresQueryStats());
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Each chunk is one request, so each costs one unit.
	if (!Tasks || !CheckThrottle(FString(u"QueryLeaderboardUserScores"), static_cast<uint32>(Chunks.Num()), true))
	{
		QNV_LOG(LogQNVLeaderboards, Warning, u"QNV_Leaderboards_QueryLeaderboardUserScores called too many times.");
		Completion.Invoke(QNV_TooManyRequests);
		return;
	}
	// Only marks the cache as stale. The old scores stay readable until the first successful
	// answer replaces them, and a throttled call returns above without touching them.
	bResetUserScoresOnNextResult = true;
	// A server, or a call without a valid local user, gets a group that is not tied to a user.
	const bool bClientAuth = Pinned->IsServer() || !IsValidProductUserId(LocalUserId);
	const TWeakRef<IPlatformFrame> Owner(TStrongPtr<IPlatformFrame>(Pinned, Pinned.Get()));
	const TStrongPtr<FParallelTaskGroup> Group = bClientAuth ? CreateParallelTasks(*Tasks, Owner) : CreateParallelTasks(*Tasks, Owner, LocalUserId);
	Group->MaxParallel = 3;
	for (const FLeaderboardUserScoresQuery& Chunk : Chunks)
	{
		// The callback holds the client weakly, so a late answer does nothing once the client is
		// gone. Query is captured by value because the caller's reference may not outlive this
		// call. It is the full query rather than the chunk, so each merge sorts every requested
		// stat.
		Group->AddTask(MakeBackendTask<FStatsQueryBulkStatsTask>(Pinned, Chunk.UserIds, Chunk.StatNames, Chunk.StartTime, Chunk.EndTime,
			FStatsQueryBulkStatsTask::FCompletion([Weak = SelfWeak, Query](const FStatsQueryBulkPlayerStatsRequest::FHolder& Holder) {
				const TStrongPtr<FLeaderboardsClient> Self = Weak.Acquire();
				if (!Self)
				{
					return;
				}
				const QNV_EResult Result = Holder.GetResultCode();
				const FBulkPlayerStatsResponse* Answer = Holder.GetModel();
				// A success code without a model counts as a failure and is logged as
				// QNV_UnrecognizedResponse. Returning here leaves the reset flag set, so a failed
				// chunk never wipes the cache.
				if (Result != QNV_Success || !Answer)
				{
					QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to query Leaderboard user scores. Error=%s",
						*ResultCodeToString(Result == QNV_Success ? QNV_UnrecognizedResponse : Result));
					return;
				}
				// Only the first good answer clears. If chunk 1 fails and chunks 2 and 3 succeed,
				// chunk 2 clears and fills the cache and chunk 3 adds to it.
				if (Self->bResetUserScoresOnNextResult)
				{
					Self->UserScores.Clear();
				}
				MergeUserScores(Self->UserScores, *Answer, Query);
				Self->bResetUserScoresOnNextResult = false;
			})));
	}
	// The group takes over the caller's completion; the chunk callbacks above only log and merge.
	Group->Completion = std::move(Completion);
}

// Returns 0 both for rejected options and for a stat with nothing cached. Otherwise, valid indices
// for the copy by index run from 0 to the count minus 1.
uint32 FLeaderboardsClient::GetLeaderboardUserScoreCount(const QNV_Leaderboards_GetLeaderboardUserScoreCountOptions& Options) const
{
	if (!CheckScoreVersion(u"QNV_Leaderboards_GetLeaderboardUserScoreCount", Options.ApiVersion))
	{
		return 0;
	}
	if (!Options.StatName || Options.StatName[0] == 0)
	{
		QNV_LOG(LogQNVLeaderboards, Error,
			u"Invalid parameter QNV_Leaderboards_GetLeaderboardUserScoreCountOptions.StatName reason: cannot be null or empty");
		Record(u"QNV_Leaderboards_GetLeaderboardUserScoreCount", EApiUsageKind::InvalidUsage);
		return 0;
	}
	const TArray<FLeaderboardUserScoreEntry>* Scores = FindUserScores(Utf8ToFString(Options.StatName));
	return Scores ? static_cast<uint32>(Scores->Num()) : 0;
}

// Out is written before any check, so it must not be null, and it holds null on every failure.
QNV_EResult FLeaderboardsClient::CopyLeaderboardUserScoreByIndex(
	const QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions& Options, QNV_Leaderboards_LeaderboardUserScore** Out) const
{
	*Out = nullptr;
	if (!CheckScoreVersion(u"QNV_Leaderboards_CopyLeaderboardUserScoreByIndex", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.StatName || Options.StatName[0] == 0)
	{
		QNV_LOG(LogQNVLeaderboards, Error,
			u"Invalid parameter QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions.StatName reason: cannot be null or empty");
		Record(u"QNV_Leaderboards_CopyLeaderboardUserScoreByIndex", EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const TArray<FLeaderboardUserScoreEntry>* Scores = FindUserScores(Utf8ToFString(Options.StatName));
	const int32 Index = static_cast<int32>(Options.LeaderboardUserScoreIndex);
	// An unsigned index above 2147483647 turns negative in the cast, which the lower bound check
	// catches.
	if (!Scores || Index < 0 || Index >= Scores->Num())
	{
		return QNV_NotFound;
	}
	return HandOutScore((*Scores)[Index], Out);
}

QNV_EResult FLeaderboardsClient::CopyLeaderboardUserScoreByUserId(
	const QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions& Options, QNV_Leaderboards_LeaderboardUserScore** Out) const
{
	*Out = nullptr;
	if (!CheckScoreVersion(u"QNV_Leaderboards_CopyLeaderboardUserScoreByUserId", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.StatName || Options.StatName[0] == 0)
	{
		QNV_LOG(LogQNVLeaderboards, Error,
			u"Invalid parameter QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions.StatName reason: cannot be null or empty");
		Record(u"QNV_Leaderboards_CopyLeaderboardUserScoreByUserId", EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (!IsValidProductUserId(Options.UserId))
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Invalid parameter QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions.UserId reason: is invalid");
		Record(u"QNV_Leaderboards_CopyLeaderboardUserScoreByUserId", EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const TArray<FLeaderboardUserScoreEntry>* Scores = FindUserScores(Utf8ToFString(Options.StatName));
	if (!Scores)
	{
		return QNV_NotFound;
	}
	// Linear scan in sorted order, so if a user has several entries for the stat, the first ranked
	// one is returned.
	for (const FLeaderboardUserScoreEntry& Entry : *Scores)
	{
		if (Entry.UserId == Options.UserId)
		{
			return HandOutScore(Entry, Out);
		}
	}
	return QNV_NotFound;
}
} // namespace Zelk::Farlink

// Accepts null. A single free is enough because HandOutScore makes one allocation per copy.
void QNV_Leaderboards_LeaderboardUserScore_Release(QNV_Leaderboards_LeaderboardUserScore* LeaderboardUserScore)
{
	if (LeaderboardUserScore)
	{
		FHeap::Free(LeaderboardUserScore);
	}
}

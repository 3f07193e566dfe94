// FStatsQueryBulkStatsTask: one bulk stats read of the "StatsAchievements" service (POST
// "/v1/{deployment}/stats") for several players and stats, as a backend task. Whoever builds it
// picks its queue: alone with the task manager, or as a sub-task of a parallel task group.
//
// The completion runs on the ticking thread from the completion-callback queue: QNV_OperationWillRetry
// once per retried attempt, then once the final holder (its result code, and on success the model:
// the player id texts to their stats). A task cancelled before it ends delivers QNV_Canceled.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformInterface.h"

#include <utility>

namespace Zelk::Farlink
{
class FStatsQueryBulkStatsTask final : public TBackendOperationTask<FStatsQueryBulkPlayerStatsRequest>
{
public:
	using FBase = TBackendOperationTask<FStatsQueryBulkPlayerStatsRequest>;

	// The players in order (an invalid handle is sent as an empty text), the stat names in order, and
	// the window's bounds in ticks of 100 ns when set.
	FStatsQueryBulkStatsTask(const TStrongPtr<IPlatformInterface>& InPlatform, const TArray<QNV_ProductUserId>& UserIds,
		TArray<FString> StatNames, const TMaybe<int64>& StartTime, const TMaybe<int64>& EndTime, FCompletion&& InCompletion)
		: FBase(InPlatform, MakeRequest(InPlatform, UserIds, std::move(StatNames), StartTime, EndTime), std::move(InCompletion),
			  u"FStatsQueryBulkStatsTask")
	{
	}

private:
	static FStatsQueryBulkPlayerStatsRequest MakeRequest(const TStrongPtr<IPlatformInterface>& Platform,
		const TArray<QNV_ProductUserId>& UserIds, TArray<FString>&& StatNames, const TMaybe<int64>& StartTime, const TMaybe<int64>& EndTime)
	{
		FStatsQueryBulkPlayerStatsRequest Request;
		Request.Deployment = Platform ? Platform->GetDeploymentId() : FString();
		for (QNV_ProductUserId UserId : UserIds)
		{
			Request.PlayerIds.Add(IsValidProductUserId(UserId) ? ProductUserIdToString(UserId) : FString());
		}
		Request.StatNames = std::move(StatNames);
		Request.StartTime = StartTime;
		Request.EndTime = EndTime;
		return Request;
	}
};
} // namespace Zelk::Farlink

/*
 * Answers the client's calls about one conference by turning the session and conference ids into a
 * record and passing that to the service that does the work. An id pair without a record ends each
 * call with UnknownConference before a service is asked. State and statistics requests go to their
 * service directly, while a block change is queued on the conference and reports through its
 * callback.
 */
#include "Conferences/ConferenceManager.h"

#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Misc/TraceScope.h"
#include "Services/ConferenceService.h"
#include "Services/StatisticsService.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceManager>(TStrongPtr<FConferenceManager>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FConferenceService> ConferenceService = GetService<FConferenceService>();
	TStrongPtr<FStatisticsService> StatisticsService = GetService<FStatisticsService>();
	Slot = MakeStrong<FConferenceManager>(std::move(Storage), std::move(ConferenceService), std::move(StatisticsService));
	// WeakSelf can only be set once the strong pointer exists; queued block changes use it to find
	// the manager again.
	Slot->WeakSelf = Slot;
}

FConferenceManager::FConferenceManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FConferenceService> InConferenceService,
	TStrongPtr<FStatisticsService> InStatisticsService)
	: Storage(std::move(InStorage))
	, ConferenceService(std::move(InConferenceService))
	, StatisticsService(std::move(InStatisticsService))
{
}

EResultCode FConferenceManager::GetConferenceStats(uint64 SessionId, uint64 ConferenceId, FConferenceStatsCallable OnStats)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	// The service hands over just a report, so the lambda adds the ids the client's callable
	// expects. It captures the ids, not the record, and so does not keep the conference alive
	// while the report is collected.
	return StatisticsService->GetConferenceStats(Conference,
		[SessionId, ConferenceId, OnStats = std::move(OnStats)](TStrongPtr<FRtcpStatsReport> Report) mutable {
			OnStats.Invoke(SessionId, ConferenceId, std::move(Report));
		});
}

FConferenceManager::~FConferenceManager() = default;

EResultCode FConferenceManager::GetConferenceState(uint64 SessionId, uint64 ConferenceId, FConferenceStateCallable OnState)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	return ConferenceService->GetConferenceState(Conference, OnState);
}

// The conference is checked first, so when both ids are unknown the answer is UnknownConference.
EResultCode FConferenceManager::GetParticipantState(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId,
	FParticipantStateCallable OnState)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	return ConferenceService->GetParticipantState(Conference, ParticipantId, OnState);
}

void FConferenceManager::ChangeParticipantBlockState(TCallable<void(EResultCode)> OnDone, uint64 SessionId, uint64 ConferenceId,
	const FString& ParticipantId, bool bBlock)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		OnDone.Invoke(EResultCode::UnknownConference);
		return;
	}
	// Queued behind the conference's earlier work, and held back while it migrates.
	FNamedTaskArray::Add(Conference->Tasks, u"ChangeParticipantBlockState",
		[WeakManager = WeakSelf, Done = std::move(OnDone), ParticipantId, bBlock](TStrongPtr<FConference>& Target) {
			// The task holds the manager weakly, so waiting work does not prolong its life; if the
			// manager is gone, neither the change nor Done runs. The conference comes in as
			// Target: a strong capture would form a cycle, as the conference owns Tasks, which own
			// this body.
			if (TStrongPtr<FConferenceManager> Manager = WeakManager.Acquire())
			{
				FTraceScope Scope("LibRtc::FConferenceManager::ChangeParticipantBlockState");
				Done.Invoke(Manager->ConferenceService->ChangeParticipantBlockState(Target, ParticipantId, bBlock));
			}
			// Finished after one run whatever the outcome: a failed change is reported through
			// Done and not tried again on the next tick.
			return FinishedTaskResult;
		});
}
} // namespace LibRtc

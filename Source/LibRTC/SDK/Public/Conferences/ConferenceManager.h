// The client's questions about a joined conference (its state, one participant's state, its
// statistics) and the blocking of a participant.
//
// Game thread only, after the platform's checks. The state callables run inside the call; the
// statistics and the block change complete on a later tick of the conference's session (the block
// change at once for an unknown conference).
#pragma once

#include "Conferences/ConferenceState.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConferenceService;
class FConferenceStorage;
class FRtcpStatsReport;
class FStatisticsService;

// Takes the conference's key and its statistics report.
using FConferenceStatsCallable = TCallable<void(uint64, uint64, TStrongPtr<FRtcpStatsReport>)>;

class FConferenceManager
{
public:
	FConferenceManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FConferenceService> InConferenceService,
		TStrongPtr<FStatisticsService> InStatisticsService);
	virtual ~FConferenceManager();

	// 6001 for an unknown conference (OnState not run); else 0 after OnState ran once.
	virtual EResultCode GetConferenceState(uint64 SessionId, uint64 ConferenceId, FConferenceStateCallable OnState);
	// 6001, 5001 for an unknown participant, else 0 after OnState ran once.
	virtual EResultCode GetParticipantState(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId,
		FParticipantStateCallable OnState);
	// 6001 for an unknown conference, 1005 while a request of the conference runs (OnStats not run);
	// else 0, and OnStats runs once on a later tick with the report. No time limit: a conference
	// that never gets a report answers 1005 until it is deleted.
	virtual EResultCode GetConferenceStats(uint64 SessionId, uint64 ConferenceId, FConferenceStatsCallable OnStats);
	// OnDone gets 6001 at once for an unknown conference; otherwise the change is queued on the
	// conference and OnDone gets its result when it has run.
	virtual void ChangeParticipantBlockState(TCallable<void(EResultCode)> OnDone, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId, bool bBlock);

	TWeakRef<FConferenceManager> WeakSelf;

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FConferenceService> ConferenceService;
	TStrongPtr<FStatisticsService> StatisticsService;
};

template <>
void BuildService<FConferenceManager>(TStrongPtr<FConferenceManager>& Slot);
} // namespace LibRtc

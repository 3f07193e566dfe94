// The client's questions about a joined conference (its state, one participant's state) and the
// blocking of a participant. Statistics come with the statistics service.
//
// Game thread only, after the platform's checks. The state callables run inside the call; the
// block change completes on a later tick of the conference's session (at once for an unknown
// conference).
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Services/ConferenceService.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConferenceManager
{
public:
	FConferenceManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FConferenceService> InConferenceService);
	virtual ~FConferenceManager();

	// 6001 for an unknown conference (OnState not run); else 0 after OnState ran once.
	virtual EResultCode GetConferenceState(uint64 SessionId, uint64 ConferenceId, FConferenceStateCallable OnState);
	// 6001, 5001 for an unknown participant, else 0 after OnState ran once.
	virtual EResultCode GetParticipantState(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId,
		FParticipantStateCallable OnState);
	// OnDone gets 6001 at once for an unknown conference; otherwise the change is queued on the
	// conference and OnDone gets its result when it has run.
	virtual void ChangeParticipantBlockState(TCallable<void(EResultCode)> OnDone, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId, bool bBlock);

	TWeakRef<FConferenceManager> WeakSelf;

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FConferenceService> ConferenceService;
};

template <>
void BuildService<FConferenceManager>(TStrongPtr<FConferenceManager>& Slot);
} // namespace LibRtc

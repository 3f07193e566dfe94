// Reads a conference record into the plain state records the client is given, and changes whether
// a remote participant is blocked.
//
// Game thread only; the state callables run inside the call.
#pragma once

#include "Conferences/Conference.h"
#include "Conferences/ConferenceState.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;

class FConferenceService
{
public:
	FConferenceService(TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FChannelService> InChannelService);
	virtual ~FConferenceService();

	// Always 0, after OnState has run once.
	virtual EResultCode GetConferenceState(const TStrongPtr<FConference>& Conference, const FConferenceStateCallable& OnState);
	// 5001 when no participant has that id (ASCII case ignored); else 0 after OnState has run once.
	virtual EResultCode GetParticipantState(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
		const FParticipantStateCallable& OnState);
	// 5001 for an unknown participant; 0 otherwise. A change is sent to the media server ("block")
	// and the push/pop audio checks follow it; a participant already in that state changes nothing.
	virtual EResultCode ChangeParticipantBlockState(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, bool bBlock);

private:
	TStrongPtr<FMediaServiceClient> MediaServiceClient;
	TStrongPtr<FChannelService> ChannelService;
};

// The state the client is given of a participant record.
FParticipantState MakeParticipantState(const FParticipant& Participant);

template <>
void BuildService<FConferenceService>(TStrongPtr<FConferenceService>& Slot);
} // namespace LibRtc

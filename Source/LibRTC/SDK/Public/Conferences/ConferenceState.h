// The plain state records a client reads of a joined conference (its status and participants) and
// of one participant, and the callables that receive them inside the asking call.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"

namespace LibRtc
{
// One remote participant as the client sees it.
struct FParticipantState
{
	FString Id;
	bool bBlocked = false;
	bool bHasAudio = false;
	bool bIsSpeaking = false;
	bool bIsAudioMuted = false;
	bool bHasData = false;
	bool bHasVideo = false;
	bool bIsVideoMuted = false;
};

struct FConferenceState
{
	// An EConferenceStatus value.
	int32 Status = 0;
	// In the iteration order of the conference's participant set.
	TArray<FParticipantState> Participants;
};

// Both called with the conference's key first.
using FConferenceStateCallable = TCallable<void(uint64, uint64, const FConferenceState&)>;
using FParticipantStateCallable = TCallable<void(uint64, uint64, const FParticipantState&)>;
} // namespace LibRtc

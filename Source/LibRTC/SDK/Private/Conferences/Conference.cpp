#include "Conferences/Conference.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"

namespace LibRtc
{
namespace
{
	// Process-wide and shared by every generator; the game thread alone takes ids.
	int32 GNextMessageId = 1;
} // namespace

int32 FMessageIdGenerator::NextMessageId()
{
	return GNextMessageId++;
}

FConference::FConference(uint64 InSessionId, uint64 InConferenceId, const FString& OwnParticipantId, const FConferenceSettings& InSettings)
	: SessionId(InSessionId)
	, ConferenceId(InConferenceId)
	, Settings(InSettings)
	, OwnParticipant(MakeStrong<FOwnParticipant>())
	, MessageIdGenerator(MakeStrong<FMessageIdGenerator>())
{
	OwnParticipant->Id = OwnParticipantId;
}

TStrongPtr<FParticipant> FConference::GetParticipantById(const TCHAR* Caller, const FString& ParticipantId) const
{
	if (const TStrongPtr<FParticipant>* Found = Participants.Find(ParticipantId))
	{
		return *Found;
	}
	LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"{0}. The participant with ID '{1}' does not exist", Caller,
		AbbreviateIdentity(ParticipantId));
	return TStrongPtr<FParticipant>();
}

bool FConference::HasParticipant(const FString& ParticipantId) const
{
	return Participants.Find(ParticipantId) != nullptr;
}

TStrongPtr<FConference> MakeConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
	const FConferenceSettings& Settings)
{
	TStrongPtr<FConference> Conference = MakeStrong<FConference>(SessionId, ConferenceId, OwnParticipantId, Settings);
	Conference->WeakSelf = Conference;
	return Conference;
}
} // namespace LibRtc

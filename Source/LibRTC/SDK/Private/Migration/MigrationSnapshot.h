// What a migration keeps while it moves a conference to another media server: the old conference,
// the client's callbacks, the own channels and every participant's channels as they were (Expected)
// and as the new conference has given them back so far (Restored), the time-out ticker and the two
// frame gates. The new conference holds it in MigrationSnapshot exactly while the migration runs;
// the migration's callables hold it too, so it (and the old conference) goes with the last of them.
//
// Threads: the game thread only, apart from the frame gates (see FMigrationFrameGate).
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/Conference.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "Migration/MigrationFrameGate.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
// A conference's migration mode, from its join options.
enum class EMigrationMode : int32
{
	Disabled = 0,
	// The new conference is joined and restored while the old one stays connected; the old one is
	// left once the new one is complete.
	Smooth = 1,
	// The old conference is left first, then the new one joined.
	Phased = 2,
};

enum class EMigrationState : int32
{
	// Snapshot and new conference exist; in Phased mode the old conference is being left.
	Created = 0,
	JoiningNewConference = 1,
	// Joined; the own channels are being published in the new conference.
	PublishingOwnChannels = 2,
	// Every own channel has been answered (or there was none); participant channels are restored.
	RestoringParticipantChannels = 3,
	// Restoration is complete; the old conference is being left (Smooth) or the migration finishes.
	Completing = 4,
};

// The own channels at one moment. In Restored the presence flags mean "the publish in the new
// conference has been answered" and bRecording/bPlaying the latest state the new conference told.
struct FMigrationOwnState
{
	bool bHasAudio = false;
	TStrongPtr<FChannelLinkHandle> AudioLinkHandle;
	bool bRecording = false;
	bool bPlaying = false;
	bool bHasData = false;
	TStrongPtr<FChannelLinkHandle> DataLinkHandle;
	bool bHasVideo = false;
	TStrongPtr<FChannelLinkHandle> VideoLinkHandle;
	int32 Count = 0;

	bool Has(EChannelMedia Media) const
	{
		return Media == EChannelMedia::Audio ? bHasAudio : Media == EChannelMedia::Data ? bHasData : Media == EChannelMedia::Video && bHasVideo;
	}
	// Sets the medium's presence flag and counts it, once.
	void MarkPresent(EChannelMedia Media)
	{
		bool* Flag = Media == EChannelMedia::Audio ? &bHasAudio : Media == EChannelMedia::Data ? &bHasData : &bHasVideo;
		if (!*Flag)
		{
			*Flag = true;
			++Count;
		}
	}
};

struct FMigrationOwnChannels
{
	FString ParticipantId;
	FMigrationOwnState Expected;
	FMigrationOwnState Restored;
};

// One participant's channels at one moment. In Restored a presence flag means "the resubscription
// of that channel has been answered".
struct FMigrationChannelState
{
	bool bHasAudio = false;
	TStrongPtr<FChannelLinkHandle> AudioLinkHandle;
	bool bAudioMuted = false;
	bool bAudioLocallyMuted = false;
	int32 AudioMuteReason = 2;
	bool bHasData = false;
	TStrongPtr<FChannelLinkHandle> DataLinkHandle;
	bool bHasStt = false;
	TStrongPtr<FChannelLinkHandle> SttLinkHandle;
	bool bHasVideo = false;
	TStrongPtr<FChannelLinkHandle> VideoLinkHandle;
	bool bVideoMuted = false;
	bool bVideoLocallyMuted = false;
	int32 VideoMuteReason = 2;
	TMaybe<FPreferredVideoQuality> PreferredQuality;
	int32 Count = 0;

	bool Has(EChannelMedia Media) const
	{
		switch (Media)
		{
		case EChannelMedia::Audio:
			return bHasAudio;
		case EChannelMedia::Data:
			return bHasData;
		case EChannelMedia::Stt:
			return bHasStt;
		case EChannelMedia::Video:
			return bHasVideo;
		}
		return false;
	}
	// Sets the medium's presence flag and counts it, once.
	void MarkPresent(EChannelMedia Media)
	{
		bool& bFlag = Media == EChannelMedia::Audio ? bHasAudio
			: Media == EChannelMedia::Data          ? bHasData
			: Media == EChannelMedia::Stt           ? bHasStt
													: bHasVideo;
		if (!bFlag)
		{
			bFlag = true;
			++Count;
		}
	}

	// The state Restored starts from: nothing answered, both media muted.
	static FMigrationChannelState Unrestored()
	{
		FMigrationChannelState State;
		State.bAudioMuted = true;
		State.bVideoMuted = true;
		return State;
	}
};

struct FMigrationParticipant
{
	FString Id;
	FMigrationChannelState Expected;
	FMigrationChannelState Restored = FMigrationChannelState::Unrestored();
	bool bBlocked = false;
};

struct FMigrationSnapshot
{
	// Seconds of the session's tick clock when the snapshot was taken; only differences are used.
	double StartTime = 0.0;
	// Kept alive until the snapshot goes: its callbacks still hand frames over.
	TStrongPtr<FConference> OldConference;
	EMigrationState State = EMigrationState::Created;
	TStrongPtr<FConferenceCallbacks> SavedClientCallbacks;
	TStrongPtr<FMigrationOwnChannels> OwnChannels;
	// In the old conference's participant order.
	TArray<FMigrationParticipant> Participants;
	FDelegateId TimeoutTicker = 0;
	TStrongPtr<FMigrationFrameGate> AudioFrameGate;
	TStrongPtr<FMigrationFrameGate> VideoFrameGate;

	// The entry of that participant (ASCII case ignored), or null.
	FMigrationParticipant* FindParticipant(const FString& Id)
	{
		for (FMigrationParticipant& Entry : Participants)
		{
			if (Entry.Id == Id)
			{
				return &Entry;
			}
		}
		return nullptr;
	}
};
} // namespace LibRtc

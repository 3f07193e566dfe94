// The stream-id mappings of a conference: between the stream ids that the RTCP connection sees in
// the SDP and the participant ids of the conference. Without reserved streams a participant's stream
// id is the standard Base64 text of its id's UTF-8 bytes; with reserved streams the media server
// sends on a fixed pool ("ReservedPoolStream_<ssrc>") and pushes which participant is on which pool
// stream ("audio_streams_mapping"), each push replacing the whole mapping.
//
// Threads: UpdateStreamMapping on the game thread. The two lookups from any thread: the reserved
// mapping's are read by WebRTC's audio threads, so it swaps whole maps under a write lock held only
// for the exchange, and a lookup sees either the old or the new pair, never a mixture.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
struct FParticipant;

// A participant as the next offer describes it: its SSRCs, whether it is the local user (no stream
// of its own is received) and, in sync-subscribe mode, whether its video has been subscribed.
// OnNegotiated runs once the negotiation that first carried the entry has set its local answer.
struct FVideoStreamEntry
{
	TStrongPtr<FParticipant> Participant;
	uint32 AudioSsrc = 0;
	uint32 VideoSsrc = 0;
	bool bIsOwn = false;
	bool bVideoSubscribed = false;
	TCallable<void()> OnNegotiated;
};

struct FRemoteStream
{
	FString StreamId;
	uint32 Ssrc = 0;
};

class FRtcpStreamPoolWrapper
{
public:
	// Empty when there is no answer.
	virtual FString ParticipantIdFromStream(const FString& StreamId) const = 0;
	virtual FString StreamIdFromParticipant(const FString& ParticipantId) const = 0;
	// The remote streams the SDP announces.
	virtual TArray<FRemoteStream> ListRemoteStreams(const TArray<FVideoStreamEntry>& VideoStreams) const = 0;
	virtual ~FRtcpStreamPoolWrapper() = default;
	// SSRC to participant id.
	virtual void UpdateStreamMapping(const THashMap<int32, FString>& Mapping) = 0;
};

enum class EStreamMedia : int32
{
	Audio = 0,
	Video = 1,
};

// Participant id <-> Base64 of its UTF-8 bytes.
class FPlainStreamPoolWrapper final : public FRtcpStreamPoolWrapper
{
public:
	explicit FPlainStreamPoolWrapper(EStreamMedia InMedia)
		: Media(InMedia)
	{
	}
	// Empty for a stream id that is not standard Base64 or not UTF-8.
	FString ParticipantIdFromStream(const FString& StreamId) const override;
	FString StreamIdFromParticipant(const FString& ParticipantId) const override;
	// Each participant's stream with its audio or video SSRC.
	TArray<FRemoteStream> ListRemoteStreams(const TArray<FVideoStreamEntry>& VideoStreams) const override;
	void UpdateStreamMapping(const THashMap<int32, FString>&) override {}

private:
	EStreamMedia Media;
};

// The reserved audio streams named by the join response.
class FReservedStreamPoolWrapper final : public FRtcpStreamPoolWrapper
{
public:
	explicit FReservedStreamPoolWrapper(const TArray<int32>& PoolSsrcs);
	~FReservedStreamPoolWrapper() override = default;

	static FString StreamIdOfSsrc(int32 Ssrc);

	FString ParticipantIdFromStream(const FString& StreamId) const override;
	FString StreamIdFromParticipant(const FString& ParticipantId) const override;
	// Every pool stream, in pool order; the argument is not used.
	TArray<FRemoteStream> ListRemoteStreams(const TArray<FVideoStreamEntry>& VideoStreams) const override;
	// Entries for SSRCs outside the pool are dropped; for a participant named twice the later wins.
	void UpdateStreamMapping(const THashMap<int32, FString>& Mapping) override;

private:
	// Filled once at construction.
	THashMap<int32, FString> PoolStreams;
	mutable FReadWriteLock Lock;
	// Guarded by Lock; keys compare ignoring ASCII case.
	THashMap<FString, FString> StreamToParticipant;
	THashMap<FString, FString> ParticipantToStream;
};

// Video of a conference without video: no answers.
class FEmptyStreamPoolWrapper final : public FRtcpStreamPoolWrapper
{
public:
	FString ParticipantIdFromStream(const FString&) const override { return FString(); }
	FString StreamIdFromParticipant(const FString&) const override { return FString(); }
	TArray<FRemoteStream> ListRemoteStreams(const TArray<FVideoStreamEntry>&) const override { return {}; }
	void UpdateStreamMapping(const THashMap<int32, FString>&) override {}
};
} // namespace LibRtc

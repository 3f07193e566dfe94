// A conference's stream handlers, one per medium: they link the streams that the RTCP connection
// receives to the conference's participants (stream marks, stream added and removed events), make
// a participant's incoming channel when it is subscribed, and re-check a participant's stream on
// request. With reserved audio streams the media server sends every speaker on a fixed pool of
// streams; the reserved handler keeps one incoming channel per pool stream and routes each decoded
// frame to the participant the current mapping names.
//
// Threads: every operation on the game thread. Work that needs WebRTC runs on the signalling thread
// and comes back on the session's tick (FMediaThreads). A pool channel's frame router runs on the
// audio thread that decodes its stream; a reserved participant channel's PopFrame on the render
// thread, which reads a snapshot of the pool that the game thread replaces whole.
#pragma once

#include "Conferences/Conference.h"
#include "Containers/HashMap.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <mutex>
#include <utility>

namespace LibRtc
{
// Where cross-thread steps run: the WebRTC signalling thread and the session's tick on the game
// thread. Both queue the task and return.
struct FMediaThreads
{
	TCallable<void(TCallable<void()>)> RunOnSignaling;
	TCallable<void(TCallable<void()>)> RunOnTick;
};

using FStreamEvent = TCallable<void(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>&)>;
using FIncomingChannelCompletion = TCallable<void(const TStrongPtr<FRtcpIncomingAudioChannel>&)>;
using FFrameCallback = TCallable<void(const FAudioFrame&)>;
using FIncomingVideoChannelCompletion = TCallable<void(const TStrongPtr<FRtcpIncomingVideoChannel>&)>;

class IStreamHandler
{
public:
	virtual ~IStreamHandler() = default;
	virtual void AttachConnection(TWeakRef<IRtcpMediaConnection> InConnection) = 0;
	// Completes with the participant's new incoming channel, empty when none could be made (no
	// live connection included).
	virtual void CreateIncomingChannel(const FString& ParticipantId, FFrameCallback OnFrame, FIncomingChannelCompletion Completion) = 0;
	// The same for a video handler: the participant's incoming video channel, its decoded frames to
	// OnFrame. Other handlers complete empty.
	virtual void CreateIncomingVideoChannel(const FString& ParticipantId, FRtcpVideoFrameCallback OnFrame,
		FIncomingVideoChannelCompletion Completion)
	{
		(void)ParticipantId, (void)OnFrame;
		Completion.Invoke(TStrongPtr<FRtcpIncomingVideoChannel>());
	}
	virtual void OnAddStream(const FString& StreamId) = 0;
	virtual void OnRemoveStream(const FString& StreamId) = 0;
	virtual void RefreshParticipantStream(const FString& ParticipantId) = 0;
	// A participant left; nothing to do.
	virtual void OnParticipantLeft(const FString&) {}
};

// What every handler is made with.
struct FStreamHandlerParams
{
	TStrongPtr<FMediaThreads> Threads;
	TStrongPtr<FRtcpStreamPoolWrapper> Mapping;
	TWeakRef<FConference> Conference;
	FStreamEvent OnStreamAdded;
	FStreamEvent OnStreamRemoved;
};

// Audio or video with a stream per participant (FAudioStreamHandler, FVideoStreamHandler).
class FParticipantStreamHandler : public IStreamHandler
{
public:
	// bSyncSubscribe: video only; an added stream then marks the participant without the event.
	FParticipantStreamHandler(EStreamMedia InMedia, FStreamHandlerParams InParams, bool bInSyncSubscribe);
	~FParticipantStreamHandler() override;

	void AttachConnection(TWeakRef<IRtcpMediaConnection> InConnection) override { Connection = InConnection; }
	void CreateIncomingChannel(const FString& ParticipantId, FFrameCallback OnFrame, FIncomingChannelCompletion Completion) override;
	void CreateIncomingVideoChannel(const FString& ParticipantId, FRtcpVideoFrameCallback OnFrame,
		FIncomingVideoChannelCompletion Completion) override;
	void OnAddStream(const FString& StreamId) override;
	void OnRemoveStream(const FString& StreamId) override;
	void RefreshParticipantStream(const FString& ParticipantId) override;

	TWeakRef<FParticipantStreamHandler> WeakSelf;

private:
	void StreamAdded(const FString& ParticipantId);
	// The participant's state of this handler's medium, which the stream marks move.
	int32& State(FParticipant& Participant) const
	{
		return Media == EStreamMedia::Audio ? Participant.AudioState : Participant.VideoState;
	}

	EStreamMedia Media;
	FStreamHandlerParams Params;
	bool bSyncSubscribe;
	TWeakRef<IRtcpMediaConnection> Connection;
};

class FAudioStreamHandler final : public FParticipantStreamHandler
{
public:
	explicit FAudioStreamHandler(FStreamHandlerParams InParams)
		: FParticipantStreamHandler(EStreamMedia::Audio, std::move(InParams), false)
	{
	}
};

class FVideoStreamHandler final : public FParticipantStreamHandler
{
public:
	FVideoStreamHandler(FStreamHandlerParams InParams, bool bInSyncSubscribe)
		: FParticipantStreamHandler(EStreamMedia::Video, std::move(InParams), bInSyncSubscribe)
	{
	}
};

// Video of a conference without video: every operation returns at once.
class FNullStreamHandler final : public IStreamHandler
{
public:
	void AttachConnection(TWeakRef<IRtcpMediaConnection>) override {}
	void CreateIncomingChannel(const FString&, FFrameCallback, FIncomingChannelCompletion Completion) override
	{
		Completion.Invoke(TStrongPtr<FRtcpIncomingAudioChannel>());
	}
	void OnAddStream(const FString&) override {}
	void OnRemoveStream(const FString&) override {}
	void RefreshParticipantStream(const FString&) override {}
};

class FReservedAudioStreamHandler final : public IStreamHandler
{
public:
	// Participant id to the participant's incoming audio channel (its channel link), from any thread.
	using FFindParticipantChannel = TCallable<TStrongPtr<FRtcpIncomingAudioChannel>(const FString&)>;

	FReservedAudioStreamHandler(FStreamHandlerParams InParams, FFindParticipantChannel InFindParticipantChannel);
	~FReservedAudioStreamHandler() override;

	void AttachConnection(TWeakRef<IRtcpMediaConnection> InConnection) override { Connection = InConnection; }
	// Completes at once with a channel that takes its frames from the pool's router.
	void CreateIncomingChannel(const FString& ParticipantId, FFrameCallback OnFrame, FIncomingChannelCompletion Completion) override;
	void OnAddStream(const FString& StreamId) override;
	void OnRemoveStream(const FString& StreamId) override;
	void RefreshParticipantStream(const FString& ParticipantId) override;

	// The render thread's pop: forwarded to any pooled channel (they all ask the same transport); an
	// empty pool gives 0 samples with Ok true.
	FRtcpPopResult PopPooled(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format) const;
	int32 NumPooled() const { return Pool.Num(); }

	TWeakRef<FReservedAudioStreamHandler> WeakSelf;

private:
	// A frame of pool stream StreamId, on its decoding thread.
	void RouteFrame(const FString& StreamId, const FAudioFrame& Frame) const;
	void PoolChanged(bool bWasEmpty);
	void Publish();

	FStreamHandlerParams Params;
	FFindParticipantChannel FindParticipantChannel;
	TWeakRef<IRtcpMediaConnection> Connection;
	// Stream id (ASCII case ignored) to its channel; game thread.
	THashMap<FString, TStrongPtr<FRtcpIncomingAudioChannel>> Pool;
	// The pool's first channel as the render thread sees it, replaced whole on each change.
	mutable std::mutex SnapshotMutex;
	TStrongPtr<FRtcpIncomingAudioChannel> Snapshot;
};

// A participant's incoming audio in reserved mode: frames arrive from the pool's router; pops go to
// the pool.
class FReservedPoolParticipantChannel final : public FRtcpIncomingAudioChannel
{
public:
	FReservedPoolParticipantChannel(FFrameCallback InOnFrame, TWeakRef<FReservedAudioStreamHandler> InHandler);
	FRtcpPopResult PopFrame(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format) override;

private:
	TWeakRef<FReservedAudioStreamHandler> Handler;
};
} // namespace LibRtc

// Scripted stand-ins for the media-service tests: thread queues that run only when the test says
// (the signalling thread's and the tick's), an RTCP connection that presents the streams a test
// names and makes channels that count their pops, and a conference with participants.
#pragma once

#include "Conferences/Conference.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "RtcpVideoFakes.h"

#include <deque>
#include <set>
#include <string>

#include "TestText.h"

namespace MediaStreamFakes
{
using namespace LibRtc;

// Tasks wait until the test runs them: RunSignaling then RunTick stands for one WebRTC round trip.
struct FScriptedThreads
{
	std::deque<TCallable<void()>> Signaling;
	std::deque<TCallable<void()>> Tick;
	TStrongPtr<FMediaThreads> Threads = MakeStrong<FMediaThreads>();

	FScriptedThreads()
	{
		Threads->RunOnSignaling = [this](TCallable<void()> Task) { Signaling.push_back(std::move(Task)); };
		Threads->RunOnTick = [this](TCallable<void()> Task) { Tick.push_back(std::move(Task)); };
	}
	static void Drain(std::deque<TCallable<void()>>& Queue)
	{
		while (!Queue.empty())
		{
			TCallable<void()> Task = std::move(Queue.front());
			Queue.pop_front();
			Task.Invoke();
		}
	}
	void RunSignaling() { Drain(Signaling); }
	void RunTick() { Drain(Tick); }
	void RunAll()
	{
		while (!Signaling.empty() || !Tick.empty())
		{
			RunSignaling();
			RunTick();
		}
	}
};

// A channel that answers every pop with a full frame and counts them.
class FCountingChannel final : public FRtcpIncomingAudioChannel
{
public:
	explicit FCountingChannel(TCallable<void(const FAudioFrame&)> OnFrame)
		: FRtcpIncomingAudioChannel(TStrongPtr<FAudioDeviceModule>(), std::move(OnFrame))
	{
	}
	FRtcpPopResult PopFrame(int16*, uint32 Capacity, FRtcpStreamFormat) override
	{
		++Pops;
		return FRtcpPopResult{static_cast<int32>(Capacity), true};
	}
	std::atomic<int> Pops{0};
};

class FFakeMediaConnection final : public IRtcpMediaConnection
{
public:
	bool IsStreamPresented(EStreamMedia, const FString& StreamId) override { return Presented.count(Utf8Of(StreamId)) != 0; }
	TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString& StreamId,
		TCallable<void(const FAudioFrame&)> OnFrame) override
	{
		Created.push_back(Utf8Of(StreamId));
		if (Failing.count(Utf8Of(StreamId)) != 0)
		{
			return TStrongPtr<FRtcpIncomingAudioChannel>();
		}
		TStrongPtr<FCountingChannel> Channel = MakeStrong<FCountingChannel>(std::move(OnFrame));
		Channel->WeakSelf = TStrongPtr<FRtcpIncomingAudioChannel>(Channel);
		Last = Channel;
		return Channel;
	}
	// Over VideoTrack, its sink not attached yet (as the connection's factory returns it).
	TStrongPtr<FRtcpIncomingVideoChannel> CreateIncomingVideoChannel(const FString& StreamId, FRtcpVideoFrameCallback OnFrame) override
	{
		Created.push_back("video " + Utf8Of(StreamId));
		if (Failing.count(Utf8Of(StreamId)) != 0)
		{
			return TStrongPtr<FRtcpIncomingVideoChannel>();
		}
		LastVideo = FRtcpIncomingVideoChannel::Create(VideoTrack, std::move(OnFrame));
		return LastVideo;
	}
	TStrongPtr<FRtcpOutgoingAudioChannel> GetOutgoingAudioChannel() const override { return OutgoingAudio; }
	TStrongPtr<FRtcpDataChannel> GetDataChannel() const override { return Data; }
	TStrongPtr<FRtcpOutgoingVideoChannel> CreateOutgoingVideoChannel() override
	{
		++VideoChannelsMade;
		return OutgoingVideo;
	}
	std::set<std::string> Presented;
	std::set<std::string> Failing;
	TStrongPtr<FRtcpOutgoingAudioChannel> OutgoingAudio;
	TStrongPtr<FRtcpDataChannel> Data;
	TStrongPtr<FRtcpOutgoingVideoChannel> OutgoingVideo;
	int VideoChannelsMade = 0;
	std::vector<std::string> Created;
	TStrongPtr<FCountingChannel> Last;
	TStrongPtr<FFakeVideoTrack> VideoTrack = MakeStrong<FFakeVideoTrack>();
	TStrongPtr<FRtcpIncomingVideoChannel> LastVideo;
};

inline TStrongPtr<FConference> ConferenceWith(std::initializer_list<const char16_t*> Ids, FConferenceSettings Settings = {})
{
	TStrongPtr<FConference> Conference = MakeConference(1, 2, u"me", Settings);
	for (const char16_t* Id : Ids)
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		Conference->Participants.Put(FString(Id), std::move(Participant));
	}
	return Conference;
}
} // namespace MediaStreamFakes

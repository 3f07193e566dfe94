// The audio frame path against the game thread: a capture thread pushes and a render thread pops
// 10 ms frames through the audio manager while the game thread publishes and drops the own channel,
// attaches RTCP channels, mutes and unmutes, moves the own channel aside as a migration does, and
// subscribes and unsubscribes a participant. The frame threads must only ever see a whole link or
// none, and every answer must be one the state it saw allows; ThreadSanitizer checks the rest.
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RtcpAudioFakes.h"
#include "Services/ChannelService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// Silences the library's log for a test: the refused frames would write thousands of lines.
struct FQuietLibRtcLog
{
	FQuietLibRtcLog()
	{
		for (int32 Index = 0; Index < FLogState::CategoryCount; ++Index)
		{
			Levels[Index] = GetLog().GetLevel(static_cast<ELogCategory>(Index));
			GetLog().SetLevel(static_cast<ELogCategory>(Index), static_cast<int32>(ELogLevel::Off));
		}
	}
	~FQuietLibRtcLog()
	{
		for (int32 Index = 0; Index < FLogState::CategoryCount; ++Index)
		{
			GetLog().SetLevel(static_cast<ELogCategory>(Index), Levels[Index]);
		}
	}
	int32 Levels[FLogState::CategoryCount] = {};
};

TEST(AudioFrameConcurrency, PushesAndPopsRunWhileTheGameThreadLinksUnlinksAndMutes)
{
	constexpr uint64 Session = 3;
	constexpr uint64 Conference = 30;
	// Frames per audio thread: enough rounds of the game thread's changes to meet every state.
	constexpr int32 Frames = 3000;
	FQuietLibRtcLog Quiet;

	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	FRecordingAudioTransport Transport;
	Module->RegisterAudioCallback(&Transport);
	Module->InitRecording();
	Module->StartRecording();
	Module->InitPlayout();
	Module->StartPlayout();
	const TStrongPtr<FAudioChannelLinks> Links = MakeStrong<FAudioChannelLinks>();
	const TStrongPtr<FAudioChannelManager> Manager = MakeStrong<FAudioChannelManager>(MakeStrong<FConferenceStorage>(), nullptr, Links);

	std::atomic<int32> Running{2};
	std::vector<EResultCode> Pushed;
	std::vector<EResultCode> Popped;
	std::thread Capture([&] {
		std::vector<int16> Samples(960, 11);
		Pushed.reserve(Frames);
		for (int32 Index = 0; Index < Frames; ++Index)
		{
			Pushed.push_back(Manager->PushFrame(Session, Conference, {Samples.data(), 960, 48000, 2}));
		}
		Running.fetch_sub(1);
	});
	std::thread Render([&] {
		std::vector<int16> Buffer(960);
		Popped.reserve(Frames);
		for (int32 Index = 0; Index < Frames; ++Index)
		{
			FAudioFrame Frame{Buffer.data(), 960, 48000, 2};
			int32 Count = -1;
			const EResultCode Result = Manager->PopFrame(Session, Conference, Frame, Count);
			Popped.push_back(Result);
			// A known conference always yields a full buffer.
			if (Result != EResultCode::UnknownConference && Count != 960)
			{
				ADD_FAILURE() << "a pop answered " << static_cast<int32>(Result) << " with " << Count << " values";
			}
		}
		Running.fetch_sub(1);
	});

	// The game thread: one round per step until both audio threads are done.
	for (int32 Round = 0; Running.load() > 0; ++Round)
	{
		TStrongPtr<FOutgoingAudioChannel> Own = MakeStrong<FOutgoingAudioChannel>(Round % 3 == 0);
		Own->LinkHandle = Links->AddLink(EChannelDirection::Outgoing, Session, Conference, FString(), {Own, nullptr, nullptr});
		Own->RtcpChannel.Set(MakeStrong<FRtcpOutgoingAudioChannel>(Module, MakeStrong<FFakeAudioTrack>()));
		TStrongPtr<FIncomingAudioChannel> Remote = MakeStrong<FIncomingAudioChannel>();
		Remote->LinkHandle =
			Links->AddLink(EChannelDirection::Incoming, Session, Conference, FString(u"Bob"), {nullptr, nullptr, Remote});
		Remote->RtcpChannel.Set(FRtcpIncomingAudioChannel::Create(Module, MakeStrong<FFakeAudioTrack>(), {}));
		Own->bRemoteMuted.store(Round % 2);
		Own->bLocalMuted.store(0);
		if (Round % 4 == 1)
		{
			// A migration: a new own channel takes the link, the former one stays as the previous.
			TStrongPtr<FOutgoingAudioChannel> Next = MakeStrong<FOutgoingAudioChannel>();
			Next->RtcpChannel.Set(MakeStrong<FRtcpOutgoingAudioChannel>(Module, MakeStrong<FFakeAudioTrack>()));
			Links->UpdateLink(EChannelDirection::Outgoing, Session, Conference, FString(), {Next, Own, nullptr});
			Next.Reset();
		}
		Remote.Reset();
		Own.Reset();
		std::this_thread::yield();
	}
	Capture.join();
	Render.join();

	const std::set<EResultCode> PushAnswers = {EResultCode::Success, EResultCode::Muted, EResultCode::UnknownConference,
		EResultCode::UnknownChannel, EResultCode::BrokenStreaming};
	for (EResultCode Result : Pushed)
	{
		EXPECT_TRUE(PushAnswers.contains(Result)) << static_cast<int32>(Result);
	}
	const std::set<EResultCode> PopAnswers = {EResultCode::Success, EResultCode::UnknownConference, EResultCode::UnknownChannel,
		EResultCode::BrokenStreaming};
	for (EResultCode Result : Popped)
	{
		EXPECT_TRUE(PopAnswers.contains(Result)) << static_cast<int32>(Result);
	}
	EXPECT_EQ(Pushed.size(), static_cast<size_t>(Frames));
	EXPECT_EQ(Popped.size(), static_cast<size_t>(Frames));
	// Every link went with its record.
	EXPECT_FALSE(Links->FindConferenceLink(EChannelDirection::Outgoing, Session, Conference).HasValue());
	EXPECT_FALSE(Links->FindConferenceLink(EChannelDirection::Incoming, Session, Conference).HasValue());
	Module->RegisterAudioCallback(nullptr);
}
} // namespace

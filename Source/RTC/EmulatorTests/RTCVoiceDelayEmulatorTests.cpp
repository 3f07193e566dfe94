// The delay of voice as two players have it, with the real real-time library against the
// emulator's media service: A and B join room "R" feeding and taking their audio themselves; A
// hands over bursts of a tone (QNV_RTCAudio_SendAudio) and B's before-render notification of the
// mix marks where each burst begins. The delay from hand-over to notification is printed, for the
// record ("[ voice delay ]"): a figure of the machine's load as much as of the code, so the test
// asserts only that B heard the bursts.
#include "CapturedLogLines.h"
#include "RTCVoiceEmulatorSupport.h"
#include "qnv_rtc.h"
#include "qnv_rtc_audio.h"

#include <array>
#include <cmath>
#include <vector>

using namespace RTCVoiceEmulatorSupport;

namespace
{
constexpr int Rate = 48000;
constexpr size_t BlockFrames = Rate / 100;
// A burst of BurstBlocks 10 ms blocks of the tone begins every PeriodBlocks blocks; silence between.
constexpr int PeriodBlocks = 40;
constexpr int BurstBlocks = 6;

// A's feed on the ticking thread: the blocks due by now, each handed over as it falls due.
class FBurstFeed
{
public:
	FBurstFeed(QNV_HRTCAudio InAudio, QNV_ProductUserId InUser)
		: Audio(InAudio)
		, User(InUser)
		, Next(FTimeMarks::Now())
	{
	}
	void SendDue()
	{
		while (FTimeMarks::Now() >= Next)
		{
			const bool bTone = Block % PeriodBlocks < BurstBlocks;
			for (size_t Frame = 0; Frame < BlockFrames; ++Frame, ++Position)
			{
				Samples[Frame] = bTone ? static_cast<int16>(16000.0 * std::sin(2.0 * M_PI * 1000.0 * double(Position) / Rate)) : 0;
			}
			QNV_RTCAudio_AudioBuffer Buffer{};
			Buffer.ApiVersion = 1;
			Buffer.Samples = Samples.data();
			Buffer.FrameCount = static_cast<uint32_t>(BlockFrames);
			Buffer.SampleRate = Rate;
			Buffer.Channels = 1;
			const QNV_RTCAudio_SendAudioOptions Options{1, User, "R", &Buffer};
			if (Block % PeriodBlocks == 0)
			{
				BurstStarts.push_back(FTimeMarks::Now());
			}
			EXPECT_EQ(QNV_RTCAudio_SendAudio(Audio, &Options), QNV_Success);
			++Block;
			Next += 10'000'000;
		}
	}
	std::vector<int64> BurstStarts;

private:
	QNV_HRTCAudio Audio;
	QNV_ProductUserId User;
	int64 Next;
	int64 Block = 0;
	uint64 Position = 0;
	std::array<int16, BlockFrames> Samples{};
};
} // namespace

TEST(RTCVoiceDelayAgainstEmulator, AppFedBurstsReachTheOtherPlayersMixAndTheirDelayIsPrinted)
{
	EXPECT_SCENARIO([] {
		FVoiceCall Call("openid-v1", "openid-v2");
		ASSERT_TRUE(Call.LoggedIn());
		FLoudOnsets Onsets;
		const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Mixed{1, Call.B.Self, "R", QNV_FALSE};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Call.AudioOf(Call.PlatformB), &Mixed, &Onsets, &OnMixedOnset), 0u);
		ASSERT_TRUE(Call.JoinBoth({"", "", true}, {"", "", true})) << Call.Log.Text();

		// Until B hears the first burst, then eight seconds more; the first two are the call's start.
		FBurstFeed Feed(Call.AudioOf(Call.PlatformA), Call.A.Self);
		EXPECT_TRUE(Call.TickUntil([&] {
			Feed.SendDue();
			return Onsets.Marks.Count.load() > 0;
		}, 60.0)) << "B never heard A";
		const int64 Settled = FTimeMarks::Now() + 2'000'000'000;
		const int64 End = Settled + 6'000'000'000;
		Call.TickUntil([&] {
			Feed.SendDue();
			return FTimeMarks::Now() >= End;
		}, 30.0);

		const std::vector<double> Delays =
			PrintBurstDelays("app-fed, hand-over to the other player's before-render", Onsets.Marks.Read(), Feed.BurstStarts, Settled);
		// Six seconds hold fifteen bursts: B hears nearly all, each once.
		EXPECT_GE(Delays.size(), 12u);
		EXPECT_LE(Delays.size(), 16u);

		Call.LeaveAndStop();
	});
}

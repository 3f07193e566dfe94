// The voice layer's device side on the virtual devices: the describe functions (every listed
// device, its index honoured; the default; refusals that leave the record alone), the text fields
// cut at a character boundary, and the output streams with their groups through the mixer to the
// virtual output's tap.
#include "AudioDevice/VirtualAudioDevices.h"
#include "TolvaneAudioOutputStream.h"
#include "TolvaneDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace
{
class TolvaneDevicesTest : public testing::Test
{
protected:
	TolvaneDevicesTest()
	{
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		// Drops the process-wide capture object and mixer an earlier test may have made, so that
		// the next use makes them on the reset devices. It also empties the input list, on which
		// the "no list yet" check relies.
		Tolvane::ReleaseDevices();
	}
	~TolvaneDevicesTest() override
	{
		Tolvane::ReleaseDevices();
		// Counted between the release and the reset: after ReleaseDevices no stream may be
		// running, and a reset beforehand could hide one that was.
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}

	// Gives a record with recognisable contents. A refused call must leave 77 and "untouched" in
	// place, while a successful one overwrites both.
	static FTolvaneDeviceInfo Marked()
	{
		FTolvaneDeviceInfo Info;
		Info.NumChannels = 77;
		std::strcpy(Info.DeviceName, "untouched");
		return Info;
	}
};

// A comparable copy of a device record. The texts become std::string because char arrays would be
// compared by address.
struct FDescribed
{
	int32 Channels;
	float Rate;
	int32 bDefault;
	std::string Name;
	std::string Id;
};

FDescribed Describe(const FTolvaneDeviceInfo& Info)
{
	return {Info.NumChannels, Info.SampleRate, Info.bIsDefault, Info.DeviceName, Info.DeviceId};
}

bool operator==(const FDescribed& A, const FDescribed& B)
{
	return A.Channels == B.Channels && A.Rate == B.Rate && A.bDefault == B.bDefault && A.Name == B.Name && A.Id == B.Id;
}

// GoogleTest finds this by its name and argument type and uses it to print both records when a
// comparison fails, instead of their raw bytes.
void PrintTo(const FDescribed& D, std::ostream* Out)
{
	*Out << "{" << D.Channels << ", " << D.Rate << ", " << D.bDefault << ", " << D.Name << ", " << D.Id << "}";
}

TEST_F(TolvaneDevicesTest, InputsAreDescribedByTheIndexOfTheLastListOrAsTheDefault)
{
	FTolvaneDeviceInfo Info = Marked();
	EXPECT_EQ(Tolvane::GetInputDeviceInfo(0, &Info), QNV_InvalidParameters) << "no list yet";
	EXPECT_EQ(Info.NumChannels, 77);
	ASSERT_EQ(Tolvane::GetInputDeviceInfo(-1, &Info), QNV_Success) << "the default needs no list";
	EXPECT_EQ(Describe(Info), (FDescribed{1, 48000.f, 1, "Remote IO Audio Component", "Default"}));

	FVirtualAudioDevices::AddInputDevice({FString(u"usb-Mic-6"), FString(u"Array Mic"), 6, 96000, false});
	// A device with no channels is still listed; leaving it out would shift the indices of the
	// devices behind it.
	FVirtualAudioDevices::AddInputDevice({FString(u"dead"), FString(u"No Channels"), 0, 44100, false});
	uint32 Count = 0;
	ASSERT_EQ(Tolvane::QueryInputDevices(&Count), QNV_Success);
	// The default input present after the reset, plus the two added here.
	ASSERT_EQ(Count, 3u);
	EXPECT_EQ(Tolvane::QueryInputDevices(nullptr), QNV_Success);

	struct FCase
	{
		int32 Index;
		QNV_EResult Result;
		FDescribed Expected;
	};
	const FDescribed Untouched{77, 0.f, 0, "untouched", ""};
	// With three inputs listed, 3 is the first index past the end. -2 is refused as well: of the
	// negative values, -1 alone means the default.
	const FCase Cases[] = {
		{0, QNV_Success, {1, 48000.f, 1, "Remote IO Audio Component", "Default"}},
		{1, QNV_Success, {6, 96000.f, 0, "Array Mic", "usb-Mic-6"}},
		{2, QNV_Success, {0, 44100.f, 0, "No Channels", "dead"}},
		{3, QNV_InvalidParameters, Untouched},
		{-2, QNV_InvalidParameters, Untouched},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Index);
		FTolvaneDeviceInfo Row = Marked();
		EXPECT_EQ(Tolvane::GetInputDeviceInfo(Case.Index, &Row), Case.Result);
		EXPECT_EQ(Describe(Row), Case.Expected);
	}
	EXPECT_EQ(Tolvane::GetInputDeviceInfo(0, nullptr), QNV_InvalidParameters);

	// No new listing follows, so this shows that -1 follows the current default rather than the
	// one last listed. The same device had a default flag of 0 in the table and has 1 now.
	ASSERT_TRUE(FVirtualAudioDevices::SetDefaultInput(u"usb-Mic-6"));
	ASSERT_EQ(Tolvane::GetInputDeviceInfo(-1, &Info), QNV_Success);
	EXPECT_EQ(Describe(Info), (FDescribed{6, 96000.f, 1, "Array Mic", "usb-Mic-6"}));
}

TEST_F(TolvaneDevicesTest, OutputsAreDescribedByIndexAndTheSingleDeviceAnswersEveryIndex)
{
	uint32 Count = 0;
	ASSERT_EQ(Tolvane::QueryOutputDevices(&Count), QNV_Success);
	EXPECT_EQ(Count, 1u);
	FTolvaneDeviceInfo Info = Marked();
	// With a single output the index is not checked, so 5 describes that one device. Once a second
	// output exists, the same index is refused at the end of this test.
	ASSERT_EQ(Tolvane::GetOutputDeviceInfo(5, &Info), QNV_Success);
	EXPECT_EQ(Describe(Info), (FDescribed{2, 16000.f, 1, "Unknown", "Default"}));
	EXPECT_EQ(Tolvane::GetOutputDeviceInfo(0, nullptr), QNV_Success) << "a null record is not written";

	FVirtualAudioDevices::AddOutputDevice({FString(u"hdmi-2"), FString(u"HDMI"), 6, 48000, false});
	ASSERT_EQ(Tolvane::QueryOutputDevices(&Count), QNV_Success);
	EXPECT_EQ(Count, 2u);
	ASSERT_EQ(Tolvane::GetOutputDeviceInfo(1, &Info), QNV_Success);
	EXPECT_EQ(Describe(Info), (FDescribed{2, 16000.f, 0, "HDMI", "hdmi-2"})) << "the mixer plays 2 channels at 16000 Hz";
	ASSERT_TRUE(FVirtualAudioDevices::SetDefaultOutput(u"hdmi-2"));
	ASSERT_EQ(Tolvane::GetOutputDeviceInfo(Tolvane::DefaultOutputIndex, &Info), QNV_Success);
	EXPECT_EQ(Describe(Info), (FDescribed{2, 16000.f, 1, "HDMI", "hdmi-2"})) << "the default among several";
	// Marked again because Info still holds the default's description, which would hide whether
	// the refused call wrote to it.
	Info = Marked();
	EXPECT_EQ(Tolvane::GetOutputDeviceInfo(5, &Info), QNV_InvalidParameters);
	EXPECT_EQ(Info.NumChannels, 77);
}

TEST(TolvaneDeviceText, LongTextsAreCutBeforeTheCharacterThatDoesNotFit)
{
	struct FCase
	{
		const char* Name;
		std::u16string Text;
		size_t ExpectedBytes;
	};
	// 254 one-byte characters leave room for one more byte before the terminating zero, so a
	// character of two or three bytes has to be dropped whole.
	const std::u16string A254(254, u'a');
	// The field holds 255 bytes of text. 253 letters and a four-byte character would need 257, so
	// 253 stay; 200 two-byte characters would need 400, so 127 of them stay, 254 bytes.
	const FCase Cases[] = {
		{"fits", u"Mic \u00e9", 6},
		{"exactly 255 bytes", std::u16string(255, u'a'), 255},
		{"ascii over the field", std::u16string(300, u'a'), 255},
		{"two-byte character across the end", A254 + u"\u00e9", 254},
		{"three-byte character across the end", A254 + u"\u20ac", 254},
		{"surrogate pair across the end", std::u16string(253, u'a') + u"\U0001F3A4", 253},
		{"two-byte characters only", std::u16string(200, u'\u00e9'), 254},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		char Field[256];
		// Filled with a non-zero byte so that any part the copy fails to clear is seen below.
		std::memset(Field, 'x', sizeof(Field));
		Tolvane::CopyDeviceText(Field, sizeof(Field), Case.Text.c_str());
		EXPECT_EQ(std::strlen(Field), Case.ExpectedBytes);
		// The kept bytes end on a whole character: no lead byte without its continuation bytes.
		size_t At = 0;
		while (At < Case.ExpectedBytes)
		{
			const uint8 Lead = static_cast<uint8>(Field[At]);
			// The first byte of a UTF-8 character tells its length: below 0x80 one byte, 0xC3 two,
			// 0xE2 three, 0xF0 four. Stepping by whole characters keeps At on a first byte.
			const size_t Length = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
			ASSERT_LE(At + Length, Case.ExpectedBytes) << "cut inside a character at " << At;
			At += Length;
		}
		// Starts at the terminating zero itself and runs to the end of the field.
		for (size_t Rest = Case.ExpectedBytes; Rest < sizeof(Field); ++Rest)
		{
			ASSERT_EQ(Field[Rest], 0) << "the field is cleared past the text";
		}
	}
}

// A render callback that fills every sample with the value its client data points to, and notes
// the shape it was asked for.
struct FConstantSource
{
	// Not atomic, unlike the two below: it is set before the stream starts and not changed
	// afterwards, while Frames and Channels are written by the render thread as the test may read
	// them.
	float Value = 0.f;
	std::atomic<int32> Frames{0};
	std::atomic<int32> Channels{0};

	static void Render(const FTolvaneRenderChunk* Chunk)
	{
		FConstantSource& Source = *static_cast<FConstantSource*>(Chunk->ClientData);
		Source.Frames.store(Chunk->Frames);
		Source.Channels.store(Chunk->Channels);
		for (int32 At = 0; At < Chunk->Frames * Chunk->Channels; ++At)
		{
			Chunk->Samples[At] = Source.Value;
		}
	}
};

class TolvaneOutputStreamConcurrency : public TolvaneDevicesTest
{
protected:
	// Runs before the base destructor releases the devices. The leader list is process-wide, so a
	// test must release its streams, or its group would still be there for the next test.
	~TolvaneOutputStreamConcurrency() override { EXPECT_TRUE(Tolvane::AudioOutputStream::GetGroupLeaders().IsEmpty()); }

	// Opens a stream on the default output with blocks of 160 frames at 16000 Hz, which is 10 ms.
	// GroupId 0 makes a single stream; another id joins or founds a group. The caller must release
	// the stream, and Source has to outlive it.
	Tolvane::AudioOutputStream* Create(FConstantSource& Source, int32 GroupId, int32 StreamChannels = 2)
	{
		return Audio_CreateOutputStream(&FConstantSource::Render, &Source, StreamChannels, 160, 1, GroupId, -1, 16000.f);
	}

	// Plays device periods until the last samples at the tap carry Value, or gives up after a
	// bounded number of periods (the render thread fills ahead of the device on its own thread).
	static bool PlaysUntil(float Value)
	{
		for (int32 Period = 0; Period < 200; ++Period)
		{
			FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::OutputPeriodMs);
			const TArray<float> Tap = FVirtualAudioDevices::ReadTap(u"Default");
			// The length is checked first because Last(7) needs eight samples. Looking at both
			// ends of the last eight rejects a tap whose newest samples are still changing level.
			// The tolerance covers rounding, as in 0.1 + 0.2 + 0.4.
			if (Tap.Num() >= 8 && std::abs(Tap.Last() - Value) < 1e-6f && std::abs(Tap.Last(7) - Value) < 1e-6f)
			{
				return true;
			}
		}
		return false;
	}
};

TEST_F(TolvaneOutputStreamConcurrency, AMonoStreamIsSpreadToBothDeviceChannelsAtFullLevel)
{
	FConstantSource Mono{0.25f};
	Tolvane::AudioOutputStream* Stream = Create(Mono, 0, 1);
	ASSERT_TRUE(Stream->IsOpened());
	EXPECT_TRUE(Tolvane::AudioOutputStream::GetGroupLeaders().IsEmpty()) << "a single stream leads no group";
	ASSERT_TRUE(Audio_StartOutputStream(Stream));
	EXPECT_TRUE(PlaysUntil(0.25f));
	// The callback is asked for the stream's one channel although the device plays two, so the
	// spreading happens after it.
	EXPECT_EQ(Mono.Channels.load(), 1);
	EXPECT_EQ(Mono.Frames.load(), 160) << "whole 10 ms blocks";
	Audio_StopOutputStream(Stream);
	EXPECT_FALSE(Stream->IsDeviceStarted());
	Audio_ReleaseOutputStream(Stream);
}

TEST_F(TolvaneOutputStreamConcurrency, AGroupRendersItsStartedMembersOnTheLeadersDevice)
{
	FConstantSource LeaderSource{0.1f};
	FConstantSource FirstSource{0.2f};
	FConstantSource SecondSource{0.4f};
	// The first stream of an id becomes the leader, so the order of these three calls decides who
	// leads.
	Tolvane::AudioOutputStream* Leader = Create(LeaderSource, 1);
	Tolvane::AudioOutputStream* First = Create(FirstSource, 1);
	Tolvane::AudioOutputStream* Second = Create(SecondSource, 1);
	ASSERT_EQ(Tolvane::AudioOutputStream::GetGroupLeaders().Num(), 1);
	EXPECT_EQ(Tolvane::AudioOutputStream::GetGroupLeaders()[0], Leader);
	EXPECT_EQ(First->GetLeader(), Leader);
	EXPECT_EQ(Second->GetLeader(), Leader);
	EXPECT_EQ(First->GetMixer(), nullptr) << "a follower has no mixer of its own";
	EXPECT_EQ(Leader->GetFollowerCount(), 2);

	ASSERT_TRUE(Audio_StartOutputStream(First)) << "a follower starts its leader's device";
	EXPECT_TRUE(Leader->IsDeviceStarted());
	// Running the device for a follower does not start the leader itself, whose source stays out
	// of the mix until its own start.
	EXPECT_FALSE(Leader->IsStarted());
	ASSERT_TRUE(Audio_StartOutputStream(Second));
	ASSERT_TRUE(Audio_StartOutputStream(Leader));
	// 0.1 + 0.2 + 0.4 = 0.7; the distinct values let each sum below tell which members are being
	// rendered.
	EXPECT_TRUE(PlaysUntil(0.7f)) << "the sum of all three";
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 1) << "one device stream for the group";

	Audio_StopOutputStream(Leader);
	EXPECT_TRUE(Leader->IsDeviceStarted()) << "the device runs while a member is started";
	EXPECT_TRUE(PlaysUntil(0.6f)) << "the followers only";

	// The followers play through this stream's mixer, so it has to outlive its own release. That
	// is why Leader may still be read further down, until the last follower is released.
	Audio_ReleaseOutputStream(Leader);
	ASSERT_EQ(Tolvane::AudioOutputStream::GetGroupLeaders().Num(), 1) << "a leader with followers is only marked";
	Audio_StopOutputStream(First);
	EXPECT_TRUE(PlaysUntil(0.4f)) << "the released leader still renders its follower";
	Audio_StopOutputStream(Second);
	EXPECT_FALSE(Leader->IsDeviceStarted()) << "the last started member stops the device";
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);

	Audio_ReleaseOutputStream(First);
	EXPECT_EQ(Tolvane::AudioOutputStream::GetGroupLeaders().Num(), 1);
	// Destroys the marked leader too; the Leader pointer must not be used from here on.
	Audio_ReleaseOutputStream(Second);
	EXPECT_TRUE(Tolvane::AudioOutputStream::GetGroupLeaders().IsEmpty()) << "the last follower took the leader with it";

	FConstantSource Next{0.3f};
	Tolvane::AudioOutputStream* Fresh = Create(Next, 1);
	EXPECT_EQ(Fresh->GetLeader(), nullptr) << "the next stream of that id leads a new group";
	Audio_ReleaseOutputStream(Fresh);
}

TEST_F(TolvaneOutputStreamConcurrency, WithoutAnOpenedLeaderNoMemberStarts)
{
	// With one output every index would be answered and the open below would succeed; a second
	// output makes index 9 a refused one.
	FVirtualAudioDevices::AddOutputDevice({FString(u"usb"), FString(u"USB"), 2, 48000, false});
	FConstantSource Source{0.5f};
	// An index the device layer does not have: the open fails.
	Tolvane::AudioOutputStream* Leader = Audio_CreateOutputStream(&FConstantSource::Render, &Source, 2, 160, 1, 3, 9, 16000.f);
	Tolvane::AudioOutputStream* Follower = Create(Source, 3);
	EXPECT_FALSE(Leader->IsOpened());
	EXPECT_EQ(Follower->GetLeader(), Leader) << "a failed leader still leads its group";
	EXPECT_FALSE(Audio_StartOutputStream(Leader));
	EXPECT_FALSE(Audio_StartOutputStream(Follower));
	Audio_ReleaseOutputStream(Follower);
	Audio_ReleaseOutputStream(Leader);
}
// A render callback reaches the game: while one runs, nothing of the group is locked. The ticking
// thread starts, stops and releases the other members at once; releasing the member whose callback
// runs returns only after that callback has ended, and the member is not called again.
TEST_F(TolvaneOutputStreamConcurrency, ACallbackInProgressHoldsOnlyTheReleaseOfItsOwnStream)
{
	// A render callback that stays inside until the test lets it go. bEntered tells that it is
	// running, bRelease ends the wait, and bLeft is set as its last step.
	struct FHeldSource
	{
		std::atomic<int32> Calls{0};
		std::atomic<bool> bEntered{false};
		std::atomic<bool> bRelease{false};
		std::atomic<bool> bLeft{false};
		static void Render(const FTolvaneRenderChunk* Chunk)
		{
			FHeldSource& Source = *static_cast<FHeldSource*>(Chunk->ClientData);
			++Source.Calls;
			Source.bEntered.store(true);
			while (!Source.bRelease.load())
			{
				std::this_thread::yield();
			}
			// Writes silence, so that this member adds nothing to the leader's 0.1.
			std::memset(Chunk->Samples, 0, sizeof(float) * static_cast<size_t>(Chunk->Frames * Chunk->Channels));
			Source.bLeft.store(true);
		}
	};
	FConstantSource LeaderSource{0.1f};
	FConstantSource OtherSource{0.2f};
	FHeldSource Held;
	Tolvane::AudioOutputStream* Leader = Create(LeaderSource, 2);
	Tolvane::AudioOutputStream* Other = Create(OtherSource, 2);
	Tolvane::AudioOutputStream* Holding = Audio_CreateOutputStream(&FHeldSource::Render, &Held, 2, 160, 1, 2, -1, 16000.f);
	ASSERT_EQ(Holding->GetLeader(), Leader);
	ASSERT_TRUE(Audio_StartOutputStream(Leader));
	ASSERT_TRUE(Audio_StartOutputStream(Holding));
	// The render thread makes the call at a time of its own, so the clock is moved on until the
	// callback reports that it is inside, for at most 200 periods.
	for (int32 Period = 0; Period < 200 && !Held.bEntered.load(); ++Period)
	{
		FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::OutputPeriodMs);
	}
	ASSERT_TRUE(Held.bEntered.load());

	// Runs on a second thread, so that a call blocked by the held callback shows up as a timeout
	// instead of hanging the test here.
	std::future<void> Others = std::async(std::launch::async, [&] {
		Audio_StartOutputStream(Other);
		Audio_StopOutputStream(Other);
		Audio_StopOutputStream(Leader);
		// The leader ends up started again, which the check for its lone 0.1 further down needs.
		Audio_StartOutputStream(Leader);
		Audio_ReleaseOutputStream(Other);
	});
	EXPECT_EQ(Others.wait_for(std::chrono::seconds(10)), std::future_status::ready)
		<< "the other members' start, stop and release waited on the callback in progress";
	std::future<void> Release = std::async(std::launch::async, [&] {
		Audio_StopOutputStream(Holding);
		Audio_ReleaseOutputStream(Holding);
		EXPECT_TRUE(Held.bLeft.load()) << "released while its callback still ran";
	});
	// A timeout is the expected result: the release must still be waiting, as the callback has not
	// been let go.
	EXPECT_EQ(Release.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
	// Has to come before Release.get(), which would otherwise wait for a callback that nothing
	// ends.
	Held.bRelease.store(true);
	Release.get();
	Others.get();
	// Read after the release has returned, so the periods played next must leave the count
	// unchanged.
	const int32 Calls = Held.Calls.load();
	EXPECT_TRUE(PlaysUntil(0.1f)) << "the leader plays on alone";
	EXPECT_EQ(Held.Calls.load(), Calls) << "a released stream is not called again";
	Audio_StopOutputStream(Leader);
	Audio_ReleaseOutputStream(Leader);
}

} // namespace

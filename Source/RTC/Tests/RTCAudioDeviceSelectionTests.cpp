// The device searches on the virtual devices: the device an id names (in any letter case), the
// default for an empty or unknown id, the channel count the streams get, the lines of each case,
// and a search cancelled part way that stores nothing.
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "RTCAudioDeviceSelection.h"
#include "TestText.h"
#include "TolvaneDevices.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Works on state that outlives one test: the virtual device list, the Tolvane devices and the log
// verbosity are all reached through static or global names, so the constructor sets each up and
// the destructor puts each back.
class RTCAudioDeviceSelectionTest : public testing::Test
{
protected:
	RTCAudioDeviceSelectionTest()
	{
		// Cleared before the devices are added, since a device left by an earlier test would shift
		// the indices and the count that the cases expect.
		FVirtualAudioDevices::Reset();
		Tolvane::ReleaseDevices();
		// The default device is already in the list, so this one gets index 1 and the next one
		// index 2, and the searches below count 3 inputs.
		FVirtualAudioDevices::AddInputDevice({FString(u"usb-mic-6"), FString(u"Array Mic"), 6, 96000, false});
		FVirtualAudioDevices::AddInputDevice({FString(u"dead"), FString(u"No Channels"), 0, 44100, false});
		FVirtualAudioDevices::AddOutputDevice({FString(u"HDMI-Out"), FString(u"HDMI"), 6, 48000, false});
		Context.LogContext = FString(u"LocalProductUserId=[u] RoomName=[r]");
		Audio->Context = &Context;
		// The expected lines include Verbose ones, so the level is raised for the test; the old
		// one is kept for the destructor.
		Saved = LogQNVRTC.GetVerbosity();
		LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	}
	~RTCAudioDeviceSelectionTest() override
	{
		LogQNVRTC.SetVerbosity(Saved);
		Tolvane::ReleaseDevices();
		FVirtualAudioDevices::Reset();
	}

	// Keeps the lines that mention RTCAudio, so that a case can compare the whole list exactly
	// without failing on what other parts log during a search.
	static std::vector<std::string> AudioLines(const FCapturedLogLines& Log)
	{
		std::vector<std::string> Lines;
		for (const std::string& Line : Log.Lines())
		{
			if (Line.find("RTCAudio") != std::string::npos)
			{
				Lines.push_back(Line);
			}
		}
		return Lines;
	}

	// Declared before Audio and so destroyed after it, because Audio->Context points here.
	FRTCRoomContext Context;
	TStrongPtr<FRTCAudio> Audio = MakeStrong<FRTCAudio>(false);
	uint8 Saved = 0;
};

struct FSpec
{
	int32 Channels;
	int32 SampleRate;
	int32 DeviceIndex;
	std::string DeviceId;
	// Compares all four fields, so one EXPECT_EQ checks a stored specification as a whole.
	bool operator==(const FSpec&) const = default;
};

// GoogleTest finds this by its name and argument types and uses it to print both specifications
// when a comparison fails.
void PrintTo(const FSpec& ActualInfo, std::ostream* Out)
{
	*Out << "{" << ActualInfo.Channels << ", " << ActualInfo.SampleRate << ", " << ActualInfo.DeviceIndex << ", " << ActualInfo.DeviceId << "}";
}

// Leaves the device name out; the input cases check it through their log lines.
FSpec SpecOf(const FActualAudioInfo& Info)
{
	return {Info.Channels, Info.SampleRate, Info.DeviceIndex, Utf8Of(Info.DeviceId)};
}

// The tail of the expected lines. It must match the LogContext that the fixture gives the room
// context.
const std::string Ctx = " LocalProductUserId=[u] RoomName=[r]";

TEST_F(RTCAudioDeviceSelectionTest, InputSearches)
{
	struct FCase
	{
		const char* Name;
		const char16_t* RequestedId;
		FSpec Expected;
		// The values handed to the count callback, one per call. An empty list means that the
		// callback was not called, as when no id was asked for.
		std::vector<uint32> Counted;
		std::vector<bool> Reports;
		std::vector<std::string> Lines;
	};
	const FCase Cases[] = {
		{"an id in other letter case; six channels give two", u"USB-MIC-6", {2, 96000, 1, "usb-mic-6"}, {3}, {true},
			{"LogQNVRTC: Verbose: RTCAudio The specific input device id has been found by index. DeviceId=[usb-mic-6] Index=[1]" + Ctx,
				"LogQNVRTC: Verbose: RTCAudio Used input device specification: DeviceId=[usb-mic-6] DeviceName=[Array Mic] SampleRate=[96000] "
				"NumChannels=[2]" +
					Ctx}},
		{"no channels give one, with the Error line", u"dead", {1, 44100, 2, "dead"}, {3}, {true},
			{"LogQNVRTC: Verbose: RTCAudio The specific input device id has been found by index. DeviceId=[dead] Index=[2]" + Ctx,
				"LogQNVRTC: Error: RTCAudio Unable to obtain default number of channels or sample rate for audio input device. Channels=[0] "
				"SampleRate=[44100]" +
					Ctx,
				"LogQNVRTC: Verbose: RTCAudio Used input device specification: DeviceId=[dead] DeviceName=[No Channels] SampleRate=[44100] "
				"NumChannels=[1]" +
					Ctx}},
		{"an empty id takes the default without counting", u"", {1, 48000, -1, "Default"}, {}, {true},
			{"LogQNVRTC: Verbose: RTCAudio Used input device specification: DeviceId=[Default] DeviceName=[Remote IO Audio Component] "
			 "SampleRate=[48000] NumChannels=[1]" +
				Ctx}},
		{"an unknown id falls back to the default", u"gone", {1, 48000, -1, "Default"}, {3}, {true},
			{"LogQNVRTC: Warning: RTCAudio The specific input device id has not been found. The default device index will be used instead of "
			 "it. DeviceId=[gone] DefaultIndex=[-1]" +
					Ctx,
				"LogQNVRTC: Verbose: RTCAudio Used input device specification: DeviceId=[Default] DeviceName=[Remote IO Audio Component] "
				"SampleRate=[48000] NumChannels=[1]" +
					Ctx}},
	};
	// All rows store into the same Audio. The last two expect the same specification, so there the
	// count and the log lines are what tell a new answer from one left by the previous row.
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<uint32> Counted;
		std::vector<bool> Reports;
		FCapturedLogLines Log;
		FTolvaneAudioRecorderPopulateDeviceInfoProcess Process(TWeakRef<FRTCAudio>(Audio),
			TCallable<void(uint32)>([&Counted](uint32 Count) { Counted.push_back(Count); }),
			TCallable<void(bool)>([&Reports](bool bDescribed) { Reports.push_back(bDescribed); }), FString(Case.RequestedId),
			RTCAsync::MakeCancellationToken(u"RecorderPopulateProcessData_Cancellation"));
		// The process is run directly on the test's thread, so the stored specification and both
		// callbacks can be checked as soon as it returns.
		EXPECT_TRUE(Process.DoActualProcess().IsCompleted());
		EXPECT_EQ(SpecOf(Audio->InputSpec.Get()), Case.Expected);
		EXPECT_EQ(Counted, Case.Counted);
		EXPECT_EQ(Reports, Case.Reports);
		EXPECT_EQ(AudioLines(Log), Case.Lines);
	}
}

// The HDMI device offers 6 channels at 48000 Hz, yet 2 channels at 16000 Hz are expected: for
// output, the search settles the index and the id, not the format.
TEST_F(RTCAudioDeviceSelectionTest, OutputSearches)
{
	struct FCase
	{
		const char16_t* RequestedId;
		FSpec Expected;
		// Set for an unknown id alone; an empty id asks for the default and gets it without a
		// warning.
		bool bWarned;
	};
	// The mixer plays two channels at 16000 Hz on every device.
	const FCase Cases[] = {
		{u"hdmi-out", {2, 16000, 1, "HDMI-Out"}, false},
		{u"", {2, 16000, -1, "Default"}, false},
		{u"gone", {2, 16000, -1, "Default"}, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.RequestedId)));
		FCapturedLogLines Log;
		FTolvaneAudioRendererPopulateDeviceInfoProcess Process(
			TWeakRef<FRTCAudio>(Audio), FString(Case.RequestedId), RTCAsync::MakeCancellationToken(u"RendererPopulateProcessData_Cancellation"));
		EXPECT_TRUE(Process.DoActualProcess().IsCompleted());
		EXPECT_EQ(SpecOf(Audio->OutputSpec.Get()), Case.Expected);
		// Comparing with the flag also proves that the warning is absent in the rows that find
		// their device or ask for the default.
		EXPECT_EQ(Log.HasLineContaining("RTCAudio The specific output device id has not been found."), Case.bWarned);
	}
}

TEST_F(RTCAudioDeviceSelectionTest, ACancelledOrOrphanedSearchStoresNothing)
{
	// Index 7 and 8000 Hz belong to no device of the fixture, so any specification stored by a
	// search would show.
	const FActualAudioInfo Before{2, 8000, 7, FString(u"before")};
	struct FCase
	{
		const char* Name;
		// How many cancellation checks pass before the token reports cancelled.
		int32 ChecksBeforeCancel;
		bool bAudioGone;
	};
	const FCase Cases[] = {
		{"cancelled before it starts", 0, false},
		{"cancelled inside the index loop", 3, false},
		{"cancelled before the default is described", 1, false},
		{"the room's audio gone", 1000, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FRTCAudio> Target = MakeStrong<FRTCAudio>(false);
		Target->InputSpec.Set(Before);
		int32 Checks = 0;
		const int32 Limit = Case.ChecksBeforeCancel;
		// The token's callable answers true while the search may go on. The post-increment lets
		// exactly Limit checks pass: with 3, the checks that see 0, 1 and 2 pass and the fourth
		// cancels. The row with one check asks for an empty id, which skips the index loop and so
		// reaches the check before the default is described.
		FTolvaneAudioRecorderPopulateDeviceInfoProcess Process(TWeakRef<FRTCAudio>(Target), TCallable<void(uint32)>(), TCallable<void(bool)>(),
			FString(Case.ChecksBeforeCancel == 1 ? u"" : u"dead"),
			RTCAsync::MakeCancellationToken(u"RecorderPopulateProcessData_Cancellation", TCallable<bool()>([&Checks, Limit] { return Checks++ < Limit; })));
		const FActualAudioInfo* Kept = &Before;
		TStrongPtr<FRTCAudio> Held = Target;
		if (Case.bAudioGone)
		{
			Target.Reset();
		}
		const FRTCAsyncResult Result = Process.DoActualProcess();
		if (Case.bAudioGone)
		{
			EXPECT_TRUE(Result.IsCompleted()) << "the search ran; its answer is dropped";
			continue;
		}
		// A cancelled search gives code 0 although it did not complete, so a caller has to ask
		// IsCompleted and not take 0 for a finished search.
		EXPECT_FALSE(Result.IsCompleted());
		EXPECT_EQ(Result.GetCode(), 0);
		EXPECT_EQ(SpecOf(Held->InputSpec.Get()), SpecOf(*Kept));
	}
}
} // namespace

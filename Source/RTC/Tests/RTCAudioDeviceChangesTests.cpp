// Device changes on a clock the test moves: bursts of signals settled into one change (quiet for
// 0.2 s, or 1 s after the burst's first signal), and the tick that tells the application and then
// every room, in that order.
#include "CapturedLogLines.h"
#include "RTCAudioDevices.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "qnv_rtc_audio.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;
using RTCAudioClientPrivate::FAudioDeviceChangedObserver;

namespace
{
class FManualClock final : public FAudioDeviceChangedObserver::IPlatformClock
{
public:
	double Seconds() const override { return Now.load(); }
	std::atomic<double> Now{1000.0};
};

// One step of a scenario: a signal at At, or a visit at At and whether it takes the change.
struct FStep
{
	bool bRaise;
	double At;
	bool bTaken = false;
};
FStep Raise(double At)
{
	return {true, At};
}
FStep Visit(double At, bool bTaken)
{
	return {false, At, bTaken};
}

TEST(RTCAudioDeviceChanges, BurstsSettleOnce)
{
	struct FScenario
	{
		const char* Name;
		std::vector<FStep> Steps;
	};
	const FScenario Scenarios[] = {
		{"five signals 0.1 s apart: taken at the first visit more than 0.2 s after the last",
			{Raise(0.0), Raise(0.1), Visit(0.15, false), Raise(0.2), Raise(0.3), Raise(0.4), Visit(0.55, false), Visit(0.59, false),
				Visit(0.61, true), Visit(0.7, false), Visit(5.0, false)}},
		{"signals every 0.1 s for longer than 1 s: taken after 1 s, the next signal starts a new burst",
			{Raise(0.0), Raise(0.1), Raise(0.2), Raise(0.3), Raise(0.4), Raise(0.5), Raise(0.6), Raise(0.7), Raise(0.8), Raise(0.9),
				Visit(0.95, false), Raise(1.0), Visit(1.05, true), Raise(1.1), Visit(1.15, false), Raise(1.2), Raise(1.3), Visit(1.45, false),
				Visit(1.51, true)}},
		{"a lone signal", {Visit(0.0, false), Raise(1.0), Visit(1.1, false), Visit(1.3, true)}},
	};
	for (const FScenario& Scenario : Scenarios)
	{
		SCOPED_TRACE(Scenario.Name);
		const TStrongPtr<FManualClock> Clock = MakeStrong<FManualClock>();
		FAudioDeviceChangedObserver Observer(Clock);
		for (const FStep& Step : Scenario.Steps)
		{
			SCOPED_TRACE(Step.At);
			Clock->Now = 1000.0 + Step.At;
			if (Step.bRaise)
			{
				Observer.Raise();
				EXPECT_TRUE(Observer.HasPending());
				continue;
			}
			// The tick asks only while a change is pending.
			const bool bTaken = Observer.HasPending() && Observer.MarkVisitedHasPending();
			EXPECT_EQ(bTaken, Step.bTaken);
		}
	}
}

std::vector<std::string>* GCalls = nullptr;
// The log of the running test: a callback notes how many lines it held when it ran.
const FCapturedLogLines* GLog = nullptr;

void QNV_CALL RecordDevices(const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info)
{
	GCalls->push_back(std::string("devices ") + static_cast<const char*>(Info->ClientData) + " after " +
		std::to_string(GLog ? GLog->Lines().size() : 0) + " lines");
}

class RTCAudioDeviceChangesTest : public RTCTest::FRTCPlatformFixture
{
protected:
	void SetUp() override
	{
		FRTCPlatformFixture::SetUp();
		Platform = Create();
		ASSERT_TRUE(Platform);
		Audio = AudioInterface(Platform);
		ASSERT_NE(Audio, nullptr);
		Observer = static_cast<FRTCAudioClient*>(Client(Platform)->GetAudioClient().Get())->GetDeviceChangedObserver();
		Observer->SetClock(Clock);
		GCalls = &Calls;
	}
	void TearDown() override
	{
		GCalls = nullptr;
		FRTCPlatformFixture::TearDown();
	}
	void TickAt(double At)
	{
		Clock->Now = 1000.0 + At;
		Platform->Tick();
	}
	// What the tick did, in order: the application's callbacks and the rooms' re-checks.
	std::vector<std::string> Happened(const FCapturedLogLines& Log)
	{
		std::vector<std::string> Lines = Calls;
		Calls.clear();
		const std::vector<std::string> Logged = Log.Lines();
		for (; LinesSeen < Logged.size(); ++LinesSeen)
		{
			const std::string& Line = Logged[LinesSeen];
			if (Line.find("RTCAudio AudioDevicesChanged. ") != std::string::npos)
			{
				Lines.push_back(Line.substr(Line.find("RoomName=")));
			}
		}
		return Lines;
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HRTCAudio Audio = nullptr;
	TStrongPtr<FManualClock> Clock = MakeStrong<FManualClock>();
	TStrongPtr<FAudioDeviceChangedObserver> Observer;
	std::vector<std::string> Calls;
	size_t LinesSeen = 0;
};

TEST_F(RTCAudioDeviceChangesTest, SettledChangeTellsTheApplicationThenEveryRoom)
{
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
	static const char First[] = "first";
	static const char Second[] = "second";
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(Audio, &Devices, const_cast<char*>(First), &RecordDevices), 0u);
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(Audio, &Devices, const_cast<char*>(Second), &RecordDevices), 0u);
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	for (const char* Room : {"a", "b"})
	{
		const QNV_RTCAudio_AddNotifyAudioInputStateOptions Options{1, User, Room};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Options, nullptr, [](const QNV_RTCAudio_AudioInputStateCallbackInfo*) {}), 0u);
	}

	FCapturedLogLines Log;
	GLog = &Log;
	for (int32 Step = 0; Step < 5; ++Step)
	{
		Clock->Now = 1000.0 + 0.1 * Step;
		Observer->Raise();
		TickAt(0.1 * Step + 0.05);
	}
	TickAt(0.55);
	EXPECT_EQ(Happened(Log), std::vector<std::string>{}) << "the burst has not settled";
	const size_t Before = Log.Lines().size();
	TickAt(0.65);
	std::vector<std::string> Once = Happened(Log);
	ASSERT_EQ(Once.size(), 4u);
	// No room had re-checked when the callbacks ran.
	size_t Rechecks = 0;
	size_t AtCallbacks = 0;
	const std::vector<std::string> Lines = Log.Lines();
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		if (Lines[Index].find("RTCAudio AudioDevicesChanged. ") != std::string::npos)
		{
			// The callbacks saw every line before the first room's.
			AtCallbacks = Rechecks++ == 0 ? Index : AtCallbacks;
		}
	}
	EXPECT_EQ(Rechecks, 2u);
	EXPECT_GE(AtCallbacks, Before);
	EXPECT_EQ(Once[0], "devices first after " + std::to_string(AtCallbacks) + " lines");
	EXPECT_EQ(Once[1], "devices second after " + std::to_string(AtCallbacks) + " lines");
	// The rooms in either order, each once, after the application.
	EXPECT_TRUE((Once[2] == "RoomName=[a]" && Once[3] == "RoomName=[b]") || (Once[2] == "RoomName=[b]" && Once[3] == "RoomName=[a]"));
	TickAt(2.0);
	EXPECT_EQ(Happened(Log), std::vector<std::string>{});
	GLog = nullptr;
}

} // namespace

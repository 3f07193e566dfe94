// Backend tasks end to end: platforms made by QNV_Platform_Create with the fake components, ticked
// with QNV_Platform_Tick, sending their requests to the emulator's test routes over HTTPS. Each
// scenario runs in a fresh process: QNV_Initialize works once per process.
#include "BackendEmulatorState.h"
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "LifecycleTestSupport.h"
#include "PlatformEmulatorSupport.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/SdkVersion.h"
#include "TestBackendTask.h"
#include "qnv_platform.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace Zelk::Farlink;
using namespace PlatformFakes;
using namespace PlatformEmulatorSupport;

namespace
{
// A platform whose "TestService" is the emulator, plus ExtraSettings.
FEmulatorPlatform StartPlatform(const std::string& ExtraSettings = std::string())
{
	return PlatformEmulatorSupport::StartPlatform({"TestService"}, ExtraSettings);
}

void TickFor(QNV_HPlatform Handle, double Seconds)
{
	TickUntil(Handle, [] { return false; }, Seconds);
}

// The value of header Name in the emulator's echo of a request ("headers": [["Name", "value"], ...]),
// found ignoring the letter case of the name; empty when absent.
std::string EchoedHeader(const std::string& Body, const std::string& Name)
{
	std::string Lower = Body;
	std::string Key = "\"" + Name + "\"";
	std::transform(Lower.begin(), Lower.end(), Lower.begin(), ::tolower);
	std::transform(Key.begin(), Key.end(), Key.begin(), ::tolower);
	const size_t At = Lower.find(Key);
	if (At == std::string::npos)
	{
		return std::string();
	}
	const size_t Open = Body.find('"', At + Key.size());
	const size_t Close = Body.find('"', Open + 1);
	return Open == std::string::npos || Close == std::string::npos ? std::string() : Body.substr(Open + 1, Close - Open - 1);
}

QNV_ZelkAccountId Account(uintptr_t Value)
{
	return reinterpret_cast<QNV_ZelkAccountId>(Value);
}

struct FDelivery
{
	std::vector<QNV_EResult> Results;
	bool bInsideCall = false;
};

TStrongPtr<FTestBackendTask> NewTask(const FEmulatorPlatform& Running, const char16_t* Route, FDelivery& Out,
	const char16_t* Service = u"TestService")
{
	FDelivery* Target = &Out;
	return MakeBackendTask<FTestBackendTask>(Running.Platform->AsShared(), FString(Route),
		FTestBackendTask::FCompletion([Target](QNV_EResult Result, int32) { Target->Results.push_back(Result); }), FString(Service));
}
} // namespace

TEST(PlatformTickAgainstEmulator, AUserTaskCarriesItsBearerTokenAndTheDefaultHeaders)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform();
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1, u"token-of-A");
		// Every line the request could write, to show the token is in none of them.
		for (FLogChannel* Channel : {&LogHttp, &LogQNV})
		{
			Channel->SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		}
		FCapturedLogLines Captured;

		FDelivery Plain;
		FDelivery Preset;
		FDelivery EmptyPreset;
		const TStrongPtr<FTestBackendTask> PlainTask = NewTask(Running, u"/test/echo", Plain);
		const TStrongPtr<FTestBackendTask> PresetTask = NewTask(Running, u"/test/echo", Preset);
		PresetTask->PresetUserAgent = FString(u"GameOwnAgent/1.0");
		const TStrongPtr<FTestBackendTask> EmptyPresetTask = NewTask(Running, u"/test/echo", EmptyPreset);
		EmptyPresetTask->bPresetEmptyUserAgent = true;
		Running.Tasks().AddUserAuthTask(Account(0x10), PlainTask);
		Running.Tasks().AddUserAuthTask(Account(0x10), PresetTask);
		Running.Tasks().AddUserAuthTask(Account(0x10), EmptyPresetTask);
		// Queueing runs nothing: results come only from later ticks.
		EXPECT_TRUE(Plain.Results.empty());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			return Plain.Results.size() + Preset.Results.size() + EmptyPreset.Results.size() == 3;
		}));
		EXPECT_EQ(Plain.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(PlainTask->HttpStatus, 200);

		const std::string Body = Utf8Of(PlainTask->ResponseBody);
		EXPECT_EQ(EchoedHeader(Body, "Authorization"), "Bearer token-of-A");
		const std::string UserAgent = Utf8Of(Running.Platform->GetUserAgent());
		EXPECT_FALSE(UserAgent.empty());
		EXPECT_EQ(EchoedHeader(Body, "User-Agent"), UserAgent);
		EXPECT_EQ(EchoedHeader(Body, "X-QNV-Version"), std::string(GSdkVersionText));
		EXPECT_EQ(EchoedHeader(Utf8Of(PresetTask->ResponseBody), "User-Agent"), "GameOwnAgent/1.0");
		EXPECT_EQ(EchoedHeader(Utf8Of(EmptyPresetTask->ResponseBody), "User-Agent"), UserAgent);

		// "QNV-" and three 22-character parts: machine and process, then the request's own.
		const std::string First = EchoedHeader(Body, "X-Zelk-Correlation-ID");
		const std::string Second = EchoedHeader(Utf8Of(PresetTask->ResponseBody), "X-Zelk-Correlation-ID");
		ASSERT_EQ(First.size(), 4u + 3u * 22u + 2u);
		ASSERT_EQ(Second.size(), First.size());
		EXPECT_EQ(First.substr(0, 4 + 22 + 1 + 22), Second.substr(0, 4 + 22 + 1 + 22));
		EXPECT_NE(First.substr(4 + 2 * 23), Second.substr(4 + 2 * 23));

		// The analytics event of the completed request: four attributes in order, the status a number.
		// (The SDK configuration's fetches came before it.)
		const FRecordingAnalytics* Analytics = ComponentAs<FRecordingAnalytics>(Running.Platform->GetAnalytics());
		ASSERT_NE(Analytics, nullptr);
		const auto TestServiceEvent = std::find_if(Analytics->Events.begin(), Analytics->Events.end(), [](const FRecordingAnalytics::FEvent& Candidate) {
			return Candidate.Attributes.Num() > 0 && Utf8Of(Candidate.Attributes[0].Value) == "TestService";
		});
		ASSERT_NE(TestServiceEvent, Analytics->Events.end());
		const FRecordingAnalytics::FEvent& Event = *TestServiceEvent;
		EXPECT_EQ(Utf8Of(Event.Name), "DEVERE.HTTP.Complete");
		ASSERT_EQ(Event.Attributes.Num(), 4);
		EXPECT_EQ(Utf8Of(Event.Attributes[0].Name), "ServiceName");
		EXPECT_EQ(Utf8Of(Event.Attributes[0].Value), "TestService");
		EXPECT_EQ(Utf8Of(Event.Attributes[1].Name), "OperationName");
		EXPECT_EQ(Utf8Of(Event.Attributes[2].Name), "HttpStatusCode");
		EXPECT_EQ(Utf8Of(Event.Attributes[2].Value), "200");
		EXPECT_EQ(Event.Attributes[2].Kind, EEventAttributeKind::JsonFragment);
		EXPECT_EQ(Utf8Of(Event.Attributes[3].Name), "StatusText");
		EXPECT_TRUE(Event.bCanExpire);
		EXPECT_EQ(Event.Routes, 0);

		QNV_Platform_Tick(Running.Handle);
		EXPECT_EQ(Captured.Text().find("token-of-A"), std::string::npos) << Captured.Text();
		StopPlatform(Running);
	});
}

TEST(PlatformTickAgainstEmulator, TasksOfOneKeyNeverOverlapAtTheBackend)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform();
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		const TMaybe<FInternedName> Key(FInternedName::FromAnsi("SameKey"));
		FDelivery A;
		FDelivery B;
		const TStrongPtr<FTestBackendTask> TaskA = NewTask(Running, u"/test/delay/0.3", A);
		const TStrongPtr<FTestBackendTask> TaskB = NewTask(Running, u"/test/delay/0.3", B);
		Running.Tasks().AddUserAuthTask(Account(0x10), TaskA, Key);
		Running.Tasks().AddUserAuthTask(Account(0x10), TaskB, Key);
		bool bOverlapped = false;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			bOverlapped |= TaskA->GetState() == EBackendTaskState::Running && TaskB->GetState() == EBackendTaskState::Running;
			return A.Results.size() + B.Results.size() == 2;
		}));
		EXPECT_FALSE(bOverlapped);
		EXPECT_EQ(A.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(B.Results, std::vector<QNV_EResult>{QNV_Success});
		// B went out only after A's answer came back: at least the route's delay later.
		EXPECT_GE(TaskB->GetStartTime() - TaskA->GetStartTime(), 0.3);
		StopPlatform(Running);
	});
}

// Requests that never get out (no base URL, a refused domain) complete once, with
// QNV_NoConnection, on a later tick, and never wait for the shutdown timeout.
TEST(PlatformTickAgainstEmulator, AnUnregisteredServiceCompletesWithNoConnection)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform();
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FCapturedLogLines Captured;
		FDelivery Out;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", Out, u"Foo"));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Out.Results.empty(); }, 1.5));
		EXPECT_EQ(Out.Results, std::vector<QNV_EResult>{QNV_NoConnection});
		EXPECT_TRUE(Captured.Contains("LogQNV: Warning: ZelkGamesPlatform::GetBaseURL(Foo) service name not found."));
		TickFor(Running.Handle, 0.2);
		EXPECT_EQ(Out.Results.size(), 1u);
		StopPlatform(Running);
	});
}

TEST(PlatformTickAgainstEmulator, ARefusedDomainCompletesWithNoConnection)
{
	EXPECT_SCENARIO([] {
		// The SDK configuration's own fetch is refused too: its documents never come, so the task
		// does not wait for them.
		FEmulatorPlatform Running = PlatformEmulatorSupport::StartPlatform({"TestService"}, "[HTTP]\nAllowedDomains=allowed.invalid\n", false);
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FDelivery Out;
		const TStrongPtr<FTestBackendTask> Task = NewTask(Running, u"/test/echo", Out);
		Task->bRequiresSdkConfig = false;
		Running.Tasks().AddUserAuthTask(Account(0x10), Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Out.Results.empty(); }, 1.5));
		EXPECT_EQ(Out.Results, std::vector<QNV_EResult>{QNV_NoConnection});
		StopPlatform(Running);
	});
}

TEST(PlatformTickAgainstEmulator, CancellingAHungRequestDeliversCanceledOnceAndNothingElse)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform();
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FDelivery Out;
		const TStrongPtr<FTestBackendTask> Task = NewTask(Running, u"/test/hang", Out);
		Running.Tasks().AddUserAuthTask(Account(0x10), Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Task->ProcessCalls == 1; }));
		TickFor(Running.Handle, 0.2);
		Running.Tasks().CancelAllTasks();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Out.Results.empty(); }, 5.0));
		TickFor(Running.Handle, 0.3);
		EXPECT_EQ(Out.Results, std::vector<QNV_EResult>{QNV_Canceled});
		EXPECT_EQ(Task->WillRetryNotices, 0);
		StopPlatform(Running);
	});
}

// The release waits the shipped 2 s for the hung task on the platform's clock: here one that moves
// a millisecond at every reading, so the wait is read back from the clock, not sat through. The
// flush of the hung request at QNV_Shutdown is the HTTP settings' (cut short here).
TEST(PlatformShutdownAgainstEmulator, AHungTaskIsDroppedAfterTheTimeoutWithoutItsCallback)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform("[HTTP]\nMaxFlushTimeSeconds=0.05\n");
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FDelivery Out;
		const TStrongPtr<FTestBackendTask> Task = NewTask(Running, u"/test/hang", Out);
		Running.Tasks().AddUserAuthTask(Account(0x10), Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Task->ProcessCalls == 1; }));
		FFakeClock::Step = 0.001;
		FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&FFakeClock::ReadAndStep);
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		// The wait plus the few readings around it.
		const double Waited = FFakeClock::Read() - 1000.0;
		EXPECT_GE(Waited, 2.0);
		EXPECT_LE(Waited, 2.05);
		EXPECT_TRUE(Out.Results.empty());
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}

// The release ends as soon as the task delivered, not at the end of its window: the window is the
// longest allowed (a minute) on a clock that moves a microsecond at every reading, so the window
// still has nearly all of its minute left when the answer comes after 0.3 s.
TEST(PlatformShutdownAgainstEmulator, ATaskFinishingInsideTheWindowDeliversWithinRelease)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform("[DEVERE]\nShutdownTimeoutSec=60\n");
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FDelivery Out;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/delay/0.3", Out));
		FFakeClock::Step = 0.000001;
		FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&FFakeClock::ReadAndStep);
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		EXPECT_LT(FFakeClock::Read() - 1000.0, 30.0);
		EXPECT_EQ(Out.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}

TEST(PlatformShutdownAgainstEmulator, AZeroTimeoutTicksNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform("[DEVERE]\nShutdownTimeoutSec=0\n");
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		FDelivery Out;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", Out));
		bool bPostedRan = false;
		Running.Tasks().PostToCallbackQueue([&bPostedRan] { bPostedRan = true; });
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		EXPECT_FALSE(bPostedRan);
		EXPECT_TRUE(Out.Results.empty());
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}

// The platform's tick and the operations around it, on the fake components and an injected clock:
// the large-tick line, retry updates paused in the background or offline, the P2P getter, the
// country and locale codes, the HTTP events, and when a finished task's request is freed.
#include "FakePlatformComponents.h"
#include "PlatformTestSupport.h"
#include "TestBackendTask.h"

#include <chrono>
#include <cstring>
#include <limits>

using namespace PlatformTest;
using namespace PlatformFakes;

namespace
{
class PlatformTickTest : public ::testing::Test
{
protected:
	TStrongPtr<FZelkGamesPlatform> Make(const QNV_Platform_Options& Options = ValidPlatformOptions())
	{
		return Create(Options, std::make_unique<FFakeComponentFactory>(Settings));
	}
	void TearDown() override { ReleasePlatform(Platform); }

	FScopedTestConfig Config{NoShutdownWaitConfig};
	std::shared_ptr<FFakeFactorySettings> Settings = std::make_shared<FFakeFactorySettings>();
	TStrongPtr<FZelkGamesPlatform> Platform;
};

TEST_F(PlatformTickTest, ALargeTickIsLoggedOnceAtVerbose)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	FScopedVerbosity Verbose(LogQNV, EVerbosity::Verbose);
	Platform->SetClock(&FFakeClock::Read);
	FCapturedLogLines Captured;
	FFakeClock::Advance(3.0);
	Platform->Tick();
	EXPECT_EQ(CountLinesContaining(Captured, "Large tick time detected"), 0) << Captured.Text();
	FFakeClock::Advance(3.5);
	Platform->Tick();
	Platform->Tick();
	EXPECT_EQ(CountLinesContaining(Captured, "Large tick time detected"), 1) << Captured.Text();
	EXPECT_TRUE(Captured.Contains("LogQNV: Verbose: Large tick time detected 3.5000")) << Captured.Text();
}

// A request whose start is refused completes, as failed, on the retry manager's next update: the
// updates stop in the suspended background and offline, and resume after.
TEST_F(PlatformTickTest, RetryUpdatesWaitWhileSuspendedOrOffline)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	struct FCase
	{
		const char* Name;
		QNV_EApplicationStatus Application;
		QNV_ENetworkStatus Network;
		bool bUpdates;
	};
	const FCase Cases[] = {
		{"foreground online", QNV_AS_Foreground, QNV_NS_Online, true},
		{"suspended", QNV_AS_BackgroundSuspended, QNV_NS_Online, false},
		{"offline", QNV_AS_Foreground, QNV_NS_Offline, false},
		{"constrained background online", QNV_AS_BackgroundConstrained, QNV_NS_Online, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		ASSERT_EQ(Platform->SetApplicationStatus(Case.Application), QNV_Success);
		ASSERT_EQ(Platform->SetNetworkStatus(Case.Network), QNV_Success);
		const TStrongPtr<IHttpRequest> Request = Platform->CreateHttpRequest(FString(u"TestService"), FString(u"Test"));
		ASSERT_TRUE(Request);
		int32 Completions = 0;
		Request->OnProcessRequestComplete().BindLambda(
			[&Completions](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool bOk) {
				EXPECT_FALSE(bOk);
				++Completions;
			});
		Request->SetURL(FString(u"NOT YET IMPLEMENTED/route"));
		Request->SetVerb(FString(u"GET"));
		Request->ProcessRequest();
		Platform->Tick();
		Platform->Tick();
		EXPECT_EQ(Completions, Case.bUpdates ? 1 : 0);
		ASSERT_EQ(Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
		ASSERT_EQ(Platform->SetNetworkStatus(QNV_NS_Online), QNV_Success);
		Platform->Tick();
		EXPECT_EQ(Completions, 1);
	}
}

TEST_F(PlatformTickTest, TheP2PComponentIsMadeOnceAndReplaysTheLogins)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	FFakeAuthClient* Auth = ComponentAs<FFakeAuthClient>(Platform->GetAuth());
	FFakeConnectClient* Connect = ComponentAs<FFakeConnectClient>(Platform->GetConnect());
	const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(uintptr_t{0x10});
	const QNV_ProductUserId User = reinterpret_cast<QNV_ProductUserId>(uintptr_t{0x20});
	const QNV_ProductUserId LoggedOut = reinterpret_cast<QNV_ProductUserId>(uintptr_t{0x30});
	Auth->SetAccount(Account, 1);
	Connect->SetProductUser(User, u"pu", 60.0, 2);
	Connect->SetProductUser(LoggedOut, u"pu", 60.0, 1);
	const int32 ComponentsBefore = Platform->GetComponents().Num();

	void* const Handle = Platform->GetP2PInterface();
	ASSERT_NE(Handle, nullptr);
	EXPECT_EQ(Platform->GetP2PInterface(), Handle);
	EXPECT_EQ(Settings->P2PCreateCalls, 1);
	EXPECT_EQ(Platform->GetComponents().Num(), ComponentsBefore + 1);
	const FFakeP2PClient* P2P = ComponentAs<FFakeP2PClient>(*static_cast<TStrongPtr<IComponent>*>(Handle));
	ASSERT_NE(P2P, nullptr);
	ASSERT_EQ(P2P->AuthReplays.size(), 1u);
	EXPECT_EQ(P2P->AuthReplays[0].Account, Account);
	EXPECT_EQ(P2P->AuthReplays[0].Previous, 0);
	EXPECT_EQ(P2P->AuthReplays[0].Current, 2);
	ASSERT_EQ(P2P->ConnectReplays.size(), 1u);
	EXPECT_EQ(P2P->ConnectReplays[0].User, User);
}

// A release from code that a component's tick runs (an application callback): the component is
// not destroyed under its own Tick, and goes once that Tick has returned.
TEST_F(PlatformTickTest, AShutdownInsideAComponentsTickKeepsItUntilItsTickReturns)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	void* const Handle = Platform->GetP2PInterface();
	ASSERT_NE(Handle, nullptr);
	const TStrongPtr<IComponent>& Member = *static_cast<TStrongPtr<IComponent>*>(Handle);
	FFakeP2PClient* const P2P = ComponentAs<FFakeP2PClient>(Member);
	ASSERT_NE(P2P, nullptr);
	TWeakRef<IComponent> Weak;
	Weak = Member;
	bool bAliveAfterShutdown = false;
	int32 ShutdownCallsSeen = 0;
	P2P->OnTick = [&] {
		if (Platform->GetComponents().IsEmpty())
		{
			return;
		}
		Platform->Shutdown();
		bAliveAfterShutdown = Weak.Acquire().IsValid();
		// The component's own state is still there to read.
		ShutdownCallsSeen = P2P->ShutdownCalls;
	};
	Platform->Tick();
	EXPECT_TRUE(bAliveAfterShutdown);
	EXPECT_EQ(ShutdownCallsSeen, 1);
	EXPECT_FALSE(Weak.Acquire().IsValid()) << "the component outlived the tick it was released in";
	EXPECT_TRUE(Platform->GetComponents().IsEmpty());
	Platform->Tick();
}

TEST_F(PlatformTickTest, AP2PComponentThatFailsInitIsShutDownAndNeverTriedAgain)
{
	Settings->bFailP2PInit = true;
	Platform = Make();
	ASSERT_TRUE(Platform);
	EXPECT_EQ(Platform->GetP2PInterface(), nullptr);
	EXPECT_EQ(Platform->GetP2PInterface(), nullptr);
	EXPECT_EQ(Settings->P2PCreateCalls, 1);
}

TEST_F(PlatformTickTest, NoP2PBeforeInitOrAfterShutdown)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	Platform->Shutdown();
	EXPECT_EQ(Platform->GetP2PInterface(), nullptr);
	EXPECT_EQ(Settings->P2PCreateCalls, 0);
}

TEST_F(PlatformTickTest, CountryAndLocaleCodes)
{
	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.OverrideCountryCode = "SE";
	Platform = Make(Options);
	ASSERT_TRUE(Platform);
	const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(uintptr_t{0x10});
	char Buffer[16] = {};
	int32_t Length = sizeof(Buffer);

	EXPECT_EQ(Platform->GetOverrideCountryCode(Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "SE");
	EXPECT_EQ(Length, 3);
	EXPECT_EQ(Platform->GetOverrideCountryCode(Buffer, nullptr), QNV_InvalidParameters);
	Length = 2;
	EXPECT_EQ(Platform->GetOverrideCountryCode(Buffer, &Length), QNV_LimitExceeded);
	EXPECT_EQ(Length, 3);

	EXPECT_EQ(Platform->SetOverrideCountryCode("ABCDE"), QNV_LimitExceeded);
	// The options checker's own answer for a missing text.
	EXPECT_EQ(Platform->SetOverrideCountryCode(nullptr), ValidateStringParameter(nullptr, u"CountryCode", 1, 4));
	EXPECT_NE(Platform->SetOverrideCountryCode(nullptr), QNV_Success);
	Length = sizeof(Buffer);
	EXPECT_EQ(Platform->GetOverrideCountryCode(Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "SE");

	// No override and no account locale: nothing known.
	Length = sizeof(Buffer);
	EXPECT_EQ(Platform->GetActiveLocaleCode(Account, Buffer, &Length), QNV_NotFound);
	FFakeAuthClient* Auth = ComponentAs<FFakeAuthClient>(Platform->GetAuth());
	Auth->SetAccount(Account, 1);
	Auth->Find(Account)->Locale = FString(u"sv-SE");
	EXPECT_EQ(Platform->GetActiveLocaleCode(Account, Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "sv-SE");

	// The override wins; changing only its letter case broadcasts nothing; null clears it.
	std::vector<std::string> Broadcasts;
	TStrongPtr<FSubscriptionBroker> Broker = Platform->GetSubscriptionBroker();
	Broker->AddListener<FOverrideLocaleChanged>(
		[&Broadcasts](const FOverrideLocaleChanged& Event) { Broadcasts.push_back(Utf8Of(Event.LocaleCode)); });
	EXPECT_EQ(Platform->SetOverrideLocaleCode("en-US"), QNV_Success);
	EXPECT_EQ(Platform->SetOverrideLocaleCode("EN-us"), QNV_Success);
	Length = sizeof(Buffer);
	EXPECT_EQ(Platform->GetActiveLocaleCode(Account, Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "en-US");
	EXPECT_EQ(Platform->SetOverrideLocaleCode("abcdefghij"), QNV_LimitExceeded);
	EXPECT_EQ(Platform->SetOverrideLocaleCode(nullptr), QNV_Success);
	EXPECT_EQ(Broadcasts, (std::vector<std::string>{"en-US", ""}));
}

TEST_F(PlatformTickTest, TheHttpEventsGoToTheAnalyticsComponent)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	Platform->RecordHttpRetryEvent(FString(u"TestService"), FString(u"Op"));
	Platform->RecordHttpCompleteEvent(FString(u"TestService"), FString(u"Op"), 404, FString(u"not_found"));
	const FRecordingAnalytics* Analytics = ComponentAs<FRecordingAnalytics>(Platform->GetAnalytics());
	ASSERT_NE(Analytics, nullptr);
	ASSERT_EQ(Analytics->Events.size(), 2u);
	EXPECT_EQ(Utf8Of(Analytics->Events[0].Name), "DEVERE.HTTP.Retry");
	ASSERT_EQ(Analytics->Events[0].Attributes.Num(), 2);
	EXPECT_EQ(Utf8Of(Analytics->Events[1].Name), "DEVERE.HTTP.Complete");
	ASSERT_EQ(Analytics->Events[1].Attributes.Num(), 4);
	EXPECT_EQ(Utf8Of(Analytics->Events[1].Attributes[2].Value), "404");
	EXPECT_EQ(Utf8Of(Analytics->Events[1].Attributes[3].Value), "not_found");
}

// Complete events follow one another with values of every length and sign; one recorded from
// inside the analytics component while another is out carries its own values and leaves the
// other's alone.
TEST_F(PlatformTickTest, EachHttpCompleteEventCarriesItsOwnFourAttributesInOrder)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	FRecordingAnalytics* Analytics = ComponentAs<FRecordingAnalytics>(Platform->GetAnalytics());
	ASSERT_NE(Analytics, nullptr);
	const struct
	{
		const char16_t* Service;
		const char16_t* Operation;
		int32 Status;
		const char16_t* Text;
		const char* StatusJson;
	} Cases[] = {
		{u"TestService", u"Op", 200, u"success", "200"},
		{u"AVeryMuchLongerServiceNameThanBefore", u"", -1, u"failure", "-1"},
		{u"S", u"AnotherOperation", 0, u"", "0"},
		{u"TestService", u"Op", std::numeric_limits<int32>::min(), u"success", "-2147483648"},
	};
	const auto Expect = [](const FRecordingAnalytics::FEvent& Event, const auto& Case) {
		EXPECT_EQ(Utf8Of(Event.Name), "DEVERE.HTTP.Complete");
		ASSERT_EQ(Event.Attributes.Num(), 4);
		const char* Names[] = {"ServiceName", "OperationName", "HttpStatusCode", "StatusText"};
		const std::string Values[] = {Utf8Of(FString(Case.Service)), Utf8Of(FString(Case.Operation)), Case.StatusJson,
			Utf8Of(FString(Case.Text))};
		for (int32 Index = 0; Index < 4; ++Index)
		{
			EXPECT_EQ(Utf8Of(Event.Attributes[Index].Name), Names[Index]);
			EXPECT_EQ(Utf8Of(Event.Attributes[Index].Value), Values[Index]);
			EXPECT_EQ(Event.Attributes[Index].Kind, Index == 2 ? EEventAttributeKind::JsonFragment : EEventAttributeKind::String);
		}
		EXPECT_TRUE(Event.bCanExpire);
		EXPECT_EQ(Event.Routes, 0);
	};
	for (const auto& Case : Cases)
	{
		Analytics->Events.clear();
		Platform->RecordHttpCompleteEvent(FString(Case.Service), FString(Case.Operation), Case.Status, FString(Case.Text));
		ASSERT_EQ(Analytics->Events.size(), 1u);
		Expect(Analytics->Events[0], Case);
	}

	Analytics->Events.clear();
	bool bNested = false;
	Analytics->OnRecord = [&] {
		if (!bNested)
		{
			bNested = true;
			Platform->RecordHttpCompleteEvent(FString(Cases[1].Service), FString(Cases[1].Operation), Cases[1].Status,
				FString(Cases[1].Text));
		}
	};
	Platform->RecordHttpCompleteEvent(FString(Cases[2].Service), FString(Cases[2].Operation), Cases[2].Status, FString(Cases[2].Text));
	Platform->RecordHttpCompleteEvent(FString(Cases[0].Service), FString(Cases[0].Operation), Cases[0].Status, FString(Cases[0].Text));
	Analytics->OnRecord = nullptr;
	ASSERT_EQ(Analytics->Events.size(), 3u);
	Expect(Analytics->Events[0], Cases[1]);
	Expect(Analytics->Events[1], Cases[2]);
	Expect(Analytics->Events[2], Cases[0]);
}

TEST_F(PlatformTickTest, AnUnknownServiceGetsTheWarningOncePerCall)
{
	Platform = Make();
	ASSERT_TRUE(Platform);
	FCapturedLogLines Captured;
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(FString(u"Foo"), FString(u"Op"))), "");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(FString(u"Foo"), FString(u"Op"))), "");
	EXPECT_EQ(CountLinesContaining(Captured, "ZelkGamesPlatform::GetBaseURL(Foo) service name not found."), 2);
}
// A finished task's request (the retrying wrapper and the HTTP request under it) outlives the tick
// that finished the task and the one that delivers its callback, while no other request is out; it
// is freed on the tick after those, or by the platform's shutdown, whichever comes first.
TEST_F(PlatformTickTest, AFinishedTasksRequestIsFreedTwoTicksLaterOrAtShutdown)
{
	for (const bool bShutDownAfterCallback : {false, true})
	{
		SCOPED_TRACE(bShutDownAfterCallback ? "shut down after the callback" : "ticked on");
		Platform = Make();
		ASSERT_TRUE(Platform);
		FFakeAuthClient* Auth = ComponentAs<FFakeAuthClient>(Platform->GetAuth());
		FRecordingAnalytics* Analytics = ComponentAs<FRecordingAnalytics>(Platform->GetAnalytics());
		ASSERT_TRUE(Auth && Analytics);
		const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(static_cast<uintptr_t>(0x10));
		Auth->SetAccount(Account, 1);
		std::vector<QNV_EResult> Results;
		// An unknown service: the start is refused and the task finishes in the same tick.
		const TStrongPtr<FTestBackendTask> Task = MakeBackendTask<FTestBackendTask>(Platform->AsShared(), FString(u"/route"),
			FTestBackendTask::FCompletion([&Results](QNV_EResult Result, int32) { Results.push_back(Result); }), FString(u"Foo"));
		Task->bRequiresSdkConfig = false;
		// The complete event is recorded inside the task's handler, while the task holds its request.
		TWeakRef<IHttpRequest> Request;
		Analytics->OnRecord = [&Request, &Task] { Request = Task->GetRequest(); };
		Platform->GetTaskManagerIfAny()->AddUserAuthTask(Account, Task);

		Platform->Tick();
		ASSERT_TRUE(Task->IsDone());
		EXPECT_FALSE(Task->GetRequest());
		EXPECT_TRUE(Request.Acquire());
		Platform->Tick();
		EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_NoConnection});
		EXPECT_TRUE(Request.Acquire());
		if (bShutDownAfterCallback)
		{
			ReleasePlatform(Platform);
		}
		else
		{
			Platform->Tick();
		}
		EXPECT_FALSE(Request.Acquire());
		EXPECT_EQ(Results.size(), 1u);
		ReleasePlatform(Platform);
	}
}

// A release with a task that cannot finish waits out "ShutdownTimeoutSec", ticking so that what
// does finish still reaches the game inside the call; the wait gives the processor up between the
// ticks rather than running them back to back for the whole time.
TEST(PlatformShutdownWait, ATaskThatCannotFinishIsWaitedForWithoutSpinning)
{
	constexpr double TimeoutSeconds = 0.3;
	FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.3\n"};
	ASSERT_TRUE(Config.IsOwned());
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>(std::make_shared<FFakeFactorySettings>()));
	ASSERT_TRUE(Platform);
	void* const Handle = Platform->GetP2PInterface();
	ASSERT_NE(Handle, nullptr);
	FFakeP2PClient* P2P = ComponentAs<FFakeP2PClient>(*static_cast<TStrongPtr<IComponent>*>(Handle));
	ASSERT_NE(P2P, nullptr);
	int32 Ticks = 0;
	P2P->OnTick = [&Ticks] { ++Ticks; };
	// Offline: a task that needs the network waits for it.
	ASSERT_EQ(Platform->SetNetworkStatus(QNV_NS_Offline), QNV_Success);
	int32 Completions = 0;
	const TStrongPtr<FTestBackendTask> Task = MakeBackendTask<FTestBackendTask>(Platform->AsShared(), FString(u"/route"),
		FTestBackendTask::FCompletion([&Completions](QNV_EResult, int32) { ++Completions; }));
	Task->bRequiresSdkConfig = false;
	Task->bRequiresNetwork = true;
	Platform->GetTaskManagerIfAny()->AddClientAuthTask(Task);
	ASSERT_TRUE(Platform->GetTaskManagerIfAny()->HasPendingWork());

	const auto Start = std::chrono::steady_clock::now();
	ReleasePlatform(Platform);
	const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	EXPECT_GE(Waited, TimeoutSeconds);
	EXPECT_EQ(Completions, 0);
	EXPECT_GT(Ticks, 0);
	// At most a tick per millisecond of the wait (with room for the release's own): ticks back to
	// back run tens of thousands of times in that time.
	EXPECT_LE(Ticks, static_cast<int32>(Waited * 1000.0) + 10) << "over " << Waited << " s";
}
} // namespace

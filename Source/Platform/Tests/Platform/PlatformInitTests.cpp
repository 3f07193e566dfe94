// The platform's Init: the boot lines, the component set through the interface getters, the order
// in which the factory is asked, a refused or failing component, login-status forwarding and the
// shutdown of what was built.
#include "PlatformTestSupport.h"
#include "FakePlatformComponents.h"
#include "AuthClient.h"

#include "Linux/PlatformTexts.h"
#include "Misc/SdkVersion.h"
#include "Platform/StubComponents.h"

using namespace PlatformTest;

namespace
{
// A component whose Init fails; it records its shutdowns.
class FFailingInitComponent final : public IComponent
{
public:
	// The counter belongs to the caller and must outlive the component. The test declares its int
	// ahead of the factory, so reverse destruction order keeps it valid.
	explicit FFailingInitComponent(int* InShutdowns)
		: Shutdowns(InShutdowns)
	{
	}
	// Returning false is the whole failure: the platform then has to shut this component down and
	// refuse the creation.
	bool Init(const TStrongPtr<IPlatformInterface>&) override { return false; }
	void Shutdown() override { ++*Shutdowns; }
	FString GetName() const override { return FString(u"FailingInit"); }

private:
	// Not owned. The count lives outside the component so that it can still be read after the
	// component is gone.
	int* Shutdowns;
};

// A component that counts its shutdowns and sees the login-status changes the platform forwards.
class FCountingComponent final : public IComponent
{
public:
	FString GetName() const override { return FString(u"Counting"); }
	void Shutdown() override { ++Shutdowns; }
	// Keeps the previous and current status as a pair, in call order, and leaves the account id
	// out, so a test can compare the full history with one expected vector.
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override
	{
		Changes.push_back({Previous, Current});
	}

	// Read by the tests through a strong pointer of their own after the platform has been released
	// or refused.
	int Shutdowns = 0;
	std::vector<std::pair<int32, int32>> Changes;
};

// Overrides the Stats step alone. The other steps keep the inherited behaviour, so a platform
// built with this factory still gets the real FAuthClient.
class FFactoryWithComponent final : public IComponentFactory
{
public:
	// Stands in for the Stats component.
	TStrongPtr<IComponent> Stats;
	// Returning true reports the step as done; the platform then initializes what Out holds, so a
	// component with a failing Init gets past this point and is refused later.
	bool CreateStats(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = Stats;
		return true;
	}
};

// Builds a counting Stats component and refuses the Lobby, which comes after it.
class FFactoryRefusingLobby final : public IComponentFactory
{
public:
	TStrongPtr<IComponent> Stats;
	// Runs before CreateLobby, so a counting component is already part of the platform when the
	// refusal comes.
	bool CreateStats(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = Stats;
		return true;
	}
	// False with Out left untouched is a refusal by the factory itself, unlike a component that is
	// built and then fails its Init.
	bool CreateLobby(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>&) override { return false; }
};

// The 29 steps of a creation with key and RTC options. Telemetry is missing here because it
// depends on the version; the order test inserts it after Metrics. A step added to or moved within
// the platform's creation has to be changed here too.
const std::vector<std::string> FullOrder = {"Analytics", "Overlay", "RateLimiter", "Metrics", "SDKConfig", "Auth", "Connect", "Ecom", "UI",
	"ZelkMessaging", "ConnectMessaging", "Presence", "Friend", "Sessions", "UserInfo", "PlayerDataStorage", "TitleStorage",
	"Achievements", "Stats", "Leaderboards", "Reports", "Sanctions", "PVQ", "RTC", "RTCAdmin", "Lobby", "ProgressionSnapshot",
	"CustomInvites", "Sanitizer"};
} // namespace

TEST(PlatformInit, BootLinesComeFirstAndSecondAroundTheChecks)
{
	// Declared first and therefore destroyed last, so the configuration stays in place while the
	// platform and the log capture are alive.
	FScopedTestConfig Config{NoShutdownWaitConfig};
	QNV_Platform_Options Options = ValidPlatformOptions();
	// Two bits, which the properties line below spells out as LoadingInEditor+DisableOverlay.
	Options.Flags = 0x3;
	// The capture has to start before Create, because both boot lines are written during creation.
	FCapturedLogLines Captured;
	TStrongPtr<FZelkGamesPlatform> Platform = Create(Options);
	ASSERT_TRUE(Platform);
	const std::vector<std::string> Lines = Captured.Lines();
	// Stops the test here if a line is missing, since the entries 0 and 1 are indexed below.
	ASSERT_GE(Lines.size(), 2u);
	const std::string Version(GSdkVersionText);
	// rfind with start position 0 matches at the beginning of the line and nowhere else. The time
	// that follows changes with each run, so the comparison ends before it.
	EXPECT_EQ(Lines[0].rfind("LogQNV: Log: [Boot] DEVERE Version " + Version + " booting at ", 0), 0u) << Lines[0];
	EXPECT_NE(Lines[0].find("Z using C"), std::string::npos) << Lines[0];
	// Read from the running system, so the expected texts fit whichever machine runs the test.
	const std::string Release = Utf8Of(GetOperatingSystemVersion());
	// The whole line is compared, which fixes the order of the properties as well as their values.
	EXPECT_EQ(Lines[1], "LogQNV: Log: [Boot] DEVERE Platform Properties [OS=Linux/" + Release
						   + ", ClientId=client-id, ProductId=product-1, SandboxId=sandbox-1, DeploymentId=deployment-1, "
							 "ProductName=Platform Tests, ProductVersion=2.0, IsServer=false, Flags=LoadingInEditor+DisableOverlay]");
	EXPECT_EQ(Utf8Of(Platform->GetUserAgent()), "QNV-SDK/" + Version + " (Linux/" + Release + ") Platform Tests/2.0");
	EXPECT_EQ(Utf8Of(Platform->GetPlatformName()), "Linux");
	ReleasePlatform(Platform);

	// Only the reserved bit: no named flag.
	Options.Flags = 0x8;
	FCapturedLogLines Second;
	Platform = Create(Options);
	EXPECT_TRUE(Second.HasLineContaining("IsServer=false, Flags=None]")) << Second.Text();
	ReleasePlatform(Platform);

	// Refused options: the first line only.
	Options.ApiVersion = 0;
	FCapturedLogLines Refused;
	// Version 0 is refused between the two boot lines: the first is already written, the
	// properties line is not reached.
	EXPECT_FALSE(Create(Options));
	EXPECT_EQ(CountLinesContaining(Refused, "[Boot]"), 1);
	EXPECT_FALSE(Refused.HasLineContaining("Platform Properties"));
}

TEST(PlatformInit, AtWarningNeitherBootLineIsWritten)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// Both boot lines are written at Log level, as their prefix shows, so the Warning threshold
	// drops them while the creation itself goes on as before.
	FScopedVerbosity Level(LogQNV, EVerbosity::Warning);
	FCapturedLogLines Captured;
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	EXPECT_FALSE(Captured.HasLineContaining("[Boot]")) << Captured.Text();
	ReleasePlatform(Platform);
}

TEST(PlatformInit, PlatformNameOverrideChangesThePlatformNameOnly)
{
	// The first row spells out the pair type, from which the list type is deduced; the second is
	// converted to it. An override that is present but empty counts as no override and leaves the
	// name at Linux.
	for (const auto& [Ini, Expected] : {std::pair<const char16_t*, const char*>{u"[SDKConfig]\nk=v\n[DEVERE]\nPlatformNameOverride=Arcade\n", "Arcade"},
			 {u"[SDKConfig]\nk=v\n[DEVERE]\nPlatformNameOverride=\n", "Linux"}})
	{
		FScopedTestConfig Config(Ini);
		ASSERT_TRUE(Config.IsOwned());
		FCapturedLogLines Captured;
		TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		EXPECT_EQ(Utf8Of(Platform->GetPlatformName()), Expected);
		// Holds for both rows: the OS property in the boot line does not follow the override.
		EXPECT_TRUE(Captured.HasLineContaining("[OS=Linux/")) << Captured.Text();
		ReleasePlatform(Platform);
	}
}

TEST(PlatformInit, TheFactoryIsAskedInCreationOrder)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	struct FCase
	{
		const char* Name;
		int32 Version;
		bool bKey;
		bool bRtc;
		// Steps of FullOrder that the platform must not ask the factory for in this case.
		std::vector<std::string> Skipped;
		bool bTelemetry;
	};
	// The options store a pointer to this struct, so it is declared outside the loop and outlives
	// each creation.
	const QNV_Platform_RTCOptions Rtc{1};
	// The storages need a key from version 10 on but not at version 9, RTC needs its options, and
	// version 4 adds telemetry. From the 29 steps this leaves 29, 25 and 27 calls, and 27 + 1 = 28
	// for version 4.
	const std::vector<FCase> Cases = {
		{"version 12 with key and RTC", 12, true, true, {}, false},
		{"version 10 without key", 10, false, false, {"PlayerDataStorage", "TitleStorage", "RTC", "RTCAdmin"}, false},
		{"version 9 without key", 9, false, false, {"RTC", "RTCAdmin"}, false},
		{"version 4 builds telemetry", 4, false, false, {"RTC", "RTCAdmin"}, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		QNV_Platform_Options Options = ValidPlatformOptions(Case.Version);
		Options.EncryptionKey = Case.bKey ? "00112233" : nullptr;
		Options.RTCOptions = Case.bRtc ? &Rtc : nullptr;
		// Shared with the factory, which is moved into Create; the test keeps its own reference to
		// read the log afterwards.
		auto Log = std::make_shared<FRecordingFactory::FLog>();
		TStrongPtr<FZelkGamesPlatform> Platform = Create(Options, std::make_unique<FRecordingFactory>(Log));
		ASSERT_TRUE(Platform);
		std::vector<std::string> Expected;
		for (const std::string& Step : FullOrder)
		{
			// Leaving out skipped steps keeps the relative order of the others, so each case is
			// checked against the same master order.
			if (std::find(Case.Skipped.begin(), Case.Skipped.end(), Step) == Case.Skipped.end())
			{
				Expected.push_back(Step);
			}
			// Places Telemetry directly after Metrics and before SDKConfig.
			if (Step == "Metrics" && Case.bTelemetry)
			{
				Expected.push_back("Telemetry");
			}
		}
		// Comparing whole vectors catches a missing step, an extra one and a changed order alike.
		EXPECT_EQ(Log->Created, Expected);
		// The overlay is asked for, and this platform builds none.
		EXPECT_FALSE(Platform->GetOverlay());
		// One less than the steps asked for, because the overlay step yields no component: 29
		// calls give 28 components in the first case.
		EXPECT_EQ(Platform->GetComponents().Num(), static_cast<int32>(Expected.size()) - 1);
		ReleasePlatform(Platform);
	}
}

TEST(PlatformInit, TheGettersShowWhichComponentsExist)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	const QNV_Platform_RTCOptions Rtc{1};

	QNV_Platform_Options Version10 = ValidPlatformOptions(10);
	// Neither a key nor RTC options are set in this test for version 10, so both storages and RTC
	// are expected to be absent.
	TStrongPtr<FZelkGamesPlatform> Platform = Create(Version10);
	ASSERT_TRUE(Platform);
	EXPECT_EQ(Platform->GetPlayerDataStorageInterface(), nullptr);
	EXPECT_EQ(Platform->GetTitleStorageInterface(), nullptr);
	EXPECT_EQ(Platform->GetRTCInterface(), nullptr);
	// Mods has no step in FullOrder, so its handle stays null.
	EXPECT_EQ(Platform->GetModsInterface(), nullptr);
	EXPECT_FALSE(Platform->GetTelemetry());
	EXPECT_NE(Platform->GetAuthInterface(), nullptr);
	EXPECT_NE(Platform->GetCustomInvitesInterface(), nullptr);
	ReleasePlatform(Platform);

	QNV_Platform_Options Version9 = ValidPlatformOptions(9);
	// The variable can be reused because ReleasePlatform leaves it empty, as the last check of
	// this test confirms.
	Platform = Create(Version9);
	ASSERT_TRUE(Platform);
	EXPECT_NE(Platform->GetPlayerDataStorageInterface(), nullptr);
	EXPECT_NE(Platform->GetTitleStorageInterface(), nullptr);
	ReleasePlatform(Platform);

	QNV_Platform_Options Version11 = ValidPlatformOptions(11);
	Version11.RTCOptions = &Rtc;
	Platform = Create(Version11);
	ASSERT_TRUE(Platform);
	void* const RtcHandle = Platform->GetRTCInterface();
	EXPECT_NE(RtcHandle, nullptr);
	EXPECT_NE(Platform->GetRTCAdminInterface(), nullptr);
	EXPECT_TRUE(Platform->GetRTCOptions().HasValue());
	// A handle is the address of the member that holds the component.
	EXPECT_EQ(static_cast<TStrongPtr<IComponent>*>(RtcHandle)->Get(), Platform->GetRTC().Get());
	ReleasePlatform(Platform);
	EXPECT_FALSE(Platform);
}

// The frame names no service module: the default factory builds the Auth and Connect components
// with the functions their modules registered at start, and without one it builds none and says
// why.
TEST(PlatformInit, TheDefaultFactoryBuildsTheComponentItsServiceModuleRegistered)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// Remembered so that the real functions can be registered again once the test has replaced and
	// removed them.
	const FComponentFactoryFunction Registered = FindComponentFactoryFunction(EFactoryComponent::Auth);
	ASSERT_NE(Registered, nullptr) << "the Auth module registers itself during static start-up";
	const FComponentFactoryFunction RegisteredConnect = FindComponentFactoryFunction(EFactoryComponent::Connect);
	ASSERT_NE(RegisteredConnect, nullptr) << "the Connect module registers itself during static start-up";
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	// The cast tells the real client from the fake that takes its place further down; Connect is
	// told apart by its name.
	EXPECT_NE(dynamic_cast<FAuthClient*>(Platform->GetAuth().Get()), nullptr);
	EXPECT_EQ(Platform->GetConnect()->GetName(), FString(u"ConnectClient"));
	ReleasePlatform(Platform);

	// A module registered later replaces the component.
	static int32 Calls = 0;
	{
		// The registration outlasts this object: the block ends before Create runs, and the fakes
		// are still used. Calls is static, so the lambda can count without a capture.
		const FComponentFactoryRegistration Replacing(EFactoryComponent::Auth, [](const TStrongPtr<IPlatformInterface>& For) {
			++Calls;
			EXPECT_TRUE(For);
			return TStrongPtr<IComponent>(MakeStrong<PlatformFakes::FFakeAuthClient>());
		});
		const FComponentFactoryRegistration Connect(EFactoryComponent::Connect, [](const TStrongPtr<IPlatformInterface>&) {
			return TStrongPtr<IComponent>(MakeStrong<PlatformFakes::FFakeConnectClient>());
		});
	}
	Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	// The function runs once per creation and not at the time of registration.
	EXPECT_EQ(Calls, 1);
	EXPECT_NE(dynamic_cast<PlatformFakes::FFakeAuthClient*>(Platform->GetAuth().Get()), nullptr);
	EXPECT_NE(dynamic_cast<PlatformFakes::FFakeConnectClient*>(Platform->GetConnect().Get()), nullptr);
	ReleasePlatform(Platform);
	{
		// Registering null takes the Connect function away. Auth is still served by the fake, so
		// Connect is the one missing.
		const FComponentFactoryRegistration Connect(EFactoryComponent::Connect, nullptr);
	}
	FCapturedLogLines WithoutConnect;
	// A missing service component refuses the whole platform; it is not merely left out of the
	// set.
	EXPECT_FALSE(Create(ValidPlatformOptions()));
	EXPECT_TRUE(WithoutConnect.Contains(
		"LogQNV: Error: No Connect component: its service module is not linked into this program or could not build it."))
		<< WithoutConnect.Text();
	// Put back before Auth is removed, so the next refusal has a single cause.
	const FComponentFactoryRegistration RestoredConnect(EFactoryComponent::Connect, RegisteredConnect);

	{
		const FComponentFactoryRegistration None(EFactoryComponent::Auth, nullptr);
	}
	FCapturedLogLines Captured;
	EXPECT_FALSE(Create(ValidPlatformOptions()));
	EXPECT_TRUE(Captured.Contains(
		"LogQNV: Error: No Auth component: its service module is not linked into this program or could not build it."))
		<< Captured.Text();
	// Registrations are shared by the whole process. Without this line, later tests that use the
	// default factory could not create a platform.
	const FComponentFactoryRegistration Restored(EFactoryComponent::Auth, Registered);
}

TEST(PlatformInit, ARefusedComponentEndsCreationAndNothingAfterItIsBuilt)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	auto Log = std::make_shared<FRecordingFactory::FLog>();
	FCapturedLogLines Captured;
	// The second argument names the step that the recording factory refuses.
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<FRecordingFactory>(Log, "Analytics"));
	EXPECT_FALSE(Platform);
	// The refused step is logged too, since the factory records the request before it answers;
	// Overlay, next in order, is absent.
	EXPECT_EQ(Log->Created, std::vector<std::string>{"Analytics"});
	// The error names the platform member that would hold the component, not the factory step.
	EXPECT_TRUE(Captured.Contains("LogQNV: Error: Component 'AnalyticsClientPtr' failed to initialize")) << Captured.Text();

	// A later refusal: the components before it are shut down once each, in reverse order.
	auto LaterLog = std::make_shared<FRecordingFactory::FLog>();
	FCapturedLogLines Later;
	Platform = Create(ValidPlatformOptions(), std::make_unique<FRecordingFactory>(LaterLog, "Lobby"));
	EXPECT_FALSE(Platform);
	// ProgressionSnapshot, CustomInvites and Sanitizer would follow Lobby; with Lobby as the last
	// entry, none of them was asked for.
	EXPECT_EQ(LaterLog->Created.back(), "Lobby");
	EXPECT_TRUE(Later.Contains("LogQNV: Error: Component 'LobbyClientPtr' failed to initialize")) << Later.Text();
	// The dangling warning is for components that someone else still holds. Here the platform held
	// the last references.
	EXPECT_EQ(CountLinesContaining(Later, "was dangling"), 0) << Later.Text();

	// Creation runs the platform's shutdown twice; each component still ends once.
	auto Refusing = std::make_unique<FFactoryRefusingLobby>();
	// The test keeps a reference of its own, because the factory is moved away and the count is
	// read after the failed creation.
	TStrongPtr<FCountingComponent> Counting = MakeStrong<FCountingComponent>();
	Refusing->Stats = Counting;
	EXPECT_FALSE(Create(ValidPlatformOptions(), std::move(Refusing)));
	EXPECT_EQ(Counting->Shutdowns, 1);
}

TEST(PlatformInit, AComponentWhoseInitFailsIsShutDownAtOnce)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	int Shutdowns = 0;
	auto Factory = std::make_unique<FFactoryWithComponent>();
	Factory->Stats = MakeStrong<FFailingInitComponent>(&Shutdowns);
	FCapturedLogLines Captured;
	EXPECT_FALSE(Create(ValidPlatformOptions(), std::move(Factory)));
	// Shutdown is called even though Init returned false, and the clean-up of the refused platform
	// does not call it again.
	EXPECT_EQ(Shutdowns, 1);
	EXPECT_TRUE(Captured.Contains("LogQNV: Error: Component 'StatsClientPtr' failed to initialize")) << Captured.Text();
}

TEST(PlatformInit, ComponentsEndOnceAndAHeldOneIsReportedDangling)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	auto Factory = std::make_unique<FFactoryWithComponent>();
	TStrongPtr<FCountingComponent> Counting = MakeStrong<FCountingComponent>();
	// Counting holds a second reference through the release, which produces the Stats warning
	// below.
	Factory->Stats = Counting;
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::move(Factory));
	ASSERT_TRUE(Platform);

	// Login changes reach every component, unless the status stays the same.
	FAuthClient* Auth = dynamic_cast<FAuthClient*>(Platform->GetAuth().Get());
	ASSERT_NE(Auth, nullptr);
	// The platform itself is this one listener; it passes changes on to its components.
	EXPECT_EQ(Auth->NumLoginStatusListeners(), 1);
	// The arguments are previous, then current: 2 to 2 is dropped, 0 to 2 is forwarded and becomes
	// the single recorded pair.
	Auth->NotifyLoginStatusChanged(QNV_ZelkAccountId(), 2, 2);
	Auth->NotifyLoginStatusChanged(QNV_ZelkAccountId(), 0, 2);
	EXPECT_EQ(Counting->Changes, (std::vector<std::pair<int32, int32>>{{0, 2}}));

	FCapturedLogLines Captured;
	// A second component held from outside, giving two warnings in all: one for Stats, one for
	// Auth.
	TStrongPtr<IComponent> KeptAuth = Platform->GetAuth();
	ReleasePlatform(Platform);
	EXPECT_EQ(Counting->Shutdowns, 1);
	EXPECT_EQ(CountLinesContaining(Captured, "was dangling"), 2) << Captured.Text();
	EXPECT_TRUE(Captured.Contains("LogQNV: Warning: Component 'StatsClientPtr' was dangling at shutdown!"));
	EXPECT_TRUE(Captured.Contains("LogQNV: Warning: Component 'AuthClientPtr' was dangling at shutdown!"));
	// The platform removed its listener during shutdown, so a kept Auth component cannot call into
	// a platform that has gone.
	EXPECT_EQ(dynamic_cast<FAuthClient*>(KeptAuth.Get())->NumLoginStatusListeners(), 0);
}

TEST(PlatformInit, TwoPlatformsLiveSideBySide)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> First = Create(ValidPlatformOptions());
	TStrongPtr<FZelkGamesPlatform> Second = Create(ValidPlatformOptions());
	ASSERT_TRUE(First);
	ASSERT_TRUE(Second);
	// Handles are addresses of platform members, so two platforms have to give two different ones.
	EXPECT_NE(First->GetAuthInterface(), Second->GetAuthInterface());
	// Taken before the release, which empties First. It does not keep the platform alive, so a
	// failing Acquire proves that the last strong reference is gone.
	TWeakRef<FZelkGamesPlatform> WeakFirst = First;
	ReleasePlatform(First);
	EXPECT_FALSE(WeakFirst.Acquire());
	// Releasing the first platform must not tear down state that the second one uses.
	EXPECT_TRUE(Second->IsInitialized());
	ReleasePlatform(Second);
}

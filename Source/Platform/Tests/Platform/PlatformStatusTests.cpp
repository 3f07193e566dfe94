// The application and network status with their subscribers, and the platform's small settings:
// cross-play, the user's key, the store identifier, the time since Init.
#include "PlatformTestSupport.h"

#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkClock.h"

using namespace PlatformTest;

namespace
{
// Each test gets a fresh platform on a configuration without a shutdown wait, and TearDown
// releases it even when a test has already shut it down.
class PlatformStatus : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Platform = Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
	}
	void TearDown() override { ReleasePlatform(Platform); }

	// Config is declared before Platform so that the configuration exists before SetUp creates the
	// platform and is taken down only after the platform's pointer is gone.
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
};

// One call to an application status listener, kept with its arguments so that tests can check the
// order of changes as well as their number.
struct FApplicationChange
{
	QNV_EApplicationStatus Previous;
	QNV_EApplicationStatus Current;
	double SecondsAway;
};
} // namespace

TEST_F(PlatformStatus, OutOfRangeStatusesAreRefusedWithoutNotifying)
{
	int Calls = 0;
	// Both kinds of listener share one counter, so a single check for 0 covers the application and
	// the network status.
	Platform->AddApplicationStatusListener([&Calls](QNV_EApplicationStatus, QNV_EApplicationStatus, double) { ++Calls; });
	Platform->AddNetworkStatusListener([&Calls](QNV_ENetworkStatus, QNV_ENetworkStatus) { ++Calls; });
	// Foreground is 3 and online is 2, so 4 here and 3 below are the first values past the upper
	// end, while -1 tests the lower one.
	EXPECT_EQ(Platform->SetApplicationStatus(static_cast<QNV_EApplicationStatus>(4)), QNV_InvalidParameters);
	EXPECT_EQ(Platform->SetApplicationStatus(static_cast<QNV_EApplicationStatus>(-1)), QNV_InvalidParameters);
	EXPECT_EQ(Platform->SetNetworkStatus(static_cast<QNV_ENetworkStatus>(3)), QNV_InvalidParameters);
	EXPECT_EQ(Calls, 0);
	// A refused value must also leave the stored status as it was, not just skip the listeners.
	EXPECT_EQ(Platform->GetApplicationStatus(), QNV_AS_Foreground);
	EXPECT_EQ(Platform->GetNetworkStatus(), QNV_NS_Online);
}

TEST_F(PlatformStatus, AnUnchangedStatusStillNotifies)
{
	std::vector<FApplicationChange> Changes;
	Platform->AddApplicationStatusListener([&Changes](QNV_EApplicationStatus Previous, QNV_EApplicationStatus Current, double Away) {
		Changes.push_back({Previous, Current, Away});
	});
	// The time away is bounded by two readings of the same clock around the call, not by a figure
	// a loaded machine could pass.
	const int64 Set = UtcNowTicks();
	Platform->SetLastForegroundTime(Set);
	EXPECT_EQ(Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
	// The clock counts 10,000,000 ticks to the second. Set is read before the call and this after
	// it, so the reported time has to lie between 0 and Since; the 1e-6 below allows for rounding.
	const double Since = static_cast<double>(UtcNowTicks() - Set) / 10000000.0;
	ASSERT_EQ(Changes.size(), 1u);
	EXPECT_EQ(Changes[0].Previous, QNV_AS_Foreground);
	EXPECT_EQ(Changes[0].Current, QNV_AS_Foreground);
	EXPECT_GE(Changes[0].SecondsAway, 0.0);
	EXPECT_LE(Changes[0].SecondsAway, Since + 1e-6);
}

TEST_F(PlatformStatus, ReturningAfter90SecondsReportsTheTimeAway)
{
	// The log lines checked below are written at Verbose level, so the channel is opened up for
	// this test and set back at its end.
	FScopedVerbosity Verbose(LogQNV, EVerbosity::Verbose);
	std::vector<FApplicationChange> Changes;
	Platform->AddApplicationStatusListener([&Changes](QNV_EApplicationStatus Previous, QNV_EApplicationStatus Current, double Away) {
		Changes.push_back({Previous, Current, Away});
	});
	// Moving the last foreground time back by 90 s, or 900,000,000 ticks, stands in for a real
	// wait.
	const int64 Set = UtcNowTicks() - 90LL * 10000000LL;
	Platform->SetLastForegroundTime(Set);
	FCapturedLogLines Captured;
	// Going to the background must not overwrite the last foreground time; if it did, the return
	// would report almost 0 s instead of 90.
	EXPECT_EQ(Platform->SetApplicationStatus(QNV_AS_BackgroundSuspended), QNV_Success);
	EXPECT_EQ(Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
	const double Since = static_cast<double>(UtcNowTicks() - Set) / 10000000.0;
	ASSERT_EQ(Changes.size(), 2u);
	// Leaving the foreground reports no time away; only the return carries the elapsed seconds.
	EXPECT_EQ(Changes[0].SecondsAway, 0.0);
	EXPECT_EQ(Changes[1].Previous, QNV_AS_BackgroundSuspended);
	EXPECT_GE(Changes[1].SecondsAway, 90.0);
	EXPECT_LE(Changes[1].SecondsAway, Since + 1e-6);
	EXPECT_TRUE(Captured.HasLineContaining("LogQNV: Verbose: SetApplicationStatus [Background] - OldStatus: 3, NewStatus: 2, Current Time: "))
		<< Captured.Text();
	// 90 s reads as 00:01:30. The text stops after the 3 so that a slow run of up to 99 s still
	// matches, just as the "9" further down matches 90 to 99.
	EXPECT_TRUE(Captured.HasLineContaining("LogQNV: Verbose: SetApplicationStatus [Foreground] - OldStatus: 2, NewStatus: 3, Elapsed Time: +00:01:3"))
		<< Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("Elapsed Secs: 9")) << Captured.Text();
}

TEST_F(PlatformStatus, TheTaskManagerFollowsTheNetworkStatus)
{
	FScopedVerbosity Verbose(LogQNV, EVerbosity::Verbose);
	FCapturedLogLines Captured;
	EXPECT_EQ(Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	EXPECT_EQ(Platform->GetNetworkStatus(), QNV_NS_Disabled);
	ASSERT_NE(Platform->GetTaskManagerIfAny(), nullptr);
	// The task manager keeps its own copy of the status, so both have to change in the same call.
	EXPECT_EQ(Platform->GetTaskManagerIfAny()->NetworkStatus, QNV_NS_Disabled);
	EXPECT_TRUE(Captured.Contains("LogQNV: Verbose: SetNetworkStatus - OldStatus: 2, NewStatus: 0")) << Captured.Text();
}

TEST_F(PlatformStatus, ASubscriberThatLeavesDuringANotificationIsCalledThatOnceOnly)
{
	int SelfRemoving = 0;
	int Other = 0;
	// The listener captures Id by reference and reads it only when notified, by which time the
	// assignment below has filled it in.
	FNotificationId Id = 0;
	Id = Platform->AddNetworkStatusListener([&](QNV_ENetworkStatus, QNV_ENetworkStatus) {
		++SelfRemoving;
		Platform->RemoveNetworkStatusListener(Id);
	});
	Platform->AddNetworkStatusListener([&Other](QNV_ENetworkStatus, QNV_ENetworkStatus) { ++Other; });
	// Going offline calls both listeners and going back online only the second, which gives 1 and
	// 2. The removal must not make the running notification skip the listener after it.
	Platform->SetNetworkStatus(QNV_NS_Offline);
	Platform->SetNetworkStatus(QNV_NS_Online);
	EXPECT_EQ(SelfRemoving, 1);
	EXPECT_EQ(Other, 2);
}

TEST_F(PlatformStatus, ResultListsReachTheirSubscribers)
{
	std::vector<QNV_EResult> Results;
	const FNotificationId Id = Platform->AddAccountResultListener([&Results](QNV_ZelkAccountId, QNV_EResult Result) { Results.push_back(Result); });
	EXPECT_NE(Id, 0u);
	Platform->BroadcastAccountResult(QNV_ZelkAccountId(), QNV_InvalidAuth);
	Platform->RemoveAccountResultListener(Id);
	// This result is sent after the removal, so it must be missing from the list, which ends with
	// the first one.
	Platform->BroadcastAccountResult(QNV_ZelkAccountId(), QNV_NoConnection);
	EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_InvalidAuth});
}

TEST_F(PlatformStatus, DesktopCrossplayIsNotImplemented)
{
	// Info starts with values other than the defaults, so the checks show that the call resets
	// both fields even though it answers "not implemented".
	QNV_Platform_GetDesktopCrossplayStatusInfo Info{QNV_DCS_ServiceNotRunning, 7};
	EXPECT_EQ(Platform->GetDesktopCrossplayStatus({1}, Info), QNV_NotImplemented);
	EXPECT_EQ(Info.Status, QNV_DCS_OK);
	EXPECT_EQ(Info.ServiceInitResult, 0);
	FCapturedLogLines Captured;
	// The number in braces is the version of the options. Only 1 is accepted, and a newer one is
	// refused with a log line that names the range.
	EXPECT_EQ(Platform->GetDesktopCrossplayStatus({2}, Info), QNV_IncompatibleVersion);
	EXPECT_TRUE(Captured.Contains(
		"LogQNV: Error: Incompatible QNV_Platform_GetDesktopCrossplayStatus version specified (2), expected range (1 to 1)"))
		<< Captured.Text();
}

TEST_F(PlatformStatus, SmallSettingsAnswerAsOnAPlatformWithoutStores)
{
	EXPECT_EQ(Utf8Of(Platform->GetStoreIdentifierText()), "UNKNOWN");
	EXPECT_TRUE(Platform->GetStoreIdentifierTexts().IsEmpty());
	EXPECT_FALSE(Platform->GetActiveStoreIdentifier().HasValue());
	EXPECT_EQ(Utf8Of(Platform->GenerateGuidText()).size(), 22u);
	EXPECT_TRUE(Platform->HasAllFlags(0x8));
	EXPECT_FALSE(Platform->HasAnyFlags(0x1));
	// A default-constructed user id has no text to build a key from, so the key is empty.
	EXPECT_TRUE(Platform->GetUserEncryptionKey(QNV_ProductUserId()).IsEmpty());
	EXPECT_FALSE(Platform->HasAuthScopes(QNV_ZelkAccountId(), 1u));
	ASSERT_NE(Platform->GetPlatformCrypto(), nullptr);
	// Both calls must return the same object; the platform does not make a new one for each
	// caller.
	EXPECT_EQ(Platform->GetPlatformCrypto(), Platform->GetPlatformCrypto());
	EXPECT_FALSE(Platform->MakeRTCInitializationOptions({2}).HasValue());
	EXPECT_TRUE(Platform->MakeRTCInitializationOptions({1}).HasValue());
	EXPECT_EQ(Platform->CreateOverlayExternalModule(), nullptr);
	ASSERT_NE(Platform->GetExternalModuleSupport(), nullptr);
	EXPECT_EQ(Platform->GetExternalModuleSupport()->GetStoreIntegration(), nullptr);

	EXPECT_GE(Platform->GetTimeSinceInit(), 0.0);
	// After Shutdown the platform object can still be asked, but it answers with 0 and null
	// instead of values from before. TearDown releases it afterwards.
	Platform->Shutdown();
	EXPECT_EQ(Platform->GetTimeSinceInit(), 0.0);
	EXPECT_EQ(Platform->GetAuthInterface(), nullptr);
}

TEST(PlatformSettings, TheUserKeyIsXoredWithTheProductUserIdText)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// The test needs the registry to make a product user id from text. If there is none and none
	// can be created, it is skipped rather than failed.
	if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
	{
		GTEST_SKIP() << "the account-id registry of this process is gone";
	}
	QNV_Platform_Options Options = ValidPlatformOptions();
	// The key is hexadecimal text: six digits make the three bytes 0, 1 and 2.
	Options.EncryptionKey = "000102";
	TStrongPtr<FZelkGamesPlatform> Platform = Create(Options);
	ASSERT_TRUE(Platform);
	// A longer id: only as many characters as the key has bytes.
	const QNV_ProductUserId User = ProductUserIdFromString(u"abcdefgh");
	// Byte by byte, 'a' ^ 0 stays 'a', 'b' ^ 1 gives 'c' and 'c' ^ 2 gives 'a'. The characters
	// from 'd' on are not used, so the result is three bytes long.
	EXPECT_EQ(Bytes(Platform->GetUserEncryptionKey(User)), (std::vector<uint8_t>{'a' ^ 0, 'b' ^ 1, 'c' ^ 2}));
	ReleasePlatform(Platform);
}

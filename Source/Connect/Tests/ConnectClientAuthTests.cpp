// The client's own token on the component, its grants answered by the test: renewal below the
// threshold, the back-off of failed grants with a seeded jitter, the answers the client cannot use,
// the network going away, and the listeners.
#include "ConnectTestSupport.h"

#include "CapturedLogLines.h"
#include "Platform/TaskManager.h"
#include "TestBackendTask.h"

#include <vector>

using namespace ConnectTest;

namespace
{
// The smallest factor of the jitter: each delay is half its nominal value.
int32 LowestJitter()
{
	return 0;
}

void ListenTo(FConnectClient& Connect, std::vector<QNV_EResult>& Heard)
{
	Connect.AddClientAuthListener([&Heard](QNV_EResult Result) { Heard.push_back(Result); });
}

TEST(ConnectClientAuth, TheTokenIsRenewedBelowTheThresholdAndOnlyOnceAtATime)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	ASSERT_EQ(Connect.ClientGrants, 1) << "Init asks for the token";
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending);

	FCapturedLogLines Log;
	Connect.StartClientAuth();
	EXPECT_EQ(Connect.ClientGrants, 1);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVConnect: Warning: Auth Client cli...-id already pending")) << Log.Text();
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_ClientAuth", EApiUsageKind::InvalidUsage), 1u);

	Connect.AnswerClientGrant(3600, u"first-token");
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Valid);
	Connect.Tick(3500.0f);
	EXPECT_EQ(Connect.ClientGrants, 1) << "100 seconds left: above the threshold of 90";
	Connect.Tick(20.0f);
	EXPECT_EQ(Connect.ClientGrants, 2) << "80 seconds left";
	// Client-authorised tasks wait while the renewal runs, and leave with the new token.
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending);
	Connect.AnswerClientGrant(3600, u"second-token");
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Valid);
	EXPECT_EQ(Utf8Of(Connect.GetClientAuthToken()->Fields.AccessToken), "second-token");

	// A token of 60 seconds is below the threshold at once: the next timer run renews it.
	Connect.AnswerClientGrant(60);
	Connect.Tick(0.0f);
	EXPECT_EQ(Connect.ClientGrants, 3);

	// One that runs out before the renewal could start is asked for again as a new one.
	Connect.AnswerClientGrant(3600);
	Connect.Tick(4000.0f);
	EXPECT_EQ(Connect.ClientGrants, 4);
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending);
}

TEST(ConnectClientAuth, FailedGrantsAreRetriedOnTheBackOffsSchedule)
{
	// Outlive the platform, whose release still runs what was posted.
	std::vector<QNV_EResult> Heard;
	std::vector<QNV_EResult> TaskResults;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Connect.GetClientAuthBackoff().RandomSource = &LowestJitter;
	ListenTo(Connect, Heard);

	// A task waiting for the client token fails with the grant.
	FTaskManager& Tasks = *P.Platform->GetTaskManagerIfAny();
	Tasks.AddClientAuthTask(MakeBackendTask<PlatformFakes::FTestBackendTask>(TStrongPtr<IPlatformInterface>(P.Platform), FString(u"/x"),
		[&TaskResults](QNV_EResult Result, int32) { TaskResults.push_back(Result); }));

	Connect.FailClientGrant(QNV_ServiceFailure);
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Expired);
	P.RunPosted();
	EXPECT_EQ(Heard, std::vector<QNV_EResult>{QNV_ServiceFailure});
	EXPECT_EQ(TaskResults, std::vector<QNV_EResult>{QNV_ServiceFailure});
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_ClientAuth", EApiUsageKind::Failure), 1u);

	// The first retry starts on the next timer run (RunPosted ticked it); each attempt schedules
	// the wait after its own failure: 2, 4, 8, 16, then 30 seconds at the lowest jitter.
	ASSERT_EQ(Connect.ClientGrants, 2);
	const float Scheduled[] = {2.0f, 4.0f, 8.0f, 16.0f, 30.0f, 30.0f};
	for (const float Delay : Scheduled)
	{
		SCOPED_TRACE(Delay);
		EXPECT_FLOAT_EQ(Connect.GetClientAuthBackoff().Delay, Delay);
		Connect.FailClientGrant(QNV_ServiceFailure);
		const int32 Before = Connect.ClientGrants;
		Connect.Tick(Delay - 0.05f);
		EXPECT_EQ(Connect.ClientGrants, Before);
		Connect.Tick(0.1f);
		EXPECT_EQ(Connect.ClientGrants, Before + 1);
	}

	// A success starts the schedule over.
	Connect.AnswerClientGrant(3600);
	EXPECT_EQ(Connect.GetClientAuthBackoff().Attempt, 0u);
	EXPECT_EQ(Connect.GetClientAuthBackoff().Delay, 0.0f);
}

// A token the client cannot use fails like a refused grant.
TEST(ConnectClientAuth, AGrantWithoutAUsableTokenFailsWithUnrecognizedResponse)
{
	struct FCase
	{
		const char* Name;
		int32 ExpiresIn;
		const char16_t* AccessToken;
	};
	const FCase Cases[] = {
		{"empty access token", 3600, u""},
		{"no time left", 0, u"token"},
		{"negative life", -5, u"token"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<QNV_EResult> Heard;
		FConnectPlatform P;
		FTestConnectClient& Connect = P.Connect();
		ListenTo(Connect, Heard);
		Connect.AnswerClientGrant(Case.ExpiresIn, Case.AccessToken);
		EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Expired);
		P.RunPosted();
		EXPECT_EQ(Heard, std::vector<QNV_EResult>{QNV_UnrecognizedResponse});
		EXPECT_EQ(Connect.ClientGrants, 2) << "the next timer run retries";
	}
}

TEST(ConnectClientAuth, WithoutNetworkNoGrantLeavesAndTheReturnEvaluatesTheBackOffAtOnce)
{
	std::vector<QNV_EResult> Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Connect.GetClientAuthBackoff().RandomSource = &LowestJitter;
	ListenTo(Connect, Heard);
	FCapturedLogLines Log;

	ASSERT_EQ(P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: ConnectClientAuthTask Failed due to network disabled while in progress.")) << Log.Text();
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Expired);

	// Each attempt of the back-off fails at once, with its line, and sends nothing.
	Connect.Tick(0.0f);
	Connect.Tick(2.1f);
	EXPECT_EQ(Connect.ClientGrants, 1);
	EXPECT_EQ(PlatformTest::CountLinesContaining(Log, "LogQNVConnect: Error: ConnectClientAuthTask Failed due to network disabled"), 3)
		<< Log.Text();
	P.RunPosted();
	EXPECT_EQ(Heard, (std::vector<QNV_EResult>{QNV_NetworkDisconnected, QNV_NetworkDisconnected, QNV_NetworkDisconnected}));

	// The network's return runs the timer with no time passed: the back-off still waits (4 s).
	ASSERT_EQ(P.Platform->SetNetworkStatus(QNV_NS_Online), QNV_Success);
	EXPECT_EQ(Connect.ClientGrants, 1);
	Connect.Tick(4.1f);
	EXPECT_EQ(Connect.ClientGrants, 2);
}

TEST(ConnectClientAuth, AListenerAddedWhileTheTokenIsValidHearsSuccessOnceFromTheQueue)
{
	std::vector<QNV_EResult> Early;
	std::vector<QNV_EResult> Late;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	ListenTo(Connect, Early);
	Connect.AnswerClientGrant(3600);
	FNotificationId LateId = Connect.AddClientAuthListener([&Late](QNV_EResult Result) { Late.push_back(Result); });
	EXPECT_TRUE(Late.empty()) << "never inside the call";
	P.RunPosted();
	EXPECT_EQ(Early, std::vector<QNV_EResult>{QNV_Success});
	EXPECT_EQ(Late, (std::vector<QNV_EResult>{QNV_Success, QNV_Success})) << "the grant's outcome and the greeting";

	FNotificationId Unknown = 12345;
	EXPECT_FALSE(Connect.RemoveClientAuthListener(&Unknown));
	EXPECT_EQ(Unknown, 12345u);
	EXPECT_TRUE(Connect.RemoveClientAuthListener(&LateId));
	EXPECT_EQ(LateId, 0u);
	Connect.FailClientGrant(QNV_ServiceFailure);
	P.RunPosted();
	EXPECT_EQ(Late.size(), 2u);
}

TEST(ConnectClientAuth, TheGrantWaitsForThePlatformsDocument)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Connect.AnswerClientGrant(3600);
	Connect.bConfigured = false;
	Connect.Tick(3550.0f);
	EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending);
	EXPECT_EQ(Connect.ClientGrants, 1) << "no grant before the document";
	Connect.Tick(0.0f);
	EXPECT_EQ(Connect.ClientGrants, 1);
	Connect.bConfigured = true;
	Connect.Tick(0.0f);
	EXPECT_EQ(Connect.ClientGrants, 2);
	Connect.Tick(0.0f);
	EXPECT_EQ(Connect.ClientGrants, 2);
}

TEST(ConnectClientAuth, ClientFeaturesComeFromTheGrantsFeatures)
{
	QNVAuth::Schema::FQnvTokenResponse Answer;
	Answer.AccessToken = FString(u"t");
	Answer.ExpiresIn = 10;
	TArray<FString> Features;
	for (const char16_t* Text : {u"stats", u"AntiCheat", u"ACHIEVEMENTS", u"Stats"})
	{
		Features.Add(FString(Text));
	}
	Answer.Features = TMaybe<TArray<FString>>(Features);
	FConnectAuthToken Record;
	FillConnectAuthToken(Record, Answer);
	ASSERT_EQ(Record.ClientFeatures.Num(), 3);
	EXPECT_EQ(Record.ClientFeatures[0], EConnectClientFeature::Stats);
	EXPECT_EQ(Record.ClientFeatures[1], EConnectClientFeature::Achievements);
	EXPECT_EQ(Record.ClientFeatures[2], EConnectClientFeature::Stats);
	EXPECT_EQ(Record.State, EConnectTokenState::Valid);
	EXPECT_DOUBLE_EQ(Record.SecondsRemaining, 10.0);
}
} // namespace

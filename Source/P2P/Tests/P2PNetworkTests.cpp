// The client's WebRTC runtime on the scripted factory: the three threads and the factory made on
// them, failed starts and their retry, the certificate generator's lifetime cap, the shared log
// sink, and the peer connections' configuration.
#include "P2PTestSupport.h"

#include "Logging/CoreLogChannels.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace
{
using namespace P2PTest;

// The name a running thread reports for itself.
std::string NameOnThread(LibRtc::Thread& Thread)
{
	std::string Name;
	// BlockingCall returns only once the lambda has run on Thread, so writing to the local Name by
	// reference is finished before it is read.
	EXPECT_TRUE(Thread.BlockingCall([&Name] {
		char Buffer[32] = {};
		pthread_getname_np(pthread_self(), Buffer, sizeof(Buffer));
		Name = Buffer;
	}));
	return Name;
}

TEST(P2PNetwork, StartMakesThreeNamedThreadsAndTheFactoryOnThem)
{
	FP2PPlatform P2P;
	const TStrongPtr<FP2PClient>& Client = P2P.Client;
	ASSERT_TRUE(Client->IsP2PNetworkInitialized());
	// Checked with ASSERT because the lines below dereference the threads.
	ASSERT_TRUE(Client->GetNetworkThread() && Client->GetWorkerThread() && Client->GetSignalingThread());
	EXPECT_EQ(NameOnThread(*Client->GetNetworkThread()), "QNVP2PNetwork");
	EXPECT_EQ(NameOnThread(*Client->GetWorkerThread()), "QNVP2PWorker");
	// Linux keeps at most 15 characters of a thread name plus the terminator. This one has exactly
	// 15, so one more letter would not fit.
	EXPECT_EQ(NameOnThread(*Client->GetSignalingThread()), "QNVP2PSignaling");
	// Gives null for any factory other than the scripted one, whose recorded Dependencies are what
	// the next checks read.
	const auto* Factory = dynamic_cast<const FScriptedRtcFactory*>(Client->GetPeerConnectionFactory().Get());
	ASSERT_NE(Factory, nullptr);
	EXPECT_EQ(Factory->Dependencies.network_thread, Client->GetNetworkThread().Get());
	EXPECT_EQ(Factory->Dependencies.worker_thread, Client->GetWorkerThread().Get());
	EXPECT_EQ(Factory->Dependencies.signaling_thread, Client->GetSignalingThread().Get());
	ASSERT_NE(Client->GetNetworkManager(), nullptr);

	// Running already: nothing is made again.
	const int32 Made = FScriptedRtcFactory::Made();
	// A raw pointer is kept only to compare identity: a second start that replaced the thread
	// would show as another address.
	LibRtc::Thread* const Signaling = Client->GetSignalingThread().Get();
	EXPECT_TRUE(Client->InitializeP2PNetwork());
	EXPECT_EQ(FScriptedRtcFactory::Made(), Made);
	EXPECT_EQ(Client->GetSignalingThread().Get(), Signaling);

	// After the client's shutdown the network never starts again.
	FCapturedLogLines Log;
	// The refusal is logged at Verbose, so the channel has to be opened up before Shutdown and the
	// failing call.
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	Client->Shutdown();
	EXPECT_FALSE(Client->InitializeP2PNetwork());
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Verbose: InitializeP2PNetwork failed, already shutting down")) << Log.Text();
	EXPECT_FALSE(Client->GetSignalingThread());
	// The channel outlives this test, so its raised level must not leak into later ones.
	LogQNVP2P.RestoreDefault();
}

TEST(P2PNetwork, RefusedFactoryFailsInitAndTheTickStartsAgainLater)
{
	FP2PPlatform P2P;
	FCapturedLogLines Log;
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	// Refuse() is a switch shared by all factory making. It is set after P2P was built, so that
	// platform starts with a working network, and it must be cleared again below.
	FScriptedRtcFactory::Refuse() = true;
	// Online at Init: the client fails.
	const TStrongPtr<FP2PClient> Other = MakeStrong<FP2PClient>();
	Other->SetSelf(Other);
	// Init includes the network start while the platform is online, so a refused factory fails the
	// whole Init.
	EXPECT_FALSE(Other->Init(P2P.Platform));
	Other->Shutdown();
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Verbose: InitializeP2PNetwork failed, peer connection factory is invalid")) << Log.Text();

	// A restart that fails leaves no thread running, and each tick tries again.
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	// Leaving Disabled is what starts the network again. The status change itself still succeeds
	// although the start behind it fails.
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Offline), QNV_Success);
	EXPECT_FALSE(P2P.Client->IsP2PNetworkInitialized());
	EXPECT_FALSE(P2P.Client->GetSignalingThread() || P2P.Client->GetWorkerThread() || P2P.Client->GetNetworkThread());
	// Made() counts refused attempts too, so one tick under refusal raises it by exactly one.
	const int32 Made = FScriptedRtcFactory::Made();
	P2P.Client->Tick(0.0f);
	EXPECT_EQ(FScriptedRtcFactory::Made(), Made + 1);
	EXPECT_FALSE(P2P.Client->GetSignalingThread());
	FScriptedRtcFactory::Refuse() = false;
	// No status change is needed for recovery: the first tick after the refusal is lifted brings
	// the network up.
	P2P.Client->Tick(0.0f);
	EXPECT_TRUE(P2P.Client->IsP2PNetworkInitialized());
	EXPECT_TRUE(P2P.Client->GetPeerConnectionFactory());
	LogQNVP2P.RestoreDefault();
}

TEST(P2PNetwork, CertificateLifetimeIsCappedByTheConfiguredMaximum)
{
	// In milliseconds: 3,600,000 an hour, so the day requested below is 86,400,000 against a
	// maximum of 10,800,000.
	constexpr uint64 Hour = 3600ull * 1000;
	constexpr int32 ThreeHours = 3 * 3600 * 1000;
	struct FCase
	{
		// Unset and zero differ: no request takes the maximum, while a request of 0 stays 0.
		std::optional<uint64> Requested;
		int32 Maximum;
		uint64 Expected;
	};
	const FCase Cases[] = {
		{24 * Hour, ThreeHours, 3 * Hour},
		{Hour, ThreeHours, Hour},
		{std::nullopt, ThreeHours, 3 * Hour},
		{std::optional<uint64>(0), ThreeHours, 0},
	};
	for (const FCase& Case : Cases)
	{
		// The result is the smaller of request and maximum: 24 hours against 3 gives 3, and 1 hour
		// against 3 stays 1.
		EXPECT_EQ(FRtcCertificateGenerator::CappedLifetime(Case.Requested, Case.Maximum), Case.Expected)
			<< (Case.Requested ? *Case.Requested : 0) << " " << Case.Maximum;
	}

	// A day asked of a generator with the default maximum gives a certificate of three hours.
	FP2PPlatform P2P;
	std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> Generator = P2P.Client->MakeCertificateGenerator();
	ASSERT_NE(Generator, nullptr);
	EXPECT_EQ(static_cast<FRtcCertificateGenerator&>(*Generator).GetMaxLifetimeMilliseconds(), ThreeHours);
	std::mutex Mutex;
	std::condition_variable Done;
	std::shared_ptr<LibRtc::RTCCertificate> Certificate;
	bool bCalled = false;
	// Taken before the request, in seconds like Expires(), so that the lower bound below holds
	// however long generation takes.
	const uint64 Before = static_cast<uint64>(std::time(nullptr));
	// The callback runs on the signaling thread and captures locals by reference, so the test must
	// not leave this scope before it was called.
	Generator->GenerateCertificateAsync(24 * Hour, [&](std::shared_ptr<LibRtc::RTCCertificate> Made) {
		EXPECT_TRUE(P2P.Client->GetSignalingThread()->IsCurrent());
		const std::lock_guard<std::mutex> Lock(Mutex);
		Certificate = std::move(Made);
		// A flag of its own ends the wait even when the generator hands back null, which the
		// ASSERT below then reports.
		bCalled = true;
		// Notified with the mutex held: the waiting thread cannot return and destroy Done until
		// the callback lets go of the lock.
		Done.notify_all();
	});
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		// The predicate covers a callback that came before the wait began.
		Done.wait(Lock, [&] { return bCalled; });
	}
	ASSERT_NE(Certificate, nullptr);
	EXPECT_GE(Certificate->Expires(), Before + 3 * 3600);
	// Three hours are 10,800 seconds and the bound is 14,400. The spare hour absorbs the time
	// generation takes, while an uncapped day of 86,400 would fail.
	EXPECT_LT(Certificate->Expires(), Before + 4 * 3600);
}

TEST(P2PNetwork, NoCertificateGeneratorWithoutLifetimeOrThreads)
{
	{
		FP2PPlatform P2P(u"[P2PClient]\nRtcCertificateMaxLifetimeMilliseconds=0\n");
		// The threads are running here, so the zero lifetime alone is the reason for null.
		EXPECT_EQ(P2P.Client->MakeCertificateGenerator(), nullptr);
	}
	{
		// Negative means missing: the three-hour default.
		FP2PPlatform P2P(u"[P2PClient]\nRtcCertificateMaxLifetimeMilliseconds=-5\n");
		std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> Generator = P2P.Client->MakeCertificateGenerator();
		ASSERT_NE(Generator, nullptr);
		EXPECT_EQ(static_cast<FRtcCertificateGenerator&>(*Generator).GetMaxLifetimeMilliseconds(), 10800000);
	}
	FP2PPlatform P2P;
	FCapturedLogLines Log;
	// Disabling the network takes the signaling thread away, the other reason for null, and this
	// one logs a warning.
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	EXPECT_EQ(P2P.Client->MakeCertificateGenerator(), nullptr);
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Failed to create RtcCertificateGenerator as we have no Rtc Signaling thread, Rtc may "
							 "have already shutdown."))
		<< Log.Text();
}

TEST(P2PNetwork, OneLogSinkForEveryClientUntilTheLastGoes)
{
	// A level other than LS_NONE, so that the silence while the sink exists and the restored level
	// afterwards can be told apart.
	LibRtc::LogMessage::LogToDebug(LibRtc::LS_WARNING);
	{
		FP2PPlatform First;
		// This is a share of the sink as well. It is declared after First, so it is released
		// before First at the end of the block.
		const TStrongPtr<FP2PWebRtcLogSink> Sink = First.Client->GetWebRtcLogSink();
		ASSERT_TRUE(Sink);
		EXPECT_EQ(LibRtc::LogMessage::GetLogToDebug(), LibRtc::LS_NONE);
		{
			FP2PPlatform Second;
			EXPECT_EQ(Second.Client->GetWebRtcLogSink().Get(), Sink.Get());
		}
		// One client still holds it: still registered, the debug output still off.
		EXPECT_EQ(LibRtc::LogMessage::GetLogToDebug(), LibRtc::LS_NONE);

		// Each of the layer's severities at its level, line ends removed.
		FCapturedLogLines Log;
		// The layer's LS_VERBOSE maps to VeryVerbose and LS_INFO to Verbose, so anything less open
		// would drop lines.
		LogWebRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		Sink->OnLogMessage("verbose line\r\n", LibRtc::LS_VERBOSE);
		Sink->OnLogMessage("info line\n", LibRtc::LS_INFO);
		Sink->OnLogMessage("warning line", LibRtc::LS_WARNING);
		Sink->OnLogMessage("error line\n\n", LibRtc::LS_ERROR);
		LogWebRTC.RestoreDefault();
		const std::vector<std::string> Expected = {"LogWebRTC: VeryVerbose: verbose line", "LogWebRTC: Verbose: info line",
			"LogWebRTC: Warning: warning line", "LogWebRTC: Error: error line"};
		// The whole list is compared, so an extra, missing or reordered line fails too.
		EXPECT_EQ(Log.Lines(), Expected);
	}
	// The last share gone: the level found at the sink's making is back.
	EXPECT_EQ(LibRtc::LogMessage::GetLogToDebug(), LibRtc::LS_WARNING);
	// The level is global to the process and is left silent for the tests that follow.
	LibRtc::LogMessage::LogToDebug(LibRtc::LS_NONE);
}

TEST(P2PNetwork, RtcConfigurationFollowsRelayControlAndCredentials)
{
	using FRtc = LibRtc::PeerConnectionInterface;
	struct FCase
	{
		const char* What;
		QNV_ERelayControl Relay;
		bool bCredentials;
		FRtc::IceTransportsType Type;
		// Null when no server is expected.
		const char* Url;
		// Empty when the server is expected to carry no credentials.
		const char* User;
	};
	const FCase Cases[] = {
		{"allowed with credentials", QNV_P2PRC_Allowed, true, FRtc::kAll, "TURN:relay.test:3478", "1:user"},
		{"forced with credentials", QNV_P2PRC_Forced, true, FRtc::kRelay, "TURN:relay.test:3478", "1:user"},
		{"disabled with credentials", QNV_P2PRC_Disabled, true, FRtc::kAll, "stun:relay.test:3478", ""},
		{"allowed without credentials", QNV_P2PRC_Allowed, false, FRtc::kAll, "stun:relay.test:3478", ""},
		{"forced without credentials", QNV_P2PRC_Forced, false, FRtc::kRelay, nullptr, ""},
	};
	for (const FCase& Case : Cases)
	{
		// A new platform for each case, so that neither relay control nor credentials carry over
		// from the one before.
		FP2PPlatform P2P(u"[P2PClient]\nIceServers=TURN:relay.test:3478\n");
		ASSERT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{1, Case.Relay}), QNV_Success) << Case.What;
		if (Case.bCredentials)
		{
			QNVAuth::Schema::FTurnCredentialsResponse Reply{FString(u"1:user"), FString(u"secret"), 600000, TMaybe<TArray<FString>>()};
			// Handed straight to the handler, so no credentials request has to be made.
			P2P.Client->OnTurnCredentialsReceived(&Reply, QNV_Success);
		}
		// The configured TURN entry is kept only when credentials exist and relaying is not
		// disabled. Otherwise the same host and port are offered as "stun:", except under a forced
		// relay, where only relay candidates count and STUN yields none.
		const FRtc::RTCConfiguration Configuration = P2P.Client->BuildRtcConfiguration();
		EXPECT_EQ(Configuration.type, Case.Type) << Case.What;
		EXPECT_EQ(Configuration.tcp_candidate_policy, FRtc::kTcpCandidatePolicyDisabled) << Case.What;
		// A forced relay without credentials names no server at all.
		if (!Case.Url)
		{
			EXPECT_TRUE(Configuration.servers.empty()) << Case.What;
			// The checks below index the first server, which does not exist here.
			continue;
		}
		ASSERT_EQ(Configuration.servers.size(), 1u) << Case.What;
		const FRtc::IceServer& Server = Configuration.servers[0];
		EXPECT_EQ(Server.urls, std::vector<std::string>{Case.Url}) << Case.What;
		EXPECT_EQ(Server.username, Case.User) << Case.What;
		// The password goes with the user name: "1:user" expects "secret", and an empty name
		// expects an empty password.
		EXPECT_EQ(Server.password, *Case.User ? "secret" : "") << Case.What;
	}

	// No relay host configured: host candidates only, whatever the relay control.
	FP2PPlatform NoHost;
	EXPECT_TRUE(NoHost.Client->BuildRtcConfiguration().servers.empty());
}
} // namespace

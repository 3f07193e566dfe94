// The P2P client on a platform of fakes: the users' states and the TURN role on login and logout,
// the configuration, the packet operations' refusals in their order with their lines and usage
// outcomes, and the NAT, relay and port operations.
#include "P2PTestSupport.h"

using namespace P2PTest;

namespace
{
constexpr const char16_t* SendApi = u"QNV_P2P_SendPacket";

// One row of the refusal table: the options to build, then the result, the log text and the usage
// outcome they must give. A row may hold several faults at once; the expected result then shows
// which check comes first.
struct FSendCase
{
	const char* What;
	int32 Version;
	bool bValidLocal;
	bool bValidRemote;
	// Null sends a null SocketId pointer, not an empty socket id.
	const char* SocketName;
	// Makes the remote user the same pointer as the local one, whatever bValidRemote says.
	bool bToSelf;
	uint32 Size;
	bool bNullData;
	int32 Reliability;
	QNV_EResult Expected;
	// Part of a log line, not necessarily the whole of it.
	const char* Line;
	EApiUsageKind Kind;
};
} // namespace

TEST(P2PClient, LoginGivesAStateAndTheTurnRoleWhichLogoutPassesOn)
{
	FP2PPlatform P2P;
	// The platform of fakes comes with the local user already logged in, so the state, the TURN
	// role and the first credentials request exist before the test does anything.
	EXPECT_EQ(P2P.Client->NumLocalPlayerStates(), 1);
	ASSERT_TRUE(P2P.Client->GetTurnCredentialsUser().HasValue());
	EXPECT_EQ(P2P.Client->GetTurnCredentialsUser().Get(), P2P.Local);
	ASSERT_EQ(P2P.Client->GetTurnCredentialRequests().Num(), 1);

	// The last two arguments are the status before and the status after, so the calls must chain:
	// 0 to 2, then 2 to 1. A step between two nonzero statuses neither drops the user's state nor
	// adds a second one.
	P2P.Client->OnConnectLoginStatusChanged(P2P.Remote, 0, 2);
	P2P.Client->OnConnectLoginStatusChanged(P2P.Remote, 2, 1);
	EXPECT_EQ(P2P.Client->NumLocalPlayerStates(), 2);
	// One request in flight: the second user's login asks for nothing.
	EXPECT_EQ(P2P.Client->GetTurnCredentialRequests().Num(), 1);

	// A new status of 0 is the logout. The holder of the TURN role leaves while another user is
	// still there, so the role must move to that user; when the second logs out as well, nobody is
	// left to hold it.
	P2P.Client->OnConnectLoginStatusChanged(P2P.Local, 2, 0);
	EXPECT_FALSE(P2P.Client->FindLocalPlayerState(P2P.Local));
	EXPECT_EQ(P2P.Client->GetTurnCredentialsUser().Get(), P2P.Remote);
	P2P.Client->OnConnectLoginStatusChanged(P2P.Remote, 2, 0);
	EXPECT_EQ(P2P.Client->NumLocalPlayerStates(), 0);
	EXPECT_FALSE(P2P.Client->GetTurnCredentialsUser().HasValue());
}

namespace
{
// The time, in seconds, that the client sees through TurnTestClock. It is a global because the
// clock is a plain function without data of its own; the test sets it before it hands the clock
// over.
double GTurnTestNow = 0.0;
double TurnTestClock()
{
	return GTurnTestNow;
}
} // namespace

TEST(P2PClient, TurnCredentialsAreAskedForAgainBeforeTheyExpireAndAMinuteAfterAFailure)
{
	struct FCase
	{
		const char* What;
		QNV_EResult Result;
		int64 Ttl;
		const char16_t* Password;
		bool bValid;
		// Seconds after the reply at which the next request goes out.
		double RenewAfter;
	};
	// A reply's lifetime is in milliseconds and the renewal comes 120 seconds before its end:
	// 600000 is 600 seconds, so 480. 86400 is 86.4 seconds, less than those 120, so the fixed 60
	// applies. An empty password makes the credentials unusable but leaves the renewal time as the
	// lifetime gives it.
	const FCase Cases[] = {
		{"ten minutes", QNV_Success, 600000, u"pw", true, 480.0},
		{"a failure", QNV_ServiceFailure, 0, u"", false, 60.0},
		// Less than the margin: not on every tick, but a minute later as after a failure.
		{"86 seconds", QNV_Success, 86400, u"pw", true, 60.0},
		{"an empty password", QNV_Success, 600000, u"", false, 480.0},
	};
	for (const FCase& Case : Cases)
	{
		// A fresh platform for each row, with its first request in flight. That is why the count
		// at the end of the row is 2: the first request and a single renewal.
		FP2PPlatform P2P;
		GTurnTestNow = 5000.0;
		// Set while the first request is still open, so that the reply's times are reckoned from
		// 5000 on the test's clock.
		P2P.Client->SetClock(&TurnTestClock);
		ASSERT_TRUE(P2P.Client->IsTurnCredentialsRequestInFlight()) << Case.What;
		QNVAuth::Schema::FTurnCredentialsResponse Reply;
		Reply.Username = FString(u"1:user");
		Reply.Password = FString(Case.Password);
		Reply.Ttl = Case.Ttl;
		// A retry of the request's HTTP layer is not its end.
		P2P.Client->OnTurnCredentialsReceived(nullptr, QNV_OperationWillRetry);
		EXPECT_TRUE(P2P.Client->IsTurnCredentialsRequestInFlight()) << Case.What;
		EXPECT_FALSE(P2P.Client->GetTurnCredentials().HasValue()) << Case.What;

		P2P.Client->OnTurnCredentialsReceived(Case.Result == QNV_Success ? &Reply : nullptr, Case.Result);
		EXPECT_EQ(P2P.Client->HasValidTurnCredentials(), Case.bValid) << Case.What;
		// The renewal is bracketed by a hundredth of a second. For the first row a tick at 5479.99
		// must ask for nothing and a tick at 5480 must send the request. The ticks pass a delta of
		// 0, so the clock alone decides.
		GTurnTestNow += Case.RenewAfter - 0.01;
		P2P.Client->Tick(0.0f);
		EXPECT_FALSE(P2P.Client->IsTurnCredentialsRequestInFlight()) << Case.What;
		GTurnTestNow += 0.01;
		P2P.Client->Tick(0.0f);
		EXPECT_TRUE(P2P.Client->IsTurnCredentialsRequestInFlight()) << Case.What;
		EXPECT_EQ(P2P.Client->GetTurnCredentialRequests().Num(), 2) << Case.What;
	}
	// The lifetime is the reply's "ttl" in milliseconds.
	FP2PPlatform P2P;
	GTurnTestNow = 100.0;
	P2P.Client->SetClock(&TurnTestClock);
	QNVAuth::Schema::FTurnCredentialsResponse Reply{FString(u"u"), FString(u"p"), 600000, TMaybe<TArray<FString>>()};
	P2P.Client->OnTurnCredentialsReceived(&Reply, QNV_Success);
	// 100 on the clock plus 600000 milliseconds, which is 600 seconds, gives 700. The end itself
	// still counts as valid; a hundredth of a second later the credentials are no longer usable.
	EXPECT_DOUBLE_EQ(P2P.Client->GetTurnCredentials().Get().ExpiresAt, 700.0);
	GTurnTestNow = 700.0;
	EXPECT_TRUE(P2P.Client->HasValidTurnCredentials());
	GTurnTestNow = 700.01;
	EXPECT_FALSE(P2P.Client->HasValidTurnCredentials());
}

TEST(P2PClient, ConfigurationTakesTheSectionsKeysAndCorrectsPorts)
{
	FP2PPlatform P2P(u"[P2PClient]\nP2PMinPort=70000\nP2PMaxPort=80000\nAsyncPacketBatchSizeTick=3\n"
					 u"IncomingPacketQueueMaxSizeBytes=0\nOutgoingPacketQueueMaxSizeBytes=12345\n"
					 u"IceServers=STUN:stun.one:1\nIceServers=https://web.example\nIceServers=turns:relay:5349\n"
					 u"[ZelkP2P]\nbIsDataReliable=true\nbIsDataOrdered=true\n");
	// Both ports lie above 65535, the highest port there is, and are brought down to it, not
	// wrapped into 16 bits: 70000 would wrap to 4464.
	EXPECT_EQ(P2P.Client->GetMinPort(), 65535);
	EXPECT_EQ(P2P.Client->GetMaxPort(), 65535);
	EXPECT_EQ(P2P.Client->GetAsyncPacketBatchSizeTick(), 3);
	// Set through another section than the rest: the two flags of [ZelkP2P], both true, give the
	// reliability 2.
	EXPECT_EQ(P2P.Client->GetDefaultPacketReliability(), 2);
	const FP2PPacketQueueInfo::FSnapshot Limits = P2P.Client->GetPacketQueueAccounting()->Read();
	// An explicit 0 is a value of its own and must not be replaced by the default, which is
	// 5242880.
	EXPECT_EQ(Limits.IncomingMaxBytes, 0u);
	EXPECT_EQ(Limits.OutgoingMaxBytes, 12345u);
	// No relay or public host is configured: the one STUN entry is all there is.
	ASSERT_EQ(P2P.Client->GetSelectedStunServers().Num(), 1);
	// The scheme is matched without regard to case while the text is kept as it was written. The
	// https entry is in neither place, and the turns entry becomes the TURN address and not a STUN
	// server.
	EXPECT_EQ(Utf8Of(P2P.Client->GetSelectedStunServers()[0]), "STUN:stun.one:1");
	EXPECT_EQ(Utf8Of(P2P.Client->GetTurnServerUrl()), "turns:relay:5349");
}

TEST(P2PClient, DefaultStunAndTurnUrlsComeFromTheConfiguredHosts)
{
	FP2PPlatform P2P(u"[P2PClient]\nRelayHost=127.0.0.1\nPublicStunHost=127.0.0.2\nP2PMinPort=5000\nP2PMaxPort=4000\n");
	TArray<std::string> Selected;
	for (const FString& Url : P2P.Client->GetSelectedStunServers())
	{
		// Turned into std::string so that Contains compares the text exactly, with the case of
		// each letter. The test does not depend on the order in which the servers were selected.
		Selected.Add(Utf8Of(Url));
	}
	ASSERT_EQ(Selected.Num(), 2);
	// The configuration names hosts alone; the scheme and the port are added by the client, 3478
	// for the relay host and 19302 for the public one. The relay host also gives the TURN address,
	// with the same port.
	EXPECT_TRUE(Selected.Contains("stun:127.0.0.1:3478"));
	EXPECT_TRUE(Selected.Contains("stun:127.0.0.2:19302"));
	EXPECT_EQ(Utf8Of(P2P.Client->GetTurnServerUrl()), "turn:127.0.0.1:3478");
	EXPECT_EQ(P2P.Client->GetMinPort(), 5000);
	// The configured maximum, 4000, is below the minimum of 5000. The maximum is raised to the
	// minimum, which leaves a range of one port.
	EXPECT_EQ(P2P.Client->GetMaxPort(), 5000);
}

TEST(P2PClient, AQueueLimitThatIsNotANumberKeepsTheDefaultWithAWarning)
{
	// Captures from before the platform is made, as the configuration is read while it is being
	// set up.
	FCapturedLogLines Log;
	FP2PPlatform P2P(u"[P2PClient]\nIncomingPacketQueueMaxSizeBytes=5MB\nOutgoingPacketQueueMaxSizeBytes=-1\n");
	const FP2PPacketQueueInfo::FSnapshot Limits = P2P.Client->GetPacketQueueAccounting()->Read();
	// The default is 5 * 1024 * 1024 = 5242880. "5MB" must not be read as the number 5, which
	// would leave a queue of five bytes, and "-1" must not turn into a huge unsigned limit.
	EXPECT_EQ(Limits.IncomingMaxBytes, 5242880u);
	EXPECT_EQ(Limits.OutgoingMaxBytes, 5242880u);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: UpdateConfiguration IncomingPacketQueueMaxSizeBytes is not a number"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: UpdateConfiguration OutgoingPacketQueueMaxSizeBytes is not a number"));
}

TEST(P2PClient, ProcessWideSettingsAreClampedIntoTheirRangesWithAWarning)
{
	// One configured text and the process-wide value it must lead to. Setting points at the global
	// itself, so the check does not go through a client.
	struct FSettingCase
	{
		const char16_t* Key;
		const char16_t* Text;
		const std::atomic<int32>* Setting;
		int32 Expected;
		// The Warning's tail, or null when the value is taken as it is.
		const char* Warning;
	};
	// The rows try the ends of each range and values beyond them. The signal window runs from 1 to
	// 256, so 256 is taken as it is and 257 becomes 256; the timeouts run from 1 to 3600.
	// -2147483648 is the lowest int32 and must come through the parsing unchanged, as the warning
	// repeats it.
	const FSettingCase Cases[] = {
		{u"SignalMaxUnacknowledgedMessages", u"0", &GSignalMaxUnacknowledgedMessages, 1, "value 0 is outside 1 to 256, using 1"},
		{u"SignalMaxUnacknowledgedMessages", u"-3", &GSignalMaxUnacknowledgedMessages, 1, "value -3 is outside 1 to 256, using 1"},
		{u"SignalMaxUnacknowledgedMessages", u"1", &GSignalMaxUnacknowledgedMessages, 1, nullptr},
		{u"SignalMaxUnacknowledgedMessages", u"256", &GSignalMaxUnacknowledgedMessages, 256, nullptr},
		{u"SignalMaxUnacknowledgedMessages", u"257", &GSignalMaxUnacknowledgedMessages, 256, "value 257 is outside 1 to 256, using 256"},
		{u"ConnectionAcceptanceTimeoutSeconds", u"-5", &GConnectionAcceptanceTimeoutSeconds, 1, "value -5 is outside 1 to 3600, using 1"},
		{u"ConnectionAcceptanceTimeoutSeconds", u"3600", &GConnectionAcceptanceTimeoutSeconds, 3600, nullptr},
		{u"ConnectionEstablishedTimeoutSeconds", u"0", &GConnectionEstablishedTimeoutSeconds, 1, "value 0 is outside 1 to 3600, using 1"},
		{u"ConnectionEstablishedTimeoutSeconds", u"1", &GConnectionEstablishedTimeoutSeconds, 1, nullptr},
		{u"ConnectionInterruptedTimeoutSeconds", u"86400", &GConnectionInterruptedTimeoutSeconds, 3600,
			"value 86400 is outside 1 to 3600, using 3600"},
		{u"ConnectionSignalingRestartTimeoutSeconds", u"-2147483648", &GConnectionSignalingRestartTimeoutSeconds, 1,
			"value -2147483648 is outside 1 to 3600, using 1"},
		{u"ConnectionSignalingRestartTimeoutSeconds", u"60", &GConnectionSignalingRestartTimeoutSeconds, 60, nullptr},
	};
	for (const FSettingCase& Case : Cases)
	{
		const std::string Key = Utf8Of(FString(Case.Key));
		FCapturedLogLines Log;
		{
			// The inner block ends this platform before the log is examined and before the next
			// one is made, so two clients do not write the same globals side by side.
			FP2PPlatform P2P(*(FString(u"[P2PClient]\n") + Case.Key + u"=" + Case.Text + u"\n"));
			EXPECT_EQ(Case.Setting->load(), Case.Expected) << Key << "=" << Utf8Of(FString(Case.Text));
		}
		// Stops before the number, so that a row without a warning fails on a range warning for
		// its key whatever value that warning names.
		const std::string Prefix = "LogQNVP2P: Warning: UpdateConfiguration " + Key + " value ";
		if (Case.Warning)
		{
			EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: UpdateConfiguration " + Key + " " + Case.Warning)) << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineContaining(Prefix)) << Log.Text();
		}
		// The next platform of the process starts from the defaults again.
		FP2PPlatform Reset(u"[P2PClient]\nSignalMaxUnacknowledgedMessages=16\nConnectionAcceptanceTimeoutSeconds=45\n"
						   u"ConnectionEstablishedTimeoutSeconds=45\nConnectionInterruptedTimeoutSeconds=30\n"
						   u"ConnectionSignalingRestartTimeoutSeconds=30\n");
	}
	// Shows that the last reset took effect. These settings outlive their platform, and without
	// the reset a later test in the same process would run with, say, a timeout of one second.
	EXPECT_EQ(GSignalMaxUnacknowledgedMessages.load(), 16);
	EXPECT_EQ(GConnectionAcceptanceTimeoutSeconds.load(), 45);
}

TEST(P2PClient, SendPacketRefusesInItsOrder)
{
	FP2PPlatform P2P;
	// A well-formed user id that is not logged in on this platform. It passes the check of the
	// handle and fails the later one of the login.
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000d04"));
	// Together the rows fix the order: version, local user, remote user, socket, sending to
	// oneself, size, null data, reliability. The "to self" row also has 5000 bytes, null data and
	// the reliability 9, yet must be refused for the user. The size limit is 1200 for version 1
	// and 1170 for version 2. With a size of 0 null data is no fault, which is how the last two
	// rows get as far as the reliability.
	const FSendCase Cases[] = {
		{"version 0", 0, true, true, "s", false, 1, false, 0, QNV_IncompatibleVersion,
			"LogQNVP2P: Error: Incompatible QNV_P2P_SendPacket version specified (0), expected range (1 to 3)", EApiUsageKind::InvalidUsage},
		{"version 4", 4, false, false, nullptr, false, 1, false, 0, QNV_IncompatibleVersion,
			"LogQNVP2P: Error: Incompatible QNV_P2P_SendPacket version specified (4), expected range (1 to 3)", EApiUsageKind::InvalidUsage},
		{"invalid local", 3, false, false, nullptr, false, 1, false, 0, QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to send a packet with an invalid LocalUserId.", EApiUsageKind::InvalidUsage},
		{"invalid remote", 3, true, false, nullptr, false, 1, false, 0, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet to a Peer that is invalid.", EApiUsageKind::InvalidUsage},
		{"null socket", 3, true, true, nullptr, true, 1, false, 0, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet to a Socket ID that is invalid.", EApiUsageKind::InvalidUsage},
		{"slash socket", 3, true, true, "a/b", true, 1, false, 0, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet to a Socket ID that is invalid.", EApiUsageKind::InvalidUsage},
		{"to self", 3, true, true, "s", true, 5000, true, 9, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet to yourself.", EApiUsageKind::InvalidUsage},
		{"1200 with version 2", 2, true, true, "s", false, 1200, true, 9, QNV_LimitExceeded, "PacketSize=[1200/1170]",
			EApiUsageKind::InvalidUsage},
		{"1201 with version 1", 1, true, true, "s", false, 1201, true, 9, QNV_LimitExceeded, "PacketSize=[1201/1200]",
			EApiUsageKind::InvalidUsage},
		{"null data", 3, true, true, "s", false, 1, true, 9, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet with NULL data.", EApiUsageKind::InvalidUsage},
		{"reliability 3", 2, true, true, "s", false, 0, true, 3, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet with an invalid reliability setting.", EApiUsageKind::InvalidUsage},
		{"reliability -1", 3, true, true, "s", false, 0, true, -1, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to send a packet with an invalid reliability setting.", EApiUsageKind::InvalidUsage},
	};
	// As large as the biggest packet that is accepted. The rows with a size of 1200 or more pass
	// null data, so none of them claims more bytes than this array holds.
	const uint8 Bytes[1200] = {};
	for (const FSendCase& Case : Cases)
	{
		const FP2PSocketId Id = Case.SocketName ? Socket(Case.SocketName) : FP2PSocketId();
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = Case.Version;
		Options.LocalUserId = Case.bValidLocal ? P2P.Local : nullptr;
		Options.RemoteUserId = Case.bToSelf ? Options.LocalUserId : (Case.bValidRemote ? P2P.Remote : nullptr);
		Options.SocketId = Case.SocketName ? &Id : nullptr;
		Options.DataSizeBytes = Case.Size;
		Options.Data = Case.bNullData ? nullptr : Bytes;
		Options.Reliability = static_cast<QNV_EPacketReliability>(Case.Reliability);
		// Several rows share an outcome and the counter keeps growing on the one platform, so each
		// row compares with the count just before its call.
		const uint32 Before = P2P.Usage(SendApi, Case.Kind);
		FCapturedLogLines Log;
		EXPECT_EQ(P2P.Client->SendPacket(Options), Case.Expected) << Case.What;
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Case.What << "\n" << Log.Text();
		EXPECT_EQ(P2P.Usage(SendApi, Case.Kind), Before + 1) << Case.What;
	}

	// Not logged in: validation's result, after every option check.
	const FP2PSocketId Id = Socket("s");
	QNV_P2P_SendPacketOptions Options = {};
	Options.ApiVersion = 1;
	Options.LocalUserId = Stranger;
	Options.RemoteUserId = P2P.Remote;
	Options.SocketId = &Id;
	Options.DataSizeBytes = 1200;
	Options.Data = Bytes;
	FCapturedLogLines Log;
	// All the options are in order here, with 1200 bytes being the most version 1 takes, so the
	// login is the one thing left that can refuse the packet.
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_InvalidUser);
	EXPECT_TRUE(Log.HasLineContaining("did not validate correctly.") && Log.HasLineContaining("Result=[QNV_InvalidUser]")) << Log.Text();
}

// The client takes the user handles it last found valid as valid again without asking the
// registry, but only while the registry lives: a pointer that is no handle is still refused after
// them, and once the registry is torn down the same handles are refused like any other pointer. The
// registry is made once per process, so its teardown runs in a child process started afresh.
TEST(P2PClient, UserHandlesFoundValidAreCheckedAgainOnlyWhileTheRegistryLives)
{
	// One byte over the 1170 that version 3 takes. The size is checked after both users, so
	// QNV_LimitExceeded means that the two handles were found valid, and no packet leaves.
	const auto Oversized = [](FP2PPlatform& P2P, const FP2PSocketId& Id, const uint8* Bytes) {
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = 3;
		Options.LocalUserId = P2P.Local;
		Options.RemoteUserId = P2P.Remote;
		Options.SocketId = &Id;
		Options.DataSizeBytes = 1171;
		Options.Data = Bytes;
		return Options;
	};
	static const uint8 Bytes[1171] = {};
	const FP2PSocketId Id = Socket("s");
	{
		FP2PPlatform P2P;
		// Past both user checks, refused by its size.
		QNV_P2P_SendPacketOptions Options = Oversized(P2P, Id, Bytes);
		// This first call is what lets the client remember both handles; the calls after it show
		// that the memory does not extend to other pointers.
		ASSERT_EQ(P2P.Client->SendPacket(Options), QNV_LimitExceeded);
		// The address of a byte array cast to a handle: memory that can be read but that the
		// registry did not give out. The result tells which user was refused,
		// QNV_InvalidParameters for the remote and QNV_InvalidUser for the local one.
		Options.RemoteUserId = reinterpret_cast<QNV_ProductUserId>(const_cast<uint8*>(Bytes));
		EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_InvalidParameters) << "a pointer that is no handle, as the remote user";
		Options.LocalUserId = Options.RemoteUserId;
		Options.RemoteUserId = P2P.Remote;
		EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_InvalidUser) << "a pointer that is no handle, as the local user";
		Options.LocalUserId = P2P.Local;
		// The refusals in between must not have spoiled anything: the original pair is accepted
		// again and gets as far as the size.
		EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_LimitExceeded);
	}

	// In this style the child starts the test program anew and runs this test up to the statement
	// below, instead of going on from a fork of the current process with its threads missing.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child reports both answers through its exit code, 0 only if the handles were accepted
	// before the teardown and refused after it. The call before the teardown is needed: without it
	// the client would have no remembered handles to wrongly trust.
	EXPECT_EXIT(
		{
			FP2PPlatform P2P;
			const QNV_P2P_SendPacketOptions Options = Oversized(P2P, Id, Bytes);
			const bool bBefore = P2P.Client->SendPacket(Options) == QNV_LimitExceeded;
			FAccountIdRegistry::TearDown();
			const bool bAfter = P2P.Client->SendPacket(Options) == QNV_InvalidUser;
			// Without the platform's teardown, which would read the registry's handles.
			std::_Exit(bBefore && bAfter ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

// The packet calls reach the platform without taking a reference, only while it lives: once the
// platform is released and gone, the client (held elsewhere) answers each of them as without a
// platform, the local user not logged in.
TEST(P2PClient, PacketCallsAfterThePlatformIsGoneAnswerAsWithoutOne)
{
	FP2PPlatform P2P;
	const FP2PSocketId Id = Socket("s");
	const uint8 Byte = 7;
	QNV_P2P_SendPacketOptions Send = {};
	Send.ApiVersion = 3;
	Send.LocalUserId = P2P.Local;
	Send.RemoteUserId = P2P.Remote;
	Send.SocketId = &Id;
	Send.DataSizeBytes = 1;
	Send.Data = &Byte;
	// With automatic acceptance off, a send without a connection stops at QNV_NoConnection. That
	// answer lies behind the login check, so it proves the user was found logged in, and no
	// request goes out.
	Send.bDisableAutoAccept = 1;
	QNV_P2P_GetNextReceivedPacketSizeOptions SizeOptions = {2, P2P.Local, nullptr};
	uint32 Size = 0;
	// Past the logged-in check while the platform lives.
	ASSERT_EQ(P2P.Client->SendPacket(Send), QNV_NoConnection);
	ASSERT_EQ(P2P.Client->GetNextReceivedPacketSize(SizeOptions, Size), QNV_NotFound);

	// A weak reference, so that the test can watch the platform without keeping it alive.
	const TWeakRef<FZelkGamesPlatform> Gone = P2P.Platform;
	ReleasePlatform(P2P.Platform);
	// A precondition for the rest: if anything still held the platform, the calls below would be
	// answered by a living one and prove nothing.
	ASSERT_FALSE(Gone.Acquire()) << "the platform outlived its release";
	// The same options as before the release, so the change from QNV_NoConnection to
	// QNV_InvalidUser, and for the size from QNV_NotFound to QNV_InvalidUser, comes from the
	// missing platform alone.
	EXPECT_EQ(P2P.Client->SendPacket(Send), QNV_InvalidUser);
	EXPECT_EQ(P2P.Client->GetNextReceivedPacketSize(SizeOptions, Size), QNV_InvalidUser);
	QNV_P2P_ReceivePacketOptions ReceiveOptions = {2, P2P.Local, 16, nullptr};
	QNV_ProductUserId Peer = nullptr;
	QNV_P2P_SocketId OutSocket = {};
	uint8 Channel = 0;
	uint8 Data[16] = {};
	uint32 Written = 0;
	EXPECT_EQ(P2P.Client->ReceivePacket(ReceiveOptions, Peer, OutSocket, Channel, Data, Written), QNV_InvalidUser);
}

TEST(P2PClient, SendPacketWithoutAConnectionDependsOnAutomaticAcceptance)
{
	FP2PPlatform P2P;
	const FP2PSocketId Id = Socket("s");
	const uint8 Bytes[1200] = {};
	QNV_P2P_SendPacketOptions Options = {};
	Options.ApiVersion = 3;
	Options.LocalUserId = P2P.Local;
	Options.RemoteUserId = P2P.Remote;
	Options.SocketId = &Id;
	// The largest size version 3 takes, so the refusal below is for the missing connection and not
	// for the size.
	Options.DataSizeBytes = 1170;
	Options.Data = Bytes;
	Options.bDisableAutoAccept = 1;
	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_NoConnection);
	EXPECT_TRUE(Log.HasLineContaining("Unable to send packet, there is no open connection by the provided SocketId."));
	EXPECT_EQ(P2P.Usage(SendApi, EApiUsageKind::Failure), 1u);
	EXPECT_EQ(P2P.Messaging().Sent.Num(), 0);

	// A refused signal fails the automatic acceptance: no connection to send on.
	Options.ApiVersion = 1;
	// bDisableAutoAccept is still 1 from above. Version 1 does not heed it, so from here on the
	// client tries to accept by itself.
	Options.DataSizeBytes = 1200;
	P2P.RefuseSignals(true);
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_NoConnection);
	// The failed attempt must leave no connection behind, or the next send would find it and not
	// make a request. AddPeer serves as a lookup here: it gives back the peer already there.
	EXPECT_FALSE(P2P.Client->AddPeer(P2P.Local, P2P.Remote)->FindConnectionBySocket(Id));

	// Version 1 takes 1200 bytes and accepts on the application's behalf: the request goes out
	// and the packet, not queued, is discarded with success.
	P2P.RefuseSignals(false);
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_Success);
	ASSERT_EQ(P2P.Signals().Num(), 1);
	const FSentSignal Signal = P2P.Signals()[0];
	EXPECT_EQ(Signal.Type, EP2PSignalingMessageType::RequestConnection);
	EXPECT_EQ(Signal.To, P2P.Remote);
	// Compared as one text, so the order of the keys and the absence of spaces are checked too.
	// The "s" key carries the socket name.
	EXPECT_EQ(Utf8Of(Signal.Envelope.Payload), "{\"v\":1,\"m\":3,\"a\":4,\"s\":\"s\",\"r\":0}");
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = P2P.Client->AddPeer(P2P.Local, P2P.Remote)->FindConnectionBySocket(Id);
	ASSERT_TRUE(Connection);
	// The connection kept locally and the request sent must share one session id, as it is what
	// ties the two sides together.
	EXPECT_TRUE(Connection->SessionGuid == Signal.Envelope.SessionGuid);
	EXPECT_TRUE(Connection->IsOpenLocally());
	EXPECT_TRUE(Connection->PendingOutgoingPackets.empty());
}

TEST(P2PClient, PacketsWaitForTheConnectionAndAreKeptWhenNothingCanCarryThem)
{
	FP2PPlatform P2P;
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = P2P.Accepted("s", 4);
	// The connection was accepted as "s" and is addressed as "S" from here on: sockets are looked
	// up without regard to case, in SendPacket and in ClearPacketQueue below.
	const FP2PSocketId Id = Socket("S");
	uint8 Bytes[100] = {};
	QNV_P2P_SendPacketOptions Options = {};
	Options.ApiVersion = 2;
	Options.LocalUserId = P2P.Local;
	Options.RemoteUserId = P2P.Remote;
	Options.SocketId = &Id;
	Options.DataSizeBytes = 100;
	Options.Data = Bytes;
	Options.Reliability = QNV_P2PR_ReliableOrdered;
	// Not connected, not queued: discarded with success.
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_Success);
	EXPECT_TRUE(Connection->PendingOutgoingPackets.empty());
	Options.bQueueUntilConnected = 1;
	// Each packet carries its index in its first byte. The byte wraps after 255, so packet 256
	// looks like packet 0 again, but neighbours always differ and a swap of two of them is
	// noticed.
	for (int32 Index = 0; Index < 1000; ++Index)
	{
		Bytes[0] = static_cast<uint8>(Index);
		ASSERT_EQ(P2P.Client->SendPacket(Options), QNV_Success);
	}
	ASSERT_EQ(Connection->PendingOutgoingPackets.size(), 1000u);
	for (int32 Index = 0; Index < 1000; ++Index)
	{
		EXPECT_EQ(Connection->PendingOutgoingPackets[Index].Data[0], static_cast<uint8>(Index));
	}
	QNV_P2P_PacketQueueInfo Info = {};
	QNV_P2P_GetPacketQueueInfoOptions InfoOptions = {1};
	ASSERT_EQ(P2P.Client->GetPacketQueueInfo(InfoOptions, Info), QNV_Success);
	EXPECT_EQ(Info.OutgoingPacketQueuePacketCount, 1000u);
	// Each queued packet counts for more than its data: 100 bytes plus 24 make 124, and a thousand
	// of them 124000. The limit below is held against this sum.
	EXPECT_EQ(Info.OutgoingPacketQueueSizeBytes, 1000u * 124u);

	// Connected, but no data channel to take the frame: the packet stays, in order, and nothing
	// more is counted.
	Connection->Peer.Acquire()->PeerConnection->State = ERtcPeerConnectionState::Connected;
	// The tick tries to send what waits. A packet that cannot be handed over must stay where it
	// is, neither lost nor counted a second time, so the totals are the same as before.
	P2P.Client->Tick(0.0f);
	EXPECT_EQ(Connection->PendingOutgoingPackets.size(), 1000u);
	ASSERT_EQ(P2P.Client->GetPacketQueueInfo(InfoOptions, Info), QNV_Success);
	EXPECT_EQ(Info.OutgoingPacketQueueSizeBytes, 1000u * 124u);

	// A small limit refuses the next packet.
	QNV_P2P_SetPacketQueueSizeOptions Limits = {1, 0, 1000};
	// The new limit of 1000 is far below the 124000 bytes already waiting. Setting it succeeds and
	// drops nothing; it takes effect on the next packet, as the "124000/1000" in the warning
	// shows.
	ASSERT_EQ(P2P.Client->SetPacketQueueSize(Limits), QNV_Success);
	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->SendPacket(Options), QNV_LimitExceeded);
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Unable to queue outgoing packet, queue is full! QueueSize=[124000/1000] NewPacketSize=[124]"))
		<< Log.Text();

	QNV_P2P_ClearPacketQueueOptions Clear = {1, P2P.Local, P2P.Remote, &Id};
	// Clearing must give back the counted bytes along with the packets. Otherwise the accounting
	// would go on refusing packets for a queue that is empty.
	ASSERT_EQ(P2P.Client->ClearPacketQueue(Clear), QNV_Success);
	ASSERT_EQ(P2P.Client->GetPacketQueueInfo(InfoOptions, Info), QNV_Success);
	EXPECT_EQ(Info.OutgoingPacketQueuePacketCount, 0u);
	EXPECT_EQ(Info.OutgoingPacketQueueSizeBytes, 0u);
}

TEST(P2PClient, ReceivePacketTruncatesToTheBufferAndStillSucceeds)
{
	FP2PPlatform P2P;
	P2P.Accepted("s", 4);
	const TStrongPtr<FP2PLocalPlayerState> State = P2P.Client->FindLocalPlayerState(P2P.Local);
	// The 4 matches the one given to Accepted, which is how the frame finds its socket "s"; 8 is
	// the channel and 10 the number of data bytes, both read back below.
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 8, 10, 1.0)));
	uint32 Size = 0;
	QNV_P2P_GetNextReceivedPacketSizeOptions SizeOptions = {2, P2P.Local, nullptr};
	ASSERT_EQ(P2P.Client->GetNextReceivedPacketSize(SizeOptions, Size), QNV_Success);
	EXPECT_EQ(Size, 10u);

	// The stated capacity is 0, although the array passed below has four bytes. The stated one
	// counts, so all 10 bytes are cut off. Written starts at 99 to show that the call really sets
	// it to 0.
	QNV_P2P_ReceivePacketOptions Options = {2, P2P.Local, 0, nullptr};
	QNV_ProductUserId Peer = nullptr;
	QNV_P2P_SocketId OutSocket = {};
	uint8 Channel = 0;
	uint8 Buffer[4] = {};
	uint32 Written = 99;
	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->ReceivePacket(Options, Peer, OutSocket, Channel, Buffer, Written), QNV_Success);
	EXPECT_EQ(Written, 0u);
	EXPECT_EQ(Peer, P2P.Remote);
	EXPECT_EQ(Channel, 8);
	EXPECT_STREQ(OutSocket.SocketName, "s");
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received packet size was larger than out-buffer, 10 bytes truncated."));
	// The packet left the queue with the first call although none of its data fitted, so the cut
	// bytes cannot be fetched again. To avoid the loss a caller asks GetNextReceivedPacketSize
	// first.
	EXPECT_EQ(P2P.Client->ReceivePacket(Options, Peer, OutSocket, Channel, Buffer, Written), QNV_NotFound);
	EXPECT_EQ(P2P.Client->GetPacketQueueAccounting()->Read().IncomingPackets, 0u);
}

TEST(P2PClient, PacketReadsOfAUserWithoutAStateFindNothingSilently)
{
	FP2PPlatform P2P;
	uint32 Size = 7;
	// The remote user is a valid id without a state on this client. The answer is QNV_NotFound, as
	// for an empty queue; Size keeps its 7, no line is logged and the usage counts as a success.
	QNV_P2P_GetNextReceivedPacketSizeOptions Options = {1, P2P.Remote, nullptr};
	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->GetNextReceivedPacketSize(Options, Size), QNV_NotFound);
	EXPECT_EQ(Size, 7u);
	EXPECT_EQ(PlatformTest::CountLinesContaining(Log, "LogQNVP2P"), 0);
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_GetNextReceivedPacketSize", EApiUsageKind::Success), 1u);
}

TEST(P2PClient, ClearPacketQueueChecksTheLoginBeforeThePeer)
{
	FP2PPlatform P2P;
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000d04"));
	const FP2PSocketId Valid = Socket("s");
	const FP2PSocketId Invalid = Socket("a/b");
	struct FCase
	{
		QNV_P2P_ClearPacketQueueOptions Options;
		QNV_EResult Expected;
		const char* Line;
	};
	// Where two rows give the same result, the log line tells which check answered. The third row
	// has a user who is not logged in and also a null peer, and must be refused for the login. A
	// null peer or the user's own id gives QNV_InvalidUser here, where SendPacket answers
	// QNV_InvalidParameters.
	const FCase Cases[] = {
		{{2, P2P.Local, P2P.Remote, &Valid}, QNV_IncompatibleVersion, "expected range (1 to 1)"},
		{{1, nullptr, nullptr, nullptr}, QNV_InvalidUser, "Attempted to clear packet queue with an invalid LocalUserId."},
		{{1, Stranger, nullptr, nullptr}, QNV_InvalidUser, "Attempted to clear packet queue with a LocalUserId that did not validate correctly."},
		{{1, P2P.Local, nullptr, nullptr}, QNV_InvalidUser, "Attempted to clear packet queue with a Peer that is invalid."},
		{{1, P2P.Local, P2P.Remote, &Invalid}, QNV_InvalidParameters,
			"Attempted to clear packet queue with a Socket ID that is invalid. LocalUserId=["},
		{{1, P2P.Local, P2P.Local, &Valid}, QNV_InvalidUser,
			"Attempted to clear packet queue with LocalUserId and RemoteUserId set to the same user."},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_EQ(P2P.Client->ClearPacketQueue(Case.Options), Case.Expected) << Case.Line;
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
	}
	// Each of the six rows counts as invalid usage, the one refused for its login included.
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_ClearPacketQueue", EApiUsageKind::InvalidUsage), 6u);
}

TEST(P2PClient, QueueFullSubscriptionsAreRemovedOnce)
{
	FP2PPlatform P2P;
	QNV_P2P_AddNotifyIncomingPacketQueueFullOptions Options = {1};
	const uint64 Id = P2P.Client->AddNotifyIncomingPacketQueueFull(Options, nullptr, [](const QNV_P2P_OnIncomingPacketQueueFullInfo*) {});
	EXPECT_NE(Id, 0u);
	QNV_P2P_AddNotifyIncomingPacketQueueFullOptions Bad = {2};
	// 0 is the id of no subscription and is what a refused call returns, here for version 2.
	EXPECT_EQ(P2P.Client->AddNotifyIncomingPacketQueueFull(Bad, nullptr, [](const QNV_P2P_OnIncomingPacketQueueFullInfo*) {}), 0u);
	// Captured only from here on, so that whatever the refused subscription logged is not among
	// the three lines expected below.
	FCapturedLogLines Log;
	P2P.Client->RemoveNotifyIncomingPacketQueueFull(Id);
	// The second removal of the same id must find it gone. It and the removal of 0 are told apart
	// by their warnings: an id that is not bound, and one that cannot be an id.
	P2P.Client->RemoveNotifyIncomingPacketQueueFull(Id);
	P2P.Client->RemoveNotifyIncomingPacketQueueFull(0);
	const std::vector<std::string> Lines = Log.Lines();
	ASSERT_EQ(Lines.size(), 3u);
	EXPECT_EQ(Lines[0], "LogQNVP2P: Log: Successfully removed a bound Incoming Packet Queue Full handler.");
	EXPECT_EQ(Lines[1], "LogQNVP2P: Warning: Attempted to set remove a Incoming Packet Queue Full handler with a notification ID that was not bound.");
	EXPECT_EQ(Lines[2], "LogQNVP2P: Warning: Attempted to set remove a Incoming Packet Queue Full handler with an invalid notification ID.");
}

TEST(P2PClient, PortRangeRelayControlAndNatType)
{
	FP2PPlatform P2P;
	uint16 Port = 0;
	uint16 Additional = 0;
	const QNV_P2P_GetPortRangeOptions GetOptions = {1};
	ASSERT_EQ(P2P.Client->GetPortRange(GetOptions, Port, Additional), QNV_Success);
	EXPECT_EQ(Port, 7777);
	EXPECT_EQ(Additional, 99);
	struct FPortCase
	{
		uint16 Port;
		uint16 Additional;
		QNV_EResult Expected;
	};
	// The last port of the range must fit in 16 bits: 65000 + 535 = 65535 is taken, 65000 + 536 =
	// 65536 is not. Port 0 is taken only without additional ports. That row comes last, so 0 and 0
	// is the range read back afterwards.
	const FPortCase Ports[] = {{65000, 535, QNV_Success}, {65000, 536, QNV_InvalidParameters}, {0, 1, QNV_InvalidParameters}, {0, 0, QNV_Success}};
	for (const FPortCase& Case : Ports)
	{
		EXPECT_EQ(P2P.Client->SetPortRange(QNV_P2P_SetPortRangeOptions{1, Case.Port, Case.Additional}), Case.Expected) << Case.Additional;
	}
	ASSERT_EQ(P2P.Client->GetPortRange(GetOptions, Port, Additional), QNV_Success);
	EXPECT_EQ(Port, 0);
	EXPECT_EQ(Additional, 0);
	// The application's range outlives a configuration reload.
	P2P.Client->LoadConfig();
	EXPECT_EQ(P2P.Client->GetMinPort(), 0);

	// Counts the loads to see which changes of the relay control read the configuration again: the
	// refused value 3 and the change to Forced do not, the change to Disabled does so once.
	const int32 Loads = P2P.Client->NumConfigurationLoads();
	EXPECT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{1, static_cast<QNV_ERelayControl>(3)}), QNV_InvalidParameters);
	EXPECT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{1, QNV_P2PRC_Forced}), QNV_Success);
	EXPECT_EQ(P2P.Client->NumConfigurationLoads(), Loads);
	EXPECT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{1, QNV_P2PRC_Disabled}), QNV_Success);
	EXPECT_EQ(P2P.Client->NumConfigurationLoads(), Loads + 1);
	QNV_ERelayControl Relay = QNV_P2PRC_Allowed;
	ASSERT_EQ(P2P.Client->GetRelayControl(QNV_P2P_GetRelayControlOptions{1}, Relay), QNV_Success);
	EXPECT_EQ(Relay, QNV_P2PRC_Disabled);

	// Starts as Open so that the check below can see the call write Unknown, which it does even
	// though it answers QNV_NotFound.
	QNV_ENATType Nat = QNV_NAT_Open;
	EXPECT_EQ(P2P.Client->GetNATType(QNV_P2P_GetNATTypeOptions{1}, Nat), QNV_NotFound);
	EXPECT_EQ(Nat, QNV_NAT_Unknown);
	// With the network stopped the query answers inside the call (a running network probes:
	// P2PNatProbeTests.cpp).
	static QNV_EResult Answer;
	Answer = QNV_Success;
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	P2P.Client->QueryNATType(QNV_P2P_QueryNATTypeOptions{1}, nullptr,
		[](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) { Answer = Info->ResultCode; });
	EXPECT_EQ(Answer, QNV_NoConnection);
	// A wrong version is reported through the callback too and not only by a log line, so a caller
	// waiting for an answer gets one. The network is still stopped, so the version is checked
	// before the network.
	P2P.Client->QueryNATType(QNV_P2P_QueryNATTypeOptions{2}, nullptr,
		[](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) { Answer = Info->ResultCode; });
	EXPECT_EQ(Answer, QNV_IncompatibleVersion);
}

TEST(P2PClient, NetworkStatusStopsAndRestartsTheNetwork)
{
	FP2PPlatform P2P;
	EXPECT_TRUE(P2P.Client->IsP2PNetworkInitialized());
	// Gives the user a peer with a connection, so that the empty peer list after the stop is a
	// change and not the state it began in.
	P2P.Accepted("s", 4);
	// Holding the thread object across the stop lets the test ask it for work afterwards. The
	// refused PostTask shows that the thread has ended, not merely that the client let go of it.
	const TStrongPtr<LibRtc::Thread> Signaling = P2P.Client->GetSignalingThread();
	ASSERT_TRUE(Signaling);
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	EXPECT_FALSE(P2P.Client->IsP2PNetworkInitialized());
	// The user keeps a state, without the peers of the stopped network.
	ASSERT_TRUE(P2P.Client->FindLocalPlayerState(P2P.Local));
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Num(), 0);
	// The threads have ended, the factory and the network manager are gone.
	EXPECT_FALSE(Signaling->PostTask([] {}));
	EXPECT_FALSE(P2P.Client->GetSignalingThread() || P2P.Client->GetWorkerThread() || P2P.Client->GetNetworkThread());
	EXPECT_FALSE(P2P.Client->GetPeerConnectionFactory());
	EXPECT_EQ(P2P.Client->GetNetworkManager(), nullptr);
	// Offline brings the network back as well: of the two statuses used here, Disabled alone stops
	// it. The threads, the factory and the network manager must exist again afterwards.
	ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Offline), QNV_Success);
	EXPECT_TRUE(P2P.Client->IsP2PNetworkInitialized());
	EXPECT_TRUE(P2P.Client->GetSignalingThread() && P2P.Client->GetPeerConnectionFactory() && P2P.Client->GetNetworkManager());
}

// A session record's synchronisation with the emulator's session service: heartbeats one interval
// (lowered in the settings file) apart on the component's clock, which the test moves, and a
// session the service lost re-created by a full update under the record's lock. One scenario per
// process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

#include <string>

using namespace MessagingEmulatorSupport;

namespace
{
double SyncClockSeconds = 100.0;
double ReadSyncClock()
{
	return SyncClockSeconds;
}

constexpr const char* SyncSessionPath = "/sessions/v1/deployment-1/sessions/game-1";

size_t RequestsOn(const FEmulatorPlatform& Running, const std::string& Method, const std::string& Path)
{
	size_t Count = 0;
	for (const FLoggedRequest& Request : RequestsTo(Running, Path))
	{
		Count += Request.Method == Method ? 1 : 0;
	}
	return Count;
}

// Ticks the platform a while without moving the component's clock.
void TickSome(const FEmulatorPlatform& Running)
{
	for (int Tick = 0; Tick < 20; ++Tick)
	{
		QNV_Platform_Tick(Running.Handle);
	}
}
} // namespace

TEST(SessionsSyncAgainstEmulator, HeartbeatsOneIntervalApartAndALostSessionIsRecreated)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(std::string(), "[SessionsClient]\nHeartbeatIntervalSecs=2\n");
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId Owner = LogInProductUser(Running, "sessions-sync-" + RunId()).User;
		FSessionsClient& Sessions = *static_cast<FSessionsClient*>(Running.Platform->GetSessions().Get());
		ASSERT_EQ(Sessions.GetHeartbeatIntervalSecs(), 2);
		Sessions.SetClock(&ReadSyncClock);

		const std::string Public = R"({"deployment":"deployment-1","id":"game-1","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":false,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,"allowJoinInProgress":false,)"
			R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,)"
			R"("openPublicPlayers":4,"publicPlayers":[],"started":false,"attributes":{}})";
		ServiceCall(Running, "sessions/put", R"({"document":{"publicData":)" + Public + R"(},"lock":"lock-1","owner":")" + UserText(Owner) + "\"}");
		const TStrongPtr<FActiveSessionDetails> Record = Sessions.MakeNamedSession(FString(u"game"));
		Record->SetLocalUserId(Owner);
		Record->SessionLock = FString(u"lock-1");
		Record->SessionState = QNV_OSS_Pending;
		Record->Details.SessionId = FString(u"game-1");
		Record->Details.Settings.BucketId = FString(u"mode:1");
		Record->Details.Settings.NumPublicConnections = 4;
		Record->Details.Settings.bInvitesAllowed = false;
		Sessions.AddNamedSession(Record);
		const std::string Heartbeat = std::string(SyncSessionPath) + "/lastupdated";
		const auto Settled = [&] { return Record->Sync.bUpdateInProgress == 0; };

		// Nothing before the first interval has passed.
		TickSome(Running);
		EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
		SyncClockSeconds += 2.0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsOn(Running, "POST", Heartbeat) == 1 && Settled(); }));
		// The next one an interval after the answer, not before.
		SyncClockSeconds += 1.5;
		TickSome(Running);
		EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
		EXPECT_EQ(RequestsOn(Running, "POST", Heartbeat), 1u);
		SyncClockSeconds += 0.5;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsOn(Running, "POST", Heartbeat) == 2 && Settled(); }));
		for (const FLoggedRequest& Sent : RequestsTo(Running, Heartbeat))
		{
			EXPECT_EQ(Sent.Header("x-zelk-locks"), "lock-1");
		}

		// The service loses the session: the next heartbeat hears "not found" and asks for a full
		// update a second later, which re-creates the session under the record's lock.
		EXPECT_EQ(ServiceCall(Running, "sessions/drop", R"({"deployment":"deployment-1","sessionId":"game-1"})"), R"({"dropped": true})");
		FCapturedLogLines Log;
		SyncClockSeconds += 2.0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			return Log.Contains("LogQNVSessions: Warning: Requesting full update to recover from session not found last: 2.00s") && Settled();
		})) << Log.Text();
		EXPECT_EQ(RequestsOn(Running, "PUT", SyncSessionPath), 0u);
		SyncClockSeconds += 1.0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsOn(Running, "PUT", SyncSessionPath) == 1 && Settled(); }));
		EXPECT_EQ(RequestsTo(Running, SyncSessionPath).back().Header("x-zelk-locks"), "lock-1");
		const std::string Stored = ServiceCall(Running, "sessions/get", R"({"deployment":"deployment-1","sessionId":"game-1"})");
		EXPECT_NE(Stored.find(R"("lock": "lock-1")"), std::string::npos) << Stored;
		EXPECT_NE(Stored.find(R"("owner": ")" + UserText(Owner) + "\""), std::string::npos) << Stored;
		EXPECT_FALSE(Record->Sync.bFullUpdateRequired);
		// Back to heartbeats an interval later.
		SyncClockSeconds += 2.0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsOn(Running, "POST", Heartbeat) == 4 && Settled(); }));
		StopPlatform(Running);
	});
}

// An account's push connection against the emulator's messaging service with a short failure
// delay: refused upgrades and their linear waits, a confirmed connection closed and opened again
// on the next tick with its analytics event, and the logout that ends it.
#include "MessagingEmulatorSupport.h"

#include <chrono>

using namespace MessagingEmulatorSupport;

namespace
{
// A one-second interval keeps the run short: the two refusals below are waited out for 1.00 and
// then 2.50 seconds, 3.5 in all, well inside the 20 seconds WaitForUpgrades allows by default.
constexpr const char* ShortFailures = R"({"Messaging.ZelkConnect": {"FailedConnectionDelayIntervalSeconds": 1}})";

// Matches come back in log order, so callers can pair Found[0] with the first attempt and Found[1]
// with the second.
std::vector<std::string> LinesStartingWith(const FCapturedLogLines& Log, const std::string& Prefix)
{
	std::vector<std::string> Found;
	for (const std::string& Line : Log.Lines())
	{
		// Searching backwards from position 0 can match only at position 0, which makes this a
		// prefix test.
		if (Line.rfind(Prefix, 0) == 0)
		{
			Found.push_back(Line);
		}
	}
	return Found;
}

TEST(MessagingAccountAgainstEmulator, RefusedUpgradesWaitLinearlyAndLogTheServicesMessage)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortFailures);
		FCapturedLogLines Log;
		// Both refusals are set before the login, because the login is what starts the connection.
		// They are used up in this order: the first upgrade gets 4001, the second 4004, and the
		// third goes through.
		Messaging(Running, "refuse", R"({"kind": "account", "statusCode": 4001, "message": "token refused"})");
		Messaging(Running, "refuse", R"({"kind": "account", "statusCode": 4004, "message": "too slow"})");
		FLoginRecorder Recorder;
		FReceived Received;
		// The handler goes in before the login. Without it the confirmation would be dropped and
		// the wait for a connection id at the end of the scenario would time out.
		const std::string Account = LogInScopedAccount(Running, Recorder, "refused", QNV_AS_BasicProfile | QNV_AS_Presence,
			[&](QNV_ZelkAccountId Id) { AccountMessaging(Running).AddMessageHandler(Id, FString(u"*"), Received.Handler()); });
		// The third upgrade must also have sent a SUBSCRIBE, so when this returns both refusals
		// and both delays are over and their log lines can be read.
		const std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "account", 3);
		ASSERT_EQ(Seen.size(), 3u);

		const std::vector<std::string> Failed = LinesStartingWith(Log, "LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[");
		// The size is asserted before the indexing below: a failed ASSERT leaves the scenario's
		// lambda, so Failed[1] is not read from a shorter list.
		ASSERT_GE(Failed.size(), 2u) << Log.Text();
		EXPECT_EQ(Failed[0].rfind("LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[token refused] ", 0), 0u) << Failed[0];
		EXPECT_EQ(Failed[1].rfind("LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[too slow] ", 0), 0u) << Failed[1];
		const std::vector<std::string> Waits = LinesStartingWith(Log, "LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to ");
		ASSERT_EQ(Waits.size(), 2u) << Log.Text();
		// The status code in the error body picks the result named here: 4001 gives
		// QNV_InvalidAuth and 4004 gives QNV_TimedOut.
		EXPECT_EQ(Waits[0], "LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to QNV_InvalidAuth. Trying again in 1.00 seconds.");
		EXPECT_EQ(Waits[1], "LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to QNV_TimedOut. Trying again in 2.50 seconds.");
		// The times are those in the service's connection log, so these lines check that the
		// client really waited and did not just log a wait. Only a lower bound is tested, since
		// slow ticks can lengthen a gap; 0.05 is tolerance, so the gaps must reach 0.95 and 2.45
		// seconds.
		EXPECT_GE(Seen[1].Time - Seen[0].Time, 1.0 - 0.05);
		EXPECT_GE(Seen[2].Time - Seen[1].Time, 2.5 - 0.05);
		const QNV_ZelkAccountId Id = QNV_ZelkAccountId_FromString(Account.c_str());
		// A sent SUBSCRIBE does not yet mean a confirmed connection, so ticking goes on until the
		// platform holds an id; only then is the retry entry expected to be gone.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Id).empty(); }));
		EXPECT_EQ(AccountMessaging(Running).FindRetryEntry(Id), nullptr) << "a confirmed connection forgets its failures";
		StopPlatform(Running);
	});
}

// Error bodies the service should not send: each still refuses the attempt and is waited out, the
// whole text logged where the body cannot be read.
TEST(MessagingAccountAgainstEmulator, MalformedErrorBodiesFailTheAttemptAsUnexpected)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortFailures);
		FCapturedLogLines Log;
		// Has a known status code but no "type" member, so the body as a whole counts as
		// unreadable. UnknownCode below has every member and can be read, but its code 4006 maps
		// to no specific result.
		const char* const WithoutType = R"({"correlationId":"c","timestamp":"t","statusCode":4001,"message":"m"})";
		// The body travels as a JSON string inside the control request, so JsonQuoted escapes its
		// quotes and the client receives exactly the text held in WithoutType.
		Messaging(Running, "refuse", std::string(R"({"kind": "account", "close": 4001, "body": )") + JsonQuoted(WithoutType) + "}");
		const char* const UnknownCode = R"({"correlationId":"c","timestamp":"t","statusCode":4006,"message":"unknown code","type":"x"})";
		Messaging(Running, "refuse", std::string(R"({"kind": "account", "close": 4006, "body": )") + JsonQuoted(UnknownCode) + "}");
		FLoginRecorder Recorder;
		FReceived Received;
		const std::string Account = LogInScopedAccount(Running, Recorder, "malformed", QNV_AS_BasicProfile | QNV_AS_Presence,
			[&](QNV_ZelkAccountId Id) { AccountMessaging(Running).AddMessageHandler(Id, FString(u"*"), Received.Handler()); });
		ASSERT_EQ(WaitForUpgrades(Running, "account", 3).size(), 3u);

		const std::vector<std::string> Failed = LinesStartingWith(Log, "LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[");
		ASSERT_GE(Failed.size(), 2u) << Log.Text();
		// The brackets hold the entire body here, while the readable second body yields just its
		// message.
		EXPECT_EQ(Failed[0].rfind(std::string("LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[") + WithoutType + "] ", 0), 0u)
			<< Failed[0];
		EXPECT_EQ(Failed[1].rfind("LogQNVMessaging: Error: Failed to connect to ZelkConnect. Error=[unknown code] ", 0), 0u) << Failed[1];
		const std::vector<std::string> Waits = LinesStartingWith(Log, "LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to ");
		ASSERT_EQ(Waits.size(), 2u) << Log.Text();
		for (const std::string& Wait : Waits)
		{
			// The first body says 4001, which gave QNV_InvalidAuth in the scenario above; as the
			// body is rejected, that code is not used. The prefix stops before the seconds, whose
			// values the previous scenario checks.
			EXPECT_EQ(Wait.rfind("LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to QNV_UnexpectedError. Trying again in ", 0), 0u)
				<< Wait;
		}
		const QNV_ZelkAccountId Id = QNV_ZelkAccountId_FromString(Account.c_str());
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Id).empty(); }));
		StopPlatform(Running);
	});
}

TEST(MessagingAccountAgainstEmulator, AConfirmedConnectionClosedReconnectsOnTheNextTickAndLogoutEndsIt)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortFailures);
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		FReceived Received;
		const std::string Account = LogInScopedAccount(Running, Recorder, "confirmed", QNV_AS_BasicProfile | QNV_AS_Presence,
			[&](QNV_ZelkAccountId Id) { AccountMessaging(Running).AddMessageHandler(Id, FString(u"core.connect.*"), Received.Handler()); });
		const QNV_ZelkAccountId Id = QNV_ZelkAccountId_FromString(Account.c_str());
		// The drop must come after the confirmation: a connection closed before it counts as a
		// failed attempt and would be waited out.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Id).empty(); }));
		// Kept to tell the second connection's id from the first one's later.
		const std::string FirstId = ConnectionIdOf(Running, Id);

		Messaging(Running, "drop", "{\"kind\":\"account\",\"user\":\"" + Account + "\",\"code\":1000}");
		// The log keeps closed connections, so the dropped one is still counted and the reconnect
		// is the second entry.
		std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "account", 2);
		ASSERT_EQ(Seen.size(), 2u);
		EXPECT_TRUE(LinesStartingWith(Log, "LogQNVMessaging: Warning: Failed to connect to ZelkConnect service due to ").empty())
			<< "a confirmed connection waits no back-off";
		const auto& Events = ComponentAs<FRecordingAnalytics>(Running.Platform->GetAnalytics())->Events;
		const auto Closed = std::find_if(Events.begin(), Events.end(), [](const auto& Event) { return Event.Name == FString(u"ZelkConnectConnectionClosed"); });
		ASSERT_NE(Closed, Events.end());
		ASSERT_EQ(Closed->Attributes.Num(), 3);
		EXPECT_EQ(Utf8Of(Closed->Attributes[1].Name), "IsConnectionComplete");
		EXPECT_EQ(Utf8Of(Closed->Attributes[1].Value), "true");
		// A non-empty id alone could still be the first connection's, so it must also differ from
		// FirstId, and the handler must have seen both confirmations.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			return !ConnectionIdOf(Running, Id).empty() && ConnectionIdOf(Running, Id) != FirstId && Received.Lines.size() >= 2;
		}));
		EXPECT_EQ(Received.Lines.size(), 2u) << "each confirmation also reaches the handler";

		ASSERT_TRUE(Logout(Running, Recorder, Id));
		// No tick comes between the finished logout and this check: the id has to be gone by the
		// time Logout returns.
		EXPECT_EQ(ConnectionIdOf(Running, Id), std::string());
		// The size must stay at 2. If the logout's close led to a reconnect, a third upgrade would
		// appear and the condition could no longer hold.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			Seen = Upgrades(Running, "account");
			return Seen.size() == 2 && Seen[1].bClosed;
		})) << "the logout closes the socket";
		StopPlatform(Running);
	});
}
} // namespace

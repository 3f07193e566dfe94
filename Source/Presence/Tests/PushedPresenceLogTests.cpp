// The log lines of another player's pushed presence: its rich text (and product name) is the
// player's own text, so it appears only at Verbose, capped and with control characters replaced,
// never at the Log level a shipped game writes.
#include "MessagingTestSupport.h"
#include "Presence/PresenceClient.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using MessagingTest::FMessagingPlatform;

namespace
{
// 300 units with a line end inside the first 32: what a hostile friend could publish.
FString HostileText()
{
	FString Text(u"hello\nLogQNV: Error: forged");
	while (Text.Len() < 300)
	{
		Text += u"x";
	}
	return Text;
}

constexpr const char* CappedHostileText = "hello?LogQNV: Error: forgedxxxxx...";

TEST(PushedPresenceLog, ARichTextAppearsOnlyAtVerboseAndCapped)
{
	FMessagingPlatform Fixture;
	ASSERT_TRUE(Fixture.Platform);
	const QNV_ZelkAccountId Local = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abc001"));
	const QNV_ZelkAccountId Friend = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abc002"));
	const std::string Received =
		std::string("LogQNVPresence: Verbose: Received presence update. LocalUserId=[012...001] PresenceUserId=[012...002] RichText=[")
		+ CappedHostileText + "]";
	const std::string Sanitized = std::string("LogQNVPresence: Verbose: FPresenceClient::HandlePresenceMessage - Sanitized Text - ProductName: ")
		+ CappedHostileText + ", RichText: " + CappedHostileText;
	for (const EVerbosity Level : {EVerbosity::Log, EVerbosity::Verbose})
	{
		SCOPED_TRACE(static_cast<int>(Level));
		const PlatformTest::FScopedVerbosity Verbosity(LogQNVPresence, Level);
		FPresenceClient Client;
		FCapturedLogLines Log;
		FPresenceRecord Record;
		Record.RichText = HostileText();
		Client.ApplyPresenceUpdate(Local, Friend, FPresenceRecord(Record));
		TArray<FString> Texts;
		Texts.Add(HostileText());
		Texts.Add(HostileText());
		Client.OnPresenceTextSanitized(Local, Friend, Record, QNV_Success, Texts);
		if (Level == EVerbosity::Log)
		{
			EXPECT_EQ(Log.Text(), "");
			continue;
		}
		EXPECT_EQ(Log.Lines(), (std::vector<std::string>{Received, Sanitized, Received}));
		// The whole text still reaches the cache: only the log line is capped.
		const FPresenceRecord* Kept = Client.FindPresenceRecord(Local, Friend);
		ASSERT_NE(Kept, nullptr);
		EXPECT_EQ(Kept->RichText.Len(), 300);
	}
}
} // namespace

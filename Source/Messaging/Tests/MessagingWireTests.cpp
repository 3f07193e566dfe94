// The service's wire formats as the messaging components read and write them, the configuration
// rules of both sections, and the reconnect back-off: tables of inputs and their exact outcomes.
#include "Messaging/MessagingSettings.h"
#include "Messaging/MessagingWire.h"
#include "Messaging/StompConnection.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
using namespace Zelk::Farlink;

// Gives a view of the same bytes and copies nothing. The frame test relies on that when it
// compares the payload's address with the body's, and the string must outlive the result.
const uint8* Bytes(const char* Utf8)
{
	return reinterpret_cast<const uint8*>(Utf8);
}

// Builds wide text from a UTF-8 literal. The converter is a named local so that the pointer from
// Get() stays valid while the FString is built.
FString Text(const char* Utf8)
{
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Utf8));
	return FString(Wide.Get());
}

// Each row checks two results of one call: the returned code and the text handed back for the log.
// Rows that aren't a well-formed error body come back as QNV_UnexpectedError with the whole input
// as text.
TEST(MessagingErrorBody, MapsStatusCodesAndLogsTheMessageOrTheWholeText)
{
	struct FCase
	{
		const char* Text;
		QNV_EResult Code;
		// Expected log text: the body's message member when the body reads as an error, otherwise
		// the input unchanged.
		const char* Logged;
	};
	// A 4006 body and a malformed one give the same code, and the logged text tells them apart:
	// "m" for the first, the full input for the second. Leaving out type, or giving statusCode as
	// the string "4001", makes the body malformed although the code in it is a known one.
	const FCase Cases[] = {
		{R"({"correlationId":"c","timestamp":"t","statusCode":4001,"message":"m","type":"x"})", QNV_InvalidAuth, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4000,"message":"m","type":"x"})", QNV_InvalidRequest, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4002,"message":"m","type":"x"})", QNV_InvalidParameters, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4003,"message":"m","type":"x"})", QNV_ServiceFailure, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4004,"message":"m","type":"x"})", QNV_TimedOut, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4005,"message":"m","type":"x"})", QNV_InvalidParameters, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4006,"message":"m","type":"x"})", QNV_UnexpectedError, "m"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":4001,"message":"m"})", QNV_UnexpectedError,
			R"({"correlationId":"c","timestamp":"t","statusCode":4001,"message":"m"})"},
		{R"({"correlationId":"c","timestamp":"t","statusCode":"4001","message":"m","type":"x"})", QNV_UnexpectedError,
			R"({"correlationId":"c","timestamp":"t","statusCode":"4001","message":"m","type":"x"})"},
		{"", QNV_UnexpectedError, ""},
		{"[4001]", QNV_UnexpectedError, "[4001]"},
		{"Connection refused", QNV_UnexpectedError, "Connection refused"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		FString Logged;
		EXPECT_EQ(ReadMessagingError(Text(Case.Text), Logged), Case.Code);
		EXPECT_EQ(Utf8Of(Logged), Case.Logged);
	}
}

// Rows pair a raw body with the expected result. Payload, sender flag and recipient are compared
// for rows that read Ok, since the other results promise nothing about the frame.
TEST(ProductUserFrame, ReadsMembersAndRefusesMalformedFrames)
{
	struct FCase
	{
		// A view and not a C string, because one row has a zero byte inside the body and its
		// length must count the bytes after it.
		std::string_view Body;
		EInboundFrameRead Read;
		bool bHasFrom;
		// The payload's bytes as the body holds them.
		const char* Payload;
	};
	// The object is complete before the zero byte, with payload 8, and a second payload 9 follows
	// it. Reading 8 shows that nothing past the zero is looked at, even though the length passed
	// in covers it.
	static constexpr char ZeroInside[] = "{\"to\":\"u2\",\"type\":\"t\",\"payload\":8}\0,\"payload\":9}";
	// These strings are locals declared before the table because the rows hold views and a c_str()
	// into them. 100 nested arrays inside the body's object are accepted, 512 are refused.
	const std::string DeepPayload = std::string(100, '[') + std::string(100, ']');
	const std::string DeepBody = "{\"to\":\"u2\",\"payload\":" + DeepPayload + ",\"type\":\"t\"}";
	const std::string TooDeepBody = "{\"to\":\"u2\",\"payload\":" + std::string(512, '[') + std::string(512, ']') + ",\"type\":\"t\"}";
	// A null from counts as no sender, but a number there fails the frame. An absent type is
	// ParseFailed while an empty one is MissingType, so the two must stay separate results. A
	// payload of null is refused here, although an account message accepts it.
	const FCase Cases[] = {
		{R"({"payload":{"a":1},"from":"u1","to":"u2","type":"t"})", EInboundFrameRead::Ok, true, R"({"a":1})"},
		{R"({"payload":[1, 2],"to":"u2","type":"t"})", EInboundFrameRead::Ok, false, "[1, 2]"},
		{R"({"payload":"x","from":null,"to":"u2","type":"t"})", EInboundFrameRead::Ok, false, R"("x")"},
		{R"({"payload":{},"from":"u1","to":5,"type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":{},"from":7,"to":"u2","type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":null,"to":"u2","type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"to":"u2","type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":{},"to":"u2"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":{},"to":"u2","type":""})", EInboundFrameRead::MissingType, false, ""},
		{R"(["payload"])", EInboundFrameRead::ParseFailed, false, ""},
		{"", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":{},"to":"u2","type":"t"} trailing)", EInboundFrameRead::ParseFailed, false, ""},
		// Read from the UTF-8 bytes themselves: text beyond ASCII survives, a broken sequence does not.
		{"{\"payload\":{\"\xC3\xA9\":\"\xE2\x82\xAC\"},\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::Ok, false,
			"{\"\xC3\xA9\":\"\xE2\x82\xAC\"}"},
		{"{\"payload\":\"\xC3\x28\",\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::ParseFailed, false, ""},
		// The payload is the member the parsed body keeps: the last of its name in any ASCII case,
		// escapes in the name decoded, at the top level only; whitespace and escapes inside it stay.
		{R"({ "payload" : {"a" : "\u0041"} , "to":"u2","type":"t"})", EInboundFrameRead::Ok, false, R"({"a" : "\u0041"})"},
		{R"({"payload":1,"to":"u2","PayLoad":{"b":[2]},"type":"t"})", EInboundFrameRead::Ok, false, R"({"b":[2]})"},
		{R"({"p\u0061yload":true,"to":"u2","type":"t"})", EInboundFrameRead::Ok, false, "true"},
		{R"({"inner":{"payload":1},"payload":-1.5e3,"to":"u2","type":"t"})", EInboundFrameRead::Ok, false, "-1.5e3"},
		{R"({"note":"\\\"payload\":[}","to":"u2","type":"t","payload":"a\"}b\\"})", EInboundFrameRead::Ok, false,
			R"("a\"}b\\")"},
		{R"({"to":"u2","type":"t","payload":[{"x":"]"},[]]})", EInboundFrameRead::Ok, false, R"([{"x":"]"},[]])"},
		// A byte-order mark is skipped (each of its bytes when present, as the parser skips them), and
		// a zero byte ends the body for the payload as for the parse.
		{"\xEF\xBB\xBF{\"payload\":7,\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::Ok, false, "7"},
		{"\xBB\xBF{\"payload\":6,\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::Ok, false, "6"},
		{"\xEF\xBF{\"payload\":5,\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::Ok, false, "5"},
		{std::string_view(ZeroInside, sizeof(ZeroInside) - 1), EInboundFrameRead::Ok, false, "8"},
		// The payload is checked as strictly as the rest of the body, to the same nesting limit.
		{R"({"payload":{"a":1,},"to":"u2","type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{R"({"payload":["\q"],"to":"u2","type":"t"})", EInboundFrameRead::ParseFailed, false, ""},
		{"{\"payload\":{\"k\":\"\xED\xA0\x80\"},\"to\":\"u2\",\"type\":\"t\"}", EInboundFrameRead::ParseFailed, false, ""},
		{DeepBody, EInboundFrameRead::Ok, false, DeepPayload.c_str()},
		{TooDeepBody, EInboundFrameRead::ParseFailed, false, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Body));
		FInboundFrame Frame;
		// An ASSERT ends the whole test at the first wrong result, so later rows don't run and the
		// checks below never look at a frame that failed to read.
		ASSERT_EQ(ReadProductUserFrame(Bytes(Case.Body.data()), static_cast<int64>(Case.Body.size()), Frame), Case.Read);
		if (Case.Read == EInboundFrameRead::Ok)
		{
			EXPECT_EQ(Frame.bHasFrom, Case.bHasFrom);
			EXPECT_EQ(Utf8Of(Frame.Payload), Case.Payload);
			EXPECT_EQ(Utf8Of(Frame.To), "u2");
			// A view of the body's own bytes.
			EXPECT_GE(Frame.Payload.GetData(), Bytes(Case.Body.data()));
			// Together with the lower bound this proves the payload lies inside the body. A copy
			// with equal text would pass the text check but fail here, so a frame is usable for as
			// long as its body's bytes are.
			EXPECT_LE(Frame.Payload.GetData() + Frame.Payload.Num(), Bytes(Case.Body.data()) + Case.Body.size());
		}
	}
}

// Unlike the product user's frame, the result is a plain yes or no, with no separate outcome for
// an empty type.
TEST(AccountMessage, EveryMemberIsRequiredAndTheTimestampIsANonNegativeNumber)
{
	struct FCase
	{
		const char* Body;
		bool bRead;
		const char* Payload;
	};
	// A null payload is read as the text null, while a missing payload fails. With both payload
	// and Payload present, the later one wins and gives "last". The row with the byte FF in
	// connectionId fails as a whole, although the broken text is outside the payload. A timestamp
	// given as "5", -1 or true is refused.
	const FCase Cases[] = {
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":5,"payload":{"a":[1]}})", true, R"({"a":[1]})"},
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":5,"payload":null})", true, "null"},
		{R"({"payload":1,"correlationId":"c","connectionId":"k","type":"t","timestamp":5,"Payload":"last"})", true, R"("last")"},
		{R"({"correlationId":"c","connectionId":"k","type":"t","payload":{}})", false, ""},
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":"5","payload":{}})", false, ""},
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":-1,"payload":{}})", false, ""},
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":true,"payload":{}})", false, ""},
		{R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":5})", false, ""},
		{R"({"connectionId":"k","type":"t","timestamp":5,"payload":{}})", false, ""},
		{"not json", false, ""},
		{"{\"correlationId\":\"c\",\"connectionId\":\"k\xFF\",\"type\":\"t\",\"timestamp\":5,\"payload\":{}}", false, ""},
		{"", false, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Body);
		FAccountMessage Message;
		// strlen gives the full length because no body in this table holds a zero byte; the FF
		// byte counts like any other.
		ASSERT_EQ(ReadAccountMessage(Bytes(Case.Body), std::strlen(Case.Body), Message), Case.bRead);
		if (Case.bRead)
		{
			EXPECT_EQ(Utf8Of(Message.Payload), Case.Payload);
		}
	}
}

// Compares the exact text, so the order of the members is part of what is checked and not just
// their values.
TEST(OutboundMessage, WritesFromToTypeThenThePayloadAsItIs)
{
	// The quote in a"1 comes out escaped, as from is written as a JSON string. The payload is
	// inserted raw and ends up as an object, so the caller has to pass valid JSON.
	EXPECT_EQ(Utf8Of(WriteOutboundMessage(FString(u"a\"1"), FString(u"b2"), FString(u"com.zelkgames.p2p.x"), FString(u"{\"k\":[1,2]}"))),
		R"({"from":"a\"1","to":"b2","type":"com.zelkgames.p2p.x","payload":{"k":[1,2]}})");
}

TEST(MessagingUrl, PlaceholdersAreFilledInOnePassPercentEncoded)
{
	struct FCase
	{
		const char16_t* Template;
		const char16_t* Sandbox;
		const char16_t* Deployment;
		const char* Expanded;
	};
	// Placeholder names match in any case but need their backticks: the bare word sandboxid stays.
	// Ids are encoded wherever they land, so "a b/c" becomes a%20b%2Fc and can't add a path
	// segment, and "d&e" becomes d%26e and can't add a query parameter.
	const FCase Cases[] = {
		{u"wss://h/`SandboxId`/`DEPLOYMENTID`/x", u"s1", u"d1", "wss://h/s1/d1/x"},
		{u"wss://h/`sandboxid`?d=`deploymentid`", u"a b/c", u"d&e", "wss://h/a%20b%2Fc?d=d%26e"},
		// An id that holds a placeholder's text stays as it is.
		{u"wss://h/`sandboxid`/`deploymentid`", u"`deploymentid`", u"d", "wss://h/%60deploymentid%60/d"},
		{u"wss://h/sandboxid", u"s", u"d", "wss://h/sandboxid"},
		{u"", u"s", u"d", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Template)));
		EXPECT_EQ(Utf8Of(ExpandMessagingUrl(FString(Case.Template), FString(Case.Sandbox), FString(Case.Deployment))), Case.Expanded);
	}
}

TEST(MessagingSettings, ConfigurationRulesOfBothSections)
{
	// One platform per row would cost a config cache each: the rows share one cache and rewrite it.
	struct FCase
	{
		// Lines appended below the [Messaging.Stomp] header, so each key needs its own line end.
		const char16_t* Ini;
		int32 ClientMs;
		int32 ServerMs;
		int32 Initial;
		int32 Max;
	};
	// A value out of range gives way to the default and isn't moved to the nearest limit: 499
	// becomes 30000, not 500, and 3601 becomes 60, not 3600. The limits themselves, 500, 300000
	// and 3600, are kept, and a client interval of 0 is kept too. The last row ends with an
	// initial delay of 5 above a maximum of 3, so the two aren't checked against each other.
	const FCase Cases[] = {
		{u"", 30000, 30000, 5, 60},
		{u"ClientHeartbeatIntervalMs=499\nRequestedServerHeartbeatIntervalMs=500\n", 30000, 500, 5, 60},
		{u"ClientHeartbeatIntervalMs=0\nRequestedServerHeartbeatIntervalMs=300001\n", 0, 30000, 5, 60},
		{u"ClientHeartbeatIntervalMs=300000\nInitialRetryDelaySeconds=0\nMaxRetryIntervalSeconds=3601\n", 300000, 30000, 5, 60},
		{u"InitialRetryDelaySeconds=1\nMaxRetryIntervalSeconds=3600\n", 30000, 30000, 1, 3600},
		{u"InitialRetryDelaySeconds=-4\nMaxRetryIntervalSeconds=3\n", 30000, 30000, 5, 3},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Ini)));
		PlatformTest::FScopedTestConfig Config(*(FString(u"[SDKConfig]\nk=v\n[Messaging.Stomp]\n") + FString(Case.Ini)));
		ASSERT_TRUE(Config.IsOwned());
		const FStompMessagingSettings Read = ReadStompMessagingSettings(FStompMessagingSettings());
		EXPECT_EQ(Read.ClientHeartbeatIntervalMs, Case.ClientMs);
		EXPECT_EQ(Read.RequestedServerHeartbeatIntervalMs, Case.ServerMs);
		EXPECT_EQ(Read.InitialRetryDelaySeconds, Case.Initial);
		EXPECT_EQ(Read.MaxRetryIntervalSeconds, Case.Max);
	}
	{
		PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nk=v\n[Messaging.Stomp]\nUrl=\"\"\nBlocklistMessageTypeFilters=a.*\nBlocklistMessageTypeFilters=\n"
											   u"bDropMessagesIfUnknownBlocklistStatus=true\n[Stomp]\nbEnabled=false\n");
		ASSERT_TRUE(Config.IsOwned());
		FStompMessagingSettings Current;
		Current.Url = FString(u"wss://old");
		const FStompMessagingSettings Read = ReadStompMessagingSettings(Current);
		EXPECT_TRUE(Read.bHasUrlKey);
		EXPECT_TRUE(Read.Url.IsEmpty());
		// The second filter line is empty and must not become an entry.
		ASSERT_EQ(Read.BlocklistMessageTypeFilters.Num(), 1);
		EXPECT_EQ(Utf8Of(Read.BlocklistMessageTypeFilters[0]), "a.*");
		EXPECT_TRUE(Read.bDropMessagesIfUnknownBlocklistStatus);
		// This switch is read from [Stomp], a different section from the [Messaging.Stomp]
		// settings above.
		EXPECT_FALSE(IsStompModuleEnabled());
	}
	{
		// Nothing is clamped here: the connect task refuses what it cannot send.
		PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nk=v\n[Messaging.ZelkConnect]\nUrl=\"wss://z\"\nClientHeartbeatIntervalMilliseconds=-5\n"
											   u"ServerHeartbeatIntervalMilliseconds=1\nFailedConnectionDelayIntervalSeconds=1\n"
											   u"FailedConnectionDelayMultiplier=4\nFailedConnectionDelayMaxSeconds=9\n");
		ASSERT_TRUE(Config.IsOwned());
		const FZelkConnectSettings Read = ReadZelkConnectSettings();
		EXPECT_EQ(Utf8Of(Read.Url), "wss://z");
		// Intervals are held in units of 100 nanoseconds: -5 ms times 10000 is -50000, and the
		// delays given in seconds are multiplied by 10000000, so 9 becomes 90000000.
		EXPECT_EQ(Read.ClientHeartbeatInterval, -50000);
		EXPECT_EQ(Read.ServerHeartbeatInterval, 10000);
		EXPECT_EQ(Read.FailedConnectionDelayInterval, 10000000);
		EXPECT_FLOAT_EQ(Read.FailedConnectionDelayMultiplier, 4.0f);
		EXPECT_EQ(Read.FailedConnectionDelayMax, 90000000);
	}
	{
		// An empty section gives the defaults: 30 seconds for the client heartbeat, 0 for the
		// server's, and a delay that starts at 5 seconds and is limited to 180.
		PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nk=v\n[Messaging.ZelkConnect]\n");
		ASSERT_TRUE(Config.IsOwned());
		const FZelkConnectSettings Read = ReadZelkConnectSettings();
		EXPECT_EQ(Read.ClientHeartbeatInterval, 300000000);
		EXPECT_EQ(Read.ServerHeartbeatInterval, 0);
		EXPECT_EQ(Read.FailedConnectionDelayInterval, 50000000);
		EXPECT_FLOAT_EQ(Read.FailedConnectionDelayMultiplier, 2.5f);
		EXPECT_EQ(Read.FailedConnectionDelayMax, 1800000000);
	}
}

// The fixed rows pass the random number in; the part after them uses the overload that draws its
// own.
TEST(RetryDelay, GrowsByHalfWithinTheJitterBandAndCapsAtTheMaximum)
{
	struct FCase
	{
		// The delay used last, 0 before the first attempt.
		float Current;
		int32 Initial;
		int32 Max;
		// 0 to 1, mapped onto a factor of 0.8 to 1.25 by 0.8 + 0.45 * Random01.
		float Random01;
		float Expected;
	};
	// The steps are: multiply by 1.5, raise to the initial delay, cap at the maximum, then apply
	// the jitter. From 0 the base is 5, giving 4 to 6.25. From 50 it is 75, capped to 60, and the
	// highest jitter lifts it back to 75. A result may therefore exceed the maximum, and the next
	// call brings it back to exactly 60.
	const FCase Cases[] = {
		{0.0f, 5, 60, 0.0f, 4.0f},
		{0.0f, 5, 60, 1.0f, 6.25f},
		{10.0f, 5, 60, 0.0f, 12.0f},
		{50.0f, 5, 60, 1.0f, 75.0f},
		// Above the maximum: exactly the maximum, without jitter.
		{75.0f, 5, 60, 0.0f, 60.0f},
		{60.0f, 5, 60, 0.5f, 60.0f * 1.025f},
		{2.0f, 1, 3, 1.0f, 3.75f},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Current);
		EXPECT_FLOAT_EQ(NextRetryDelay(Case.Current, Case.Initial, Case.Max, Case.Random01), Case.Expected);
	}

	// Seeded: the delay draws its jitter from the C library's generator, low 24 bits.
	std::srand(1234);
	// The divisor is 0xFFFFFF, the largest value the mask lets through, so the result stays within
	// 0 and 1. A float holds each 24-bit integer exactly.
	const float Random01 = static_cast<float>(std::rand() & 0xFFFFFF) / 16777215.0f;
	// Seeding again replays the sequence, so the call below draws the number just taken. A rand()
	// call added between the two would break the match.
	std::srand(1234);
	EXPECT_FLOAT_EQ(NextRetryDelay(10.0f, 5, 60), 15.0f * (0.8f + 0.45f * Random01));
	float Delay = 0.0f;
	// Feeds each delay into the next call. Even with the lowest jitter a step grows by 1.5 * 0.8 =
	// 1.2, which takes 4 seconds past 42 in 13 more steps, so 20 steps are enough to reach the
	// cap.
	for (int32 Step = 0; Step < 20; ++Step)
	{
		const float Previous = Delay;
		Delay = NextRetryDelay(Delay, 5, 60);
		// Repeats the rule without its jitter, to give the band for this step. Previous can be
		// above 60 because jitter is applied after the cap.
		const float Base = Previous > 60.0f ? 60.0f : std::max(5.0f, std::min(Previous * 1.5f, 60.0f));
		if (Previous > 60.0f)
		{
			EXPECT_FLOAT_EQ(Delay, 60.0f);
		}
		else
		{
			// The small margin absorbs float rounding at the edges of the band.
			EXPECT_GE(Delay, Base * 0.8f - 1e-4f);
			EXPECT_LE(Delay, Base * 1.25f + 1e-4f);
		}
	}
}
} // namespace

// The media-service messages as the wire has them: inbound texts read (or refused) as a table over
// raw answers, the enumeration warnings, the type lookup ignoring case, and every outgoing message
// written byte for byte.
#include "Logging/LibRtcLog.h"
#include "MediaServiceTestTexts.h"
#include "Protocols/MediaService/MediaServiceMessages.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "TestText.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <functional>

using namespace LibRtc;
using MediaServiceTestTexts::FJoinRes;

namespace
{
// One row of the join table. The loop below parses Text into a fresh message, compares the result
// with bValid, then runs Check and looks for Logged where they are given. An empty Logged asserts
// nothing, so such a row does not prove that the reading stayed silent.
struct FJoinResCase
{
	const char* Name;
	// The raw answer, normally the complete join_res with a few members replaced or dropped, so
	// that a refusal can be traced to that change.
	std::string Text;
	// The result ParseMessage must return. A value replaced by a default still counts as valid:
	// the status rows with "denied" or 9 expect true and a Status of 1.
	bool bValid;
	// Checked on a valid message.
	std::function<void(const FJoinResMessage&)> Check;
	// A line the reading logs, when it should.
	std::string Logged;
};

// Each row builds a temporary FJoinRes, whose Set and Drop return a reference to it. The chain has
// to end in Text() within the same expression, because the temporary is gone after that.
TEST(MediaServiceMessages, JoinResReadsOrRefusesAsTheWireAllows)
{
	const std::vector<FJoinResCase> Cases = {
		{"complete", FJoinRes().Text(), true,
			[](const FJoinResMessage& M) {
				// Zero also proves that the status was read: the rows with a missing or unusable
				// status end at 1.
				EXPECT_EQ(M.Status, 0);
				EXPECT_EQ(Utf8Of(M.UserToken), "me");
				// The text gives video 11 and audio 12, so two different numbers reveal a swap of
				// the two members.
				EXPECT_EQ(M.AudioSsrc, 12u);
				EXPECT_EQ(M.VideoSsrc, 11u);
				EXPECT_TRUE(M.bHasVideoCodecs);
				ASSERT_EQ(M.VideoCodecs.Num(), 1);
				// Ports are range-checked by the reading: other rows accept 0 and 65535 and refuse
				// the whole message for -1.
				EXPECT_EQ(M.UdpPort, 40000u);
				EXPECT_EQ(M.PTime, 20u);
				// The text lists "sctp" in lower case, so this also fixes that options are looked
				// up ignoring case.
				EXPECT_TRUE(M.HasOption(u"SCTP"));
				EXPECT_FALSE(M.HasOption(u"dtx"));
				// Guards the index on the next line. A fatal assertion inside this lambda leaves
				// only the lambda, so the loop still goes on to the row's log check and the next
				// rows.
				ASSERT_EQ(M.IceServers.Num(), 1);
				EXPECT_EQ(Utf8Of(M.IceServers[0].Credential), "tc-secret");
				EXPECT_EQ(Utf8Of(M.IcePwd), "iceSecretPwd0123456789");
				EXPECT_EQ(Utf8Of(M.Fingerprint), "sha-256 AA:BB");
				EXPECT_EQ(Utf8Of(M.Ipv4), "127.0.0.1");
				// The complete text has no power_mode and no reserved_audio_streams. Both are
				// optional, and their flags record that the member was absent.
				EXPECT_FALSE(M.bHasPowerMode);
				EXPECT_FALSE(M.bHasReservedAudioStreams);
			},
			""},
		{"fingerprint as a string", FJoinRes().Set("fingerprint", "\"sha-256 AA\"").Text(), false, nullptr, ""},
		{"users element an object", FJoinRes().Set("users", "[{" + MediaServiceTestTexts::UserMembers("a") + "}]").Text(),
			false, nullptr, ""},
		{"users elements as texts", FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("a") + "]").Text(), true,
			[](const FJoinResMessage& M) { EXPECT_EQ(M.Users.Num(), 1); }, ""},
		{"video null", FJoinRes().Set("video", "null").Text(), true,
			[](const FJoinResMessage& M) {
				// A null video reads like a missing one, without codecs. An empty video object is
				// different: the row with "{}" is refused because the codecs are missing from it.
				EXPECT_FALSE(M.bHasVideoCodecs);
				EXPECT_EQ(M.VideoCodecs.Num(), 0);
			},
			""},
		{"video missing", FJoinRes().Drop("video").Text(), true, [](const FJoinResMessage& M) { EXPECT_FALSE(M.bHasVideoCodecs); },
			""},
		{"video without codecs", FJoinRes().Set("video", "{}").Text(), false, nullptr, ""},
		{"status a text", FJoinRes().Set("status", "\"denied\"").Text(), true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 1); },
			"LogQNVRTC: Warning: LibRTCMediaService: Failed to deserialize LibRtc::FJoinResMessage::STATUS_TYPE enum value from "
			"\"denied\". Used default value: 1"},
		// The server's text is capped and cannot break the log line.
		{"status a long text with a line break", FJoinRes().Set("status", "\"denied\\nforged line " + std::string(100, 'x') + "\"").Text(),
			true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 1); },
			"LogQNVRTC: Warning: LibRTCMediaService: Failed to deserialize LibRtc::FJoinResMessage::STATUS_TYPE enum value from "
			"\"denied\\nforged line xxxxxxxxxxx.... Used default value: 1"},
		{"status out of range", FJoinRes().Set("status", "9").Text(), true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 1); },
			"LogQNVRTC: Warning: LibRTCMediaService: Failed to map LibRtc::FJoinResMessage::STATUS_TYPE enum value to 9. Used "
			"default value: 1"},
		{"status missing", FJoinRes().Drop("status").Text(), true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 1); }, ""},
		{"status denied by token", FJoinRes().Set("status", "3").Text(), true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 3); },
			""},
		{"boolean where a boolean is read from a number", FJoinRes().Set("abort_on_inactivity", "1").Text(), true,
			[](const FJoinResMessage& M) { EXPECT_TRUE(M.bAbortOnInactivity); }, ""},
		{"a port out of range", FJoinRes().Set("udp_port", "-1").Text(), false, nullptr, ""},
		{"a validated-only member missing", FJoinRes().Drop("tcp_port").Text(), false, nullptr, ""},
		{"a simulcast list with a text", FJoinRes()
				.Set("ssrc", "{\"video\":1,\"audio\":2,\"video_rtx\":3,\"video_sim\":[\"x\"],\"video_sim_rtx\":[]}")
				.Text(),
			false, nullptr, ""},
		{"ice server without a credential",
			FJoinRes().Set("ice", "{\"servers\":[{\"urls\":\"u\",\"username\":\"n\"}],\"ufrag\":\"a\",\"pwd\":\"b\"}").Text(), false,
			nullptr, ""},
		{"ipv6 missing", FJoinRes().Drop("ipv6").Text(), false, nullptr, ""},
		// A refusal carries its values empty; an accepted answer names them within their grammar.
		{"a refusal's empty values", FJoinRes()
				.Set("status", "1")
				.Set("ice", "{\"servers\":[],\"ufrag\":\"\",\"pwd\":\"\"}")
				.Set("fingerprint", "{\"fingerprint\":\"\"}")
				.Set("ipv4", "\"\"")
				.Set("udp_port", "0")
				.Text(),
			true, [](const FJoinResMessage& M) { EXPECT_EQ(M.Status, 1); }, ""},
		{"an IPv6 address, credentials with '+' and '/' and a lower-case fingerprint", FJoinRes()
				.Set("ipv6", "\"fd00::1\"")
				.Set("ice", "{\"servers\":[],\"ufrag\":\"a+b/\",\"pwd\":\"0123456789/+abcdefghijk\"}")
				.Set("fingerprint", "{\"fingerprint\":\"sha-512 0a:FF\"}")
				.Set("udp_port", "65535")
				.Text(),
			true, [](const FJoinResMessage& M) { EXPECT_EQ(Utf8Of(M.Ipv6), "fd00::1"); }, ""},
		{"an address carrying a line", FJoinRes().Set("ipv4", "\"10.201.0.1\\r\\na=fingerprint:sha-256 AA:AA\"").Text(), false, nullptr,
			""},
		{"power modes", FJoinRes().Set("power_mode", "[{\"battery_level\":20,\"scale\":0.5,\"fps\":15}]").Text(), true,
			[](const FJoinResMessage& M) {
				EXPECT_TRUE(M.bHasPowerMode);
				ASSERT_EQ(M.PowerMode.Num(), 1);
				// The scale is held as a float, and 0.5 has an exact float form. The next row's
				// 1e39 lies above the largest float, about 3.4e38, and refuses the message.
				EXPECT_FLOAT_EQ(M.PowerMode[0].Scale, 0.5f);
			},
			""},
		{"power mode scale beyond a float", FJoinRes().Set("power_mode", "[{\"battery_level\":20,\"scale\":1e39,\"fps\":15}]").Text(),
			false, nullptr, ""},
		{"reserved streams", FJoinRes().Set("reserved_audio_streams", "[{\"ssrc\":501},{\"ssrc\":-2}]").Text(), true,
			[](const FJoinResMessage& M) {
				EXPECT_TRUE(M.bHasReservedAudioStreams);
				ASSERT_EQ(M.ReservedAudioStreamSsrcs.Num(), 2);
				// Negative stream numbers are kept as they come, so -2 is a legal value here
				// although -1 is refused as a port.
				EXPECT_EQ(M.ReservedAudioStreamSsrcs[1], -2);
			},
			""},
		{"reserved stream without its ssrc", FJoinRes().Set("reserved_audio_streams", "[{}]").Text(), false, nullptr, ""},
	};
	FRtcpLogLevels Levels;
	for (const FJoinResCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Made anew for each row and before the parsing, so that a warning from an earlier row
		// cannot satisfy this row's check.
		FCapturedLogLines Log;
		// A new message per row keeps members read from one text from showing up in the next.
		FJoinResMessage Message;
		// Fatal on purpose of the check below, which would otherwise read a message that was not
		// filled. The first mismatch therefore ends the whole table, and later rows do not run.
		ASSERT_EQ(ParseMessage(FStringOf(Case.Text), Message), Case.bValid) << Case.Text;
		// Rows without a check pass nullptr, which makes an empty std::function; calling that
		// would throw.
		if (Case.bValid && Case.Check)
		{
			Case.Check(Message);
		}
		if (!Case.Logged.empty())
		{
			EXPECT_TRUE(Log.Contains(Case.Logged)) << Log.Text();
		}
	}
}

// One row: a type, its text, whether it reads, and a check of what it read.
struct FMessageCase
{
	std::string Text;
	bool bValid;
	// Hides the message type behind one signature, so that rows for different message types fit in
	// the same vector. Filled by Reads.
	std::function<bool(const FString&)> Parse;
};

// Builds the Parse function of a row for message type T. T must be named at the call, since it
// cannot be deduced from a generic lambda; naming it also lets that lambda convert to the
// std::function parameter.
template <typename T>
std::function<bool(const FString&)> Reads(std::function<void(const T&)> Check = nullptr)
{
	// Check is captured by copy because the returned function outlives this call's parameter.
	return [Check](const FString& Text) {
		T Message;
		// A refused text returns before the check, so a check sees only messages that were read.
		if (!ParseMessage(Text, Message))
		{
			return false;
		}
		if (Check)
		{
			Check(Message);
		}
		return true;
	};
}

// The rows fix which JSON kinds each member takes. For is_muted, true and 1 are read but the text
// "1" is refused. An unknown reason_enum such as 7 becomes 1, while a missing one stays unset in
// mute_audio but becomes 1 in audio_only.
TEST(MediaServiceMessages, OtherInboundTypesReadTheirMembersByKind)
{
	const std::vector<FMessageCase> Cases = {
		{"{\"type\":\"mute_audio\",\"is_muted\":true,\"user_token\":\"a\"}", true, Reads<FMuteAudioMessage>([](const auto& M) {
			 EXPECT_EQ(M.IsMuted, 1);
			 EXPECT_FALSE(M.ReasonEnum.HasValue());
		 })},
		{"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"a\",\"reason_enum\":7}", true,
			Reads<FMuteAudioMessage>([](const auto& M) { EXPECT_EQ(M.ReasonEnum.Get(), 1); })},
		{"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"a\",\"reason_enum\":null}", true,
			Reads<FMuteAudioMessage>([](const auto& M) { EXPECT_FALSE(M.ReasonEnum.HasValue()); })},
		{"{\"type\":\"mute_audio\",\"is_muted\":\"1\",\"user_token\":\"a\"}", false, Reads<FMuteAudioMessage>()},
		{"{\"type\":\"mute_audio\",\"is_muted\":1}", false, Reads<FMuteAudioMessage>()},
		{"{\"type\":\"stt_enable\",\"enabled\":1}", true, Reads<FSttEnableMessage>([](const auto& M) { EXPECT_TRUE(M.bEnabled); })},
		{"{\"type\":\"stt_enable\",\"enabled\":\"yes\"}", false, Reads<FSttEnableMessage>()},
		{"{\"type\":\"stt_enable\",\"enabled\":false,\"reason\":3}", false, Reads<FSttEnableMessage>()},
		{"{\"type\":\"stt_text\",\"user_token\":\"a\",\"text\":\"hi\",\"is_final\":0}", true,
			Reads<FSttTextMessage>([](const auto& M) { EXPECT_FALSE(M.bIsFinal); })},
		{"{\"type\":\"transfer\",\"url\":\"wss://h/r\"}", false, Reads<FTransferMessage>()},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"a\"}", true,
			Reads<FAudioOnlyMessage>([](const auto& M) { EXPECT_EQ(M.ReasonEnum, 1); })},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"a\",\"reason_enum\":6}", true,
			Reads<FAudioOnlyMessage>([](const auto& M) { EXPECT_EQ(M.ReasonEnum, 6); })},
		{"{\"type\":\"screencast\",\"is_screencast\":-1,\"user_token\":\"a\"}", false, Reads<FScreencastMessage>()},
		{"{\"type\":\"network_status\"}", true, Reads<FNetworkStatusMessage>()},
		{"{\"type\":\"speaking\",\"user_token\":\"a\",\"is_speaking\":2.5}", true,
			Reads<FSpeakingStatusMessage>([](const auto& M) { EXPECT_EQ(M.IsSpeaking, 2); })},
		{"{\"type\":\"control_secondary\",\"enabled\":1}", true,
			Reads<FControlSecondaryMessage>([](const auto& M) { EXPECT_FALSE(M.AudioSendingEnabled.HasValue()); })},
		{"{\"type\":\"control_secondary\",\"enabled\":1,\"audio_sending_enabled\":\"no\"}", false, Reads<FControlSecondaryMessage>()},
		{"{\"type\":\"subscribe_res\",\"status\":\"x\",\"message_id\":4}", true, Reads<FSubscribeResMessage>([](const auto& M) {
			 // The text "x" is no status, so the default 1 stands and the message is still valid.
			 // The message_id is stricter: the next row sends it as the text "4" and is refused.
			 EXPECT_EQ(M.Status, 1);
			 EXPECT_EQ(M.MessageId.Get(), 4);
		 })},
		{"{\"type\":\"subscribe_res\",\"status\":2,\"message_id\":\"4\"}", false, Reads<FSubscribeResMessage>()},
		{"{\"type\":\"audio_streams_mapping\",\"mapping\":{\"501\":\"a\",\"502\":\"b\"}}", true,
			Reads<FAudioStreamMappingMessage>([](const auto& M) { EXPECT_EQ(M.Mapping.Num(), 2); })},
		{"{\"type\":\"audio_streams_mapping\",\"mapping\":{\"501\":1}}", false, Reads<FAudioStreamMappingMessage>()},
		{"{\"type\":\"audio_streams_mapping\"}", false, Reads<FAudioStreamMappingMessage>()},
		{"{\"type\":\"kick_user\"}", true, Reads<FKickUserMessage>([](const auto& M) { EXPECT_FALSE(M.Reason.HasValue()); })},
		{"{\"type\":\"kick_user\",\"reason\":5}", false, Reads<FKickUserMessage>()},
		{"{\"type\":\"user_left\",\"user_token\":5}", false, Reads<FUserLeftMessage>()},
		{"{\"type\":\"remote_mute_audio\",\"is_muted\":false}", true,
			Reads<FRemoteMuteAudioMessage>([](const auto& M) { EXPECT_EQ(M.IsMuted, 0); })},
		{"{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers("a") + "}", true,
			Reads<FUserJoinedMessage>([](const auto& M) {
				EXPECT_EQ(Utf8Of(M.User.UserToken), "a");
				EXPECT_EQ(M.User.AudioSsrc, 1111u);
				EXPECT_EQ(M.User.Status.ReasonEnum.Get(), 6);
				// The key was sent as "name", so the lookup in the metadata ignores case; the
				// value "n-a" is "n-" followed by the token.
				EXPECT_EQ(Utf8Of(M.User.Metadata.FindCopy(FString(u"NAME"))), "n-a");
			})},
		{"{\"type\":\"user_joined\",\"ssrc\":{\"video\":1,\"audio\":2,\"rtx\":3},\"status\":{\"is_muted\":0,\"is_audio_only\":0,"
		 "\"is_screencast\":0},\"metadata\":{\"k\":1},\"user_token\":\"a\"}",
			false, Reads<FUserJoinedMessage>()},
		{"{\"type\":\"user_joined\",\"ssrc\":{\"video\":1,\"audio\":2},\"status\":{\"is_muted\":0,\"is_audio_only\":0,"
		 "\"is_screencast\":0},\"metadata\":{},\"user_token\":\"a\"}",
			false, Reads<FUserJoinedMessage>()},
		{"[]", false, Reads<FNetworkStatusMessage>()},
		{" ", false, Reads<FNetworkStatusMessage>()},
		{"{", false, Reads<FNetworkStatusMessage>()},
	};
	for (const FMessageCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		// Not fatal, unlike the join table: nothing after it depends on the result, so a failing
		// row leaves the others to run.
		EXPECT_EQ(Case.Parse(FStringOf(Case.Text)), Case.bValid);
	}
}

// Only case is forgiven. A hyphen for the underscore, a trailing space or an empty text finds no
// type, so a caller must test HasValue before Get.
TEST(MediaServiceMessages, TypesMatchIgnoringCaseOnly)
{
	EXPECT_EQ(FindMessageType(u"JOIN_Res").Get(), EMediaServiceMessageType::JoinRes);
	EXPECT_EQ(FindMessageType(u"audio_streams_mapping").Get(), EMediaServiceMessageType::AudioStreamsMapping);
	EXPECT_FALSE(FindMessageType(u"join-res").HasValue());
	EXPECT_FALSE(FindMessageType(u"join_res ").HasValue());
	EXPECT_FALSE(FindMessageType(u"").HasValue());
}

// The base of both join rows. It sets only what has to be fixed for a predictable text and leaves
// the rest at the message's defaults, which the first row then shows.
FJoinMessage JoinMessage()
{
	FJoinMessage Message;
	Message.Ticket = u"tkt";
	Message.UserToken = u"me";
	Message.Options = {FString(u"subscribe"), FString(u"rtcp_rsize")};
	// Filled by position as model, manufacturer, OS. The written "device" object has another
	// order: os, model, manufacturer.
	Message.Device = {FString(u"x86_64"), FString(u"Vendor"), FString(u"Linux")};
	Message.ConnectionId = u"0123456789ABCDEF0123456789ABCDEF";
	return Message;
}

// The comparison is on the exact text, so a changed member order, an added space or a default that
// is newly written or omitted fails a row.
TEST(MediaServiceMessages, OutgoingMessagesAreWrittenCondensedInMemberOrder)
{
	FJoinMessage WithAll = JoinMessage();
	// With both data flags set a "data" object appears between connection_id and video; the first
	// row, with the defaults, has none.
	WithAll.bData = true;
	WithAll.bDataReliable = true;
	// Replaces the default reason, which the first row shows as 6.
	WithAll.StatusReasonEnum = 5;
	WithAll.StatusIsScreencast = 1;
	WithAll.VideoWidth = 640;
	WithAll.VideoHeight = 360;
	WithAll.VideoCodecs = {FString(u"VP8")};
	// Left out of the text entirely by default; once set, it is written as the last member.
	WithAll.ReservedAudioStreamsMaxPoolSize = 4;
	// Each expected text is a run of adjacent raw literals that the compiler joins without a
	// separator, so the commas between members must stand inside the literals.
	const std::vector<std::pair<FString, std::string>> Cases = {
		{WriteJoinMessage(JoinMessage()),
			R"({"type":"join","ticket":"tkt","user_token":"me","options":["subscribe","rtcp_rsize"],"version":"1.15.3-21924193",)"
			R"("device":{"os":"Linux","model":"x86_64","manufacturer":"Vendor"},)"
			R"("status":{"is_muted":1,"audio_muted_reason":1,"is_audio_only":1,"reason_enum":6,"is_screencast":0},)"
			R"("connection_id":"0123456789ABCDEF0123456789ABCDEF","video":{"width":0,"height":0,"codecs":[]}})"},
		{WriteJoinMessage(WithAll),
			R"({"type":"join","ticket":"tkt","user_token":"me","options":["subscribe","rtcp_rsize"],"version":"1.15.3-21924193",)"
			R"("device":{"os":"Linux","model":"x86_64","manufacturer":"Vendor"},)"
			R"("status":{"is_muted":1,"audio_muted_reason":1,"is_audio_only":1,"reason_enum":5,"is_screencast":1},)"
			R"("connection_id":"0123456789ABCDEF0123456789ABCDEF","data":{"reliable":true,"tlv":true},)"
			R"("video":{"width":640,"height":360,"codecs":["VP8"]},"reserved_audio_streams_max_pool_size":4})"},
		{WriteUserLeftMessage(u"me"), R"({"type":"user_left","user_token":"me"})"},
		{WriteMuteAudioMessage(1, u"me", 3), R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":3})"},
		{WriteAudioOnlyMessage(0, u"me", 0), R"({"type":"audio_only","is_audio_only":0,"user_token":"me","reason_enum":0})"},
		{WriteSubscribeMessage(u"p\"q", true, false, 7),
			R"({"type":"subscribe","sender_token":"p\"q","audio":true,"video":false,"message_id":7})"},
		{WriteBlockMessage(u"p", false), R"({"type":"block","sender_token":"p","block":false})"},
		{WriteSttEnableMessage(true, TMaybe<FString>()), R"({"type":"stt_enable","enabled":true})"},
		{WriteSttEnableMessage(false, TMaybe<FString>(FString(u"r"))), R"({"type":"stt_enable","enabled":false,"reason":"r"})"},
		{WriteVideoResolutionMessage(u"me", u"p", 320, 180, 15),
			R"({"type":"video_resolution","user_token":"me","sender_token":"p","resolution":{"width":320,"height":180},"framerate":15})"},
		{WriteJoinUpdateMessage(u"sha-256 AA"), R"({"type":"join_update","fingerprint":"sha-256 AA"})"},
	};
	for (const auto& [Written, Expected] : Cases)
	{
		EXPECT_EQ(Utf8Of(Written), Expected);
	}
}

// The machine is read once per process, and its reading names it on the debug output.
TEST(MediaServiceMessages, TheMachineIsReadOnceAndNamedOnTheDebugOutput)
{
	// Other tests in this program call GetDeviceInfo too. Had one of them run first in the same
	// process, the line would already have been written and the capture would miss it.
	ExpectInFreshProcess([] {
		FMismatches Mismatches;
		// Has to start before the first GetDeviceInfo call, the one that writes the line.
		testing::internal::CaptureStderr();
		const FDeviceInfo& Device = GetDeviceInfo();
		// A second call, whose result is not needed: if it read the machine again, the line would
		// appear twice.
		GetDeviceInfo();
		const std::string Written = testing::internal::GetCapturedStderr();
		const std::string Line = "Device Type: " + Utf8Of(Device.Model) + "\n";
		Mismatches.Expect(Written.find(Line) != std::string::npos, "the machine is named on the debug output");
		// The first and last occurrence coincide when there is just one. They also coincide when
		// there is none, so this check counts only together with the one above.
		Mismatches.Expect(Written.find(Line) == Written.rfind(Line), "named once");
		return Mismatches.Lines;
	});
}

TEST(MediaServiceMessages, DeviceIsThisMachine)
{
	const FDeviceInfo& Device = GetDeviceInfo();
	// Ties the test to a Linux host; model and manufacturer vary by machine and are only required
	// not to be empty.
	EXPECT_EQ(Utf8Of(Device.Os), "Linux");
	EXPECT_FALSE(Device.Model.IsEmpty());
	EXPECT_FALSE(Device.Manufacturer.IsEmpty());
	// The same address both times: callers share one object and may keep the reference instead of
	// a copy.
	EXPECT_EQ(&Device, &GetDeviceInfo());
}
} // namespace

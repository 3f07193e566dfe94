// STOMP frames without a socket: the bytes a frame is written as, the frames (or the refusal line)
// that received bytes give, the token reader, and the view subscription callbacks get.
#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "StompFrame.h"
#include "TestBytes.h"
#include "StompTestFrames.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// Passes the length explicitly because frames hold NUL bytes, at which a plain C string would end.
std::string StringOf(const TArray<uint8>& Bytes)
{
	return std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
}


// A received frame as text: "COMMAND|name=value|...|body".
std::string Describe(const FStompFrame& Frame)
{
	// Headers the protocol knows come first and all others after them, whatever their order on the
	// wire. Expected texts have to follow that order: "RECEIPT" with receipt-id and an x-kind
	// header reads "Receipt|receipt-id=1|x-kind=a|", with the empty body behind the last bar.
	std::string Text = Utf8Of(StompCommandText(Frame.Command));
	// Appended piece by piece: GCC 12 at -O2 and above takes `"|" + std::string` for an
	// overlapping copy (-Wrestrict) and a Release build would stop there.
	for (const auto& Header : Frame.Headers)
	{
		Text += '|';
		Text += Utf8Of(Header.Key.ToString());
		Text += '=';
		Text += Utf8Of(Header.Value);
	}
	for (const FStompTextHeader& Header : Frame.OtherHeaders)
	{
		Text += '|';
		Text += Utf8Of(Header.Name);
		Text += '=';
		Text += Utf8Of(Header.Value);
	}
	Text += '|';
	Text += StringOf(Frame.Body);
	return Text;
}

// What one parser made of the chunks: bOk turns false at the first refusal, and bPending tells
// whether a frame was still waiting for bytes at the end.
struct FParseResult
{
	bool bOk = true;
	std::vector<std::string> Frames;
	std::vector<std::string> Warnings;
	bool bPending = false;
};

// Feeds each chunk as one call, as the client does with each received WebSocket frame.
FParseResult Parse(const std::vector<std::string>& Chunks)
{
	FParseResult Result;
	FCapturedLogLines Captured;
	// The callback runs during ProcessData, so frames completed before a refusal in the same call
	// are already in the result.
	FStompParser Parser([&Result](const TStrongPtr<FStompFrame>& Frame) { Result.Frames.push_back(Describe(*Frame)); });
	for (const std::string& Chunk : Chunks)
	{
		if (!Parser.ProcessData(reinterpret_cast<const uint8*>(Chunk.data()), static_cast<int64>(Chunk.size())))
		{
			Result.bOk = false;
			// No chunk is fed after a refusal, since a refused parser has lost its place in the
			// bytes.
			break;
		}
	}
	Result.bPending = Parser.GetPendingFrame().IsValid();
	for (const std::string& Line : Captured.Lines())
	{
		// Keeps the warnings of this channel alone. The prefix is 19 characters long, which is
		// where the message text starts.
		if (Line.rfind("LogStomp: Warning: ", 0) == 0)
		{
			Result.Warnings.push_back(Line.substr(19));
		}
	}
	return Result;
}


struct FParseCase
{
	const char* Name;
	// One entry for each ProcessData call. Where the cuts fall is part of the case, because only
	// some parts of a frame may continue in a later call.
	std::vector<std::string> Chunks;
	std::vector<std::string> Frames;
	// Empty: accepted.
	std::string Refusal;
};

TEST(StompFrameParsing, ReceivedBytesGiveTheseFramesOrThisRefusal)
{
	// A command and its headers must be complete within one call, and so must a body without
	// content-length. Only a body whose length was announced, and the NUL behind it, may arrive
	// later. So "ab", "cd", "e" join to "abcde", while "ab", "c" without a length is refused.
	// Strings that hold zero bytes are built with an explicit length, or they would be cut at the
	// first one.
	const std::vector<FParseCase> Cases = {
		{"lone LF is a heart-beat", {"\n"}, {"HEARTBEAT|"}, ""},
		{"CR LF alone is one heart-beat", {"\r\n"}, {"HEARTBEAT|"}, ""},
		{"message with LF lines",
			{"MESSAGE\ndestination:/q\nmessage-id:7\nsubscription:sub-0\n\nhello" + Z},
			{"Message|destination=/q|message-id=7|subscription=sub-0|hello"}, ""},
		{"CR LF lines are accepted like LF lines",
			{"MESSAGE\r\ndestination:/q\r\nmessage-id:7\r\nsubscription:sub-0\r\n\r\nhi" + Z},
			{"Message|destination=/q|message-id=7|subscription=sub-0|hi"}, ""},
		{"a CR inside a value stays", {"RECEIPT\nreceipt-id:a\rb\n\n" + Z}, {"Receipt|receipt-id=a\rb|"}, ""},
		{"lower-case command", {"receipt\nreceipt-id:r-1\n\n" + Z}, {"Receipt|receipt-id=r-1|"}, ""},
		{"mixed-case command", {"ErRoR\n\n" + Z}, {"Error|"}, ""},
		{"escapes decode", {"RECEIPT\nreceipt-id:a\\cb\\\\c\\nd\\re\n\n" + Z}, {"Receipt|receipt-id=a:b\\c\nd\re|"}, ""},
		{"an escaped colon belongs to the name", {"RECEIPT\nreceipt-id:1\nx\\cy:z\n\n" + Z}, {"Receipt|receipt-id=1|x:y=z|"}, ""},
		{"a value holds further colons", {"RECEIPT\nreceipt-id:a:b:c\n\n" + Z}, {"Receipt|receipt-id=a:b:c|"}, ""},
		{"CONNECTED is not unescaped", {"CONNECTED\nversion:1.2\nserver:a\\cb\n\n" + Z}, {"Connected|version=1.2|server=a\\cb|"}, ""},
		{"repeated header: first value wins",
			{"MESSAGE\ndestination:/q\nmessage-id:first\nmessage-id:second\nsubscription:s\n\n" + Z},
			{"Message|destination=/q|message-id=first|subscription=s|"}, ""},
		{"content-length body holds zero bytes",
			{"MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:s\ncontent-length:3\n\n" + std::string("\0\1\2", 3) + Z},
			{"Message|destination=/q|message-id=1|subscription=s|content-length=3|" + std::string("\0\1\2", 3)}, ""},
		{"content-length with blanks and sign", {"ERROR\ncontent-length: +2\n\nab" + Z}, {"Error|content-length= +2|ab"}, ""},
		{"content-length without digits is 0", {"ERROR\ncontent-length:x\n\n" + Z}, {"Error|content-length=x|"}, ""},
		{"negative content-length is 0", {"ERROR\ncontent-length:-5\n\n" + Z}, {"Error|content-length=-5|"}, ""},
		{"back to back with LF between",
			{"RECEIPT\nreceipt-id:1\n\n" + Z + "\nRECEIPT\nreceipt-id:2\n\n" + Z + "\r\n\nERROR\n\nx" + Z},
			{"Receipt|receipt-id=1|", "Receipt|receipt-id=2|", "Error|x"}, ""},
		{"end-of-line bytes after the NUL", {"RECEIPT\nreceipt-id:1\n\n" + Z + "\n\r\n\n"}, {"Receipt|receipt-id=1|"}, ""},
		{"heart-beat before a frame", {"\nRECEIPT\nreceipt-id:1\n\n" + Z}, {"HEARTBEAT|", "Receipt|receipt-id=1|"}, ""},
		{"content-length body across calls",
			{"ERROR\ncontent-length:5\n\nab", "cd", "e" + Z},
			{"Error|content-length=5|abcde"}, ""},
		{"terminator in the next call", {"ERROR\ncontent-length:2\n\nab", Z}, {"Error|content-length=2|ab"}, ""},
		{"headers complete at the end of a call", {"ERROR\ncontent-length:1\n\n", "a" + Z}, {"Error|content-length=1|a"}, ""},
		{"client commands are frames too", {"SEND\ndestination:/q\n\nx" + Z}, {"Send|destination=/q|x"}, ""},
		{"an empty value is a value", {"ERROR\nreceipt-id:\na:\n\n" + Z}, {"Error|receipt-id=|a=|"}, ""},
		{"a name the protocol does not know is kept as text, first value winning",
			{"RECEIPT\nreceipt-id:1\nx-kind:a\nx-kind:b\n\n" + Z}, {"Receipt|receipt-id=1|x-kind=a|"}, ""},
		{"names the protocol does not know are case-sensitive", {"RECEIPT\nreceipt-id:1\nX-Kind:a\nx-kind:b\nX-Kind:c\n\n" + Z},
			{"Receipt|receipt-id=1|X-Kind=a|x-kind=b|"}, ""},
		{"STOMP needs host and accept-version", {"STOMP\naccept-version:1.2\nhost:h\n\n" + Z}, {"Stomp|accept-version=1.2|host=h|"}, ""},

		{"unknown command", {"HELLO\n\n" + Z}, {}, "Unknown stomp command 'HELLO' received"},
		{"command with a number suffix", {"SEND_1\n\n" + Z}, {}, "Unknown stomp command 'SEND_1' received"},
		{"command line without end", {"MESSAGE"}, {}, "Unable to read stomp frame command name"},
		{"NUL in the command line", {"MESS" + Z + "AGE\n"}, {}, "Unable to read stomp frame command name"},
		{"headers end with the bytes", {"MESSAGE\ndestination:/q\n"}, {}, "Stomp command 'Message' headers ended unexpectedly"},
		{"header line without end", {"MESSAGE\ndestination:/q"}, {}, "Stomp command 'Message' received with invalid header"},

		{"empty name", {"ERROR\n:value\n\n" + Z}, {}, "Stomp command 'Error' received with invalid header"},
		{"no colon", {"ERROR\nmessage\n\n" + Z}, {}, "Stomp command 'Error' received with invalid header"},

		{"bad escape", {"RECEIPT\nreceipt-id:a\\tb\n\n" + Z}, {}, "Stomp command 'Receipt' received with invalid header"},
		{"NUL in a header line", {"ERROR\nmes" + Z + "sage:x\n\n" + Z}, {}, "Stomp command 'Error' received with invalid header"},
		{"MESSAGE without subscription", {"MESSAGE\ndestination:/q\nmessage-id:1\n\n" + Z}, {},
			"Stomp command 'Message' missing required header 'subscription'"},
		{"required headers checked in order", {"SUBSCRIBE\n\n" + Z}, {}, "Stomp command 'Subscribe' missing required header 'destination'"},
		{"CONNECTED without version", {"CONNECTED\n\n" + Z}, {}, "Stomp command 'Connected' missing required header 'version'"},
		{"RECEIPT without receipt-id", {"RECEIPT\n\n" + Z}, {}, "Stomp command 'Receipt' missing required header 'receipt-id'"},
		{"content-length 3 and four body bytes", {"ERROR\ncontent-length:3\n\nabcd" + Z}, {},
			"Stomp command 'Error' was missing body null-terminator"},
		{"body without content-length ends in its call", {"ERROR\n\nab", "c" + Z}, {}, "Stomp command 'Error' was missing body null-terminator"},
		{"content-length beyond any byte array", {"ERROR\ncontent-length:4294967296\n\n" + Z}, {},
			"Stomp command 'Error' received with invalid header"},
	};
	// The length header is read leniently: blanks and a plus sign are skipped, and text without
	// digits or a negative number counts as 0, while the header keeps its text as received.
	// 4294967296 is 2 to the power of 32, too large for an array size, and is refused.
	for (const FParseCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FParseResult Result = Parse(Case.Chunks);
		EXPECT_EQ(Result.Frames, Case.Frames);
		if (Case.Refusal.empty())
		{
			EXPECT_TRUE(Result.bOk);
			EXPECT_TRUE(Result.Warnings.empty()) << (Result.Warnings.empty() ? "" : Result.Warnings[0]);
			// Nothing may be left half-read once an accepted input ends.
			EXPECT_FALSE(Result.bPending);
		}
		else
		{
			EXPECT_FALSE(Result.bOk);
			// One refusal gives exactly one warning, and it names the first thing found wrong: a
			// SUBSCRIBE without headers is reported for its destination only.
			EXPECT_EQ(Result.Warnings, std::vector<std::string>{Case.Refusal});
			EXPECT_FALSE(Result.bPending) << "a refusal drops the unfinished frame";
		}
	}
}

TEST(StompFrameParsing, ARefusalIgnoresTheRestOfTheBytes)
{
	// The first frame was delivered before the bad command was met. The third is well formed but
	// lies behind the refusal, so it is never read.
	const FParseResult Result = Parse({"RECEIPT\nreceipt-id:1\n\n" + Z + "BOGUS\n\n" + Z + "RECEIPT\nreceipt-id:2\n\n" + Z});
	EXPECT_FALSE(Result.bOk);
	EXPECT_EQ(Result.Frames, std::vector<std::string>{"Receipt|receipt-id=1|"});
}

TEST(StompFrameParsing, AnUnfinishedBodyWaitsForTheNextCall)
{
	// Two of four announced bytes are here. That is no error, so the call succeeds and the parser
	// keeps the frame for the next call.
	const FParseResult Result = Parse({"ERROR\ncontent-length:4\n\nab"});
	EXPECT_TRUE(Result.bOk);
	EXPECT_TRUE(Result.Frames.empty());
	EXPECT_TRUE(Result.bPending);
}

// An empty Command stands for the heart-beat. Bytes is what the frame adds to the output, without
// whatever the array held before.
struct FEncodeCase
{
	const char* Name;
	std::string Command;
	FHeaderList Headers;
	std::string Body;
	std::string Bytes;
};

TEST(StompFrameEncoding, FramesAreWrittenAsTheseBytes)
{
	// Names are mapped to their fixed spelling: "disconnect" is written in capitals and "Receipt"
	// in small letters. A body that is not empty gets a content-length behind the other headers
	// unless the caller gave one, so "hello" adds "content-length:5". In SEND both names and
	// values are escaped; in CONNECT neither is.
	const std::vector<FEncodeCase> Cases = {
		{"subscribe in insertion order", "Subscribe", {{"id", "sub-0"}, {"destination", "/q"}}, "",
			"SUBSCRIBE\nid:sub-0\ndestination:/q\n\n" + Z},
		{"colon escaped in SEND", "Send", {{"destination", "a:b"}}, "", "SEND\ndestination:a\\cb\n\n" + Z},
		{"CONNECT is not escaped", "Connect", {{"login", "a:b"}}, "", "CONNECT\nlogin:a:b\n\n" + Z},
		{"every escape", "Send", {{"x", "\n\\:\r"}}, "", "SEND\nx:\\n\\\\\\c\\r\n\n" + Z},
		{"escaped header name", "Send", {{"a:b", "v"}}, "", "SEND\na\\cb:v\n\n" + Z},
		{"body gains content-length", "Send", {{"destination", "/q"}}, "hello",
			"SEND\ndestination:/q\ncontent-length:5\n\nhello" + Z},
		{"given content-length is kept", "Send", {{"content-length", "2"}}, "hello", "SEND\ncontent-length:2\n\nhello" + Z},
		{"names are case-mapped", "disconnect", {{"Receipt", "dis-0"}}, "", "DISCONNECT\nreceipt:dis-0\n\n" + Z},
		{"UTF-8 values", "Send", {{"destination", "\xC3\xA9t\xC3\xA9"}}, "", "SEND\ndestination:\xC3\xA9t\xC3\xA9\n\n" + Z},
		{"heart-beat", "", {}, "", "\n"},
	};
	for (const FEncodeCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The unset name is the heart-beat's command, so an empty text must not be looked up as a
		// name.
		const FInternedName Command = Case.Command.empty() ? FInternedName() : FInternedName::FromWide(*FStringOf(Case.Command));
		const FStompFrame Frame(Command, HeadersOf(Case.Headers), BytesOf(Case.Body));
		// Encoding appends to the array, so the bytes already in it must still be there
		// afterwards.
		TArray<uint8> Out = BytesOf("prefix");
		FStompParser::EncodeFrame(Frame, Out);
		EXPECT_EQ(StringOf(Out), "prefix" + Case.Bytes);
	}
}

// A heart-beat on the wire is a single line feed with no room for anything else. Headers and body
// are dropped with one warning each, and the frame is still written.
TEST(StompFrameEncoding, AHeartBeatWithHeadersAndBodyIsOneLineFeed)
{
	FCapturedLogLines Captured;
	const FStompFrame Frame(FInternedName(), HeadersOf({{"destination", "/q"}}), BytesOf("x"));
	TArray<uint8> Out;
	FStompParser::EncodeFrame(Frame, Out);
	EXPECT_EQ(StringOf(Out), "\n");
	EXPECT_TRUE(Captured.Contains("LogStomp: Warning: Ignoring header fields for heartbeat frame."));
	EXPECT_TRUE(Captured.Contains("LogStomp: Warning: Ignoring body for heartbeat frame."));
}

// The destination holds each of the four characters that have an escape. The body begins and ends
// with a zero byte, so it survives only because its length of 6 is sent along; read up to the
// first NUL, it would be empty.
TEST(StompFrameEncoding, WrittenFramesParseBackToThemselves)
{
	const FStompFrame Sent(FStompNames::Get().Message,
		HeadersOf({{"destination", "/a:b\\c\nd\re"}, {"message-id", "m"}, {"subscription", "s"}, {"content-length", "6"}}),
		BytesOf(std::string("\0body\0", 6)));
	TArray<uint8> Bytes;
	FStompParser::EncodeFrame(Sent, Bytes);
	std::vector<std::string> Received;
	FStompParser Parser([&Received](const TStrongPtr<FStompFrame>& Frame) { Received.push_back(Describe(*Frame)); });
	ASSERT_TRUE(Parser.ProcessData(Bytes.GetData(), Bytes.Num()));
	EXPECT_EQ(Received, std::vector<std::string>{Describe(Sent)});
}

TEST(StompFrameEncoding, TheSendingLineRedactsCredentialsAndBodies)
{
	const uint8 Saved = LogStomp.GetVerbosity();
	// The text of a sent frame is logged only at this level. The old level is put back before the
	// checks below.
	LogStomp.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	FCapturedLogLines Captured;
	TArray<uint8> Out;
	FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Connect,
								  HeadersOf({{"login", "user-7"}, {"passcode", "pass-7"}, {"Authorization", "Bearer tok-7"}, {"host", "h"}}),
								  BytesOf("")),
		Out);
	FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Send, HeadersOf({{"destination", "/q"}}), BytesOf("secret-body")), Out);
	LogStomp.SetVerbosity(Saved);
	const std::string Text = Captured.Text();
	EXPECT_EQ(Text.find("user-7"), std::string::npos);
	EXPECT_EQ(Text.find("pass-7"), std::string::npos);
	EXPECT_EQ(Text.find("tok-7"), std::string::npos);
	EXPECT_EQ(Text.find("secret-body"), std::string::npos);
	// A credential keeps its header name and loses its value, and the body is shown as a byte
	// count. "Authorization" appears in small letters because the frame maps names to their fixed
	// spelling before they are logged.
	EXPECT_TRUE(Captured.Contains("LogStomp: VeryVerbose: Sending Stomp message. Body=[CONNECT\nlogin:<Redacted>\npasscode:<Redacted>\n"
								  "authorization:<Redacted>\nhost:h\n\n<0 bytes>]"))
		<< Text;
	// "secret-body" is 11 bytes long, and the added content-length header and the redacted body
	// give the same number.
	EXPECT_NE(Text.find("content-length:11\n\n<11 bytes>]"), std::string::npos) << Text;
}

struct FTokenCase
{
	const char* Name;
	std::string Input;
	// True when the token is a line, ended by LF or CR LF; false when it is a body, ended by NUL.
	bool bLineMode;
	bool bUnescape;
	bool bOk;
	// Counts input bytes including the end mark, so it is where the next token starts.
	int64 Consumed;
	std::string Text;
};

TEST(StompReadToken, ReadsOneTokenOrFailsWithNothingConsumed)
{
	// A line comes out with its end turned into one LF and a NUL behind it: "ab\r\n" uses 4 bytes
	// and gives "ab", LF, NUL. A CR counts as part of the end only when LF follows. Four escapes
	// of two bytes and the LF make 9 bytes used for 4 decoded characters. A body keeps CR and LF,
	// and its closing NUL is part of the text.
	const std::vector<FTokenCase> Cases = {
		{"line ends at LF", "ab\ncd", true, false, true, 3, "ab\n" + Z},
		{"line ends at CR LF", "ab\r\ncd", true, false, true, 4, "ab\n" + Z},
		{"lone CR stays", "a\rb\n", true, false, true, 4, "a\rb\n" + Z},
		{"CR at the end runs out", "ab\r", true, false, false, 0, ""},
		{"NUL fails a line", "a" + Z + "\n", true, false, false, 0, ""},
		{"no end runs out", "abc", true, false, false, 0, ""},
		{"empty input", "", true, false, false, 0, ""},
		{"escapes", "\\\\\\c\\n\\r\n", true, true, true, 9, "\\:\n\r\n" + Z},
		{"escape not decoded without unescaping", "\\t\n", true, false, true, 3, "\\t\n" + Z},
		{"unknown escape fails", "\\t\n", true, true, false, 0, ""},
		{"backslash at the end runs out", "a\\", true, true, false, 0, ""},
		{"body ends at NUL", "ab" + Z + "cd", false, false, true, 3, "ab" + Z},
		{"body keeps LF and CR", "a\r\nb" + Z, false, false, true, 5, "a\r\nb" + Z},
		{"body without NUL fails", "abc", false, false, false, 0, ""},
		{"body with unescaping", "a\\cb" + Z, false, true, true, 5, "a:b" + Z},
	};
	for (const FTokenCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Starting values that no case expects: a failed read has to set the count to 0 and empty
		// the text, not just leave both alone.
		int64 Consumed = -1;
		TArray<uint8> Text = BytesOf("left over");
		const bool bOk = FStompParser::ReadToken(reinterpret_cast<const uint8*>(Case.Input.data()),
			static_cast<int64>(Case.Input.size()), Consumed, Text, Case.bLineMode, Case.bUnescape);
		EXPECT_EQ(bOk, Case.bOk);
		EXPECT_EQ(Consumed, Case.Consumed);
		EXPECT_EQ(StringOf(Text), Case.Text);
	}
}

TEST(StompMessageView, GivesTheFramesHeadersAndBody)
{
	TStrongPtr<FStompFrame> Frame = MakeStrong<FStompFrame>(FStompNames::Get().Message,
		HeadersOf({{"subscription", "sub-1"}, {"destination", "/d"}, {"message-id", "m-1"}, {"ack", "a-1"}}),
		BytesOf("h\xC3\xA9llo"));
	const FStompMessage Message(Frame);
	// The view keeps its own reference, so the frame must stay alive for the reads below after
	// this one is gone.
	Frame = nullptr;
	EXPECT_EQ(Utf8Of(Message.GetSubscriptionId()), "sub-1");
	EXPECT_EQ(Utf8Of(Message.GetDestination()), "/d");
	EXPECT_EQ(Utf8Of(Message.GetMessageId()), "m-1");
	EXPECT_EQ(Utf8Of(Message.GetAckId()), "a-1");
	EXPECT_EQ(Utf8Of(Message.GetBodyAsString()), "h\xC3\xA9llo");
	// The accented letter takes two bytes in UTF-8, so five characters make six bytes. The raw
	// size counts bytes.
	EXPECT_EQ(Message.GetRawBodySize(), 6);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(Message.GetRawBody()), 6), "h\xC3\xA9llo");
	EXPECT_EQ(Message.GetHeaders().Num(), 5); // content-length was added

	// A frame without headers or body gives empty answers, so a callback may ask for any of them
	// without checking first.
	const FStompMessage Empty(MakeStrong<FStompFrame>());
	EXPECT_TRUE(Empty.GetBodyAsString().IsEmpty());
	EXPECT_TRUE(Empty.GetSubscriptionId().IsEmpty());
	EXPECT_EQ(Empty.GetRawBodySize(), 0);
}
} // namespace

// Header names from the network are never added to the process-wide name table: a peer could grow
// it for ever with names it makes up. They stay texts of their frame, read with GetHeader.
TEST(StompFrameParsing, ReceivedHeaderNamesStayPlainTexts)
{
	TStrongPtr<FStompFrame> Received;
	FStompParser Parser([&Received](const TStrongPtr<FStompFrame>& Frame) { Received = Frame; });
	const std::string Frame = "MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:s\nx-never-interned-b41c:v\n\n" + Z;
	ASSERT_TRUE(Parser.ProcessData(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size())));
	ASSERT_TRUE(Received);
	// FindOnly looks the name up without adding it; a lookup that adds would create the very entry
	// whose absence is checked. The name must not be used as an interned name elsewhere in the
	// test program.
	EXPECT_TRUE(FInternedName::FromWide(u"x-never-interned-b41c", EInternMode::FindOnly).IsNone());
	const FStompMessage Message(Received);
	EXPECT_EQ(Utf8Of(Message.GetHeader(u"x-never-interned-b41c")), "v");
	EXPECT_EQ(Utf8Of(Message.GetHeader(u"destination")), "/q");
	// A missing header reads as empty text, the same as a header that was sent without a value.
	EXPECT_EQ(Utf8Of(Message.GetHeader(u"absent")), "");
}

// A made-up name is read exactly as written and gives its first value; the STOMP names are read as
// the frame's map keeps them, ignoring case.
TEST(StompFrameParsing, GetHeaderMatchesAMadeUpNameExactly)
{
	TStrongPtr<FStompFrame> Received;
	FStompParser Parser([&Received](const TStrongPtr<FStompFrame>& Frame) { Received = Frame; });
	const std::string Frame = "MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:s\nX-Kind:a\nx-kind:b\nx-kind:c\n\n" + Z;
	ASSERT_TRUE(Parser.ProcessData(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size())));
	ASSERT_TRUE(Received);
	const FStompMessage Message(Received);
	// "x-kind" finds "b", the first of its two values, and not the "a" of "X-Kind". Blanks are not
	// trimmed, so "x-kind " finds nothing. "Destination" is a name the protocol knows, so its case
	// does not matter.
	const std::pair<const char16_t*, const char*> Rows[] = {
		{u"x-kind", "b"}, {u"X-Kind", "a"}, {u"X-KIND", ""}, {u"x-kind ", ""}, {u"destination", "/q"}, {u"Destination", "/q"},
	};
	for (const auto& [Name, Value] : Rows)
	{
		SCOPED_TRACE(Utf8Of(FString(Name)));
		EXPECT_EQ(Utf8Of(Message.GetHeader(FString(Name))), Value);
	}
}

// Escaping follows the negotiated version, both ways: 1.0 has none, 1.1 has no \\r.
TEST(StompFrameParsing, EscapingIsThatOfTheNegotiatedVersion)
{
	struct FCase
	{
		EStompVersion Version;
		const char* Written;  // a SEND whose destination is a:b\c, CR d
		bool bCrLine;          // whether the received line "receipt-id:a\\rb" is refused
	};
	// Both versions escape the colon and the backslash. The CR becomes backslash and "r" in 1.2
	// but goes out as a raw CR in 1.1.
	const FCase Cases[] = {
		{EStompVersion::V12, "SEND\ndestination:a\\cb\\\\c\\rd\n\n", true},
		{EStompVersion::V11, "SEND\ndestination:a\\cb\\\\c\rd\n\n", false},
	};
	for (const FCase& Case : Cases)
	{
		FStompHeaders Headers;
		Headers.Put(FStompNames::Get().Destination, FString(u"a:b\\c\rd"));
		TArray<uint8> Out;
		// Encoding is static and keeps no state, so the version goes in with each call; a parser
		// is told once through SetVersion.
		FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Send, Headers, TArray<uint8>()), Out, Case.Version);
		EXPECT_EQ(StringOf(Out), std::string(Case.Written) + Z);

		std::vector<std::string> Frames;
		FStompParser Parser([&Frames](const TStrongPtr<FStompFrame>& Frame) { Frames.push_back(Describe(*Frame)); });
		Parser.SetVersion(Case.Version);
		const std::string Line = "RECEIPT\nreceipt-id:a\\rb\n\n" + Z;
		// ProcessData returns true for a line it accepts. Backslash and "r" decode to CR in 1.2,
		// but in 1.1 they are an unknown escape, which fails the whole frame.
		EXPECT_EQ(Parser.ProcessData(reinterpret_cast<const uint8*>(Line.data()), static_cast<int64>(Line.size())), Case.bCrLine);
	}
	// 1.0: written and read as they are, so a value with a line break cannot be written at all.
	FStompHeaders Plain;
	Plain.Put(FStompNames::Get().Destination, FString(u"a:b\\c"));
	TArray<uint8> Out;
	FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Send, Plain, TArray<uint8>()), Out, EStompVersion::V10);
	EXPECT_EQ(StringOf(Out), "SEND\ndestination:a:b\\c\n\n" + Z);
	EXPECT_TRUE(FStompParser::CanEncode(FStompFrame(FStompNames::Get().Send, Plain, TArray<uint8>()), EStompVersion::V10));
	Plain.Put(FStompNames::Get().Destination, FString(u"a\nb"));
	// A raw LF would end the header line early, and 1.0 has no escape for it, so the frame cannot
	// be expressed. Under 1.1 it becomes backslash and "n", which is why the next check succeeds.
	EXPECT_FALSE(FStompParser::CanEncode(FStompFrame(FStompNames::Get().Send, Plain, TArray<uint8>()), EStompVersion::V10));
	EXPECT_TRUE(FStompParser::CanEncode(FStompFrame(FStompNames::Get().Send, Plain, TArray<uint8>()), EStompVersion::V11));
	std::vector<std::string> Frames;
	FStompParser Parser([&Frames](const TStrongPtr<FStompFrame>& Frame) { Frames.push_back(Describe(*Frame)); });
	Parser.SetVersion(EStompVersion::V10);
	const std::string Line = "RECEIPT\nreceipt-id:a\\cb\n\n" + Z;
	EXPECT_TRUE(Parser.ProcessData(reinterpret_cast<const uint8*>(Line.data()), static_cast<int64>(Line.size())));
	// Backslash and "c" stay two characters under 1.0; later versions would read them as a colon.
	EXPECT_EQ(Frames, std::vector<std::string>{"Receipt|receipt-id=a\\cb|"});
}

// A body announced past the limit is refused before any of it is kept.
TEST(StompFrameParsing, ABodyPastTheFrameLimitIsRefused)
{
	// Needs no frame callback, because neither input below completes a frame.
	FStompParser Parser;
	Parser.SetMaxFrameBytes(1024);
	// Exactly at the limit, so it is accepted and waits for its body. The limit is compared with
	// the announced body alone: the header bytes come on top of these 1024 and do not count.
	const std::string Small = "ERROR\ncontent-length:1024\n\n";
	EXPECT_TRUE(Parser.ProcessData(reinterpret_cast<const uint8*>(Small.data()), static_cast<int64>(Small.size())));
	EXPECT_FALSE(Parser.PassedFrameLimit());
	// Drops the frame that is still waiting. Without this the next bytes would be taken as its
	// body and not as a new command.
	Parser.Reset();
	const std::string Large = "ERROR\ncontent-length:1025\n\n";
	EXPECT_FALSE(Parser.ProcessData(reinterpret_cast<const uint8*>(Large.data()), static_cast<int64>(Large.size())));
	// Tells this refusal apart from one for a malformed frame, which the client answers
	// differently: a close with 1009 here, a DISCONNECT there.
	EXPECT_TRUE(Parser.PassedFrameLimit());
	EXPECT_FALSE(Parser.GetPendingFrame());
}

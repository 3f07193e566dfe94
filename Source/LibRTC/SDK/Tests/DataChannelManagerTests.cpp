// The data channel manager over real RTCP data channels on fake WebRTC channels and over links a
// test sets up: the refused arguments, what each missing piece (link, record, RTCP channel) and
// each transport refusal answers and logs, partial sending against a nearly full send buffer, and a
// migration's previous channel.
#include "ChannelManagers/DataChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpDataFakes.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
constexpr uint64 DataSession = 1;
constexpr uint64 DataConference = 10;
// WebRTC's send-buffer limit, as the RTCP data channel assumes it.
constexpr uint64 SendBufferLimit = 16777216;

// One own data channel: the record, its RTCP channel and the fake WebRTC channel beneath.
struct FOwnData
{
	TStrongPtr<FOutgoingDataChannel> Record = MakeStrong<FOutgoingDataChannel>();
	TStrongPtr<FFakeDataChannel> Fake = MakeStrong<FFakeDataChannel>();
	size_t Sent() const { return Fake->SentMessages().size(); }
};

class FDataChannelManagerFixture : public ::testing::Test
{
protected:
	void TearDown() override
	{
		Own = {};
		Previous = {};
		Signaling.RunAll();
		Tick.RunAll();
	}

	// An RTCP channel on Data's fake, open unless told otherwise.
	void Attach(FOwnData& Data, bool bOpen = true)
	{
		Data.Record->RtcpChannel.Set(FRtcpDataChannel::Create(Data.Fake, {}, {}, Signaling.Poster(), Tick.Poster()));
		if (bOpen)
		{
			Data.Fake->ChangeState(DataChannelInterface::kOpen);
			Tick.RunAll();
		}
	}
	void Link(const TStrongPtr<FOutgoingDataChannel>& OwnRecord, const TStrongPtr<FOutgoingDataChannel>& PreviousRecord = nullptr)
	{
		Handle = Links->AddLink(EChannelDirection::Outgoing, DataSession, DataConference, FString(), {OwnRecord, PreviousRecord});
		ASSERT_TRUE(Handle);
	}
	EResultCode Push(const std::vector<uint8>& Message, bool bAllowPartial, uint64& OutSent)
	{
		return Manager->PushData(DataSession, DataConference, Message.data(), static_cast<int32>(Message.size()), &bAllowPartial, OutSent);
	}

	FRtcpLogLevels Levels;
	FTaskQueue Signaling;
	FTaskQueue Tick;
	FOwnData Own;
	FOwnData Previous;
	TStrongPtr<FChannelLinkHandle> Handle;
	TStrongPtr<FDataChannelLinks> Links = MakeStrong<FDataChannelLinks>();
	TStrongPtr<FChannelService> Service = MakeStrong<FChannelService>(nullptr, nullptr, nullptr, nullptr, nullptr);
	TStrongPtr<FDataChannelManager> Manager = MakeStrong<FDataChannelManager>(nullptr, Service, nullptr, nullptr, Links);
};

// A size below 0 would become a length near 4 GiB at the transport; a null buffer or flag would be
// read through. None of them may reach the link lookup (whose failure would log an error).
TEST_F(FDataChannelManagerFixture, BadArgumentsAnswer4BeforeAnyLookup)
{
	Attach(Own);
	Link(Own.Record);
	const uint8 Bytes[4] = {1, 2, 3, 4};
	const bool bFalse = false;
	struct FCase
	{
		const char* Name;
		const uint8* Data;
		int32 Size;
		const bool* bAllowPartial;
	};
	const FCase Cases[] = {
		{"a negative size", Bytes, -1, &bFalse},
		{"the lowest size", Bytes, INT32_MIN, &bFalse},
		{"bytes without a buffer", nullptr, 4, &bFalse},
		{"no partial flag", Bytes, 4, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		uint64 Sent = 77;
		EXPECT_EQ(Manager->PushData(DataSession, 99, Case.Data, Case.Size, Case.bAllowPartial, Sent), EResultCode::InvalidParameters);
		EXPECT_EQ(Sent, 0u);
		EXPECT_TRUE(LinesWith(Log, "LogQNVRTC: ").empty());
	}
	EXPECT_EQ(Own.Sent(), 0u);

	// An empty message needs no buffer: it is looked up and sends nothing.
	uint64 Sent = 77;
	EXPECT_EQ(Manager->PushData(DataSession, DataConference, nullptr, 0, &bFalse, Sent), EResultCode::Success);
	EXPECT_EQ(Sent, 0u);
	EXPECT_EQ(Own.Sent(), 0u);
}

TEST_F(FDataChannelManagerFixture, AMessageIsSentWholeOrAnswersTheTransportsCode)
{
	const std::string Failed = "LogQNVRTC: Error: LibRTCCore: PushDataChunk. Pushing the data chunk failed. Reason: {";
	struct FCase
	{
		const char* Name;
		bool bOpen;
		bool bAccept;
		// Already in WebRTC's send buffer.
		uint64 Buffered;
		size_t Size;
		bool bAllowPartial;
		EResultCode Expected;
		uint64 Sent;
		std::string Line;
	};
	const FCase Cases[] = {
		{"the rooms' largest message", true, true, 0, 1020, false, EResultCode::Success, 1020, ""},
		{"one byte more, whole", true, true, 0, 1021, false, EResultCode::MessageIsTooBig, 0,
			Failed + "9002 : \"" + Utf8Of(FString(GetResultMessage(EResultCode::MessageIsTooBig))) + "\"}"},
		{"one byte more, partial", true, true, 0, 1021, true, EResultCode::Success, 1020, ""},
		{"a nearly full buffer, partial", true, true, SendBufferLimit - 100, 500, true, EResultCode::Success, 96, ""},
		{"a nearly full buffer, whole", true, true, SendBufferLimit - 100, 500, false, EResultCode::MessageIsTooBig, 0,
			Failed + "9002 : \"" + Utf8Of(FString(GetResultMessage(EResultCode::MessageIsTooBig))) + "\"}"},
		{"not open", false, true, 0, 10, false, EResultCode::BrokenStreaming, 0,
			Failed + "7004 : \"" + Utf8Of(FString(GetResultMessage(EResultCode::BrokenStreaming))) + "\"}"},
		{"refused by WebRTC", true, false, 0, 10, false, EResultCode::BufferIsFull, 0,
			Failed + "9001 : \"" + Utf8Of(FString(GetResultMessage(EResultCode::BufferIsFull))) + "\"}"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Own = {};
		Attach(Own, Case.bOpen);
		Own.Fake->bAcceptSends.store(Case.bAccept);
		Own.Record->RtcpChannel.Get()->GetCache()->CachedBufferedAmount.store(Case.Buffered);
		Link(Own.Record);
		std::vector<uint8> Message(Case.Size);
		for (size_t Index = 0; Index < Message.size(); ++Index)
		{
			Message[Index] = static_cast<uint8>(Index * 13 + 5);
		}
		FCapturedLogLines Log;
		uint64 Sent = 77;
		EXPECT_EQ(Push(Message, Case.bAllowPartial, Sent), Case.Expected);
		EXPECT_EQ(Sent, Case.Sent);
		EXPECT_EQ(LinesWith(Log, ": Error: LibRTCCore: "),
			Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
		if (Case.Expected == EResultCode::Success)
		{
			// The payload follows the element header (type 1) of the one message sent.
			ASSERT_EQ(Own.Sent(), 1u);
			const std::vector<uint8> Wire = Own.Fake->SentMessages()[0];
			ASSERT_EQ(Wire.size(), 4 + Case.Sent);
			EXPECT_EQ(std::vector<uint8>(Wire.begin() + 4, Wire.end()), std::vector<uint8>(Message.begin(), Message.begin() + Case.Sent));
		}
		else if (Case.bAccept)
		{
			EXPECT_EQ(Own.Sent(), 0u);
		}
		Handle.Reset();
	}
}

TEST_F(FDataChannelManagerFixture, EachMissingPieceHasItsCodeAndLine)
{
	const std::vector<uint8> Message(8, 1);
	uint64 Sent = 77;
	{
		FCapturedLogLines Log;
		EXPECT_EQ(Push(Message, false, Sent), EResultCode::UnknownConference);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "),
			std::vector<std::string>{"LogQNVRTC: Error: LibRTCCore: PushData. Unknown conference or no outgoing data channel"});
	}
	{
		// The link outlives a record that another holder kept alive no longer.
		Link(MakeStrong<FOutgoingDataChannel>());
		FCapturedLogLines Log;
		EXPECT_EQ(Push(Message, false, Sent), EResultCode::UnknownChannel);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "),
			std::vector<std::string>{"LogQNVRTC: Error: LibRTCCore: PushDataChunk. No data channel on push callback. Chunk ignored"});
		Handle.Reset();
	}
	{
		Link(Own.Record);
		FCapturedLogLines Log;
		EXPECT_EQ(Push(Message, false, Sent), EResultCode::BrokenStreaming);
		EXPECT_EQ(Sent, 0u);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "),
			std::vector<std::string>{"LogQNVRTC: Error: LibRTCCore: PushDataChunk. No RTCP data channel on push callback. Chunk ignored"});
	}
}

TEST_F(FDataChannelManagerFixture, DuringAMigrationBothChannelsGetTheMessageAndTheAnswerIs0)
{
	struct FCase
	{
		const char* Name;
		bool bOwnAccepts;
		bool bOwnHasRtcp;
		uint64 Sent;
		size_t OwnMessages;
	};
	const FCase Cases[] = {
		{"both send", true, true, 1020, 1},
		{"the new channel refuses", false, true, 0, 1},
		{"the new channel has no RTCP channel yet", true, false, 0, 0},
	};
	const std::vector<uint8> Message(1020, 9);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Own = {};
		Previous = {};
		Attach(Previous);
		if (Case.bOwnHasRtcp)
		{
			Attach(Own);
		}
		Own.Fake->bAcceptSends.store(Case.bOwnAccepts);
		Link(Own.Record, Previous.Record);
		FCapturedLogLines Log;
		uint64 Sent = 77;
		EXPECT_EQ(Push(Message, false, Sent), EResultCode::Success);
		EXPECT_EQ(Sent, Case.Sent) << "the new channel's count";
		EXPECT_EQ(Previous.Sent(), 1u);
		EXPECT_EQ(Own.Fake->SentMessages().size(), Case.OwnMessages);
		EXPECT_TRUE(LinesWith(Log, "LibRTCCore: ").empty()) << "the pushes log nothing while migrating";
		Handle.Reset();
	}
}
} // namespace

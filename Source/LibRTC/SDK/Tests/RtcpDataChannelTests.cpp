// The RTCP data channel over a fake WebRTC channel: how a chunk is framed and sized against the
// estimated send buffer (with the exact log lines), how received messages are parsed and handed
// over, when readiness is reported, how the estimate is corrected, and what its destruction leaves.
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpTlv.h"
#include "RtcpDataFakes.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// 16 MiB. The room for a send is this limit minus the estimate in CachedBufferedAmount, so a case
// that needs exactly N free bytes stores Limit - N there.
constexpr uint64 Limit = 16777216;

// Takes ints so that byte literals such as 0xC3 need no cast at the call. Values outside 0 to 255
// would be cut to their low eight bits.
std::vector<uint8> Bytes(std::initializer_list<int> Values)
{
	std::vector<uint8> Result;
	for (int Value : Values)
	{
		Result.push_back(static_cast<uint8>(Value));
	}
	return Result;
}

// The bytes run 1, 8, 15 and so on, modulo 256. Since 7 shares no factor with 256, a value comes
// back only after 256 bytes, so a payload taken from a slightly wrong offset does not compare
// equal.
std::vector<uint8> Pattern(size_t Size)
{
	std::vector<uint8> Result(Size);
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Result[Index] = static_cast<uint8>(Index * 7 + 1);
	}
	return Result;
}

// The four bytes in front of each TLV value: a 16-bit type and a 16-bit length, both high byte
// first. A payload of 1020 bytes (0x03FC) gives 0, 1, 3, 0xFC. Type has to fit one byte and Length
// two, because the casts drop the rest.
std::vector<uint8> Header(int Type, size_t Length)
{
	return Bytes({0, Type, static_cast<int>(Length >> 8), static_cast<int>(Length & 0xFF)});
}

// One call of the message callback, copied into standard types so that it can be compared after
// the message itself is gone.
struct FDelivery
{
	std::vector<std::string> Identifiers;
	std::vector<uint8> Payload;
};

class RtcpDataChannel : public testing::Test
{
protected:
	void SetUp() override
	{
		// The channel gets its two threads as posters. Nothing it posts runs until a test drains
		// Signaling or Tick, so a test decides the exact order of corrections, reports and the
		// close.
		Channel = FRtcpDataChannel::Create(
			Fake, [this](uint64 Size) { Ready.push_back(Size); },
			[this](const TArray<FString>& Identifiers, TStrongPtr<FRtcpDataMessage> Message) {
				FDelivery Delivery;
				for (const FString& Identifier : Identifiers)
				{
					Delivery.Identifiers.push_back(Utf8Of(Identifier));
				}
				const FRtcpDataMessage::FData Data = Message->GetData();
				Delivery.Payload.assign(Data.Data, Data.Data + Data.Size);
				Delivered.push_back(Delivery);
				// Moved last, because Data above points into the message. Keeping the message
				// alive lets a test check its bytes after the callback has returned.
				Messages.push_back(std::move(Message));
			},
			Signaling.Poster(), Tick.Poster());
	}
	// Releasing the channel posts its close to Signaling, so the queues are drained after the
	// reset and not before. The table tests also call this between cases, and then gtest calls it
	// once more at the end.
	void TearDown() override
	{
		Channel.Reset();
		Signaling.RunAll();
		Tick.RunAll();
	}
	// Opens the channel and takes its first readiness report.
	void Open()
	{
		// The state change only queues the report. It is run and then cleared here, so Ready
		// afterwards holds just what the test itself causes.
		Fake->ChangeState(DataChannelInterface::kOpen);
		Tick.RunAll();
		Ready.clear();
	}

	// Declared first, so the log levels are opened before the channel exists and restored after it
	// is destroyed.
	FRtcpLogLevels Levels;
	TStrongPtr<FFakeDataChannel> Fake = MakeStrong<FFakeDataChannel>();
	// Both queues are declared before Channel and so outlive it. Their posters hold a plain
	// pointer to the queue, and the channel's destruction still posts to it.
	FTaskQueue Signaling;
	FTaskQueue Tick;
	// The size given by each readiness report, in order of arrival.
	std::vector<uint64> Ready;
	std::vector<FDelivery> Delivered;
	std::vector<TStrongPtr<FRtcpDataMessage>> Messages;
	TStrongPtr<FRtcpDataChannel> Channel;
};

TEST_F(RtcpDataChannel, AChunkIsSizedAgainstTheRoomLeftInTheSendBuffer)
{
	const std::string TooBig = "LogQNVRTC: Error: LibRTCRTCP: PushDataImpl: Failed to form TLV message. Original chunk size: ";
	struct FCase
	{
		const char* Name;
		// The estimate of WebRTC's buffered bytes before the push.
		uint64 Cached;
		uint32 Chunk;
		bool bAllowPartial;
		std::string Identifier;
		EResultCode Expected;
		// Payload bytes taken from the chunk, without any TLV header or identifier.
		uint64 Sent;
		// 0: nothing sent.
		size_t MessageSize;
		// After the push.
		std::vector<uint64> Ready;
		// The expected error line, or empty when no line starting with TooBig may appear. A chunk
		// refused only because partial sending is off returns MessageIsTooBig without this line.
		// It is logged when not even one payload byte fits.
		std::string Line;
	};
	// A message is capped at 1024 bytes or at the room left, whichever is smaller, and its payload
	// header takes 4 of them. With 100 bytes of room 96 payload bytes fit, so a chunk of 97 is
	// refused, or cut to 96 when partial sending is allowed. The readiness size is the whole
	// message size, header included: 1024 and not 1020. A push that uses up the room reports
	// nothing.
	const FCase Cases[] = {
		{"a full chunk fills one message", 0, 1020, false, "", EResultCode::Success, 1020, 1024, {1024}, ""},
		{"one byte too many", 0, 1021, false, "", EResultCode::MessageIsTooBig, 0, 0, {1024}, ""},
		{"one byte too many, cut", 0, 1021, true, "", EResultCode::Success, 1020, 1024, {1024}, ""},
		{"100 bytes of room", Limit - 100, 96, false, "", EResultCode::Success, 96, 100, {}, ""},
		{"100 bytes of room, too big", Limit - 100, 97, false, "", EResultCode::MessageIsTooBig, 0, 0, {100}, ""},
		{"100 bytes of room, cut", Limit - 100, 97, true, "", EResultCode::Success, 96, 100, {}, ""},
		{"the buffer at the limit", Limit, 1, true, "", EResultCode::MessageIsTooBig, 0, 0, {}, TooBig + "1"},
		// The room is 0 here too, not the wrapped-around difference.
		{"the buffer past the limit", Limit + 10, 1, true, "", EResultCode::MessageIsTooBig, 0, 0, {}, TooBig + "1"},
		{"an empty chunk", 0, 0, false, "", EResultCode::Success, 0, 0, {1024}, ""},
		{"an empty chunk at the limit", Limit, 0, false, "", EResultCode::Success, 0, 0, {}, ""},
		// 1024 - (4 + 1015) leaves 5 bytes: one payload byte.
		{"an identifier leaving one payload byte", 0, 10, true, std::string(1015, 'i'), EResultCode::Success, 1, 1024, {1024}, ""},
		{"an identifier leaving no payload byte", 0, 10, true, std::string(1016, 'i'), EResultCode::MessageIsTooBig, 0, 0, {1024},
			TooBig + "10"},
		// Longer than the whole message: refused before anything is written.
		{"an identifier longer than the message", 0, 10, true, std::string(2000, 'i'), EResultCode::MessageIsTooBig, 0, 0, {1024},
			TooBig + "10"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Each case gets a new channel on a new fake. The old channel has to finish its close
		// first, and Fake has to be replaced before SetUp, which hands it to Create.
		TearDown();
		Fake = MakeStrong<FFakeDataChannel>();
		Delivered.clear();
		SetUp();
		Open();
		// Set after Open, whose own report would otherwise be sized by it. Signaling is not run
		// again within the case, so no correction overwrites the value before it is checked.
		Channel->GetCache()->CachedBufferedAmount.store(Case.Cached);
		const std::vector<uint8> Data = Pattern(Case.Chunk);
		FRtcpDataSendOptions Options;
		Options.Identifier = FStringOf(Case.Identifier);
		Options.bAllowPartial = Case.bAllowPartial;
		FCapturedLogLines Log;
		// A value that no case expects, which shows that a refused push also writes Sent.
		uint64 Sent = 99;
		EXPECT_EQ(Channel->PushDataImpl(Data.data(), Case.Chunk, Options, Sent), Case.Expected);
		EXPECT_EQ(Sent, Case.Sent);
		// Hides the fixture's Messages: these are the raw bytes sent, not the messages received.
		const std::vector<std::vector<uint8>> Messages = Fake->SentMessages();
		if (Case.MessageSize == 0)
		{
			EXPECT_TRUE(Messages.empty());
		}
		else
		{
			ASSERT_EQ(Messages.size(), 1u);
			EXPECT_EQ(Messages[0].size(), Case.MessageSize);
			// The payload element is last and carries the first bytes of the chunk.
			std::vector<uint8> Expected = Header(1, Case.Sent);
			Expected.insert(Expected.end(), Data.begin(), Data.begin() + static_cast<ptrdiff_t>(Case.Sent));
			// Compares only the tail of the message, so an identifier in front is covered by the
			// size check alone. The test below checks its bytes.
			EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Messages[0].end() - static_cast<ptrdiff_t>(Expected.size())));
			// The estimate grows by the whole message, headers and identifier included: Limit -
			// 100 plus a 100-byte message reaches Limit exactly.
			EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), Case.Cached + Case.MessageSize);
		}
		Tick.RunAll();
		EXPECT_EQ(Ready, Case.Ready);
		EXPECT_EQ(Log.HasLineStartingWith(TooBig), !Case.Line.empty());
		if (!Case.Line.empty())
		{
			EXPECT_TRUE(Log.Contains(Case.Line));
		}
	}
}

// Options.Identifier goes out as type 2, each entry of Options.Identifiers as type 3, and the
// payload last as type 1. Lengths count UTF-8 bytes, so "c\xC3\xA9" has length 3 though it is two
// characters.
TEST_F(RtcpDataChannel, IdentifiersPrecedeThePayloadAndEmptyOnesAreLeftOut)
{
	Open();
	FRtcpDataSendOptions Options;
	Options.Identifier = FStringOf("ab");
	Options.Identifiers.Add(FStringOf(""));
	Options.Identifiers.Add(FStringOf("c\xC3\xA9"));
	Options.Identifiers.Add(FStringOf("d"));
	const std::vector<uint8> Data = Bytes({0x78, 0x79, 0x7A});
	uint64 Sent = 0;
	ASSERT_EQ(Channel->PushDataImpl(Data.data(), 3, Options, Sent), EResultCode::Success);
	EXPECT_EQ(Sent, 3u);
	ASSERT_EQ(Fake->SentMessages().size(), 1u);
	EXPECT_EQ(Fake->SentMessages()[0], Bytes({0, 2, 0, 2, 0x61, 0x62, 0, 3, 0, 3, 0x63, 0xC3, 0xA9, 0, 3, 0, 1, 0x64, 0, 1, 0, 3,
										0x78, 0x79, 0x7A}));
}

TEST_F(RtcpDataChannel, SendingRefusedWhileNotOpenAndOnWebRtcRefusal)
{
	const std::vector<uint8> Data = Pattern(10);
	uint64 Sent = 99;
	EXPECT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::BrokenStreaming);
	EXPECT_EQ(Sent, 0u);
	EXPECT_TRUE(Fake->SentMessages().empty());
	EXPECT_EQ(Tick.Pending(), 0u) << "no readiness report while not open";

	Open();
	// The fake keeps the bytes even when it answers false, so a refusal shows in the result and
	// the log, not in SentMessages.
	Fake->bAcceptSends.store(false);
	FCapturedLogLines Log;
	EXPECT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::BufferIsFull);
	EXPECT_EQ(Sent, 0u);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: PushDataImpl: Failed to send TLV message. TLV message size: 14, "
							 "Payload size: 10, Original chunk size: 10"));
	// The refused message still counts until the next correction replaces the estimate.
	EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), 14u);
	// The correction queued by the push reads this amount when Signaling runs, which takes the
	// estimate from 14 to 3.
	Fake->BufferedAmount.store(3);
	Signaling.RunAll();
	EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), 3u);

	Fake->ChangeState(DataChannelInterface::kClosing);
	EXPECT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::BrokenStreaming);
}

// Each push makes a message of 100 + 4 = 104 bytes, so three of them count 312. They share one
// queued correction, which reads the real amount when it runs and therefore covers them all.
TEST_F(RtcpDataChannel, OneCorrectionOfTheEstimateIsQueuedAtATime)
{
	Open();
	const std::vector<uint8> Data = Pattern(100);
	uint64 Sent = 0;
	for (int Index = 0; Index < 3; ++Index)
	{
		ASSERT_EQ(Channel->PushDataImpl(Data.data(), 100, {}, Sent), EResultCode::Success);
	}
	EXPECT_EQ(Signaling.Pending(), 1u);
	EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), 312u) << "every message counted until corrected";
	Fake->BufferedAmount.store(104);
	EXPECT_EQ(Signaling.RunAll(), 1);
	EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), 104u);
	ASSERT_EQ(Channel->PushDataImpl(Data.data(), 100, {}, Sent), EResultCode::Success);
	EXPECT_EQ(Signaling.Pending(), 1u) << "a new correction after the last one ran";
}

// The signalling thread corrects the estimate while a send is between counting its message and
// WebRTC taking it: the correction must not lower the estimate under what WebRTC is about to
// hold, or the send that fills the buffer reports room it does not have.
TEST_F(RtcpDataChannel, ACorrectionDuringASendKeepsTheSendsMessageCounted)
{
	Open();
	const std::vector<uint8> Data = Pattern(10);
	// Room for exactly two 14-byte messages. The estimate and the real amount start equal, so any
	// later gap comes from the sends.
	Channel->GetCache()->CachedBufferedAmount.store(Limit - 28);
	Fake->BufferedAmount.store(Limit - 28);
	uint64 Sent = 0;
	// The fake's Send leaves BufferedAmount alone, so the hook adds the message as WebRTC would on
	// taking it.
	Fake->WhileSending = [this](size_t Size) { Fake->BufferedAmount.fetch_add(Size); };
	ASSERT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::Success);
	ASSERT_EQ(Signaling.Pending(), 1u);
	// Here the first send's correction runs when the second message is counted but not yet held.
	// The estimate is Limit and the real amount Limit - 14, so simply copying the real amount
	// would show 14 free bytes that this message is about to fill.
	Fake->WhileSending = [this](size_t Size) {
		Signaling.RunAll();
		Fake->BufferedAmount.fetch_add(Size);
	};
	ASSERT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::Success);
	Signaling.RunAll();
	Tick.RunAll();
	EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), Limit);
	// The tick runs when no room is left, yet the report says 14: the size is settled when the
	// send queues the report, not when the tick delivers it.
	EXPECT_EQ(Ready, std::vector<uint64>{14}) << "only the first send, which left room, reports it";
}

TEST_F(RtcpDataChannel, ReadinessIsReportedOnOpenOnTheTick)
{
	FCapturedLogLines Log;
	Fake->ChangeState(DataChannelInterface::kOpen);
	EXPECT_TRUE(Ready.empty()) << "only on the tick";
	Tick.RunAll();
	EXPECT_EQ(Ready, std::vector<uint64>{1024});
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCRTCP: OnStateChange On state change: open"));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCRTCP: CheckReadySendData: max available chunk size: 1024"));
	// A state change to anything but open brings no report, so the count stays at one.
	Fake->ChangeState(DataChannelInterface::kClosed);
	Tick.RunAll();
	EXPECT_EQ(Ready.size(), 1u);
	EXPECT_FALSE(Channel->IsOpen());
}

// A push that takes the estimate to Limit leaves the sender without a report, waiting. The next
// buffer change that finds room must then report it, sized by the corrected amount: Limit - 500
// held gives 500. What decides is whether the estimate had reached the limit, not the previous
// amount WebRTC passes.
TEST_F(RtcpDataChannel, ASenderStoppedByAFullBufferResumesWhenItDrains)
{
	struct FCase
	{
		const char* Name;
		// The estimate before a 10-byte chunk (a 14-byte message) is pushed.
		uint64 Before;
		// What WebRTC holds when the correction runs, and the previous amount of the change.
		uint64 Real;
		uint64 Previous;
		std::vector<uint64> Ready;
	};
	const FCase Cases[] = {
		{"the buffer held the limit and drained", Limit - 14, 0, Limit, {1024}},
		{"the buffer held the limit and drained a little", Limit - 14, Limit - 500, Limit, {500}},
		{"the buffer is still at the limit", Limit - 14, Limit, Limit, {}},
		// WebRTC sent some bytes between the sends, so it never held the limit exactly: the sender
		// still waits for a report and must get one.
		{"the estimate reached the limit, WebRTC did not", Limit - 14, Limit - 500, Limit - 400, {500}},
		{"a change while there was room all along", 0, 0, 14, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TearDown();
		Fake = MakeStrong<FFakeDataChannel>();
		SetUp();
		Open();
		Channel->GetCache()->CachedBufferedAmount.store(Case.Before);
		const std::vector<uint8> Data = Pattern(10);
		uint64 Sent = 0;
		ASSERT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::Success);
		// Takes the report of the push itself, which comes in the case that started with an empty
		// buffer, so that only the buffer change is judged below.
		Tick.RunAll();
		Ready.clear();
		Fake->BufferedAmount.store(Case.Real);
		Fake->GetObserver()->OnBufferedAmountChange(Case.Previous);
		// Signaling goes first, since the correction running there is what queues the report for
		// the tick.
		Signaling.RunAll();
		Tick.RunAll();
		EXPECT_EQ(Channel->GetCache()->CachedBufferedAmount.load(), Case.Real);
		EXPECT_EQ(Ready, Case.Ready);
		// One report per stop: later changes do not repeat it.
		Ready.clear();
		// In the case still at the limit the sender stays stopped, and nothing is reported because
		// there is still no room.
		Fake->GetObserver()->OnBufferedAmountChange(Case.Real + 1);
		Signaling.RunAll();
		Tick.RunAll();
		EXPECT_TRUE(Ready.empty());
	}
}

// Only type 2 elements come out as identifiers. Type 3, which the sending side uses for its
// further identifiers, is skipped like the unknown type 9. A broken element anywhere refuses the
// whole message: in "header cut short" a complete empty payload comes first, and still nothing is
// delivered.
TEST_F(RtcpDataChannel, ReceivedMessagesAreParsedIntoIdentifiersAndPayload)
{
	struct FCase
	{
		const char* Name;
		std::vector<uint8> Message;
		bool bDelivered;
		std::vector<std::string> Identifiers;
		std::vector<uint8> Payload;
	};
	const FCase Cases[] = {
		{"payload only", Bytes({0, 1, 0, 3, 0x61, 0x62, 0x63}), true, {}, Bytes({0x61, 0x62, 0x63})},
		{"identifier and empty payload", Bytes({0, 2, 0, 1, 0x78, 0, 1, 0, 0}), true, {"x"}, {}},
		{"no payload element", Bytes({0, 2, 0, 1, 0x78}), true, {"x"}, {}},
		{"identifiers in order, extra ones and unknown types skipped, the last payload wins",
			Bytes({0, 2, 0, 1, 0x61, 0, 1, 0, 1, 0x41, 0, 3, 0, 1, 0x7A, 0, 9, 0, 0, 0, 2, 0, 2, 0xC3, 0xA9, 0, 1, 0, 1, 0x42}), true,
			{"a", "\xC3\xA9"}, Bytes({0x42})},
		{"value cut short", Bytes({0, 1, 0, 5, 0x61}), false, {}, {}},
		{"header cut short", Bytes({0, 1, 0, 0, 0, 2, 0}), false, {}, {}},
		{"empty message", {}, false, {}, {}},
	};
	// One open channel serves all cases, as a refused message must not disturb the next one.
	Open();
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Delivered.clear();
		FCapturedLogLines Log;
		Fake->Receive(Case.Message);
		// Stops the test on a mismatch, because Delivered[0] is read below.
		ASSERT_EQ(Delivered.size(), Case.bDelivered ? 1u : 0u);
		EXPECT_EQ(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: OnMessage: failed to parse tlv message"), !Case.bDelivered);
		if (Case.bDelivered)
		{
			EXPECT_EQ(Delivered[0].Identifiers, Case.Identifiers);
			EXPECT_EQ(Delivered[0].Payload, Case.Payload);
		}
	}
}

TEST_F(RtcpDataChannel, AMessageKeepsTheReceivedBytesWithoutCopyingThem)
{
	Open();
	const uint8 Raw[] = {0, 1, 0, 2, 0x61, 0x62};
	DataBuffer Buffer(Raw, sizeof(Raw), true);
	// Goes to the observer directly instead of through Receive, so the test holds the very buffer
	// it passes and can compare addresses.
	Fake->GetObserver()->OnMessage(Buffer);
	ASSERT_EQ(Messages.size(), 1u);
	EXPECT_EQ(Messages[0]->GetData().Data, Buffer.data.data() + 4) << "the payload points into the received bytes";
	// Drops the test's hold on the bytes, leaving the message to keep them alive by itself.
	Buffer = DataBuffer(nullptr, 0, true);
	EXPECT_EQ(std::vector<uint8>(Messages[0]->GetData().Data, Messages[0]->GetData().Data + 2), Bytes({0x61, 0x62}))
		<< "still valid once the layer let go of its buffer";
}

// The fake starts out connecting and Open is not called. The message is well formed, so only the
// state can be the reason for ignoring it.
TEST_F(RtcpDataChannel, AMessageBeforeOpenIsIgnored)
{
	FCapturedLogLines Log;
	Fake->Receive(Bytes({0, 1, 0, 1, 0x61}));
	EXPECT_TRUE(Delivered.empty());
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCRTCP: OnMessage: message is ignored"));
}

TEST_F(RtcpDataChannel, DestructionDetachesTheObserverAndClosesOnTheSignallingThread)
{
	FCapturedLogLines Log;
	// The fixture built its channel before Log began capturing, so it is rebuilt here to catch the
	// construction lines. The new fake also starts its registration count at zero.
	TearDown();
	Fake = MakeStrong<FFakeDataChannel>();
	SetUp();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: FRtcpDataChannel constr, id: 1; ordered: true; protocol: tlv; reliable: true"));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCRTCP: FRtcpDataChannel start state: connecting"));
	EXPECT_EQ(Fake->Registrations, 1);
	Open();
	const std::vector<uint8> Data = Pattern(10);
	uint64 Sent = 0;
	// Leaves a correction queued on Signaling, and the buffer change below comes while the
	// estimate is uncorrected. Work is thus pending when the channel goes away.
	ASSERT_EQ(Channel->PushDataImpl(Data.data(), 10, {}, Sent), EResultCode::Success);
	Tick.RunAll();
	Ready.clear();
	Fake->GetObserver()->OnBufferedAmountChange(Limit);
	// Saved because the observer has to stay valid after the reset: the fake keeps its pointer
	// until the close task unregisters it, and WebRTC may still call it until then.
	DataChannelObserver* Observer = Fake->GetObserver();

	Channel.Reset();
	EXPECT_FALSE(Fake->bClosed.load()) << "closed on the signalling thread, not in place";
	// Entries arriving after the wrapper began to die do nothing.
	Observer->OnMessage(DataBuffer(Bytes({0, 1, 0, 1, 0x61}), true));
	Observer->OnStateChange();
	Observer->OnBufferedAmountChange(Limit);
	// Runs the tasks queued before the reset and then the close, which unregisters the observer
	// and closes the channel.
	Signaling.RunAll();
	Tick.RunAll();
	EXPECT_TRUE(Delivered.empty());
	EXPECT_TRUE(Ready.empty()) << "the pending tasks found their targets gone";
	EXPECT_TRUE(Fake->bClosed.load());
	EXPECT_EQ(Fake->GetObserver(), nullptr);
}

// Dropping the queue destroys the close task without calling it, so the unregistering and closing
// must also happen when the task is destroyed. Otherwise the fake would still point at the
// observer.
TEST_F(RtcpDataChannel, ACloseTaskDroppedUnrunStillUnregistersTheObserver)
{
	Open();
	Channel.Reset();
	ASSERT_NE(Fake->GetObserver(), nullptr) << "still registered until the close";
	// The signalling thread is gone: its queue is dropped without running.
	Signaling.Clear();
	EXPECT_EQ(Fake->GetObserver(), nullptr) << "the channel would keep a pointer to a freed observer";
	EXPECT_TRUE(Fake->bClosed.load());
}
} // namespace

namespace
{
// The steps share one writer of 10 bytes, so their order matters. Seven bytes need 11 with the
// header and are refused. Two need 6 and fit, leaving 4: too few for one byte (5) or for "é" (6),
// but exactly enough for an empty element. After that not even a bare header fits.
TEST(RtcpTlvWriter, AnElementThatDoesNotFitWholeIsNotWritten)
{
	FRtcpTlvWriter Writer(10);
	const uint8 Value[7] = {1, 2, 3, 4, 5, 6, 7};
	struct FStep
	{
		// Empty selects the raw Append of Length bytes from Value. Otherwise the text is written
		// and Length is not used.
		std::string Text;
		uint32 Length;
		bool bFits;
		uint32 After;
	};
	// Text steps go through the UTF-8 path, counted in bytes: "é" is two.
	const FStep Steps[] = {{"", 7, false, 0}, {"", 2, true, 6}, {"", 1, false, 6}, {"\xC3\xA9", 0, false, 6}, {"", 0, true, 10},
		{"", 0, false, 10}};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(Writer.Length());
		const bool bFits = Step.Text.empty() ? Writer.Append(ETlvType::Payload, Value, Step.Length)
											 : Writer.AppendText(ETlvType::Identifier, FStringOf(Step.Text));
		EXPECT_EQ(bFits, Step.bFits);
		EXPECT_EQ(Writer.Length(), Step.After);
	}
	// Refused steps leave no trace: the result is the two accepted elements back to back, with no
	// stray header between them.
	EXPECT_EQ(Writer.Take(), Bytes({0, 1, 0, 2, 1, 2, 0, 1, 0, 0}));
}
} // namespace

// Data end to end: two users of a conference with data, each with its own data channel open, send
// application messages through the data channel manager; the service's media plane forwards each
// one named with its sender.
#include "ChannelManagers/DataChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"
#include "VoiceConferenceFixture.h"

#include <gtest/gtest.h>

using namespace LibRtc;

namespace
{
class DataAgainstEmulator : public LibRtcVoiceTest::VoiceAgainstEmulator
{
protected:
	// A message of Size bytes that no other message of the test repeats.
	static std::vector<uint8> Message(size_t Size, uint8 Seed)
	{
		std::vector<uint8> Bytes(Size);
		for (size_t Index = 0; Index < Size; ++Index)
		{
			Bytes[Index] = static_cast<uint8>(Seed + Index * 7);
		}
		return Bytes;
	}
	EResultCode Push(uint64 Session, uint64 Conference, const std::vector<uint8>& Bytes, bool bAllowPartial, uint64& OutSent)
	{
		return GetService<FDataChannelManager>()->PushData(Session, Conference, Bytes.data(), static_cast<int32>(Bytes.size()),
			&bAllowPartial, OutSent);
	}
};

TEST_F(DataAgainstEmulator, AMessageOfAWholeTransportMessageArrivesWithItsSenderAndALargerOneIsRefusedWith9002)
{
	Room = "data-e2e";
	bJoinWithData = true;
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	const TStrongPtr<FDataChannel> Data = GetService<FDataChannel>();
	ASSERT_TRUE(Data);
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Data->OpenOwnChannel(std::move(Done), 1, 7); }), 0);
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Data->OpenOwnChannel(std::move(Done), 2, 8); }), 0);

	// An empty message sends nothing and answers 0 once the transport channel is open (7004 before);
	// the service passes a message on only to a receiver whose channel is open, so both are first.
	const auto Open = [&](uint64 Session, uint64 Conference) {
		uint64 Sent = 0;
		return Push(Session, Conference, {}, false, Sent) == EResultCode::Success;
	};
	ASSERT_TRUE(TickSessionsUntil([&] { return Open(1, 7) && Open(2, 8); }, 60.0)) << "the data channels never opened";

	const struct
	{
		const char* Name;
		uint64 Session;
		uint64 Conference;
		std::string HeardAs;
		uint8 Seed;
	} Directions[] = {
		{"alice to bob", 1, 7, "(2 8) alice", 1},
		{"bob to alice", 2, 8, "(1 7) bob", 101},
	};
	for (const auto& Direction : Directions)
	{
		SCOPED_TRACE(Direction.Name);
		uint64 Sent = 0;
		const std::vector<uint8> Whole = Message(1020, Direction.Seed);
		EXPECT_EQ(Push(Direction.Session, Direction.Conference, Whole, false, Sent), EResultCode::Success);
		EXPECT_EQ(Sent, 1020u);
		ASSERT_TRUE(TickSessionsUntil([&] { return !DataHeard(Direction.HeardAs).empty(); }, 30.0)) << "nothing arrived";
		EXPECT_EQ(DataHeard(Direction.HeardAs), std::vector<std::vector<uint8>>{Whole});

		// One byte more does not fit one transport message: refused whole, nothing sent. A small
		// message after it, on the same ordered channel, shows that nothing came before it.
		Sent = 99;
		EXPECT_EQ(Push(Direction.Session, Direction.Conference, Message(1021, Direction.Seed + 50), false, Sent), EResultCode::MessageIsTooBig);
		EXPECT_EQ(Sent, 0u);
		const std::vector<uint8> After = Message(3, Direction.Seed + 9);
		EXPECT_EQ(Push(Direction.Session, Direction.Conference, After, false, Sent), EResultCode::Success);
		ASSERT_TRUE(TickSessionsUntil([&] { return DataHeard(Direction.HeardAs).size() >= 2; }, 30.0));
		EXPECT_EQ(DataHeard(Direction.HeardAs), (std::vector<std::vector<uint8>>{Whole, After}));
	}
	EXPECT_TRUE(DataHeard("(1 7) alice").empty() && DataHeard("(2 8) bob").empty()) << "a sender does not hear itself";
}
} // namespace

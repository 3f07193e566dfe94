// A room's data part on the fake real-time library: the refusals of a packet, the wishes that are
// only recorded while the room joined without data, the data events and the packets handed to the
// subscribers, from a participant the room does not know too.
#include "RTCRoomTestSupport.h"

#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoom.h"
#include "RTCSubClients.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace RTCTest;

namespace
{
// Tests call the data client on one side, invoke the events the room bound in the fake conference
// on the other, and compare what came out. The static callbacks get the fixture as client data and
// append one text line per call to a shared vector, so one comparison checks content, order and
// number of calls. A room must be connected before a packet or wish can reach it, and the
// conference's events run on the calling thread. The derived concurrency fixture counts with
// atomics instead, because its callback runs on two threads.
class RTCRoomDataTest : public FRTCRoomFixture
{
protected:
	FRTCDataClient& Data() { return **static_cast<TStrongPtr<FRTCDataClient>*>(Client(Platform)->GetDataInterface()); }

	static void QNV_CALL OnData(const QNV_RTCData_DataReceivedCallbackInfo* Info)
	{
		RTCRoomDataTest& Test = *static_cast<RTCRoomDataTest*>(Info->ClientData);
		// The payload comes without a terminator, so the string is built from pointer and length.
		// A packet "hello" from Remote in room R becomes "remote:hello:R".
		Test.Received.push_back(Test.Who(Info->ParticipantId) + ":" + std::string(static_cast<const char*>(Info->Data), Info->DataLengthBytes) +
								":" + std::string(Info->RoomName));
	}
	static void QNV_CALL OnReceiving(const QNV_RTCData_UpdateReceivingCallbackInfo* Info)
	{
		RTCRoomDataTest& Test = *static_cast<RTCRoomDataTest*>(Info->ClientData);
		Test.Completed.push_back("receiving " + std::to_string(Info->ResultCode) + " " + Test.Who(Info->ParticipantId));
	}
	static void QNV_CALL OnSending(const QNV_RTCData_UpdateSendingCallbackInfo* Info)
	{
		RTCRoomDataTest& Test = *static_cast<RTCRoomDataTest*>(Info->ClientData);
		// The state is printed beside the result because the completion returns the asked state
		// even on a refusal: "sending 13 1" is a refused request to switch sending on.
		Test.Completed.push_back("sending " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->bDataEnabled));
	}

	std::vector<std::string> Received;
	std::vector<std::string> Completed;
};

TEST_F(RTCRoomDataTest, PacketsAreRefusedBeforeTheLibrary)
{
	Connected();
	// The buffer really holds the 1021 bytes that the longest case announces, so even a read of
	// the full length stays inside it.
	const char Bytes[1021] = {};
	struct FCase
	{
		const char* Label;
		QNV_RTCData_SendDataOptions Options;
		QNV_EResult Expected;
	};
	// Each row departs in one respect from the packet {1, User, "R", 4, Bytes}, so a wrong answer
	// points at one check. The last two rows are well formed and fail only when the room is looked
	// up: no room S was made, and Remote has no rooms as a local user.
	const FCase Cases[] = {
		{"version 2", {2, User, "R", 4, Bytes}, QNV_IncompatibleVersion},
		{"1021 bytes", {1, User, "R", 1021, Bytes}, QNV_InvalidParameters},
		{"no data", {1, User, "R", 0, nullptr}, QNV_InvalidParameters},
		{"no room name", {1, User, "", 4, Bytes}, QNV_InvalidParameters},
		{"no user", {1, nullptr, "R", 4, Bytes}, QNV_InvalidParameters},
		{"another room", {1, User, "S", 4, Bytes}, QNV_NotFound},
		{"a local user without rooms", {1, Remote, "R", 4, Bytes}, QNV_NotFound},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Data().SendData(Case.Options), Case.Expected) << Case.Label;
	}
}

// Joined without data, the wishes are kept and complete at once; the library is asked nothing.
TEST_F(RTCRoomDataTest, WishesAreRecordedWhileTheRoomHasNoData)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	EXPECT_FALSE(Conference(*Guardian).Settings.bDataEnabled) << "a room joins without data";
	Arrive(*Guardian, {Remote, Third});
	// Capturing starts here and lasts to the end of the test, so the lines expected to be absent
	// at the bottom are judged over all the wishes.
	FCapturedLogLines Log;
	Conference(*Guardian).Description.NotifyParticipantDataChannelOpened.Invoke(0, 0, ProductUserIdToString(Remote));
	// A well-formed id that never arrived. The opening is only logged, while the one for Remote
	// marks its channel available without subscribing to it.
	Conference(*Guardian).Description.NotifyParticipantDataChannelOpened.Invoke(0, 0, FString(u"99999999999999999999999999999999"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCData Participant not found for data opened. ParticiapantId=[")) << Log.Text();
	const FRTCRoomContext& Room = *Guardian->Context;
	EXPECT_TRUE((*Room.Participants.Find(Remote))->bDataAvailable);
	EXPECT_FALSE((*Room.Participants.Find(Remote))->bDataSubscribed);

	// A null participant addresses the whole room. This wish has to come before the one for Third:
	// the room-wide off reaches both participants, then Third alone is switched on again, which is
	// why Remote ends unwanted and Third wanted.
	const QNV_RTCData_UpdateReceivingOptions Everyone{1, User, "R", nullptr, QNV_FALSE};
	Data().UpdateReceiving(Everyone, this, &OnReceiving);
	const QNV_RTCData_UpdateReceivingOptions One{1, User, "R", Third, QNV_TRUE};
	Data().UpdateReceiving(One, this, &OnReceiving);
	// The local user's own id is not among the room's participants, so the wish is answered with
	// 18 and a warning, and changes nothing.
	const QNV_RTCData_UpdateReceivingOptions Stranger{1, User, "R", User, QNV_TRUE};
	Data().UpdateReceiving(Stranger, this, &OnReceiving);
	const QNV_RTCData_UpdateSendingOptions Off{1, User, "R", QNV_FALSE};
	Data().UpdateSending(Off, this, &OnSending);
	// This request would switch sending on again. It is refused for its version, so
	// bSendingEnabled must still hold the off of the request before it.
	const QNV_RTCData_UpdateSendingOptions Old{3, User, "R", QNV_TRUE};
	Data().UpdateSending(Old, this, &OnSending);
	EXPECT_EQ(Completed, (std::vector<std::string>{"receiving 0 other", "receiving 0 third", "receiving 18 self", "sending 0 0", "sending 13 1"}));
	EXPECT_FALSE((*Room.Participants.Find(Remote))->bDataWanted);
	EXPECT_TRUE((*Room.Participants.Find(Third))->bDataWanted);
	EXPECT_FALSE(Guardian->Data->bReceivingEnabled);
	EXPECT_FALSE(Guardian->Data->bSendingEnabled);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCData Updated Participant not found. ParticipantId=[")) << Log.Text();
	EXPECT_FALSE(Log.HasLineContaining("RTCData Failed to subscribe")) << "nothing asked of the library";
	EXPECT_FALSE(Log.HasLineContaining("Publish request to own data channel"));
	// A participant who joins later starts with the room-wide wish.
	const QNV_ProductUserId Late = ProductUserIdFromString(FString(u"aaaabbbbccccddddeeeeffff00001111"));
	Arrive(*Guardian, {Late});
	// The later wish for Third concerned one participant and did not change what newcomers start
	// with.
	EXPECT_FALSE((*Room.Participants.Find(Late))->bDataWanted);
}

// Packets reach every subscriber with the sender's id, a sender the room does not know included;
// a removed subscriber and a room whose context is gone hear nothing.
TEST_F(RTCRoomDataTest, PacketsReachTheSubscribersUntilTheRoomGoes)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	const QNV_RTCData_AddNotifyDataReceivedOptions Options{1, User, "R"};
	const uint64 First = Data().AddNotifyDataReceived(Options, this, &OnData);
	// The same callback and client data registered twice give two independent subscriptions, so
	// one packet produces two equal lines in Received.
	const uint64 Second = Data().AddNotifyDataReceived(Options, this, &OnData);
	ASSERT_NE(First, 0u);
	const QNV_RTCData_AddNotifyDataReceivedOptions Old{2, User, "R"};
	FCapturedLogLines Log;
	// Id 0 means no subscription was made. The two lines per packet expected below would be three
	// if this call had left a subscriber behind.
	EXPECT_EQ(Data().AddNotifyDataReceived(Old, this, &OnData), 0u);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: Incompatible QNV_RTCData_AddNotifyDataReceivedOptions version specified (2), expected range (1 to 1)"))
		<< Log.Text();

	// Plays the library's part by invoking the bound event directly. strlen leaves the terminator
	// out of the view, and the call returns after the subscribers ran, so Received can be compared
	// at once.
	const auto Deliver = [&](QNV_ProductUserId From, const char* Text) {
		Conference(*Guardian).Description.NotifyDataReceived.Invoke(0, 0, ProductUserIdToString(From),
			TArrayView<const uint8>(reinterpret_cast<const uint8*>(Text), static_cast<int32>(strlen(Text))));
	};
	Deliver(Remote, "hello");
	Deliver(Third, "who");
	EXPECT_EQ(Received, (std::vector<std::string>{"remote:hello:R", "remote:hello:R", "third:who:R", "third:who:R"}));
	Data().RemoveNotifyDataReceived(Second);
	// Removing the same id again is harmless: it logs a warning and leaves the first subscription
	// in place, as the single line for "again" shows.
	Data().RemoveNotifyDataReceived(Second);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: Failed to remove notification. NotificationId=[" + std::to_string(Second) + "]")) << Log.Text();
	Received.clear();
	Deliver(Remote, "again");
	EXPECT_EQ(Received, (std::vector<std::string>{"remote:again:R"}));

	// The context's weak self goes first when the room is torn down: a packet then calls nobody.
	Received.clear();
	const TWeakRef<FRTCRoomContext> Kept = Guardian->Context->Self;
	Guardian->Context->Self = TWeakRef<FRTCRoomContext>();
	Deliver(Remote, "late");
	EXPECT_TRUE(Received.empty());
	// The weak self is put back so that the fixture takes down a room in its usual state.
	Guardian->Context->Self = Kept;
}
// The library's signalling thread delivers packets while the ticking thread adds and removes
// subscribers: each packet reaches the subscribers of one consistent copy of the list, and none is
// called after its removal returned.
class RTCRoomDataConcurrency : public RTCRoomDataTest
{
protected:
	static void QNV_CALL OnCounted(const QNV_RTCData_DataReceivedCallbackInfo* Info)
	{
		// Client data is a counter here, not the fixture: the kept and the changing subscriber
		// share this function and are told apart by the counter they pass.
		static_cast<std::atomic<int>*>(Info->ClientData)->fetch_add(1);
	}
};

TEST_F(RTCRoomDataConcurrency, PacketsAndSubscriptionChangesRunTogether)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	std::atomic<int> Kept{0};
	std::atomic<int> Changing{0};
	const QNV_RTCData_AddNotifyDataReceivedOptions Options{1, User, "R"};
	// The lasting subscriber is added before the thread starts. A failed ASSERT returns from the
	// test, and returning with a running, unjoined std::thread would end the process.
	ASSERT_NE(Data().AddNotifyDataReceived(Options, &Kept, &OnCounted), 0u);
	// A copy of the delegate, taken on this thread, so the signalling thread need not look up the
	// conference in the fake.
	const auto Deliver = Conference(*Guardian).Description.NotifyDataReceived;
	const FString From = ProductUserIdToString(Remote);
	const uint8 Packet[4] = {1, 2, 3, 4};
	constexpr int Packets = 2000;
	std::thread Signalling([&] {
		for (int Index = 0; Index < Packets; ++Index)
		{
			Deliver.Invoke(0, 0, From, TArrayView<const uint8>(Packet, 4));
		}
	});
	for (int Round = 0; Round < 200; ++Round)
	{
		// How many packets fall between the adding and the removing depends on timing, so no total
		// is expected for Changing.
		const uint64 Id = Data().AddNotifyDataReceived(Options, &Changing, &OnCounted);
		Data().RemoveNotifyDataReceived(Id);
	}
	Signalling.join();
	// The kept subscriber was in the list throughout, so the 200 changes around it may neither
	// lose nor double a packet: exactly 2000 calls.
	EXPECT_EQ(Kept.load(), Packets);
	// Read after the join, when no delivery is running. One more packet must then leave the count
	// alone, since the last round removed its subscriber.
	const int Seen = Changing.load();
	Deliver.Invoke(0, 0, From, TArrayView<const uint8>(Packet, 4));
	EXPECT_EQ(Changing.load(), Seen) << "a removed subscriber was called";
}
} // namespace

// The conference storage on records the tests make: registration by key, the outcomes of deletion
// with their lines, the snapshot, a record's status changes and its frame-callback gate.
#include "Conferences/Conference.h"
#include "Conferences/ConferenceStorage.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "FakeWebSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// Checks how conference records are registered, found, replaced and deleted under a pair of
// session id and conference id, and then how one record behaves by itself. The storage tests
// mostly go through Create and Replace below, so their calls differ only in the key and the own
// id. MakeConference builds a record without registering it, which is how a test gets one that no
// storage knows. Where log lines are compared, the capture has to exist before the call under
// test, and whatever ran earlier is left out of the comparison.
const std::string CoreVeryVerbose = "LogQNVRTC: VeryVerbose: LibRTCCore: ";

// The three integers after the settings are 1, 0, 1, so a test can find non-zero values in AecMode
// and NsMode. The answer is empty when the key is already taken.
TStrongPtr<FConference> Create(FConferenceStorage& Storage, uint64 Session, uint64 Id, const char16_t* Own = u"own")
{
	FConferenceSettings Settings;
	Settings.Name = u"room";
	return Storage.CreateConference(Session, Id, Own, Settings, 1, 0, 1, {}, {});
}

// Takes the key over from whichever record holds it, where Create would be refused. The settings
// are the defaults, so the new record lacks the name "room".
TStrongPtr<FConference> Replace(FConferenceStorage& Storage, uint64 Session, uint64 Id)
{
	return Storage.CreateOrReplaceConference(Session, Id, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
}
} // namespace

TEST(ConferenceStorage, CreatesARecordPerKeyAndRefusesATakenKey)
{
	FConferenceStorage Storage;
	TStrongPtr<FConference> First = Create(Storage, 1, 7, u"me");
	ASSERT_TRUE(First);
	// The record can hand out references to itself. The one it holds is weak, because a strong one
	// would keep it alive forever.
	EXPECT_EQ(First->WeakSelf.Acquire().Get(), First.Get());
	EXPECT_EQ(First->AecMode, 1);
	EXPECT_EQ(First->NsMode, 1);
	EXPECT_EQ(First->OwnParticipant->Id, FString(u"me"));
	EXPECT_EQ(First->Status, EConferenceStatus::Awaited);
	EXPECT_TRUE(First->FrameCallbackGate);
	EXPECT_TRUE(First->EndInfo.bUseLocalPeerAddress);

	// The same conference id in another session, and another id in the same session, are new keys.
	EXPECT_TRUE(Create(Storage, 2, 7));
	EXPECT_TRUE(Create(Storage, 1, 8));
	// A refused creation answers an empty pointer and leaves the holder of the key alone, which is
	// why the own id is still "me" two lines on.
	EXPECT_FALSE(Create(Storage, 1, 7, u"other"));
	EXPECT_EQ(Storage.GetConference(1, 7).Get(), First.Get());
	EXPECT_EQ(First->OwnParticipant->Id, FString(u"me"));
	EXPECT_TRUE(Storage.Contains(1, 7));
	EXPECT_FALSE(Storage.Contains(3, 7));
	// The three are (1 7), (2 7) and (1 8); the refused attempt added nothing.
	EXPECT_EQ(Storage.GetConferences().Num(), 3);
}

TEST(ConferenceStorage, AnUnknownKeyGivesNothingAndAnErrorLine)
{
	FConferenceStorage Storage;
	EXPECT_EQ(Storage.GetConferences().Num(), 0);
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// The id is the largest uint64, 2^64 - 1. Printed as a signed number it would read -1, so the
	// expected line also pins unsigned formatting.
	EXPECT_FALSE(Storage.GetConference(4, 18446744073709551615ull));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: GetConference. The conference with ID: (4 18446744073709551615) does not exist"))
		<< Log.Text();
}

TEST(ConferenceStorage, DeletionRemovesOnlyTheRegisteredRecord)
{
	// One row per outcome of a deletion. A null Line means that no line mentioning
	// DeleteConference may appear; otherwise Line is the text after the CoreVeryVerbose prefix.
	struct FCase
	{
		const char* Name;
		// Arranges the storage and answers the record to delete.
		TStrongPtr<FConference> (*Arrange)(FConferenceStorage&);
		bool bDeleted;
		const char* Line;
		// True only where another record holds the key once the deletion was rejected.
		bool bKeyStillRegistered;
	};
	const FCase Cases[] = {
		{"registered", [](FConferenceStorage& S) { return Create(S, 5, 9); }, true, nullptr, false},
		{"deleted before",
			[](FConferenceStorage& S) {
				TStrongPtr<FConference> C = Create(S, 5, 9);
				EXPECT_TRUE(S.DeleteConference(C));
				// Returning the strong pointer keeps the record alive outside the storage, so the
				// second deletion still has a record whose key it can log.
				return C;
			},
			false, "DeleteConference. The conference with ID: (5 9) already deleted", false},
		{"never registered", [](FConferenceStorage&) { return MakeConference(5, 9, u"own", FConferenceSettings()); }, false,
			"DeleteConference. The conference with ID: (5 9) already deleted", false},
		{"replaced",
			[](FConferenceStorage& S) {
				TStrongPtr<FConference> Old = Create(S, 5, 9);
				// Old is still held here, so the new record cannot have been given the same
				// address and comparing pointers is conclusive.
				EXPECT_NE(Replace(S, 5, 9).Get(), Old.Get());
				return Old;
			},
			false, "DeleteConference. Reject deleting the conference with ID: (5 9)", true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FConferenceStorage Storage;
		TStrongPtr<FConference> Target = Case.Arrange(Storage);
		FRtcpLogLevels Levels;
		// The capture starts after Arrange, so the successful first deletion in the "deleted
		// before" row does not count among the lines.
		FCapturedLogLines Log;
		EXPECT_EQ(Storage.DeleteConference(Target), Case.bDeleted);
		const std::vector<std::string> Lines = LinesWith(Log, "DeleteConference");
		if (Case.Line)
		{
			EXPECT_EQ(Lines, std::vector<std::string>{CoreVeryVerbose + Case.Line});
		}
		else
		{
			EXPECT_TRUE(Lines.empty()) << Log.Text();
		}
		EXPECT_EQ(Storage.Contains(5, 9), Case.bKeyStillRegistered);
		if (Case.bKeyStillRegistered)
		{
			// Deletion goes by the record and not just by its key: a late deletion of the old
			// record must not throw out the one that took its place.
			EXPECT_NE(Storage.GetConference(5, 9).Get(), Target.Get());
		}
	}
}

TEST(ConferenceStorage, ReplacingPutsTheNewRecordInPlaceAndReleasesTheOld)
{
	FConferenceStorage Storage;
	// Only a weak reference is kept, so the storage is the sole owner. If Acquire gives nothing
	// after the replacement, the storage really let the old record go.
	TWeakRef<FConference> Old = Create(Storage, 1, 2);
	TStrongPtr<FConference> New = Replace(Storage, 1, 2);
	EXPECT_FALSE(Old.Acquire());
	EXPECT_EQ(Storage.GetConference(1, 2).Get(), New.Get());
	EXPECT_EQ(Storage.GetConferences().Num(), 1);
	// Under a free key it simply registers.
	EXPECT_EQ(Storage.GetConference(1, 3).Get(), nullptr);
	TStrongPtr<FConference> Fresh = Replace(Storage, 1, 3);
	EXPECT_EQ(Storage.GetConference(1, 3).Get(), Fresh.Get());
}

TEST(ConferenceStorage, TheKeyHashesByTheLowBitsOfTheConferenceId)
{
	// The low half of 0x1234567800000009 is 9; neither the high half nor the session enters the
	// hash. Equality therefore has to compare the session too.
	EXPECT_EQ(TKeyTraits<FConferenceKey>::Hash({1, 0x1234567800000009ull}), 9u);
	EXPECT_EQ(TKeyTraits<FConferenceKey>::Hash({2, 0x1234567800000009ull}), 9u);
	EXPECT_FALSE(TKeyTraits<FConferenceKey>::Equals({1, 9}, {2, 9}));
	// Keys that share a hash stay apart in the storage.
	FConferenceStorage Storage;
	// 0x100000009 is 2^32 + 9, so it shares its low half, and with it the hash, with id 9 in the
	// same session.
	TStrongPtr<FConference> A = Create(Storage, 1, 0x100000009ull);
	TStrongPtr<FConference> B = Create(Storage, 1, 9);
	ASSERT_TRUE(A && B);
	EXPECT_EQ(Storage.GetConference(1, 9).Get(), B.Get());
	// Removing by hash alone could take B instead, so the lookup after it checks that B survived.
	EXPECT_TRUE(Storage.DeleteConference(A));
	EXPECT_EQ(Storage.GetConference(1, 9).Get(), B.Get());
}

TEST(ConferenceRecord, LogsEveryStatusChangeButNotTheInitialOne)
{
	FRtcpLogLevels Levels;
	// Set up before the record is made, because the line logged at its creation is checked further
	// down.
	FCapturedLogLines Log;
	TStrongPtr<FConference> Conference = MakeConference(1, 2, u"own", FConferenceSettings());
	EXPECT_EQ(Conference->Status, EConferenceStatus::Awaited);
	// 1 logs as Involved and 2 as Awaited, while 0 and 3 both log as Unknown. The stored status is
	// still the number that was set, even where the text does not tell the two apart.
	for (int32 Value : {1, 2, 0, 3})
	{
		Conference->SetStatus(static_cast<EConferenceStatus>(Value));
		EXPECT_EQ(static_cast<int32>(Conference->Status), Value);
	}
	EXPECT_EQ(LinesWith(Log, "New conference status"),
		(std::vector<std::string>{"LogQNVRTC: Verbose: LibRTCCore: New conference status: Involved",
			"LogQNVRTC: Verbose: LibRTCCore: New conference status: Awaited", "LogQNVRTC: Verbose: LibRTCCore: New conference status: Unknown",
			"LogQNVRTC: Verbose: LibRTCCore: New conference status: Unknown"}));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCCore: Conference Storage is created"));
	// This drops the last reference, so the record is destroyed here and its closing line is
	// already in the log on the next statement.
	Conference.Reset();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCCore: Conference Storage is destructed"));
}

TEST(ConferenceRecord, AClosedFrameGateAdmitsNoCaller)
{
	FFrameCallbackGate Gate;
	ASSERT_TRUE(Gate.TryEnter());
	// The gate admits several callers at once, and each successful entry needs its own Leave. With
	// one missing, Close would wait forever on this single thread.
	ASSERT_TRUE(Gate.TryEnter());
	Gate.Leave();
	Gate.Leave();
	Gate.Close();
	EXPECT_FALSE(Gate.TryEnter());
	// A second close finds nobody inside and returns at once.
	Gate.Close();
	EXPECT_FALSE(Gate.TryEnter());
}

TEST(ConferenceRecord, ARecordEndingWithItsSocketOpenClosesItUnheard)
{
	TStrongPtr<FFakeWebSocket> Socket = MakeStrong<FFakeWebSocket>();
	int32 ClosedEvents = 0;
	FWebSocketClosedEvent::FDelegate Closed;
	Closed.BindLambda([&ClosedEvents](int32, const FString&, bool) { ++ClosedEvents; });
	{
		FConferenceStorage Storage;
		TStrongPtr<FConference> Conference = Create(Storage, 1, 2);
		Conference->ControlChannel = Socket;
		Conference->ControlChannelEventHandles = MakeStrong<FControlChannelEventHandles>();
		// The handle is stored in the record so that the record can take its handler off the
		// socket when it ends.
		Conference->ControlChannelEventHandles->Closed = Socket->OnClosed().Add(Closed);
		// Leaving the storage is not the end: the test still holds the record.
		EXPECT_TRUE(Storage.DeleteConference(Conference));
		EXPECT_EQ(Socket->CloseCalls, 0);
	}
	EXPECT_EQ(Socket->CloseCalls, 1);
	// 1000 is the WebSocket code for a normal closure.
	EXPECT_EQ(Socket->LastCloseCode, 1000);
	// The socket outlives the record and now reports its closing. The count stays 0 because the
	// handler was removed along with the record.
	Socket->SimulateClosed(1000, FString());
	EXPECT_EQ(ClosedEvents, 0);

	// A record whose socket was already released closes nothing.
	TStrongPtr<FFakeWebSocket> Released = MakeStrong<FFakeWebSocket>();
	{
		TStrongPtr<FConference> Conference = MakeConference(1, 3, u"own", FConferenceSettings());
		Conference->ControlChannel = Released;
		Conference->ControlChannel.Reset();
	}
	EXPECT_EQ(Released->CloseCalls, 0);
}

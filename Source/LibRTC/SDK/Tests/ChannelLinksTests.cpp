// The channel-link registries: which keys are one key, what adding, updating and finding do to a
// link, how a handle's death removes its link (and nothing once the links were cleared), the
// clean-up's line per medium, and a handle that outlives its registry.
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
using FLinkKeyTraits = TKeyTraits<FChannelLinkKey>;

// An id that holds its terminating zero but no characters.
FString EmptyIdWithTerminator()
{
	FString Id;
	// The zero goes straight into the character array, so the array counts 1 element while the
	// string still has no characters. The key tests need both forms of an empty id.
	Id.GetCharArray().Add(u'\0');
	return Id;
}

TEST(ChannelLinkKey, KeysAreOneKeyOnlyWhenEveryPartMatchesAndEqualKeysHashAlike)
{
	// The conference id has a non-zero high word, so a case below can change that half alone and
	// keep the low word 0x42.
	const FChannelLinkKey Base{EChannelDirection::Incoming, 7, 0x1'0000'0042, FString(u"Alice-01")};
	struct FCase
	{
		const char* Name;
		FChannelLinkKey Other;
		bool bEqual;
	};
	// Each unequal case differs from Base in exactly one part, so a failure's trace names the part
	// that the comparison ignored.
	const FCase Cases[] = {
		{"the same key", Base, true},
		{"the id in other ASCII case", {EChannelDirection::Incoming, 7, 0x1'0000'0042, FString(u"aLICE-01")}, true},
		{"another id", {EChannelDirection::Incoming, 7, 0x1'0000'0042, FString(u"Alice-02")}, false},
		{"another direction", {EChannelDirection::Outgoing, 7, 0x1'0000'0042, FString(u"Alice-01")}, false},
		{"another session", {EChannelDirection::Incoming, 8, 0x1'0000'0042, FString(u"Alice-01")}, false},
		// Only the low word of the conference id is hashed; the whole id is compared.
		{"another conference, same low word", {EChannelDirection::Incoming, 7, 0x2'0000'0042, FString(u"Alice-01")}, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(FLinkKeyTraits::Equals(Base, Case.Other), Case.bEqual);
		// Equality has to hold in both directions, so each pair is also compared with its sides
		// swapped.
		EXPECT_EQ(FLinkKeyTraits::Equals(Case.Other, Base), Case.bEqual);
		// Hashes are compared for equal keys only, because unequal keys may share one: the case
		// with session 8 hashes like Base, as the check after the loop shows.
		if (Case.bEqual)
		{
			EXPECT_EQ(FLinkKeyTraits::Hash(Base), FLinkKeyTraits::Hash(Case.Other));
		}
	}
	// The session is compared but not hashed; the conference's low word and the direction are.
	EXPECT_EQ(FLinkKeyTraits::Hash(Base), FLinkKeyTraits::Hash({EChannelDirection::Incoming, 8, 0x1'0000'0042, FString(u"Alice-01")}));
	// Fixes the exact mixing order: the id's hash goes in last, over the result for the other
	// parts. The conference 0x1'0000'0042 contributes just 0x42, and the upper-case id must give
	// the same hash as Base's "Alice-01".
	EXPECT_EQ(FLinkKeyTraits::Hash(Base),
		MixHash32(MixHash32(1, 0x42), HashStringCaseless(FString(u"ALICE-01"))));

	const FChannelLinkKey Own{EChannelDirection::Outgoing, 7, 42, FString()};
	const FChannelLinkKey OwnWithTerminator{EChannelDirection::Outgoing, 7, 42, EmptyIdWithTerminator()};
	// Confirms that the terminator really is stored. Without it both keys would hold the same
	// empty array and the two checks below would prove nothing.
	ASSERT_EQ(OwnWithTerminator.ParticipantId.GetCharArray().Num(), 1);
	EXPECT_TRUE(FLinkKeyTraits::Equals(Own, OwnWithTerminator));
	// Two equal keys with different hashes could land in different buckets, and a lookup with one
	// form would then miss a link added with the other. The hash must therefore not depend on the
	// stored terminator.
	EXPECT_EQ(FLinkKeyTraits::Hash(Own), FLinkKeyTraits::Hash(OwnWithTerminator));
}

class FAudioLinksTest : public ::testing::Test
{
protected:
	// Looks up in session 1 only; a test that needs another session calls the registry directly.
	TMaybe<FAudioChannelLink> Find(EChannelDirection Direction, uint64 Conference, const FString& Participant) const
	{
		return Links->FindLink(Direction, 1, Conference, Participant);
	}

	// Members are destroyed in reverse order, so the registry outlives the records declared below
	// it, and a handle still held by a record is released while the registry exists.
	TStrongPtr<FAudioChannelLinks> Links = MakeStrong<FAudioChannelLinks>();
	TStrongPtr<FOutgoingAudioChannel> First = MakeStrong<FOutgoingAudioChannel>();
	TStrongPtr<FOutgoingAudioChannel> Second = MakeStrong<FOutgoingAudioChannel>();
	TStrongPtr<FIncomingAudioChannel> Remote = MakeStrong<FIncomingAudioChannel>();
};

TEST_F(FAudioLinksTest, ASecondAddWithAnEqualKeyGetsNoHandleAndChangesNothing)
{
	// The handle has to be kept in a variable. Its destruction removes the link, so dropping the
	// result here would leave nothing for the second add to collide with.
	const TStrongPtr<FChannelLinkHandle> Kept = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
	ASSERT_TRUE(Kept);
	// The key is the same one with its empty id in the other form. Second fills both own-channel
	// fields, so an overwrite of either would show in the checks below.
	const TStrongPtr<FChannelLinkHandle> Refused =
		Links->AddLink(EChannelDirection::Outgoing, 1, 10, EmptyIdWithTerminator(), {Second, Second, nullptr});
	EXPECT_FALSE(Refused);
	const TMaybe<FAudioChannelLink> Found = Find(EChannelDirection::Outgoing, 10, FString());
	ASSERT_TRUE(Found.HasValue());
	EXPECT_EQ(Found.Get().OwnChannel.Acquire().Get(), First.Get());
	EXPECT_FALSE(Found.Get().PreviousOwnChannel.Acquire());
}

TEST_F(FAudioLinksTest, LookupsFindALinkByAnyEqualKeyAndNothingElse)
{
	const TStrongPtr<FChannelLinkHandle> Own = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
	const TStrongPtr<FChannelLinkHandle> Theirs =
		Links->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob"), {nullptr, nullptr, Remote});
	struct FCase
	{
		const char* Name;
		EChannelDirection Direction;
		uint64 Session;
		uint64 Conference;
		FString Participant;
		bool bFound;
	};
	const FCase Cases[] = {
		{"own, empty id", EChannelDirection::Outgoing, 1, 10, FString(), true},
		{"own, empty id with its terminator", EChannelDirection::Outgoing, 1, 10, EmptyIdWithTerminator(), true},
		{"participant, other case", EChannelDirection::Incoming, 1, 10, FString(u"bOB"), true},
		{"participant, wrong direction", EChannelDirection::Outgoing, 1, 10, FString(u"Bob"), false},
		{"own, other session", EChannelDirection::Outgoing, 2, 10, FString(), false},
		{"own, other conference", EChannelDirection::Outgoing, 1, 11, FString(), false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Goes to the registry itself rather than through Find, because the session varies between
		// the cases.
		EXPECT_EQ(Links->FindLink(Case.Direction, Case.Session, Case.Conference, Case.Participant).HasValue(), Case.bFound);
	}
	// A found value is a copy of weak references: it keeps nothing alive.
	const TMaybe<FAudioChannelLink> Found = Find(EChannelDirection::Incoming, 10, FString(u"BOB"));
	ASSERT_TRUE(Found.HasValue());
	EXPECT_EQ(Found.Get().ParticipantChannel.Acquire().Get(), Remote.Get());
	// This was the last strong reference, since the link and the found copy hold weak ones. The
	// handle is still held, so the link stays registered even though its channel is gone.
	Remote.Reset();
	EXPECT_FALSE(Found.Get().ParticipantChannel.Acquire());
}

TEST_F(FAudioLinksTest, AConferenceLinkIsOneOfTheRequestedDirectionOnly)
{
	const TStrongPtr<FChannelLinkHandle> Own = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
	const TStrongPtr<FChannelLinkHandle> Bob = Links->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob"), {nullptr, nullptr, Remote});
	// Shares conference 10 with the links above but lies in session 2, so a lookup that ignored
	// the session could return this link, whose channels are all empty.
	const TStrongPtr<FChannelLinkHandle> Elsewhere =
		Links->AddLink(EChannelDirection::Incoming, 2, 10, FString(u"Carol"), {nullptr, nullptr, nullptr});

	const TMaybe<FAudioChannelLink> Incoming = Links->FindConferenceLink(EChannelDirection::Incoming, 1, 10);
	ASSERT_TRUE(Incoming.HasValue());
	EXPECT_EQ(Incoming.Get().ParticipantChannel.Acquire().Get(), Remote.Get());
	// An empty own channel shows that the value came from Bob's link and was not mixed with the
	// outgoing one of the same conference.
	EXPECT_FALSE(Incoming.Get().OwnChannel.Acquire());
	const TMaybe<FAudioChannelLink> Outgoing = Links->FindConferenceLink(EChannelDirection::Outgoing, 1, 10);
	ASSERT_TRUE(Outgoing.HasValue());
	EXPECT_EQ(Outgoing.Get().OwnChannel.Acquire().Get(), First.Get());
	// Session 2 does have a link for conference 10, but an incoming one, so this fails only if the
	// direction is left out of the match.
	EXPECT_FALSE(Links->FindConferenceLink(EChannelDirection::Outgoing, 2, 10).HasValue());
	EXPECT_FALSE(Links->FindConferenceLink(EChannelDirection::Incoming, 1, 11).HasValue());
}

TEST_F(FAudioLinksTest, AnUpdateReplacesTheWholeValueOfAnExistingLinkOnly)
{
	// An update before any add must fail and must not create an entry: it returns no handle, so
	// nothing would remove that link when its record dies.
	EXPECT_FALSE(Links->UpdateLink(EChannelDirection::Outgoing, 1, 10, FString(), {Second, First, nullptr}));
	EXPECT_FALSE(Find(EChannelDirection::Outgoing, 10, FString()).HasValue());

	const TStrongPtr<FChannelLinkHandle> Own = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
	// A migration moves the former channel aside...
	EXPECT_TRUE(Links->UpdateLink(EChannelDirection::Outgoing, 1, 10, FString(), {Second, First, nullptr}));
	TMaybe<FAudioChannelLink> Found = Find(EChannelDirection::Outgoing, 10, FString());
	ASSERT_TRUE(Found.HasValue());
	EXPECT_EQ(Found.Get().OwnChannel.Acquire().Get(), Second.Get());
	EXPECT_EQ(Found.Get().PreviousOwnChannel.Acquire().Get(), First.Get());
	// ...and an empty field in the update empties the stored one.
	EXPECT_TRUE(Links->UpdateLink(EChannelDirection::Outgoing, 1, 10, FString(), {Second, nullptr, nullptr}));
	Found = Find(EChannelDirection::Outgoing, 10, FString());
	ASSERT_TRUE(Found.HasValue());
	// First is still alive in the fixture, so the empty result comes from the update having
	// replaced the field and not from an expired weak reference.
	EXPECT_FALSE(Found.Get().PreviousOwnChannel.Acquire());
}

TEST_F(FAudioLinksTest, ARecordThatDiesTakesItsLinkWithIt)
{
	// The record owns the handle while the link refers to the record weakly. This avoids an
	// ownership cycle, so releasing the record destroys the handle, which in turn removes the
	// link.
	First->LinkHandle = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
	ASSERT_TRUE(First->LinkHandle);
	ASSERT_TRUE(Find(EChannelDirection::Outgoing, 10, FString()).HasValue());
	First.Reset();
	EXPECT_FALSE(Find(EChannelDirection::Outgoing, 10, FString()).HasValue());
	// The key is free again.
	EXPECT_TRUE(Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {Second, nullptr, nullptr}));
}

TEST_F(FAudioLinksTest, AHandleFromBeforeTheClearRemovesOnlyALinkAddedUnderItsKeySince)
{
	struct FCase
	{
		const char* Name;
		bool bAddAgain;
		bool bFoundAfterRelease;
	};
	// Both rounds expect no link at the end, for different reasons: in the first the clear has
	// already removed it, in the second the old handle removes the link added later under the same
	// key.
	for (const FCase& Case : {FCase{"nothing added since", false, false}, FCase{"the key added again", true, false}})
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FChannelLinkHandle> Old = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {First, nullptr, nullptr});
		const TStrongPtr<FChannelLinkHandle> Other =
			Links->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob"), {nullptr, nullptr, Remote});
		// The clear empties the registry but leaves the handles alive, so Old still carries the
		// key for conference 10.
		Links->RemoveAllLinks();
		EXPECT_FALSE(Find(EChannelDirection::Incoming, 10, FString(u"Bob")).HasValue());
		TStrongPtr<FChannelLinkHandle> New;
		if (Case.bAddAgain)
		{
			New = Links->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {Second, nullptr, nullptr});
			ASSERT_TRUE(New);
		}
		// A link under conference 11 shows that releasing the old handle touches one key and
		// leaves its neighbours alone.
		const TStrongPtr<FChannelLinkHandle> Unrelated =
			Links->AddLink(EChannelDirection::Outgoing, 1, 11, FString(), {Second, nullptr, nullptr});
		// Removal goes by key: the old handle takes whatever link holds its key now.
		Old.Reset();
		// In the second round New is still held here, yet its link is gone: holding a handle does
		// not protect a link from another handle with the same key.
		EXPECT_EQ(Find(EChannelDirection::Outgoing, 10, FString()).HasValue(), Case.bFoundAfterRelease);
		EXPECT_TRUE(Find(EChannelDirection::Outgoing, 11, FString()).HasValue());
		// Empties the registry before this round's remaining handles go out of scope, so their
		// release also runs against links that were already cleared.
		Links->RemoveAllLinks();
	}
}

TEST(ChannelLinks, TheClearLogsEachMediumsNameAndTheNumberOfLinksItDrops)
{
	const TStrongPtr<FAudioChannelLinks> Audio = MakeStrong<FAudioChannelLinks>();
	const TStrongPtr<FDataChannelLinks> Data = MakeStrong<FDataChannelLinks>();
	const TStrongPtr<FSttChannelLinks> Stt = MakeStrong<FSttChannelLinks>();
	const TStrongPtr<FVideoChannelLinks> Video = MakeStrong<FVideoChannelLinks>();
	// Holding the handles keeps the links registered until the clear, which gives the expected
	// counts: one for data, two for speech-to-text, none for audio and video.
	const TStrongPtr<FChannelLinkHandle> Handles[] = {
		Data->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {}),
		Stt->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob")),
		Stt->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Carol")),
	};
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// The four registries are different types, so they are cast to their common base to share one
	// list and one loop.
	for (FChannelLinks* Links : {static_cast<FChannelLinks*>(Audio.Get()), static_cast<FChannelLinks*>(Data.Get()),
			 static_cast<FChannelLinks*>(Stt.Get()), static_cast<FChannelLinks*>(Video.Get())})
	{
		Links->RemoveAllLinks();
	}
	// A second clear finds nothing left and must still write its line, now with a count of 0.
	Stt->RemoveAllLinks();
	const std::string Prefix = "LogQNVRTC: VeryVerbose: LibRTCCore: The number of channel(";
	// The whole list is compared, so the order of the clears and the number of lines count too:
	// five clears give five lines.
	EXPECT_EQ(LinesWith(Log, Prefix),
		(std::vector<std::string>{Prefix + "Audio) links: 0 which are being removed", Prefix + "Data) links: 1 which are being removed",
			Prefix + "Speech-to-text) links: 2 which are being removed", Prefix + "Video) links: 0 which are being removed",
			Prefix + "Speech-to-text) links: 0 which are being removed"}));
}

TEST(ChannelLinks, TheSpeechToTextRegistryIsASetOfKeys)
{
	const TStrongPtr<FSttChannelLinks> Stt = MakeStrong<FSttChannelLinks>();
	// This registry stores no channels, so an update has nothing to replace and its result only
	// tells whether the key is present.
	EXPECT_FALSE(Stt->UpdateLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob")));
	TStrongPtr<FChannelLinkHandle> Handle = Stt->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob"));
	ASSERT_TRUE(Handle);
	// The refused add returns an empty handle, and discarding it must not remove Bob's link, which
	// the lookups below still find.
	EXPECT_FALSE(Stt->AddLink(EChannelDirection::Incoming, 1, 10, FString(u"BOB")));
	EXPECT_TRUE(Stt->UpdateLink(EChannelDirection::Incoming, 1, 10, FString(u"bob")));
	EXPECT_TRUE(Stt->FindLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob")).HasValue());
	EXPECT_TRUE(Stt->FindConferenceLink(EChannelDirection::Incoming, 1, 10).HasValue());
	Handle.Reset();
	EXPECT_FALSE(Stt->FindLink(EChannelDirection::Incoming, 1, 10, FString(u"Bob")).HasValue());
}

// The teardown releases the registries before the storage lets go of the conferences whose records
// hold handles: the late removal must not reach a freed registry (ASan reports it if it does).
TEST(ChannelLinks, AHandleThatOutlivesItsRegistryRemovesItsLinkSafely)
{
	TStrongPtr<FVideoChannelLinks> Video = MakeStrong<FVideoChannelLinks>();
	TStrongPtr<FOutgoingVideoChannel> Record = MakeStrong<FOutgoingVideoChannel>();
	Record->LinkHandle = Video->AddLink(EChannelDirection::Outgoing, 1, 10, FString(), {Record, nullptr});
	ASSERT_TRUE(Record->LinkHandle);
	// Drops the test's only strong reference to the registry while the record still holds a handle
	// to it.
	Video.Reset();
	// Destroys the record and with it the handle. No expectation follows, because the test passes
	// by getting through this release without touching freed memory.
	Record.Reset();
}
} // namespace

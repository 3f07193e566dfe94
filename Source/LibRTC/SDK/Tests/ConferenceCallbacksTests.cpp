// The client's callbacks of a conference: every entry invocable whatever the client gave, the key
// in front of the event's arguments, the frame entries' copies and exchanges, the migration's
// forwarding video entry, and the names under which candidate statuses are reported.
#include "Conferences/Conference.h"
#include "Conferences/ConferenceCallbacks.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// The video frame record is only passed along by reference here; an aligned buffer stands in.
FReceivedVideoFrame& SomeVideoFrame()
{
	// The buffer is static, so the returned reference stays valid after the call, and each call
	// hands out the same object. No frame record is constructed in it, so a callable fed from here
	// must take the reference and leave its fields alone.
	alignas(64) static unsigned char Storage[256] = {};
	return *reinterpret_cast<FReceivedVideoFrame*>(Storage);
}
} // namespace

// Starts from client callables that hold nothing and visits the entries through the callback list
// macro, so a newly listed entry is checked without another line here, apart from the count.
TEST(ConferenceCallbacks, EveryEntryIsInvocableAndTheClientsOwnWhenNoneWasGiven)
{
	const FConferenceCallbacks Callbacks{FConferenceClientCallables()};
	int32 Entries = 0;
// The list takes two macros, and the same one serves for both, so an entry is counted and checked
// whichever of the two it is listed under. Args goes unused because only the name matters.
#define CHECK_ENTRY(Name, Args)                                                                                                  \
	++Entries;                                                                                                                   \
	EXPECT_TRUE(Callbacks.Name.Copy().IsSet()) << #Name;
	LIBRTC_CONFERENCE_CALLBACKS(CHECK_ENTRY, CHECK_ENTRY)
#undef CHECK_ENTRY
	EXPECT_EQ(Entries, 41);
	// The origin is a plain field on this entry but is read through GetOrigin() on the frame
	// entry. Both must name the client although it gave no callable.
	EXPECT_EQ(Callbacks.NotifyError.Origin, ClientCallbackOrigin);
	EXPECT_EQ(Callbacks.NotifyAudioFrameReceived.GetOrigin(), ClientCallbackOrigin);

	// A do-nothing entry leaves the force-reconnect answer as it was on entry.
	bool bAccepted = false;
	Callbacks.NotifyForceReconnectRequested.Copy().Invoke(1, 2, bAccepted);
	EXPECT_FALSE(bAccepted);
	// These three calls have no expectation of their own: returning at all from a do-nothing entry
	// is the check.
	Callbacks.NotifyError.Copy().Invoke(1, 2, 6001, FString());
	int16 Samples[2] = {};
	Callbacks.NotifyAudioFrameReceived.Copy().Invoke(1, 2, u"p", FAudioFrame{Samples, 2, 48000, 2});
	Callbacks.NotifyVideoFrameReceived.Copy().Invoke(1, 2, u"p", SomeVideoFrame());
}

// The entries do not add the key themselves: whoever invokes one passes the session and conference
// ids ahead of the event's arguments.
TEST(ConferenceCallbacks, TheClientsCallablesReceiveTheKeyFirst)
{
	// Declared before the callables because they capture it by reference, and it must outlive
	// them.
	std::vector<std::string> Calls;
	FConferenceClientCallables Client;
	Client.NotifyError = [&](uint64 Session, uint64 Conference, int32 Code, const FString& Message) {
		Calls.push_back("error " + std::to_string(Session) + " " + std::to_string(Conference) + " " + std::to_string(Code) + " "
			+ std::to_string(Message.Len()));
	};
	Client.NotifyForceReconnectRequested = [&](uint64, uint64, bool& bAccept) { bAccept = true; };
	Client.NotifyParticipantAudioMuteChanged = [&](uint64 Session, uint64 Conference, const FString& Id, bool bMuted, int32 Reason) {
		Calls.push_back("mute " + std::to_string(Session) + " " + std::to_string(Conference) + " " + std::to_string(Id.Len()) + " "
			+ std::to_string(bMuted) + " " + std::to_string(Reason));
	};
	// Session 7 and conference 9 differ, so an exchange of the two ids would show in the recorded
	// text.
	TStrongPtr<FConference> Record = MakeStrong<FConference>(7, 9, u"own", FConferenceSettings(), 0, 0, 0,
		TStrongPtr<FMessageIdGenerator>(), FConferenceCallbacks(Client));

	// The text "down" has four characters, so this records "error 7 9 6004 4".
	Record->Callbacks.NotifyError.Copy().Invoke(Record->SessionId, Record->ConferenceId, 6004, u"down");
	// The id is recorded by its length and the flag as a number: "abc", true and 2 become "mute 7
	// 9 3 1 2".
	Record->Callbacks.NotifyParticipantAudioMuteChanged.Copy().Invoke(Record->SessionId, Record->ConferenceId, u"abc", true, 2);
	bool bAccepted = false;
	// The answer travels back through the bool reference. If the entry passed a copy on, bAccepted
	// would still be false here.
	Record->Callbacks.NotifyForceReconnectRequested.Copy().Invoke(7, 9, bAccepted);
	EXPECT_TRUE(bAccepted);
	EXPECT_EQ(Calls, (std::vector<std::string>{"error 7 9 6004 4", "mute 7 9 3 1 2"}));
}

TEST(ConferenceCallbacks, CopyingAndSwappingCarryTheFrameEntries)
{
	std::vector<std::string> Calls;
	// Tag is captured by value because the parameter is gone once this lambda returns, while Calls
	// is shared by reference.
	auto AudioTo = [&Calls](std::string Tag) {
		return FAudioFrameCallbackEntry::FCallable([&Calls, Tag](uint64, uint64, const FString&, const FAudioFrame&) { Calls.push_back(Tag); });
	};
	FConferenceCallbacks First;
	First.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(AudioTo("first"), ClientCallbackOrigin);
	FConferenceCallbacks Second;
	Second.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(AudioTo("second"), MigrationCallbackOrigin);
	Second.NotifyConnectionEstablished =
		TConferenceCallbackEntry<void()>([&Calls](uint64, uint64) { Calls.push_back("connected"); }, MigrationCallbackOrigin);

	// Taken before the swap, so it must go on recording "first" whatever happens to the set it was
	// copied from.
	const FConferenceCallbacks Copy = First;
	First.Swap(Second);

	int16 Samples[2] = {};
	const FAudioFrame Frame{Samples, 2, 48000, 2};
	First.NotifyAudioFrameReceived.Copy().Invoke(1, 1, u"p", Frame);
	Second.NotifyAudioFrameReceived.Copy().Invoke(1, 1, u"p", Frame);
	Copy.NotifyAudioFrameReceived.Copy().Invoke(1, 1, u"p", Frame);
	// Only Second was given this entry. After the swap First records "connected" and Second's call
	// does nothing, so five calls leave four records.
	First.NotifyConnectionEstablished.Copy().Invoke(1, 1);
	Second.NotifyConnectionEstablished.Copy().Invoke(1, 1);
	EXPECT_EQ(Calls, (std::vector<std::string>{"second", "first", "first", "connected"}));
	// The origin moves together with its callable, so it still tells who supplied the entry now in
	// place.
	EXPECT_EQ(First.NotifyAudioFrameReceived.GetOrigin(), MigrationCallbackOrigin);
	EXPECT_EQ(Second.NotifyAudioFrameReceived.GetOrigin(), ClientCallbackOrigin);
	EXPECT_EQ(First.NotifyConnectionEstablished.Origin, MigrationCallbackOrigin);
}

TEST(ConferenceCallbacks, AMigrationsVideoEntryForwardsToWhatTheGivenCallableHoldsAtEachFrame)
{
	std::vector<std::string> Calls;
	FVideoFrameCallbackEntry Client(
		[&Calls](uint64, uint64, const FString&, FReceivedVideoFrame&) { Calls.push_back("given"); }, ClientCallbackOrigin);
	EXPECT_FALSE(Client.GetForwarded());
	// An entry built with the migration origin keeps the given callable in a holder that
	// GetForwarded() exposes, whereas the client's entry above has none.
	FVideoFrameCallbackEntry Forwarding(Client.Copy(), MigrationCallbackOrigin);
	ASSERT_TRUE(Forwarding.GetForwarded());

	// A copy of the forwarding entry reaches the same given callable.
	const FVideoFrameCallbackEntry Copied = Forwarding;
	Forwarding.Copy().Invoke(1, 1, u"p", SomeVideoFrame());
	// This changes the callable inside the holder, not the entry. Copied was made earlier and
	// still records "replaced", so copies share the holder instead of duplicating it.
	Forwarding.GetForwarded()->Callable = [&Calls](uint64, uint64, const FString&, FReceivedVideoFrame&) { Calls.push_back("replaced"); };
	Copied.Copy().Invoke(1, 1, u"p", SomeVideoFrame());
	EXPECT_EQ(Calls, (std::vector<std::string>{"given", "replaced"}));

	// Built empty, the forwarder still does nothing rather than fail.
	FVideoFrameCallbackEntry(FVideoFrameCallbackEntry::FCallable(), MigrationCallbackOrigin).Copy().Invoke(1, 1, u"p", SomeVideoFrame());
}

TEST(ConferenceCallbacks, CandidateStatusesAreReportedByName)
{
	struct FCase
	{
		// An empty optional and the status Unset are different cases, reported as "Empty" and
		// "Unset".
		TMaybe<ECandidateStatus> Status;
		const char16_t* Name;
	};
	// The casts to 4 and -1 try values on both sides of the named ones. Both must give "Unknown".
	const FCase Cases[] = {
		{ECandidateStatus::Used, u"Used"},
		{ECandidateStatus::Ignored, u"Ignored"},
		{ECandidateStatus::Unset, u"Unset"},
		{ECandidateStatus::Skipped, u"Skipped"},
		{static_cast<ECandidateStatus>(4), u"Unknown"},
		{static_cast<ECandidateStatus>(-1), u"Unknown"},
		{TMaybe<ECandidateStatus>(), u"Empty"},
	};
	for (const FCase& Case : Cases)
	{
		// Both sides are wrapped in FString so that the texts are compared and not the pointers.
		EXPECT_EQ(FString(CandidateStatusName(Case.Status)), FString(Case.Name));
	}
}

// The RTC component on platforms, against the fake real-time library: the library started once for
// every client and stopped with the last, the sessions, the network status, the refusals that fail
// the platform creation, the log routing's life, and the component's room records.
#include "CapturedLogLines.h"
#include "RTCTestPlatform.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LibRtcLog.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ComponentFactory.h"
#include "PlatformTestSupport.h"
#include "RTCClient.h"
#include "TestPlatformOptions.h"
#include "TestText.h"
#include "qnv_rtc_audio.h"

#include <gtest/gtest.h>
#include <thread>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using RTCClientTest = RTCTest::FRTCPlatformFixture;

// Leaving out the RTC options is not an error: the platform is still created, GetRTC() answers
// null, and since no client exists nothing starts the library.
TEST_F(RTCClientTest, WithoutRtcOptionsThereIsNoComponentAndNoLibrary)
{
	const TStrongPtr<FZelkGamesPlatform> Platform = Create(false);
	ASSERT_TRUE(Platform);
	EXPECT_FALSE(Platform->GetRTC());
	EXPECT_TRUE(Calls().empty());
}

// The library is shared by count: the first client brings Init, later ones add a session, and
// Shutdown comes with the last release. The init handler and the logger are checked at both ends
// because they must live exactly as long as some client does.
TEST_F(RTCClientTest, TheLibraryStartsOnceAndStopsWithTheLastClient)
{
	TStrongPtr<FZelkGamesPlatform> First = Create();
	ASSERT_TRUE(First);
	ASSERT_TRUE(Client(First));
	EXPECT_EQ(Client(First)->GetName(), FString());
	// Calls() hands back the recorded library calls and empties the record, so a later check names
	// just what happened since. That is why the second platform below shows a lone InitSession
	// instead of the whole history.
	EXPECT_EQ(Calls(), (std::vector<std::string>{"Init", "InitSession"}));
	EXPECT_TRUE(RTCClientImpl::IsLibRtcInitHandlerLive());
	EXPECT_TRUE(RTCClientImpl::IsLibRTCLoggerLive());

	TStrongPtr<FZelkGamesPlatform> Second = Create();
	ASSERT_TRUE(Second);
	EXPECT_EQ(Calls(), (std::vector<std::string>{"InitSession"})) << "a second platform adds a session and no Init";
	ASSERT_EQ(Fake->Platform->SessionsSeen.size(), 2u);
	// Two clients share one library but not one session: equal ids here would let the release of
	// the first platform end the session of the second.
	EXPECT_NE(Fake->Platform->SessionsSeen[0], Fake->Platform->SessionsSeen[1]);

	// The first release ends its own session and leaves the library running, because the second
	// client still holds it. The release after it drops the last holder, so ShutdownSession is
	// followed by Shutdown, in that order.
	Release(First);
	EXPECT_EQ(Calls(), (std::vector<std::string>{"ShutdownSession"}));
	EXPECT_TRUE(Fake->Platform->IsInitialized());
	Release(Second);
	EXPECT_EQ(Calls(), (std::vector<std::string>{"ShutdownSession", "Shutdown"}));
	EXPECT_FALSE(Fake->Platform->IsInitialized());
	EXPECT_FALSE(RTCClientImpl::IsLibRtcInitHandlerLive());
	EXPECT_FALSE(RTCClientImpl::IsLibRTCLoggerLive());
}

// Disabled makes the client let go of the library, and a move to Offline or Online takes it back.
// The platform and its client object stay alive throughout, so the session id can be kept across
// the gap.
TEST_F(RTCClientTest, TheNetworkStatusEndsAndRestartsTheSession)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const uint64 Session = Client(Platform)->GetSessionId();
	// Throws away the Init and InitSession of the creation; otherwise they would show up in the
	// first step, which expects no calls.
	Calls();
	struct FStep
	{
		QNV_ENetworkStatus Status;
		std::vector<std::string> Calls;
		// Whether the client holds the library after the step, checked apart from the calls
		// because a step without calls can leave it either held or let go.
		bool bHeld;
	};
	// The order matters, as each step starts from the state the one before left. Online first
	// changes nothing, Disabled stops session and library, and a second Disabled finds nothing
	// left to stop. Offline then starts both again, so Offline counts as running, and the last
	// move from Offline to Online needs no further call.
	const FStep Steps[] = {
		{QNV_NS_Online, {}, true},
		{QNV_NS_Disabled, {"ShutdownSession", "Shutdown"}, false},
		{QNV_NS_Disabled, {}, false},
		{QNV_NS_Offline, {"Init", "InitSession"}, true},
		{QNV_NS_Online, {}, true},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(static_cast<int>(Step.Status));
		EXPECT_EQ(Platform->SetNetworkStatus(Step.Status), QNV_Success);
		EXPECT_EQ(Calls(), Step.Calls);
		EXPECT_EQ(Client(Platform)->HoldsLibRtc(), Step.bHeld);
	}
	EXPECT_EQ(Fake->Platform->SessionsSeen.back(), Session) << "the same session id again";
}

// Creation fails as a whole when the component cannot get its library or session. What was started
// must be undone: a refused Init leaves nothing to stop, while a refused InitSession comes after a
// good Init and so needs a Shutdown.
TEST_F(RTCClientTest, ALibraryThatCannotStartOrRefusesTheSessionFailsThePlatform)
{
	struct FCase
	{
		const char* Trace;
		bool bInitFails;
		std::vector<std::string> Calls;
		// Null where the case checks no log line; it does not claim that the log stays empty.
		const char* Warning;
	};
	const FCase Cases[] = {
		{"start refused", true, {"Init"}, nullptr},
		{"session refused", false, {"Init", "InitSession", "Shutdown"}, "LogQNVRTC: Warning: Unable to initialize LibRTC. Error=[InvalidSession]"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		// Clears what the case before left in the fake, so the single scripted refusal pushed next
		// is the one this creation meets.
		Fake->Platform->Reset();
		(Case.bInitFails ? Fake->Platform->InitResults : Fake->Platform->InitSessionResults).push_back(LibRtc::EResultCode::InvalidSession);
		// The capture has to exist before Create(), since the warning is written during the
		// creation.
		FCapturedLogLines Log;
		EXPECT_FALSE(Create());
		EXPECT_EQ(Calls(), Case.Calls);
		if (Case.Warning)
		{
			EXPECT_TRUE(Log.Contains(Case.Warning)) << Log.Text();
		}
		EXPECT_FALSE(RTCClientImpl::IsLibRtcInitHandlerLive()) << "no holder is left";
		EXPECT_FALSE(RTCClientImpl::IsLibRTCLoggerLive());
		// The next acquisition tries the library again.
		TStrongPtr<FZelkGamesPlatform> Platform = Create();
		ASSERT_TRUE(Platform);
		// One refusal was scripted and the failed creation used it up, so this creation succeeds.
		// A full Init and InitSession also shows that the failure left no half-started library to
		// be reused.
		EXPECT_EQ(Calls(), (std::vector<std::string>{"Init", "InitSession"}));
		// The library must be down before the next case, or its Create() would find a running one
		// and make no Init call to refuse. The Calls() that follows drops the shutdown calls of
		// this release.
		Release(Platform);
		Calls();
	}
}

// The client sets the level of every category when it starts and switches them off when it goes,
// and lines travel through the route only in between.
TEST_F(RTCClientTest, TheLogRoutingLivesWithTheClients)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	// The pairs are category and level in the order they were set. Taking them empties the list,
	// so the check after the release sees just the one pair that switches the categories off.
	EXPECT_EQ(Fake->Logger->TakeLevels(),
		(std::vector<std::pair<int32, int32>>{{4, 0}, {5, 0}, {3, 400}, {2, 400}, {1, 400}, {0, 400}, {6, 400}, {7, 400}}));
	{
		// This capture lives in its own block, so it is gone before the release and the line sent
		// after it is looked for in a fresh one.
		FCapturedLogLines Log;
		Fake->Logger->Log(2, 300, FString(u"routed"));
		EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"LogQNVRTC: Warning: LibRTCCore: routed"}));
	}
	Release(Platform);
	EXPECT_EQ(Fake->Logger->TakeLevels(), (std::vector<std::pair<int32, int32>>{{0x7fffffff, 0}})) << "every category off";
	FCapturedLogLines Log;
	// The same call as before the release, with other text. With no client left the line must
	// reach no log, which shows that the route itself ended with the client.
	Fake->Logger->Log(2, 300, FString(u"after"));
	EXPECT_TRUE(Log.Lines().empty()) << Log.Text();
}

// The library writes its own lines into the client's category; its log device must not hand them
// (nor the client's own lines) back to the client's logger, which would write each again, and
// again: every line appears once.
TEST_F(RTCClientTest, EveryLineOfTheClientsCategoryIsWrittenOnce)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	// Opened after the creation, so the lines of the start are not counted in the exact comparison
	// below.
	FCapturedLogLines Log;
	// Goes through the library's own log and not the fake's logger, since this is the path that
	// could loop. The {0} is filled with PushVideo, and the category puts LibRTCVideo in front of
	// the text.
	LibRtc::LogFormatted(LibRtc::GetLog(), LibRtc::ELogLevel::Error, LibRtc::ELogCategory::Video,
		u"{0}. Required parameter 'VideoBuffer.FrameType' is wrong", u"PushVideo");
	QNV_LOG(LogQNVRTC, Warning, u"RTCRoom a warning of the client's own");
	// Compares the whole list and not just its contents: a line handed back to the client's logger
	// would appear here as an extra entry.
	EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"LogQNVRTC: Error: LibRTCVideo: PushVideo. Required parameter 'VideoBuffer.FrameType' is wrong",
							   "LogQNVRTC: Warning: RTCRoom a warning of the client's own"}));
	Release(Platform);
}

// Works on the handler directly, without a platform, because the thread check belongs to the
// release of the handler. The refusal leaves the library running instead of stopping it from the
// wrong thread.
TEST_F(RTCClientTest, ReleasingTheLibraryOffItsThreadIsRefusedAndLogged)
{
	TStrongPtr<RTCClientImpl::FLibRtcInitHandler> Handler = RTCClientImpl::AcquireLibRtcInitHandler();
	ASSERT_TRUE(Handler);
	Calls();
	FCapturedLogLines Log;
	std::thread Other([&] { RTCClientImpl::ReleaseLibRtcInitHandler(Handler); });
	// The join comes before the checks, so the refused release has finished and its warning is
	// written when the calls and the log are read.
	Other.join();
	EXPECT_TRUE(Calls().empty());
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: Failed to shutdown LibRTC. ResultCode=[NotGameThread] Description=[The current thread is "
							 "wrong, this API must be used only from game thread]"))
		<< Log.Text();
	EXPECT_TRUE(Fake->Platform->IsInitialized()) << "the library stays running";
}

TEST_F(RTCClientTest, TheApplicationStatusReachesTheLibrary)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	Calls();
	EXPECT_EQ(Platform->SetApplicationStatus(QNV_AS_BackgroundSuspended), QNV_Success);
	EXPECT_EQ(Calls(), (std::vector<std::string>{"ApplicationStatusChanged 3 2"}));
}

// Follows one join through its three stages: asked, waiting over a tick for the conference, and
// answered on the tick that connects it. Then it checks the room's records that the join filled
// in.
TEST_F(RTCClientTest, AJoinCompletesWhenItsConferenceConnectsAndBuildsTheRoom)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const TStrongPtr<FRTCClient> Rtc = Client(Platform);
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	struct FSeen
	{
		std::vector<std::string> Results;
	} Seen;
	// The completion captures nothing and finds Seen through ClientData, so Seen must outlive the
	// ticks below. The room name is copied into a string while the callback runs.
	Rtc->JoinRoomInternal(User, FString(u"Room-1"), FString(u"https://media.test/a"), FString(u"token"), nullptr, 0, false, false, &Seen,
		[](const QNV_RTC_JoinRoomCallbackInfo* Info) {
			static_cast<FSeen*>(Info->ClientData)->Results.push_back(std::to_string(Info->ResultCode) + " " + Info->RoomName);
		});
	EXPECT_TRUE(Seen.Results.empty()) << "never inside the call";
	Platform->Tick();
	EXPECT_TRUE(Seen.Results.empty()) << "nothing before the conference connects";

	const TStrongPtr<FRTCLocalUser> Local = Rtc->FindLocalUser(User);
	ASSERT_TRUE(Local);
	// Joined as Room-1 and found as ROOM-1. The lookup ignores case, but the spelling of the join
	// is kept and is the one that the completion and the log context show.
	const TStrongPtr<FRTCRoomGuardian> Guardian = Local->FindRoom(FString(u"ROOM-1"));
	ASSERT_TRUE(Guardian) << "room names compare without case";
	const FRTCRoomContext& Context = *Guardian->Context;
	// Arms the connection; the answer arrives in the Tick() that follows and not in this call.
	ConnectOnNextTick(Context.ConferenceId);
	Platform->Tick();
	EXPECT_EQ(Seen.Results, (std::vector<std::string>{"0 Room-1"}));
	// The context points back at the room and audio objects which the guardian owns, so these must
	// be the same objects and not copies.
	EXPECT_EQ(Context.Room, Guardian->Room.Get());
	EXPECT_EQ(Context.Audio, Guardian->Audio.Get());
	EXPECT_EQ(Context.SessionId, Rtc->GetSessionId());
	// The conference id is the address of the context itself. It stays valid as a key just as long
	// as the context stays at that address.
	EXPECT_EQ(Context.ConferenceId, reinterpret_cast<UPTRINT>(&Context));
	EXPECT_EQ(Context.OwnParticipant->ParticipantId, User);
	EXPECT_EQ(Utf8Of(Context.LogContext), "LocalProductUserId=[" + Utf8Of(AbbreviateProductUserId(User)) + "] RoomName=[Room-1]");
	EXPECT_TRUE(Context.bConferenceConnected);
	EXPECT_EQ(Context.DefaultParticipantVolume, 50.0f);
	EXPECT_EQ(Guardian->Audio->InputVolume.load(), 50.0f);
	EXPECT_TRUE(Guardian->Audio->EchoCancellation.bSwitchingEnabled);
	EXPECT_EQ(Guardian->Audio->EchoCancellation.AppliedKind, 2);
	EXPECT_EQ(Guardian->Audio->EchoCancellation.KindsMask, 3);
	EXPECT_FALSE(Guardian->Data->bDataEnabled);
	EXPECT_FALSE(Guardian->Stt->bTranscriptionEnabled);
	EXPECT_EQ(Guardian->Video->SendingStatus, 1);
	EXPECT_TRUE(Guardian->Room->Settings.bCopy);
	EXPECT_TRUE(Guardian->Room->EndHook.IsSet());
}

// The echo cancellation a user chose before joining is the one the room starts with: the device's
// (2) or the library's own (1). Left at the device's, a "library" choice ran the device's canceller
// and gain control on the voice after all.
TEST_F(RTCClientTest, TheEchoCancellationChosenBeforeTheJoinIsTheRoomsFromItsStart)
{
	struct FCase
	{
		QNV_Bool bPlatformAEC;
		int32 Applied;
	};
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const TStrongPtr<FRTCClient> Rtc = Client(Platform);
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	// Counts the passes to give each its own room, Room-a and then Room-b, since the choice is
	// read when a room is made and a reused room would not show that.
	int32 Room = 0;
	// The library's own comes first and the device's second, so the second pass also shows that a
	// new choice replaces the one before it.
	for (const FCase& Case : {FCase{QNV_FALSE, 1}, FCase{QNV_TRUE, 2}})
	{
		SCOPED_TRACE(Case.bPlatformAEC);
		const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, User, nullptr, 50.0f, Case.bPlatformAEC};
		// In the first pass no room exists yet, so the choice has to be kept with the user until
		// the join makes one.
		ASSERT_EQ(QNV_RTCAudio_SetAudioInputSettings(AudioInterface(Platform), &In), QNV_Success);
		const FString Name = FString(u"Room-") + FString(Room++ == 0 ? u"a" : u"b");
		Rtc->JoinRoomInternal(User, Name, FString(u"https://media.test/a"), FString(u"token"), nullptr, 0, false, false, nullptr,
			[](const QNV_RTC_JoinRoomCallbackInfo*) {});
		Platform->Tick();
		// No conference is connected in this test: the kind must already be in place while the
		// join is still waiting.
		const TStrongPtr<FRTCRoomGuardian> Guardian = Rtc->FindLocalUser(User)->FindRoom(Name);
		ASSERT_TRUE(Guardian);
		EXPECT_EQ(Guardian->Audio->bPlatformAEC, Case.bPlatformAEC == QNV_TRUE);
		EXPECT_EQ(Guardian->Audio->EchoCancellation.AppliedKind, Case.Applied);
	}
}

// A completion may join again while the tick is still going through the rooms. Three rooms each
// ask for one more, so the first tick answers 3 joins with 6 conferences open, and the second
// answers the other 3.
TEST_F(RTCClientTest, AJoinAskedFromACompletionIsHandedToTheLibraryAndWaits)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	struct FChain
	{
		// A raw pointer, good for as long as the local Platform keeps the client alive.
		FRTCClient* Rtc = nullptr;
		QNV_ProductUserId User = nullptr;
		std::vector<std::string> Answered;
	} Chain;
	Chain.Rtc = Client(Platform).Get();
	Chain.User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	// Each answer of the first rooms joins a new room: the table grows while the tick answers.
	static auto Next = [](const QNV_RTC_JoinRoomCallbackInfo* Info) {
		FChain& Into = *static_cast<FChain*>(Info->ClientData);
		Into.Answered.push_back(Info->RoomName);
		// The answer is recorded before the name is built, so the three answers of the first tick
		// give later-1, later-2 and later-3. These names must differ, or the joins would meet in
		// one room.
		const std::string Name = "later-" + std::to_string(Into.Answered.size());
		// The completion given here just records its room and joins nothing more, which ends the
		// chain at six.
		Into.Rtc->JoinRoomInternal(Into.User, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Name.c_str())), FString(u"wss://media.test"),
			FString(u"t"), nullptr, 0, true, true, &Into, [](const QNV_RTC_JoinRoomCallbackInfo* Later) {
				static_cast<FChain*>(Later->ClientData)->Answered.push_back(Later->RoomName);
			});
	};
	for (const char16_t* Room : {u"a", u"b", u"c"})
	{
		Chain.Rtc->JoinRoomInternal(Chain.User, FString(Room), FString(u"wss://media.test"), FString(u"t"), nullptr, 0, true, true, &Chain,
			+[](const QNV_RTC_JoinRoomCallbackInfo* Info) { Next(Info); });
	}
	const auto ConnectEveryRoom = [&] {
		// Walks a snapshot of the rooms and skips the connected ones. The first use arms a, b and
		// c; the second arms the three later rooms alone.
		for (const auto& Room : Chain.Rtc->FindLocalUser(Chain.User)->SnapshotRooms())
		{
			if (!Room.Value->Context->bConferenceConnected)
			{
				ConnectOnNextTick(Room.Value->Context->ConferenceId);
			}
		}
	};
	ConnectEveryRoom();
	Platform->Tick();
	EXPECT_EQ(Chain.Answered.size(), 3u) << "the joins asked inside the tick wait for their conferences";
	EXPECT_EQ(Fake->Connections->Conferences.size(), 6u) << "and were handed to the library at once";
	ConnectEveryRoom();
	Platform->Tick();
	EXPECT_EQ(Chain.Answered.size(), 6u);
	EXPECT_EQ(Chain.Rtc->FindLocalUser(Chain.User)->SnapshotRooms().Num(), 6);
}

// Managed names are kept as entries and not as a set: adding voice twice needs two removals. The
// count goes from 2 to 1 with VOICE and to 0 with voice, and a name that is not there answers
// false and removes nothing.
TEST_F(RTCClientTest, ManagedNamesAreRemovedOneAtATime)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const TStrongPtr<FRTCClient> Rtc = Client(Platform);
	Rtc->AddInternallyManagedRoom(FString(u"voice"));
	Rtc->AddInternallyManagedRoom(FString(u"voice"));
	EXPECT_FALSE(Rtc->RemoveInternallyManagedRoom(FString(u"other")));
	EXPECT_TRUE(Rtc->RemoveInternallyManagedRoom(FString(u"VOICE")));
	EXPECT_TRUE(Rtc->IsInternallyManagedRoom(FString(u"voice"))) << "one of the two entries stays";
	EXPECT_TRUE(Rtc->RemoveInternallyManagedRoom(FString(u"voice")));
	EXPECT_FALSE(Rtc->IsInternallyManagedRoom(FString(u"voice")));
}
} // namespace

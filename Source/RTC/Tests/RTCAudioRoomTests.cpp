// A room's voice on the fake real-time library: the own channel's mute decisions and requests, the
// participants' subscriptions before and after their channels open, the remote mute, the participant
// updates, the unmixed blocks with their volumes, and the five updates through the C interface.
#include "RTCRoomTestSupport.h"

#include "Platform/ApiUsageMetric.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCLockScopes.h"
#include "RTCRoom.h"
#include "qnv_rtc_audio.h"

#include "RTCResults.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace RTCTest;

namespace
{
// The room's recorder, with the input present or not, writing what it was asked into a trace that
// the renderer below shares.
struct FScriptedAudioOwner final : public ICoreAudioRecorder
{
	bool ClearStream() override { return true; }
	void UpdateState(QNV_ERTCAudioInputStatus) override {}
	// Nothing is captured: start, stop and search answer with default futures, and only options,
	// volumes and device changes leave a trace.
	FRTCAsyncFuture StartTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture StopTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture PopulateDeviceInfo() override { return FRTCAsyncFuture(); }
	// The room asks this when it decides on muting its own channel; a test flips bInput and calls
	// ApplyMuteState to play a device coming or going.
	bool IsInputAvailable() const override { return bInput; }
	void UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC) override
	{
		// Gives lines such as "input mic platform". An empty device id leaves two spaces, as in
		// "input  library".
		Trace.push_back("input " + Utf8Of(Updates.DeviceId) + (bPlatformAEC ? " platform" : " library"));
	}
	void SetVolume(float Volume) override { Trace.push_back("volume " + std::to_string(static_cast<int>(Volume))); }
	void OnDevicesChanged() override { Trace.push_back("recorder devices"); }
	bool bInput = true;
	std::vector<std::string> Trace;
};

// What a renderer is asked, into the recorder's trace.
struct FScriptedRenderer final : public ICoreAudioRenderer
{
	// Only a reference is kept, so the recorder must outlive the renderer. Writing to one trace
	// lets a test check the order of calls across both.
	explicit FScriptedRenderer(FScriptedAudioOwner& InTrace)
		: Owner(InTrace)
	{
	}
	bool ClearStream() override { return true; }
	void UpdateState(QNV_ERTCAudioOutputStatus) override {}
	FRTCAsyncFuture StartTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture StopTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture PopulateDeviceInfo() override { return FRTCAsyncFuture(); }
	void UpdateOptions(const FAudioDeviceUpdates& Updates) override { Owner.Trace.push_back("output " + Utf8Of(Updates.DeviceId)); }
	void SetVolume(float Volume) override { Owner.Trace.push_back("output volume " + std::to_string(static_cast<int>(Volume))); }
	void OnDevicesChanged() override { Owner.Trace.push_back("renderer devices"); }
	FScriptedAudioOwner& Owner;
};

// The test's three users by name.
struct FNames
{
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Remote = nullptr;
	QNV_ProductUserId Third = nullptr;
	// Handles are compared, not their texts. A null id would read as "self" while the names are
	// still unset, so callers that may get null check for it first.
	std::string Of(QNV_ProductUserId Id) const { return Id == Self ? "self" : Id == Remote ? "remote" : Id == Third ? "third" : "other"; }
};

// What the application heard: completions and participant updates, one line each.
struct FHeard
{
	std::vector<std::string> Lines;
	FNames Names;
};

// Plays both sides of a room's audio. Calls go in through the C interface with Heard as client
// data, and the static callbacks turn each answer into a line of text. The library's side is
// scripted through AudioChannels() and OwnAudio(), and its events are fired through Events(). The
// Take methods hand over what was recorded and empty the record, so each expectation covers only
// what happened since the last take.
class RTCAudioRoomTest : public FRTCRoomFixture
{
protected:
	void SetUp() override
	{
		FRTCRoomFixture::SetUp();
		Audio = QNV_RTC_GetAudioInterface(Rtc);
		ASSERT_NE(Audio, nullptr);
		// The callbacks name participants by these handles, so they are set before any callback
		// can run.
		Heard.Names = FNames{User, Remote, Third};
	}

	// A room (R unless named) joined with the scripted recorder and renderer and a
	// participant-updated subscription, not yet connected.
	TStrongPtr<FRTCRoomGuardian> Joined(bool bInput = true, const char* Name = "R")
	{
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Name);
		JoinRoom(Name);
		// Set before the conference connects, because publishing the own channel at that point
		// already asks whether there is an input.
		Owner->bInput = bInput;
		Guardian->Audio->Recorder->Recorder = Owner;
		Guardian->Audio->Renderer->Renderer = MakeStrong<FScriptedRenderer>(*Owner);
		const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions Options{1, User, Name};
		// Heard goes in as client data and comes back in OnUpdated; a subscription id of 0 would
		// mean it was not added.
		EXPECT_NE(QNV_RTCAudio_AddNotifyParticipantUpdated(Audio, &Options, &Heard, &OnUpdated), 0u);
		return Guardian;
	}
	void Connect(const FRTCRoomGuardian& Guardian)
	{
		// Plays the library: it invokes the callback the room handed over when it joined, with the
		// room's own session and conference ids.
		Conference(Guardian).Description.NotifyConnectionEstablished.Invoke(Guardian.Context->SessionId, Guardian.Context->ConferenceId);
	}
	TStrongPtr<FRTCRoomGuardian> ConnectedWithInput(bool bInput = true)
	{
		const TStrongPtr<FRTCRoomGuardian> Guardian = Joined(bInput);
		Connect(*Guardian);
		return Guardian;
	}
	// The options the room joined with; invoking one of their Notify members delivers that
	// conference event to the room.
	const LibRtc::FJoinConferenceOptions& Events(const FRTCRoomGuardian& Guardian) { return Conference(Guardian).Description; }
	static std::string IdText(QNV_ProductUserId Id) { return Utf8Of(ProductUserIdToString(Id)); }

	void UpdateSending(QNV_ERTCAudioStatus Status, const char* Room = "R")
	{
		const QNV_RTCAudio_UpdateSendingOptions Options{1, User, Room, Status};
		QNV_RTCAudio_UpdateSending(Audio, &Options, &Heard, &OnSending);
	}
	void UpdateReceiving(QNV_ProductUserId Participant, bool bEnabled)
	{
		const QNV_RTCAudio_UpdateReceivingOptions Options{1, User, "R", Participant, bEnabled ? QNV_TRUE : QNV_FALSE};
		QNV_RTCAudio_UpdateReceiving(Audio, &Options, &Heard, &OnReceiving);
	}
	std::vector<std::string> TakeHeard()
	{
		std::vector<std::string> Out = std::move(Heard.Lines);
		// A moved-from vector holds an unspecified value, so it is cleared to start the next
		// record empty.
		Heard.Lines.clear();
		return Out;
	}
	std::vector<std::string> TakeMutes()
	{
		// A line is "unmute", or "mute" with the reason: 0 for no input, 1 for disabled, 2 for not
		// listening.
		std::vector<std::string> Out = std::move(AudioChannels().Mutes);
		AudioChannels().Mutes.clear();
		return Out;
	}
	std::vector<std::string> TakeSubscriptions()
	{
		// Lines are "sub" or "unsub" followed by the participant's id text.
		std::vector<std::string> Out = std::move(OwnAudio().Subscriptions);
		OwnAudio().Subscriptions.clear();
		return Out;
	}
	// The count runs on over the platform's life, so tests compare it with a running total. It is
	// 0 too when there is no analytics component or no metric yet.
	uint32 InvalidUsage(const char16_t* Api) const
	{
		const IAnalyticsComponent* Component = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Usage = Component ? FApiUsageMetric::FindIn(Component, EApiUsageOwner::RTC) : nullptr;
		return Usage ? Usage->Count(FString(u"RTCClient"), FString(Api), EApiUsageKind::InvalidUsage) : 0;
	}

	static void QNV_CALL OnUpdated(const QNV_RTCAudio_ParticipantUpdatedCallbackInfo* Info)
	{
		FHeard& Into = *static_cast<FHeard*>(Info->ClientData);
		// For example "updated remote 2 speaking": who, the status shown to the application, and
		// the speaking flag when set.
		Into.Lines.push_back("updated " + Into.Names.Of(Info->ParticipantId) + " " + std::to_string(Info->AudioStatus) +
							 (Info->bSpeaking ? " speaking" : ""));
	}
	static void QNV_CALL OnSending(const QNV_RTCAudio_UpdateSendingCallbackInfo* Info)
	{
		FHeard& Into = *static_cast<FHeard*>(Info->ClientData);
		// For example "sending 0 1 user R": result, status, whether a local user came back, and
		// the room. A dash stands for a field the callback left null, which is how refusals show
		// how much they echo.
		Into.Lines.push_back("sending " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->AudioStatus) +
							 (Info->LocalUserId ? " user " : " - ") + (Info->RoomName ? Info->RoomName : "-"));
	}
	static void QNV_CALL OnReceiving(const QNV_RTCAudio_UpdateReceivingCallbackInfo* Info)
	{
		FHeard& Into = *static_cast<FHeard*>(Info->ClientData);
		// A null participant reads "all". It stands for everyone in a successful update, and also
		// appears in refusals that give no participant back.
		Into.Lines.push_back("receiving " + std::to_string(Info->ResultCode) + (Info->ParticipantId ? " " + Into.Names.Of(Info->ParticipantId) : " all") +
							 (Info->bAudioEnabled ? " on" : " off"));
	}

	QNV_HRTCAudio Audio = nullptr;
	// Shared with the joined room's recorder proxy, so changing bInput here changes what that room
	// sees.
	TStrongPtr<FScriptedAudioOwner> Owner = MakeStrong<FScriptedAudioOwner>();
	FHeard Heard;
};

TEST_F(RTCAudioRoomTest, TheOwnChannelIsMutedAsTheStatusAndTheInputDecideOncePublished)
{
	// The status is set before the conference connects: it completes at once and asks nothing;
	// the publish then applies it. A room starts muted with reason 1, so a decision for reason 1
	// sends nothing.
	struct FCase
	{
		const char* Trace;
		QNV_ERTCAudioStatus Status;
		bool bInput;
		std::vector<std::string> Mutes;
		std::vector<std::string> Heard;
	};
	// Not listening outranks the input: both of its cases send reason 2. Disabled, admin disabled
	// and 9 all decide for reason 1, the state the room starts in, so there is no request and no
	// further update.
	const FCase Cases[] = {
		{"enabled with input", QNV_RTCAS_Enabled, true, {"unmute"}, {"updated self 1"}},
		{"enabled without input", QNV_RTCAS_Enabled, false, {"mute 0"}, {"updated self 0"}},
		{"disabled with input", QNV_RTCAS_Disabled, true, {}, {}},
		{"admin disabled asked by the user", QNV_RTCAS_AdminDisabled, true, {}, {}},
		{"not listening with input", QNV_RTCAS_NotListeningDisabled, true, {"mute 2"}, {"updated self 4"}},
		{"not listening without input", QNV_RTCAS_NotListeningDisabled, false, {"mute 2"}, {"updated self 4"}},
		{"out of range, shown as disabled", static_cast<QNV_ERTCAudioStatus>(9), true, {}, {}},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		// Each case needs a room that has not connected yet, so it joins its own, M0 to M6.
		const std::string Name = "M" + std::to_string(Index++);
		// A new recorder per room, since Joined sets bInput on the current one and an earlier room
		// would otherwise change with it.
		Owner = MakeStrong<FScriptedAudioOwner>();
		const TStrongPtr<FRTCRoomGuardian> Guardian = Joined(Case.bInput, Name.c_str());
		// Drops anything recorded while joining, so the check after UpdateSending sees only that
		// call.
		TakeMutes();
		UpdateSending(Case.Status, Name.c_str());
		// The completion repeats the status as it was asked, even 9, although the participant
		// record shows that one as disabled.
		EXPECT_EQ(TakeHeard(), std::vector<std::string>{"sending 0 " + std::to_string(Case.Status) + " user " + Name});
		EXPECT_TRUE(TakeMutes().empty()) << "nothing before the own channel is published";
		Connect(*Guardian);
		// Connecting shows the record in its starting state, disabled (2); a second line follows
		// only if the decision changes it.
		std::vector<std::string> Expected = {"updated self 2"};
		Expected.insert(Expected.end(), Case.Heard.begin(), Case.Heard.end());
		EXPECT_EQ(TakeHeard(), Expected) << "the connection shows the own record first";
		EXPECT_EQ(TakeMutes(), Case.Mutes);
		// Available means published, so it holds for the muted cases as well.
		EXPECT_TRUE(Guardian->Context->OwnParticipant->bAudioAvailable);
	}
}

TEST_F(RTCAudioRoomTest, SendingChangesAskTheLibraryEachTimeAndCompleteWithItsAnswer)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	// No status was set here, so a new room sends by default: connecting alone unmutes it.
	ASSERT_EQ(TakeMutes(), std::vector<std::string>{"unmute"});
	TakeHeard();
	struct FStep
	{
		QNV_ERTCAudioStatus Status;
		LibRtc::EResultCode Answer;
		std::string Mute;
		std::vector<std::string> Heard;
	};
	// Whatever error the library gives a mute request, here NotConnected, the completion carries
	// this general one.
	const std::string Failed = std::to_string(QNV_UnexpectedError);
	// The steps share one room. Repeating a status asks the library again but brings no
	// participant update. The failed enable completes with the status it asked for, yet the record
	// stays at 4, so the retry still has a change to show.
	const FStep Steps[] = {
		{QNV_RTCAS_Disabled, LibRtc::EResultCode::Success, "mute 1", {"updated self 2", "sending 0 2 user R"}},
		{QNV_RTCAS_Disabled, LibRtc::EResultCode::Success, "mute 1", {"sending 0 2 user R"}},
		{QNV_RTCAS_NotListeningDisabled, LibRtc::EResultCode::Success, "mute 2", {"updated self 4", "sending 0 4 user R"}},
		{QNV_RTCAS_Enabled, LibRtc::EResultCode::NotConnected, "unmute", {"sending " + Failed + " 1 user R"}},
		{QNV_RTCAS_Enabled, LibRtc::EResultCode::Success, "unmute", {"updated self 1", "sending 0 1 user R"}},
		{QNV_RTCAS_Enabled, LibRtc::EResultCode::Success, "unmute", {"sending 0 1 user R"}},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(std::to_string(Step.Status) + " answered " + std::to_string(static_cast<int32>(Step.Answer)));
		// Set before the request, because the answer comes inside the call.
		AudioChannels().MuteAnswer = Step.Answer;
		UpdateSending(Step.Status);
		EXPECT_EQ(TakeMutes(), std::vector<std::string>{Step.Mute});
		EXPECT_EQ(TakeHeard(), Step.Heard);
	}

	// The completion waits for the library's answer.
	AudioChannels().MuteAnswer = LibRtc::EResultCode::Success;
	// Held answers show that both the participant update and the completion wait for the library.
	AudioChannels().bHoldMutes = true;
	UpdateSending(QNV_RTCAS_Disabled);
	EXPECT_TRUE(TakeHeard().empty());
	std::vector<LibRtc::FOnCompleted> Held = std::move(AudioChannels().HeldMutes);
	ASSERT_EQ(Held.size(), 1u);
	Held[0].Invoke(LibRtc::EResultCode::Success);
	Held.clear();
	// The steps above ended enabled, so disabling is a change, and its update comes before the
	// completion.
	EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"updated self 2", "sending 0 2 user R"}));
}

TEST_F(RTCAudioRoomTest, TheInputComingAndGoingMutesWithReasonZeroAndOnlyOnChange)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	ASSERT_EQ(TakeMutes(), std::vector<std::string>{"unmute"});
	FRTCAudio& Room = *Guardian->Audio;
	Owner->bInput = false;
	Room.ApplyMuteState();
	// The second call finds the decision unchanged and sends nothing, so just one "mute 0" is
	// recorded.
	Room.ApplyMuteState();
	EXPECT_EQ(TakeMutes(), std::vector<std::string>{"mute 0"});
	TakeHeard();

	// Without input a sending change is only stored, and completes at once.
	UpdateSending(QNV_RTCAS_Disabled);
	UpdateSending(QNV_RTCAS_Enabled);
	EXPECT_TRUE(TakeMutes().empty());
	EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"sending 0 2 user R", "sending 0 1 user R"}));

	Owner->bInput = true;
	// The last stored status is enabled, so the returning input unmutes without the application
	// asking again.
	Room.ApplyMuteState();
	EXPECT_EQ(TakeMutes(), std::vector<std::string>{"unmute"});
	EXPECT_EQ(TakeHeard(), std::vector<std::string>{"updated self 1"});

	// A failed own channel takes the publish back: changes wait for the next publish.
	Events(*Guardian).NotifyOwnAudioChannelFailed.Invoke(0, 0, 7001);
	EXPECT_FALSE(Guardian->Context->OwnParticipant->bAudioAvailable);
	UpdateSending(QNV_RTCAS_Disabled);
	EXPECT_TRUE(TakeMutes().empty());
	// Called directly, ApplyMuteState does not wait for a publish: it sends reason 1 for the
	// disabled status stored just before.
	Room.ApplyMuteState();
	EXPECT_EQ(TakeMutes(), std::vector<std::string>{"mute 1"});
}

TEST_F(RTCAudioRoomTest, AFailedPublishLeavesTheChannelMutedAndIsLogged)
{
	// Set before connecting, because the publish is asked for and answered while the connection is
	// being established.
	OwnAudio().Answer = LibRtc::EResultCode::NotConnected;
	FCapturedLogLines Log;
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	EXPECT_FALSE(Guardian->Context->OwnParticipant->bAudioAvailable);
	EXPECT_TRUE(TakeMutes().empty());
	// The log carries the library's own number for NotConnected, 4007.
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Log: RTCAudio Failing to open own audio. Result=[ErrorCode=[4007]")) << Log.Text();
	// With nothing published the status is only stored, so even enabling sends no request.
	UpdateSending(QNV_RTCAS_Enabled);
	EXPECT_TRUE(TakeMutes().empty());
}

TEST_F(RTCAudioRoomTest, ARemoteMuteShowsAsAdminDisabledOverTheStoredStatus)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	const LibRtc::FJoinConferenceOptions& Bound = Events(*Guardian);
	Arrive(*Guardian, {Remote});
	TakeHeard();
	struct FStep
	{
		const char* Trace;
		std::function<void()> Fire;
		std::vector<std::string> Heard;
	};
	// The remote mute covers the shown status with 3 but leaves the stored one alone. A change to
	// disabled while it holds therefore completes without an update, and lifting the mute shows 2,
	// not the 1 from before. The speaking flag is kept apart and stays through the change. For
	// participants, unmuted shows 1 and muted 2, and a repeated event brings nothing.
	const FStep Steps[] = {
		{"remote mute", [&] { Bound.NotifyOwnAudioMuteChangedRemotely.Invoke(0, 0, true); }, {"updated self 3"}},
		{"same again", [&] { Bound.NotifyOwnAudioMuteChangedRemotely.Invoke(0, 0, true); }, {}},
		{"own change while held", [&] { UpdateSending(QNV_RTCAS_Disabled); }, {"sending 0 2 user R"}},
		{"speaking shows the admin status", [&] { Bound.NotifyUserSpeakingChanged.Invoke(0, 0, true); }, {"updated self 3 speaking"}},
		{"remote unmute shows the stored status", [&] { Bound.NotifyOwnAudioMuteChangedRemotely.Invoke(0, 0, false); }, {"updated self 2 speaking"}},
		{"participant unmuted", [&] { Bound.NotifyParticipantAudioMuteChanged.Invoke(0, 0, ProductUserIdToString(Remote), false, 2); }, {"updated remote 1"}},
		{"participant muted", [&] { Bound.NotifyParticipantAudioMuteChanged.Invoke(0, 0, ProductUserIdToString(Remote), true, 2); }, {"updated remote 2"}},
		{"participant muted again", [&] { Bound.NotifyParticipantAudioMuteChanged.Invoke(0, 0, ProductUserIdToString(Remote), true, 2); }, {}},
		{"participant speaking", [&] { Bound.NotifyParticipantSpeakingChanged.Invoke(0, 0, ProductUserIdToString(Remote), true); }, {"updated remote 2 speaking"}},
		{"unknown participant", [&] { Bound.NotifyParticipantSpeakingChanged.Invoke(0, 0, ProductUserIdToString(Third), true); }, {}},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(Step.Trace);
		Step.Fire();
		EXPECT_EQ(TakeHeard(), Step.Heard);
	}
}

// Third never arrives in the room, so each event below names someone it has no record of.
TEST_F(RTCAudioRoomTest, UnknownParticipantsInAudioEventsAreWarnedAndIgnored)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	const LibRtc::FJoinConferenceOptions& Bound = Events(*Guardian);
	const FString Stranger = ProductUserIdToString(Third);
	FCapturedLogLines Log;
	Bound.NotifyParticipantAudioChannelOpened.Invoke(0, 0, Stranger);
	Bound.NotifyParticipantAudioMuteChanged.Invoke(0, 0, Stranger, true, 2);
	Bound.NotifyParticipantSpeakingChanged.Invoke(0, 0, Stranger, true);
	// Each handler has its own wording, so one line per event shows that all three looked the
	// participant up.
	for (const char* Line : {"RTCAudio Participant not found for audio opened. ParticipantId=[", "RTCAudio Participant not found for audio mute changed. ParticipantId=[",
			 "RTCAudio Participant not found for audio speaking. ParticipantId=["})
	{
		EXPECT_TRUE(Log.HasLineStartingWith(std::string("LogQNVRTC: Warning: ") + Line)) << Line << "\n" << Log.Text();
	}
	// An opened channel normally leads to a subscription when one is wanted; for a stranger none
	// is requested.
	EXPECT_TRUE(TakeSubscriptions().empty());
}

TEST_F(RTCAudioRoomTest, SubscriptionsFollowTheWishOnceTheChannelIsOpen)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	const LibRtc::FJoinConferenceOptions& Bound = Events(*Guardian);
	Arrive(*Guardian, {Remote});
	const FString RemoteText = ProductUserIdToString(Remote);
	const std::string Sub = "sub " + IdText(Remote);
	const std::string Unsub = "unsub " + IdText(Remote);
	TakeHeard();
	struct FStep
	{
		const char* Trace;
		std::function<void()> Fire;
		std::vector<std::string> Requests;
		std::vector<std::string> Heard;
		bool bSubscribed;
	};
	// The wish and the subscription are separate. Before the channel opens, a wish is stored and
	// completes at once with 0; once it is open, a change of wish sends one request and a repeat
	// sends none. Closing the channel touches neither, which is why the later "unwanted" still has
	// something to unsubscribe. A null participant applies the wish to everyone.
	const FStep Steps[] = {
		{"wanted before the channel opens", [&] { UpdateReceiving(Remote, true); }, {}, {"receiving 0 remote on"}, false},
		{"unwanted before it opens", [&] { UpdateReceiving(Remote, false); }, {}, {"receiving 0 remote off"}, false},
		{"opened while unwanted", [&] { Bound.NotifyParticipantAudioChannelOpened.Invoke(0, 0, RemoteText); }, {}, {}, false},
		{"wanted once open", [&] { UpdateReceiving(Remote, true); }, {Sub}, {"receiving 0 remote on"}, true},
		{"wanted again", [&] { UpdateReceiving(Remote, true); }, {}, {"receiving 0 remote on"}, true},
		{"closed changes nothing", [&] { Bound.NotifyParticipantAudioChannelClosed.Invoke(0, 0, RemoteText); }, {}, {}, true},
		{"unwanted", [&] { UpdateReceiving(Remote, false); }, {Unsub}, {"receiving 0 remote off"}, false},
		{"everyone on", [&] { UpdateReceiving(nullptr, true); }, {Sub}, {"receiving 0 all on"}, true},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(Step.Trace);
		Step.Fire();
		EXPECT_EQ(TakeSubscriptions(), Step.Requests);
		EXPECT_EQ(TakeHeard(), Step.Heard);
		// The flag is read from the room's own record, to show that it moves with the library's
		// answer and not with the wish.
		EXPECT_EQ(Guardian->Context->Participants.Find(Remote)->Get()->bAudioSubscribed, Step.bSubscribed);
	}

	const std::string NotFound = std::to_string(QNV_NotFound);
	// Naming someone outside the room is an error, unlike a wish for everyone, and the completion
	// still says whom it was about.
	UpdateReceiving(Third, true);
	EXPECT_EQ(TakeHeard(), std::vector<std::string>{"receiving " + NotFound + " third on"});
}

TEST_F(RTCAudioRoomTest, SubscriptionFailuresReachTheCompletionAndLeaveTheState)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	const LibRtc::FJoinConferenceOptions& Bound = Events(*Guardian);
	// Sent while the room has no other participants, so it acts as the setting for those who join
	// later.
	UpdateReceiving(nullptr, false);
	Arrive(*Guardian, {Remote, Third});
	for (QNV_ProductUserId Id : {Remote, Third})
	{
		Bound.NotifyParticipantAudioChannelOpened.Invoke(0, 0, ProductUserIdToString(Id));
	}
	EXPECT_TRUE(TakeSubscriptions().empty()) << "receiving off before they joined";
	TakeHeard();

	// Everyone on: the call completes once both answers came, with the last failure.
	FCapturedLogLines Log;
	// Keeps the answers back, so the test decides when and with what each one comes.
	OwnAudio().bHold = true;
	UpdateReceiving(nullptr, true);
	EXPECT_EQ(TakeSubscriptions().size(), 2u);
	EXPECT_TRUE(TakeHeard().empty());
	std::vector<LibRtc::FChannelCompletion> Held = std::move(OwnAudio().Held);
	// Emptied so that the single request held further down can be counted as one.
	OwnAudio().Held.clear();
	ASSERT_EQ(Held.size(), 2u);
	// The failure comes first and the success second, so a call that merely reported its latest
	// answer would wrongly complete with success.
	Held[0].Invoke(LibRtc::EResultCode::NotConnected);
	EXPECT_TRUE(TakeHeard().empty());
	Held[1].Invoke(LibRtc::EResultCode::Success);
	Held.clear();
	// Subscriptions map the library's code, NotConnected being 4007, where mute requests report a
	// fixed error.
	const std::string Mapped = std::to_string(MapLibRtcResult(4007));
	EXPECT_EQ(TakeHeard(), std::vector<std::string>{"receiving " + Mapped + " all on"});
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCAudio Failed to subscribe audio. ParticipantId=[")) << Log.Text();
	// One answer failed and one succeeded. The test counts instead of naming the subscribed
	// participant, so it does not rely on the order in which the room asked for them.
	int Subscribed = 0;
	for (QNV_ProductUserId Id : {Remote, Third})
	{
		Subscribed += Guardian->Context->Participants.Find(Id)->Get()->bAudioSubscribed ? 1 : 0;
	}
	EXPECT_EQ(Subscribed, 1);

	// A participant who leaves before the answer fails the call.
	UpdateReceiving(Remote, false);
	// Holding is still on, so the request waits and the participant can leave before its answer.
	ASSERT_EQ(OwnAudio().Held.size(), 1u);
	Conference(*Guardian).Description.NotifyParticipantsLeft.Invoke(0, 0, TArray<FString>{ProductUserIdToString(Remote)});
	// The library reports success, yet the call fails, because the participant is looked up again
	// when the answer arrives.
	OwnAudio().AnswerHeld(LibRtc::EResultCode::Success);
	EXPECT_EQ(TakeHeard().back(), "receiving " + std::to_string(QNV_UnexpectedError) + " remote off");
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCAudio Participant not found for audio unsubscribed. ParticipantId=[")) << Log.Text();
}

// The unmixed subscriber's view of one block: the participant and the samples.
struct FUnmixed
{
	std::vector<std::string> Who;
	std::vector<int16_t> Samples;
	// Frames per channel, so stereo samples number twice this.
	uint32_t FrameCount = 0;
	FNames Names;
};

void QNV_CALL OnUnmixed(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FUnmixed& Into = *static_cast<FUnmixed*>(Info->ClientData);
	Into.Who.push_back(Into.Names.Of(Info->ParticipantId));
	const QNV_RTCAudio_AudioBuffer& Buffer = *Info->Buffer;
	// The samples are interleaved, so frames times channels gives their count. They are copied
	// because the test compares them after the callback has returned.
	Into.Samples.assign(Buffer.Samples, Buffer.Samples + Buffer.FrameCount * Buffer.Channels);
	Into.FrameCount = Buffer.FrameCount;
}

TEST_F(RTCAudioRoomTest, UnmixedBlocksCarryTheParticipantsVolumeAndOnlyMembers)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	Arrive(*Guardian, {Remote});
	const FNames Names{User, Remote, Third};
	FUnmixed Seen;
	Seen.Names = Names;
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Options{1, User, "R", QNV_TRUE};
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &Options, &Seen, &OnUnmixed), 0u);

	// The values cover zero, odd numbers that show the rounding, numbers that overflow when
	// doubled, and both ends of the 16-bit range.
	const std::vector<int16_t> Input = {0, 1, -3, 1000, -1000, 20000, -20000, 32767, -32768, 7};
	struct FCase
	{
		float Volume;
		std::vector<int16_t> Expected;
	};
	// The gain is the volume divided by 50. At 100 it is 2, so 1000 becomes 2000 and 20000 would
	// be 40000 but stops at 32767. At 250 the result is the same as at 100, so the gain goes no
	// higher than 2. At 25 it is 0.5 and fractions are cut toward zero: -3 gives -1 and 7 gives 3.
	const FCase Cases[] = {
		{50.0f, Input},
		{100.0f, {0, 2, -6, 2000, -2000, 32767, -32768, 32767, -32768, 14}},
		{250.0f, {0, 2, -6, 2000, -2000, 32767, -32768, 32767, -32768, 14}},
		{25.0f, {0, 0, -1, 500, -500, 10000, -10000, 16383, -16384, 3}},
		{0.0f, std::vector<int16_t>(Input.size(), 0)},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Volume);
		{
			// The volumes are written under their lock, and the scope closes before the frame is
			// delivered, so the room's handler does not run while the test holds it.
			FRTCWriteScope Lock(Guardian->Context->VolumeLock);
			*Guardian->Context->ParticipantVolumes.Find(Remote) = Case.Volume;
		}
		// Starts each case from an empty view but keeps the names, without which the participant
		// could not be told.
		Seen = FUnmixed{{}, {}, 0, Names};
		LibRtc::FAudioFrame Frame;
		Frame.Data = Input.data();
		// Counts the samples of all channels: 10 samples in 2 channels reach the subscriber as 5
		// frames.
		Frame.SampleCount = static_cast<int32>(Input.size());
		Frame.SampleRate = 48000;
		Frame.Channels = 2;
		Events(*Guardian).NotifyAudioFrameReceived.Invoke(0, 0, ProductUserIdToString(Remote), Frame);
		EXPECT_EQ(Seen.Who, std::vector<std::string>{"remote"});
		EXPECT_EQ(Seen.FrameCount, 5u);
		EXPECT_EQ(Seen.Samples, Case.Expected);
	}

	Seen = FUnmixed{{}, {}, 0, Names};
	LibRtc::FAudioFrame Frame;
	Frame.Data = Input.data();
	Frame.SampleCount = static_cast<int32>(Input.size());
	Frame.SampleRate = 48000;
	Frame.Channels = 1;
	// Third never arrived, so the block is dropped before it reaches the subscriber.
	Events(*Guardian).NotifyAudioFrameReceived.Invoke(0, 0, ProductUserIdToString(Third), Frame);
	EXPECT_TRUE(Seen.Who.empty()) << "not a member of the room";
}

TEST_F(RTCAudioRoomTest, DeviceAndVolumeUpdatesReachTheRecorderAndRenderer)
{
	// Joined but not connected: these updates go to the recorder and renderer without a
	// conference.
	const TStrongPtr<FRTCRoomGuardian> Guardian = Joined();
	FCapturedLogLines Log;
	FRTCAudio& Room = *Guardian->Audio;
	// An empty id means the default device. It is passed on empty, and only the log spells it out
	// as {default_device}.
	Room.UpdateInput(FString(), false);
	Room.UpdateOutput(FString(u"speakers"));
	Room.UpdateInputVolume(70.0f);
	Room.UpdateOutputVolume(20.0f);
	Room.AudioDevicesChanged();
	// The expected order is part of the check: a device-list change tells the renderer first and
	// the recorder second.
	EXPECT_EQ(Owner->Trace, (std::vector<std::string>{"input  library", "output speakers", "volume 70", "output volume 20", "renderer devices",
								"recorder devices"}));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Log: RTCAudio UpdateInput. DeviceId=[{default_device}] PlatformAec=[Disabled] LocalProductUserId=["))
		<< Log.Text();
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Log: RTCAudio AudioDevicesChanged. LocalProductUserId=[")) << Log.Text();
}

// The five updates' refusals through the C interface.
struct FSeenVolume
{
	std::vector<std::string> Lines;
};

template <typename FInfo>
void QNV_CALL RecordVolume(const FInfo* Info)
{
	// For example "0 user R 100": result, whether a local user came back, room and volume, with a
	// dash for each null field.
	std::string Line = std::to_string(Info->ResultCode) + (Info->LocalUserId ? " user " : " - ") + (Info->RoomName ? Info->RoomName : "-");
	// Only the participant volume's info has this member. The test is made when the template is
	// instantiated, so the branch is dropped for the other infos instead of failing to compile.
	if constexpr (requires { Info->ParticipantId; })
	{
		Line += Info->ParticipantId ? " participant" : " -";
	}
	Line += " " + std::to_string(static_cast<int>(Info->Volume));
	static_cast<FSeenVolume*>(Info->ClientData)->Lines.push_back(Line);
}

TEST_F(RTCAudioRoomTest, TheUpdatesRefuseBadOptionsWithTheirResultsAndUsage)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = ConnectedWithInput();
	Arrive(*Guardian, {Remote});
	// A well-formed id that belongs to no local user here, so it passes the option checks and is
	// then not found.
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"99999999999999999999999999999999"));
	// An arbitrary value never obtained as an id, which the option checks must refuse without
	// taking it for a real one.
	const QNV_ProductUserId Bogus = reinterpret_cast<QNV_ProductUserId>(static_cast<uintptr_t>(0x1234));
	// Not a number compares false with both ends of a range, so a check written as "below 0 or
	// above 100" would let it through.
	const float NaN = std::numeric_limits<float>::quiet_NaN();
	const std::string Invalid = std::to_string(QNV_InvalidParameters);
	const std::string Version = std::to_string(QNV_IncompatibleVersion);
	const std::string NotFound = std::to_string(QNV_NotFound);
	struct FCase
	{
		const char* Trace;
		QNV_RTCAudio_UpdateSendingVolumeOptions Options;
		std::string Expected;
		bool bInvalidUsage;
	};
	// Both ends of 0 to 100 are accepted. A null room means every room, while an empty name is
	// refused. How much comes back depends on the refusal: a wrong version or volume keeps the
	// user, a bad user or empty room keeps nothing, and only the unknown room returns its name and
	// volume.
	const FCase Cases[] = {
		{"version", {2, User, "R", 10.0f}, Version + " user - 0", true},
		{"bad user", {1, Bogus, "R", 10.0f}, Invalid + " - - 0", true},
		{"empty room", {1, User, "", 10.0f}, Invalid + " - - 0", true},
		{"below range", {1, User, "R", -0.1f}, Invalid + " user - 0", true},
		{"above range", {1, User, "R", 100.1f}, Invalid + " user - 0", true},
		{"not a number", {1, User, "R", NaN}, Invalid + " user - 0", true},
		{"unknown user", {1, Stranger, "R", 10.0f}, NotFound + " user - 0", false},
		{"unknown room", {1, User, "S", 10.0f}, NotFound + " user S 10", false},
		{"zero", {1, User, "R", 0.0f}, "0 user R 0", false},
		{"hundred", {1, User, "R", 100.0f}, "0 user R 100", false},
		{"every room", {1, User, nullptr, 60.0f}, "0 user - 60", false},
	};
	uint32 Refused = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		FCapturedLogLines Log;
		FSeenVolume Seen;
		QNV_RTCAudio_UpdateSendingVolume(Audio, &Case.Options, &Seen, &RecordVolume<QNV_RTCAudio_UpdateSendingVolumeCallbackInfo>);
		EXPECT_EQ(Seen.Lines, std::vector<std::string>{Case.Expected});
		// Wrong options count as invalid usage but an unknown user or room does not, so the total
		// stops at 6 after the first six cases.
		Refused += Case.bInvalidUsage ? 1 : 0;
		EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_UpdateSendingVolume"), Refused);
		if (Case.Options.ApiVersion != 1)
		{
			EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Error: Incompatible QNV_RTCAudio_UpdateSendingVolume version specified (2)")) << Log.Text();
		}
	}
	const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
	EXPECT_EQ(Local->InputVolume, 60.0f) << "only the update without a room is stored";

	// The other four share the checks; one refusal of each kind that differs.
	FSeenVolume Seen;
	const QNV_RTCAudio_UpdateReceivingVolumeOptions Output{1, User, nullptr, 30.0f};
	QNV_RTCAudio_UpdateReceivingVolume(Audio, &Output, &Seen, &RecordVolume<QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo>);
	// These differ from the sending volume in two ways: the room is required, so null is refused,
	// and a null participant means everyone in the room.
	const QNV_RTCAudio_UpdateParticipantVolumeOptions ParticipantCases[] = {
		{1, User, "R", Remote, 80.0f}, {1, User, "R", Third, 80.0f}, {1, User, "R", Bogus, 80.0f}, {1, User, nullptr, Remote, 80.0f},
		{1, User, "R", Remote, NaN}, {1, User, "R", nullptr, 40.0f}, {1, User, "S", nullptr, 40.0f}};
	for (const QNV_RTCAudio_UpdateParticipantVolumeOptions& Options : ParticipantCases)
	{
		QNV_RTCAudio_UpdateParticipantVolume(Audio, &Options, &Seen, &RecordVolume<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>);
	}
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"0 user - 30", "0 user R participant 80", NotFound + " user R participant 80",
							  Invalid + " - - - 0", Invalid + " - - - 0", Invalid + " user - - 0", "0 user R - 40", NotFound + " user S - 40"}));
	EXPECT_EQ(Local->OutputVolume, 30.0f);
	// Only accepted updates arrive: three input volumes from the cases above and one output
	// volume. Participant volumes never go to the renderer; the room keeps them itself.
	EXPECT_EQ(Owner->Trace, (std::vector<std::string>{"volume 0", "volume 100", "volume 60", "output volume 30"}));
	// The 80 set for this participant alone was replaced by the later 40 for everyone, which also
	// became the default below.
	EXPECT_EQ(*Guardian->Context->ParticipantVolumes.Find(Remote), 40.0f);
	EXPECT_EQ(Guardian->Context->DefaultParticipantVolume, 40.0f);
	// The three are the bogus participant, the null room and the value that is not a number; the
	// two that were not found do not count.
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_UpdateParticipantVolume"), 3u);

	const QNV_RTCAudio_UpdateSendingOptions SendingCases[] = {
		{2, User, "R", QNV_RTCAS_Disabled}, {1, User, nullptr, QNV_RTCAS_Disabled}, {1, Stranger, "R", QNV_RTCAS_Disabled}, {1, User, "S", QNV_RTCAS_Disabled}};
	// Clears what the connection left behind, so the checks after the refusals see nothing else.
	TakeMutes();
	TakeHeard();
	for (const QNV_RTCAudio_UpdateSendingOptions& Options : SendingCases)
	{
		QNV_RTCAudio_UpdateSending(Audio, &Options, &Heard, &OnSending);
	}
	// Without a callback there is no one to answer, so this call adds no line to those expected
	// below.
	QNV_RTCAudio_UpdateSending(Audio, &SendingCases[0], &Heard, nullptr);
	// Null options are still answered through the callback, with an invalid-parameters result and
	// no user or room.
	QNV_RTCAudio_UpdateSending(Audio, nullptr, &Heard, &OnSending);
	EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"sending " + Version + " 0 user -", "sending " + Invalid + " 0 - -", "sending " + NotFound + " 0 user -",
							   "sending " + NotFound + " 0 - -", "sending " + Invalid + " 0 - -"}));
	EXPECT_TRUE(TakeMutes().empty());
	EXPECT_EQ(Guardian->Audio->SendingStatus, QNV_RTCAS_Enabled) << "no refusal changes the status";
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_UpdateSending"), 2u);

	// Both ask for receiving on, yet the refusals read "all off", because they return neither the
	// participant nor the requested setting.
	const QNV_RTCAudio_UpdateReceivingOptions ReceivingCases[] = {{1, User, "R", Bogus, QNV_TRUE}, {1, User, "S", nullptr, QNV_TRUE}};
	for (const QNV_RTCAudio_UpdateReceivingOptions& Options : ReceivingCases)
	{
		QNV_RTCAudio_UpdateReceiving(Audio, &Options, &Heard, &OnReceiving);
	}
	EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"receiving " + Invalid + " all off", "receiving " + NotFound + " all off"}));
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_UpdateReceiving"), 1u);
}
} // namespace

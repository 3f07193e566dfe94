/*
 * Carries one voice room through its join, its connected phase and its closing. Join stores the
 * caller's callback in PendingJoin, binds weakly held handlers to the conference's events and
 * hands everything to the library. ConferenceConnected later answers that callback, announces the
 * local user and asks for the own audio channel. Tick then keeps the statistics coming, with
 * bStatsPending and LastStatsTime deciding when the next request is due. Context must be set
 * before Join or Tick runs, and Self as well, since the handlers reach the room through it.
 */
#include "RTCRoom.h"

#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConnectionManager.h"
#include "Conferences/StatisticsReport.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/GlobalId.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "RTCLockScopes.h"
#include "RTCPlatform.h"
#include "RTCResults.h"
#include "RTCRoomLibRtc.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// How often a connected room asks for its conference's statistics, in seconds.
constexpr double StatisticsPeriod = 5.0;

// Takes a switch in its negative sense, so a true DisableDtx prints "Disabled"; EnabledWord in the
// header takes the positive sense.
const TCHAR* DisabledWord(bool bDisabled)
{
	return bDisabled ? u"Disabled" : u"Enabled";
}

// Binds one of the room's conference handlers: the library passes the conference's key first,
// which the room does not need; a room that is gone hears nothing.
// The same for the room audio's handlers.
template <typename... TArgs>
TCallable<void(uint64, uint64, TArgs...)> BindAudio(const TWeakRef<FRTCAudio>& Weak, void (FRTCAudio::*Handler)(TArgs...))
{
	// TArgs is deduced from the handler's signature, so a const FString& parameter stays a
	// reference and is not copied. The strong pointer keeps the audio part alive until the handler
	// returns.
	return TCallable<void(uint64, uint64, TArgs...)>([Weak, Handler](uint64, uint64, TArgs... Args) {
		if (const TStrongPtr<FRTCAudio> Audio = Weak.Acquire())
		{
			(Audio.Get()->*Handler)(Args...);
		}
	});
}

template <typename... TArgs>
TCallable<void(uint64, uint64, TArgs...)> BindRoom(const TWeakRef<FRTCRoom>& Weak, void (FRTCRoom::*Handler)(TArgs...))
{
	return TCallable<void(uint64, uint64, TArgs...)>([Weak, Handler](uint64, uint64, TArgs... Args) {
		if (const TStrongPtr<FRTCRoom> Room = Weak.Acquire())
		{
			(Room.Get()->*Handler)(Args...);
		}
	});
}

// "Disabled" 0, "Smooth" 1, "Phased" 2, compared without case; anything else disables.
int32 MigrationModeOf(const FString& Mode)
{
	if (FGenericWidePlatformString::CompareIgnoreCase(*Mode, u"Smooth") == 0)
	{
		return 1;
	}
	if (FGenericWidePlatformString::CompareIgnoreCase(*Mode, u"Phased") == 0)
	{
		return 2;
	}
	return 0;
}

// The pieces between commas, the empty ones dropped; blanks stay part of a name.
TArray<FString> SplitCodecs(const FString& Codecs)
{
	TArray<FString> Out;
	const TCHAR* Text = *Codecs;
	const int32 Length = Codecs.Len();
	int32 Start = 0;
	// Runs one step past the last character so that the final piece is added without a trailing
	// comma. "VP8,,H264" gives (0, 3) at index 3, nothing at index 4 because Start is 4 too, and
	// (5, 4) at index 9. An empty text gives an empty list.
	for (int32 Index = 0; Index <= Length; ++Index)
	{
		if (Index == Length || Text[Index] == u',')
		{
			if (Index > Start)
			{
				Out.Add(FString(Text + Start, Index - Start));
			}
			Start = Index + 1;
		}
	}
	return Out;
}

// Turns a setting of 0 into "not set": a bitrate of 0 passes no limit to the library, while 300 is
// passed as 300.
TMaybe<int32> SetUnlessZero(int32 Value)
{
	return Value != 0 ? TMaybe<int32>(Value) : TMaybe<int32>();
}

// Whether the room audio leaves echo cancellation to the library: switching allowed, the
// library's kind may be switched and is the one applied.
bool UsesLibraryEchoCancellation(const FRTCAudio& Audio)
{
	const FRTCEchoCancellation& Echo = Audio.EchoCancellation;
	// With the header's defaults (switching on, KindsMask 3, AppliedKind 2) this is false: 3 & 1
	// is 1, but the device's kind is the one applied.
	return Echo.bSwitchingEnabled && (Echo.KindsMask & 1) != 0 && Echo.AppliedKind == 1;
}
} // namespace

// The proxies only store the address of the room audio, so handing them *this during construction
// is fine. Both start without a recorder or renderer and forward nothing until they are given one.
// A true argument makes UsesLibraryEchoCancellation false whatever the kinds say.
FRTCAudio::FRTCAudio(bool bDisableEchoCancelation)
	: Recorder(MakeStrong<RTCAudioHelper::FAudioRecorderProxy>(*this))
	, Renderer(MakeStrong<RTCAudioHelper::FAudioRendererProxy>(*this))
{
	EchoCancellation.bSwitchingEnabled = !bDisableEchoCancelation;
}

FRTCRoom::~FRTCRoom()
{
	// Close dereferences Context, so a room that never received one skips it.
	if (Context)
	{
		Close();
	}
}

// The clock of the statistics period: the metrics record's time when there is one, else the
// monotonic clock. LastStatsTime and HasDueWork both read it here, so that their difference is
// taken on one clock.
double FRTCRoom::Now() const
{
	return Context && Context->Analytics ? Context->Analytics->CurrentTime() : MonotonicSeconds();
}

bool FRTCRoom::HasZelkAccount() const
{
	return IsValidZelkAccountId(ZelkAccountId);
}

void FRTCRoom::CompleteJoin(QNV_RTC_OnJoinRoomCallback Completion, void* ClientData, QNV_EResult Result) const
{
	if (!Completion)
	{
		return;
	}
	// Info.RoomName points into this local buffer, so the text is valid only while the callback
	// runs; an application that needs it later must copy it.
	const FWideToUtf8 RoomNameText(*Context->RoomName);
	QNV_RTC_JoinRoomCallbackInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.LocalUserId = Context->LocalUserId;
	Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
	Completion(&Info);
}

// Returns without a result of its own: each refusal goes through Completion before this returns,
// and an accepted join is answered by a later conference event. The metrics record is filled only
// after the library accepts, so a refused attempt leaves it as it was.
void FRTCRoom::Join(const FString& ClientBaseUrl, const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags,
	bool bManualAudioInput, bool bManualAudioOutput, void* ClientData, QNV_RTC_OnJoinRoomCallback Completion)
{
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::Join");
	FRTCRoomContext& Room = *Context;
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom JoinRoom. MsUrl=[%s] %s Aec=[%s] Ns=[%s] Agc=[%s] Dtx=[%s]", *RedactUrlForLog(*ClientBaseUrl),
		*Room.LogContext, DisabledWord(*Settings.DisableEchoCancelation), DisabledWord(*Settings.DisableNoiseSupression),
		DisabledWord(*Settings.DisableAutoGainControl), DisabledWord(*Settings.DisableDtx));
	// The refused caller gets its own ClientData back, and the join already in PendingJoin stays
	// untouched.
	if (IsJoinPending())
	{
		CompleteJoin(Completion, ClientData, QNV_AlreadyPending);
		return;
	}
	if (Room.bConferenceConnected)
	{
		CompleteJoin(Completion, ClientData, QNV_InvalidRequest);
		return;
	}
	// Stored before the library is asked, because ConferenceConnected answers a join only when it
	// finds one here. The null is the leave callback, which a join does not use.
	PendingJoin = FRTCPendingCompletion{ClientData, Completion, nullptr};
	// An invalid ParticipantId falls back to the local user's id. The two may differ: the library
	// is given this id, while CompleteJoin reports LocalUserId.
	Room.OwnParticipant->ParticipantId = IsValidProductUserId(ParticipantId) ? ParticipantId : Room.LocalUserId;

	// The data, transcription and video events (28 to 35, 38 to 43) belong to those parts.
	LibRtc::FJoinConferenceOptions Description;
	Description.OwnParticipantId = ProductUserIdToString(Room.OwnParticipant->ParticipantId);
	Description.NotifyConnectionEstablished = BindRoom(Self, &FRTCRoom::ConferenceConnected);
	Description.NotifyConnectionTerminated = BindRoom(Self, &FRTCRoom::ConferenceDisconnected);
	Description.NotifyError = BindRoom(Self, &FRTCRoom::ConferenceError);
	// Written out instead of using BindRoom because the event carries two strings and the handler
	// takes only the new URL.
	Description.NotifyMigrationStarted = TCallable<void(uint64, uint64, const FString&, const FString&)>(
		[Weak = Self](uint64, uint64, const FString& NewUrl, const FString&) {
			if (const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire())
			{
				Pinned->OnConferenceMigrationStarted(NewUrl);
			}
		});
	Description.NotifyMigrationFinished = BindRoom(Self, &FRTCRoom::OnConferenceMigrationFinished);
	// The request is only logged: left unaccepted, the library reconnects by itself.
	Description.NotifyForceReconnectRequested = TCallable<void(uint64, uint64, bool&)>([Weak = Self](uint64, uint64, bool&) {
		if (const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire())
		{
			Pinned->OnConferenceForceReconnectRequested();
		}
	});
	Description.NotifyAudioSendingStateChanged = BindRoom(Self, &FRTCRoom::OnConnectionState);
	Description.NotifyReconnectionStarted = BindRoom(Self, &FRTCRoom::OnConferenceReconnectionStarted);
	Description.NotifyReconnectionFinished = BindRoom(Self, &FRTCRoom::OnConferenceReconnectionFinished);
	Description.NotifySignalingConnected = BindRoom(Self, &FRTCRoom::OnConferenceSignalingConnectionEstablished);
	Description.NotifyParticipantsJoined = BindRoom(Self, &FRTCRoom::ParticipantsConnected);
	Description.NotifyParticipantsLeft = BindRoom(Self, &FRTCRoom::ParticipantsDisconnected);
	Description.NotifyOwnVideoChannelFailed = BindRoom(Self, &FRTCRoom::OwnVideoFailed);
	Description.NotifyOwnVideoMuteChangedRemotely = BindRoom(Self, &FRTCRoom::OwnVideoMuteStateRemotelyChanged);

	// The recorder and renderer are replaced before JoinConference, so that the new conference's
	// push and pop events find the kinds this call asked for.
	Room.Audio->UseTransferKinds(bManualAudioInput, bManualAudioOutput, Platform);
	const TWeakRef<FRTCAudio> Audio = Room.Audio->Self;
	Description.NotifyOwnAudioChannelFailed = BindAudio(Audio, &FRTCAudio::OwnAudioFailed);
	Description.NotifyOwnAudioMuteChangedRemotely = BindAudio(Audio, &FRTCAudio::OwnAudioMuteStateRemotelyChanged);
	Description.NotifyUserSpeakingChanged = BindAudio(Audio, &FRTCAudio::UserSpeaking);
	Description.NotifyParticipantAudioChannelFailed = BindAudio(Audio, &FRTCAudio::ParticipantAudioFailed);
	Description.NotifyParticipantAudioChannelOpened = BindAudio(Audio, &FRTCAudio::ParticipantAudioOpened);
	Description.NotifyParticipantAudioChannelClosed = BindAudio(Audio, &FRTCAudio::ParticipantAudioClosed);
	Description.NotifyParticipantAudioMuteChanged = BindAudio(Audio, &FRTCAudio::ParticipantAudioMuteStateChanged);
	Description.NotifyParticipantSpeakingChanged = BindAudio(Audio, &FRTCAudio::ParticipantSpeaking);
	Description.NotifyPushAudioStarted = BindAudio(Audio, &FRTCAudio::PushAudioStarted);
	Description.NotifyPushAudioStopped = BindAudio(Audio, &FRTCAudio::PushAudioStopped);
	Description.NotifyPopAudioStarted = BindAudio(Audio, &FRTCAudio::PopAudioStarted);
	Description.NotifyPopAudioStopped = BindAudio(Audio, &FRTCAudio::PopAudioStopped);
	// On a library audio thread: the room audio is reached weakly, and a gone one hears nothing.
	Description.NotifyAudioFrameReceived = TCallable<void(uint64, uint64, const FString&, const LibRtc::FAudioFrame&)>(
		[Audio](uint64, uint64, const FString& ParticipantId, const LibRtc::FAudioFrame& Frame) {
			if (const TStrongPtr<FRTCAudio> Pinned = Audio.Acquire())
			{
				Pinned->AudioUnmixedOutput(ParticipantId, Frame);
			}
		});
	// Adds the data, transcription and video handlers to the same Description, so it has to run
	// before JoinConference receives it.
	BindChannelEvents(Description, Room);

	LibRtc::FJoinConferenceSettings Options;
	Options.Name = Room.RoomName;
	Options.MediaServerUrl = ClientBaseUrl;
	Options.Ticket = ParticipantToken;
	Options.AecMode = UsesLibraryEchoCancellation(*Room.Audio) ? 1 : 0;
	Options.AgcMode = 0;
	Options.NsMode = 0;
	// Only the lowest bit of Flags counts: 5 gives 1, 4 gives 0.
	Options.EchoMode = static_cast<uint8>(Flags & 1u);
	Options.bDtx = !*Settings.DisableDtx;
	// A room joins without data and video, and nothing turns them on again (but a test's switch).
	Options.bDataEnabled = RoomDataAtJoinForTesting().load();
	// The data part keeps the same switch as the conference options, as its channels are used only
	// while it is on.
	Room.Data->bDataEnabled = Options.bDataEnabled;
	Options.bDataChannelReliable = *Settings.ReliableDataChannel;
	Options.bVideoEnabled = false;
	Room.Video->bVideoEnabled = false;
	Options.VideoWidth = *Settings.VideoWidth;
	Options.VideoHeight = *Settings.VideoHeight;
	Options.VideoContentKind = Room.OwnParticipant->ScreencastState == 1 ? 1 : 0;
	Options.VideoBitrateLimits[0] = SetUnlessZero(*Settings.VideoStartBitrateKbps);
	Options.VideoBitrateLimits[1] = SetUnlessZero(*Settings.VideoMinBitrateKbps);
	Options.VideoBitrateLimits[2] = SetUnlessZero(*Settings.VideoMaxBitrateKbps);
	Options.VideoCodecs = SplitCodecs(*Settings.VideoCodecsEnabled);
	Options.MigrationMode = MigrationModeOf(*Settings.MigrationMode);
	Options.bReservedAudioStreams = !*Settings.DisableReservedAudioStreams;
	Options.ReservedAudioStreamsMaxPoolSize = *Settings.ReservedAudioStreamsMaxPoolSize;

	// A bad session keeps its own code and skips the service lookup; a missing service becomes
	// NotInitialized. Both end in the refusal below.
	LibRtc::EResultCode Result = CheckLibRtcSession(Room.SessionId);
	if (Result == LibRtc::EResultCode::Success)
	{
		const TStrongPtr<LibRtc::FConnectionManager> Connections = LibRtc::GetService<LibRtc::FConnectionManager>();
		Result = Connections ? Connections->JoinConference(Room.SessionId, Room.ConferenceId, Description, Options)
							 : LibRtc::EResultCode::NotInitialized;
	}
	if (Result != LibRtc::EResultCode::Success)
	{
		// Whatever the library said, the application hears one result for a join that never started.
		const FRTCPendingCompletion Refused = std::exchange(PendingJoin, FRTCPendingCompletion{});
		// PendingJoin is already empty here, so a callback that calls Join again gets past the
		// pending check.
		CompleteJoin(Refused.Join, Refused.ClientData, QNV_UnexpectedError);
		return;
	}

	RefreshConnectionInfo();
	FRTCAnalytics& Metrics = *Room.Analytics;
	Metrics.ConnectionAttemptId = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex36Hyphenated);
	Metrics.ClientBaseUrl = ClientBaseUrl;
	// ConferenceConnected subtracts this from the same clock: a start at 100.0 and a connection at
	// 101.5 give a ConnectionTime of 1.5.
	Metrics.JoinStartTime = Metrics.CurrentTime();
	Metrics.RoomName = Room.RoomName;
	Metrics.RecordConnecting(Settings);
	// The listeners are added only after an accepted join, and only for a local user with a valid
	// account; Close takes them off.
	if (HasZelkAccount())
	{
		AddBlockListListeners();
	}
}

// Region stays unset when the session check fails, the service is missing or the answer holds a
// result code instead of facts. SetRegionName is called in each of these cases too, with the unset
// value.
void FRTCRoom::RefreshConnectionInfo()
{
	FRTCRoomContext& Room = *Context;
	TMaybe<FString> Region;
	if (CheckLibRtcSession(Room.SessionId) == LibRtc::EResultCode::Success)
	{
		if (const TStrongPtr<LibRtc::FConnectionManager> Connections = LibRtc::GetService<LibRtc::FConnectionManager>())
		{
			const TOneOf<LibRtc::FConferenceEndInfo, LibRtc::EResultCode> Info =
				Connections->GetConferenceEndInfo(Room.SessionId, Room.ConferenceId);
			if (const LibRtc::FConferenceEndInfo* Facts = Info.GetIf<0>())
			{
				Region = Facts->RegionName;
			}
		}
	}
	Room.Analytics->SetRegionName(Region);
}

void FRTCRoom::RequestConferenceStatistics(TCallable<void(uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport>)> Answer)
{
	const FRTCRoomContext& Room = *Context;
	if (CheckLibRtcSession(Room.SessionId) != LibRtc::EResultCode::Success)
	{
		return;
	}
	if (const TStrongPtr<LibRtc::FConferenceManager> Conferences = LibRtc::GetService<LibRtc::FConferenceManager>())
	{
		// Answer is moved into the callable because the library's reply can come after this
		// function has returned. The wrapper converts the library's report type, so callers see
		// only IStatisticsReport.
		Conferences->GetConferenceStats(Room.SessionId, Room.ConferenceId,
			LibRtc::FConferenceStatsCallable(
				[Reader = std::move(Answer)](uint64 SessionId, uint64 ConferenceId, TStrongPtr<LibRtc::FRtcpStatsReport> Report) {
					Reader.Invoke(SessionId, ConferenceId, ToStatisticsReport(Report));
				}));
	}
}

// Runs for the first connection and again after a reconnection or migration. The part above the
// IsJoinPending check is repeated each time; the part below it runs once per answered join.
void FRTCRoom::ConferenceConnected()
{
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::ConferenceConnected");
	FRTCRoomContext& Room = *Context;
	// Set before the application is called, so that a Join made from its callback is answered with
	// QNV_InvalidRequest.
	Room.bConferenceConnected = true;
	RefreshConnectionInfo();
	FRTCAnalytics& Metrics = *Room.Analytics;
	Metrics.ConnectionTime = Metrics.CurrentTime() - Metrics.JoinStartTime;

	// Set before the request: set afterwards, it would overwrite the false of an answer that came
	// at once, and Tick would ask no more.
	bStatsPending = true;
	LastStatsTime = Now();
	RequestConferenceStatistics(TCallable<void(uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport>)>(
		[Weak = Self](uint64 SessionId, uint64 ConferenceId, TStrongPtr<LibRtc::IStatisticsReport> Report) {
			const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire();
			if (!Pinned)
			{
				return;
			}
			TMaybe<LibRtc::FConferenceEndInfo> Facts;
			if (CheckLibRtcSession(SessionId) == LibRtc::EResultCode::Success)
			{
				if (const TStrongPtr<LibRtc::FConnectionManager> Connections = LibRtc::GetService<LibRtc::FConnectionManager>())
				{
					const TOneOf<LibRtc::FConferenceEndInfo, LibRtc::EResultCode> Info = Connections->GetConferenceEndInfo(SessionId, ConferenceId);
					if (const LibRtc::FConferenceEndInfo* Found = Info.GetIf<0>())
					{
						// Copied out because Info ends with this block, while RecordConnected
						// needs the facts below.
						Facts = *Found;
					}
				}
			}
			// Either pointer may be null. Both point into objects held by this callback, the
			// report and the local Facts, and so last for the call.
			Pinned->Context->Analytics->RecordConnected(Report ? &Report->IceCandidate : nullptr, Facts.HasValue() ? &Facts.Get() : nullptr);
			Pinned->bStatsPending = false;
		}));

	// A connection after a reconnection or a migration: the join was answered already.
	if (!IsJoinPending())
	{
		return;
	}
	// Emptied before the callback runs, so that a later connection event cannot answer the same
	// join twice.
	const FRTCPendingCompletion Joined = std::exchange(PendingJoin, FRTCPendingCompletion{});
	// The application hears the join's success first, then the local user's own Joined status and
	// the audio and video updates.
	CompleteJoin(Joined.Join, Joined.ClientData, QNV_Success);

	QNV_RTC_ParticipantStatusChangedCallbackInfo Own{};
	Own.ParticipantId = Room.OwnParticipant->ParticipantId;
	Own.ParticipantStatus = QNV_RTCPS_Joined;
	Own.bParticipantInBlocklist = QNV_FALSE;
	NotifyParticipantStatus(Own);
	Room.Audio->NotifyParticipantUpdated(*Room.OwnParticipant);
	Room.Video->NotifyParticipantUpdated(*Room.OwnParticipant);
	Room.Audio->PopulateDeviceInfo();

	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Publish request to own audio channel has been created. %s", *Room.LogContext);
	// Application callbacks have run since the flag was set, so the connection and the session are
	// tested again. With KindsMask 3 and AppliedKind 2 the library is still called, and told
	// false: its own cancellation is switched off explicitly.
	if ((Room.Audio->EchoCancellation.KindsMask & 1) != 0 && Room.bConferenceConnected &&
		CheckLibRtcSession(Room.SessionId) == LibRtc::EResultCode::Success)
	{
		// The switch has no answer; a conference that is gone or broken is the library's to log.
		if (const TStrongPtr<LibRtc::FAudioChannelManager> Audio = LibRtc::GetService<LibRtc::FAudioChannelManager>())
		{
			Audio->UpdateAEC(Room.SessionId, Room.ConferenceId, UsesLibraryEchoCancellation(*Room.Audio));
		}
	}
	const TStrongPtr<LibRtc::FAudioChannel> OwnAudio = LibRtc::GetService<LibRtc::FAudioChannel>();
	// One callable serves both outcomes: the library's answer to the publish and the failure
	// reported just below, so OwnAudioPublished handles them alike.
	LibRtc::FChannelCompletion Published([Weak = Room.Audio->Self](LibRtc::EResultCode Result) {
		if (const TStrongPtr<FRTCAudio> Pinned = Weak.Acquire())
		{
			Pinned->OwnAudioPublished(static_cast<int32>(Result));
		}
	});
	const LibRtc::EResultCode Ready = CheckLibRtcSession(Room.SessionId);
	if (Ready != LibRtc::EResultCode::Success || !OwnAudio)
	{
		// The session's code takes precedence over a missing service, which is reported as
		// NotInitialized. The return also skips the data channel.
		Published.Invoke(Ready != LibRtc::EResultCode::Success ? Ready : LibRtc::EResultCode::NotInitialized);
		return;
	}
	// Published muted: the room's mute state is applied once the channel is open.
	OwnAudio->OpenOwnChannel(std::move(Published), Room.SessionId, Room.ConferenceId, true);
	if (Room.Data->ShouldPublish())
	{
		Room.Data->PublishOwnDataChannel(FRTCData::FCompletion([](QNV_EResult) {}));
	}
}

// The comparison is strict: after a request at 10.0 nothing is due at 15.0, but it is at 15.1. An
// unanswered request holds back the next one, so two never overlap.
bool FRTCRoom::HasDueWork() const
{
	return Context->bConferenceConnected && !bStatsPending && Now() - LastStatsTime > StatisticsPeriod;
}

void FRTCRoom::Tick()
{
	if (!HasDueWork())
	{
		return;
	}
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::PeriodicMetricsUpdate");
	bStatsPending = true;
	// The period counts from the request, not from its answer. A request made at 20 and answered
	// at 27 is followed by another on the next tick, since 7 is more than 5.
	LastStatsTime = Now();
	RequestConferenceStatistics(TCallable<void(uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport>)>(
		[Weak = Self](uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport> Report) {
			if (const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire())
			{
				Pinned->Context->Analytics->MergeStatistics(Report.Get());
				Pinned->bStatsPending = false;
			}
		}));
}

// The own participant's record is kept and only its channel flags are reset, because Join writes
// the participant's id into it without creating one.
void FRTCRoom::Close()
{
	FRTCRoomContext& Room = *Context;
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Close. %s", *Room.LogContext);
	Room.OwnParticipant->bAudioAvailable = false;
	Room.OwnParticipant->bDataAvailable = false;
	Room.OwnParticipant->bVideoAvailable = false;
	Room.Participants.Clear();
	{
		// Library threads read this set and the volumes below, hence the write locks; Participants
		// belongs to the ticking thread and needs none. Each lock has its own block, so the two
		// are never held together here.
		FRTCWriteScope Lock(Room.ParticipantSetLock);
		Room.ParticipantSet.Clear();
	}
	{
		FRTCWriteScope Lock(Room.VolumeLock);
		Room.ParticipantVolumes.Clear();
	}
	RemoveBlockListListeners();
}
} // namespace Zelk::Farlink

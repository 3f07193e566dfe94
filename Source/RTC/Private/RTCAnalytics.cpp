/*
 * Gathers the figures of one room connection and writes them as analytics events. MergeStatistics
 * folds each periodic report into the per-stream records, and the Record methods turn the current
 * state into attributes and pass them through RecordRTCEvent, which drops the event when the
 * platform or its analytics is gone or disabled. A stream's metrics are written when it leaves the
 * report or when the room disconnects. Reset empties the record, so it must come after
 * RecordDisconnected, which still reads the streams and counters.
 */
#include "RTCAnalytics.h"

#include "Conferences/ConferenceEndInfo.h"
#include "Containers/ArrayView.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "RTCAnalyticsEvents.h"
#include "RTCPlatform.h"
#include "String/StringFormatter.h"

#include <algorithm>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
// Below this an active duration counts as none: no rate is derived from it.
constexpr double ShortestActiveDuration = 9.99999993922529e-9;
// Upper bound in bits per second for the rates Bitrate returns, so a burst over a very short
// active time cannot report an absurd figure.
constexpr int64 HighestBitrate = 50000000;

// Every T gets its own static, so each handler class draws one id on its first call and keeps it
// for the life of the process. The numbers depend on which class asks first and must not be stored
// or compared between runs.
template <typename T>
int32 TakeTypeId()
{
	static const int32 Id = IAnalyticsComponent::NewProviderTypeId();
	return Id;
}

// Average rate over the active time, cut to a whole number: 125000 bytes over 10 seconds give
// 125000 * 8 / 10 = 100000. A negative result becomes 0.
int64 Bitrate(int64 Bytes, double ActiveDuration)
{
	if (std::fabs(ActiveDuration) <= ShortestActiveDuration)
	{
		return 0;
	}
	return std::clamp<int64>(static_cast<int64>(static_cast<double>(Bytes) * 8.0 / ActiveDuration), 0, HighestBitrate);
}

// Sums the closed spans and the one still open. FirstSeen 0 means that no span is open: with 10
// seconds accumulated and a span open since 100, the result at 105 is 15, and without the open
// span it is 10.
double ActiveDuration(double Accumulated, double FirstSeen, double Now)
{
	return Accumulated + (FirstSeen != 0.0 ? Now - FirstSeen : 0.0);
}

// The candidate-usage texts and the signalling service's kind; without facts, "Empty" and
// "MediaServer".
void AppendConnectionFacts(TArray<FEventAttribute>& Out, const LibRtc::FConferenceEndInfo* Info)
{
	// An empty maybe stands in for each status when Info is null, so the event keeps the same set
	// of attributes either way.
	const TMaybe<LibRtc::ECandidateStatus> None;
	Out.Add(FEventAttribute(FString(u"ResolvedDNSNameAsIceCandidate"), LibRtc::CandidateStatusName(Info ? Info->LocalPeerAddressStatus : None)));
	Out.Add(FEventAttribute(FString(u"IPv4AsIceCandidate"), LibRtc::CandidateStatusName(Info ? Info->MediaServerIpv4Status : None)));
	Out.Add(FEventAttribute(FString(u"IPv6AsIceCandidate"), LibRtc::CandidateStatusName(Info ? Info->MediaServerIpv6Status : None)));
	Out.Add(FEventAttribute(FString(u"SignalingServiceType"), !Info || Info->bUseLocalPeerAddress ? u"MediaServer" : u"SignalingServer"));
}

// The common recording steps of every RTC event: the handler of THandler's class (made on first
// use), the five common attributes (Duration 0 for Connecting), the event's own, then the
// handler's chain.
template <typename THandler, typename TFill>
void RecordRTCEvent(const FRTCAnalytics& Record, double Now, bool bZeroDuration, TFill&& FillOwn)
{
	// Any link of this chain may be gone, and then the event is dropped without a word. Component
	// must stay in scope to the end, as Analytics is a raw pointer into what it holds.
	const TStrongPtr<IRTCPlatform> Wrapper = Record.RTCPlatformWeak.Acquire();
	const TStrongPtr<IPlatformInterface> Platform = Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>();
	const TStrongPtr<IComponent> Component = Platform ? Platform->GetAnalytics() : TStrongPtr<IComponent>();
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
	if (!Analytics || !Analytics->IsPhaseEnabled(2))
	{
		return;
	}
	// The handler is looked up only after the phase check, so none is created while that phase is
	// disabled. Its name is then needed for the check of the single event.
	const TStrongPtr<FAnalyticsSinkBase> Handler = FindOrCreateRtcHandler<THandler>(*Analytics, Platform);
	if (!Analytics->IsEventEnabled(Handler->GetName()))
	{
		return;
	}
	TArray<FEventAttribute> Attributes;
	Attributes.Reserve(Handler->GetAttributeCount());
	Attributes.Add(FEventAttribute(FString(u"Duration"), bZeroDuration ? 0.0 : Now - Record.JoinStartTime));
	Attributes.Add(FEventAttribute(FString(u"ClientBaseUrl"), Record.ClientBaseUrl));
	Attributes.Add(FEventAttribute(FString(u"RegionName"), Record.RegionName));
	Attributes.Add(FEventAttribute(FString(u"RoomName"), Record.RoomName));
	Attributes.Add(FEventAttribute(FString(u"SessionId"), Record.ConnectionAttemptId));
	// FillOwn runs here, inside the call, and only for an enabled event. That is why the callers'
	// lambdas may capture their locals by reference.
	FillOwn(Attributes);
	Handler->AppendAttributes(Attributes);
	Analytics->RecordEvent(Handler->GetName(), Attributes, true, static_cast<int32>(Handler->GetRoutes()));
}
} // namespace

// Returns null when the frame is null, is not a full platform interface, or has no analytics
// component. The strong pointer is released on return, so the caller gets no ownership and must
// rely on the platform keeping the component alive.
IAnalyticsComponent* AnalyticsOfFrame(const TStrongPtr<IPlatformFrame>& Platform)
{
	const IPlatformInterface* Sdk = dynamic_cast<const IPlatformInterface*>(Platform.Get());
	if (!Sdk)
	{
		return nullptr;
	}
	const TStrongPtr<IComponent> Component = Sdk->GetAnalytics();
	// The client outlives its handlers: it holds them.
	return dynamic_cast<IAnalyticsComponent*>(Component.Get());
}

int32 FBaseRtcEventHandler::TypeId()
{
	return TakeTypeId<FBaseRtcEventHandler>();
}
int32 FBaseRtcThirdPartyEventHandler::TypeId()
{
	return TakeTypeId<FBaseRtcThirdPartyEventHandler>();
}
int32 FRtcConnectionConnectingEventHandler::TypeId()
{
	return TakeTypeId<FRtcConnectionConnectingEventHandler>();
}
int32 FRtcConnectionConnectedEventHandler::TypeId()
{
	return TakeTypeId<FRtcConnectionConnectedEventHandler>();
}
int32 FRtcConnectionErrorEventHandler::TypeId()
{
	return TakeTypeId<FRtcConnectionErrorEventHandler>();
}
int32 FRtcConnectionDisconnectedEventHandler::TypeId()
{
	return TakeTypeId<FRtcConnectionDisconnectedEventHandler>();
}
int32 FRtcDataMetricsEventHandler::TypeId()
{
	return TakeTypeId<FRtcDataMetricsEventHandler>();
}
int32 FRtcStreamMetricsEventHandler::TypeId()
{
	return TakeTypeId<FRtcStreamMetricsEventHandler>();
}

// UpdateStreamVideo compares a stream's direction with these texts, so a change here must be made
// there too.
const TCHAR* DirectionText(int32 Direction)
{
	return Direction == 1 ? u"Send" : Direction == 2 ? u"Recv" : u"Unknown";
}

// Keeps what follows the slash: for "audio/opus" the slash is at 5 and the length is 10, so 10 - 5
// - 1 = 4 characters remain, "opus". A text without a slash is returned whole.
FString CodecName(const FString& MimeType)
{
	const int32 Slash = MimeType.FindChar(u'/');
	return Slash < 0 ? MimeType : FString(*MimeType + Slash + 1, MimeType.Len() - Slash - 1);
}

// Replaces the whole snapshot instead of adding to it, so the entry holds the figures of the
// latest report that had audio.
void UpdateStreamAudio(FStreamMetrics& Entry, const LibRtc::IStatisticsReport::FAudioStats& Stats)
{
	Entry.AudioCodec = CodecName(Stats.CodecMimeType);
	Entry.Audio = Stats;
}

void UpdateStreamVideo(FStreamMetrics& Entry, const LibRtc::IStatisticsReport::FVideoStats& Stats)
{
	Entry.VideoCodec = CodecName(Stats.CodecMimeType);
	Entry.Video = Stats;
	// Depends on Entry.Direction, which the caller must set first. A sending stream counts frames
	// sent, a receiving one frames received, and an unknown direction gives 0.
	Entry.VideoFramesTransmitted = Entry.Direction == FString(u"Send") ? Stats.FramesSent : Entry.Direction == FString(u"Recv") ? Stats.FramesReceived : 0;
}

// Now, when set, replaces the monotonic clock. Start and first-seen times are subtracted from this
// value, so they must come from the same clock.
double FRTCAnalytics::CurrentTime() const
{
	return Now ? Now() : MonotonicSeconds();
}

// An absent region is stored as "Unknown" so that later events still carry a readable value. The
// log line withholds the name itself.
void FRTCAnalytics::SetRegionName(const TMaybe<FString>& Region)
{
	if (Region.HasValue())
	{
		RegionName = Region.Get();
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAnalytics. Detected RegionName. RegionName=[%s]", u"<Redacted>");
		return;
	}
	RegionName = FString(u"Unknown");
	QNV_LOG(LogQNVRTC, Warning, u"RTCAnalytics. Cannot extract RegionName");
}

void FRTCAnalytics::RecordConnecting(const FRTCSettings& RoomSettings)
{
	// The setting says "disable" while the attribute says whether reserved streams are in use,
	// hence the negation.
	const bool bReserved = !*RoomSettings.DisableReservedAudioStreams;
	const TMaybe<int32> PoolSize = *RoomSettings.ReservedAudioStreamsMaxPoolSize;
	RecordRTCEvent<FRtcConnectionConnectingEventHandler>(*this, CurrentTime(), true, [&](TArray<FEventAttribute>& Out) {
		Out.Add(FEventAttribute(FString(u"ReservedStreams"), bReserved));
		FString MaxPoolSize(u"Default");
		if (PoolSize.HasValue())
		{
			// The view below points at this single argument, so it has to be a named local that
			// outlives the Format call.
			const FOrderedFormatArg Argument(PoolSize.Get());
			MaxPoolSize = FStringFormatter::Format(u"{0}", TArrayView<const FOrderedFormatArg>(&Argument, 1));
		}
		Out.Add(FEventAttribute(FString(u"MaxPoolSize"), MaxPoolSize));
	});
}

void FRTCAnalytics::RecordConnected(const LibRtc::IStatisticsReport::FIceCandidateStats* Ice, const LibRtc::FConferenceEndInfo* Info)
{
	// Default statistics stand in for a null Ice, so the event carries every candidate attribute
	// even when no candidate pair is known.
	const LibRtc::IStatisticsReport::FIceCandidateStats None;
	const LibRtc::IStatisticsReport::FIceCandidateStats& Summary = Ice ? *Ice : None;
	RecordRTCEvent<FRtcConnectionConnectedEventHandler>(*this, CurrentTime(), false, [&](TArray<FEventAttribute>& Out) {
		Out.Add(FEventAttribute(FString(u"ConnectionTime"), ConnectionTime));
		Out.Add(FEventAttribute(FString(u"IceNetworkType"), Summary.NetworkType));
		Out.Add(FEventAttribute(FString(u"IceProtocol"), Summary.Protocol));
		Out.Add(FEventAttribute(FString(u"IceRelayProtocol"), Summary.RelayProtocol));
		Out.Add(FEventAttribute(FString(u"IceCandidateType"), Summary.CandidateType));
		Out.Add(FEventAttribute(FString(u"IceAddressType"), Summary.AddressType));
		AppendConnectionFacts(Out, Info);
	});
}

void FRTCAnalytics::RecordError(QNV_EResult Result, const FString& LeaveReason, const LibRtc::FConferenceEndInfo* Info)
{
	RecordRTCEvent<FRtcConnectionErrorEventHandler>(*this, CurrentTime(), false, [&](TArray<FEventAttribute>& Out) {
		Out.Add(FEventAttribute(FString(u"ResultCode"), ResultCodeToString(Result)));
		Out.Add(FEventAttribute(FString(u"LeaveReason"), LeaveReason));
		AppendConnectionFacts(Out, Info);
	});
}

// Writes the data channel's metrics first, then one event for each stream still on record, and the
// disconnection itself last. The streams are only read here and stay on record until Reset or a
// later merge removes them.
void FRTCAnalytics::RecordDisconnected(QNV_EResult Result, const FString& LeaveReason)
{
	const double Time = CurrentTime();
	RecordRTCEvent<FRtcDataMetricsEventHandler>(*this, Time, false, [&](TArray<FEventAttribute>& Out) {
		Out.Add(FEventAttribute(FString(u"Mode"), u"reliable"));
		Out.Add(FEventAttribute(FString(u"RoundTripTime"), DataRoundTripTime));
		Out.Add(FEventAttribute(FString(u"MessagesSent"), DataMessagesSent));
		Out.Add(FEventAttribute(FString(u"MessagesReceived"), DataMessagesReceived));
	});
	for (const auto& Stream : Streams)
	{
		RecordStreamMetrics(Stream.Value);
	}
	// Leaving the room and shutting down are ordinary endings, so both are reported as success;
	// any other result passes unchanged. LeaveReason still tells the endings apart.
	const QNV_EResult Reported = Result == QNV_RTC_RoomWasLeft || Result == QNV_RTC_ShutdownInvoked ? QNV_Success : Result;
	const FAudioDeviceFailureCounter& Input = *AudioInput;
	RecordRTCEvent<FRtcConnectionDisconnectedEventHandler>(*this, CurrentTime(), false, [&](TArray<FEventAttribute>& Out) {
		Out.Add(FEventAttribute(FString(u"ResultCode"), ResultCodeToString(Reported)));
		Out.Add(FEventAttribute(FString(u"TransfersStarted"), TransfersStarted));
		Out.Add(FEventAttribute(FString(u"TransfersFinished"), TransfersFinished));
		Out.Add(FEventAttribute(FString(u"TransfersFailed"), TransfersFailed));
		Out.Add(FEventAttribute(FString(u"AudioInputDeviceAvailable"), Input.bDeviceAvailable.load() != 0));
		Out.Add(FEventAttribute(FString(u"AudioInputFailures"), Input.Failures));
		Out.Add(FEventAttribute(FString(u"AudioInputSilences"), Input.Silences));
		Out.Add(FEventAttribute(FString(u"AudioInputDisconnections"), Input.Disconnections));
		Out.Add(FEventAttribute(FString(u"LeaveReason"), LeaveReason));
	});
}

void FRTCAnalytics::RecordStreamMetrics(const FStreamMetrics& Stream)
{
	// One time is read for the whole event, so its Duration, the active durations and
	// StreamDuration all end at the same moment.
	const double Time = CurrentTime();
	const double AudioActive = ActiveDuration(Stream.AudioAccumulatedDuration, Stream.AudioFirstSeenTime, Time);
	const double VideoActive = ActiveDuration(Stream.VideoAccumulatedDuration, Stream.VideoFirstSeenTime, Time);
	const int64 AudioBitrate = Bitrate(Stream.Audio.Bytes, AudioActive);
	const int64 VideoBitrate = Bitrate(Stream.Video.Bytes, VideoActive);
	// Uses the same threshold as Bitrate to avoid dividing by almost nothing. The average is cut
	// to a whole number: 310 frames over 12.5 seconds are 24.8 and give 24.
	const int64 FramerateDecoded =
		std::fabs(VideoActive) <= ShortestActiveDuration ? 0 : static_cast<int64>(static_cast<double>(Stream.Video.FramesDecoded) / VideoActive);
	const double RoundTrip = std::clamp(Stream.RoundTripTime, 0.0, 1.0);
	// The fraction is dropped before the range is applied, so 59.9 becomes 59 and 144 becomes 100.
	const double Framerate = static_cast<double>(std::clamp<int64>(static_cast<int64>(Stream.Video.Framerate), 0, 100));
	// Counts from the first report that had the stream, so unlike the active durations it includes
	// times when neither audio nor video was present.
	const double StreamDuration = Time - Stream.StreamStartTime;
	const LibRtc::IStatisticsReport::FAudioStats& A = Stream.Audio;
	const LibRtc::IStatisticsReport::FVideoStats& V = Stream.Video;
	RecordRTCEvent<FRtcStreamMetricsEventHandler>(*this, Time, false, [&](TArray<FEventAttribute>& Out) {
		// Value is generic so that each figure reaches FEventAttribute with its own type, text,
		// whole number or floating point, without a conversion here.
		auto Add = [&Out](const TCHAR* Name, auto Value) { Out.Add(FEventAttribute(FString(Name), Value)); };
		Add(u"Direction", Stream.Direction);
		Add(u"RoundTripTime", RoundTrip);
		Add(u"AudioCodec", Stream.AudioCodec);
		Add(u"AudioBitrate", AudioBitrate);
		Add(u"AudioPacketLoss", A.PacketLoss);
		Add(u"AudioActiveDuration", AudioActive);
		Add(u"AudioJitterBufferDelay", A.JitterBufferDelay);
		Add(u"AudioJitterBufferEmittedCount", A.JitterBufferEmittedCount);
		Add(u"AudioLevel", A.Level);
		Add(u"AudioTotalAudioEnergy", A.TotalAudioEnergy);
		Add(u"AudioEchoReturnLoss", A.EchoReturnLoss);
		Add(u"AudioEchoReturnLossEnhancement", A.EchoReturnLossEnhancement);
		Add(u"AudioTotalSamplesReceived", A.TotalSamplesReceived);
		Add(u"AudioTotalSamplesDuration", A.TotalSamplesDuration);
		Add(u"AudioConcealedSamples", A.ConcealedSamples);
		Add(u"AudioSilentConcealedSamples", A.SilentConcealedSamples);
		Add(u"AudioConcealmentEvents", A.ConcealmentEvents);
		Add(u"AudioInsertedSamplesForDeceleration", A.InsertedSamplesForDeceleration);
		Add(u"AudioRemovedSamplesForAcceleration", A.RemovedSamplesForAcceleration);
		Add(u"AudioJitterBufferFlushes", A.JitterBufferFlushes);
		Add(u"AudioDelayedPacketOutageSamples", A.DelayedPacketOutageSamples);
		Add(u"AudioRelativePacketArrivalDelay", A.RelativePacketArrivalDelay);
		Add(u"AudioJitterBufferTargetDelay", A.JitterBufferTargetDelay);
		Add(u"AudioInterruptionCount", A.InterruptionCount);
		Add(u"AudioTotalInterruptionDuration", A.TotalInterruptionDuration);
		Add(u"VideoCodec", Stream.VideoCodec);
		Add(u"VideoBitrate", VideoBitrate);
		Add(u"VideoPacketLoss", V.PacketLoss);
		Add(u"VideoFramerate", Framerate);
		Add(u"VideoFramerateDecoded", FramerateDecoded);
		Add(u"VideoWidth", V.Width);
		Add(u"VideoHeight", V.Height);
		Add(u"VideoActiveDuration", VideoActive);
		Add(u"VideoJitterBufferDelay", V.JitterBufferDelay);
		Add(u"VideoJitterBufferEmittedCount", V.JitterBufferEmittedCount);
		Add(u"VideoFramesTransmitted", Stream.VideoFramesTransmitted);
		Add(u"VideoHugeFramesSent", V.HugeFramesSent);
		Add(u"VideoFramesReceived", V.FramesReceived);
		Add(u"VideoFramesDecoded", V.FramesDecoded);
		Add(u"VideoFramesDropped", V.FramesDropped);
		Add(u"VideoFramesCorrupted", V.FramesCorrupted);
		Add(u"VideoPartialFramesLost", V.PartialFramesLost);
		Add(u"VideoFullFramesLost", V.FullFramesLost);
		Add(u"VideoFreezeCount", V.FreezeCount);
		Add(u"VideoPauseCount", V.PauseCount);
		Add(u"VideoTotalFreezesDuration", V.TotalFreezesDuration);
		Add(u"VideoTotalPausesDuration", V.TotalPausesDuration);
		Add(u"VideoTotalFramesDuration", V.TotalFramesDuration);
		Add(u"VideoSumSquaredFrameDurations", V.SumSquaredFrameDurations);
		Add(u"StreamDuration", StreamDuration);
		Add(u"ConcurrentStreamsMax", Stream.ConcurrentStreamsMax);
	});
}

// Prepares the record for another connection; the platform link and the clock are left as they
// are. JoinStartTime has to be set again before the next event that reports a duration, since it
// is counted from there.
void FRTCAnalytics::Reset()
{
	ConnectionAttemptId = FString();
	ClientBaseUrl = FString();
	RegionName = FString();
	RoomName = FString();
	JoinStartTime = 0.0;
	ConnectionTime = 0.0;
	DataRoundTripTime = 0.0;
	DataMessagesSent = 0;
	DataMessagesReceived = 0;
	Streams.Clear();
	TransfersStarted = 0;
	TransfersFinished = 0;
	TransfersFailed = 0;
	// The counter object is cleared in place and not replaced, so anything else that holds it goes
	// on counting into the same one.
	AudioInput->bDeviceAvailabilityReported.store(0);
	AudioInput->LastInputStatus = 0;
	AudioInput->bDeviceAvailable.store(0);
	AudioInput->Failures = 0;
	AudioInput->Silences = 0;
	AudioInput->Disconnections = 0;
}

// A null Report means that no stream is left: every stream has its last metrics written and is
// removed, while the data channel figures keep their last values.
void FRTCAnalytics::MergeStatistics(const LibRtc::IStatisticsReport* Report)
{
	const double Time = CurrentTime();
	if (Report)
	{
		IceCandidate = Report->IceCandidate;
		DataRoundTripTime = Report->Data.RoundTripTime;
		DataMessagesSent = Report->Data.MessagesSent;
		DataMessagesReceived = Report->Data.MessagesReceived;
	}
	// The streams gone from the report have their last metrics written and leave the record.
	TArray<FString> Gone;
	// Removal waits for a second loop, because taking entries out of Streams while walking it
	// would disturb the walk. Each record is written before its removal, while its figures still
	// exist.
	for (const auto& Entry : Streams)
	{
		if (!Report || !Report->Streams.Find(Entry.Key))
		{
			RecordStreamMetrics(Entry.Value);
			Gone.Add(Entry.Key);
		}
	}
	for (const FString& Id : Gone)
	{
		Streams.Remove(Id);
	}
	if (!Report)
	{
		return;
	}
	for (const auto& Reported : Report->Streams)
	{
		const LibRtc::IStatisticsReport::FStreamStats& Stats = Reported.Value;
		bool bExisted = false;
		FStreamMetrics* Entry = Streams.Find(Reported.Key);
		if (Entry)
		{
			bExisted = true;
		}
		else
		{
			// Put hands back the stored entry, so the lines below change the record itself and not
			// a copy. Nothing else is inserted during this pass, which keeps the pointer usable.
			Entry = Streams.Put(Reported.Key, FStreamMetrics());
			Entry->StreamStartTime = Time;
		}
		// Set before the video update below, which picks its frame count by direction.
		Entry->Direction = FString(DirectionText(Stats.Direction));
		Entry->RoundTripTime = Stats.RoundTripTime;
		// Keeps the highest count seen: reports of 2, 5 and 3 leave 5. A new entry takes the first
		// reported count as it is.
		Entry->ConcurrentStreamsMax = bExisted ? std::max(Entry->ConcurrentStreamsMax, Stats.ConcurrentStreams) : Stats.ConcurrentStreams;
		if (Stats.Audio.HasValue())
		{
			// Only the first report with audio opens a span; later ones leave its start alone, or
			// the active time would restart with every report.
			if (Entry->AudioFirstSeenTime == 0.0)
			{
				Entry->AudioFirstSeenTime = Time;
			}
			UpdateStreamAudio(*Entry, Stats.Audio.Get());
		}
		else if (Entry->AudioFirstSeenTime != 0.0)
		{
			// Audio has stopped, so its span is closed and added up; the zero keeps it from being
			// counted twice. Audio seen at 100, gone at 130 and back at 150 has been active for 30
			// + 10 = 40 seconds at 160. The last audio figures stay in the entry for the final
			// event.
			Entry->AudioAccumulatedDuration += Time - Entry->AudioFirstSeenTime;
			Entry->AudioFirstSeenTime = 0.0;
		}
		if (Stats.Video.HasValue())
		{
			// Video keeps a span of its own, so a stream that drops its video while the audio goes
			// on still gets a correct rate for each.
			if (Entry->VideoFirstSeenTime == 0.0)
			{
				Entry->VideoFirstSeenTime = Time;
			}
			UpdateStreamVideo(*Entry, Stats.Video.Get());
		}
		else if (Entry->VideoFirstSeenTime != 0.0)
		{
			// Closing the span here leaves the gap until video returns out of the time that the
			// bitrate and decoded frame rate are divided by.
			Entry->VideoAccumulatedDuration += Time - Entry->VideoFirstSeenTime;
			Entry->VideoFirstSeenTime = 0.0;
		}
	}
}
} // namespace Zelk::Farlink

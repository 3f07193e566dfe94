/*
 * Turns one WebRTC statistics report into the SDK's round trip, data channel, local candidate and
 * per-stream media figures. The report is a flat list whose entries refer to each other by id, so
 * the work is mostly following those ids: transport to candidate pair to local candidate, and
 * stream to track ids to RTP statistics, tracks and codecs. Absent values become zero or empty
 * text instead of errors. The helpers return pointers into the report, which the object keeps
 * alive. The round trip time is computed once and shared by the data channel and media queries.
 */
#include "Protocols/Rtcp/RtcpStatsReport.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

namespace LibRtc
{
namespace
{
FString ToFString(const std::string& Text)
{
	return Utf8ToFString(Text.data(), static_cast<int32>(Text.size()));
}

// Tries the unsigned type first, then the signed one; a value absent under both reads as 0, so
// callers cannot tell missing from zero. A signed -1 comes back as 18446744073709551615.
uint64 U64(const RTCStats& Stats, const char* Name)
{
	if (const std::optional<uint64> Value = Stats.GetUint64(Name))
	{
		return *Value;
	}
	// A negative counter (packetsLost may be) keeps its bits, as a widened integer would.
	return static_cast<uint64>(Stats.GetInt64(Name).value_or(0));
}

double F64(const RTCStats& Stats, const char* Name)
{
	return Stats.GetDouble(Name).value_or(0.0);
}

// Absent and empty text look the same to the caller; the id lookups rely on this and treat empty
// as "no such link".
std::string Text(const RTCStats& Stats, const char* Name)
{
	const std::string* Value = Stats.GetString(Name);
	return Value ? *Value : std::string();
}

// The result points into Report and is valid only as long as the report is.
const RTCStats* FirstOfType(const RTCStatsReport& Report, const char* Type)
{
	for (const RTCStats& Stats : Report)
	{
		if (Stats.type() == Type)
		{
			return &Stats;
		}
	}
	return nullptr;
}

const RTCStats* FirstWithId(const RTCStatsReport& Report, const char* Type, const std::string& Id)
{
	for (const RTCStats& Stats : Report)
	{
		if (Stats.type() == Type && Stats.id() == Id)
		{
			return &Stats;
		}
	}
	return nullptr;
}

// Looks at the first transport only. Empty when there is no transport or it has not selected a
// pair yet.
std::string SelectedPairId(const RTCStatsReport& Report)
{
	const RTCStats* Transport = FirstOfType(Report, "transport");
	return Transport ? Text(*Transport, "selectedCandidatePairId") : std::string();
}

// lost / (lost + received); 0 when the denominator is within the single-precision 1e-8 of 0.
double PacketLoss(const RTCStats& Stats)
{
	// Read as signed, not through U64, which would turn -2 into a huge count. With 5 lost and 95
	// received the result is 0.05; with -2 lost and 102 received it is -0.02.
	const double Lost = static_cast<double>(Stats.GetInt64("packetsLost").value_or(0));
	const double Received = static_cast<double>(U64(Stats, "packetsReceived"));
	const double Total = Lost + Received;
	// The absolute value matters because a negative loss can cancel the received count: -10 and 10
	// total 0, which gives 0 instead of a division by zero.
	return std::abs(Total) <= static_cast<double>(1e-8f) ? 0.0 : Lost / Total;
}

// Overwrites every field it handles, with 0 where the track lacks the value. Codec, byte and
// packet counts and packet loss come from the RTP statistic and are left alone.
void CopyAudioTrack(const RTCStats& Track, FAudioStreamStats& Audio)
{
	Audio.JitterBufferDelay = F64(Track, "jitterBufferDelay");
	Audio.JitterBufferEmittedCount = U64(Track, "jitterBufferEmittedCount");
	Audio.AudioLevel = F64(Track, "audioLevel");
	Audio.TotalAudioEnergy = F64(Track, "totalAudioEnergy");
	Audio.EchoReturnLoss = F64(Track, "echoReturnLoss");
	Audio.EchoReturnLossEnhancement = F64(Track, "echoReturnLossEnhancement");
	Audio.TotalSamplesReceived = U64(Track, "totalSamplesReceived");
	Audio.TotalSamplesDuration = F64(Track, "totalSamplesDuration");
	Audio.ConcealedSamples = U64(Track, "concealedSamples");
	Audio.SilentConcealedSamples = U64(Track, "silentConcealedSamples");
	Audio.ConcealmentEvents = U64(Track, "concealmentEvents");
	Audio.InsertedSamplesForDeceleration = U64(Track, "insertedSamplesForDeceleration");
	Audio.RemovedSamplesForAcceleration = U64(Track, "removedSamplesForAcceleration");
	Audio.JitterBufferFlushes = U64(Track, "jitterBufferFlushes");
	Audio.DelayedPacketOutageSamples = U64(Track, "delayedPacketOutageSamples");
	Audio.RelativePacketArrivalDelay = F64(Track, "relativePacketArrivalDelay");
	Audio.JitterBufferTargetDelay = F64(Track, "jitterBufferTargetDelay");
	Audio.InterruptionCount = U64(Track, "interruptionCount");
	Audio.TotalInterruptionDuration = F64(Track, "totalInterruptionDuration");
}

// The video counterpart of CopyAudioTrack, with the same rule for absent values. Codec, bytes and
// packet loss stay as ApplyRtp set them.
void CopyVideoTrack(const RTCStats& Track, FVideoStreamStats& Video)
{
	Video.JitterBufferDelay = F64(Track, "jitterBufferDelay");
	Video.JitterBufferEmittedCount = U64(Track, "jitterBufferEmittedCount");
	Video.FrameWidth = static_cast<int32>(U64(Track, "frameWidth"));
	Video.FrameHeight = static_cast<int32>(U64(Track, "frameHeight"));
	Video.FramesPerSecond = F64(Track, "framesPerSecond");
	Video.FramesSent = U64(Track, "framesSent");
	Video.HugeFramesSent = U64(Track, "hugeFramesSent");
	Video.FramesReceived = U64(Track, "framesReceived");
	Video.FramesDecoded = U64(Track, "framesDecoded");
	Video.FramesDropped = U64(Track, "framesDropped");
	Video.FramesCorrupted = U64(Track, "framesCorrupted");
	Video.PartialFramesLost = U64(Track, "partialFramesLost");
	Video.FullFramesLost = U64(Track, "fullFramesLost");
	Video.FreezeCount = U64(Track, "freezeCount");
	Video.PauseCount = U64(Track, "pauseCount");
	Video.TotalFreezesDuration = F64(Track, "totalFreezesDuration");
	Video.TotalPausesDuration = F64(Track, "totalPausesDuration");
	Video.TotalFramesDuration = F64(Track, "totalFramesDuration");
	Video.SumOfSquaredFramesDuration = F64(Track, "sumOfSquaredFramesDuration");
}

// An RTP statistic that can match a stream: its track id and media type are defined.
struct FRtpStats
{
	// All three point into the report. TrackId and MediaType are non-null by the check in
	// GetMediaStats, so ApplyRtp dereferences them without testing.
	const RTCStats* Stats;
	const std::string* TrackId;
	const std::string* MediaType;
};

// The indexes one GetMediaStats walk builds. The RTP statistics are gathered once, in report order,
// so that matching a stream looks at them alone rather than at the whole report again.
struct FIndexes
{
	// Statistic ids compare byte for byte; the views into the report live as long as the walk.
	std::unordered_map<std::string_view, const RTCStats*> AudioTracks;
	// Kept apart from the audio tracks, so an RTP statistic finds a track only when its media type
	// agrees with the track's kind.
	std::unordered_map<std::string_view, const RTCStats*> VideoTracks;
	std::unordered_map<std::string_view, const RTCStats*> Codecs;
	std::vector<FRtpStats> Outbound;
	std::vector<FRtpStats> Inbound;
};

// Leaves Codec untouched when the statistic names no codec or an unknown one. A codec that is
// found but has no mimeType sets it to empty text.
void SetCodec(const FIndexes& Indexes, const RTCStats& Rtp, FString& Codec)
{
	const std::string* CodecId = Rtp.GetString("codecId");
	if (!CodecId)
	{
		return;
	}
	if (const auto Found = Indexes.Codecs.find(*CodecId); Found != Indexes.Codecs.end())
	{
		Codec = ToFString(Text(*Found->second, "mimeType"));
	}
}

// Applies every RTP statistic of the direction that matches Wanted; the number that matched.
int32 ApplyRtp(bool bOutbound, const std::vector<std::string>& Wanted, const FIndexes& Indexes, FMediaStreamStats& Out)
{
	// Values are assigned, not summed, when several statistics match: two video entries with 100
	// and 50 bytes leave Bytes at 50 and RtpStreamCount at 2. The last one in report order
	// decides.
	int32 Matched = 0;
	for (const FRtpStats& Candidate : bOutbound ? Indexes.Outbound : Indexes.Inbound)
	{
		const RTCStats& Rtp = *Candidate.Stats;
		const std::string* TrackId = Candidate.TrackId;
		const std::string* MediaType = Candidate.MediaType;
		if (std::find(Wanted.begin(), Wanted.end(), *TrackId) == Wanted.end())
		{
			continue;
		}
		++Matched;
		Out.Direction = bOutbound ? EStreamDirection::Outgoing : EStreamDirection::Incoming;
		++Out.RtpStreamCount;
		// A media type other than audio or video still counts as a match and sets the direction,
		// but fills neither part.
		if (*MediaType == "audio")
		{
			Out.bHasAudio = true;
			SetCodec(Indexes, Rtp, Out.Audio.Codec);
			Out.Audio.Bytes = U64(Rtp, bOutbound ? "bytesSent" : "bytesReceived");
			Out.Audio.Packets = U64(Rtp, bOutbound ? "packetsSent" : "packetsReceived");
			// Loss is derived from packetsReceived, which belongs to the inbound side; outgoing
			// streams keep the field's initial value.
			if (!bOutbound)
			{
				Out.Audio.PacketLoss = PacketLoss(Rtp);
			}
			if (const auto Track = Indexes.AudioTracks.find(*TrackId); Track != Indexes.AudioTracks.end())
			{
				CopyAudioTrack(*Track->second, Out.Audio);
			}
		}
		else if (*MediaType == "video")
		{
			Out.bHasVideo = true;
			SetCodec(Indexes, Rtp, Out.Video.Codec);
			Out.Video.Bytes = U64(Rtp, bOutbound ? "bytesSent" : "bytesReceived");
			if (!bOutbound)
			{
				Out.Video.PacketLoss = PacketLoss(Rtp);
			}
			if (const auto Track = Indexes.VideoTracks.find(*TrackId); Track != Indexes.VideoTracks.end())
			{
				CopyVideoTrack(*Track->second, Out.Video);
			}
		}
	}
	return Matched;
}
} // namespace

FRtcpStatsReport::FRtcpStatsReport(TStrongPtr<const RTCStatsReport> InReport)
	: Report(std::move(InReport))
{
}

double FRtcpStatsReport::RoundTripTime()
{
	// A separate flag marks the cache because 0 is also a valid result. A report without a
	// selected pair is therefore searched once, not on every call.
	if (!bRoundTripTimeComputed)
	{
		bRoundTripTimeComputed = true;
		CachedRoundTripTime = 0.0;
		const std::string PairId = SelectedPairId(*Report);
		if (!PairId.empty())
		{
			if (const RTCStats* Pair = FirstWithId(*Report, "candidate-pair", PairId))
			{
				CachedRoundTripTime = F64(*Pair, "currentRoundTripTime");
			}
		}
	}
	return CachedRoundTripTime;
}

FDataChannelStats FRtcpStatsReport::GetDataChannelStats()
{
	FDataChannelStats Result;
	for (const RTCStats& Stats : *Report)
	{
		if (Stats.type() == "data-channel")
		{
			// Summed over all channels in the report: channels with 3 and 4 sent messages give 7.
			Result.MessagesSent += U64(Stats, "messagesSent");
			Result.MessagesReceived += U64(Stats, "messagesReceived");
		}
	}
	Result.RoundTripTime = RoundTripTime();
	return Result;
}

FLocalCandidateStats FRtcpStatsReport::GetLocalCandidateStats()
{
	FLocalCandidateStats Result;
	// Follows transport, candidate pair and local candidate in turn. A break anywhere in the chain
	// leaves Local null and returns the default result.
	const std::string PairId = SelectedPairId(*Report);
	const RTCStats* Pair = PairId.empty() ? nullptr : FirstWithId(*Report, "candidate-pair", PairId);
	const std::string LocalId = Pair ? Text(*Pair, "localCandidateId") : std::string();
	const RTCStats* Local = LocalId.empty() ? nullptr : FirstWithId(*Report, "local-candidate", LocalId);
	if (!Local)
	{
		return Result;
	}
	const std::string* NetworkType = Local->GetString("networkType");
	// The "unknown" text appears only when the candidate exists but states no network type, not
	// when no candidate was found.
	Result.NetworkType = NetworkType ? ToFString(*NetworkType) : FString(u"unknown");
	Result.Protocol = ToFString(Text(*Local, "protocol"));
	Result.RelayProtocol = ToFString(Text(*Local, "relayProtocol"));
	Result.CandidateType = ToFString(Text(*Local, "candidateType"));
	return Result;
}

// Works in two passes because a stream may precede its tracks and RTP statistics in the report:
// the first indexes everything, the second matches each stream against the indexes.
THashMap<FString, FMediaStreamStats> FRtcpStatsReport::GetMediaStats()
{
	const double Rtt = RoundTripTime();
	THashMap<FString, const RTCStats*> Streams;
	FIndexes Indexes;
	for (const RTCStats& Stats : *Report)
	{
		if (Stats.type() == "stream")
		{
			const std::string* Identifier = Stats.GetString("streamIdentifier");
			// Streams without track ids are left out here, which is what makes the unchecked
			// dereference of trackIds in the second pass valid.
			if (Identifier && Stats.GetStrings("trackIds"))
			{
				Streams.Put(ToFString(*Identifier), &Stats);
			}
		}
		else if (Stats.type() == "track")
		{
			const std::string* Kind = Stats.GetString("kind");
			if (Kind && *Kind == "audio")
			{
				// For a repeated track id the last entry wins, unlike codecs below.
				Indexes.AudioTracks.insert_or_assign(Stats.id(), &Stats);
			}
			else if (Kind && *Kind == "video")
			{
				Indexes.VideoTracks.insert_or_assign(Stats.id(), &Stats);
			}
		}
		else if (Stats.type() == "outbound-rtp" || Stats.type() == "inbound-rtp")
		{
			const std::string* TrackId = Stats.GetString("trackId");
			const std::string* MediaType = Stats.GetString("mediaType");
			if (TrackId && MediaType)
			{
				(Stats.type() == "outbound-rtp" ? Indexes.Outbound : Indexes.Inbound).push_back({&Stats, TrackId, MediaType});
			}
		}
		else if (Stats.type() == "codec")
		{
			// The first codec of an id wins.
			Indexes.Codecs.emplace(Stats.id(), &Stats);
		}
	}
	THashMap<FString, FMediaStreamStats> Result;
	for (const auto& Entry : Streams)
	{
		FMediaStreamStats Stream;
		Stream.RoundTripTime = Rtt;
		const std::vector<std::string>& Wanted = *Entry.Value->GetStrings("trackIds");
		// A stream is reported in one direction: inbound statistics are consulted only if no
		// outbound one matched. A stream that matches neither is still returned, with the round
		// trip time and otherwise initial values.
		if (ApplyRtp(true, Wanted, Indexes, Stream) == 0)
		{
			ApplyRtp(false, Wanted, Indexes, Stream);
		}
		Result.Put(Entry.Key, std::move(Stream));
	}
	return Result;
}
} // namespace LibRtc

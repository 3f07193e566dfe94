/*
 * Answers whether the library can take a request for a session now, and turns a gathered
 * statistics report into the record the rooms read. The session test is a chain of checks in which
 * the first failure decides the result, and the data and video code calls it before asking for a
 * library service. The conversion copies values field by field into a new report, so the result
 * does not depend on the source report staying alive.
 */
#include "RTCRoomLibRtc.h"

#include "Conferences/StatisticsReport.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"

namespace Zelk::Farlink
{
LibRtc::EResultCode CheckLibRtcSession(uint64 SessionId)
{
	using LibRtc::EResultCode;
	// The platform is held strongly for all the tests, so it cannot go away between two of them.
	const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
	// Tested before initialisation, so that a library on its way down reports the shutdown even if
	// it no longer counts as initialised.
	if (Library && Library->IsShutdownInProgress())
	{
		return EResultCode::ShutdownInvoked;
	}
	// A missing platform skips the shutdown test and lands here, which also makes the calls below
	// valid.
	if (!Library || !Library->IsInitialized())
	{
		return EResultCode::NotInitialized;
	}
	if (!Library->IsSessionValid(SessionId))
	{
		return EResultCode::UnexpectedError;
	}
	// The thread comes last: a call from another thread for an unknown session gets
	// UnexpectedError, not NotGameThread.
	if (!LibRtc::IsGameThread())
	{
		return EResultCode::NotGameThread;
	}
	return EResultCode::Success;
}

namespace
{
// The library's counters become signed 64-bit values, while levels, delays and durations are taken
// over in the library's own units.
LibRtc::IStatisticsReport::FAudioStats ToAudio(const LibRtc::FAudioStreamStats& In)
{
	LibRtc::IStatisticsReport::FAudioStats Out;
	Out.CodecMimeType = In.Codec;
	Out.Bytes = static_cast<int64>(In.Bytes);
	// The packet count travels in Reserved, so a reader who wants the number of audio packets must
	// look there.
	Out.Reserved = static_cast<int64>(In.Packets);
	Out.PacketLoss = In.PacketLoss;
	Out.JitterBufferDelay = In.JitterBufferDelay;
	Out.JitterBufferEmittedCount = static_cast<int64>(In.JitterBufferEmittedCount);
	Out.Level = In.AudioLevel;
	Out.TotalAudioEnergy = In.TotalAudioEnergy;
	Out.EchoReturnLoss = In.EchoReturnLoss;
	Out.EchoReturnLossEnhancement = In.EchoReturnLossEnhancement;
	Out.TotalSamplesReceived = static_cast<int64>(In.TotalSamplesReceived);
	Out.TotalSamplesDuration = In.TotalSamplesDuration;
	Out.ConcealedSamples = static_cast<int64>(In.ConcealedSamples);
	Out.SilentConcealedSamples = static_cast<int64>(In.SilentConcealedSamples);
	Out.ConcealmentEvents = static_cast<int64>(In.ConcealmentEvents);
	Out.InsertedSamplesForDeceleration = static_cast<int64>(In.InsertedSamplesForDeceleration);
	Out.RemovedSamplesForAcceleration = static_cast<int64>(In.RemovedSamplesForAcceleration);
	Out.JitterBufferFlushes = static_cast<int64>(In.JitterBufferFlushes);
	Out.DelayedPacketOutageSamples = static_cast<int64>(In.DelayedPacketOutageSamples);
	Out.RelativePacketArrivalDelay = In.RelativePacketArrivalDelay;
	Out.JitterBufferTargetDelay = In.JitterBufferTargetDelay;
	Out.InterruptionCount = static_cast<int64>(In.InterruptionCount);
	Out.TotalInterruptionDuration = In.TotalInterruptionDuration;
	return Out;
}

// Follows the same pattern as ToAudio, but carries no packet count; frame counters take the place
// of the sample counters.
LibRtc::IStatisticsReport::FVideoStats ToVideo(const LibRtc::FVideoStreamStats& In)
{
	LibRtc::IStatisticsReport::FVideoStats Out;
	Out.CodecMimeType = In.Codec;
	Out.Bytes = static_cast<int64>(In.Bytes);
	Out.PacketLoss = In.PacketLoss;
	Out.JitterBufferDelay = In.JitterBufferDelay;
	Out.JitterBufferEmittedCount = static_cast<int64>(In.JitterBufferEmittedCount);
	Out.Width = In.FrameWidth;
	Out.Height = In.FrameHeight;
	Out.Framerate = In.FramesPerSecond;
	Out.FramesSent = static_cast<int64>(In.FramesSent);
	Out.HugeFramesSent = static_cast<int64>(In.HugeFramesSent);
	Out.FramesReceived = static_cast<int64>(In.FramesReceived);
	Out.FramesDecoded = static_cast<int64>(In.FramesDecoded);
	Out.FramesDropped = static_cast<int64>(In.FramesDropped);
	Out.FramesCorrupted = static_cast<int64>(In.FramesCorrupted);
	Out.PartialFramesLost = static_cast<int64>(In.PartialFramesLost);
	Out.FullFramesLost = static_cast<int64>(In.FullFramesLost);
	Out.FreezeCount = static_cast<int64>(In.FreezeCount);
	Out.PauseCount = static_cast<int64>(In.PauseCount);
	Out.TotalFreezesDuration = In.TotalFreezesDuration;
	Out.TotalPausesDuration = In.TotalPausesDuration;
	Out.TotalFramesDuration = In.TotalFramesDuration;
	Out.SumSquaredFrameDurations = In.SumOfSquaredFramesDuration;
	return Out;
}
} // namespace

TStrongPtr<LibRtc::IStatisticsReport> ToStatisticsReport(const TStrongPtr<LibRtc::FRtcpStatsReport>& Report)
{
	if (!Report)
	{
		// An empty pointer, not a report full of zeros, so the caller can tell that nothing was
		// gathered and must test for it.
		return TStrongPtr<LibRtc::IStatisticsReport>();
	}
	TStrongPtr<LibRtc::IStatisticsReport> Out = MakeStrong<LibRtc::IStatisticsReport>();
	const LibRtc::FDataChannelStats Data = Report->GetDataChannelStats();
	Out->Data.MessagesSent = static_cast<int64>(Data.MessagesSent);
	Out->Data.MessagesReceived = static_cast<int64>(Data.MessagesReceived);
	Out->Data.RoundTripTime = Data.RoundTripTime;
	const LibRtc::FLocalCandidateStats Local = Report->GetLocalCandidateStats();
	Out->IceCandidate.NetworkType = Local.NetworkType;
	Out->IceCandidate.Protocol = Local.Protocol;
	Out->IceCandidate.RelayProtocol = Local.RelayProtocol;
	Out->IceCandidate.CandidateType = Local.CandidateType;
	Out->IceCandidate.AddressType = Local.Address;
	for (const auto& Entry : Report->GetMediaStats())
	{
		const LibRtc::FMediaStreamStats& In = Entry.Value;
		// The reference points into the new report's own map. It is used up before the next round
		// inserts again, as an insertion may move the entries.
		LibRtc::IStatisticsReport::FStreamStats& Stream = *Out->Streams.GetOrInsert(Entry.Key);
		Stream.Direction = static_cast<int32>(In.Direction);
		Stream.RoundTripTime = In.RoundTripTime;
		// Audio and video are filled independently. A stream with neither still gets its entry,
		// with direction, round trip time and stream count, and the absent part keeps its default.
		if (In.bHasAudio)
		{
			Stream.Audio = ToAudio(In.Audio);
		}
		if (In.bHasVideo)
		{
			Stream.Video = ToVideo(In.Video);
		}
		Stream.ConcurrentStreams = In.RtpStreamCount;
	}
	return Out;
}
} // namespace Zelk::Farlink

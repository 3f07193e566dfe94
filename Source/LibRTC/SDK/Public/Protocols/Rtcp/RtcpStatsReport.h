// Three views of one WebRTC statistics report for the conference layer: the data channels' message
// counts with the connection's round-trip time, per-media-stream audio and video figures, and the
// local ICE candidate in use. Each view is computed when asked for, walking the report again; only
// the round-trip time is kept once computed. Undefined members read as 0 or empty text.
//
// Threads: made on the signalling thread; read by one thread at a time (the round-trip cache is
// not locked). Held by TStrongPtr; it holds the report.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "RTCStats.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
enum class EStreamDirection : int32
{
	None = 0,
	Outgoing = 1,
	Incoming = 2,
};

struct FDataChannelStats
{
	uint64 MessagesSent = 0;
	uint64 MessagesReceived = 0;
	// Seconds.
	double RoundTripTime = 0.0;
};

struct FLocalCandidateStats
{
	FString NetworkType;
	FString Protocol;
	FString RelayProtocol;
	FString CandidateType;
	// Not filled: the consumer receives it empty.
	FString Address;
};

struct FAudioStreamStats
{
	FString Codec;
	uint64 Bytes = 0;
	uint64 Packets = 0;
	double PacketLoss = 0.0;
	double JitterBufferDelay = 0.0;
	uint64 JitterBufferEmittedCount = 0;
	double AudioLevel = 0.0;
	double TotalAudioEnergy = 0.0;
	double EchoReturnLoss = 0.0;
	double EchoReturnLossEnhancement = 0.0;
	uint64 TotalSamplesReceived = 0;
	double TotalSamplesDuration = 0.0;
	uint64 ConcealedSamples = 0;
	uint64 SilentConcealedSamples = 0;
	uint64 ConcealmentEvents = 0;
	uint64 InsertedSamplesForDeceleration = 0;
	uint64 RemovedSamplesForAcceleration = 0;
	uint64 JitterBufferFlushes = 0;
	uint64 DelayedPacketOutageSamples = 0;
	double RelativePacketArrivalDelay = 0.0;
	double JitterBufferTargetDelay = 0.0;
	uint64 InterruptionCount = 0;
	double TotalInterruptionDuration = 0.0;
};

struct FVideoStreamStats
{
	FString Codec;
	uint64 Bytes = 0;
	double PacketLoss = 0.0;
	double JitterBufferDelay = 0.0;
	uint64 JitterBufferEmittedCount = 0;
	int32 FrameWidth = 0;
	int32 FrameHeight = 0;
	double FramesPerSecond = 0.0;
	uint64 FramesSent = 0;
	uint64 HugeFramesSent = 0;
	uint64 FramesReceived = 0;
	uint64 FramesDecoded = 0;
	uint64 FramesDropped = 0;
	uint64 FramesCorrupted = 0;
	uint64 PartialFramesLost = 0;
	uint64 FullFramesLost = 0;
	uint64 FreezeCount = 0;
	uint64 PauseCount = 0;
	double TotalFreezesDuration = 0.0;
	double TotalPausesDuration = 0.0;
	double TotalFramesDuration = 0.0;
	double SumOfSquaredFramesDuration = 0.0;
};

struct FMediaStreamStats
{
	EStreamDirection Direction = EStreamDirection::None;
	double RoundTripTime = 0.0;
	bool bHasAudio = false;
	FAudioStreamStats Audio;
	bool bHasVideo = false;
	FVideoStreamStats Video;
	int32 RtpStreamCount = 0;
};

class FRtcpStatsReport
{
public:
	explicit FRtcpStatsReport(TStrongPtr<const RTCStatsReport> InReport);
	virtual ~FRtcpStatsReport() = default;

	virtual FDataChannelStats GetDataChannelStats();
	// Keyed by stream identifier (compared without regard to ASCII case).
	virtual THashMap<FString, FMediaStreamStats> GetMediaStats();
	virtual FLocalCandidateStats GetLocalCandidateStats();

private:
	// The selected candidate pair's current round-trip time, computed once.
	double RoundTripTime();

	TStrongPtr<const RTCStatsReport> Report;
	double CachedRoundTripTime = 0.0;
	bool bRoundTripTimeComputed = false;
};
} // namespace LibRtc

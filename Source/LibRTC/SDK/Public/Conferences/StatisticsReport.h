// One gathering of a conference's statistics as the library hands it to the client: the data
// channel's summary, the selected connection's summary and one entry per media stream. A plain
// value, read on the ticking thread.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
class IStatisticsReport
{
public:
	struct FDataStats
	{
		int64 MessagesSent = 0;
		int64 MessagesReceived = 0;
		double RoundTripTime = 0.0;
	};
	struct FIceCandidateStats
	{
		FString NetworkType;
		FString Protocol;
		FString RelayProtocol;
		FString CandidateType;
		FString AddressType;
	};
	struct FAudioStats
	{
		FString CodecMimeType;
		int64 Bytes = 0;
		int64 Reserved = 0;
		double PacketLoss = 0.0;
		double JitterBufferDelay = 0.0;
		int64 JitterBufferEmittedCount = 0;
		double Level = 0.0;
		double TotalAudioEnergy = 0.0;
		double EchoReturnLoss = 0.0;
		double EchoReturnLossEnhancement = 0.0;
		int64 TotalSamplesReceived = 0;
		double TotalSamplesDuration = 0.0;
		int64 ConcealedSamples = 0;
		int64 SilentConcealedSamples = 0;
		int64 ConcealmentEvents = 0;
		int64 InsertedSamplesForDeceleration = 0;
		int64 RemovedSamplesForAcceleration = 0;
		int64 JitterBufferFlushes = 0;
		int64 DelayedPacketOutageSamples = 0;
		double RelativePacketArrivalDelay = 0.0;
		double JitterBufferTargetDelay = 0.0;
		int64 InterruptionCount = 0;
		double TotalInterruptionDuration = 0.0;
	};
	struct FVideoStats
	{
		FString CodecMimeType;
		int64 Bytes = 0;
		double PacketLoss = 0.0;
		double JitterBufferDelay = 0.0;
		int64 JitterBufferEmittedCount = 0;
		int32 Width = 0;
		int32 Height = 0;
		double Framerate = 0.0;
		int64 FramesSent = 0;
		int64 HugeFramesSent = 0;
		int64 FramesReceived = 0;
		int64 FramesDecoded = 0;
		int64 FramesDropped = 0;
		int64 FramesCorrupted = 0;
		int64 PartialFramesLost = 0;
		int64 FullFramesLost = 0;
		int64 FreezeCount = 0;
		int64 PauseCount = 0;
		double TotalFreezesDuration = 0.0;
		double TotalPausesDuration = 0.0;
		double TotalFramesDuration = 0.0;
		double SumSquaredFrameDurations = 0.0;
	};
	// Direction 1 sending, 2 receiving.
	struct FStreamStats
	{
		int32 Direction = 0;
		double RoundTripTime = 0.0;
		TMaybe<FAudioStats> Audio;
		TMaybe<FVideoStats> Video;
		int32 ConcurrentStreams = 0;
	};

	FDataStats Data;
	FIceCandidateStats IceCandidate;
	// By stream id.
	THashMap<FString, FStreamStats> Streams;
};
} // namespace LibRtc

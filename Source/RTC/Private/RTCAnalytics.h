// A room's metrics record and the RTC analytics events written from it: the connection events
// (connecting, connected, error, disconnected; both upload routes) and the data and per-stream
// metrics (first route only). Each event has a handler of its own in the analytics client, a child
// of the shared RTC handler (the connection events through the shared third-party handler), made by
// the first event of its kind. Events go only while analytics phase 2 is on and the event is not
// disabled; without a platform or an analytics client they are dropped.
//
// Threads: the ticking thread, but for FAudioDeviceFailureCounter, which the audio recorder writes.
#pragma once

#include "Conferences/StatisticsReport.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "RTCSettings.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

#include <atomic>

namespace LibRtc
{
struct FConferenceEndInfo;
}

namespace Zelk::Farlink
{
class IRTCPlatform;

// The audio-input failures a room's recorder counts for its metrics (written from audio threads).
struct FAudioDeviceFailureCounter
{
	std::atomic<int32> bDeviceAvailabilityReported{0};
	int32 LastInputStatus = 0;
	std::atomic<int32> bDeviceAvailable{0};
	int32 Failures = 0;
	int32 Silences = 0;
	int32 Disconnections = 0;
};

// One media stream as the statistics reports saw it.
struct FStreamMetrics
{
	FString Direction;
	double RoundTripTime = 0.0;
	FString AudioCodec;
	double AudioFirstSeenTime = 0.0;
	double AudioAccumulatedDuration = 0.0;
	LibRtc::IStatisticsReport::FAudioStats Audio;
	FString VideoCodec;
	double VideoFirstSeenTime = 0.0;
	double VideoAccumulatedDuration = 0.0;
	LibRtc::IStatisticsReport::FVideoStats Video;
	// Frames sent for a sending stream, received for a receiving one.
	int64 VideoFramesTransmitted = 0;
	double StreamStartTime = 0.0;
	int32 ConcurrentStreamsMax = 0;
};

// "Send" for 1, "Recv" for 2, "Unknown" otherwise.
const TCHAR* DirectionText(int32 Direction);
// The part after the first "/" of a MIME type; the whole text without one.
FString CodecName(const FString& MimeType);
void UpdateStreamAudio(FStreamMetrics& Entry, const LibRtc::IStatisticsReport::FAudioStats& Stats);
void UpdateStreamVideo(FStreamMetrics& Entry, const LibRtc::IStatisticsReport::FVideoStats& Stats);

class FRTCAnalytics
{
public:
	// "Unknown" until the connection says; a region is never logged, only that one was found.
	void SetRegionName(const TMaybe<FString>& Region);

	// The events of a join and of its conference's end. Info is the library's connection facts,
	// null when it could not give them.
	void RecordConnecting(const FRTCSettings& RoomSettings);
	void RecordConnected(const LibRtc::IStatisticsReport::FIceCandidateStats* Ice, const LibRtc::FConferenceEndInfo* Info);
	void RecordError(QNV_EResult Result, const FString& LeaveReason, const LibRtc::FConferenceEndInfo* Info);
	// The end of a connected conference: the data metrics, every stream's metrics, then the
	// disconnection; a leave or a shutdown counts as success.
	void RecordDisconnected(QNV_EResult Result, const FString& LeaveReason);
	void RecordStreamMetrics(const FStreamMetrics& Stream);
	// Back to the state before a join, for the next one.
	void Reset();

	// Takes one statistics report (or none) into the record: the connection summary and data
	// values, a metrics event for every stream gone from the report (which leaves the record), and
	// the new or updated entries of the others.
	void MergeStatistics(const LibRtc::IStatisticsReport* Report);

	TWeakRef<IRTCPlatform> RTCPlatformWeak;
	FString ConnectionAttemptId;
	FString ClientBaseUrl;
	FString RegionName = FString(u"Unknown");
	double JoinStartTime = 0.0;
	FString RoomName;
	double ConnectionTime = 0.0;
	double DataRoundTripTime = 0.0;
	int64 DataMessagesSent = 0;
	int64 DataMessagesReceived = 0;
	LibRtc::IStatisticsReport::FIceCandidateStats IceCandidate;
	THashMap<FString, FStreamMetrics> Streams;
	int32 TransfersStarted = 0;
	int32 TransfersFinished = 0;
	int32 TransfersFailed = 0;
	TStrongPtr<FAudioDeviceFailureCounter> AudioInput = MakeStrong<FAudioDeviceFailureCounter>();
	// The monotonic clock in seconds; tests move their own.
	double (*Now)() = nullptr;
	// Now's reading, or the monotonic clock's; the room's statistics period runs on it too.
	double CurrentTime() const;
};
} // namespace Zelk::Farlink

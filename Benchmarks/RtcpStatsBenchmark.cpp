// The statistics report's per-stream view over a report of 200 statistics objects (40 streams, each
// with an outbound or inbound RTP statistic, its track and codec, and the transport's objects)
// against a linear scan of a std::vector of the same 200 objects that reads one member of each: the
// ratio is what the view's indexes, matching and copies cost over touching every object once.
#include "Protocols/Rtcp/RtcpStatsReport.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr int Streams = 40;

TStrongPtr<RTCStatsReport> MakeReport()
{
	TStrongPtr<RTCStatsReport> Report = RTCStatsReport::Create();
	Report->AddStats(RTCStats("T", "transport").Set("selectedCandidatePairId", std::string("P")));
	Report->AddStats(RTCStats("P", "candidate-pair").Set("currentRoundTripTime", 0.02).Set("localCandidateId", std::string("L")));
	Report->AddStats(RTCStats("L", "local-candidate").Set("networkType", std::string("ethernet")));
	Report->AddStats(RTCStats("D", "data-channel").Set("messagesSent", uint64{10}));
	for (int Index = 0; Report->size() < 200; ++Index)
	{
		const std::string N = std::to_string(Index);
		const bool bAudio = Index % 2 == 0;
		const bool bOut = Index % 3 == 0;
		Report->AddStats(
			RTCStats("S" + N, "stream").Set("streamIdentifier", "stream-" + N).Set("trackIds", std::vector<std::string>{"t" + N}));
		Report->AddStats(RTCStats("t" + N, "track").Set("kind", std::string(bAudio ? "audio" : "video")).Set("audioLevel", 0.5));
		Report->AddStats(RTCStats("C" + N, "codec").Set("mimeType", std::string(bAudio ? "audio/opus" : "video/VP8")));
		Report->AddStats(RTCStats("R" + N, bOut ? "outbound-rtp" : "inbound-rtp")
							 .Set("trackId", "t" + N)
							 .Set("mediaType", std::string(bAudio ? "audio" : "video"))
							 .Set("codecId", "C" + N)
							 .Set(bOut ? "bytesSent" : "bytesReceived", uint64{1000})
							 .Set("packetsReceived", uint64{95})
							 .Set("packetsLost", int64{5}));
		if (Index >= Streams * 2)
		{
			break;
		}
	}
	return Report;
}

void BM_AnchorLinearScanOf200(benchmark::State& State)
{
	TStrongPtr<RTCStatsReport> Report = MakeReport();
	const std::vector<RTCStats> Objects(Report->begin(), Report->end());
	for (auto _ : State)
	{
		uint64 Sum = 0;
		for (const RTCStats& Stats : Objects)
		{
			Sum += Stats.type().size() + (Stats.Member("trackId") != nullptr);
		}
		benchmark::DoNotOptimize(Sum);
	}
	State.counters["objects"] = static_cast<double>(Objects.size());
}
BENCHMARK(BM_AnchorLinearScanOf200);

void BM_GetMediaStatsOf200(benchmark::State& State)
{
	TStrongPtr<FRtcpStatsReport> Report = MakeStrong<FRtcpStatsReport>(MakeReport());
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Report->GetMediaStats().Num());
	}
}
BENCHMARK(BM_GetMediaStatsOf200);
} // namespace

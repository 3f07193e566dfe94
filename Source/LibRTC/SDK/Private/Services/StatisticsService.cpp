#include "Services/StatisticsService.h"

#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"

#include <utility>

namespace LibRtc
{
namespace
{
// The conference, when it lives and RequestId is still its running request.
TStrongPtr<FConference> AcquireCurrent(const TWeakRef<FConference>& Weak, const FGlobalId& RequestId)
{
	TStrongPtr<FConference> Conference = Weak.Acquire();
	if (!Conference || Conference->StatsInProgress.load() == 0 || !(Conference->StatsRequestId == RequestId))
	{
		return {};
	}
	return Conference;
}

// Hands a request's answer to the game thread; may run on a WebRTC thread, so it touches nothing of
// the conference. An empty answer means the connection went before WebRTC could be asked: the
// request still ends, with a report of no statistics, or it would stay open for the rest of the
// conference and every later request would be refused as already in progress.
void PostReport(const TWeakRef<FStatisticsService>& Service, const TWeakRef<FConference>& Weak, const FGlobalId& RequestId,
	const TStrongPtr<ITickService>& TickService, TStrongPtr<FRtcpStatsReport> Report)
{
	if (!TickService)
	{
		return;
	}
	if (!Report)
	{
		Report = MakeStrong<FRtcpStatsReport>(RTCStatsReport::Create());
	}
	TickService->AddTicker(
		[Service, Weak, RequestId, Report = std::move(Report)](float) mutable {
			const TStrongPtr<FStatisticsService> Pinned = Service.Acquire();
			if (const TStrongPtr<FConference> Conference = AcquireCurrent(Weak, RequestId); Conference && Pinned)
			{
				Pinned->FinishGeneratingReport(Conference, std::move(Report));
			}
			return false;
		},
		0.0f);
}
} // namespace

template <>
void BuildService<FStatisticsService>(TStrongPtr<FStatisticsService>& Slot)
{
	TStrongPtr<FSessionRegistry> SessionRegistry = GetService<FSessionRegistry>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	Slot = MakeStrong<FStatisticsService>(std::move(SessionRegistry), std::move(ChannelService));
	Slot->WeakSelf = Slot;
}

FStatisticsService::FStatisticsService(TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FChannelService> InChannelService)
	: SessionRegistry(std::move(InSessionRegistry))
	, ChannelService(std::move(InChannelService))
{
}

FStatisticsService::~FStatisticsService() = default;

EResultCode FStatisticsService::GetConferenceStats(const TStrongPtr<FConference>& Conference, FStatsReportCompletion OnReport)
{
	FTraceScope Scope("LibRtc::FStatisticsService::GetConferenceStats");
	if (Conference->StatsInProgress.load() != 0)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"{0}. Collecting statistics is already in progress",
			u"GetConferenceStats");
		return EResultCode::AlreadyInProgress;
	}
	Conference->StatsInProgress.exchange(1);
	std::swap(Conference->OnStatsReport, OnReport);
	Conference->StatsRequestId = FGlobalId::NewGuid();
	const TStrongPtr<ITickService> TickService = SessionRegistry->GetTickService(Conference->SessionId);

	// The task waits in the conference's own deferred events until the connection exists: it holds
	// the conference weakly, or a conference that never gets a connection would keep itself alive.
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"GetConferenceStats",
		[Service = WeakSelf, Weak = Conference->WeakSelf, RequestId = Conference->StatsRequestId, TickService](
			const TStrongPtr<IRtcpMediaConnection>& Connection) {
			if (!AcquireCurrent(Weak, RequestId))
			{
				return;
			}
			if (!Connection)
			{
				PostReport(Service, Weak, RequestId, TickService, {});
				return;
			}
			Connection->GetStats([Service, Weak, RequestId, TickService](TStrongPtr<FRtcpStatsReport> Report) mutable {
				PostReport(Service, Weak, RequestId, TickService, std::move(Report));
			});
		});
	return EResultCode::Success;
}

void FStatisticsService::FinishGeneratingReport(const TStrongPtr<FConference>& Conference, TStrongPtr<FRtcpStatsReport> Report)
{
	FTraceScope Scope("LibRtc::FStatisticsService::FinishGeneratingReport");
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"{0}. Process event", u"FinishGeneratingReport");
	// Run before the request ends: a request made from inside the completion finds it running.
	Conference->OnStatsReport.Invoke(std::move(Report));
	Conference->StatsInProgress.store(0);
	FStatsReportCompletion Finished;
	std::swap(Conference->OnStatsReport, Finished);
}
} // namespace LibRtc

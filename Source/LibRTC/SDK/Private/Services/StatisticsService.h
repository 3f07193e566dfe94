// Collects one statistics report of a conference's peer connection at a time for the conference
// manager, and hands the report, unchanged, to the request's completion.
//
// A request starts on the game thread, waits (through the channel service) until the conference
// has its media connection, is answered by WebRTC on one of its threads and completes on the game
// thread through the session's tick service. Every step checks that the conference still exists
// and that its running request is still this one, so a late answer of an earlier request is
// dropped. A request has no time limit: one that never gets a report keeps the conference busy
// until its record goes. A request whose connection went before WebRTC was asked ends with a report
// of no statistics.
//
// Threads: GetConferenceStats and the completion on the game thread; only the step that posts the
// report back runs on a WebRTC thread, and it touches nothing of the conference.
#pragma once

#include "Conferences/Conference.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Services/ChannelService.h"
#include "Sessions/SessionRegistry.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpStatsReport;

using FStatsReportCompletion = TCallable<void(TStrongPtr<FRtcpStatsReport>)>;

class FStatisticsService
{
public:
	FStatisticsService(TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FChannelService> InChannelService);
	virtual ~FStatisticsService();

	// 0 when the request has started: OnReport runs later, on the game thread, exactly once, with a
	// report that is never empty. 1005 (with a Warning) while the conference has a request running:
	// that one continues and OnReport is dropped uncalled. A request made from inside a completion
	// still finds the previous one running.
	virtual EResultCode GetConferenceStats(const TStrongPtr<FConference>& Conference, FStatsReportCompletion OnReport);

	// The completion step: runs the request's completion with Report and ends the request.
	void FinishGeneratingReport(const TStrongPtr<FConference>& Conference, TStrongPtr<FRtcpStatsReport> Report);

	TWeakRef<FStatisticsService> WeakSelf;

private:
	TStrongPtr<FSessionRegistry> SessionRegistry;
	TStrongPtr<FChannelService> ChannelService;
};

template <>
void BuildService<FStatisticsService>(TStrongPtr<FStatisticsService>& Slot);
} // namespace LibRtc

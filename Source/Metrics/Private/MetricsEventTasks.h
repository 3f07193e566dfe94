// The metrics client's three event-stream tasks: the creation of a player's session, the
// heartbeat of every announced player, and the game's startup notice. Each sends one
// "SendBackendEvent" request of the "Metrics" service (MetricsOperations.h) as a basic-authorised
// task whose "Authorization" value and queue key are the client's session id, so one client's
// requests never overlap. Failures are neither reported nor repeated beyond the HTTP
// layer's retries: the stream is best effort.
//
// The tasks hold the platform weakly and the records they carry strongly. Ticking thread only.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/MetricsOperations.h"
#include "Containers/Array.h"
#include "Metrics/MetricsPlayerSession.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
using FMetricsEventResult = FMetricsSendBackendEventRequest::FHolder;
// Receives QNV_OperationWillRetry (19) per retried attempt, then the final result once.
using FMetricsEventCompletion = TCallable<void(const FMetricsEventResult&)>;

// What every event of one client carries besides its own members.
struct FMetricsEventSource
{
	FString PlatformText;
	FString DeploymentId;
	bool bIsServer = false;
};

// The events of each task, as sent ("source" is "server" on a server platform, else "client").
Metrics::Schema::FBackendEvent MakeCreatePlayerSessionEvent(const FMetricsPlayerSession& Record, const FMetricsEventSource& Source);
// One event per record in the list's order, each with the record's backend session id as it
// stands now; the template event alone, without "accountId" and "backendSessionId", for an empty
// list, so that a heartbeat still reports the game itself.
TArray<Metrics::Schema::FBackendEvent> MakeHeartbeatEvents(
	const TArray<TStrongPtr<FMetricsPlayerSession>>& Records, const FMetricsEventSource& Source);
Metrics::Schema::FBackendEvent MakeStartupEvent(const FMetricsEventSource& Source);

// Takes the backend session id of a creation answer into Record: the text member
// "backendSessionId" of the first object of "createdSessions". Any other answer (an error, an
// empty array, no such member, a member that is not text) leaves Record as it was.
void ApplyCreatedSession(FMetricsPlayerSession& Record, const FMetricsEventResult& Result);

// Which event batch a task sends.
enum class EMetricsEventBatch : uint8
{
	GameStartup,
	CreatePlayerSession,
	Heartbeat,
};

// One batch of the client's events as the operation of a backend task. The events are made when
// the task starts, not when it is queued: a heartbeat queued behind its player's creation carries
// the backend session id that creation was given.
struct FMetricsEventBatch
{
	using FHolder = FMetricsEventResult;

	EMetricsEventBatch Kind = EMetricsEventBatch::GameStartup;
	// The client's session id: the "SessionID" of the route.
	FString SessionId;
	FString PlatformText;
	bool bIsServer = false;
	// The creation's one player, or the heartbeat's players in their order; none for the startup.
	TArray<TStrongPtr<FMetricsPlayerSession>> Records;

	TArray<Metrics::Schema::FBackendEvent> MakeEvents(const FMetricsEventSource& Source) const;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FMetricsEventBatch& Batch,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

class FMetricsEventTask final : public TBackendOperationTask<FMetricsEventBatch>
{
public:
	using TBackendOperationTask::TBackendOperationTask;
};

// The tasks of the client, to be queued as basic-authorised tasks under SessionId.
TStrongPtr<FMetricsEventTask> MakeCreatePlayerSessionTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, TStrongPtr<FMetricsPlayerSession> Record, FMetricsEventCompletion&& Completion);
TStrongPtr<FMetricsEventTask> MakeRefreshPlayerSessionsTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, bool bIsServer, TArray<TStrongPtr<FMetricsPlayerSession>> Records, FMetricsEventCompletion&& Completion);
TStrongPtr<FMetricsEventTask> MakeGameStartupNotificationTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, bool bIsServer, FMetricsEventCompletion&& Completion);
} // namespace Zelk::Farlink

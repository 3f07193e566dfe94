// The metrics client's three event-stream tasks: the creation of a player's session, the
// heartbeat of every announced player, and the game's startup notice. Each sends one
// "SendBackendEvent" request of the "Metrics" service (MetricsOperations.h) as a basic-authorised
// task whose text, "Authorization" value and queue key are the client's session id, so one
// client's requests never overlap. Failures are neither reported nor repeated beyond the HTTP
// layer's retries: the stream is best effort.
//
// The tasks hold the platform weakly and the records they carry strongly. Ticking thread only.
#pragma once

#include "Backend/MetricsOperations.h"
#include "Containers/Array.h"
#include "Metrics/MetricsPlayerSession.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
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

class FMetricsEventTask : public FBackendTaskWithText
{
public:
	// Builds the request; QNV_UnexpectedError (the task failed) when the platform gives none.
	QNV_EResult CreateRequest() final;
	// Once: the default backend headers, "Authorization" as given, and the request leaves.
	void ProcessWithAuthorization(const FString& Authorization) final;
	void Cancel() final;
	// Posts the stored result to the completion, QNV_Canceled for a cancelled task.
	void TriggerCompletion() final;
	bool CompleteCancelled() final { return false; }
	// The stored error code; QNV_Success once the result is an answer.
	QNV_EResult GetResultCode() const { return Result.GetResultCode(); }

protected:
	FMetricsEventTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId, const FString& InPlatformText,
		bool bInIsServer, FMetricsEventCompletion&& InCompletion);

	virtual TArray<Metrics::Schema::FBackendEvent> MakeEvents(const FMetricsEventSource& Source) const = 0;

private:
	void OnResult(FMetricsEventResult& Holder);

	FString PlatformText;
	bool bIsServer;
	TWeakRef<IPlatformInterface> Platform;
	FMetricsEventCompletion Completion;
	FMetricsEventResult Result;
	bool bSent = false;
};

class FCreatePlayerSessionTask final : public FMetricsEventTask
{
public:
	FCreatePlayerSessionTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId, const FString& InPlatformText,
		TStrongPtr<FMetricsPlayerSession> InRecord, FMetricsEventCompletion&& InCompletion);
	const TCHAR* GetTaskName() const override { return u"FCreatePlayerSessionTask"; }

private:
	TArray<Metrics::Schema::FBackendEvent> MakeEvents(const FMetricsEventSource& Source) const override;

	TStrongPtr<FMetricsPlayerSession> Record;
};

class FRefreshPlayerSessionsTask final : public FMetricsEventTask
{
public:
	FRefreshPlayerSessionsTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId, const FString& InPlatformText,
		bool bInIsServer, TArray<TStrongPtr<FMetricsPlayerSession>> InRecords, FMetricsEventCompletion&& InCompletion);
	const TCHAR* GetTaskName() const override { return u"FRefreshPlayerSessionsTask"; }

private:
	TArray<Metrics::Schema::FBackendEvent> MakeEvents(const FMetricsEventSource& Source) const override;

	TArray<TStrongPtr<FMetricsPlayerSession>> Records;
};

class FGameStartupNotificationTask final : public FMetricsEventTask
{
public:
	FGameStartupNotificationTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId, const FString& InPlatformText,
		bool bInIsServer, FMetricsEventCompletion&& InCompletion);
	const TCHAR* GetTaskName() const override { return u"FGameStartupNotificationTask"; }

private:
	TArray<Metrics::Schema::FBackendEvent> MakeEvents(const FMetricsEventSource& Source) const override;
};
} // namespace Zelk::Farlink

/*
 * Turns a description of a batch into one HTTP request of backend events. The task makers only
 * store the batch; when the task starts, Build reads the platform's ids and has MakeEvents produce
 * the events for the batch's kind, so a backend session id that arrived during the wait is
 * included. ApplyCreatedSession closes the loop: it puts the id from a creation answer into the
 * shared record, where the next heartbeat to be built finds it.
 */
#include "MetricsEventTasks.h"

#include "Json/JsonVariant.h"
#include "Misc/SdkVersion.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
using Metrics::Schema::FBackendEvent;

FString SourceText(bool bIsServer)
{
	return FString(bIsServer ? u"server" : u"client");
}

// "EventName", "platform", "source" and "deploymentId": what every heartbeat and startup event
// holds.
FBackendEvent MakeGameEvent(const TCHAR* EventName, const FMetricsEventSource& Source)
{
	FBackendEvent Event;
	Event.EventName = FString(EventName);
	Event.Platform = Source.PlatformText;
	Event.Source = SourceText(Source.bIsServer);
	Event.DeploymentId = Source.DeploymentId;
	return Event;
}
} // namespace

FBackendEvent MakeCreatePlayerSessionEvent(const FMetricsPlayerSession& Record, const FMetricsEventSource& Source)
{
	// Filled in here rather than by MakeGameEvent, because a creation carries no "source"; the
	// unset member is left out of the body.
	FBackendEvent Event;
	Event.EventName = FString(u"GameCreatePlayerSession");
	Event.AccountId = Record.AccountKey;
	Event.PlayerName = Record.DisplayName;
	Event.ControllerType = Record.ControllerType;
	Event.ServerIp = Record.ServerIp;
	Event.GameSessionId = Record.GameSessionId;
	Event.Platform = Source.PlatformText;
	Event.MachineId = Record.MachineId;
	Event.DeploymentId = Source.DeploymentId;
	return Event;
}

TArray<FBackendEvent> MakeHeartbeatEvents(const TArray<TStrongPtr<FMetricsPlayerSession>>& Records, const FMetricsEventSource& Source)
{
	TArray<FBackendEvent> Events;
	const FBackendEvent Template = MakeGameEvent(u"GameHeartbeat", Source);
	for (const TStrongPtr<FMetricsPlayerSession>& Record : Records)
	{
		// Each record starts from a copy, so the template stays free of player members for the
		// empty case below. A player without an answer yet yields an empty "backendSessionId",
		// which is still sent, whereas the lone template omits the member.
		FBackendEvent Event = Template;
		Event.AccountId = Record->AccountKey;
		Event.BackendSessionId = Record->GetBackendSessionId();
		Events.Add(std::move(Event));
	}
	if (Events.IsEmpty())
	{
		Events.Add(Template);
	}
	return Events;
}

FBackendEvent MakeStartupEvent(const FMetricsEventSource& Source)
{
	return MakeGameEvent(u"GameStartup", Source);
}

void ApplyCreatedSession(FMetricsPlayerSession& Record, const FMetricsEventResult& Result)
{
	const Metrics::Schema::FEtEventStreamResponse* Answer = Result.GetModel();
	// The order of these tests matters, as each one makes the next possible: no model on an error,
	// then an absent array, then an empty one, which has no element 0 to read.
	if (!Answer || !Answer->CreatedSessions.HasValue() || Answer->CreatedSessions.Get().IsEmpty())
	{
		return;
	}
	// Only the first: the request announced one player.
	const TStrongPtr<FJsonObject>& First = Answer->CreatedSessions.Get()[0];
	// Read into a local first, so that a value that is not text, such as 7, never touches Record.
	FString Id;
	if (First && JsonReadString(JsonObjectGetField(*First, u"backendSessionId"), Id))
	{
		Record.SetBackendSessionId(Id);
	}
}

TArray<FBackendEvent> FMetricsEventBatch::MakeEvents(const FMetricsEventSource& Source) const
{
	TArray<FBackendEvent> Events;
	switch (Kind)
	{
	case EMetricsEventBatch::GameStartup:
		Events.Add(MakeStartupEvent(Source));
		break;
	case EMetricsEventBatch::CreatePlayerSession:
		// Needs a record in the list, which MakeCreatePlayerSessionTask provides; the startup and
		// heartbeat kinds accept an empty list.
		Events.Add(MakeCreatePlayerSessionEvent(*Records[0], Source));
		break;
	case EMetricsEventBatch::Heartbeat:
		Events = MakeHeartbeatEvents(Records, Source);
		break;
	}
	return Events;
}

bool FMetricsEventBatch::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FMetricsEventBatch& Batch,
	TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FMetricsSendBackendEventRequest Params;
	Params.AppId = Platform->GetProductId();
	Params.AppVersion = FString(FNarrowToWide(GSdkVersionText).Get());
	Params.AppEnvironment = Platform->GetSandboxId();
	Params.UploadType = FString(u"eteventstream");
	Params.SessionId = Batch.SessionId;
	FMetricsEventSource Source;
	Source.PlatformText = Batch.PlatformText;
	// Read from the platform when the task starts, unlike the platform text and the server flag,
	// which were fixed when the task was made.
	Source.DeploymentId = Platform->GetDeploymentId();
	Source.bIsServer = Batch.bIsServer;
	Params.Events = Batch.MakeEvents(Source);
	return FMetricsSendBackendEventRequest::Build(OutRequest, Platform, Params, std::move(Completion), std::move(Progress));
}

namespace
{
TStrongPtr<FMetricsEventTask> MakeBatchTask(const TStrongPtr<IPlatformInterface>& Platform, EMetricsEventBatch Kind, const FString& SessionId,
	const FString& PlatformText, bool bIsServer, TArray<TStrongPtr<FMetricsPlayerSession>> Records, FMetricsEventCompletion&& Completion,
	const TCHAR* TaskName)
{
	FMetricsEventBatch Batch;
	Batch.Kind = Kind;
	Batch.SessionId = SessionId;
	Batch.PlatformText = PlatformText;
	Batch.bIsServer = bIsServer;
	// This moves the list, not the records: the client's table and the task point to the same
	// objects, which is how a late id reaches a waiting heartbeat.
	Batch.Records = std::move(Records);
	return MakeBackendTask<FMetricsEventTask>(Platform, std::move(Batch), std::move(Completion), TaskName);
}
} // namespace

TStrongPtr<FMetricsEventTask> MakeCreatePlayerSessionTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, TStrongPtr<FMetricsPlayerSession> Record, FMetricsEventCompletion&& Completion)
{
	TArray<TStrongPtr<FMetricsPlayerSession>> One;
	One.Add(std::move(Record));
	// The server flag is passed as false because the creation event does not use it.
	return MakeBatchTask(Platform, EMetricsEventBatch::CreatePlayerSession, SessionId, PlatformText, false, std::move(One), std::move(Completion),
		u"FCreatePlayerSessionTask");
}

TStrongPtr<FMetricsEventTask> MakeRefreshPlayerSessionsTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, bool bIsServer, TArray<TStrongPtr<FMetricsPlayerSession>> Records, FMetricsEventCompletion&& Completion)
{
	return MakeBatchTask(Platform, EMetricsEventBatch::Heartbeat, SessionId, PlatformText, bIsServer, std::move(Records), std::move(Completion),
		u"FRefreshPlayerSessionsTask");
}

TStrongPtr<FMetricsEventTask> MakeGameStartupNotificationTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& SessionId,
	const FString& PlatformText, bool bIsServer, FMetricsEventCompletion&& Completion)
{
	return MakeBatchTask(Platform, EMetricsEventBatch::GameStartup, SessionId, PlatformText, bIsServer, {}, std::move(Completion),
		u"FGameStartupNotificationTask");
}
} // namespace Zelk::Farlink

#include "MetricsEventTasks.h"

#include "Async/PostedCompletions.h"
#include "Backend/DefaultBackendHeaders.h"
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
	if (!Answer || !Answer->CreatedSessions.HasValue() || Answer->CreatedSessions.Get().IsEmpty())
	{
		return;
	}
	// Only the first: the request announced one player.
	const TStrongPtr<FJsonObject>& First = Answer->CreatedSessions.Get()[0];
	FString Id;
	if (First && JsonReadString(JsonObjectGetField(*First, u"backendSessionId"), Id))
	{
		Record.SetBackendSessionId(Id);
	}
}

FMetricsEventTask::FMetricsEventTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId, const FString& InPlatformText,
	bool bInIsServer, FMetricsEventCompletion&& InCompletion)
	: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), SessionId)
	, PlatformText(InPlatformText)
	, bIsServer(bInIsServer)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
	, Result(FMetricsEventResult::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_UnexpectedError)), TStrongPtr<IHttpResponse>())
{
}

QNV_EResult FMetricsEventTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FMetricsSendBackendEventRequest Params;
	if (Pinned)
	{
		Params.AppId = Pinned->GetProductId();
		Params.AppVersion = FString(FNarrowToWide(GSdkVersionText).Get());
		Params.AppEnvironment = Pinned->GetSandboxId();
		Params.UploadType = FString(u"eteventstream");
		Params.SessionId = GetText();
		FMetricsEventSource Source;
		Source.PlatformText = PlatformText;
		Source.DeploymentId = Pinned->GetDeploymentId();
		Source.bIsServer = bIsServer;
		Params.Events = MakeEvents(Source);
	}
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FMetricsEventResult&)> OnAnswer([WeakThis](FMetricsEventResult& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FMetricsEventTask&>(*Task).OnResult(Holder);
		}
	});
	if (!Pinned || !FMetricsSendBackendEventRequest::Build(Request, Pinned, Params, std::move(OnAnswer), FBackendProgress()))
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void FMetricsEventTask::ProcessWithAuthorization(const FString& Authorization)
{
	if (bSent || !Request || GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	bSent = true;
	SetState(EBackendTaskState::Running);
	ApplyDefaultBackendHeaders(Platform.Acquire(), Request);
	Request->SetHeader(u"Authorization", FString(Authorization));
	// Held: a refused start completes the request inside the call, which releases it.
	const TStrongPtr<IHttpRequest> Sending = Request;
	Sending->ProcessRequest();
}

void FMetricsEventTask::Cancel()
{
	if (GetState() == EBackendTaskState::Running && Request)
	{
		// Nothing of the cancelled request is read, nor announced as retried.
		Request->OnProcessRequestComplete().Unbind();
		Request->OnRequestWillRetry().Unbind();
		FBackendTask::Cancel();
		FinishWithResult(QNV_Canceled);
		return;
	}
	FBackendTask::Cancel();
}

void FMetricsEventTask::OnResult(FMetricsEventResult& Holder)
{
	if (Holder.GetResultCode() == QNV_OperationWillRetry)
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Pinned && !WasCancelRequested() && Completion.IsSet())
		{
			FMetricsEventCompletion Copy = Completion;
			PostCallbackWithOneOf(*Pinned, std::move(Copy), Holder);
		}
		return;
	}
	Result = std::move(Holder);
	if (Result.IsSuccess() && !WasCancelRequested())
	{
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
		return;
	}
	FinishWithResult(Result.GetResultCode());
}

void FMetricsEventTask::TriggerCompletion()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Completion.IsSet())
	{
		return;
	}
	if (GetState() != EBackendTaskState::Succeeded)
	{
		const QNV_EResult Code = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled
			: GetFailureResult().HasValue()                                 ? GetFailureResult().Get()
																			: QNV_UnexpectedError;
		const TStrongPtr<IHttpResponse> Response = Code == QNV_Canceled ? TStrongPtr<IHttpResponse>() : Result.Response;
		Result = FMetricsEventResult(FMetricsEventResult::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Code)), Response);
	}
	PostCallbackWithOneOf(*Pinned, std::move(Completion), Result);
}

FCreatePlayerSessionTask::FCreatePlayerSessionTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId,
	const FString& InPlatformText, TStrongPtr<FMetricsPlayerSession> InRecord, FMetricsEventCompletion&& InCompletion)
	: FMetricsEventTask(InPlatform, SessionId, InPlatformText, false, std::move(InCompletion))
	, Record(std::move(InRecord))
{
}

TArray<FBackendEvent> FCreatePlayerSessionTask::MakeEvents(const FMetricsEventSource& Source) const
{
	TArray<FBackendEvent> Events;
	Events.Add(MakeCreatePlayerSessionEvent(*Record, Source));
	return Events;
}

FRefreshPlayerSessionsTask::FRefreshPlayerSessionsTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId,
	const FString& InPlatformText, bool bInIsServer, TArray<TStrongPtr<FMetricsPlayerSession>> InRecords, FMetricsEventCompletion&& InCompletion)
	: FMetricsEventTask(InPlatform, SessionId, InPlatformText, bInIsServer, std::move(InCompletion))
	, Records(std::move(InRecords))
{
}

TArray<FBackendEvent> FRefreshPlayerSessionsTask::MakeEvents(const FMetricsEventSource& Source) const
{
	return MakeHeartbeatEvents(Records, Source);
}

FGameStartupNotificationTask::FGameStartupNotificationTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& SessionId,
	const FString& InPlatformText, bool bInIsServer, FMetricsEventCompletion&& InCompletion)
	: FMetricsEventTask(InPlatform, SessionId, InPlatformText, bInIsServer, std::move(InCompletion))
{
}

TArray<FBackendEvent> FGameStartupNotificationTask::MakeEvents(const FMetricsEventSource& Source) const
{
	TArray<FBackendEvent> Events;
	Events.Add(MakeStartupEvent(Source));
	return Events;
}
} // namespace Zelk::Farlink

// Sending the local user's custom invite: the checks of QNV_CustomInvites_SendCustomInvite, the
// throttle, the task group of one call with one request per target, and how the targets' answers
// combine into the one completion the game hears.
#include "Async/PostedCompletions.h"
#include "Backend/BackendOperation.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/ParallelTaskGroup.h"
#include "ConnectClient.h"
#include "CustomInviteSendTask.h"
#include "CustomInvites/CustomInvitesClient.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
namespace
{
// Serves both as the name in the version check's log line and as the name under which usage is
// recorded.
constexpr const TCHAR* SendCustomInviteApi = u"QNV_CustomInvites_SendCustomInvite";
// The rate limiter's name of a send; each target costs one.
constexpr const TCHAR* SendThrottleApi = u"SendCustomInvite";

// The game's completion with the targets that succeeded (the array lives while it runs).
void PostSendCompletion(const TStrongPtr<IPlatformInterface>& Platform, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId,
	QNV_CustomInvites_OnSendCustomInviteCallback Completion, const TStrongPtr<FSendCustomInviteState>& State)
{
	// Without a platform there is no callback queue to post to, so the game's callback is not
	// called at all.
	if (!Platform)
	{
		return;
	}
	// The posted function holds State by strong pointer because TargetUserIds points into its
	// array: the array has to outlive the task group until the game's callback returns.
	PostToCallbackQueue(*Platform, [Result, ClientData, LocalUserId, Completion, State]() {
		QNV_CustomInvites_SendCustomInviteCallbackInfo Info = {};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		// Refused and throttled sends pass a null State, and a send may reach nobody; both leave
		// the zeroed pointer and count. With three targets of which two were reached, the game
		// sees a count of 2.
		if (State && State->Succeeded.Num() > 0)
		{
			Info.TargetUserIds = State->Succeeded.GetData();
			Info.TargetUserIdsCount = static_cast<uint32_t>(State->Succeeded.Num());
		}
		Completion(&Info);
	});
}
} // namespace

// The invite's text goes out under "payload" here, while the object read back by
// ReadCustomInvitePayload carries it as "payloadString"; the two shapes are not interchangeable.
FString BuildSendCustomInviteBody(QNV_ProductUserId TargetUserId, const FString& InviteId, const FString& Payload)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"toPuid"), ProductUserIdToString(TargetUserId));
	Writer.WriteIntField(FString(u"version"), CustomInviteVersion);
	Writer.WriteStringField(FString(u"inviteId"), InviteId);
	Writer.WriteStringField(FString(u"payload"), Payload);
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

// The base class gets a weak frame that shares InPlatform's ownership, and Platform is weak as
// well, so a waiting task does not keep the platform alive. Each later step therefore has to
// acquire it again and cope with null.
FCustomInvitesSendCustomInviteTask::FCustomInvitesSendCustomInviteTask(const TStrongPtr<IPlatformInterface>& InPlatform,
	QNV_ProductUserId InLocalUserId, QNV_ProductUserId InTargetUserId, const FString& InPayload, const FString& InInviteId,
	FCompletion&& InCompletion)
	: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), InLocalUserId)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
	, TargetUserId(InTargetUserId)
	, Payload(InPayload)
	, InviteId(InInviteId)
{
}

QNV_EResult FCustomInvitesSendCustomInviteTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		// The failure is stored in the task as well as returned, because TriggerCompletion reads
		// the stored result and not this return value.
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	FBackendRequestShape Shape =
		MakeBackendRequestShape(CustomInvitesServiceName, SendCustomInviteOperationName, u"POST", u"/v1/{deployment}/custominvite");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Pinned->GetDeploymentId()});
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildSendCustomInviteBody(TargetUserId, InviteId, Payload);
	QNV_EResult Created = QNV_Success;
	Request = CreateBackendRequest(Pinned, Shape, Created);
	if (!Request)
	{
		// A platform without a deployment id has no route to send to: the route refuses the empty
		// segment rather than post to another resource.
		const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	// The handler holds the task weakly: an answer that comes after the task is gone is dropped,
	// and the handler does not itself keep alive the task that holds the request.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	const TBackendOperation<FBackendResultHolder> Operation{CustomInvitesServiceName, SendCustomInviteOperationName, nullptr};
	Operation.Bind(*Request, Pinned, [WeakThis](FBackendResultHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			// The cast holds because the weak reference was taken from this very object.
			static_cast<FCustomInvitesSendCustomInviteTask&>(*Task).OnAnswer(Holder.GetResultCode());
		}
	});
	return QNV_Success;
}

void FCustomInvitesSendCustomInviteTask::ProcessWithAuthorization(const FString& Authorization)
{
	// Lets one request out per task: a second authorization finds bSent set, a failed
	// CreateRequest leaves Request null, and a task that was cancelled or finished meanwhile is no
	// longer Queued.
	if (bSent || !Request || GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	bSent = true;
	SetState(EBackendTaskState::Running);
	Request->SetHeader(u"Authorization", FString(Authorization));
	SendWithDefaultHeaders(Platform, Request);
}

void FCustomInvitesSendCustomInviteTask::OnAnswer(QNV_EResult Code)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	// QNV_OperationWillRetry differs from QNV_Success too, so the platform hears of each retried
	// attempt as well as of final failures.
	if (Code != QNV_Success && Pinned)
	{
		Pinned->BroadcastProductUserResult(GetLocalUserId(), Code);
	}
	// A retry is not an end: the state and Result stay as they are, and the next answer comes
	// through this method again.
	if (Code == QNV_OperationWillRetry)
	{
		if (Pinned && Completion.IsSet() && !WasCancelRequested())
		{
			// Posts a copy, since the original completion is still needed for the final result.
			PostToCallbackQueue(*Pinned, [Notice = FCompletion(Completion)]() { Notice.Invoke(QNV_OperationWillRetry); });
		}
		return;
	}
	// A success that arrives after a cancel request does not count: it falls through and finishes
	// as QNV_Canceled. Failure codes are passed on unchanged, cancel request or not.
	if (Code == QNV_Success && !WasCancelRequested())
	{
		// Result starts as QNV_UnexpectedError and TriggerCompletion reads it, so it is stored
		// before the state says the task has succeeded.
		Result = QNV_Success;
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
		return;
	}
	FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
}

void FCustomInvitesSendCustomInviteTask::FinishWithResult(QNV_EResult Code)
{
	FProductUserBackendTask::FinishWithResult(Code);
	// Read back from the base class instead of copied from Code, so that GetResult and
	// TriggerCompletion agree with what the base recorded.
	Result = GetFailureResult().Get();
}

void FCustomInvitesSendCustomInviteTask::TriggerCompletion()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Completion.IsSet())
	{
		return;
	}
	// The cancelled state wins over Result, which may still hold its initial QNV_UnexpectedError
	// if no request was made.
	const QNV_EResult Delivered = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled : Result;
	PostToCallbackQueue(*Pinned, [Once = std::move(Completion), Delivered]() { Once.Invoke(Delivered); });
}

// The first failing check decides the result: version, target list, login, local invite, then
// usable targets. A logged-out user without an invite thus hears the login error and not
// QNV_NotFound. Refusals reach the game through the callback queue, like any other completion.
void FCustomInvitesClient::SendCustomInvite(const QNV_CustomInvites_SendCustomInviteOptions& Options, void* ClientData,
	QNV_CustomInvites_OnSendCustomInviteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result) {
		Record(SendCustomInviteApi, EApiUsageKind::InvalidUsage);
		PostSendCompletion(Pinned, Result, ClientData, Options.LocalUserId, Completion, TStrongPtr<FSendCustomInviteState>());
	};
	if (!CheckVersion(SendCustomInviteApi, SendCustomInviteApi, Options.ApiVersion))
	{
		// CheckVersion recorded the invalid usage.
		PostSendCompletion(Pinned, QNV_IncompatibleVersion, ClientData, Options.LocalUserId, Completion, TStrongPtr<FSendCustomInviteState>());
		return;
	}
	if (Options.TargetUserIdsCount == 0 || !Options.TargetUserIds)
	{
		Refuse(QNV_InvalidParameters);
		return;
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); User != QNV_Success)
	{
		Refuse(User);
		return;
	}
	const TStrongPtr<FCustomInvite> Invite = FindLocalCustomInvite(Options.LocalUserId);
	if (!Invite)
	{
		Refuse(QNV_NotFound);
		return;
	}
	TArray<QNV_ProductUserId> Targets;
	// Invalid and repeated targets are dropped without an error. For A, A, an invalid id and B,
	// the list becomes A, B: the send costs two, and two successes make it a full QNV_Success
	// although the game passed four entries.
	for (uint32 Index = 0; Index < Options.TargetUserIdsCount; ++Index)
	{
		const QNV_ProductUserId Target = Options.TargetUserIds[Index];
		if (IsValidProductUserId(Target) && !Targets.Contains(Target))
		{
			Targets.Add(Target);
		}
	}
	if (Targets.IsEmpty())
	{
		Refuse(QNV_InvalidParameters);
		return;
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// The completion holds the client weakly; if the client is gone when the send ends, nothing is
	// recorded and the game's callback is not called.
	SendCustomInvitePrivate(LocalUserId, Invite, Targets,
		[Weak = SelfWeak, LocalUserId, ClientData, Completion](QNV_EResult Result, EApiUsageKind Outcome,
			const TStrongPtr<FSendCustomInviteState>& State) {
			const TStrongPtr<FCustomInvitesClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVCustomInvites, Log, u"Failed to send custom invite. Error=%s", *ResultCodeToString(Result));
			}
			Self->Record(SendCustomInviteApi, Outcome);
			PostSendCompletion(Self->GetPlatform(), Result, ClientData, LocalUserId, Completion, State);
		});
}

// The wait time the limiter reports is discarded: a refused send fails at once and is not queued
// for later.
bool FCustomInvitesClient::AdmitSend(int32 Cost)
{
	float WaitSeconds = 0.0f;
	return CanProceed(FString(SendThrottleApi), static_cast<uint32>(Cost), true, WaitSeconds);
}

void FCustomInvitesClient::SendCustomInvitePrivate(QNV_ProductUserId LocalUserId, const TStrongPtr<FCustomInvite>& Invite,
	const TArray<QNV_ProductUserId>& Targets, FSendCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// The whole cost is asked for at once, so a send is admitted for all its targets or for none.
	// A missing task manager gets the same answer, without asking the limiter.
	if (!Tasks || !AdmitSend(Targets.Num()))
	{
		Record(SendCustomInviteApi, EApiUsageKind::Throttled);
		Completion.Invoke(QNV_TooManyRequests, EApiUsageKind::Throttled, TStrongPtr<FSendCustomInviteState>());
		return;
	}
	const TWeakRef<IPlatformFrame> Frame(TStrongPtr<IPlatformFrame>(Pinned, Pinned.Get()));
	const TStrongPtr<FParallelTaskGroup> Group = MakeBackendTask<FParallelTaskGroup>(Frame, LocalUserId);
	// Shared by each target's completion and by the group's, and then by the posted callback; the
	// last of them to go frees it.
	const TStrongPtr<FSendCustomInviteState> State = MakeStrong<FSendCustomInviteState>();
	State->Targets = Targets;
	for (int32 Index = 0; Index < Targets.Num(); ++Index)
	{
		const QNV_ProductUserId Target = Targets[Index];
		// The index appears only in the log line; results are kept by target id.
		const uint16 TaskIndex = static_cast<uint16>(Index);
		Group->AddTask(MakeBackendTask<FCustomInvitesSendCustomInviteTask>(Pinned, LocalUserId, Target, Invite->Payload, Invite->InviteId,
			[TaskIndex, Target, State](QNV_EResult Result) {
				QNV_LOG(LogQNVCustomInvites, Verbose, u"SendCustomInviteTask #%d with TargetUserId %s complete, Result.IsOk: %d",
					static_cast<int32>(TaskIndex), *AbbreviateProductUserId(Target), Result == QNV_Success ? 1 : 0);
				// This completion also runs for QNV_OperationWillRetry, so only a success adds the
				// target. The Contains checks keep Succeeded free of duplicates, since its size is
				// later compared with Sent.
				if (Result == QNV_Success && State->Targets.Contains(Target) && !State->Succeeded.Contains(Target))
				{
					State->Succeeded.Add(Target);
				}
			}));
	}
	const int32 Sent = Targets.Num();
	Group->Completion = FParallelTaskGroup::FCompletion([Completion = std::move(Completion), Sent, State](QNV_EResult GroupResult) {
		QNV_EResult Result = GroupResult;
		// The group's success alone does not prove that each target was reached. With Sent 3 and
		// two ids in Succeeded the result is QNV_PartialResult, recorded as a failure, yet State
		// still carries the two ids to the game. The count needs the targets' posted completions
		// to have run before this one.
		if (Result == QNV_Success && State->Succeeded.Num() != Sent)
		{
			Result = QNV_PartialResult;
			QNV_LOG(LogQNVCustomInvites, Warning, u"SendCustomInvitePrivate completed with PartialResult, %d successful sends (out of %d)",
				State->Succeeded.Num(), Sent);
		}
		Completion.Invoke(Result, Result == QNV_Success ? EApiUsageKind::Success : EApiUsageKind::Failure, State);
	});
	// The tasks and the completion are attached before the hand-over, as the manager may start the
	// group from here on.
	Tasks->AddProductUserAuthTask(LocalUserId, Group);
}
} // namespace Zelk::Farlink

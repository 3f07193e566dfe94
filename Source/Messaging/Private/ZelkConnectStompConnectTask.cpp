/*
 * Opens one STOMP connection over a secure WebSocket for an account and hands its callback either
 * the connected client or an error code. Parameters are checked first; once authorization arrives,
 * a client is made, its two events are bound and the connect is sent. Whichever event comes first
 * settles Result, and completion unbinds the events and posts the outcome to the callback queue.
 */
#include "Messaging/ZelkConnectStompConnectTask.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingWire.h"
#include "Misc/AccountIdRegistry.h"

#include <utility>

namespace Zelk::Farlink
{
ZelkConnectStompConnectTask::ZelkConnectStompConnectTask(const TWeakRef<IPlatformFrame>& InOwner, QNV_ZelkAccountId InAccountId,
	const FString& InUrl, int64 InClientHeartbeatInterval, int64 InServerHeartbeatInterval, const FString& InDeviceId,
	FStompClientFactory InClientFactory, TCallable<void(const FStompConnectResult&)> InOnComplete)
	: FUserBackendTask(InOwner, InAccountId)
	, Url(InUrl)
	, ClientHeartbeatInterval(InClientHeartbeatInterval)
	, ServerHeartbeatInterval(InServerHeartbeatInterval)
	, DeviceId(InDeviceId)
	, ClientFactory(std::move(InClientFactory))
	, OnComplete(std::move(InOnComplete))
{
}

QNV_EResult ZelkConnectStompConnectTask::GetResultCode() const
{
	// Alternative 1 of Result is the error code, so a Result without one reads as success.
	const QNV_EResult* Code = Result.GetIf<1>();
	return Code ? *Code : QNV_Success;
}

QNV_EResult ZelkConnectStompConnectTask::CreateRequest()
{
	// The upgrade carries the account's bearer token: a plain socket would show it to the network.
	if (!Url.StartsWith(u"wss://", ESearchCase::IgnoreCase) || ClientHeartbeatInterval < 0 || ServerHeartbeatInterval != 0)
	{
		// A client interval of 0 passes, but the server interval must be exactly 0. Result gets
		// the code too, because completion delivers Result.
		Result = FStompConnectResult(QNV_InvalidParameters);
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

void ZelkConnectStompConnectTask::ProcessWithAuthorization(const FString& Authorization)
{
	// A repeated call must not open a second client over the first.
	if (bStarted)
	{
		return;
	}
	bStarted = true;
	SetState(EBackendTaskState::Running);
	THashMap<FString, FString> UpgradeHeaders;
	UpgradeHeaders.Put(FString(u"Zelk-Connect-Protocol"), FString(u"stomp"));
	UpgradeHeaders.Put(FString(u"Zelk-Connect-Device-Id"), DeviceId);
	StompClient = ClientFactory.IsSet() ? ClientFactory.Invoke(Url, Authorization, UpgradeHeaders) : TStrongPtr<IStompClient>();
	if (!StompClient)
	{
		FinishWithResult(QNV_UnexpectedError);
		Result = FStompConnectResult(QNV_UnexpectedError);
		return;
	}
	// The task owns the client and the client holds these handlers, so a strong reference here
	// would keep both alive in a cycle.
	const TWeakRef<FBackendTask> Weak = AsWeak();
	FStompConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Weak](const FString&, const FString&, const FString&) {
		if (const TStrongPtr<FBackendTask> Pinned = Weak.Acquire())
		{
			static_cast<ZelkConnectStompConnectTask&>(*Pinned).OnConnected();
		}
	});
	FStompConnectionErrorEvent::FDelegate Failed;
	Failed.BindLambda([Weak](const FString& Error) {
		if (const TStrongPtr<FBackendTask> Pinned = Weak.Acquire())
		{
			static_cast<ZelkConnectStompConnectTask&>(*Pinned).OnConnectionError(Error);
		}
	});
	ConnectedHandle = StompClient->OnConnected().Add(Connected);
	ConnectionErrorHandle = StompClient->OnConnectionError().Add(Failed);

	// Milliseconds to the nearest whole number.
	const auto ToMs = [](int64 Ticks) { return static_cast<int32>((Ticks + 5000) / 10000); };
	FStompHeaders Headers;
	// With a client interval of 300000000 ticks and a server interval of 0 the header reads
	// "30000,0".
	Headers.Put(FStompNames::Get().HeartBeat, FString::Printf(u"%d,%d", ToMs(ClientHeartbeatInterval), ToMs(ServerHeartbeatInterval)));
	// Completion resets StompClient; this local reference keeps the client alive if an event
	// raised inside Connect gets there.
	const TStrongPtr<IStompClient> Client = StompClient;
	Client->Connect(Headers);
}

void ZelkConnectStompConnectTask::OnConnected()
{
	if (IsDone() || !StompClient)
	{
		return;
	}
	// Result shares ownership of the client, which therefore outlives the reset in
	// TriggerCompletion.
	Result = FStompConnectResult(StompClient);
	SetState(EBackendTaskState::Succeeded);
}

void ZelkConnectStompConnectTask::OnConnectionError(const FString& Error)
{
	if (IsDone())
	{
		return;
	}
	FString LogText;
	const QNV_EResult Code = ReadMessagingError(Error, LogText);
	Result = FStompConnectResult(Code);
	// Logged before finishing, while StompClient still points at the client.
	QNV_LOG(LogQNVMessaging, Error, u"Failed to connect to ZelkConnect. Error=[%s] LocalUserId=[%s] StompClient=[%p]", *LogText,
		*AbbreviateZelkAccountId(GetLocalUserId()), static_cast<const void*>(StompClient.Get()));
	FinishWithResult(Code);
}

bool ZelkConnectStompConnectTask::CompleteCancelled()
{
	return Result.GetIf<1>() != nullptr;
}

void ZelkConnectStompConnectTask::TriggerCompletion()
{
	// Unbinding comes first, so later events of a delivered client no longer reach this task.
	if (StompClient)
	{
		StompClient->OnConnected().Remove(ConnectedHandle);
		StompClient->OnConnectionError().Remove(ConnectionErrorHandle);
		StompClient.Reset();
	}
	// Cancellation overrides whatever Result holds, even a connected client.
	const FStompConnectResult Delivered = GetState() == EBackendTaskState::Cancelled ? FStompConnectResult(QNV_Canceled) : Result;
	const TStrongPtr<IPlatformFrame> Owner = GetOwner().Acquire();
	if (!Owner || !OnComplete.IsSet())
	{
		return;
	}
	// The callable captures copies and does not need the task when it runs.
	PostToCallbackQueue(*Owner, [Completion = OnComplete, Delivered]() { Completion.Invoke(Delivered); });
}
} // namespace Zelk::Farlink

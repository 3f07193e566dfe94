// ZelkConnectStompConnectTask: one attempt to open the push connection of a Zelk account, queued by
// the account messaging component as a user-authorised backend task, so that the attempt runs
// with the account's access token. It completes once, through the completion-callback queue, with
// the connected STOMP client or a result code; what follows (subscription, close handling,
// retries) is the component's.
//
// Ticking thread only: the task manager drives it there and the "Stomp" module's clients raise
// their events there. Its handlers on the client hold the task weakly.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "IStompClient.h"
#include "Messaging/StompConnection.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
using FStompConnectResult = TOneOf<TStrongPtr<IStompClient>, QNV_EResult>;

class ZelkConnectStompConnectTask final : public FUserBackendTask
{
public:
	// Heart-beats in ticks of 100 ns. DeviceId is the "Zelk-Connect-Device-Id" value (empty when the
	// device has none).
	ZelkConnectStompConnectTask(const TWeakRef<IPlatformFrame>& InOwner, QNV_ZelkAccountId InAccountId, const FString& InUrl,
		int64 InClientHeartbeatInterval, int64 InServerHeartbeatInterval, const FString& InDeviceId, FStompClientFactory InClientFactory,
		TCallable<void(const FStompConnectResult&)> InOnComplete);

	// QNV_InvalidParameters for an address that is not "wss://" (any case), a negative client or a
	// non-zero server heart-beat; no socket is opened then.
	QNV_EResult CreateRequest() override;
	// Opens the client once, with the upgrade headers and "Authorization" set to Authorization.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// Posts OnComplete with the client or the code (QNV_Canceled for a task cancelled without one).
	void TriggerCompletion() override;
	bool CompleteCancelled() override;
	const TCHAR* GetTaskName() const override { return u"ZelkConnectStompConnectTask"; }

	const FStompConnectResult& GetResult() const { return Result; }
	// The code Result holds, else QNV_Success.
	QNV_EResult GetResultCode() const;

private:
	void OnConnected();
	void OnConnectionError(const FString& Error);

	FString Url;
	int64 ClientHeartbeatInterval = 0;
	int64 ServerHeartbeatInterval = 0;
	FString DeviceId;
	FStompClientFactory ClientFactory;
	TStrongPtr<IStompClient> StompClient;
	FDelegateId ConnectedHandle = 0;
	FDelegateId ConnectionErrorHandle = 0;
	FStompConnectResult Result{QNV_UnexpectedError};
	bool bStarted = false;
	TCallable<void(const FStompConnectResult&)> OnComplete;
};
} // namespace Zelk::Farlink

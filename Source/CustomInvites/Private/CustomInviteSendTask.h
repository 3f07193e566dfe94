// FCustomInvitesSendCustomInviteTask: one target's request of a custom-invite send, run by the
// send's task group under the sender's Connect authorisation:
//
//   POST <CustomInvites base URL>/v1/{deployment}/custominvite
//   Content-Type: application/json
//   {"toPuid": target, "version": 1, "inviteId": id, "payload": payload}   (condensed, this order)
//
// The answer's body is not read: its status alone says whether the service took the invite. The
// completion hears QNV_OperationWillRetry for each retried attempt, then the final result once.
// Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
inline constexpr const TCHAR* CustomInvitesServiceName = u"CustomInvites";
inline constexpr const TCHAR* SendCustomInviteOperationName = u"SendClientInviteMessageRoute";

// The request body.
FString BuildSendCustomInviteBody(QNV_ProductUserId TargetUserId, const FString& InviteId, const FString& Payload);

class FCustomInvitesSendCustomInviteTask final : public FProductUserBackendTask
{
public:
	using FCompletion = TCallable<void(QNV_EResult)>;

	FCustomInvitesSendCustomInviteTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId,
		QNV_ProductUserId InTargetUserId, const FString& InPayload, const FString& InInviteId, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	void ProcessWithAuthorization(const FString& Authorization) override;
	// QNV_Canceled for a task cancelled before its request existed, else the stored result.
	void TriggerCompletion() override;
	void FinishWithResult(QNV_EResult Code) override;
	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"FCustomInvitesSendCustomInviteTask"; }

	QNV_EResult GetResult() const { return Result; }

private:
	void OnAnswer(QNV_EResult Code);

	TWeakRef<IPlatformInterface> Platform;
	QNV_EResult Result = QNV_UnexpectedError;
	FCompletion Completion;
	QNV_ProductUserId TargetUserId;
	FString Payload;
	FString InviteId;
	bool bSent = false;
};
} // namespace Zelk::Farlink

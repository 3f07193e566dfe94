// InitiateMobileFlowTask: the first step of the account-portal login. It sends nothing: it only
// passes through the task manager's queue of basic-authorised tasks (under the client's "Basic"
// value), so the web page opens once the platform may talk to the backend and in order with the
// client's other grants. Its completion is posted to the completion-callback queue with true, or
// QNV_Canceled when the task was cancelled (the platform is going), or the code it failed with.
// Ticking thread only.
#pragma once

#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
using FMobileFlowResult = TOneOf<bool, QNV_EResult>;
using FMobileFlowCompletion = TCallable<void(const FMobileFlowResult&)>;

class FInitiateMobileFlowTask final : public FBackendTaskWithText
{
public:
	// Authorization is the client's "Basic" value, the task's queue key.
	FInitiateMobileFlowTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& Authorization, FMobileFlowCompletion&& InCompletion);

	// No request: the task is done with true at once.
	QNV_EResult CreateRequest() override;
	// Posts QNV_Canceled for a cancelled task, else the result, once.
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"InitiateMobileFlowTask"; }
	// Nothing to send.
	void ProcessWithAuthorization(const FString& Authorization) override { (void)Authorization; }
	// The result becomes the code, then the task ends.
	void FinishWithResult(QNV_EResult Code) override;
	// The failure the result holds, else 0.
	QNV_EResult GetResultCode() const;

private:
	TWeakRef<IPlatformInterface> Platform;
	FMobileFlowCompletion Completion;
	FMobileFlowResult Result = FMobileFlowResult(TOneOfIndex<1>{}, QNV_UnexpectedError);
};
} // namespace Zelk::Farlink

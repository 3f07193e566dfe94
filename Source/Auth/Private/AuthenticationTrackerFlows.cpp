// The tracker's flows that continue a login elsewhere: the device authorisation that a device-code
// login or a corrective action starts, and the linking of an external account to a logged-in one.
#include "AuthenticationTracker.h"

#include "AuthFlowTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
void FAuthenticationTracker::GenerateUserAuthByDeviceCode(int32 ScopeFlags, const TMaybe<FString>& ContinuationToken,
	FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<InitiateDeviceFlowTask> Task = MakeBackendTask<InitiateDeviceFlowTask>(Pinned, ScopeFlags, ContinuationToken,
		FDeviceAuthorizationCompletion([WeakSelf = Self, Completion = std::move(Completion)](const FDeviceAuthorizationResult& Result) mutable {
			const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
			if (!Tracker)
			{
				return;
			}
			if (const OAuth::Schema::FOAuthDeviceAuthorization* Device = Result.GetIf<0>())
			{
				QNV_LOG(LogQNVAuth, Log, u"GenerateUserAuthByDeviceCode: Received FUserAuthToken");
				Tracker->PostOutcome(std::move(Completion), FUserAuthOutcome(*Device));
				return;
			}
			const QNV_EResult Code = *Result.GetIf<1>();
			if (IsIntermediateResult(Code))
			{
				QNV_LOG(LogQNVAuth, Warning, u"GenerateUserAuthByDeviceCode: Received FUserAuthError (will retry)");
			}
			else
			{
				QNV_LOG(LogQNVAuth, Warning, u"GenerateUserAuthByDeviceCode: Received FUserAuthError");
			}
			Tracker->PostError(Completion, Code);
		}));
	// Queued among the client's basic-authorised tasks; the request itself names the client by its id.
	Tasks->AddBasicAuthTask(GetClientBasicAuthorization(), std::move(Task));
}

void FAuthenticationTracker::LinkExternalAccount(QNV_ZelkAccountId LocalAccountId, const FString& ContinuationToken,
	FAuthFlagResultCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<ExternalAuthLinkingTask> Task = MakeBackendTask<ExternalAuthLinkingTask>(Pinned, LocalAccountId, ContinuationToken,
		ExternalAuthLinkingTask::FCompletion([WeakSelf = Self, Completion = std::move(Completion)](const TOneOf<bool, QNV_EResult>& Result) mutable {
			const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
			if (!Tracker)
			{
				return;
			}
			const QNV_EResult* Code = Result.GetIf<1>();
			QNV_LOG(LogQNVAuth, Verbose, u"LinkExternalAccount %s", Code ? u"Failure" : u"Success");
			if (Code && IsIntermediateResult(*Code))
			{
				// Not final: a copy hears it and the completion stays for the final outcome.
				FAuthFlagResultCompletion Copy = Completion;
				Tracker->PostFlagResult(std::move(Copy), FAuthFlagResult(*Code));
				return;
			}
			Tracker->PostFlagResult(std::move(Completion), Code ? FAuthFlagResult(*Code) : FAuthFlagResult(true));
		}));
	Tasks->AddUserAuthTask(LocalAccountId, std::move(Task));
}
} // namespace Zelk::Farlink

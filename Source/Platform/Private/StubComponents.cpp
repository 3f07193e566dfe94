/*
 * Keeps the connect client supplied with a client token, and answers scope queries with a fixed
 * no. Tick asks for a token once some SDK configuration is there, and holds off while one is
 * valid, requested or waiting out a retry delay. The request runs as an unauthorised task that
 * carries its own Basic header, and its completion stores the token or starts the delay.
 */
#include "Platform/StubComponents.h"

#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/Base64.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
bool FAuthClient::HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const
{
	(void)AccountId;
	(void)Scopes;
	return false;
}

void FConnectClient::Tick(float DeltaSeconds)
{
	if (ClientAuth.Valid == 1 || bGrantInFlight)
	{
		return;
	}
	if (GrantWaitSeconds > 0.0f)
	{
		// The tick that uses up the wait only subtracts: with 0.5 left and a delta of 1.0 it
		// leaves -0.5, and the next tick asks.
		GrantWaitSeconds -= DeltaSeconds;
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> SdkConfig = Pinned ? Pinned->GetSDKConfig() : TStrongPtr<IComponent>();
	const ISDKConfigClient* Config = dynamic_cast<const ISDKConfigClient*>(SdkConfig.Get());
	if (Config && Config->HasAnyConfig())
	{
		RequestClientToken();
	}
}

void FConnectClient::RequestClientToken()
{
	using FGrantTask = TBackendOperationTask<FQNVAuthTokenGrantRequest>;
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = Pinned ? dynamic_cast<FTaskManager*>(&Pinned->GetTaskManager()) : nullptr;
	if (!Tasks)
	{
		return;
	}
	FQNVAuthTokenGrantRequest Grant;
	Grant.GrantType = 1;
	Grant.DeploymentId = Pinned->GetDeploymentId();
	// Held weakly, so a pending grant does not keep the component alive.
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TStrongPtr<FGrantTask> Task = MakeBackendTask<FGrantTask>(Pinned, std::move(Grant),
		FGrantTask::FCompletion([WeakSelf](const FQNVAuthTokenGrantRequest::FHolder& Result) {
			const TStrongPtr<IComponent> Self = WeakSelf.Acquire();
			// On a retry notice bGrantInFlight stays set, since the same task will report again
			// and Tick must not start a second grant.
			if (!Self || Result.GetResultCode() == QNV_OperationWillRetry)
			{
				return;
			}
			FConnectClient& Connect = static_cast<FConnectClient&>(*Self);
			Connect.bGrantInFlight = false;
			if (const QNVAuth::Schema::FQnvTokenResponse* Token = Result.GetModel())
			{
				Connect.ClientAuth = FClientAuthRecord{1, Token->AccessToken};
				return;
			}
			QNV_LOG(LogQNV, Warning, u"The client token could not be had, Result Code: %s; asking again in %f seconds",
				*ResultCodeToString(Result.GetResultCode()), static_cast<double>(GrantRetrySeconds));
			Connect.GrantWaitSeconds = GrantRetrySeconds;
			if (const TStrongPtr<IPlatformInterface> Platform = Connect.GetPlatform())
			{
				if (FTaskManager* Manager = dynamic_cast<FTaskManager*>(&Platform->GetTaskManager()))
				{
					// Tasks waiting for the client token get the grant's error now instead of
					// waiting through further attempts.
					Manager->FailClientAuthTasks(Result.GetResultCode());
				}
			}
		}),
		u"TokenGrantRequestTask");
	// The grant only needs the address the first document brought.
	Task->bRequiresSdkConfig = false;
	const FWideToUtf8 Credentials(*(Pinned->GetClientId() + u":" + Pinned->GetClientSecret()));
	Task->OwnAuthorization = FString(u"Basic ") + Base64Encode(reinterpret_cast<const uint8*>(Credentials.Get()), Credentials.Length());
	// Set only once a task exists; the early return above leaves it clear, so a later Tick tries
	// again.
	bGrantInFlight = true;
	Tasks->AddUnauthorizedTask(std::move(Task));
}
} // namespace Zelk::Farlink

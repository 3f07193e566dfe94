#include "P2P/P2PClient.h"

#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"

namespace Zelk::Farlink
{
namespace
{
// Held credentials are asked for again this long before they expire.
constexpr double TurnRenewalMarginSeconds = 120.0;
// What a failed request stores: never valid, and expiring so that the next request follows a
// minute later.
constexpr double TurnFailureLifetimeSeconds = 180.0;
// The soonest a reply is followed by the next request, whatever lifetime it gave.
constexpr double TurnMinimumRenewalSeconds = TurnFailureLifetimeSeconds - TurnRenewalMarginSeconds;
} // namespace

bool FP2PClient::HasValidTurnCredentials() const
{
	return TurnCredentials.HasValue() && Now() <= TurnCredentials.Get().ExpiresAt && !TurnCredentials.Get().Username.IsEmpty()
		&& !TurnCredentials.Get().Password.IsEmpty();
}

void FP2PClient::RequestTurnCredentials(QNV_ProductUserId UserId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	using FTask = TBackendOperationTask<FQNVAuthGetTurnCredentialsRequest>;
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	// The relay's own name for the user is left to the backend: the name asked for is empty.
	Tasks->AddProductUserAuthTask(UserId, MakeBackendTask<FTask>(Pinned, FQNVAuthGetTurnCredentialsRequest(), FTask::FCompletion([Weak](const FTask::FHolder& Holder) {
		if (const TStrongPtr<IComponent> Client = Weak.Acquire())
		{
			static_cast<FP2PClient&>(*Client).OnTurnCredentialsReceived(Holder.GetModel(), Holder.IsSuccess() ? QNV_Success : Holder.GetResultCode());
		}
	}),
		u"FP2PHttpTaskGetTurnCredentials"));
	bTurnCredentialsRequestInFlight = true;
	TurnCredentialRequests.Add(UserId);
}

void FP2PClient::OnTurnCredentialsReceived(const QNVAuth::Schema::FTurnCredentialsResponse* Reply, QNV_EResult Result)
{
	if (Result == QNV_OperationWillRetry)
	{
		return;
	}
	bTurnCredentialsRequestInFlight = false;
	const double Time = Now();
	FP2PCachedTurnCredentials Credentials;
	if (Result == QNV_Success && Reply)
	{
		Credentials.Username = Reply->Username;
		Credentials.Password = Reply->Password;
		Credentials.ExpiresAt = Time + static_cast<double>(Reply->Ttl) / 1000.0;
	}
	else
	{
		Credentials.ExpiresAt = Time + TurnFailureLifetimeSeconds;
	}
	TurnCredentialsRenewalTime = std::max(Credentials.ExpiresAt - TurnRenewalMarginSeconds, Time + TurnMinimumRenewalSeconds);
	TurnCredentials = std::move(Credentials);
	QNV_LOG(LogQNVP2P, Verbose, u"Applying updated RTC Configuration");
	ApplyRtcConfiguration();
}
} // namespace Zelk::Farlink

// The fetching half of the SDK configuration client: its life, the schedule of the two fetches and
// their completions.
#include "SDKConfig/SDKConfigClient.h"

#include "Backend/BackendOperationTask.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformNameText.h"
#include "Platform/TaskManager.h"
#include "SDKConfigNames.h"

#include <cstdlib>

namespace Zelk::Farlink
{
namespace
{
using FPlatformUpdateTask = TBackendOperationTask<FSDKConfigGetPlatformConfigRequest>;
using FProductUpdateTask = TBackendOperationTask<FSDKConfigGetProductConfigRequest>;

int32 CLibraryRandom()
{
	return std::rand();
}

} // namespace

FSDKConfigClient::FSDKConfigClient()
	: UpdateBackoff(2.0f, 1.0f, 60.0f, 0.5f, 1.0f)
{
	// This limit holds only until Init, which removes it.
	UpdateBackoff.SetMaxAttempts(TMaybe<int32>(5));
	UpdateBackoff.RandomSource = &CLibraryRandom;
	AddService(u"SDKConfig", u"SDKConfig");
}

FSDKConfigClient::~FSDKConfigClient() = default;

// A null source selects the C library one, so RandomSource can be called at any time;
// NextRandomFraction does so without a check.
void FSDKConfigClient::SetRandomSource(FExponentialBackoff::FRandomSource Source)
{
	UpdateBackoff.RandomSource = Source ? Source : &CLibraryRandom;
}

float FSDKConfigClient::NextRandomFraction() const
{
	// Keeps the low 24 bits and divides by their largest value, so the result runs from 0 to 1
	// with both ends included. The mask also makes negative source values usable: -1 becomes
	// 16777215 and gives 1.0. A float holds each of these integers exactly.
	return static_cast<float>(UpdateBackoff.RandomSource() & 0xFFFFFF) / 16777215.0f;
}

// Puts the schedule at its starting point and copies the local configuration. No fetch starts
// here: the first one comes from Tick, so the snapshot is taken before fetched data can arrive.
bool FSDKConfigClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Init");
	IComponent::Init(InPlatform);
	InstanceKey = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex36Hyphenated);
	bGameDev = InPlatform && InPlatform->GetBackendEnvironment() == FString(u"GameDev");
	UpdateBackoff.Attempt = 0;
	UpdateBackoff.Delay = 0.0f;
	// Fetches are retried for as long as the platform lives.
	UpdateBackoff.MaxAttempts = TMaybe<int32>();
	UpdateState = EUpdateState::Idle;

	DefaultConfigSnapshot = std::make_unique<FIniFile>();
	RemoteConfig = std::make_unique<FIniFile>();
	// Merging into a new file makes the snapshot a copy, apart from the live one. Without a live
	// file it stays empty.
	if (const FIniFile* Live = FindLiveConfig())
	{
		MergeIniFile(*Live, *DefaultConfigSnapshot);
	}
	LoadConfig();
	return true;
}

void FSDKConfigClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Shutdown");
	// The configurations and the registry hold their components: letting them go ends the cycle.
	RegisteredComponents.Clear();
	ServiceConfigs.Clear();
	AttachedComponents = TArray<TStrongPtr<IHttpComponent>>();
	PendingServiceEntries.Clear();
	// Both pointers are null from here until another Init.
	DefaultConfigSnapshot.reset();
	RemoteConfig.reset();
}

void FSDKConfigClient::LoadConfig()
{
	// Emptied first, so a second load keeps no old entries, and without GConfig nothing counts as
	// disabled.
	ClientRemoteDataDisabled = TArray<FString>();
	ServiceRemoteDataDisabled = TArray<FString>();
	if (GConfig)
	{
		GConfig->GetArray(SDKConfigNames::ComponentName, u"ClientRemoteDataDisabled", ClientRemoteDataDisabled, GSdkIniName);
		GConfig->GetArray(SDKConfigNames::ComponentName, u"ServiceRemoteDataDisabled", ServiceRemoteDataDisabled, GSdkIniName);
	}
}

bool FSDKConfigClient::IsClientRemoteDataDisabled(const FString& Name) const
{
	return ClientRemoteDataDisabled.Contains(Name);
}

bool FSDKConfigClient::IsServiceRemoteDataDisabled(const FString& Key) const
{
	return ServiceRemoteDataDisabled.Contains(Key);
}

// Gives null when there is no GConfig, so callers must check the result.
FIniFile* FSDKConfigClient::FindLiveConfig() const
{
	return GConfig ? GConfig->FindConfigFile(GSdkIniName) : nullptr;
}

FTaskManager* FSDKConfigClient::FindTaskManager() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return TaskManagerOf(Pinned);
}

void FSDKConfigClient::RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::SDKConfig, FString(SDKConfigNames::ComponentName), FString(ApiName), Kind);
}

// Drives the fetch schedule. Scheduled counts down the pause after a finished update and then only
// turns to Idle, so the next fetch starts on a later tick at the earliest. Idle works through the
// backoff and then asks the throttle. In any other state the client waits for a completion to
// change it.
void FSDKConfigClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FSDKConfigClient::Tick");
	ElapsedSeconds += DeltaSeconds;
	if (UpdateState == EUpdateState::Scheduled)
	{
		NextUpdateSeconds -= DeltaSeconds;
		if (NextUpdateSeconds <= 0.0f)
		{
			UpdateState = EUpdateState::Idle;
			NextUpdateSeconds = 0.0f;
		}
		return;
	}
	if (UpdateState != EUpdateState::Idle)
	{
		return;
	}
	// The delay shrinks only while idle: time spent in a fetch or in the scheduled pause does not
	// count towards it.
	UpdateBackoff.Delay -= DeltaSeconds;
	if (UpdateBackoff.Advance() != 1)
	{
		return;
	}
	// A throttled try leaves the state Idle, so the next one is again up to the backoff.
	if (CheckThrottle(FString(u"RequestUpdate"), true))
	{
		RequestUpdate();
	}
	else
	{
		QNV_LOG(LogQNV, Warning, u"FSDKConfigClient - Too Many Requests!");
	}
}

void FSDKConfigClient::RequestUpdate()
{
	// Set before the fetch starts, because a start that fails at once puts the state back to Idle;
	// set afterwards, this would overwrite that and Tick would wait for good.
	UpdateState = EUpdateState::InProgress;
	// While ConfigState is None the platform document is fetched; once it has been received,
	// updates ask for the product document.
	if (ConfigState == EConfigState::None)
	{
		StartPlatformUpdate();
	}
	else
	{
		StartProductUpdate();
	}
}

void FSDKConfigClient::StartPlatformUpdate()
{
	QNV_LOG(LogQNV, Log, u"Updating Platform SDK Config, Time: %f", static_cast<double>(ElapsedSeconds));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = FindTaskManager();
	// No task means no completion, so the state has to return to Idle here for Tick to try again.
	if (!Pinned || !Tasks)
	{
		UpdateState = EUpdateState::Idle;
		return;
	}
	FSDKConfigGetPlatformConfigRequest Operation;
	Operation.PlatformId = UpperCasePlatformName(*Pinned);
	// A weak reference, so that a pending task does not keep the client alive; a completion that
	// comes after the client is gone does nothing.
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TStrongPtr<FPlatformUpdateTask> Task = MakeBackendTask<FPlatformUpdateTask>(Pinned, std::move(Operation),
		FPlatformUpdateTask::FCompletion([WeakSelf](const FDocumentResult& Result) {
			if (const TStrongPtr<IComponent> Self = WeakSelf.Acquire())
			{
				// The cast holds because WeakSelf was made from this very object.
				static_cast<FSDKConfigClient&>(*Self).OnPlatformUpdateComplete(Result);
			}
		}),
		u"FSDKConfigPlatformUpdateTask");
	// The client's own GUID is all the platform document asks for; the fetch cannot wait for a
	// configuration that it brings.
	Task->bRequiresSdkConfig = false;
	Tasks->AddBasicAuthTask(InstanceKey, std::move(Task));
}

void FSDKConfigClient::StartProductUpdate()
{
	QNV_LOG(LogQNV, Log, u"Updating Product SDK Config, Time: %f", static_cast<double>(ElapsedSeconds));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = FindTaskManager();
	if (!Pinned || !Tasks)
	{
		UpdateState = EUpdateState::Idle;
		return;
	}
	FSDKConfigGetProductConfigRequest Operation;
	Operation.ProductId = Pinned->GetProductId();
	Operation.PlatformId = UpperCasePlatformName(*Pinned);
	Operation.DeploymentId = Pinned->GetDeploymentId();
	// The current watermark goes out as decimal text, 42 as "42". The server can then answer that
	// nothing has changed, which the completion counts as a success.
	Operation.IfNoneMatch = FString::Printf(u"%lld", static_cast<long long>(Watermark));
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TStrongPtr<FProductUpdateTask> Task = MakeBackendTask<FProductUpdateTask>(Pinned, std::move(Operation),
		FProductUpdateTask::FCompletion([WeakSelf](const FDocumentResult& Result) {
			if (const TStrongPtr<IComponent> Self = WeakSelf.Acquire())
			{
				static_cast<FSDKConfigClient&>(*Self).OnProductUpdateComplete(Result);
			}
		}),
		u"FSDKConfigProductUpdateTask");
	// As with the platform fetch, this task must not wait for the configuration that it brings.
	Task->bRequiresSdkConfig = false;
	Tasks->AddClientAuthTask(std::move(Task));
}

// Takes the outcome of a platform fetch. A document moves ConfigState on, so the next update asks
// for the product document. QNV_OperationWillRetry leaves the state InProgress, which keeps Tick
// from starting a second fetch beside the one still being retried. Any other failure returns to
// Idle, where the backoff times the next try.
void FSDKConfigClient::OnPlatformUpdateComplete(const FDocumentResult& Result)
{
	if (const FDocument* Document = Result.GetModel())
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Platform Update Request Successful, Time: %f", static_cast<double>(ElapsedSeconds));
		// Set before the data is applied, so ApplySDKConfigData already sees the new stage.
		ConfigState = EConfigState::PlatformApplied;
		ApplySDKConfigData(*Document);
		return;
	}
	const QNV_EResult Code = Result.GetResultCode();
	RecordUsage(SDKConfigNames::UpdatePlatformApi, EApiUsageKind::Failure);
	if (Code == QNV_OperationWillRetry)
	{
		return;
	}
	UpdateState = EUpdateState::Idle;
	QNV_LOG(LogQNV, Warning, u"SDK Config Platform Update Request Failed, Result Code: %s, Retrying after %f seconds",
		*ResultCodeToString(Code), static_cast<double>(UpdateBackoff.Delay));
	// At the fifth attempt the count starts again from zero and the manager's tasks are cancelled.
	// Fetching still goes on, since the state is already Idle and Init has removed the attempt
	// limit.
	if (UpdateBackoff.Attempt >= 5)
	{
		RecordUsage(u"SDKConfig_UpdatePlatform_RetriesExhausted", EApiUsageKind::Failure);
		UpdateBackoff.Attempt = 0;
		if (FTaskManager* Tasks = FindTaskManager())
		{
			Tasks->CancelAllTasks();
		}
	}
}

// Takes the outcome of a product fetch, the first one or a later refresh. It follows the platform
// completion, but knows "no change" as a further success and cancels tasks by stage instead of by
// attempt count.
void FSDKConfigClient::OnProductUpdateComplete(const FDocumentResult& Result)
{
	if (const FDocument* Document = Result.GetModel())
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Product Update Request Successful, Time: %f", static_cast<double>(ElapsedSeconds));
		ConfigState = EConfigState::ProductApplied;
		ApplySDKConfigData(*Document);
		return;
	}
	const QNV_EResult Code = Result.GetResultCode();
	// This answer has no document and so arrives as a code; it must be sorted out before the
	// failure below is recorded.
	if (Code == QNV_NoChange)
	{
		QNV_LOG(LogQNV, Log, u"SDK Config Product Update Request Completed - No Change");
		RecordUsage(SDKConfigNames::UpdateProductApi, EApiUsageKind::Success);
		ScheduleNextSDKConfigDataUpdate();
		return;
	}
	RecordUsage(SDKConfigNames::UpdateProductApi, EApiUsageKind::Failure);
	if (Code == QNV_OperationWillRetry)
	{
		return;
	}
	UpdateState = EUpdateState::Idle;
	QNV_LOG(LogQNV, Warning, u"SDK Config Product Update Request Failed, Result Code: %s, Retrying after %f seconds",
		*ResultCodeToString(Code), static_cast<double>(UpdateBackoff.Delay));
	// A cancelled fetch leaves no attempt count and no wait behind for the next try. The log line
	// above still shows the old delay, as the reset comes after it.
	if (Code == QNV_Canceled)
	{
		UpdateBackoff.Attempt = 0;
		UpdateBackoff.Delay = 0.0f;
	}
	// PlatformApplied means that no product document has arrived yet, and then a single failure is
	// enough to cancel the tasks. From ProductApplied on, a failed refresh leaves them alone.
	if (ConfigState == EConfigState::PlatformApplied)
	{
		if (FTaskManager* Tasks = FindTaskManager())
		{
			Tasks->CancelAllTasks();
		}
	}
}

void FSDKConfigClient::ScheduleNextSDKConfigDataUpdate()
{
	// The fraction lies between 0 and 1, so the pause lasts 300 to 360 seconds; 0.5 gives 330. The
	// random part spreads out the requests of clients that started together.
	NextUpdateSeconds = 300.0f + 60.0f * NextRandomFraction();
	UpdateState = EUpdateState::Scheduled;
	QNV_LOG(LogQNV, Log, u"ScheduleNextSDKConfigDataUpdate - Time: %f, Update Interval: %f", static_cast<double>(ElapsedSeconds),
		static_cast<double>(NextUpdateSeconds));
}
} // namespace Zelk::Farlink

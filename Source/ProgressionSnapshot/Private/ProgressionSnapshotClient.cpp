/*
 * Checks the snapshot calls, keeps the pairs in a map by snapshot id and turns submits and deletes
 * into backend tasks. Adding a pair changes only the local record. A submit copies the pairs
 * together with the record's modification count, and its completion compares the two counts to
 * decide whether the record still has something to send. Begin, add and end return their result
 * directly, while submit and delete report through a callback, which for a refusal is posted to
 * the platform's queue. Init has to run before the first submit or delete, because their
 * completions reach the component through the weak reference it sets.
 */
#include "ProgressionSnapshot/ProgressionSnapshotClient.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperationTask.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/InternedName.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr QNV_ELoginStatusValue LoggedOut = 0;
// Compared with the length of the converted string, so it counts UTF-16 units and not the bytes
// the caller passed.
constexpr int32 MaxTextLength = QNV_PROGRESSIONSNAPSHOT_MAX_TEXT_LENGTH;

constexpr const TCHAR* BeginApi = u"QNV_ProgressionSnapshot_BeginSnapshot";
constexpr const TCHAR* AddApi = u"QNV_ProgressionSnapshot_AddProgression";
constexpr const TCHAR* SubmitApi = u"QNV_ProgressionSnapshot_SubmitSnapshot";
constexpr const TCHAR* EndApi = u"QNV_ProgressionSnapshot_EndSnapshot";
constexpr const TCHAR* DeleteApi = u"QNV_ProgressionSnapshot_DeleteSnapshot";

// Lowest and highest accepted version are both 1 for the functions that call this. One that gains
// a second version needs a range of its own.
bool CheckVersion(const TCHAR* Function, int32 Version)
{
	return AcceptApiVersion(LogQNVProgressionSnapshots, Function, Version, 1, 1);
}

// Queues a task of the user behind the user's earlier snapshot requests; false without a task
// manager.
bool QueueUserTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId UserId, const TStrongPtr<FBackendTask>& Task)
{
	FTaskManager* Tasks = TaskManagerOf(Platform);
	if (!Tasks)
	{
		return false;
	}
	// The queue is chosen by user and key together. Submits and deletes pass the same key, so a
	// delete requested after a submit also runs after it.
	Tasks->AddProductUserAuthTask(UserId, Task, TMaybe<FInternedName>(FInternedName::FromWide(FProgressionSnapshotClient::QueueKey)));
	return true;
}
} // namespace

void FSnapshotRecord::SetProgression(const FString& Key, const FString& Value)
{
	// Set even when the new value equals the old one, so the next submit sends the set again.
	bModified = true;
	// Replacements have to count as well as new pairs. Otherwise a value changed during a submit
	// would be taken as sent and stay behind.
	++Modifications;
	// A replaced pair keeps its place: Level=1, area=north and then LEVEL=2 leave Level=2,
	// area=north.
	for (FProgressionSnapshotPair& Pair : Progressions)
	{
		// FString equality ignores ASCII letter case.
		if (Pair.Key == Key)
		{
			Pair.Value = Value;
			return;
		}
	}
	Progressions.Add(FProgressionSnapshotPair{Key, Value});
}

FProgressionSnapshotClient::FProgressionSnapshotClient()
{
	AddService(FString(ProgressionSnapshotOperations::ServiceName), FString(ProgressionSnapshotOperations::ServiceName));
}

FProgressionSnapshotClient::~FProgressionSnapshotClient() = default;

bool FProgressionSnapshotClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FProgressionSnapshotClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Pairs the shared owner with this to get a weak reference of the derived type. The strong
	// pointers here are temporary, so the component does not keep itself alive.
	SelfWeak = TWeakRef<FProgressionSnapshotClient>(TStrongPtr<FProgressionSnapshotClient>(Shared, this));
	Snapshots.Reserve(10);
	return true;
}

void FProgressionSnapshotClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FProgressionSnapshotClient::Shutdown");
}

void FProgressionSnapshotClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FProgressionSnapshotClient::Tick");
}

void FProgressionSnapshotClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current != LoggedOut)
	{
		return;
	}
	// The ids are collected first because removing entries while walking the map would disturb the
	// iteration. A submit already in flight is not cancelled; its completion finds no record and
	// leaves it at that.
	TArray<uint32> Ended;
	for (const auto& Entry : Snapshots)
	{
		if (Entry.Value.LocalUserId == UserId)
		{
			Ended.Add(Entry.Key);
		}
	}
	for (uint32 Id : Ended)
	{
		Snapshots.Remove(Id);
	}
}

// Used for outcomes decided in this component. Requests handed to a task are recorded by their
// completion, from the service's result.
void FProgressionSnapshotClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::ProgressionSnapshot, FString(ComponentName), FString(ApiName), Kind);
}

QNV_EResult FProgressionSnapshotClient::BeginSnapshot(const QNV_ProgressionSnapshot_BeginSnapshotOptions& Options, uint32_t* OutSnapshotId)
{
	// The export layer hands this pointer on unchecked, so it is tested here, before the first
	// write through it. From then on the caller reads 0 after any refusal.
	if (!OutSnapshotId)
	{
		Record(BeginApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	*OutSnapshotId = 0;
	if (!CheckVersion(BeginApi, Options.ApiVersion))
	{
		Record(BeginApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	// The counter wraps to 0 after 4294967295 has been issued. It then stays there and every later
	// begin is refused, which keeps an id from being issued twice.
	if (NextSnapshotId == 0)
	{
		Record(BeginApi, EApiUsageKind::Failure);
		return QNV_ProgressionSnapshot_SnapshotIdUnavailable;
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		Record(BeginApi, EApiUsageKind::InvalidUsage);
		return User;
	}
	// The modified flag starts false, so submitting a snapshot without pairs ends in no change.
	FSnapshotRecord Snapshot;
	Snapshot.SnapshotId = NextSnapshotId;
	Snapshot.LocalUserId = Options.LocalUserId;
	// Room set aside in advance, not a limit on the number of pairs.
	Snapshot.Progressions.Reserve(12);
	Snapshots.Put(NextSnapshotId, std::move(Snapshot));
	*OutSnapshotId = NextSnapshotId;
	// Advanced only after a successful begin, so a refused one uses up no id.
	++NextSnapshotId;
	Record(BeginApi, EApiUsageKind::Success);
	return QNV_Success;
}

// Every check comes before the record is touched, so a refused pair changes neither the pairs nor
// the modification count. The login is not checked here: a logout removes the user's records, and
// adding to one of them then answers not found.
QNV_EResult FProgressionSnapshotClient::AddProgression(const QNV_ProgressionSnapshot_AddProgressionOptions& Options)
{
	const auto Refuse = [this](QNV_EResult Result) {
		Record(AddApi, EApiUsageKind::InvalidUsage);
		return Result;
	};
	if (!CheckVersion(AddApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	// Points into the map. It holds until the end of the method because nothing on the way adds or
	// removes a snapshot.
	FSnapshotRecord* Snapshot = Snapshots.Find(Options.SnapshotId);
	if (!Snapshot)
	{
		return Refuse(QNV_NotFound);
	}
	// The null test has to come first, as the second half reads the first character.
	if (!Options.Key || Options.Key[0] == 0)
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error, u"Invalid parameter QNV_ProgressionSnapshot_AddProgressionOptions.Key reason: is NULL or empty.");
		return Refuse(QNV_InvalidParameters);
	}
	const FString Key = Utf8ToFString(Options.Key);
	if (Key.Len() > MaxTextLength)
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error,
			u"Invalid parameter QNV_ProgressionSnapshot_AddProgressionOptions.Key reason: is longer than the maximum length allowed.");
		return Refuse(QNV_InvalidParameters);
	}
	if (!Options.Value || Options.Value[0] == 0)
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error, u"Invalid parameter QNV_ProgressionSnapshot_AddProgressionOptions.Value reason: is NULL or empty.");
		return Refuse(QNV_InvalidParameters);
	}
	const FString Value = Utf8ToFString(Options.Value);
	if (Value.Len() > MaxTextLength)
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error,
			u"Invalid parameter QNV_ProgressionSnapshot_AddProgressionOptions.Value reason: is longer than the maximum length allowed.");
		return Refuse(QNV_InvalidParameters);
	}
	Snapshot->SetProgression(Key, Value);
	Record(AddApi, EApiUsageKind::Success);
	return QNV_Success;
}

// Delivers a result that needs no request. The callback runs from the platform's queue and so not
// inside the caller's own call. The values are captured by copy, and the info struct exists only
// while the callback runs. Without a platform there is no queue and the callback is not called.
void FProgressionSnapshotClient::PostSubmitResult(QNV_EResult Result, uint32 SnapshotId, void* ClientData,
	QNV_ProgressionSnapshot_OnSubmitSnapshotCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Result, SnapshotId, ClientData, Completion]() {
		const QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo Info = {Result, SnapshotId, ClientData};
		Completion(&Info);
	});
}

// The delete counterpart of PostSubmitResult. It hands back the user id as the caller gave it,
// even one that failed validation.
void FProgressionSnapshotClient::PostDeleteResult(QNV_EResult Result, QNV_ProductUserId UserId, void* ClientData,
	QNV_ProgressionSnapshot_OnDeleteSnapshotCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Result, UserId, ClientData, Completion]() {
		const QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo Info = {Result, UserId, ClientData};
		Completion(&Info);
	});
}

void FProgressionSnapshotClient::SubmitSnapshot(const QNV_ProgressionSnapshot_SubmitSnapshotOptions& Options, void* ClientData,
	QNV_ProgressionSnapshot_OnSubmitSnapshotCallback Completion)
{
	const uint32 SnapshotId = Options.SnapshotId;
	// Captures by reference, which holds because it runs only within this call; what has to last
	// longer is copied by PostSubmitResult.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(SubmitApi, Kind);
		PostSubmitResult(Result, SnapshotId, ClientData, Completion);
	};
	if (!CheckVersion(SubmitApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	const FSnapshotRecord* Snapshot = Snapshots.Find(SnapshotId);
	if (!Snapshot)
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error,
			u"Invalid parameter QNV_ProgressionSnapshot_SubmitSnapshotOptions.SnapshotId reason: does not map to a valid snapshot.");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	// The login is checked again because time may have passed since the begin.
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Snapshot->LocalUserId); User != QNV_Success)
	{
		return Refuse(User, EApiUsageKind::InvalidUsage);
	}
	// Answered before the throttle check, so an unchanged snapshot does not count against the rate
	// limit. It is not recorded as a use of the function either.
	if (!Snapshot->bModified)
	{
		PostSubmitResult(QNV_NoChange, SnapshotId, ClientData, Completion);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned || !CheckThrottle(FString(u"SubmitSnapshot"), 1, true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	FProgressionSnapshotPostRequest Operation;
	Operation.Deployment = Pinned->GetDeploymentId();
	Operation.ProductUserId = ProductUserIdToString(Snapshot->LocalUserId);
	// The whole set is copied, not just what changed, so each request carries every pair. Later
	// additions or the end of the snapshot do not reach this copy.
	Operation.Pairs = Snapshot->Progressions;
	// Has to be read together with the copy above, with no addition in between, as it stands for
	// exactly those pairs.
	const uint64 Sent = Snapshot->Modifications;
	using FTask = TBackendOperationTask<FProgressionSnapshotPostRequest>;
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Operation),
		FTask::FCompletion([Weak = SelfWeak, SnapshotId, Sent, ClientData, Completion](const FTask::FHolder& Holder) {
			const TStrongPtr<FProgressionSnapshotClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			if (Result == QNV_Success)
			{
				// Looked up again by id instead of keeping the pointer, since the snapshot may
				// have been ended or moved in the map meanwhile.
				FSnapshotRecord* Held = Self->Snapshots.Find(SnapshotId);
				// With pairs copied at count 3 and one added since, 4 differs from 3 and the flag
				// stays set. A failed submit does not get here, so its pairs go out with the next
				// one.
				if (Held && Held->Modifications == Sent)
				{
					Held->bModified = false;
				}
			}
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::ProgressionSnapshot, FString(ComponentName), FString(SubmitApi), Result);
			// The callback comes last, with no record pointer in use any more, because it may
			// itself begin or end snapshots.
			const QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo Info = {Result, SnapshotId, ClientData};
			Completion(&Info);
		}),
		u"ProgressionSnapshotSubmitTask");
	QueueUserTask(Pinned, Snapshot->LocalUserId, Task);
}

// Purely local: no request is made, and what the service already stores stays there. The removal
// doubles as the test for an unknown id.
QNV_EResult FProgressionSnapshotClient::EndSnapshot(const QNV_ProgressionSnapshot_EndSnapshotOptions& Options)
{
	if (!CheckVersion(EndApi, Options.ApiVersion))
	{
		Record(EndApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (!Snapshots.Remove(Options.SnapshotId))
	{
		QNV_LOG(LogQNVProgressionSnapshots, Error,
			u"Invalid parameter QNV_ProgressionSnapshot_EndSnapshotOptions.SnapshotId reason: does not map to a valid snapshot.");
		Record(EndApi, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	Record(EndApi, EApiUsageKind::Success);
	return QNV_Success;
}

// Works on what the service holds for the user and takes no snapshot id. The local records and
// their modified flags are left as they are.
void FProgressionSnapshotClient::DeleteSnapshot(const QNV_ProgressionSnapshot_DeleteSnapshotOptions& Options, void* ClientData,
	QNV_ProgressionSnapshot_OnDeleteSnapshotCallback Completion)
{
	// Copied out because the completion runs after the caller's options may be gone.
	const QNV_ProductUserId UserId = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(DeleteApi, Kind);
		PostDeleteResult(Result, UserId, ClientData, Completion);
	};
	if (!CheckVersion(DeleteApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), UserId); User != QNV_Success)
	{
		return Refuse(User, EApiUsageKind::InvalidUsage);
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned || !CheckThrottle(FString(u"DeleteSnapshot"), 1, true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	FProgressionSnapshotDeleteRequest Operation;
	Operation.Deployment = Pinned->GetDeploymentId();
	Operation.ProductUserId = ProductUserIdToString(UserId);
	using FTask = TBackendOperationTask<FProgressionSnapshotDeleteRequest>;
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Operation),
		FTask::FCompletion([Weak = SelfWeak, UserId, ClientData, Completion](const FTask::FHolder& Holder) {
			const TStrongPtr<FProgressionSnapshotClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::ProgressionSnapshot, FString(ComponentName), FString(DeleteApi), Result);
			const QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo Info = {Result, UserId, ClientData};
			Completion(&Info);
		}),
		u"ProgressionSnapshotDeleteTask");
	QueueUserTask(Pinned, UserId, Task);
}
} // namespace Zelk::Farlink

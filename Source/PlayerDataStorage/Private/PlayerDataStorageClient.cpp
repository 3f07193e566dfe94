/*
 * Keeps the state of the player data storage component: metadata, pending file operations and
 * throttling limits by user, and one list of tracked transfers for all users. Init reads the
 * settings and listens for application status, Tick drops finished transfers, a logout removes one
 * user's share and cancels that user's transfers, and Shutdown empties the rest. The user and file
 * name checks give the result codes with which a request is refused before work starts. Metadata
 * and transfers each have their own recursive mutex, and the cache worker is stopped before either
 * is cleared.
 */
#include "PlayerDataStorage/PlayerDataStorageClient.h"

#include "CloudStorage/StorageFileNames.h"
#include "Containers/RemoveAtSwap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "String/GenericWidePlatformString.h"

namespace Zelk::Farlink
{
FPlayerDataStorageClient::FPlayerDataStorageClient()
{
	AddService(FString(u"DataStorage"), FString(u"DataStorage"));
}

FPlayerDataStorageClient::~FPlayerDataStorageClient()
{
	// Shutdown stops the worker as well; this covers a client destroyed without it, so the worker
	// has ended before the members go.
	ClearCacheWorker.StopAndWait();
}

bool FPlayerDataStorageClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageClient::Init");
	IComponent::Init(InPlatform);
	LoadConfig();
	if (InPlatform)
	{
		// The platform holds the listener, so it captures a weak reference: a strong one would
		// keep this component alive. A status change that arrives after the component is gone does
		// nothing.
		const TWeakRef<IComponent> WeakThis(AsSharedComponent());
		ApplicationStatusNotificationId =
			InPlatform->AddApplicationStatusListener([WeakThis](QNV_EApplicationStatus, QNV_EApplicationStatus New, double) {
				if (const TStrongPtr<IComponent> Self = WeakThis.Acquire())
				{
					static_cast<FPlayerDataStorageClient*>(Self.Get())->ApplicationStatus = New;
				}
			});
	}
	return true;
}

void FPlayerDataStorageClient::LoadConfig()
{
	if (!GConfig)
	{
		return;
	}
	const FString Section = GetName();
	int32 Read = 0;
	// When GetInt reports no value, the field keeps what it had.
	if (GConfig->GetInt(*Section, u"AccessLinkDurationSeconds", Read))
	{
		AccessLinkDurationSeconds = Read;
	}
	// Each pair ties a key to the member it fills, so both limits follow the same rule. A
	// configured 8 is stored, while a configured 0 leaves the member untouched instead of setting
	// the default of 5.
	for (const auto& [Key, Field] : {std::pair{u"MaxSimultaneousReads", &MaxSimultaneousReads}, std::pair{u"MaxSimultaneousWrites", &MaxSimultaneousWrites}})
	{
		// An absent key gives the default; 0 or less is ignored.
		int32 Value = 5;
		GConfig->GetInt(*Section, Key, Value);
		if (Value > 0)
		{
			*Field = Value;
		}
	}
}

void FPlayerDataStorageClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageClient::Shutdown");
	// The listener is removed before Platform is reset below, while the platform can still be
	// reached. An id of 0 means that no listener is registered, which also makes a second Shutdown
	// skip this step.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform(); Pinned && ApplicationStatusNotificationId != 0)
	{
		Pinned->RemoveApplicationStatusListener(ApplicationStatusNotificationId);
	}
	ApplicationStatusNotificationId = 0;
	Platform = nullptr;
	// Waits before taking the metadata mutex, so this function does not hold that lock during the
	// wait.
	ClearCacheWorker.StopAndWait();
	{
		std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
		MetadataCache.Clear();
	}
	PendingFileOperations.Clear();
	ThrottlingLimits.Clear();
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	FileTransferRequests.Reset();
}

void FPlayerDataStorageClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageClient::Tick");
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	// The header has no increment because only a kept request moves the index on.
	for (int32 Index = 0; Index < FileTransferRequests.Num();)
	{
		const QNV_EResult State = FileTransferRequests[Index]->GetFileRequestState();
		// Only these two states count as unfinished; success, failure and cancellation alike make
		// the request leave the list.
		if (State == QNV_PlayerDataStorage_RequestInProgress || State == QNV_OperationWillRetry)
		{
			++Index;
			continue;
		}
		// The last request takes the freed place; the same index is looked at again.
		const int32 Last = FileTransferRequests.Num() - 1;
		// With A, B, C and A finished, C moves to the front and the list becomes C, B. When the
		// finished request is itself the last, there is nothing to move.
		if (Index != Last)
		{
			FileTransferRequests[Index] = FileTransferRequests[Last];
		}
		FileTransferRequests.RemoveAt(Last);
	}
}

// Acts only on a change to the logged-out state. The other users' metadata, pending operations and
// limits stay, since those maps are keyed by user.
void FPlayerDataStorageClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	// 0: not logged in.
	if (Current != 0)
	{
		return;
	}
	ClearCacheWorker.StopAndWait();
	{
		std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
		MetadataCache.Remove(UserId);
	}
	{
		// Only the departing user's requests go: another player's running transfers still count
		// toward the simultaneous maximum, and that player's own logout still cancels them.
		std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
		for (int32 Index = 0; Index < FileTransferRequests.Num();)
		{
			// A strong copy, not a reference into the array, keeps the request alive while it is
			// canceled and its slot is removed.
			const TStrongPtr<FPlayerDataStorageFileTransferRequest> Request = FileTransferRequests[Index];
			if (Request->LocalUserId != UserId)
			{
				++Index;
				continue;
			}
			QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Canceling pending file transfer due to user logout. FileTransfer=[%s]",
				*Request->FileKey.GetFilename());
			Request->CancelRequest();
			// The index stays put after a removal, because another request may now stand in this
			// slot and must be checked as well.
			RemoveAtSwap(FileTransferRequests, Index, false);
		}
	}
	PendingFileOperations.Remove(UserId);
	ThrottlingLimits.Remove(UserId);
}

// Checks the name in two stages: a scan for emptiness, length and bad bytes, then a look at its
// path segments. The first fault decides the result, and a bad segment shares the result code of
// an empty name.
QNV_EResult FPlayerDataStorageClient::IsValidFileName(const char* Filename)
{
	const FStorageNameScan Scan = ScanStorageName(Filename, MaxFileNameBytes);
	switch (Scan.Fault)
	{
	case EStorageNameFault::Empty:
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"File name or tag name is empty or invalid.");
		return QNV_PlayerDataStorage_FilenameInvalid;
	case EStorageNameFault::TooLong:
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"File name or tag name is too long (exceeds %d).", MaxFileNameBytes);
		return QNV_PlayerDataStorage_FilenameLengthInvalid;
	case EStorageNameFault::BadByte:
		// The byte as a signed char: a byte of 0x80 or above is written as 0xFFFFFF80 and above.
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"File name or tag name contains invalid code point '0x%02X' at index '%d'.",
			static_cast<int32>(Filename[Scan.Index]), Scan.Index);
		return QNV_PlayerDataStorage_FilenameInvalidChars;
	case EStorageNameFault::None:
		break;
	}
	if (HasFoldingPathSegment(Filename, Scan.Index))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"File name or tag name is empty or invalid.");
		return QNV_PlayerDataStorage_FilenameInvalid;
	}
	return QNV_Success;
}

// Tests version, account id and login in that order and reports the first failure, so a wrong
// version with an invalid user gives QNV_IncompatibleVersion. With bRecord false a failure is
// still logged but not counted as invalid usage.
QNV_EResult FPlayerDataStorageClient::CheckUser(const TCHAR* ApiName, const TCHAR* OptionsName, int32 ApiVersion,
	QNV_ProductUserId LocalUserId, bool bRecord) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	QNV_EResult Result = QNV_Success;
	if (ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVPlayerDataStorage, ApiName, ApiVersion);
		Result = QNV_IncompatibleVersion;
	}
	else if (!IsValidProductUserId(LocalUserId))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.LocalUserId reason: is not a valid account id", OptionsName);
		Result = QNV_InvalidUser;
	}
	else
	{
		// A missing platform or Connect component ends up as a null pointer here and is treated
		// like a user who is not logged in. Pinned keeps the platform alive while the raw pointer
		// is used.
		const IConnectComponent* Connect = Pinned ? dynamic_cast<const IConnectComponent*>(Pinned->GetConnect().Get()) : nullptr;
		if (!Connect || Connect->GetLoginStatus(LocalUserId) == 0)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.LocalUserId reason: is not logged in", OptionsName);
			Result = QNV_InvalidAuth;
		}
	}
	if (Result != QNV_Success && bRecord)
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::PlayerDataStorage, FString(UsageComponentName), FString(ApiName), EApiUsageKind::InvalidUsage);
	}
	return Result;
}

bool FPlayerDataStorageClient::IsFileOperationPending(QNV_ProductUserId LocalUserId, const FString& Filename) const
{
	const THashSet<FPlayerDataStorageFileKey>* Pending = PendingFileOperations.Find(LocalUserId);
	// The outer map has already selected the user, so the key carries the file name alone. The
	// lookup counts on keys being matched by Filename, although AddPendingFileOperation fills in
	// platform and user too.
	FPlayerDataStorageFileKey Key;
	Key.Filename = FStorageFileName(Filename);
	return Pending && Pending->FindSlot(Key) != -1;
}

void FPlayerDataStorageClient::AddPendingFileOperation(QNV_ProductUserId LocalUserId, const FString& Filename)
{
	FPlayerDataStorageFileKey Key;
	Key.Platform = GetPlatform();
	Key.LocalUserId = LocalUserId;
	Key.Filename = FStorageFileName(Filename);
	PendingFileOperations.GetOrInsert(LocalUserId)->Add(Key);
}

void FPlayerDataStorageClient::RemovePendingFileOperation(QNV_ProductUserId LocalUserId, const FString& Filename)
{
	// A user without an entry is no error: a logout may have dropped the whole set before the
	// operation ended.
	if (THashSet<FPlayerDataStorageFileKey>* Pending = PendingFileOperations.Find(LocalUserId))
	{
		FPlayerDataStorageFileKey Key;
		Key.Filename = FStorageFileName(Filename);
		Pending->Remove(Key);
	}
}

QNV_EResult FPlayerDataStorageClient::CheckFileName(const char* Filename, const TCHAR* InvalidLine)
{
	const QNV_EResult Result = IsValidFileName(Filename);
	if (Result != QNV_Success)
	{
		// Adds the caller's line after the one IsValidFileName has logged. It is passed as an
		// argument, so a percent sign in it is not read as a format.
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"%s", InvalidLine);
	}
	return Result;
}

TWeakRef<IStorageCacheSeam> FPlayerDataStorageClient::AsSeam() const
{
	const TStrongPtr<IComponent> Self = AsSharedComponent();
	if (!Self)
	{
		return TWeakRef<IStorageCacheSeam>();
	}
	// Shares ownership with the component while pointing at its seam interface, then becomes weak
	// on return, so a holder does not keep the client alive. The const_cast is needed because this
	// method is const and the seam is not.
	return TStrongPtr<IStorageCacheSeam>(Self, const_cast<FPlayerDataStorageClient*>(this));
}

QNV_EResult FPlayerDataStorageClient::DeleteCache(const QNV_PlayerDataStorage_DeleteCacheOptions& Options, void* ClientData,
	QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback Completion)
{
	const QNV_EResult Checked = CheckUser(u"QNV_PlayerDataStorage_DeleteCache", u"QNV_PlayerDataStorage_DeleteCacheOptions",
		Options.ApiVersion, Options.LocalUserId);
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Checked != QNV_Success || !Pinned)
	{
		// A refusal is reported by the return value alone; Completion is not called. The user
		// check's own code takes precedence over QNV_InvalidState.
		return Checked != QNV_Success ? Checked : QNV_InvalidState;
	}
	const QNV_ProductUserId User = Options.LocalUserId;
	// Captures values rather than Options, which belongs to the caller and may be gone when the
	// deletion ends. Info lives on the stack, so the callback may use its pointer only until it
	// returns.
	return ClearCacheWorker.StartDeleteCache(*Pinned, AsSeam(), User, [ClientData, Completion, User](QNV_EResult Result) {
		const QNV_PlayerDataStorage_DeleteCacheCallbackInfo Info{Result, ClientData, User};
		Completion(&Info);
	});
}

void FPlayerDataStorageClient::TrackTransferRequest(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request)
{
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	FileTransferRequests.Add(Request);
}

// Counts what the list holds, so a transfer that finished after the last Tick is still included.
int32 FPlayerDataStorageClient::GetTrackedTransferCount() const
{
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	return FileTransferRequests.Num();
}

bool FPlayerDataStorageClient::IsTransferInProgress(const FString& Filename) const
{
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	for (const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request : FileTransferRequests)
	{
		// Names are compared without regard to case, so "Save.dat" matches "save.dat". The
		// request's state is not consulted: a match lasts until Tick or a logout drops the
		// request.
		if (FGenericWidePlatformString::CompareIgnoreCase(*Request->FileKey.GetFilename(), *Filename) == 0)
		{
			return true;
		}
	}
	return false;
}

} // namespace Zelk::Farlink

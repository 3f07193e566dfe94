// The player data storage component behind the QNV_PlayerDataStorage_ functions: each logged-in
// product user's files in the "DataStorage" service, with an encrypted local copy of each. It
// keeps its configuration ("DataStorageClient"), the users' file metadata, the transfer requests
// handed out and the cache-clearing worker, and answers the clearing passes' questions.
//
// Threads: everything runs on the ticking thread, except the clearing pass's questions
// (IStorageCacheSeam), which come from the pass's thread and take the two mutexes. Completions
// reach the game only through the completion-callback queue, on a later tick, and are dropped
// once the component is gone.
#pragma once

#include "CloudStorage/CacheClearingWorker.h"
#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/StorageFileRecords.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_playerdatastorage.h"

#include <mutex>

namespace Zelk::Farlink
{
class FPlayerDataStorageClient final : public THttpComponentCommon<IComponent>, public IStorageCacheSeam
{
public:
	// Usage counts go under this name; GetName is the configuration section and rate-limit name.
	static constexpr const TCHAR* UsageComponentName = u"PlayerDataStorageClient";
	static constexpr int32 MaxFileNameBytes = 64;

	// What the last metadata answer for a user said of that user's folder. Kept per user: one
	// player's throttled folder or size limit says nothing of another's.
	struct FThrottlingLimits
	{
		int32 MaxFileSizeBytes = 0;
		int32 MaxFolderSizeBytes = 0;
		bool bFolderThrottled = false;
	};

	FPlayerDataStorageClient();
	// Stops a running clearing pass and waits for it.
	~FPlayerDataStorageClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override { bIsShuttingDown = true; }
	void Shutdown() override;
	// Forgets the transfer requests that have ended.
	void Tick(float DeltaSeconds) override;
	// A logout: the user's metadata, limits and pending work go, the user's transfers are cancelled
	// and forgotten; other users' transfers stay tracked.
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Re-reads "AccessLinkDurationSeconds", "MaxSimultaneousReads" and "MaxSimultaneousWrites".
	void LoadConfig() override;
	FString GetName() const override { return FString(u"DataStorageClient"); }

	// The storage file-name rule on the caller's UTF-8 text: 1 to 64 bytes of A-Z a-z 0-9 ! ' ( ) -
	// . / _, not starting with "/", and no empty, "." or ".." segment nor a trailing "/" (the file
	// layer would fold those, so one name would reach another's local copy). Logs the refusal.
	static QNV_EResult IsValidFileName(const char* Filename);

	// The asynchronous operations: refusals and results both reach Completion on a later tick.
	void QueryFile(const QNV_PlayerDataStorage_QueryFileOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnQueryFileCompleteCallback Completion);
	void QueryFileList(const QNV_PlayerDataStorage_QueryFileListOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnQueryFileListCompleteCallback Completion);
	void DeleteFile(const QNV_PlayerDataStorage_DeleteFileOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnDeleteFileCompleteCallback Completion);
	void DuplicateFile(const QNV_PlayerDataStorage_DuplicateFileOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnDuplicateFileCompleteCallback Completion);
	QNV_EResult DeleteCache(const QNV_PlayerDataStorage_DeleteCacheOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback Completion);
	// A transfer handle for the game (null for a refusal, which reaches Completion on a later tick).
	QNV_HPlayerDataStorageFileTransferRequest ReadFile(const QNV_PlayerDataStorage_ReadFileOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnReadFileCompleteCallback Completion);
	QNV_HPlayerDataStorageFileTransferRequest WriteFile(const QNV_PlayerDataStorage_WriteFileOptions& Options, void* ClientData,
		QNV_PlayerDataStorage_OnWriteFileCompleteCallback Completion);
	// With usable metadata: hash the cached copy, download when it differs, read it to the game.
	void StartRead(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request);
	// With usable links: the game's chunks into the scratch copy, hashed, uploaded, kept as the cache.
	void StartWrite(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request);

	// (result, files counted). Runs on a later tick, and only while the component exists.
	using FQueryCompletion = TCallable<void(QNV_EResult, int32)>;
	// Queries one file (or, for an empty name, the folder) for the user and merges the answer;
	// QNV_OperationWillRetry notices come first.
	void StartQueryFileTask(QNV_ProductUserId LocalUserId, const FString& Filename, bool bForWrite, bool bFullMetadata,
		FQueryCompletion&& Completion);

	// The component when the game may be called from a transfer: alive, not shutting down, not in
	// the background; else null.
	static FPlayerDataStorageClient* ForGameCallbacks(const TStrongPtr<IComponent>& Component);

	// The files a read, write, delete or duplicate works on, one operation per file at a time.
	bool IsFileOperationPending(QNV_ProductUserId LocalUserId, const FString& Filename) const;
	void AddPendingFileOperation(QNV_ProductUserId LocalUserId, const FString& Filename);
	void RemovePendingFileOperation(QNV_ProductUserId LocalUserId, const FString& Filename);

	// A read or write request handed out; tracked until it ends.
	void TrackTransferRequest(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request);
	int32 GetTrackedTransferCount() const;
	// Merges a successful metadata answer into the user's cache and takes its folder limits. The
	// answer's QNV_Success and counted files, or QNV_NotFound and 0 when none counts: with
	// bFullMetadata and not bForWrite, a record without the file's metadata is merged but not
	// counted.
	QNV_EResult MergeQueryAnswer(QNV_ProductUserId LocalUserId, const TArray<FPlayerDataStorageFileMetadata>& Records,
		const FThrottlingLimits& Limits, bool bForWrite, bool bFullMetadata, int32& OutCount);
	// Both links (or, for bWriteLinkOnly, the write link) present, unexpired, and received less than
	// AccessLinkDurationSeconds ago. A file not stored yet has a write link only: a write needs no
	// other.
	bool AreLinksUsable(const FPlayerDataStorageFileMetadata& Metadata, bool bWriteLinkOnly = false) const;
	// A copy of the user's record of the file while its links are usable.
	TMaybe<FPlayerDataStorageFileMetadata> GetCachedMetadata(QNV_ProductUserId LocalUserId, const FString& Filename,
		bool bWriteLinkOnly = false) const;

	QNV_EResult GetFileMetadataCount(const QNV_PlayerDataStorage_GetFileMetadataCountOptions& Options, int32_t* OutCount) const;
	QNV_EResult CopyFileMetadataAtIndex(const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions& Options,
		QNV_PlayerDataStorage_FileMetadata** OutMetadata) const;
	QNV_EResult CopyFileMetadataByFilename(const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions& Options,
		QNV_PlayerDataStorage_FileMetadata** OutMetadata) const;
	// Frees a copy the two calls above made; null is ignored.
	static void ReleaseFileMetadata(QNV_PlayerDataStorage_FileMetadata* Metadata);
	// The user's limits; none (zero, not throttled) before the user's first answer.
	FThrottlingLimits GetThrottlingLimits(QNV_ProductUserId LocalUserId) const { return ThrottlingLimits.FindCopy(LocalUserId); }
	void SetThrottlingLimits(QNV_ProductUserId LocalUserId, const FThrottlingLimits& Limits) { ThrottlingLimits.Put(LocalUserId, Limits); }
	int32 GetAccessLinkDurationSeconds() const { return AccessLinkDurationSeconds; }
	int32 GetMaxSimultaneousReads() const { return MaxSimultaneousReads; }
	int32 GetMaxSimultaneousWrites() const { return MaxSimultaneousWrites; }
	QNV_EApplicationStatus GetApplicationStatus() const { return ApplicationStatus; }
	bool IsShuttingDown() const { return bIsShuttingDown; }
	FStorageCacheClearingWorker& GetClearCacheWorker() { return ClearCacheWorker; }

	// IStorageCacheSeam, from the clearing pass's thread.
	bool IsTransferInProgress(const FString& Filename) const override;
	bool IsListedInMetadata(QNV_ProductUserId LocalUserId, const FString& Filename) const override;
	int32 GetUnusedCachedFileDaysToLive() const override { return 0; }
	FTitleStorageCacheRegistry* GetCacheRegistry() const override { return nullptr; }

private:
	// The refusals every operation shares: version, user, login. Logs them and, with bRecord, counts
	// the call as invalid usage (reads and writes count their refusals when delivered).
	QNV_EResult CheckUser(const TCHAR* ApiName, const TCHAR* OptionsName, int32 ApiVersion, QNV_ProductUserId LocalUserId,
		bool bRecord = true) const;
	TWeakRef<IStorageCacheSeam> AsSeam() const;
	// What callables capture: the component, never kept alive by them.
	TWeakRef<IComponent> AsWeak() const { return TWeakRef<IComponent>(AsSharedComponent()); }
	static FPlayerDataStorageClient* Pin(const TStrongPtr<IComponent>& Component)
	{
		return static_cast<FPlayerDataStorageClient*>(Component.Get());
	}
	// The component's rule on a caller's name, with the options' own line after the rule's.
	static QNV_EResult CheckFileName(const char* Filename, const TCHAR* InvalidLine);
	bool IsQueryPending(QNV_ProductUserId LocalUserId, uint32 NameHash) const;
	int32 CountActiveTransfers(QNV_ProductUserId LocalUserId, bool bReads) const;
	bool HasUsableLinks(const FPlayerDataStorageFileTransferRequest& Request) const;
	bool HasUsableCompleteMetadata(const FPlayerDataStorageFileTransferRequest& Request) const;
	// The checks ReadFile and WriteFile share after their own, in order; the refusal's result.
	QNV_EResult CheckTransfer(bool bRead, const char* Filename, uint32 ChunkLength, bool bHasDataCallback, QNV_ProductUserId LocalUserId,
		int32 ApiVersion);
	void StartReadFromCache(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request);
	void OnWriteFinished(FPlayerDataStorageFileTransferRequest& Request, QNV_EResult Result);
	void OnUploadComplete(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request, QNV_EResult Result);
	void RemoveCachedRecord(QNV_ProductUserId LocalUserId, const FString& Filename);
	void OnDeleteComplete(QNV_ProductUserId LocalUserId, const FString& Filename, QNV_EResult Result);

	// Per user, the records sorted by file name without regard to ASCII case, one per name.
	THashMap<QNV_ProductUserId, TArray<FPlayerDataStorageFileMetadata>> MetadataCache;
	mutable std::recursive_mutex MetadataCacheMutex;
	// Per user, the files an operation works on.
	THashMap<QNV_ProductUserId, THashSet<FPlayerDataStorageFileKey>> PendingFileOperations;
	// Per user, the caseless hashes of the file names whose query runs; the empty name's for a list.
	THashMap<QNV_ProductUserId, THashSet<uint32>> PendingMetadataQueries;
	TArray<TStrongPtr<FPlayerDataStorageFileTransferRequest>> FileTransferRequests;
	mutable std::recursive_mutex FileTransferRequestsMutex;
	FStorageCacheClearingWorker ClearCacheWorker{EStorageClientKind::PlayerDataStorage};
	// Per user, what the user's last metadata answer said of the folder.
	THashMap<QNV_ProductUserId, FThrottlingLimits> ThrottlingLimits;
	int32 AccessLinkDurationSeconds = 3600;
	int32 MaxSimultaneousReads = 5;
	int32 MaxSimultaneousWrites = 5;
	bool bIsShuttingDown = false;
	QNV_EApplicationStatus ApplicationStatus = QNV_AS_Foreground;
	FNotificationId ApplicationStatusNotificationId = 0;
};
} // namespace Zelk::Farlink

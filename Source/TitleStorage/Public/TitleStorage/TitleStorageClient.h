// The title storage component behind the QNV_TitleStorage_ functions: the title's read-only files
// in the "TitleStorage" service, listed by name or tag into one metadata cache for the whole client,
// downloaded through short-lived links and kept in an encrypted local cache whose use the cache
// registry records. It keeps its configuration ("TitleStorageClient"), the metadata, the reads in
// progress, the registry and the clearing worker, and answers the clearing passes' questions.
//
// Threads: everything runs on the ticking thread, except the clearing pass's questions
// (IStorageCacheSeam), which come from the pass's thread and take RequestsMutex. Completions reach
// the game only through the completion-callback queue, on a later tick, and are dropped once the
// component is gone. Tasks and callables hold the component weakly.
#pragma once

#include "CloudStorage/CacheClearingWorker.h"
#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/StorageFileRecords.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_titlestorage.h"

#include <memory>
#include <mutex>

class FBackendTask;

namespace Zelk::Farlink
{
class FTitleStorageClient final : public THttpComponentCommon<IComponent>, public IStorageCacheSeam
{
public:
	static constexpr const TCHAR* ComponentName = u"TitleStorageClient";
	static constexpr int32 MaxNameBytes = 64;
	// The stored size less this is the content's size: the title container's fixed header.
	static constexpr int32 ContainerHeaderBytes = 42;

	// (user, result, number of records) of a name query.
	using FQueryFileDone = TCallable<void(QNV_ProductUserId, QNV_EResult, int32)>;

	FTitleStorageClient();
	// Stops the clearing pass and the registry and waits for both.
	~FTitleStorageClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	// Forgets the reads that have ended, then starts the periodic clearing when it is due.
	void Tick(float DeltaSeconds) override;
	// A logout: the whole metadata cache goes and that user's reads are cancelled.
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Re-reads "UnusedCachedFileDaysToLive", "ClearInvalidFileCacheFrequencyDays",
	// "AccessLinkDurationSeconds" and "MaxSimultaneousReads".
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// The title file-name rule on the caller's UTF-8 text: 1 to 64 bytes of A-Z a-z 0-9 ! ' ( ) - .
	// / _, not starting with "/", no empty, "." or ".." segment, no trailing "/", and a last segment
	// not starting with "__cache_registry" (the registry's files lie beside the cached copies).
	// Logs the refusal; QNV_InvalidParameters or QNV_Success.
	static QNV_EResult ValidateFileName(const char* Filename);
	// The tag rule: as the name's characters plus "*", 1 to 64 bytes, not starting with "/".
	static bool IsValidTag(const char* Tag);

	// The exported operations.
	void QueryFile(const QNV_TitleStorage_QueryFileOptions& Options, void* ClientData, QNV_TitleStorage_OnQueryFileCompleteCallback Completion);
	void QueryFileList(const QNV_TitleStorage_QueryFileListOptions& Options, void* ClientData,
		QNV_TitleStorage_OnQueryFileListCompleteCallback Completion);
	QNV_EResult CopyFileMetadataByFilename(const QNV_TitleStorage_CopyFileMetadataByFilenameOptions& Options,
		QNV_TitleStorage_FileMetadata** OutMetadata);
	uint32 GetFileMetadataCount(const QNV_TitleStorage_GetFileMetadataCountOptions& Options);
	QNV_EResult CopyFileMetadataAtIndex(const QNV_TitleStorage_CopyFileMetadataAtIndexOptions& Options,
		QNV_TitleStorage_FileMetadata** OutMetadata);
	static void ReleaseFileMetadata(QNV_TitleStorage_FileMetadata* Metadata);
	QNV_HTitleStorageFileTransferRequest ReadFile(const QNV_TitleStorage_ReadFileOptions& Options, void* ClientData,
		QNV_TitleStorage_OnReadFileCompleteCallback Completion);
	QNV_EResult DeleteCache(const QNV_TitleStorage_DeleteCacheOptions& Options, void* ClientData,
		QNV_TitleStorage_OnDeleteCacheCompleteCallback Completion);

	// The name query that ReadFile also starts when a read lacks usable metadata: its answer merged
	// into the cache, then Done (not called once the client is gone).
	void StartQueryFileTask(QNV_ProductUserId LocalUserId, const FTitleStorageFileKey& Key, FQueryFileDone&& Done);
	// The read chain after the metadata: hash, then download or cache read.
	void StartRead(const TStrongPtr<FTitleStorageReadFileRequest>& Request);
	// Creates the registry when there is none (EnsureCacheDirectories' hook).
	void StartCacheRegistry();
	// Marks the file used now in the registry, then queues the read of its cached copy; a copy found
	// by its hash that is gone when the read opens it is downloaded (bFromCache), once.
	void EnterRead(const TStrongPtr<FTitleStorageReadFileRequest>& Request, bool bFromCache);
	// Downloads the file into the cache, then reads the new copy.
	void StartDownload(const TStrongPtr<FTitleStorageReadFileRequest>& Request);

	// User mode (a registered LocalUserId on a client platform: the user's Connect token) or client
	// mode (the client's Connect token).
	void QueueTask(QNV_ProductUserId LocalUserId, const TStrongPtr<FBackendTask>& Task) const;

	// Metadata present, with a link not expired and received less than AccessLinkDurationSeconds ago.
	bool HasUsableMetadata(const TMaybe<FTitleStorageFileMetadata>& Metadata) const;
	// A copy of the cached entry; none for a name not cached.
	TMaybe<FTitleStorageFileMetadata> GetCachedMetadata(const FTitleStorageFileKey& Key) const;
	// Merges a name query's records, or replaces the cache with a tag query's.
	void MergeMetadata(const TArray<FTitleStorageFileMetadata>& Records, bool bReplace);

	FTitleStorageCacheRegistry* GetCacheRegistry() const override { return CacheRegistry.get(); }
	bool IsShuttingDown() const { return bIsShuttingDown; }
	QNV_EApplicationStatus GetApplicationStatus() const { return ApplicationStatus; }
	int32 GetAccessLinkDurationSeconds() const { return AccessLinkDurationSeconds; }
	int32 GetMaxSimultaneousReads() const { return MaxSimultaneousReads; }
	int32 GetClearInvalidFileCacheFrequencyDays() const { return ClearInvalidFileCacheFrequencyDays; }
	FStorageCacheClearingWorker& GetClearingWorker() { return ClearingWorker; }
	int32 GetActiveRequestCount() const;
	bool IsReading(const FTitleStorageFileKey& Key) const { return ReadingFiles.Contains(Key); }
	// The component weakly, as its callables and tasks hold it.
	TWeakRef<FTitleStorageClient> AsWeak() const;

	// IStorageCacheSeam, from the clearing pass's thread.
	bool IsTransferInProgress(const FString& Filename) const override;
	bool IsListedInMetadata(QNV_ProductUserId, const FString&) const override { return false; }
	int32 GetUnusedCachedFileDaysToLive() const override { return UnusedCachedFileDaysToLive; }

private:
	// The version, user and server-mode rules; logs the refusal. OptionsName is the options
	// structure's name; bDeleteCache selects DeleteCache's forms (no user check, QNV_InvalidUser on
	// a server).
	QNV_EResult CheckCommon(const TCHAR* ApiName, const TCHAR* OptionsName, int32 ApiVersion, QNV_ProductUserId LocalUserId) const;
	void RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void StopClearingWorker();
	void FailRead(const TCHAR* ApiName, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId, const char* Filename,
		QNV_TitleStorage_OnReadFileCompleteCallback Completion);
	void OnReadHashComplete(const TStrongPtr<FTitleStorageReadFileRequest>& Request, QNV_EResult Result, const FString& Hash);

	THashMap<FTitleStorageFileKey, FTitleStorageFileMetadata> MetadataCache;
	TArray<FTitleStorageFileKey> MetadataOrder;
	mutable std::recursive_mutex MetadataMutex;
	THashSet<FTitleStorageFileKey> ReadingFiles;
	THashSet<uint32> PendingQueries;
	THashMap<FTitleStorageFileKey, TStrongPtr<FTitleStorageFileTransferRequest>> ActiveRequests;
	mutable std::recursive_mutex RequestsMutex;
	FStorageCacheClearingWorker ClearingWorker{EStorageClientKind::TitleStorage};
	std::unique_ptr<FTitleStorageCacheRegistry> CacheRegistry;
	int32 UnusedCachedFileDaysToLive = 7;
	int32 ClearInvalidFileCacheFrequencyDays = 2;
	int32 AccessLinkDurationSeconds = 3600;
	int32 MaxSimultaneousReads = 5;
	bool bIsShuttingDown = false;
	QNV_EApplicationStatus ApplicationStatus = QNV_AS_Foreground;
	FNotificationId ApplicationStatusNotificationId = 0;
};
} // namespace Zelk::Farlink

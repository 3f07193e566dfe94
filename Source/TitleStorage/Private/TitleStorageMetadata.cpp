// The title storage metadata: the name and tag queries, the cache they fill (merged by a name
// query, replaced by a tag query), and the count and copy calls with the public copy they hand out.
#include "TitleStorage/TitleStorageClient.h"

#include "Async/PostedCompletions.h"
#include "Hash/KeyHash.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkClock.h"
#include "Platform/ForwardingExports.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"
#include "TitleStorageTasks.h"

#include <algorithm>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
// Asks the backend for file metadata by name or by tag, keeps the answers in a cache, and hands
// out heap copies of single entries. QueryFile and QueryFileList check the call, note its hash in
// PendingQueries and queue a task, whose completion merges the records before it tells the
// application. MetadataCache holds the records and MetadataOrder gives them an index;
// MergeMetadata changes both under MetadataMutex. The count and copy calls read what earlier
// queries left and start no query themselves, so a caller waits for a query's callback before
// using them.
constexpr const TCHAR* QueryFileApi = u"QNV_TitleStorage_QueryFile";
constexpr const TCHAR* QueryFileListApi = u"QNV_TitleStorage_QueryFileList";

char* Utf8Copy(const FString& Text)
{
	// The converted text lives only as long as this local, so the caller gets a duplicate of its
	// own, which ReleaseFileMetadata later frees.
	const FWideToUtf8 Utf8(*Text);
	return SdkStrDup(reinterpret_cast<const char*>(Utf8.Get()));
}

// Builds the public struct as three heap blocks: the struct and its two strings. They belong to
// the caller until ReleaseFileMetadata frees them, and they share nothing with the cache, so a
// later merge does not change them.
QNV_TitleStorage_FileMetadata* MakePublicMetadata(const FTitleStorageFileMetadata& Record)
{
	auto* Public = static_cast<QNV_TitleStorage_FileMetadata*>(FHeap::Malloc(sizeof(QNV_TitleStorage_FileMetadata)));
	Public->ApiVersion = QNV_TITLESTORAGE_FILEMETADATA_API_LATEST;
	// The record keeps the low 32 bits of the size as a signed number, and this cast brings the
	// unsigned value back: 3000000000 is held as -1294967296 and comes out as 3000000000.
	Public->FileSizeBytes = static_cast<uint32_t>(Record.FileSizeBytes);
	Public->MD5Hash = Utf8Copy(Record.MD5Hash);
	Public->Filename = Utf8Copy(Record.Key.GetFilename());
	// RecordsOf has already taken the container header off this size, or set it to 0 when the file
	// is no longer than the header.
	Public->UnencryptedSizeBytes = static_cast<uint32_t>(Record.UnencryptedSizeBytes);
	return Public;
}

// Builds a lookup key from the same two parts that RecordsOf puts in a record's key. The two must
// stay alike, or a queried file would not be found under its name.
FTitleStorageFileKey KeyOf(const TStrongPtr<IPlatformInterface>& Platform, const FString& Name)
{
	FTitleStorageFileKey Key;
	Key.Platform = Platform;
	Key.Filename = FStorageFileName(Name);
	return Key;
}
} // namespace

// Tells whether a download may start from this record. It needs a link, the link must not have
// expired, and the record must be younger than the link duration that the query asked for.
bool FTitleStorageClient::HasUsableMetadata(const TMaybe<FTitleStorageFileMetadata>& Metadata) const
{
	if (!Metadata.HasValue() || Metadata.Get().AccessLinkUrl.IsEmpty())
	{
		return false;
	}
	const int64 Now = CachedUtcNowTicks();
	// Ticks are 100 ns, so a second has 10000000 of them: a duration of 60 seconds gives 600000000
	// ticks. The age test is strict, so a record exactly that old is already refused.
	const int64 Lifetime = std::llround(static_cast<double>(AccessLinkDurationSeconds) * 10000000.0);
	return Metadata.Get().AccessLinkExpiresAt >= Now && Now - Metadata.Get().ReceivedAt < Lifetime;
}

// Returns a copy, so the caller can go on using it after the lock is released and after a later
// query has changed or cleared the cache.
TMaybe<FTitleStorageFileMetadata> FTitleStorageClient::GetCachedMetadata(const FTitleStorageFileKey& Key) const
{
	std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
	const FTitleStorageFileMetadata* Entry = MetadataCache.Find(Key);
	if (!Entry)
	{
		return TMaybe<FTitleStorageFileMetadata>();
	}
	// A negative size with a live link and no hash is no record of a file.
	if (Entry->FileSizeBytes < 0 && !Entry->AccessLinkUrl.IsEmpty() && Entry->AccessLinkExpiresAt >= CachedUtcNowTicks()
		&& Entry->MD5Hash.IsEmpty())
	{
		// The hash is part of the test because a file of 2 GiB or more also has a negative 32-bit
		// size. Such a file is still returned when it carries a hash.
		return TMaybe<FTitleStorageFileMetadata>();
	}
	return TMaybe<FTitleStorageFileMetadata>(*Entry);
}

// Puts a query's records in the cache. With A and B cached, merging B and C gives A, B, C with B
// renewed in place; with bReplace the result is B, C. The map and the order array must change
// under one lock, since the index call looks up each ordered key in the map.
void FTitleStorageClient::MergeMetadata(const TArray<FTitleStorageFileMetadata>& Records, bool bReplace)
{
	std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
	if (bReplace)
	{
		MetadataCache.Clear();
		MetadataOrder.Reset();
	}
	for (const FTitleStorageFileMetadata& Record : Records)
	{
		// A known key keeps its place in the order, so its index does not move. If one answer
		// names a file twice, the later record wins and the file still takes up one index.
		if (FTitleStorageFileMetadata* Entry = MetadataCache.Find(Record.Key))
		{
			*Entry = Record;
			continue;
		}
		MetadataOrder.Add(Record.Key);
		MetadataCache.Put(Record.Key, FTitleStorageFileMetadata(Record));
	}
}

// Runs a query for a single name on behalf of both QueryFile and ReadFile. Done gets the result
// after the records are merged, so on success it can read them from the cache at once.
void FTitleStorageClient::StartQueryFileTask(QNV_ProductUserId LocalUserId, const FTitleStorageFileKey& Key, FQueryFileDone&& Done)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	TArray<FString> Names;
	Names.Add(Key.GetFilename());
	// On a server, or without a valid user, the task itself runs with a null user. The queue and
	// Done still get the id that the caller passed.
	const QNV_ProductUserId TaskUser = !Pinned->IsServer() && IsValidProductUserId(LocalUserId) ? LocalUserId : nullptr;
	QueueTask(LocalUserId, MakeBackendTask<FTitleStorageQueryTask>(Pinned, TaskUser, ETitleStorageQuery::Names, std::move(Names),
		AccessLinkDurationSeconds,
		FTitleStorageQueryTask::FCompletion(
			[WeakThis, LocalUserId, Done = std::move(Done)](QNV_EResult Result, FTitleStorageRecords* Records) {
				const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
				if (!Self)
				{
					return;
				}
				int32 Count = 0;
				if (Result == QNV_Success && Records)
				{
					// Merges instead of replacing: this answer covers one name and must not drop
					// the files that other queries found.
					Self->MergeMetadata(*Records, false);
					// Counts the records of this answer, not the whole cache. A successful answer
					// without files gives 0.
					Count = Records->Num();
				}
				Done.Invoke(LocalUserId, Result, Count);
			})));
}

void FTitleStorageClient::QueryFile(const QNV_TitleStorage_QueryFileOptions& Options, void* ClientData,
	QNV_TitleStorage_OnQueryFileCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	// Reports a refused call through the platform's callback queue instead of calling Completion
	// from inside QueryFile. The posted lambda captures values, because it runs after the locals
	// here are gone; without a platform there is no queue to post to.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordUsage(QueryFileApi, Kind);
		if (Pinned)
		{
			PostToCallbackQueue(*Pinned, [Result, ClientData, User, Completion]() {
				const QNV_TitleStorage_QueryFileCallbackInfo Info{Result, ClientData, User};
				Completion(&Info);
			});
		}
	};
	const QNV_EResult Checked = CheckCommon(QueryFileApi, u"QNV_TitleStorage_QueryFileOptions", Options.ApiVersion, User);
	if (Checked != QNV_Success)
	{
		return Refuse(Checked, EApiUsageKind::InvalidUsage);
	}
	if (ValidateFileName(Options.Filename) != QNV_Success)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_QueryFileOptions.Filename reason: is not a valid filename");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	if (!CheckThrottle(FString(u"QueryFile"), 1, true))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to query file but request is temporarily throttled.");
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	const FTitleStorageFileKey Key = KeyOf(Pinned, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.Filename)));
	// The hash ignores letter case, so a query for "News.txt" counts as pending while one for
	// "news.txt" runs. QueryFileList keeps its hashes in the same set.
	const uint32 Hash = HashStringCaseless(Key.GetFilename());
	if (PendingQueries.Contains(Hash))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to query file when such query is already pending. Filename=[%s]", *Key.GetFilename());
		return Refuse(QNV_AlreadyPending, EApiUsageKind::Failure);
	}
	// Has to be in the set before the task is started, because the task's completion is what takes
	// it out again.
	PendingQueries.Add(Hash);
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	StartQueryFileTask(User, Key, [WeakThis, Hash, ClientData, Completion](QNV_ProductUserId LocalUserId, QNV_EResult Result, int32) {
		const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
		if (!Self)
		{
			return;
		}
		// Also on a retry notice: the name may be asked again while this request is retried.
		Self->PendingQueries.Remove(Hash);
		RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::TitleStorage, FString(ComponentName), FString(QueryFileApi), Result);
		const QNV_TitleStorage_QueryFileCallbackInfo Info{Result, ClientData, LocalUserId};
		Completion(&Info);
	});
}

void FTitleStorageClient::QueryFileList(const QNV_TitleStorage_QueryFileListOptions& Options, void* ClientData,
	QNV_TitleStorage_OnQueryFileListCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordUsage(QueryFileListApi, Kind);
		if (Pinned)
		{
			PostToCallbackQueue(*Pinned, [Result, ClientData, User, Completion]() {
				const QNV_TitleStorage_QueryFileListCallbackInfo Info{Result, ClientData, User, 0};
				Completion(&Info);
			});
		}
	};
	const QNV_EResult Checked = CheckCommon(QueryFileListApi, u"QNV_TitleStorage_QueryFileListOptions", Options.ApiVersion, User);
	if (Checked != QNV_Success)
	{
		return Refuse(Checked, EApiUsageKind::InvalidUsage);
	}
	if (!CheckThrottle(FString(u"QueryFileList"), 1, true))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to query file list but request is temporarily throttled.");
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	// The count is tested before the pointer, so a null list with a count of 0 is reported as
	// empty, not as null.
	if (Options.ListOfTagsCount == 0)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_QueryFileListOptions.ListOfTags reason: cannot be empty");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	if (!Options.ListOfTags)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_QueryFileListOptions.ListOfTags reason: cannot be null");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	TArray<FString> Tags;
	for (uint32 Index = 0; Index < Options.ListOfTagsCount; ++Index)
	{
		// One bad tag refuses the whole call. Nothing has been queued or marked as pending by
		// then, so there is nothing to undo.
		if (!IsValidTag(Options.ListOfTags[Index]))
		{
			QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_QueryFileListOptions.ListOfTags reason: invalid tag at index %d",
				static_cast<int32>(Index));
			return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		}
		Tags.Add(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.ListOfTags[Index])));
		QNV_LOG(LogQNVTitleStorage, Verbose, u"Adding tag to the list of tags. TagName=[%s]", *Tags.Last());
	}
	// The same tags in any order and letter case are one query, and the backend sees them sorted.
	std::sort(Tags.begin(), Tags.end(),
		[](const FString& A, const FString& B) { return FGenericWidePlatformString::CompareIgnoreCase(*A, *B) < 0; });
	// The mix is fed one tag after another and depends on the sort above: "b", "A" and "a", "B"
	// both arrive as a, b and give the same hash.
	uint32 Hash = 0;
	for (const FString& Tag : Tags)
	{
		Hash = MixHash32(Hash, HashStringCaseless(Tag));
	}
	if (PendingQueries.Contains(Hash))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to query file list when such query is already pending.");
		return Refuse(QNV_AlreadyPending, EApiUsageKind::Failure);
	}
	PendingQueries.Add(Hash);
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	const QNV_ProductUserId TaskUser = Pinned && !Pinned->IsServer() && IsValidProductUserId(User) ? User : nullptr;
	QueueTask(User, MakeBackendTask<FTitleStorageQueryTask>(Pinned, TaskUser, ETitleStorageQuery::Tags, std::move(Tags),
		AccessLinkDurationSeconds,
		FTitleStorageQueryTask::FCompletion([WeakThis, Hash, ClientData, User, Completion](QNV_EResult Result, FTitleStorageRecords* Records) {
			const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
			if (!Self)
			{
				return;
			}
			uint32 Count = 0;
			if (Result == QNV_Success && Records)
			{
				// Replaces the cache, so that the count and the indexes afterwards describe the
				// files of this tag query. Records from earlier name queries are dropped as well.
				Self->MergeMetadata(*Records, true);
				Count = static_cast<uint32>(Records->Num());
			}
			// A retry notice is not the end of the query. The hash stays in the set, and asking
			// for the same tags meanwhile gives QNV_AlreadyPending, unlike in QueryFile, which
			// lets the name go.
			if (Result != QNV_OperationWillRetry)
			{
				Self->PendingQueries.Remove(Hash);
			}
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::TitleStorage, FString(ComponentName), FString(QueryFileListApi), Result);
			const QNV_TitleStorage_QueryFileListCallbackInfo Info{Result, ClientData, User, Count};
			Completion(&Info);
		})));
}

// Gives the number of cached files, which is the upper bound for CopyFileMetadataAtIndex: a count
// of 3 allows the indexes 0 to 2. A refused call also returns 0, so 0 alone does not prove that
// the cache is empty.
uint32 FTitleStorageClient::GetFileMetadataCount(const QNV_TitleStorage_GetFileMetadataCountOptions& Options)
{
	static constexpr const TCHAR* ApiName = u"QNV_TitleStorage_GetFileMetadataCount";
	if (CheckCommon(ApiName, u"QNV_TitleStorage_GetFileMetadataCountOptions", Options.ApiVersion, Options.LocalUserId) != QNV_Success)
	{
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	const int32 Count = MetadataCache.Num();
	QNV_LOG(LogQNVTitleStorage, Verbose, u"Got the count of files previously queried for. NumberOfFiles=[%d]", Count);
	RecordUsage(ApiName, EApiUsageKind::Success);
	return static_cast<uint32>(Count);
}

// Copies the entry at a position in the order in which files first entered the cache. Name queries
// only append to that order, while a tag query starts it anew, so an index should not be kept
// across a tag query. On failure OutMetadata is left unwritten.
QNV_EResult FTitleStorageClient::CopyFileMetadataAtIndex(const QNV_TitleStorage_CopyFileMetadataAtIndexOptions& Options,
	QNV_TitleStorage_FileMetadata** OutMetadata)
{
	static constexpr const TCHAR* ApiName = u"QNV_TitleStorage_CopyFileMetadataAtIndex";
	if (!OutMetadata)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter OutMetadata in function QNV_TitleStorage_CopyFileMetadataAtIndex reason: cannot be null");
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const QNV_EResult Checked = CheckCommon(ApiName, u"QNV_TitleStorage_CopyFileMetadataAtIndexOptions", Options.ApiVersion, Options.LocalUserId);
	if (Checked != QNV_Success)
	{
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return Checked;
	}
	// Held from the range check to the end of the copy, so that no merge can come between them.
	// MergeMetadata adds each key to both containers under this lock, which is why the lookup
	// below is used without a null test.
	std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
	// An unsigned index above 2147483647 turns negative here, for example 4294967295 becomes -1,
	// and the test for less than 0 then refuses it.
	const int32 Index = static_cast<int32>(Options.Index);
	if (Index < 0 || Index >= MetadataOrder.Num())
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_CopyFileMetadataAtIndexOptions.Index reason: is not a valid index");
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	*OutMetadata = MakePublicMetadata(*MetadataCache.Find(MetadataOrder[Index]));
	QNV_LOG(LogQNVTitleStorage, Verbose, u"Copied file metadata at index. RequestedIndex=[%u]", Options.Index);
	RecordUsage(ApiName, EApiUsageKind::Success);
	return QNV_Success;
}

// Looks the name up directly in the cache, whatever the age of its link: an expired link prevents
// a download, but the size and hash can still be copied.
QNV_EResult FTitleStorageClient::CopyFileMetadataByFilename(const QNV_TitleStorage_CopyFileMetadataByFilenameOptions& Options,
	QNV_TitleStorage_FileMetadata** OutMetadata)
{
	static constexpr const TCHAR* ApiName = u"QNV_TitleStorage_CopyFileMetadataByFilename";
	if (!OutMetadata)
	{
		QNV_LOG(LogQNVTitleStorage, Error,
			u"Invalid parameter OutMetadata in function QNV_TitleStorage_CopyFileMetadataByFilename reason: cannot be null");
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	QNV_EResult Checked = CheckCommon(ApiName, u"QNV_TitleStorage_CopyFileMetadataByFilenameOptions", Options.ApiVersion, Options.LocalUserId);
	if (Checked == QNV_Success && ValidateFileName(Options.Filename) != QNV_Success)
	{
		QNV_LOG(LogQNVTitleStorage, Error,
			u"Invalid parameter QNV_TitleStorage_CopyFileMetadataByFilenameOptions.Filename reason: is not a valid filename");
		Checked = QNV_InvalidParameters;
	}
	if (Checked != QNV_Success)
	{
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return Checked;
	}
	const FTitleStorageFileKey Key = KeyOf(GetPlatform(), Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.Filename)));
	// Recorded before the lookup, because the call itself was valid. A name that is not cached
	// gives QNV_NotFound but does not count as invalid usage, as a bad index does.
	RecordUsage(ApiName, EApiUsageKind::Success);
	std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
	const FTitleStorageFileMetadata* Entry = MetadataCache.Find(Key);
	if (!Entry)
	{
		QNV_LOG(LogQNVTitleStorage, Verbose, u"File not found. Filename=[%s]", *Key.GetFilename());
		return QNV_NotFound;
	}
	*OutMetadata = MakePublicMetadata(*Entry);
	QNV_LOG(LogQNVTitleStorage, Verbose, u"Copied file metadata by filename. Filename=[%s]", *Key.GetFilename());
	return QNV_Success;
}

// Frees what MakePublicMetadata allocated; null is accepted and ignored.
void FTitleStorageClient::ReleaseFileMetadata(QNV_TitleStorage_FileMetadata* Metadata)
{
	if (!Metadata)
	{
		return;
	}
	// The strings go first, because their pointers are stored in the struct that is freed last.
	FHeap::Free(const_cast<char*>(Metadata->MD5Hash));
	FHeap::Free(const_cast<char*>(Metadata->Filename));
	FHeap::Free(Metadata);
}
} // namespace Zelk::Farlink

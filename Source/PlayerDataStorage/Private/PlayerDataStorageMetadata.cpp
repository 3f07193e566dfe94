// The player data storage metadata cache: merging a query's answer, whether a record's links may
// still be used, and the synchronous count and copy calls with the public copy they hand out.
#include "PlayerDataStorage/PlayerDataStorageClient.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/CalendarTime.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ForwardingExports.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
// Names are ordered and matched without regard to case, so "Save.dat" and "SAVE.DAT" are one
// record. The sorted lists depend on this one comparison: a lookup that ordered names differently
// would miss records that are there.
int32 CompareNames(const FString& A, const FString& B)
{
	return FGenericWidePlatformString::CompareIgnoreCase(*A, *B);
}

// The first record whose name is not below Name.
int32 LowerBound(const TArray<FPlayerDataStorageFileMetadata>& Records, const FString& Name)
{
	// Binary search, valid only while Records is sorted by CompareNames. MergeQueryAnswer keeps
	// that order by inserting at the index found here. The result equals Num() when every name is
	// below Name, so callers test the index before they read the element.
	const FPlayerDataStorageFileMetadata* Found = std::lower_bound(Records.begin(), Records.end(), Name,
		[](const FPlayerDataStorageFileMetadata& Record, const FString& Wanted) { return CompareNames(Record.Key.GetFilename(), Wanted) < 0; });
	return static_cast<int32>(Found - Records.begin());
}

// Returns a pointer into the array itself, or null when no name matches. Inserting into or
// removing from the array may invalidate it, so use or copy the record before the list changes.
const FPlayerDataStorageFileMetadata* FindRecord(const TArray<FPlayerDataStorageFileMetadata>& Records, const FString& Name)
{
	const int32 Index = LowerBound(Records, Name);
	return Index < Records.Num() && CompareNames(Records[Index].Key.GetFilename(), Name) == 0 ? &Records[Index] : nullptr;
}

// The copy is a separate heap string owned by whoever receives it; ReleaseFileMetadata frees it.
char* Utf8Copy(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text);
	return SdkStrDup(reinterpret_cast<const char*>(Utf8.Get()));
}

// Builds the caller's copy as three allocations: the struct, the hash and the file name. Nothing
// in it points back into the cache, so later merges and removals leave it intact until
// ReleaseFileMetadata.
QNV_PlayerDataStorage_FileMetadata* MakePublicMetadata(const FPlayerDataStorageFileMetadata& Record)
{
	auto* Public = static_cast<QNV_PlayerDataStorage_FileMetadata*>(FHeap::Malloc(sizeof(QNV_PlayerDataStorage_FileMetadata)));
	Public->ApiVersion = QNV_PLAYERDATASTORAGE_FILEMETADATA_API_LATEST;
	Public->FileSizeBytes = static_cast<uint32_t>(Record.FileSizeBytes);
	Public->MD5Hash = Utf8Copy(Record.MD5Hash);
	Public->Filename = Utf8Copy(Record.Key.GetFilename());
	// Turns ticks into whole seconds since the Unix epoch and drops the fraction: a time 1.5
	// seconds after the epoch gives 1.
	Public->LastModifiedTime = (Record.LastModified - FCalendarTime::UnixEpoch.GetTicks()) / FCalendarTime::TicksPerSecond;
	Public->UnencryptedSizeBytes = static_cast<uint32_t>(Record.UnencryptedSizeBytes);
	return Public;
}

void RecordUsage(const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* ApiName, EApiUsageKind Kind)
{
	RecordApiUsageWithPlatform(Platform, EApiUsageOwner::PlayerDataStorage, FString(FPlayerDataStorageClient::UsageComponentName), FString(ApiName), Kind);
}
} // namespace

// Folds a query's records into the user's sorted list and derives the query's result from how many
// of them count for the caller. It adds and updates but does not remove: a cached file that the
// answer leaves out stays listed.
QNV_EResult FPlayerDataStorageClient::MergeQueryAnswer(QNV_ProductUserId LocalUserId, const TArray<FPlayerDataStorageFileMetadata>& Records,
	const FThrottlingLimits& Limits, bool bForWrite, bool bFullMetadata, int32& OutCount)
{
	int32 Count = 0;
	bool bIgnored = false;
	{
		std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
		TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(LocalUserId);
		if (!Cached)
		{
			// The list is created even when Records is empty. Find is repeated because the loop
			// needs a pointer to the stored list, not to the temporary passed to Put.
			MetadataCache.Put(LocalUserId, TArray<FPlayerDataStorageFileMetadata>());
			Cached = MetadataCache.Find(LocalUserId);
		}
		for (const FPlayerDataStorageFileMetadata& Record : Records)
		{
			// One search serves two purposes: the index is where a matching record sits, or where
			// a new one must go.
			const int32 Index = LowerBound(*Cached, Record.Key.GetFilename());
			const bool bFound = Index < Cached->Num() && CompareNames((*Cached)[Index].Key.GetFilename(), Record.Key.GetFilename()) == 0;
			if (!bFound)
			{
				// Inserting at the lower bound keeps the list sorted: with "a" and "c" cached, "b"
				// gets index 1 and lands between them. A partial record is also inserted when
				// nothing is known about the file yet.
				Cached->Insert(Record, Index);
			}
			else if (Record.bIsComplete || !(*Cached)[Index].bIsComplete)
			{
				(*Cached)[Index] = Record;
			}
			else
			{
				// Links only, for a file whose metadata is known: the metadata stays.
				FPlayerDataStorageFileMetadata& Entry = (*Cached)[Index];
				Entry.ReadLink = Record.ReadLink;
				Entry.WriteLink = Record.WriteLink;
				// AreLinksUsable measures the links' age from ReceivedAt, so new links must
				// restart it even though the rest of the entry is kept.
				Entry.ReceivedAt = CachedUtcNowTicks();
			}
			// This affects only the count, since the record is already merged above. If a read
			// query for full metadata returns three records, one of them partial, the cache takes
			// all three and Count ends at 2.
			if (bFullMetadata && !bForWrite && !Record.bIsComplete)
			{
				QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Ignoring metadata for file that only has partial metadata. Filename=[%s]",
					*Record.Key.GetFilename());
				bIgnored = true;
				continue;
			}
			++Count;
		}
		ThrottlingLimits.Put(LocalUserId, Limits);
	}
	// Written on failure too, so the caller gets 0 along with QNV_NotFound.
	OutCount = Count;
	if (Count > 0)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Querying file succeeded. NumberOfFiles=[%d]", Count);
		return QNV_Success;
	}
	if (bIgnored)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"All returned metadata items were ignored.");
	}
	QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Querying file failed, got 0 results.");
	return QNV_NotFound;
}

// The write link is required in both modes; bWriteLinkOnly only waives the check of the read link.
// A link whose ExpiresAt equals the current tick already counts as expired.
bool FPlayerDataStorageClient::AreLinksUsable(const FPlayerDataStorageFileMetadata& Metadata, bool bWriteLinkOnly) const
{
	const int64 Now = CachedUtcNowTicks();
	// Seconds become ticks of 100 nanoseconds: 60 seconds give 600,000,000. This local limit
	// applies on top of each link's own expiry, so a record can go stale while its links still
	// have time left.
	const int64 Lifetime = std::llround(static_cast<double>(AccessLinkDurationSeconds) * 10000000.0);
	const bool bReadLink = bWriteLinkOnly || (!Metadata.ReadLink.Url.IsEmpty() && Metadata.ReadLink.ExpiresAt > Now);
	return bReadLink && !Metadata.WriteLink.Url.IsEmpty() && Metadata.WriteLink.ExpiresAt > Now && Now - Metadata.ReceivedAt < Lifetime;
}

// Hands out a copy, so the caller holds no pointer into the list. An empty result means no list
// for the user, no such file, or links that AreLinksUsable refuses; the caller cannot tell which.
TMaybe<FPlayerDataStorageFileMetadata> FPlayerDataStorageClient::GetCachedMetadata(QNV_ProductUserId LocalUserId, const FString& Filename,
	bool bWriteLinkOnly) const
{
	const TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(LocalUserId);
	const FPlayerDataStorageFileMetadata* Record = Cached ? FindRecord(*Cached, Filename) : nullptr;
	return Record && AreLinksUsable(*Record, bWriteLinkOnly) ? TMaybe<FPlayerDataStorageFileMetadata>(*Record) : TMaybe<FPlayerDataStorageFileMetadata>();
}

// Removing one element leaves the others in order. An unknown user or file name changes nothing,
// and a list that becomes empty stays in the cache.
void FPlayerDataStorageClient::RemoveCachedRecord(QNV_ProductUserId LocalUserId, const FString& Filename)
{
	std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
	TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(LocalUserId);
	if (!Cached)
	{
		return;
	}
	const int32 Index = LowerBound(*Cached, Filename);
	if (Index < Cached->Num() && CompareNames((*Cached)[Index].Key.GetFilename(), Filename) == 0)
	{
		Cached->RemoveAt(Index);
	}
}

// Tests presence only. A record with expired links is still listed here, while GetCachedMetadata
// would return nothing for it.
bool FPlayerDataStorageClient::IsListedInMetadata(QNV_ProductUserId LocalUserId, const FString& Filename) const
{
	std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
	const TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(LocalUserId);
	return Cached && FindRecord(*Cached, Filename) != nullptr;
}

// Counts every cached record of the user, partial ones included, so the number can exceed the
// OutCount of the last query. A user without a list gets 0 and QNV_Success.
QNV_EResult FPlayerDataStorageClient::GetFileMetadataCount(const QNV_PlayerDataStorage_GetFileMetadataCountOptions& Options,
	int32_t* OutCount) const
{
	const TCHAR* ApiName = u"QNV_PlayerDataStorage_GetFileMetadataCount";
	const QNV_EResult Checked =
		CheckUser(ApiName, u"QNV_PlayerDataStorage_GetFileMetadataCountOptions", Options.ApiVersion, Options.LocalUserId);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	if (!OutCount)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Invalid parameter OutFileMetadataCount in function QNV_PlayerDataStorage_GetFileMetadataCount reason: cannot be null");
		RecordUsage(GetPlatform(), ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(Options.LocalUserId);
	*OutCount = Cached ? Cached->Num() : 0;
	RecordUsage(GetPlatform(), ApiName, EApiUsageKind::Success);
	QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Got the count of files previously queried for. NumberOfFiles=[%d]", *OutCount);
	return QNV_Success;
}

// Index is a position in the name-sorted list, so a merge or removal between two calls can shift
// which file it selects. OutMetadata is written only on success.
QNV_EResult FPlayerDataStorageClient::CopyFileMetadataAtIndex(const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions& Options,
	QNV_PlayerDataStorage_FileMetadata** OutMetadata) const
{
	const TCHAR* ApiName = u"QNV_PlayerDataStorage_CopyFileMetadataAtIndex";
	const QNV_EResult Checked =
		CheckUser(ApiName, u"QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions", Options.ApiVersion, Options.LocalUserId);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!OutMetadata)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Invalid parameter OutMetadata in function QNV_PlayerDataStorage_CopyFileMetadataAtIndex reason: cannot be null");
		RecordUsage(Pinned, ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const int32 Index = static_cast<int32>(Options.Index);
	const TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(Options.LocalUserId);
	// The index must lie from 0 to Num() - 1: a list of three accepts 0, 1 and 2.
	if (Index < 0)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions.Index reason: cannot be negative");
	}
	else if (!Cached)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"File metadata not found. RequestedIndex=[%d]", Index);
	}
	else if (Index >= Cached->Num())
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning,
			u"Attempted to copy file metadata with index bigger than number of files. RequestedIndex=[%d], NumberOfFiles=[%d]", Index,
			Cached->Num());
	}
	else
	{
		*OutMetadata = MakePublicMetadata((*Cached)[Index]);
		RecordUsage(Pinned, ApiName, EApiUsageKind::Success);
		QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Copied metadata from file at index. RequestedIndex=[%d]", Index);
		return QNV_Success;
	}
	// The three refused cases above meet here. Even a negative index, logged as an invalid
	// parameter, returns QNV_NotFound.
	RecordUsage(Pinned, ApiName, EApiUsageKind::InvalidUsage);
	return QNV_NotFound;
}

QNV_EResult FPlayerDataStorageClient::CopyFileMetadataByFilename(const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions& Options,
	QNV_PlayerDataStorage_FileMetadata** OutMetadata) const
{
	const TCHAR* ApiName = u"QNV_PlayerDataStorage_CopyFileMetadataByFilename";
	const QNV_EResult Checked =
		CheckUser(ApiName, u"QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions", Options.ApiVersion, Options.LocalUserId);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The name is checked before OutMetadata, so when both are bad the caller gets the name's
	// result. It must also come before the conversion below, which reads the string.
	const QNV_EResult NameResult = IsValidFileName(Options.Filename);
	if (NameResult != QNV_Success)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Invalid parameter QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions.Filename reason: is not a valid filename");
		RecordUsage(Pinned, ApiName, EApiUsageKind::InvalidUsage);
		return NameResult;
	}
	if (!OutMetadata)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Invalid parameter OutMetadata in function QNV_PlayerDataStorage_CopyFileMetadataByFilename reason: cannot be null");
		RecordUsage(Pinned, ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Options.Filename));
	const FString Filename(Wide.Get(), Wide.Length());
	const TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(Options.LocalUserId);
	// The match ignores case, but the public copy carries the cached spelling: asking for
	// "SAVE.DAT" can return "Save.dat".
	const FPlayerDataStorageFileMetadata* Record = Cached ? FindRecord(*Cached, Filename) : nullptr;
	if (!Record)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"File metadata not found. Filename=[%s]", *Filename);
		RecordUsage(Pinned, ApiName, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	*OutMetadata = MakePublicMetadata(*Record);
	RecordUsage(Pinned, ApiName, EApiUsageKind::Success);
	QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Copied metadata from file by filename. Filename=[%s]", *Filename);
	return QNV_Success;
}

void FPlayerDataStorageClient::ReleaseFileMetadata(QNV_PlayerDataStorage_FileMetadata* Metadata)
{
	if (!Metadata)
	{
		return;
	}
	// The strings go first because their pointers live in the struct, which must stay readable
	// until both are freed.
	FHeap::Free(const_cast<char*>(Metadata->Filename));
	FHeap::Free(const_cast<char*>(Metadata->MD5Hash));
	FHeap::Free(Metadata);
}
} // namespace Zelk::Farlink

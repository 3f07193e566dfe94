/*
 * Turns a player's file requests into backend tasks that are not yet queued, and turns a metadata
 * answer back into file records. The task makers share one path: the deployment id and product
 * user id become service names, the names and a usable flag go into a named operation, and
 * MakeBackendTask wraps it with the caller's completion. An unusable name does not stop a maker;
 * the flag travels with the task, whose Build then answers the refusal. ReadQueryAnswer works the
 * other way, appending records and replacing the folder limits.
 */
#include "PlayerDataStorageBackendTasks.h"

#include "CloudStorage/CacheArchives.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkClock.h"

#include <algorithm>
#include <limits>

namespace Zelk::Farlink
{
namespace
{
// Tells whether an id can be joined into a path as exactly one folder. "abc" passes; "a/b" and an
// empty text fail, since either would change the folder structure around it.
bool IsOneSegment(const FString& Text)
{
	if (Text.IsEmpty())
	{
		return false;
	}
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		if (Text[Index] == u'/')
		{
			return false;
		}
	}
	return true;
}

int32 ClampToInt32(int64 Value)
{
	// Clamps before the cast, as narrowing alone would not keep the value: 3000000000 becomes
	// 2147483647 and -1 becomes 0.
	return static_cast<int32>(std::clamp<int64>(Value, 0, std::numeric_limits<int32>::max()));
}

FPlayerDataStorageAccessLink ReadLink(const TMaybe<DataStorage::Schema::FDataStorageLink>& Link, int64 Now)
{
	FPlayerDataStorageAccessLink Out;
	// Without a link the Url keeps its default and the expiry is the time of receipt, so the
	// record offers no period of validity.
	Out.ExpiresAt = Now;
	if (Link.HasValue())
	{
		Out.Url = Link.Get().Url;
		Out.ExpiresAt = Link.Get().ExpiresAt;
	}
	return Out;
}
} // namespace

FString FDataStorageNames::ObjectPath(const FString& Filename) const
{
	return AppName + u"/" + Folder + u"/" + Filename;
}

FDataStorageNames MakeDataStorageNames(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId)
{
	const FString Deployment = Platform.GetDeploymentId();
	const FString User = ProductUserIdToString(LocalUserId);
	FDataStorageNames Names;
	Names.AppName = FString(u"deployment/") + Deployment;
	Names.Folder = FString(u"private/") + User;
	// The names are filled in even when refused, so callers must carry bUsable along. A user id
	// "a/b" would give "private/a/b", one folder deeper than intended.
	Names.bUsable = IsOneSegment(Deployment) && IsOneSegment(User);
	if (!Names.bUsable)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Refused a storage request: the deployment id or the product user id is empty or holds \"/\", which would name another folder.");
	}
	return Names;
}

TStrongPtr<FPlayerDataStorageTaskQueryFileMetadata> MakeQueryFileMetadataTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Filename, bool bFullMetadata, int32 AccessLinkDurationSeconds,
	FPlayerDataStorageTaskQueryFileMetadata::FCompletion&& Completion)
{
	const FDataStorageNames Names = MakeDataStorageNames(*Platform, LocalUserId);
	FPlayerDataStorageQueryOperation Operation;
	// Build reads this flag before it touches Inner. Left at its default of false, the task would
	// be refused even with valid names.
	Operation.bNamesUsable = Names.bUsable;
	Operation.Inner.AppName = Names.AppName;
	Operation.Inner.Folder = Names.Folder;
	Operation.Inner.FileSlug = Filename;
	Operation.Inner.GetDuration = AccessLinkDurationSeconds;
	Operation.Inner.PutDuration = AccessLinkDurationSeconds;
	Operation.Inner.Full = bFullMetadata;
	return MakeBackendTask<FPlayerDataStorageTaskQueryFileMetadata>(Platform, std::move(Operation), std::move(Completion),
		u"FPlayerDataStorageTaskQueryFileMetadata");
}

TStrongPtr<FPlayerDataStorageTaskDeleteFile> MakeDeleteFileTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Filename, FPlayerDataStorageTaskDeleteFile::FCompletion&& Completion)
{
	const FDataStorageNames Names = MakeDataStorageNames(*Platform, LocalUserId);
	FPlayerDataStorageDeleteOperation Operation;
	Operation.bNamesUsable = Names.bUsable;
	Operation.Inner.AppName = Names.AppName;
	Operation.Inner.Folder = Names.Folder;
	Operation.Inner.FileSlug = Filename;
	return MakeBackendTask<FPlayerDataStorageTaskDeleteFile>(Platform, std::move(Operation), std::move(Completion),
		u"FPlayerDataStorageTaskDeleteFile");
}

TStrongPtr<FPlayerDataStorageTaskDuplicateFile> MakeDuplicateFileTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Source, const FString& Destination,
	FPlayerDataStorageTaskDuplicateFile::FCompletion&& Completion)
{
	const FDataStorageNames Names = MakeDataStorageNames(*Platform, LocalUserId);
	FPlayerDataStorageCopyOperation Operation;
	Operation.bNamesUsable = Names.bUsable;
	// Query and deletion send folder and file name apart, but a copy takes two whole paths, both
	// under the same user's folder.
	Operation.Inner.Source = Names.ObjectPath(Source);
	Operation.Inner.Target = Names.ObjectPath(Destination);
	Operation.Inner.CopyMetadata = false;
	return MakeBackendTask<FPlayerDataStorageTaskDuplicateFile>(Platform, std::move(Operation), std::move(Completion),
		u"FPlayerDataStorageTaskDuplicateFile");
}

void ReadQueryAnswer(const DataStorage::Schema::FAccessLinksCollection& Answer, const TWeakRef<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, TArray<FPlayerDataStorageFileMetadata>& OutRecords,
	FPlayerDataStorageClient::FThrottlingLimits& OutLimits)
{
	// One clock reading serves the whole answer, so its records share the same ReceivedAt.
	const int64 Now = CachedUtcNowTicks();
	for (const DataStorage::Schema::FDataStorageFileAccess& File : Answer.Files)
	{
		if (File.FilePath.IsEmpty())
		{
			continue;
		}
		FPlayerDataStorageFileMetadata Record;
		Record.Key.Platform = Platform;
		Record.Key.LocalUserId = LocalUserId;
		Record.Key.Filename = FStorageFileName(File.FilePath);
		if (File.Metadata.HasValue())
		{
			const DataStorage::Schema::FDataStorageFileMetadata& Stored = File.Metadata.Get();
			// Set only when the service sent metadata. Otherwise the sizes, hash and modification
			// time keep their defaults while the links are still recorded.
			Record.bIsComplete = true;
			Record.FileSizeBytes = ClampToInt32(Stored.Size);
			// The stored size counts the cache header too. A file no larger than the header gives
			// 0 rather than a negative size.
			Record.UnencryptedSizeBytes =
				Record.FileSizeBytes > PlayerDataCacheHeaderSize ? Record.FileSizeBytes - static_cast<int32>(PlayerDataCacheHeaderSize) : 0;
			Record.MD5Hash = Stored.Hash;
			Record.LastModified = Stored.LastModified;
		}
		Record.ReceivedAt = Now;
		Record.ReadLink = ReadLink(File.GetLink, Now);
		Record.WriteLink = ReadLink(File.PutLink, Now);
		OutRecords.Add(std::move(Record));
	}
	// Resets the caller's old limits first, so an answer without throttling leaves none behind.
	// OutRecords, by contrast, is only appended to.
	OutLimits = FPlayerDataStorageClient::FThrottlingLimits();
	if (Answer.Throttling.HasValue())
	{
		OutLimits.MaxFileSizeBytes = ClampToInt32(Answer.Throttling.Get().MaxFileSizeBytes);
		OutLimits.MaxFolderSizeBytes = ClampToInt32(Answer.Throttling.Get().MaxFolderSizeBytes);
		OutLimits.bFolderThrottled = Answer.Throttling.Get().FolderThrottled;
	}
}
} // namespace Zelk::Farlink

// The player data storage client's requests to the "DataStorage" service: a file's (or the whole
// folder's) metadata with signed links, a deletion and a server-side copy. Each is a backend
// operation task queued for the product user, so it runs with that user's Connect token and the
// default headers, announces each retry (QNV_OperationWillRetry) and ends once.
//
// The service knows a user's file by its path: "deployment/<D>" (app name), "private/<P>" (folder)
// and the file name, whose "/" are folders. Those stay separators on the wire and each segment is
// encoded on its own, so a deployment id or product user id holding "/" would name another
// folder: such a task refuses to build its request (QNV_InvalidParameters, nothing sent).
// Ticking thread only.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/DataStorageOperations.h"
#include "CloudStorage/StorageFileRecords.h"
#include "PlayerDataStorage/PlayerDataStorageClient.h"

namespace Zelk::Farlink
{
// The user's names in the service; bUsable false when an id is empty or holds "/".
struct FDataStorageNames
{
	FString AppName;
	FString Folder;
	bool bUsable = false;

	// "deployment/<D>/private/<P>/<file name>", the path a copy names.
	FString ObjectPath(const FString& Filename) const;
};

FDataStorageNames MakeDataStorageNames(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId);

// An operation of the service for names that may be refused: Build answers the refusal through
// the completion, as the frame does for a refused route value.
template <typename TInner>
struct TDataStorageNamedOperation
{
	using FHolder = typename TInner::FHolder;
	TInner Inner;
	bool bNamesUsable = false;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const TDataStorageNamedOperation& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
	{
		if (!Params.bNamesUsable)
		{
			FHolder Refused(typename FHolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_InvalidParameters)),
				TStrongPtr<IHttpResponse>());
			Completion.Invoke(Refused);
			return false;
		}
		return TInner::Build(OutRequest, Platform, Params.Inner, std::move(Completion), std::move(Progress));
	}
};

using FPlayerDataStorageQueryOperation = TDataStorageNamedOperation<FDataStorageGetAccessLinkV2Request>;
using FPlayerDataStorageDeleteOperation = TDataStorageNamedOperation<FDataStorageDeleteDataRequest>;
using FPlayerDataStorageCopyOperation = TDataStorageNamedOperation<FDataStorageCopyFileRequest>;
using FPlayerDataStorageTaskQueryFileMetadata = TBackendOperationTask<FPlayerDataStorageQueryOperation>;
using FPlayerDataStorageTaskDeleteFile = TBackendOperationTask<FPlayerDataStorageDeleteOperation>;
using FPlayerDataStorageTaskDuplicateFile = TBackendOperationTask<FPlayerDataStorageCopyOperation>;

// The tasks, not yet queued. An empty file name queries the whole folder.
TStrongPtr<FPlayerDataStorageTaskQueryFileMetadata> MakeQueryFileMetadataTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Filename, bool bFullMetadata, int32 AccessLinkDurationSeconds,
	FPlayerDataStorageTaskQueryFileMetadata::FCompletion&& Completion);
TStrongPtr<FPlayerDataStorageTaskDeleteFile> MakeDeleteFileTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Filename, FPlayerDataStorageTaskDeleteFile::FCompletion&& Completion);
TStrongPtr<FPlayerDataStorageTaskDuplicateFile> MakeDuplicateFileTask(const TStrongPtr<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, const FString& Source, const FString& Destination,
	FPlayerDataStorageTaskDuplicateFile::FCompletion&& Completion);

// The records of a metadata answer, in its order (files without a "filePath" left out), received
// now, and the folder's limits (zero and false without "throttling").
void ReadQueryAnswer(const DataStorage::Schema::FAccessLinksCollection& Answer, const TWeakRef<IPlatformInterface>& Platform,
	QNV_ProductUserId LocalUserId, TArray<FPlayerDataStorageFileMetadata>& OutRecords,
	FPlayerDataStorageClient::FThrottlingLimits& OutLimits);
} // namespace Zelk::Farlink

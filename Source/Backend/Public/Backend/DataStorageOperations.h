// The operations of the backend service "DataStorage", the per-player files of cloud storage:
// signed download and upload links with the files' metadata (GetAccessLinkV2), a server-side copy
// (CopyFile) and a deletion (DeleteData). Each Build fills OutRequest with a request of the
// platform carrying the frame's handlers (BackendOperation.h) and does not send it. An unset
// optional field is left out of the request. Date-times are UTC ticks of 100 ns. Ticking thread
// only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace DataStorage::Schema
{
struct FDataStorageLink
{
	FString Url;
	int64 ExpiresAt = 0;
};

struct FDataStorageFileMetadata
{
	FString Hash;
	int64 LastModified = 0;
	int64 Size = 0;
};

struct FDataStorageFileAccess
{
	FString FullPath;
	FString FilePath;
	TMaybe<FDataStorageLink> GetLink;
	TMaybe<FDataStorageLink> PutLink;
	TMaybe<FDataStorageFileMetadata> Metadata;
	bool FileLocked = false;
};

struct FDataStorageThrottling
{
	bool FolderThrottled = false;
	int64 MaxFileSizeBytes = 0;
	int64 MaxFolderSizeBytes = 0;
	int64 MaxFileCount = 0;
};

struct FAccessLinksCollection
{
	TArray<FDataStorageFileAccess> Files;
	TMaybe<FDataStorageThrottling> Throttling;
};

// Leaves Out untouched when the document does not read.
bool FromJson(const FJsonVariant& Root, FAccessLinksCollection& Out);
} // namespace DataStorage::Schema

// GET "/v2/access/{appname}/{folder}/{fileslug}" with "getDuration", "putDuration", "full",
// "x-zelk-signature" and "x-zelk-expiration", each when set, in that order; "x-zelk-locks" when set.
// An empty FileSlug asks for the whole folder: "/v2/access/{appname}/{folder}/". The three names
// are paths ("deployment/<id>", "private/<user>", "saves/slot1"): each "/" stays a separator and
// each segment is encoded on its own; an empty, "." or ".." segment refuses the request
// (QNV_InvalidParameters, nothing sent). The same holds for DeleteData's route.
struct FDataStorageGetAccessLinkV2Request
{
	using FHolder = THttpResult<DataStorage::Schema::FAccessLinksCollection>;
	FString AppName;
	FString Folder;
	FString FileSlug;
	TMaybe<int32> GetDuration;
	TMaybe<int32> PutDuration;
	TMaybe<bool> Full;
	TMaybe<FString> Signature;
	TMaybe<int64> Expiration;
	TMaybe<FString> Locks;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FDataStorageGetAccessLinkV2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/v1/copy" with {"source", "target", "copyMetadata"} (all three always written).
struct FDataStorageCopyFileRequest
{
	using FHolder = FBackendResultHolder;
	TMaybe<FString> Locks;
	FString Source;
	FString Target;
	bool CopyMetadata = false;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FDataStorageCopyFileRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// DELETE "/v1/data/{appname}/{folder}/{fileslug}"; an empty FileSlug is refused.
struct FDataStorageDeleteDataRequest
{
	using FHolder = FBackendResultHolder;
	FString AppName;
	FString Folder;
	FString FileSlug;
	TMaybe<FString> Locks;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FDataStorageDeleteDataRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink

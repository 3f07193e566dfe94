// The response side of the backend service "TitleStorage": "MatchBulkPathLink" and "MatchTag",
// whose requests the calling title-storage tasks build, both answered with one model (a list of
// files, each with optional transfer links and metadata, then an optional throttling record).
// Bind attaches the frame's handlers (BackendOperation.h). Ticking thread only.
//
// Body (an object; member names match ignoring ASCII case; null equals absent):
//   "files":      required array of {"fullPath", "filePath", "getLink"?, "putLink"?, "metadata"?,
//                 "fileLocked"}; a link is {"url", "expiresAt"}, metadata {"hash", "lastModified",
//                 "size"}
//   "throttling": optional {"folderThrottled", "maxFileSizeBytes", "maxFolderSizeBytes",
//                 "maxFileCount"}
// A body reads whole or not at all: one bad file gives no files.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace TitleStorage::Schema
{
struct FTitleStorageLinkModel
{
	FString Url;
	// UTC ticks.
	int64 ExpiresAt = 0;
};

struct FTitleStorageFileMetadataModel
{
	FString Hash;
	// UTC ticks.
	int64 LastModified = 0;
	int64 Size = 0;
};

struct FTitleStorageFileModel
{
	// Both may be empty texts.
	FString FullPath;
	FString FilePath;
	TMaybe<FTitleStorageLinkModel> GetLink;
	TMaybe<FTitleStorageLinkModel> PutLink;
	TMaybe<FTitleStorageFileMetadataModel> Metadata;
	bool bFileLocked = false;
};

struct FTitleStorageThrottlingModel
{
	bool bFolderThrottled = false;
	int64 MaxFileSizeBytes = 0;
	int64 MaxFolderSizeBytes = 0;
	int64 MaxFileCount = 0;
};

struct FTitleStorageMatchResultModel
{
	TArray<FTitleStorageFileModel> Files;
	// Read and checked with the rest of the body; the calling tasks use the files only.
	TMaybe<FTitleStorageThrottlingModel> Throttling;
};

// False, with Out left empty, when the value does not fit the model.
bool FromJson(const FJsonVariant& Root, FTitleStorageMatchResultModel& Out);
} // namespace TitleStorage::Schema

namespace TitleStorageOperations
{
inline constexpr const TCHAR* ServiceName = u"TitleStorage";

// Both answer with the one match model.
inline constexpr TBackendOperation<THttpResult<TitleStorage::Schema::FTitleStorageMatchResultModel>> MatchBulkPathLink{
	ServiceName, u"MatchBulkPathLink", &ReadBackendModel<TitleStorage::Schema::FTitleStorageMatchResultModel>};
inline constexpr TBackendOperation<THttpResult<TitleStorage::Schema::FTitleStorageMatchResultModel>> MatchTag{
	ServiceName, u"MatchTag", &ReadBackendModel<TitleStorage::Schema::FTitleStorageMatchResultModel>};
} // namespace TitleStorageOperations
} // namespace Zelk::Farlink

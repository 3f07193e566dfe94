// Where the two storage clients keep their local copies, below the platform's cache directory:
//   <CacheDirectory>/titlestorage/<SandboxId>/<Filename>                    title file
//   <CacheDirectory>/titlestorage/scratch/<SandboxId>/<Filename>            title download
//   <CacheDirectory>/datastorage/<SandboxId>/<ProductUserId>/<Filename>     player file
//   <CacheDirectory>/datastorage/scratch/<SandboxId>/<ProductUserId>/<Filename>
// A file name may hold "/" and then lies in a subdirectory. The sandbox id and the user id text
// (which the backend hands out) must each be one plain path segment, and every segment of a file
// name too: empty, ".", ".." or a "/" or "\" inside would pick another directory. The path
// builders answer an empty path for such input, which the callers treat as
// QNV_CacheDirectoryInvalid. Any thread may build paths; EnsureCacheDirectories runs on the
// ticking thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "qnv_common.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

enum class EStorageClientKind : uint8
{
	PlayerDataStorage,
	TitleStorage,
};

// One directory name: not empty, not "." or "..", without "/" or "\".
bool IsPlainPathSegment(const FString& Text);
// Every "/"-separated segment plain (so no leading, trailing or doubled "/").
bool IsPlainRelativePath(const FString& Text);

// <CacheDirectory>/titlestorage or /datastorage, and its "scratch".
FString GetStorageClientDirectory(IPlatformInterface& Platform, EStorageClientKind Kind);
FString GetStorageClientScratchDirectory(IPlatformInterface& Platform, EStorageClientKind Kind);

// The sandbox's title-storage directories (the cache one also holds the registry); empty when the
// sandbox id is not a plain segment or is "scratch", the name of the scratch tree beside it.
FString GetTitleStorageCacheDirectory(IPlatformInterface& Platform);
FString GetTitleStorageScratchDirectory(IPlatformInterface& Platform);
FString GetTitleStorageCachePath(IPlatformInterface& Platform, const FString& Filename);
FString GetTitleStorageScratchPath(IPlatformInterface& Platform, const FString& Filename);

// The user's player-data directories and files; empty when the sandbox id or the user id text is
// not a plain segment (or the sandbox id is "scratch"), or the file name has a segment that is not.
FString GetPlayerDataStorageCacheDirectory(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId);
FString GetPlayerDataStorageScratchDirectory(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId);
FString GetPlayerDataStorageCachePath(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Filename);
FString GetPlayerDataStorageScratchPath(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Filename);

// Checks the cache directory and makes the client's directory and its scratch directory:
// QNV_CacheDirectoryMissing for an empty one, QNV_CacheDirectoryInvalid for a relative one or one
// that cannot be made. Title storage then calls StartCacheRegistry (its client starts the registry
// when it has none).
QNV_EResult EnsureCacheDirectories(IPlatformInterface& Platform, EStorageClientKind Kind,
	const TCallable<void()>& StartCacheRegistry = TCallable<void()>());
} // namespace Zelk::Farlink

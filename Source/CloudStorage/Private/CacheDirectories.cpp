/*
 * Builds the paths under which both storage clients keep their files, and creates the top
 * directories. Title storage uses <cache>/titlestorage/<sandbox> with scratch copies in
 * <cache>/titlestorage/scratch/<sandbox>; player data uses datastorage in the same way, with a
 * further level for the user. Sandbox, user and file name are checked before they are joined, and
 * an unfit one yields an empty string, which callers must test for. EnsureCacheDirectories makes
 * only the client and scratch directories, not those of a sandbox or user.
 */
#include "CloudStorage/CacheDirectories.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Paths.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOptions.h"

namespace Zelk::Farlink
{
namespace
{
const TCHAR* ClientDirectoryName(EStorageClientKind Kind)
{
	return Kind == EStorageClientKind::TitleStorage ? u"titlestorage" : u"datastorage";
}

FString Join(std::initializer_list<const TCHAR*> Parts)
{
	return FPaths::CombineParts(Parts);
}

FString UserIdText(QNV_ProductUserId LocalUserId)
{
	return ProductUserIdToString(LocalUserId);
}

// The sandbox's directory sits beside the client's scratch tree: a sandbox named "scratch" (exactly:
// the disk tells case apart) would make its cache the parent of every sandbox's scratch copies.
bool IsSandboxDirectoryName(const FString& Sandbox)
{
	return IsPlainPathSegment(Sandbox) && !FExactStringKeyTraits::Equals(Sandbox, FString(u"scratch"));
}
} // namespace

// A segment that passes adds exactly one level below its parent: it cannot be empty, stay in
// place, climb up or contain a separator. Backslash is refused along with slash.
bool IsPlainPathSegment(const FString& Text)
{
	if (Text.IsEmpty() || Text == FString(u".") || Text == FString(u".."))
	{
		return false;
	}
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		if (Text[Index] == u'/' || Text[Index] == u'\\')
		{
			return false;
		}
	}
	return true;
}

// Splits at each slash and checks every piece. For "a/../b" the piece "a" passes at index 1, then
// ".." fails at index 4. Empty text, a leading or trailing slash and a doubled slash all fail,
// since each produces an empty piece.
bool IsPlainRelativePath(const FString& Text)
{
	int32 Start = 0;
	// Runs one step past the last character so that the final piece, which no slash ends, is
	// checked as well.
	for (int32 Index = 0; Index <= Text.Len(); ++Index)
	{
		if (Index == Text.Len() || Text[Index] == u'/')
		{
			if (!IsPlainPathSegment(FString(*Text + Start, Index - Start)))
			{
				return false;
			}
			Start = Index + 1;
		}
	}
	return true;
}

FString GetStorageClientDirectory(IPlatformInterface& Platform, EStorageClientKind Kind)
{
	const FString Cache = Platform.GetCacheDirectory();
	return Join({*Cache, ClientDirectoryName(Kind)});
}

// The scratch tree lies inside the client directory, on the same level as the sandbox directories.
FString GetStorageClientScratchDirectory(IPlatformInterface& Platform, EStorageClientKind Kind)
{
	const FString Cache = Platform.GetCacheDirectory();
	return Join({*Cache, ClientDirectoryName(Kind), u"scratch"});
}

FString GetTitleStorageCacheDirectory(IPlatformInterface& Platform)
{
	const FString Sandbox = Platform.GetSandboxId();
	if (!IsSandboxDirectoryName(Sandbox))
	{
		return FString();
	}
	// Join takes raw pointers; the temporary directory string lives until the full expression
	// ends, so its pointer stays valid during the call.
	return Join({*GetStorageClientDirectory(Platform, EStorageClientKind::TitleStorage), *Sandbox});
}

FString GetTitleStorageScratchDirectory(IPlatformInterface& Platform)
{
	const FString Sandbox = Platform.GetSandboxId();
	if (!IsSandboxDirectoryName(Sandbox))
	{
		return FString();
	}
	return Join({*GetStorageClientScratchDirectory(Platform, EStorageClientKind::TitleStorage), *Sandbox});
}

// Filename may contain subdirectories, but "../x" gives an empty path instead of one outside the
// sandbox directory.
FString GetTitleStorageCachePath(IPlatformInterface& Platform, const FString& Filename)
{
	const FString Directory = GetTitleStorageCacheDirectory(Platform);
	return Directory.IsEmpty() || !IsPlainRelativePath(Filename) ? FString() : Join({*Directory, *Filename});
}

// A file has the same relative name here as in the cache directory, which lets a clearing pass use
// one name for both copies.
FString GetTitleStorageScratchPath(IPlatformInterface& Platform, const FString& Filename)
{
	const FString Directory = GetTitleStorageScratchDirectory(Platform);
	return Directory.IsEmpty() || !IsPlainRelativePath(Filename) ? FString() : Join({*Directory, *Filename});
}

// With cache directory "/c", sandbox "live" and user "u1" this gives "/c/datastorage/live/u1". A
// user whose text is empty gets no directory, because otherwise the path would end at the sandbox
// and cover all its users.
FString GetPlayerDataStorageCacheDirectory(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId)
{
	const FString Sandbox = Platform.GetSandboxId();
	const FString User = UserIdText(LocalUserId);
	if (!IsSandboxDirectoryName(Sandbox) || !IsPlainPathSegment(User))
	{
		return FString();
	}
	return Join({*GetStorageClientDirectory(Platform, EStorageClientKind::PlayerDataStorage), *Sandbox, *User});
}

// For the same values as the cache directory, the result is "/c/datastorage/scratch/live/u1".
FString GetPlayerDataStorageScratchDirectory(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId)
{
	const FString Sandbox = Platform.GetSandboxId();
	const FString User = UserIdText(LocalUserId);
	if (!IsSandboxDirectoryName(Sandbox) || !IsPlainPathSegment(User))
	{
		return FString();
	}
	return Join({*GetStorageClientScratchDirectory(Platform, EStorageClientKind::PlayerDataStorage), *Sandbox, *User});
}

// An empty result covers three cases alike: an unfit sandbox, an unfit user and an unfit file
// name.
FString GetPlayerDataStorageCachePath(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Filename)
{
	const FString Directory = GetPlayerDataStorageCacheDirectory(Platform, LocalUserId);
	return Directory.IsEmpty() || !IsPlainRelativePath(Filename) ? FString() : Join({*Directory, *Filename});
}

FString GetPlayerDataStorageScratchPath(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Filename)
{
	const FString Directory = GetPlayerDataStorageScratchDirectory(Platform, LocalUserId);
	return Directory.IsEmpty() || !IsPlainRelativePath(Filename) ? FString() : Join({*Directory, *Filename});
}

// QNV_CacheDirectoryMissing is returned only for an empty cache path; a path that fails the check
// and a directory that cannot be created both give QNV_CacheDirectoryInvalid. Calling it again is
// harmless to existing directories, as each is made only when absent.
QNV_EResult EnsureCacheDirectories(IPlatformInterface& Platform, EStorageClientKind Kind, const TCallable<void()>& StartCacheRegistry)
{
	const bool bTitle = Kind == EStorageClientKind::TitleStorage;
	FLogChannel& Channel = bTitle ? LogQNVTitleStorage : LogQNVPlayerDataStorage;
	const FString Cache = Platform.GetCacheDirectory();
	if (Cache.IsEmpty())
	{
		QNV_LOG(Channel, Error, bTitle ? u"Cache Directory is empty. Directory=[%s]" : u"Cache directory is empty. Directory=[%s]", *Cache);
		return QNV_CacheDirectoryMissing;
	}
	FString Reason;
	if (!CheckCacheDirectory(Cache, Reason))
	{
		QNV_LOG(Channel, Error, bTitle ? u"Invalid Cache Directory. Directory=[%s]" : u"Invalid cache directory. Directory=[%s]", *Cache);
		return QNV_CacheDirectoryInvalid;
	}
	const FString ClientDirectory = GetStorageClientDirectory(Platform, Kind);
	const FString ScratchDirectory = GetStorageClientScratchDirectory(Platform, Kind);
	QNV_LOG(Channel, VeryVerbose, u"Checking cache directories. Cache=[%s], Scratch=[%s]", *ClientDirectory, *ScratchDirectory);
	IFilesystem& Files = Platform.GetFilesystem();
	const bool bClientExists = Files.DirectoryExists(ClientDirectory);
	const bool bScratchExists = Files.DirectoryExists(ScratchDirectory);
	// The client directory comes first because the scratch directory is created inside it.
	if (!bClientExists)
	{
		if (!Files.MakeDirectory(ClientDirectory))
		{
			QNV_LOG(Channel, Error, u"Unable to create cache directory. Directory=[%s]", *ClientDirectory);
			return QNV_CacheDirectoryInvalid;
		}
		QNV_LOG(Channel, VeryVerbose, u"Created cache directory. Directory=[%s]", *ClientDirectory);
	}
	if (!bScratchExists)
	{
		if (!Files.MakeDirectory(ScratchDirectory))
		{
			QNV_LOG(Channel, Error, u"Unable to create scratch file directory. Directory=[%s]", *ScratchDirectory);
			return QNV_CacheDirectoryInvalid;
		}
		QNV_LOG(Channel, VeryVerbose, u"Created scratch file directory. Directory=[%s]", *ScratchDirectory);
	}
	// Reached only once both directories exist. It runs on each successful title-storage call, not
	// just the one that creates them, so the callable must tolerate being repeated.
	if (bTitle && StartCacheRegistry.IsSet())
	{
		StartCacheRegistry.Invoke();
	}
	return QNV_Success;
}
} // namespace Zelk::Farlink

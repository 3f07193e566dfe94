/*
 * Deletes the cached and scratch files of one storage client in a single pass, on a background
 * thread through Start or on the caller's thread through RunPass. RunPass walks the cache tree and
 * then the scratch tree; for each file Walk derives the name below the base directory, filters it,
 * and asks ShouldDelete. The client is held weakly and acquired anew for each file, so a pass can
 * outlive it and then deletes nothing more. A stop request is polled at each entry, so stopping
 * takes effect between files.
 */
#include "CloudStorage/CacheClearing.h"

#include "CloudStorage/PlayerDataCacheFile.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "HAL/PlatformFile.h"
#include "HAL/RunnableThread.h"
#include "Misc/CalendarTime.h"
#include "Misc/Paths.h"
#include "Misc/SdkClock.h"
#include "Platform/Filesystem.h"

namespace Zelk::Farlink
{
namespace
{
// Only the last path segment is compared, so a file with a registry name in a subdirectory is
// spared too.
bool IsRegistryFile(const FString& Name)
{
	const FString Last = FPaths::GetFileNamePart(Name);
	// A pass in flight must not take the temporary file from under a save, nor the lock file.
	for (const FString& Registry : {FTitleStorageCacheRegistry::RegistryFileName(), FTitleStorageCacheRegistry::TempFileName(),
			 FTitleStorageCacheRegistry::LockFileName()})
	{
		if (TKeyTraits<FString>::Equals(Last, Registry))
		{
			return true;
		}
	}
	return false;
}

class FClearCacheVisitor final : public FDirectoryVisitor
{
public:
	explicit FClearCacheVisitor(TCallable<bool(const TCHAR*, bool)> InVisit)
		: Visitor(std::move(InVisit))
	{
	}
	bool Visit(const TCHAR* Path, bool bIsDirectory) override { return Visitor.Invoke(Path, bIsDirectory); }

private:
	TCallable<bool(const TCHAR*, bool)> Visitor;
};
} // namespace

bool IsValidStorageFileName(const FString& Name)
{
	// The empty test must come first because Name[0] is read last. A name of 64 characters passes,
	// one of 65 does not.
	if (Name.IsEmpty() || Name.Len() > 64 || Name[0] == u'/')
	{
		return false;
	}
	for (int32 Index = 0; Index < Name.Len(); ++Index)
	{
		const TCHAR Unit = Name[Index];
		const bool bAlnum = (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9');
		const bool bAllowed = bAlnum || Unit == u'!' || Unit == u'\'' || Unit == u'(' || Unit == u')' || Unit == u'-' || Unit == u'.'
			|| Unit == u'/' || Unit == u'_';
		if (!bAllowed)
		{
			return false;
		}
	}
	return true;
}

FStorageCacheClearing::FStorageCacheClearing(FCacheClearingOptions InOptions)
	: Options(std::move(InOptions))
{
}

FStorageCacheClearing::~FStorageCacheClearing()
{
	// The thread runs Run on this object, so it is told to stop and is released before the members
	// the pass reads are destroyed.
	Stop();
	Thread.reset();
}

void FStorageCacheClearing::StopAndWait()
{
	Stop();
	Wait();
}

void FStorageCacheClearing::Wait()
{
	if (Thread)
	{
		Thread->WaitForCompletion();
	}
}

bool FStorageCacheClearing::Start()
{
	const TCHAR* Name = Options.Kind == EStorageClientKind::TitleStorage ? u"FTitleStorageClearInvalidCache"
																		 : u"FPlayerDataStorageClearInvalidCache";
	// Raised before the thread exists, so the pass counts as running even before it is first
	// scheduled; lowered again if creation fails.
	bRunning = true;
	Thread.reset(FRunnableThread::Create(this, Name, EThreadPriority::BelowNormal, GetStorageThreadMask()));
	if (!Thread)
	{
		bRunning = false;
	}
	return Thread != nullptr;
}

uint32 FStorageCacheClearing::Run()
{
	RunPass();
	return 0;
}

bool FStorageCacheClearing::ShouldDelete(const FString& Name, bool bScratch, const TStrongPtr<IStorageCacheSeam>& Client) const
{
	const bool bTitle = Options.Kind == EStorageClientKind::TitleStorage;
	if (bScratch)
	{
		// A player-data DeleteCache takes even the scratch copy of a running transfer.
		if (!bTitle && !Options.bCheck)
		{
			return true;
		}
		// A scratch file belonging to a transfer in progress is kept, since deleting it would take
		// the partial copy from under the transfer.
		return !Client->IsTransferInProgress(Name);
	}
	if (!Options.bCheck)
	{
		return true;
	}
	if (!bTitle)
	{
		return !Client->IsListedInMetadata(Options.LocalUserId, Name);
	}
	// A file with no recorded use keeps 0 here, so its age becomes the whole clock reading and it
	// counts as long unused.
	int64 LastUsed = 0;
	if (FTitleStorageCacheRegistry* Registry = Client->GetCacheRegistry())
	{
		const TMaybe<int64> Recorded = Registry->GetLastUsedTicks(Name);
		LastUsed = Recorded.HasValue() ? Recorded.Get() : 0;
	}
	const int64 Age = CachedUtcNowTicks() - LastUsed;
	// The division drops part days: with a limit of 7, an age of 7 days 23 hours gives 7 and
	// stays, while 8 full days goes. A last use in the future gives a negative age and the file is
	// deleted.
	return Age < 0 || Age / FCalendarTime::TicksPerDay > Client->GetUnusedCachedFileDaysToLive();
}

void FStorageCacheClearing::Walk(const FString& BaseDir, bool bScratch)
{
	const bool bTitle = Options.Kind == EStorageClientKind::TitleStorage;
	// Names are what follows the base directory; the base itself ends in the sandbox (title) or
	// the user (player data) directory.
	const FString Prefix = BaseDir + FString(u"/");
	FClearCacheVisitor Visitor([this, &Prefix, bScratch, bTitle](const TCHAR* Path, bool bIsDirectory) -> bool {
		if (bStopRequested.load())
		{
			return false;
		}
		if (Path == nullptr || bIsDirectory)
		{
			return true;
		}
		const FString Full(Path);
		if (Full.Len() <= Prefix.Len() || FString(*Full, Prefix.Len()) != Prefix)
		{
			return true;
		}
		const FString Name(*Full + Prefix.Len(), Full.Len() - Prefix.Len());
		// The character check allows dots and slashes, so "a/../b" gets through it;
		// IsPlainRelativePath is what refuses such a name.
		if (!IsValidStorageFileName(Name) || !IsPlainRelativePath(Name) || (bTitle && IsRegistryFile(Name)))
		{
			return true;
		}
		const TStrongPtr<IStorageCacheSeam> Client = Options.Client.Acquire();
		if (!Client)
		{
			return true;
		}
		// The stop flag is read again because a stop may have arrived while ShouldDelete was
		// deciding.
		if (ShouldDelete(Name, bScratch, Client) && !bStopRequested.load())
		{
			Options.Files->DeleteFile(Full);
			// The registry entry describes the cached copy, so deleting a scratch copy leaves it
			// alone.
			if (bTitle && !bScratch)
			{
				if (FTitleStorageCacheRegistry* Registry = Client->GetCacheRegistry())
				{
					Registry->Remove(Name);
				}
			}
		}
		return true;
	});
	// The visitor captures Prefix by reference, so the visit has to finish before Walk returns.
	Options.Files->VisitFilesRecursively(BaseDir, Visitor);
}

void FStorageCacheClearing::RunPass()
{
	// Set here as well as in Start, because the pass without threads calls RunPass directly.
	bRunning = true;
	Walk(Options.CacheDir, false);
	Walk(Options.ScratchDir, true);
	if (Options.Kind == EStorageClientKind::TitleStorage)
	{
		if (const TStrongPtr<IStorageCacheSeam> Client = Options.Client.Acquire())
		{
			if (FTitleStorageCacheRegistry* Registry = Client->GetCacheRegistry())
			{
				Registry->SetLastClear(CachedUtcNowTicks());
			}
		}
	}
	if (Options.OnPassFinished.IsSet())
	{
		Options.OnPassFinished.Invoke(QNV_Success);
	}
	// Lowered only after the callback returns, so the pass still counts as running while its
	// result is handed over.
	bRunning = false;
}
} // namespace Zelk::Farlink

/*
 * Works on POSIX descriptors for two separate jobs: holding an exclusive lock on a file, and
 * replacing a file in an order that survives a crash. Both turn the given paths into disk paths
 * through OnDisk first and give up before opening anything when the result is empty. The
 * replacement does not look at the lock, so a caller that needs both takes the lock itself.
 */
#include "Linux/RegistryFiles.h"

#include "HAL/FileManager.h"
#include "HAL/LinuxSandbox.h"
#include "Misc/Paths.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Zelk::Farlink
{
namespace
{
FString OnDisk(const FString& Path)
{
	return FFileManager::Get().ToExternalWritePath(*Path);
}

bool WriteAll(int Descriptor, const uint8* Data, SIZE_T Count)
{
	while (Count > 0)
	{
		// One call may take only part of the data: of 100 bytes it may accept 60, and the loop
		// goes on with the other 40.
		const ssize_t Written = write(Descriptor, Data, Count);
		if (Written < 0)
		{
			if (errno == EINTR)
			{
				continue;
			}
			return false;
		}
		Data += Written;
		Count -= static_cast<SIZE_T>(Written);
	}
	return true;
}
} // namespace

bool FRegistryLockFile::TryTake(const FString& Path)
{
	// A second open would carry its own flock, which conflicts with the one already held here and
	// would be refused.
	if (IsHeld())
	{
		return true;
	}
	const FString Disk = OnDisk(Path);
	if (Disk.IsEmpty() || !MakeDirectoryTree(FPaths::GetPath(Disk)))
	{
		return false;
	}
	const int Opened = open(FWideToUtf8(*Disk).Get(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	if (Opened < 0)
	{
		return false;
	}
	if (flock(Opened, LOCK_EX | LOCK_NB) != 0)
	{
		close(Opened);
		return false;
	}
	Descriptor = Opened;
	return true;
}

void FRegistryLockFile::Release()
{
	if (Descriptor >= 0)
	{
		flock(Descriptor, LOCK_UN);
		close(Descriptor);
		Descriptor = -1;
	}
}

ERegistryReplace ReplaceFileDurably(const FString& TempPath, const FString& FinalPath, const TArray<uint8>& Bytes)
{
	const FString TempDisk = OnDisk(TempPath);
	const FString FinalDisk = OnDisk(FinalPath);
	if (TempDisk.IsEmpty() || FinalDisk.IsEmpty())
	{
		return ERegistryReplace::NotOpened;
	}
	const FWideToUtf8 Temp(*TempDisk);
	const int File = open(Temp.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (File < 0)
	{
		return ERegistryReplace::NotOpened;
	}
	const bool bWritten = WriteAll(File, Bytes.GetData(), static_cast<SIZE_T>(Bytes.Num())) && fsync(File) == 0;
	// Closed even after a failed write, and the result counts, since a write error may only show
	// up here.
	const bool bClosed = close(File) == 0;
	if (!bWritten || !bClosed)
	{
		unlink(Temp.Get());
		return ERegistryReplace::NotWritten;
	}
	if (rename(Temp.Get(), FWideToUtf8(*FinalDisk).Get()) != 0)
	{
		unlink(Temp.Get());
		return ERegistryReplace::NotSwapped;
	}
	// The rename lives in the directory: without this a crash may bring the old entry back.
	const int Directory = open(FWideToUtf8(*FPaths::GetPath(FinalDisk)).Get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	// From here on NotSwapped means that the new file is in place but its entry may not survive a
	// crash.
	if (Directory < 0)
	{
		return ERegistryReplace::NotSwapped;
	}
	const bool bSynced = fsync(Directory) == 0;
	close(Directory);
	return bSynced ? ERegistryReplace::Replaced : ERegistryReplace::NotSwapped;
}
} // namespace Zelk::Farlink

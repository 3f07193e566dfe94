/*
 * Builds the larger file operations, such as walks, searches, tree copies and tree deletion, from
 * the primitive calls of a platform file. Callables are wrapped in visitor objects, so function
 * and visitor overloads share one path. Recursive walks go level by level, which lets a tree copy
 * make a directory before its contents arrive; deletion instead goes depth first, since a
 * directory must be emptied before it can be removed. A file copy is written under a temporary
 * name beside its target and moved into place only when complete.
 */
#include "HAL/PlatformFile.h"

#include "HAL/AsyncReadFile.h"
#include "HAL/Heap.h"
#include "Misc/GlobalId.h"
#include "Misc/Paths.h"
#include "String/CharConversion.h"

#include <sys/stat.h>

namespace
{
// Adapts a callable to the visitor interface. It holds only a reference, so it must not outlive
// the call whose parameter it wraps.
class FCallableVisitor final : public FDirectoryVisitor
{
public:
	explicit FCallableVisitor(FDirectoryVisitorFunction& InFunction)
		: Function(InFunction)
	{
	}
	bool Visit(const TCHAR* Path, bool bIsDirectory) override { return Function.Invoke(Path, bIsDirectory); }

private:
	FDirectoryVisitorFunction& Function;
};

class FCallableStatVisitor final : public FDirectoryStatVisitor
{
public:
	explicit FCallableStatVisitor(FDirectoryStatVisitorFunction& InFunction)
		: Function(InFunction)
	{
	}
	bool Visit(const TCHAR* Path, const FFileStatData& StatData) override { return Function.Invoke(Path, StatData); }

private:
	FDirectoryStatVisitorFunction& Function;
};

// Passes every entry on and collects the directories of the next level.
class FRecursiveVisitor final : public FDirectoryVisitor
{
public:
	FRecursiveVisitor(FDirectoryVisitor& InInner, TArray<FString>& InNextLevel, bool& bInGoOn)
		: FDirectoryVisitor(InInner.bThreadSafe)
		, Inner(InInner)
		, NextLevel(InNextLevel)
		, bGoOn(bInGoOn)
	{
	}
	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		const bool bResult = Inner.Visit(Path, bIsDirectory);
		if (!bResult)
		{
			// The flag is shared by the whole walk and is only ever cleared, so a later entry that
			// answers true cannot revive a walk that was refused.
			bGoOn = false;
		}
		if (bIsDirectory)
		{
			// The path is kept as a string of its own because the next level is read only after
			// this iteration has ended.
			NextLevel.Add(FString(Path));
		}
		return bResult;
	}

private:
	FDirectoryVisitor& Inner;
	TArray<FString>& NextLevel;
	bool& bGoOn;
};

class FRecursiveStatVisitor final : public FDirectoryStatVisitor
{
public:
	FRecursiveStatVisitor(FDirectoryStatVisitor& InInner, TArray<FString>& InNextLevel, bool& bInGoOn)
		: Inner(InInner)
		, NextLevel(InNextLevel)
		, bGoOn(bInGoOn)
	{
	}
	bool Visit(const TCHAR* Path, const FFileStatData& StatData) override
	{
		const bool bResult = Inner.Visit(Path, StatData);
		if (!bResult)
		{
			bGoOn = false;
		}
		if (StatData.bIsDirectory)
		{
			NextLevel.Add(FString(Path));
		}
		return bResult;
	}

private:
	FDirectoryStatVisitor& Inner;
	TArray<FString>& NextLevel;
	bool& bGoOn;
};

// Walks level by level; a visitor answer of false ends the walk once the current level is done.
template <typename TVisitor, typename TRecursive, typename TIterate>
bool WalkLevels(const TCHAR* Directory, TVisitor& Visitor, TIterate&& Iterate)
{
	// With a directory "a" holding "a/b", the levels are the start directory, then "a", then
	// "a/b". The walk ends when a level finds no further directories or the flag is cleared.
	bool bGoOn = true;
	TArray<FString> Level;
	Level.Add(FString(Directory));
	while (bGoOn && !Level.IsEmpty())
	{
		TArray<FString> NextLevel;
		TRecursive Wrapper(Visitor, NextLevel, bGoOn);
		for (const FString& Entry : Level)
		{
			// The iteration's own result is dropped: the walk reports false only when a visitor
			// did, not because a directory could not be listed.
			Iterate(*Entry, Wrapper);
		}
		Level = static_cast<TArray<FString>&&>(NextLevel);
	}
	return bGoOn;
}

class FFindFilesVisitor final : public FDirectoryVisitor
{
public:
	FFindFilesVisitor(TArray<FString>& InFoundFiles, const TCHAR* InExtension)
		: FDirectoryVisitor(true)
		, FoundFiles(InFoundFiles)
		, Extension(InExtension)
	{
	}
	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		if (bIsDirectory)
		{
			return true;
		}
		const FString File(Path);
		// This is a plain, case-sensitive suffix test: ".txt" finds "a.txt" but not "a.TXT", and
		// "txt" would also find "mytxt". An empty extension takes every file.
		if (Extension.IsEmpty() || File.EndsWith(Extension, ESearchCase::CaseSensitive))
		{
			FoundFiles.Add(File);
		}
		return true;
	}

private:
	TArray<FString>& FoundFiles;
	FString Extension;
};

class FDeleteTreeVisitor final : public FDirectoryVisitor
{
public:
	explicit FDeleteTreeVisitor(FPlatformFile& InPlatformFile)
		: PlatformFile(InPlatformFile)
	{
	}
	// Empties a directory by visiting its entries with this same object, then removes it. A file
	// that resists is made writable and tried once more. The answer is true even after a failure,
	// so that one stubborn entry does not keep its siblings from being deleted; the caller checks
	// the outcome.
	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		if (bIsDirectory)
		{
			PlatformFile.IterateDirectory(Path, *this);
			PlatformFile.DeleteDirectory(Path);
		}
		else if (!PlatformFile.DeleteFile(Path))
		{
			PlatformFile.SetReadOnly(Path, false);
			PlatformFile.DeleteFile(Path);
		}
		return true;
	}

private:
	FPlatformFile& PlatformFile;
};

// Recreates each visited entry beneath the destination. Source and Destination are references to
// the caller's strings, which must live as long as the walk.
class FCopyTreeVisitor final : public FDirectoryVisitor
{
public:
	FCopyTreeVisitor(FPlatformFile& InPlatformFile, const FString& InSource, const FString& InDestination, bool bInOverwrite)
		: PlatformFile(InPlatformFile)
		, Source(InSource)
		, Destination(InDestination)
		, bOverwrite(bInOverwrite)
	{
	}
	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		const FString Entry(Path);
		// Swaps the source prefix for the destination: with "/a/src" and "/b", the entry
		// "/a/src/x/y.txt" loses its first 6 characters and becomes "/b/x/y.txt". This relies on
		// iterated paths beginning with the source exactly as it was passed.
		const FString Target = Destination + FString(*Entry + Source.Len(), Entry.Len() - Source.Len());
		if (bIsDirectory)
		{
			return PlatformFile.CreateDirectoryTree(*Target) || PlatformFile.DirectoryExists(*Target);
		}
		if (PlatformFile.FileExists(*Target) && bOverwrite)
		{
			PlatformFile.DeleteFile(*Target);
		}
		return PlatformFile.CopyFile(*Target, Path);
	}

private:
	FPlatformFile& PlatformFile;
	const FString& Source;
	const FString& Destination;
	bool bOverwrite;
};

FString NormalizedDirectory(const TCHAR* Directory)
{
	FString Path(Directory);
	FPaths::NormalizeDirectoryPath(Path);
	return Path;
}
} // namespace

FAsyncReadFileHandle* FPlatformFile::OpenAsyncRead(const TCHAR* Filename)
{
	return new FAsyncReadFileHandle(*this, Filename);
}

void FPlatformFile::GetTimeStampPair(const TCHAR* PathA, const TCHAR* PathB, FCalendarTime& OutTimeStampA,
	FCalendarTime& OutTimeStampB)
{
	// A layer with another beneath it passes the question down; the lowest one asks for the two
	// times separately.
	if (FPlatformFile* Lower = GetLowerLayer())
	{
		Lower->GetTimeStampPair(PathA, PathB, OutTimeStampA, OutTimeStampB);
		return;
	}
	OutTimeStampA = GetTimeStamp(PathA);
	OutTimeStampB = GetTimeStamp(PathB);
}

FCalendarTime FPlatformFile::GetTimeStampLocal(const TCHAR* Filename)
{
	// The difference between the local and the UTC clock is the zone offset: two hours ahead of
	// UTC, a stamp of 10:00 becomes 12:00.
	const int64 LocalOffset = FCalendarTime::Now().GetTicks() - FCalendarTime::UtcNow().GetTicks();
	return FCalendarTime(GetTimeStamp(Filename).GetTicks() + LocalOffset);
}

bool FPlatformFile::IterateDirectory(const TCHAR* Directory, FDirectoryVisitorFunction Visitor)
{
	FCallableVisitor Wrapper(Visitor);
	return IterateDirectory(Directory, static_cast<FDirectoryVisitor&>(Wrapper));
}

bool FPlatformFile::IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor)
{
	FCallableStatVisitor Wrapper(Visitor);
	return IterateDirectoryStat(Directory, static_cast<FDirectoryStatVisitor&>(Wrapper));
}

bool FPlatformFile::IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitor& Visitor)
{
	return WalkLevels<FDirectoryVisitor, FRecursiveVisitor>(Directory, Visitor,
		[this](const TCHAR* Level, FDirectoryVisitor& Wrapper) { IterateDirectory(Level, Wrapper); });
}

bool FPlatformFile::IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitor& Visitor)
{
	return WalkLevels<FDirectoryStatVisitor, FRecursiveStatVisitor>(Directory, Visitor,
		[this](const TCHAR* Level, FDirectoryStatVisitor& Wrapper) { IterateDirectoryStat(Level, Wrapper); });
}

bool FPlatformFile::IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitorFunction Visitor)
{
	FCallableVisitor Wrapper(Visitor);
	return IterateDirectoryRecursively(Directory, static_cast<FDirectoryVisitor&>(Wrapper));
}

bool FPlatformFile::IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor)
{
	FCallableStatVisitor Wrapper(Visitor);
	return IterateDirectoryStatRecursively(Directory, static_cast<FDirectoryStatVisitor&>(Wrapper));
}

void FPlatformFile::FindFiles(TArray<FString>& FoundFiles, const TCHAR* Directory, const TCHAR* Extension)
{
	FFindFilesVisitor Visitor(FoundFiles, Extension);
	// Matches are appended, so entries already in FoundFiles stay.
	IterateDirectory(Directory, static_cast<FDirectoryVisitor&>(Visitor));
}

void FPlatformFile::FindFilesRecursively(TArray<FString>& FoundFiles, const TCHAR* Directory, const TCHAR* Extension)
{
	FFindFilesVisitor Visitor(FoundFiles, Extension);
	IterateDirectoryRecursively(Directory, static_cast<FDirectoryVisitor&>(Visitor));
}

bool FPlatformFile::DeleteDirectoryRecursively(const TCHAR* Directory)
{
	FDeleteTreeVisitor Visitor(*this);
	// The top directory is treated like one met during a walk, so its contents go first. Success
	// means that it is gone, hence a directory that never existed also gives true.
	Visitor.Visit(Directory, true);
	return !DirectoryExists(Directory);
}

bool FPlatformFile::CreateDirectoryTree(const TCHAR* Directory)
{
	const FString Path = NormalizedDirectory(Directory);
	// Tries the directory itself first and climbs only on failure. For "/a/b/c" with just "/a"
	// present, the first attempt fails, the recursion makes "/a/b", and the second attempt makes
	// "c". A slash at position 0 or none at all ends the climb. The closing existence check
	// decides, so a directory that was already there counts as success.
	if (CreateDirectory(*Path))
	{
		return true;
	}
	const int32 LastSlash = Path.Find(QNV_TEXT("/"), ESearchCase::CaseSensitive, ESearchDir::FromEnd);
	if (LastSlash > 0)
	{
		if (!CreateDirectoryTree(*FString(*Path, LastSlash)))
		{
			return false;
		}
		CreateDirectory(*Path);
	}
	return DirectoryExists(*Path);
}

FString FPlatformFile::TemporarySiblingName(const TCHAR* Filename)
{
	const FString Path(Filename);
	const FString Directory = FPaths::GetPath(Path);
	// "a.txt" becomes ".a.txt.<id>.tmp" in the same directory. The fresh id keeps simultaneous
	// copies to one target from sharing a temporary file.
	FString Name = FString(u".") + FPaths::GetFileNamePart(Path) + FString(u".") + FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32)
		+ FString(u".tmp");
	if (Directory.IsEmpty())
	{
		return Name;
	}
	FString Result = Directory;
	Result.AppendPathPart(*Name, Name.Len());
	return Result;
}

bool FPlatformFile::CopyFile(const TCHAR* To, const TCHAR* From, uint32 ReadFlags, uint32 WriteFlags)
{
	// A read-only destination is refused, as opening it for writing would be: the rename below
	// would replace it whatever its mode.
	const FString TargetPath = ToExternalWritePath(*NormalizeFilePath(To));
	struct stat TargetStatus;
	// A destination that does not exist passes, because stat fails for it.
	if (!TargetPath.IsEmpty() && stat(FWideToUtf8(*TargetPath).Get(), &TargetStatus) == 0 && (TargetStatus.st_mode & S_IWUSR) == 0)
	{
		return false;
	}
	FFileHandle* Source = OpenRead(From, (ReadFlags & 1) != 0);
	if (!Source)
	{
		return false;
	}
	const FString Temporary = TemporarySiblingName(To);
	FFileHandle* Target = OpenWrite(*Temporary, false, (WriteFlags & 1) != 0);
	if (!Target)
	{
		delete Source;
		return false;
	}
	bool bCopied = true;
	int64 Remaining = Source->Size();
	if (Remaining > 0)
	{
		// The buffer is capped at 1048576 bytes: a source of 2500000 is copied in pieces of
		// 1048576, 1048576 and 402848. An empty source skips the loop and leaves an empty target.
		const int64 BufferSize = Remaining < 1048576 ? Remaining : 1048576;
		uint8* Buffer = static_cast<uint8*>(FHeap::Malloc(static_cast<SIZE_T>(BufferSize)));
		while (Remaining > 0 && bCopied)
		{
			const int64 Piece = Remaining < BufferSize ? Remaining : BufferSize;
			// A failed piece ends the copy, so a short target is never reported as a copy.
			bCopied = Source->Read(Buffer, Piece) && Target->Write(Buffer, Piece);
			Remaining -= Piece;
		}
		FHeap::Free(Buffer);
	}
	delete Source;
	// The handle is released before the move, so nothing is written through it once the file bears
	// its final name.
	delete Target;

	// The target gets the source's permissions, always writable by its owner; bits for the group
	// and others are never given, since everything in the sandbox is private to the user.
	const FString SourcePath = ToExternalReadPath(*NormalizeFilePath(From));
	const FString TemporaryPath = ToExternalWritePath(*NormalizeFilePath(*Temporary));
	struct stat Status;
	if (bCopied && !SourcePath.IsEmpty() && stat(FWideToUtf8(*SourcePath).Get(), &Status) == 0 && !TemporaryPath.IsEmpty())
	{
		// A source mode of 0444 gives 0400 | 0200 = 0600, and 0755 gives 0700.
		chmod(FWideToUtf8(*TemporaryPath).Get(), (Status.st_mode & 0700) | S_IWUSR);
	}
	// A failed copy never reaches the move, so an existing target keeps its contents; in both
	// failure cases the temporary is removed.
	if (!bCopied || !MoveFile(To, *Temporary))
	{
		DeleteFile(*Temporary);
		return false;
	}
	return true;
}

bool FPlatformFile::CopyDirectoryTree(const TCHAR* DestinationDirectory, const TCHAR* Source, bool bOverwriteAllExisting)
{
	const FString Destination = NormalizedDirectory(DestinationDirectory);
	const FString From = NormalizedDirectory(Source);
	if (!DirectoryExists(*From))
	{
		return false;
	}
	if (!DirectoryExists(*Destination) && !CreateDirectoryTree(*Destination))
	{
		return false;
	}
	FCopyTreeVisitor Visitor(*this, From, Destination, bOverwriteAllExisting);
	// An entry that fails makes the result false and keeps the walk from the next level; what was
	// copied before it stays.
	return IterateDirectoryRecursively(*From, static_cast<FDirectoryVisitor&>(Visitor));
}

FString FPlatformFile::NormalizeFilePath(const TCHAR* Path)
{
	// Only the separators change; "." and ".." components remain in the path.
	FString Normalized(Path);
	Normalized.ReplaceCharInPlace(u'\\', u'/');
	return Normalized;
}

FString FPlatformFile::NormalizeDirectory(const TCHAR* Path)
{
	return NormalizeFilePath(Path);
}

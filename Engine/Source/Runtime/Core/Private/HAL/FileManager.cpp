/*
 * Implements the engine's file operations on top of a platform file, which is the physical one
 * unless a test binding replaces it. Many methods only forward; the rest add policy, such as
 * refusing to change files with known hashes, creating missing directories, retrying moves, and
 * copying with progress and cancellation. Readers and writers are archives wrapped around platform
 * handles. The searches build on one another: the recursive one and the one by extension both end
 * in the wildcard FindFiles, which collects names through a visitor.
 */
#include "HAL/FileManager.h"

#include "Hash/KnownFileHashes.h"
#include "HAL/PlatformProcess.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/FatalError.h"
#include "Misc/Paths.h"
#include "Serialization/ArchiveFileWriterDummy.h"
#include "Serialization/FileReaderArchive.h"
#include "Serialization/FileWriterArchive.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{
namespace FileManagerLogText
{
inline constexpr TCHAR FailedToRead[] = u"Failed to read file: %s";
inline constexpr TCHAR FailedToCreate[] = u"Failed to create file: %s";
inline constexpr TCHAR SignedWrite[] = u"Can't write to signed game file: %s";
inline constexpr TCHAR SignedDelete[] = u"Can't delete signed game file: %s";
inline constexpr TCHAR DeleteMissing[] = u"Could not delete %s because it doesn't exist.";
inline constexpr TCHAR DeleteFailed[] = u"Error deleting file: %s (Error Code %i)";
inline constexpr TCHAR MoveDeleteRetrying[] = u"DeleteFile was unable to delete '%s', retrying in .5s...";
inline constexpr TCHAR MoveDeleteFailed[] = u"Error deleting file '%s'.";
inline constexpr TCHAR MoveDeleteRecovered[] = u"DeleteFile recovered during retry!";
// The arguments are the source, the destination and then the error code, in that order.
inline constexpr TCHAR MoveRetrying[] = u"MoveFile was unable to move '%s' to '%s' (Error Code %i), retrying in .5s...";
inline constexpr TCHAR MoveRecovered[] = u"MoveFile recovered during retry!";
inline constexpr TCHAR MoveFailed[] = u"Error moving file '%s' to '%s'.";
} // namespace FileManagerLogText

constexpr float RetryWaitSeconds = 0.5f;
// With half a second before each retry, Move can block its caller for about five seconds before it
// gives up.
constexpr int32 MoveRetryCount = 10;
constexpr int64 CopyPieceSize = 32768;
constexpr int64 ReaderBufferLimit = 1024;

// Replacements for the platform file and the sleep function. Null in either means the default: the
// physical platform file or FPlatformProcess::Sleep.
struct FBindingSlot
{
	std::atomic<FPlatformFile*> PlatformFile{nullptr};
	std::atomic<void (*)(float)> Sleep{nullptr};
};

// Being local to the function, the slot is built on first use, so it also works when called during
// static initialisation.
FBindingSlot& GetBindingSlot()
{
	static FBindingSlot Slot;
	return Slot;
}

void WaitBeforeRetry()
{
	if (void (*Sleep)(float) = GetBindingSlot().Sleep.load(std::memory_order_acquire))
	{
		Sleep(RetryWaitSeconds);
		return;
	}
	FPlatformProcess::Sleep(RetryWaitSeconds);
}

FString DirectoryPart(const TCHAR* Filename)
{
	return FPaths::GetPath(FString(Filename));
}

bool IsGuarded(const TCHAR* Filename)
{
	// Only the name is looked up; the file's contents are not hashed or compared here.
	return LookupFileSha1(Filename);
}

// Exact, case-sensitive: the system's own paths on Linux are.
bool SamePath(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<SIZE_T>(A.Len())) == 0;
}

// Collects the bare names of the entries that match, without their directory, which callers join
// back on if they need it. It refers to the caller's result and pattern, so both must outlive the
// iteration.
class FFindFilesVisitor final : public FDirectoryVisitor
{
public:
	FFindFilesVisitor(TArray<FString>& InResult, const FString& InPattern, bool bInFiles, bool bInDirectories)
		: Result(InResult)
		, Pattern(InPattern)
		, bFiles(bInFiles)
		, bDirectories(bInDirectories)
	{
	}

	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		if (bIsDirectory ? !bDirectories : !bFiles)
		{
			return true;
		}
		FString Name = FPaths::GetFileNamePart(FString(Path));
		if (Name.MatchWildcard(*Pattern))
		{
			Result.Add(static_cast<FString&&>(Name));
		}
		return true;
	}

private:
	TArray<FString>& Result;
	const FString& Pattern;
	bool bFiles;
	bool bDirectories;
};

FString JoinPath(const FString& Base, const FString& Part)
{
	FString Joined(Base);
	Joined.AppendPathPart(*Part, Part.Len());
	return Joined;
}
} // namespace

FFileManager& FFileManager::Get()
{
	static FFileManager Instance;
	return Instance;
}

// Returns the previous binding so that a test can put it back afterwards. The two members are
// exchanged one after the other, not as a pair.
FFileManagerBinding FFileManager::SetBindingForTests(const FFileManagerBinding& Binding)
{
	FBindingSlot& Slot = GetBindingSlot();
	FFileManagerBinding Previous;
	Previous.PlatformFile = Slot.PlatformFile.exchange(Binding.PlatformFile, std::memory_order_acq_rel);
	Previous.Sleep = Slot.Sleep.exchange(Binding.Sleep, std::memory_order_acq_rel);
	return Previous;
}

// Looked up on every call, so a changed binding takes effect from the next operation that asks.
FPlatformFile& FFileManager::Platform() const
{
	if (FPlatformFile* Bound = GetBindingSlot().PlatformFile.load(std::memory_order_acquire))
	{
		return *Bound;
	}
	return FPlatformFile::GetPhysical();
}

void FFileManager::SetReservedFlag(bool bValue)
{
	Platform().SetReservedFlag(bValue);
}

bool FFileManager::IsReservedFlagSet()
{
	return Platform().IsReservedFlagSet();
}

// Returns null when the file cannot be opened; with NoFail that is also reported as fatal first.
FArchive* FFileManager::CreateFileReader(const TCHAR* Filename, uint32 ReadFlags)
{
	FFileHandle* Handle = Platform().OpenRead(Filename, (ReadFlags & EFileRead::AllowWrite) != 0);
	if (!Handle)
	{
		if ((ReadFlags & EFileRead::NoFail) != 0)
		{
			QNV_LOG(LogFileManager, Fatal, FileManagerLogText::FailedToRead, Filename);
			ReportFatalLowLevel();
		}
		return nullptr;
	}
	const int64 Size = Handle->Size();
	// The buffer is never larger than the file: 300 bytes get a buffer of 300, a megabyte gets
	// 1024, and a negative size gets 0.
	const int64 BufferSize = Size < ReaderBufferLimit ? (Size > 0 ? Size : 0) : ReaderBufferLimit;
	return new FFileReaderArchive(FString(Filename), Handle, Size, BufferSize);
}

FArchive* FFileManager::CreateFileWriter(const TCHAR* Filename, uint32 WriteFlags)
{
	FPlatformFile& File = Platform();
	// Only an existing guarded file is refused; a size of -1 means there is none, and it may then
	// be created. The caller receives a dummy archive instead of null, so a non-null result does
	// not prove that the file was opened.
	if (IsGuarded(Filename) && File.FileSize(Filename) != -1)
	{
		QNV_LOG(LogFileManager, Log, FileManagerLogText::SignedWrite, Filename);
		FArchiveFileWriterDummy* Dummy = new FArchiveFileWriterDummy();
		Dummy->SetIsSaving(true);
		Dummy->SetIsPersistent(true);
		return Dummy;
	}
	if ((WriteFlags & EFileWrite::EvenIfReadOnly) != 0)
	{
		File.SetReadOnly(Filename, false);
	}
	const bool bAppend = (WriteFlags & EFileWrite::Append) != 0;
	const bool bAllowRead = (WriteFlags & EFileWrite::AllowRead) != 0;
	FFileHandle* Handle = File.OpenWrite(Filename, bAppend, bAllowRead);
	if (!Handle)
	{
		// The open may have failed because the directory is missing, so it is created and the open
		// is tried once more.
		MakeDirectory(*DirectoryPart(Filename), true);
		Handle = File.OpenWrite(Filename, bAppend, bAllowRead);
	}
	if (!Handle)
	{
		if ((WriteFlags & EFileWrite::NoFail) != 0)
		{
			QNV_LOG(LogFileManager, Fatal, FileManagerLogText::FailedToCreate, Filename);
			ReportFatalLowLevel();
		}
		return nullptr;
	}
	return new FFileWriterArchive(FString(Filename), Handle, WriteFlags);
}

bool FFileManager::IsReadOnly(const TCHAR* Filename)
{
	return Platform().IsReadOnly(Filename);
}

// A guarded file gives false whether or not it exists. A missing file counts as deleted unless
// bRequireExists is set, and bQuiet silences the log without changing the result.
bool FFileManager::Delete(const TCHAR* Filename, bool bRequireExists, bool bEvenReadOnly, bool bQuiet)
{
	FPlatformFile& File = Platform();
	if (IsGuarded(Filename))
	{
		if (!bQuiet)
		{
			QNV_LOG(LogFileManager, Log, FileManagerLogText::SignedDelete, Filename);
		}
		return false;
	}
	if (!File.FileExists(Filename))
	{
		if (bRequireExists && !bQuiet)
		{
			QNV_LOG(LogFileManager, Warning, FileManagerLogText::DeleteMissing, Filename);
		}
		return !bRequireExists;
	}
	if (bEvenReadOnly)
	{
		File.SetReadOnly(Filename, false);
	}
	const bool bDeleted = File.DeleteFile(Filename);
	if (!bDeleted && !bQuiet)
	{
		// Copied out first, since code run for the logging can overwrite errno.
		const int32 ErrorCode = errno;
		QNV_LOG(LogFileManager, Warning, FileManagerLogText::DeleteFailed, Filename, ErrorCode);
	}
	return bDeleted;
}

// Copies in one of two ways. Without a progress callback the platform copies the file in a single
// call; with one, the bytes pass through a reader and a writer here, so that the callback can
// follow the copy and cancel it by returning false.
ECopyResult FFileManager::Copy(const TCHAR* Destination, const TCHAR* Source, bool bReplace, bool bEvenIfReadOnly,
	bool bAttributes, FCopyProgress* Progress, uint32 ReadFlags, uint32 WriteFlags)
{
	FPlatformFile& File = Platform();
	if (FPaths::MakeFullPath(FString(Destination)) == FPaths::MakeFullPath(FString(Source)))
	{
		return ECopyResult::CopyFail;
	}
	// Two engine paths can name one file (the sandbox drops ".." and several locations are
	// searched); writing it while reading it would truncate the source.
	if (SamePath(File.ToExternalWritePath(Destination), File.ToExternalReadPath(Source)))
	{
		return ECopyResult::CopyFail;
	}
	if (!bReplace && File.FileExists(Destination))
	{
		return ECopyResult::CopyFail;
	}

	ECopyResult Result = ECopyResult::CopyOk;
	if (!Progress || !Progress->IsSet())
	{
		if (bEvenIfReadOnly)
		{
			File.SetReadOnly(Destination, false);
		}
		MakeDirectory(*DirectoryPart(Destination), true);
		const uint32 PlatformReadFlags = (ReadFlags & EFileRead::AllowWrite) != 0 ? 1u : 0u;
		const uint32 PlatformWriteFlags = (WriteFlags & EFileWrite::AllowRead) != 0 ? 1u : 0u;
		if (!File.CopyFile(Destination, Source, PlatformReadFlags, PlatformWriteFlags))
		{
			return ECopyResult::CopyFail;
		}
	}
	else
	{
		// Asked before anything is opened, so cancelling here leaves nothing to undo.
		if (!Progress->Invoke(0.0f))
		{
			return ECopyResult::CopyCanceled;
		}
		FArchive* Reader = CreateFileReader(Source, ReadFlags);
		if (!Reader)
		{
			return ECopyResult::CopyFail;
		}
		// Must be recorded before the writer is created, since afterwards a file made by this call
		// would look like one that was there before.
		const bool bDestinationExisted = File.FileExists(Destination);
		// A destination being replaced keeps its bytes until the copy is complete: the copy goes to
		// a temporary file beside it, renamed over it at the end. (A signed file is left to the
		// writer, which refuses it.)
		const bool bViaTemporary = bDestinationExisted && !IsGuarded(Destination);
		if (bViaTemporary)
		{
			// The writer will open the temporary name and so would not notice a read-only
			// destination; that has to be settled here.
			if (bEvenIfReadOnly)
			{
				File.SetReadOnly(Destination, false);
			}
			else if (File.IsReadOnly(Destination))
			{
				delete Reader;
				return ECopyResult::CopyFail;
			}
		}
		const FString Target = bViaTemporary ? FPlatformFile::TemporarySiblingName(Destination) : FString(Destination);
		const uint32 CopyWriteFlags = WriteFlags | (bReplace ? 0u : EFileWrite::NoReplaceExisting)
			| (bEvenIfReadOnly ? EFileWrite::EvenIfReadOnly : 0u);
		FArchive* Writer = CreateFileWriter(*Target, CopyWriteFlags);
		if (!Writer)
		{
			delete Reader;
			return ECopyResult::CopyFail;
		}

		const int64 Size = Reader->TotalSize();
		TArray<uint8> Buffer;
		// A file smaller than one piece gets a buffer of just its size. For an empty file the loop
		// below does not run, but the final report of 1.0 is still made.
		Buffer.SetNum(static_cast<int32>(Size < CopyPieceSize ? Size : CopyPieceSize), false);
		int64 Copied = 0;
		int32 LastPercent = 0;
		while (Copied < Size)
		{
			// The last piece is whatever remains: 100000 bytes go as three pieces of 32768 and one
			// of 1696.
			const int64 Piece = Size - Copied < CopyPieceSize ? Size - Copied : CopyPieceSize;
			Reader->Serialize(Buffer.GetData(), Piece);
			Writer->Serialize(Buffer.GetData(), Piece);
			if (Reader->IsError() || Writer->IsError())
			{
				Result = ECopyResult::CopyFail;
				break;
			}
			// Computed before this piece is added, so those 100000 bytes give 0, 32, 65 and 98.
			// The 0 equals LastPercent and is not reported again; 1.0 is reported only after both
			// archives have closed.
			const int32 Percent = static_cast<int32>(100 * Copied / Size);
			Copied += Piece;
			if (Percent != LastPercent)
			{
				LastPercent = Percent;
				if (!Progress->Invoke(static_cast<float>(Percent) / 100.0f))
				{
					Result = ECopyResult::CopyCanceled;
					break;
				}
			}
		}
		// Closed even after a failure or cancellation, but a failed close only replaces CopyOk, so
		// the first cause is the one returned. It counts as a failed copy because buffered bytes
		// may not reach the file until then.
		if (!Writer->Close() && Result == ECopyResult::CopyOk)
		{
			Result = ECopyResult::CopyFail;
		}
		delete Writer;
		if (Result == ECopyResult::CopyOk && !Reader->Close())
		{
			Result = ECopyResult::CopyFail;
		}
		delete Reader;
		// The last chance to cancel comes before the rename, so a destination being replaced still
		// has its old bytes.
		if (Result == ECopyResult::CopyOk && !Progress->Invoke(1.0f))
		{
			Result = ECopyResult::CopyCanceled;
		}
		if (bViaTemporary)
		{
			// Both archives are deleted by now, so the temporary file is no longer in use when it
			// is renamed.
			if (Result == ECopyResult::CopyOk && !File.MoveFile(Destination, *Target))
			{
				Result = ECopyResult::CopyFail;
			}
			// Also covers a failed rename, so the temporary file does not stay behind.
			if (Result != ECopyResult::CopyOk)
			{
				Delete(*Target, false, false, true);
			}
		}
		// A file that was there before is not this call's to remove; one it made is, so a failed or
		// cancelled copy leaves no partial file behind.
		else if (Result != ECopyResult::CopyOk && !bDestinationExisted)
		{
			Delete(Destination, false, false, false);
		}
	}

	if (Result == ECopyResult::CopyOk && bAttributes)
	{
		// Read-only is the one attribute carried over. It is set last, so that it lands on the
		// finished file under its final name.
		File.SetReadOnly(Destination, File.IsReadOnly(Source));
	}
	return Result;
}

bool FFileManager::Move(const TCHAR* Destination, const TCHAR* Source, bool bReplace, bool bEvenIfReadOnly,
	bool bAttributes, bool bDoNotRetryOrError)
{
	(void)bEvenIfReadOnly;
	(void)bAttributes;
	FPlatformFile& File = Platform();
	MakeDirectory(*DirectoryPart(Destination), true);

	// The delete happens inside this condition, so the order matters: testing bDoNotRetryOrError
	// before DeleteFile would skip the delete altogether when it is set. With it set, a failed
	// delete is ignored and the move is tried anyway.
	if (bReplace && File.FileExists(Destination) && !File.DeleteFile(Destination) && !bDoNotRetryOrError)
	{
		QNV_LOG(LogFileManager, Warning, FileManagerLogText::MoveDeleteRetrying, Destination);
		WaitBeforeRetry();
		if (!File.DeleteFile(Destination))
		{
			QNV_LOG(LogFileManager, Error, FileManagerLogText::MoveDeleteFailed, Destination);
			return false;
		}
		QNV_LOG(LogFileManager, Warning, FileManagerLogText::MoveDeleteRecovered);
	}

	const bool bMoved = File.MoveFile(Destination, Source);
	// With bDoNotRetryOrError the first result is final, and nothing is logged.
	if (bMoved || bDoNotRetryOrError)
	{
		return bMoved;
	}
	for (int32 Attempt = 0; Attempt < MoveRetryCount; ++Attempt)
	{
		// Read at the top of the loop, right after the move that failed, before logging or
		// sleeping can change it.
		const int32 ErrorCode = errno;
		QNV_LOG(LogFileManager, Warning, FileManagerLogText::MoveRetrying, Source, Destination, ErrorCode);
		WaitBeforeRetry();
		if (File.MoveFile(Destination, Source))
		{
			QNV_LOG(LogFileManager, Warning, FileManagerLogText::MoveRecovered);
			return true;
		}
	}
	QNV_LOG(LogFileManager, Error, FileManagerLogText::MoveFailed, Source, Destination);
	return false;
}

bool FFileManager::FileExists(const TCHAR* Filename)
{
	return Platform().FileExists(Filename);
}

bool FFileManager::DirectoryExists(const TCHAR* Path)
{
	return Platform().DirectoryExists(Path);
}

bool FFileManager::MakeDirectory(const TCHAR* Path, bool bTree)
{
	return bTree ? Platform().CreateDirectoryTree(Path) : Platform().CreateDirectory(Path);
}

bool FFileManager::DeleteDirectory(const TCHAR* Path, bool bRequireExists, bool bTree)
{
	FPlatformFile& File = Platform();
	const bool bDeleted = bTree ? File.DeleteDirectoryRecursively(Path) : File.DeleteDirectory(Path);
	// Unless bRequireExists is set, a failed delete still counts as success when the directory is
	// not there afterwards.
	if (!bDeleted && !bRequireExists)
	{
		return !File.DirectoryExists(Path);
	}
	return bDeleted;
}

FFileStatData FFileManager::GetStatData(const TCHAR* FilenameOrDirectory)
{
	return Platform().GetStatData(FilenameOrDirectory);
}

// Splits the wildcard path into a directory and a name pattern and lists that one directory.
// Matches are added to Result, which is not cleared, as names without their directory.
void FFileManager::FindFiles(TArray<FString>& Result, const TCHAR* Wildcard, bool bFiles, bool bDirectories)
{
	FString Normalized(Wildcard);
	FPaths::NormalizeFilePath(Normalized);
	FString Pattern = FPaths::GetFileNamePart(Normalized);
	// Taken literally, this pattern would miss names that have no dot, so it is widened to match
	// every name.
	if (Pattern == u"*.*")
	{
		Pattern = FString(u"*");
	}
	const FString Directory = FPaths::GetPath(Normalized);
	FFindFilesVisitor Visitor(Result, Pattern, bFiles, bDirectories);
	Platform().IterateDirectory(*Directory, Visitor);
}

// Finds files only, not directories, and adds nothing when the directory is null or empty.
void FFileManager::FindFiles(TArray<FString>& Result, const TCHAR* Directory, const TCHAR* Extension)
{
	if (!Directory || !Directory[0])
	{
		return;
	}
	FString Path(Directory);
	FPaths::NormalizeDirectoryPath(Path);
	FString Pattern(Extension ? Extension : u"");
	// An extension with a '*' is used as it stands. Otherwise "txt" and ".txt" both become
	// "*.txt", and an empty or null one becomes "*.*", which the other overload widens to every
	// file.
	if (Pattern.FindChar(u'*') == -1)
	{
		if (Pattern.IsEmpty())
		{
			Pattern = FString(u"*.*");
		}
		else if (Pattern[0] == u'.')
		{
			Pattern = FString(u"*") + Pattern;
		}
		else
		{
			Pattern = FString(u"*.") + Pattern;
		}
	}
	FindFiles(Result, *(Path + u"/" + Pattern), true, false);
}

// Adds the matches of a directory first and then those of its subdirectories, each as a path that
// begins with StartDirectory.
void FFileManager::FindFilesRecursive(TArray<FString>& Result, const TCHAR* StartDirectory, const TCHAR* Wildcard,
	bool bFiles, bool bDirectories, bool bClearResult)
{
	if (bClearResult)
	{
		Result.Reset();
	}
	const FString Start(StartDirectory);
	TArray<FString> Found;
	FindFiles(Found, *JoinPath(Start, FString(Wildcard)), bFiles, bDirectories);
	for (int32 Index = 0; Index < Found.Num(); ++Index)
	{
		Result.Add(JoinPath(Start, Found[Index]));
	}
	TArray<FString> Subdirectories;
	// Subdirectories are listed with "*" so that the wildcard limits the results but not the
	// descent: a search for "*.txt" still enters a directory named "Maps".
	FindFiles(Subdirectories, *JoinPath(Start, FString(u"*")), false, true);
	for (int32 Index = 0; Index < Subdirectories.Num(); ++Index)
	{
		// Passes false for bClearResult, since clearing at a deeper level would throw away what
		// was found so far.
		FindFilesRecursive(Result, *JoinPath(Start, Subdirectories[Index]), Wildcard, bFiles, bDirectories, false);
	}
}

bool FFileManager::IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor)
{
	return Platform().IterateDirectory(Directory, Visitor);
}

// The visitor is taken by value and then moved on to the platform file, as in the other overloads
// that take a function.
bool FFileManager::IterateDirectory(const TCHAR* Directory, FDirectoryVisitorFunction Visitor)
{
	return Platform().IterateDirectory(Directory, static_cast<FDirectoryVisitorFunction&&>(Visitor));
}

bool FFileManager::IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitor& Visitor)
{
	return Platform().IterateDirectoryRecursively(Directory, Visitor);
}

bool FFileManager::IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitorFunction Visitor)
{
	return Platform().IterateDirectoryRecursively(Directory, static_cast<FDirectoryVisitorFunction&&>(Visitor));
}

bool FFileManager::IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor)
{
	return Platform().IterateDirectoryStat(Directory, Visitor);
}

bool FFileManager::IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor)
{
	return Platform().IterateDirectoryStat(Directory, static_cast<FDirectoryStatVisitorFunction&&>(Visitor));
}

bool FFileManager::IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitor& Visitor)
{
	return Platform().IterateDirectoryStatRecursively(Directory, Visitor);
}

bool FFileManager::IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor)
{
	return Platform().IterateDirectoryStatRecursively(Directory, static_cast<FDirectoryStatVisitorFunction&&>(Visitor));
}

double FFileManager::GetFileAgeSeconds(const TCHAR* Filename)
{
	FPlatformFile& File = Platform();
	if (!File.FileExists(Filename))
	{
		// Stands for a missing file, but a file stamped more than a moment in the future has a
		// negative age too.
		return -1.0;
	}
	const int64 Ticks = FCalendarTime::UtcNow().GetTicks() - File.GetTimeStamp(Filename).GetTicks();
	// A tick is 100 nanoseconds, so 25000000 ticks make 2.5 seconds.
	return static_cast<double>(Ticks) / 10000000.0;
}

FCalendarTime FFileManager::GetTimeStamp(const TCHAR* Filename)
{
	return Platform().GetTimeStamp(Filename);
}

void FFileManager::GetTimeStampPair(const TCHAR* PathA, const TCHAR* PathB, FCalendarTime& OutTimeStampA,
	FCalendarTime& OutTimeStampB)
{
	Platform().GetTimeStampPair(PathA, PathB, OutTimeStampA, OutTimeStampB);
}

bool FFileManager::SetTimeStamp(const TCHAR* Filename, FCalendarTime Time)
{
	FPlatformFile& File = Platform();
	if (!File.FileExists(Filename))
	{
		return false;
	}
	File.SetTimeStamp(Filename, Time);
	// Says that the file existed and the time was passed on.
	return true;
}

FCalendarTime FFileManager::GetAccessTimeStamp(const TCHAR* Filename)
{
	return Platform().GetAccessTimeStamp(Filename);
}

// Shortens the root directory one component at a time until the path begins with it, and only then
// makes the path relative. A path that shares no root comes back normalised but otherwise
// unchanged.
FString FFileManager::ConvertToRelativePath(const TCHAR* Filename)
{
	FString Path(Filename);
	FPaths::NormalizeFilePath(Path);
	FString Root = ComputeRootDir();
	FPaths::NormalizeFilePath(Root);
	// For the path "/a/b/d/x" and the root "/a/b/c/", one pass cuts the root to "/a/b/", which
	// matches. A path without a leading '/' reduces such a root to "/" and then to nothing, which
	// ends the loop.
	while (Root.FindChar(u'/') != -1 && !Path.StartsWith(Root))
	{
		// Cut the root after the '/' before its last component.
		int32 Index = Root.Len() - 1;
		// Steps over a trailing '/', since the search below would otherwise stop on it at once and
		// never shorten the root.
		if (Index >= 0 && Root[Index] == u'/')
		{
			--Index;
		}
		while (Index >= 0 && Root[Index] != u'/')
		{
			--Index;
		}
		Root = Index >= 0 ? FString(*Root, Index + 1) : FString();
	}
	if (Root.IsEmpty() || !Path.StartsWith(Root))
	{
		return Path;
	}
	FPaths::MakeRelativeTo(Path, u"");
	return Path;
}

FString FFileManager::ToExternalReadPath(const TCHAR* Filename)
{
	return Platform().ToExternalReadPath(Filename);
}

FString FFileManager::ToExternalWritePath(const TCHAR* Filename)
{
	return Platform().ToExternalWritePath(Filename);
}

int64 FFileManager::FileSize(const TCHAR* Filename)
{
	return Platform().FileSize(Filename);
}

FString FFileManager::GetFilenameOnDisk(const TCHAR* Filename)
{
	return Platform().GetFilenameOnDisk(Filename);
}

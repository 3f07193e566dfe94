// The lowest file layer: one process-wide physical platform file that maps engine paths into the
// library's sandbox and performs every file-system operation. Paths use "/" or "\" as separators
// and are either absolute paths inside the sandbox or engine-relative paths ("../../../Engine/...");
// a relative path is looked for at the read location first, then at the two write locations
// (Library, then Documents), and written at the write location that SetUseDocumentsForWrite picks.
// The shared operations below (recursive walks, searches, trees, copies) are built on the
// primitives, so every implementation gets them.
//
// There is no lock: any thread may call. Handles opened for reading keep their descriptors in a
// table of the calling thread (at most 100 open per thread, the least recently used one is closed
// and reopened on its next read), so a read handle belongs on the thread that opened it; used on
// another thread it simply reopens its file there. Failures are results (false, null, -1, the zero
// time); nothing here logs except memory mapping.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "Misc/CalendarTime.h"
#include "String/FString.h"
#include "Templates/Callable.h"

class FAsyncReadFileHandle;
class FMappedFileHandle;

class FDirectoryVisitor
{
public:
	explicit FDirectoryVisitor(bool bInThreadSafe = false)
		: bThreadSafe(bInThreadSafe)
	{
	}
	virtual ~FDirectoryVisitor() = default;

	// True to go on. Path is the iterated directory joined with the entry's name.
	virtual bool Visit(const TCHAR* Path, bool bIsDirectory) = 0;

	// The visitor may be called from several threads at once.
	bool bThreadSafe;
};

class FDirectoryStatVisitor
{
public:
	virtual ~FDirectoryStatVisitor() = default;

	virtual bool Visit(const TCHAR* Path, const FFileStatData& StatData) = 0;
};

using FDirectoryVisitorFunction = TCallable<bool(const TCHAR* Path, bool bIsDirectory)>;
using FDirectoryStatVisitorFunction = TCallable<bool(const TCHAR* Path, const FFileStatData& StatData)>;

class FPlatformFile
{
public:
	virtual ~FPlatformFile() = default;

	// The process-wide physical platform file, made on first use.
	static FPlatformFile& GetPhysical();

	virtual void SetReservedFlag(bool bValue) { (void)bValue; }
	virtual bool IsReservedFlagSet() const { return false; }
	virtual bool IsUsable() const { return true; }
	virtual bool Initialize() { return true; }
	// Null: the physical file is the bottom of the stack.
	virtual FPlatformFile* GetLowerLayer() { return nullptr; }
	virtual const TCHAR* GetName() const { return QNV_TEXT("PhysicalFile"); }

	// A regular file at one of the three locations.
	virtual bool FileExists(const TCHAR* Filename) = 0;
	// -1 when missing or a directory.
	virtual int64 FileSize(const TCHAR* Filename) = 0;
	// Removes the file at both write locations; true when either removal succeeded.
	virtual bool DeleteFile(const TCHAR* Filename) = 0;
	virtual bool IsReadOnly(const TCHAR* Filename) = 0;
	// The destination is at the write location; the source is the first location where it exists.
	virtual bool MoveFile(const TCHAR* To, const TCHAR* From) = 0;
	// Sets or clears the owner-write bit of the file at the read location.
	virtual bool SetReadOnly(const TCHAR* Filename, bool bNewReadOnlyValue) = 0;
	// Modification time in UTC; the zero time when missing.
	virtual FCalendarTime GetTimeStamp(const TCHAR* Filename) = 0;
	// Whole seconds; nothing happens when the file is at neither write location.
	virtual void SetTimeStamp(const TCHAR* Filename, FCalendarTime DateTime) = 0;
	virtual FCalendarTime GetAccessTimeStamp(const TCHAR* Filename) = 0;
	virtual FString GetFilenameOnDisk(const TCHAR* Filename) = 0;

	// Read-only whatever bAllowWrite says; null when the file exists nowhere.
	virtual FFileHandle* OpenRead(const TCHAR* Filename, bool bAllowWrite = false) = 0;
	virtual FFileHandle* OpenReadUnbuffered(const TCHAR* Filename, bool bAllowWrite = false)
	{
		return OpenRead(Filename, bAllowWrite);
	}
	// Creates the file (owner read and write only) or truncates it unless bAppend; an appending
	// handle starts at the end. Null when the file cannot be opened (a missing directory included).
	virtual FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) = 0;

	virtual bool DirectoryExists(const TCHAR* Directory) = 0;
	// Creates the directory and every missing parent (owner only) at the write location; true when
	// it exists afterwards.
	virtual bool CreateDirectory(const TCHAR* Directory) = 0;
	// Removes the empty directory at both write locations; true when either removal succeeded.
	virtual bool DeleteDirectory(const TCHAR* Directory) = 0;
	virtual FFileStatData GetStatData(const TCHAR* FilenameOrDirectory) = 0;

	// Offers every entry of the directory (at the first location where it opens) except "." and
	// "..". The visitor's answer does not stop the walk: the result is its answer for the last
	// entry, true when there were none, false when the directory opens nowhere. An empty
	// Directory means the application bundle.
	virtual bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor) = 0;
	// The same with each entry's stat data; entries that cannot be stat'ed are skipped.
	virtual bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor) = 0;

	// The caller owns the result.
	virtual FAsyncReadFileHandle* OpenAsyncRead(const TCHAR* Filename);
	// Null when the file opens nowhere. The caller owns the result.
	virtual FMappedFileHandle* OpenMapped(const TCHAR* Filename) = 0;

	virtual void GetTimeStampPair(const TCHAR* PathA, const TCHAR* PathB, FCalendarTime& OutTimeStampA,
		FCalendarTime& OutTimeStampB);
	// GetTimeStamp moved by the current difference between local time and UTC.
	virtual FCalendarTime GetTimeStampLocal(const TCHAR* Filename);

	virtual bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitorFunction Visitor);
	virtual bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor);
	// Breadth first, one level of directories at a time. A visitor answer of false stops the walk
	// once the level being listed is done; the result is false then, true otherwise.
	virtual bool IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitor& Visitor);
	virtual bool IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitor& Visitor);
	virtual bool IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitorFunction Visitor);
	virtual bool IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor);

	// Appends the full path of every file of Directory whose path ends with Extension
	// (case-sensitive; an empty Extension keeps every file).
	virtual void FindFiles(TArray<FString>& FoundFiles, const TCHAR* Directory, const TCHAR* Extension);
	virtual void FindFilesRecursively(TArray<FString>& FoundFiles, const TCHAR* Directory, const TCHAR* Extension);
	// Deletes the tree (clearing read-only files first when needed); true when the directory is
	// gone afterwards.
	virtual bool DeleteDirectoryRecursively(const TCHAR* Directory);
	// Creates the directory with every missing parent; true when it exists afterwards.
	virtual bool CreateDirectoryTree(const TCHAR* Directory);
	// Copies the bytes and then the permission bits of the source (owner bits only, owner-write
	// always set). Bit 0 of ReadFlags allows writing the source, bit 0 of WriteFlags allows
	// reading the destination. The bytes go to a temporary file beside the destination that is
	// renamed over it once complete, so a copy that fails leaves an existing destination as it
	// was. False when either file cannot be opened, the destination is read-only, a transfer
	// fails or the rename does.
	virtual bool CopyFile(const TCHAR* To, const TCHAR* From, uint32 ReadFlags = 0, uint32 WriteFlags = 0);
	// A name in the directory of Filename for a temporary file that no other call picks: the file
	// name with "." in front and a random suffix ending in ".tmp".
	static FString TemporarySiblingName(const TCHAR* Filename);
	// Copies every file and directory of Source below Destination; existing files are replaced
	// only with bOverwriteAllExisting. False when the source is missing, the destination cannot be
	// made or a copy fails.
	virtual bool CopyDirectoryTree(const TCHAR* DestinationDirectory, const TCHAR* Source, bool bOverwriteAllExisting);

	// The system path a file is read from (the read location when it exists there, else the
	// write location) or written to.
	virtual FString ToExternalReadPath(const TCHAR* Filename) = 0;
	virtual FString ToExternalWritePath(const TCHAR* Filename) = 0;

	// Which write location is used: Documents (the default) or Library.
	virtual bool GetUseDocumentsForWrite() const = 0;
	virtual void SetUseDocumentsForWrite(bool bValue) = 0;

	// A copy with every "\" replaced by "/".
	virtual FString NormalizeFilePath(const TCHAR* Path);
	virtual FString NormalizeDirectory(const TCHAR* Path);
};

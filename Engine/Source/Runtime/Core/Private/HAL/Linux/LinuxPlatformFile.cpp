// FLinuxPlatformFile: engine paths mapped into the sandbox, the file and directory operations on
// them, and mapped files. The open files themselves are LinuxFileHandle.cpp.
#include "HAL/Linux/LinuxPlatformFile.h"

#include "HAL/LinuxSandbox.h"
#include "Misc/CommandLine.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CoreLogLines.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utime.h>

namespace
{
// Adding 50 before the division rounds to nearest: 149 ns gives 1 tick and 150 ns gives 2. A
// fraction of 999,999,950 ns becomes 10,000,000 ticks, which carries into the next second because
// everything is summed as ticks.
FCalendarTime TimeFromUnix(int64 Seconds, int64 Nanoseconds)
{
	// Rounded to the nearest 100-nanosecond tick.
	return FCalendarTime(FCalendarTime::UnixEpoch.GetTicks() + Seconds * FCalendarTime::TicksPerSecond + (Nanoseconds + 50) / 100);
}

FFileStatData StatDataFrom(const struct stat& Status)
{
	FFileStatData Data;
	Data.CreationTime = TimeFromUnix(Status.st_ctim.tv_sec, Status.st_ctim.tv_nsec);
	Data.AccessTime = TimeFromUnix(Status.st_atim.tv_sec, Status.st_atim.tv_nsec);
	Data.ModificationTime = TimeFromUnix(Status.st_mtim.tv_sec, Status.st_mtim.tv_nsec);
	Data.bIsDirectory = S_ISDIR(Status.st_mode) ? 1 : 0;
	// Directories report -1, as FileSize does, so a caller can't take the size of the directory
	// entry for a file length.
	Data.FileSize = S_ISDIR(Status.st_mode) ? -1 : static_cast<int64>(Status.st_size);
	// Only the owner's write bit counts here, the same bit that SetReadOnly changes.
	Data.bIsReadOnly = (Status.st_mode & S_IWUSR) == 0 ? 1 : 0;
	Data.bIsValid = 1;
	return Data;
}
// Follows symbolic links, so a dangling link counts as missing. With an empty path stat is not
// called and OutStatus stays unset; callers must look at the result before they read it.
bool StatPath(const FString& Path, struct stat& OutStatus)
{
	return !Path.IsEmpty() && stat(FWideToUtf8(*Path).Get(), &OutStatus) == 0;
}
class FLinuxMappedFileHandle;

class FLinuxMappedFileRegion final : public FMappedFileRegion
{
public:
	FLinuxMappedFileRegion(const uint8* InMappedPtr, int64 InMappedSize, FLinuxMappedFileHandle& InOwner, void* InBase,
		size_t InLength);
	~FLinuxMappedFileRegion() override;

private:
	// The destructor still updates the owner's counter, so the handle must outlive its regions.
	FLinuxMappedFileHandle& Owner;
	// The page-aligned start that mmap returned, kept for munmap. The pointer readers use may lie
	// further into the page. Null for a region of no pages.
	void* Base;
	size_t Length;
};

class FLinuxMappedFileHandle final : public FMappedFileHandle
{
public:
	FLinuxMappedFileHandle(int InDescriptor, int64 InFileSize, const FString& InName)
		: FMappedFileHandle(InFileSize)
		, Descriptor(InDescriptor)
		, PageSize(sysconf(_SC_PAGESIZE))
		, Name(InName)
	{
	}

	~FLinuxMappedFileHandle() override { close(Descriptor); }

	// Maps whole pages around the bytes asked for and hands out a pointer to the exact offset. The
	// caller owns the region returned. Null comes back for a range that starts outside the file, a
	// negative count or a failed mapping.
	FMappedFileRegion* MapRegion(int64 Offset, int64 BytesToMap) override
	{
		const int64 Size = GetFileSize();
		// Offset may equal Size, which gives an empty region. The PageSize test comes before the
		// divisions below, since sysconf answers -1 on failure.
		if (Offset < 0 || Offset > Size || BytesToMap < 0 || PageSize <= 0)
		{
			return nullptr;
		}
		// A request running past the end is shortened to what the file holds, so a very large
		// BytesToMap means "the rest of the file". Comparing with Size - Offset avoids the
		// overflow that Offset + BytesToMap could cause.
		const int64 Bytes = BytesToMap < Size - Offset ? BytesToMap : Size - Offset;
		// mmap accepts only offsets that are a multiple of the page size. With 4096-byte pages,
		// Offset 5000 and Bytes 5000, AlignedOffset is 4096 and Length is 9999 / 4096 * 4096 =
		// 8192, so the pages cover 4096 to 12288 and the reader's pointer starts 904 bytes in.
		const int64 AlignedOffset = Offset / PageSize * PageSize;
		const int64 Length = (Offset + Bytes - AlignedOffset + PageSize - 1) / PageSize * PageSize;
		// The last page of a file may be mapped whole (the system fills it with zeros), so only the
		// bytes asked for must lie inside the file.
		if (Offset + Bytes > Size)
		{
			QNV_LOG(LogLinux, Warning, CoreLogText::MappingFellOffTheEnd,
				static_cast<long long>(AlignedOffset), static_cast<long long>(Length), static_cast<long long>(Size));
			return nullptr;
		}
		// Happens only when no bytes are wanted at a page-aligned offset, as in an empty file.
		// mmap refuses a zero length, so the region is made without pages and its destructor has
		// nothing to unmap.
		if (Length == 0)
		{
			return new FLinuxMappedFileRegion(nullptr, 0, *this, nullptr, 0);
		}
		void* Base = mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_PRIVATE, Descriptor, AlignedOffset);
		if (Base == MAP_FAILED)
		{
			QNV_LOG(LogLinux, Warning, CoreLogText::FailedToMapMemory, *Name, errno);
			return nullptr;
		}
		return new FLinuxMappedFileRegion(static_cast<const uint8*>(Base) + (Offset - AlignedOffset), Bytes, *this, Base,
			static_cast<size_t>(Length));
	}

	std::atomic<int32> NumRegions{0};

private:
	int Descriptor;
	int64 PageSize;
	FString Name;
};

FLinuxMappedFileRegion::FLinuxMappedFileRegion(const uint8* InMappedPtr, int64 InMappedSize, FLinuxMappedFileHandle& InOwner,
	void* InBase, size_t InLength)
	: FMappedFileRegion(InMappedPtr, InMappedSize)
	, Owner(InOwner)
	, Base(InBase)
	, Length(InLength)
{
	Owner.NumRegions.fetch_add(1, std::memory_order_relaxed);
}

FLinuxMappedFileRegion::~FLinuxMappedFileRegion()
{
	Owner.NumRegions.fetch_sub(1, std::memory_order_relaxed);
	if (Base)
	{
		munmap(Base, Length);
	}
}

// The handle made here owns the descriptor and closes it when deleted. Its position is the
// kernel's file offset, unlike that of the managed read handles.
FLinuxFileHandle* OpenUnmanaged(const FString& Path, int Flags, mode_t Mode)
{
	const int Descriptor = FLinuxFileHandle::OpenPath(Path, Flags, Mode);
	return Descriptor < 0 ? nullptr : new FLinuxFileHandle(Descriptor);
}

// The sandbox root chosen before the physical file was made.
struct FSandboxRootSetting
{
	std::mutex Mutex;
	FString Root;
	bool bChosen = false;
	// Set once GetPhysical has read the root. From then on SetLinuxSandboxRoot refuses, since the
	// physical file would not see a new root.
	bool bPhysicalMade = false;
};

FSandboxRootSetting& GetSandboxRootSetting()
{
	alignas(FSandboxRootSetting) static unsigned char Storage[sizeof(FSandboxRootSetting)];
	static FSandboxRootSetting* const Setting = new (Storage) FSandboxRootSetting();
	return *Setting;
}

// The directories the application named by their absolute paths, used as given.
struct FDirectoriesUsedAsGiven
{
	std::mutex Mutex;
	TArray<FString> Directories;

	// Path must already use forward slashes, as the stored directories do; ConvertToPlatformPath
	// converts its copy before asking.
	bool Holds(const FString& Path)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		for (const FString& Directory : Directories)
		{
			if (FLinuxSandbox::LiesBeneath(Path, Directory))
			{
				return true;
			}
		}
		return false;
	}
};

FDirectoriesUsedAsGiven& GetDirectoriesUsedAsGiven()
{
	// Never destroyed: files may still be touched while statics are torn down.
	alignas(FDirectoriesUsedAsGiven) static unsigned char Storage[sizeof(FDirectoriesUsedAsGiven)];
	static FDirectoriesUsedAsGiven* const Named = new (Storage) FDirectoriesUsedAsGiven();
	return *Named;
}
} // namespace

void FMappedFileRegion::Preload()
{
	// The volatile sink keeps the compiler from dropping the reads, whose only purpose is to make
	// the system bring the pages in now instead of at first use. An empty region skips the loop,
	// so its null pointer is never read.
	volatile uint8 Sink = 0;
	for (int64 Offset = 0; Offset < MappedSize; Offset += 4096)
	{
		Sink = Sink + MappedPtr[Offset];
	}
	(void)Sink;
}
// Must be called before the first GetPhysical, and fails afterwards. Until then a later call
// replaces the root of an earlier one.
bool SetLinuxSandboxRoot(const TCHAR* AbsoluteDirectory)
{
	if (!AbsoluteDirectory || AbsoluteDirectory[0] != u'/')
	{
		return false;
	}
	FSandboxRootSetting& Setting = GetSandboxRootSetting();
	std::lock_guard<std::mutex> Lock(Setting.Mutex);
	if (Setting.bPhysicalMade)
	{
		return false;
	}
	Setting.Root = FString(AbsoluteDirectory);
	Setting.bChosen = true;
	return true;
}

// The list is consulted on each path conversion, so a directory may be added after the physical
// file exists and applies to the paths converted from then on. Naming a directory again succeeds
// without adding a second entry.
bool AddLinuxDirectoryUsedAsGiven(const TCHAR* AbsoluteDirectory)
{
	if (!AbsoluteDirectory || (AbsoluteDirectory[0] != u'/' && AbsoluteDirectory[0] != u'\\'))
	{
		return false;
	}
	FString Directory(AbsoluteDirectory);
	Directory.ReplaceCharInPlace(u'\\', u'/');
	// Trailing slashes go so that one directory has one spelling: "\data\mods\" is stored as
	// "/data/mods". The loop stops at one character, which leaves "/" for the length test below to
	// reject.
	while (Directory.Len() > 1 && Directory[Directory.Len() - 1] == u'/')
	{
		Directory = FString(*Directory, Directory.Len() - 1);
	}
	// The root itself, or a directory reached through "." or "..", is not one the application named.
	TArray<FString> Components;
	Directory.SplitToArray(Components, QNV_TEXT("/"));
	if (Directory.Len() < 2 || Components.IsEmpty())
	{
		return false;
	}
	for (const FString& Component : Components)
	{
		if (Component == FString(u".") || Component == FString(u".."))
		{
			return false;
		}
	}
	FDirectoriesUsedAsGiven& Named = GetDirectoriesUsedAsGiven();
	std::lock_guard<std::mutex> Lock(Named.Mutex);
	for (const FString& Known : Named.Directories)
	{
		// Equal length plus a case-sensitive prefix is an exact match, so "/data/Mods" and
		// "/data/mods" remain two directories.
		if (Known.Len() == Directory.Len() && Known.StartsWith(Directory, ESearchCase::CaseSensitive))
		{
			return true;
		}
	}
	Named.Directories.Add(Directory);
	return true;
}

FString GetLinuxSandboxRoot()
{
	FSandboxRootSetting& Setting = GetSandboxRootSetting();
	{
		std::lock_guard<std::mutex> Lock(Setting.Mutex);
		if (Setting.bChosen)
		{
			return Setting.Root;
		}
	}
	return FLinuxSandbox::DefaultRoot();
}

FPlatformFile& FPlatformFile::GetPhysical()
{
	// Never destroyed: files may still be touched while statics are torn down.
	alignas(FLinuxPlatformFile) static unsigned char Storage[sizeof(FLinuxPlatformFile)];
	// The initializer of a local static runs once even when several threads arrive together, so a
	// single object is built in Storage.
	static FLinuxPlatformFile* const Physical = []
	{
		FSandboxRootSetting& Setting = GetSandboxRootSetting();
		FString Root;
		{
			std::lock_guard<std::mutex> Lock(Setting.Mutex);
			// The flag is set and the root read under one lock. A concurrent SetLinuxSandboxRoot
			// therefore either comes first and is used, or comes later and returns false; it can't
			// succeed and be ignored.
			Setting.bPhysicalMade = true;
			Root = Setting.bChosen ? Setting.Root : FLinuxSandbox::DefaultRoot();
		}
		return new (Storage) FLinuxPlatformFile(Root, FLinuxPlatformFile::ReadLocationFromCommandLine());
	}();
	return *Physical;
}

FLinuxPlatformFile::FLinuxPlatformFile(const FString& SandboxRoot, EReadLocation InReadLocation)
	: Sandbox(SandboxRoot)
	, ReadLocation(InReadLocation)
{
	Sandbox.CreateDirectories();
}

FLinuxPlatformFile::EReadLocation FLinuxPlatformFile::ReadLocationFromCommandLine()
{
	FString Value;
	// The order is the precedence: a host address selects Documents even when "iterative=" is
	// given too.
	if (FProcessCommandLineArgs::GetValue(QNV_TEXT("filehostip="), Value, false)
		|| FProcessCommandLineArgs::GetValue(QNV_TEXT("streaminghostip="), Value, false))
	{
		return EReadLocation::Documents;
	}
	if (FProcessCommandLineArgs::GetValue(QNV_TEXT("iterative="), Value, false))
	{
		return EReadLocation::Caches;
	}
	return EReadLocation::CookedData;
}

// A directory used as given outranks the other choices: with a usable sandbox, such a path returns
// with only its slashes changed, for reads and writes alike. Otherwise writes go beneath Documents
// or Library, and reads beneath the directory that ReadLocation selects.
FString FLinuxPlatformFile::ConvertToPlatformPath(const TCHAR* Path, bool bForWrite, bool bUseDocuments) const
{
	if (Sandbox.IsUsable())
	{
		FString AsGiven(Path);
		AsGiven.ReplaceCharInPlace(u'\\', u'/');
		if (GetDirectoriesUsedAsGiven().Holds(AsGiven))
		{
			return AsGiven;
		}
	}
	if (bForWrite)
	{
		return Sandbox.MapBeneath(Path, bUseDocuments ? Sandbox.GetDocumentsDirectory() : Sandbox.GetLibraryDirectory(), false);
	}
	if (ReadLocation == EReadLocation::Documents)
	{
		return Sandbox.MapBeneath(Path, Sandbox.GetDocumentsDirectory(), false);
	}
	// Cooked content is deployed with lower-case names.
	return Sandbox.MapBeneath(Path,
		ReadLocation == EReadLocation::Caches ? Sandbox.GetCachesDirectory() : Sandbox.GetCookedDataDirectory(), true);
}

// Location 1 is where reads look, 2 is Library and 3 is Documents; 0 is the current write
// location. These may coincide: a path used as given is the same at each number, and 1 equals 3
// when ReadLocation is Documents.
FString FLinuxPlatformFile::LocationPath(const TCHAR* Path, int32 Location) const
{
	switch (Location)
	{
	case 1:
		return ConvertToPlatformPath(Path, false, false);
	case 2:
		return ConvertToPlatformPath(Path, true, false);
	case 3:
		return ConvertToPlatformPath(Path, true, true);
	default:
		return ConvertToPlatformPath(Path, true, GetUseDocumentsForWrite());
	}
}

// Tries the read location, then Library, then Documents, and returns the number of the first that
// has the path. 0 means none has it, and OutStatus must then not be read. The first hit decides
// whatever its type, so a directory found at 1 hides a file of that name at 2.
int32 FLinuxPlatformFile::StatAtLocations(const TCHAR* Path, struct stat& OutStatus) const
{
	for (int32 Location = 1; Location <= 3; ++Location)
	{
		if (StatPath(LocationPath(Path, Location), OutStatus))
		{
			return Location;
		}
	}
	return 0;
}

bool FLinuxPlatformFile::FileExists(const TCHAR* Filename)
{
	struct stat Status;
	// The order of the tests matters: Status is filled only when a location was found.
	return StatAtLocations(Filename, Status) != 0 && S_ISREG(Status.st_mode);
}

int64 FLinuxPlatformFile::FileSize(const TCHAR* Filename)
{
	struct stat Status;
	if (StatAtLocations(Filename, Status) == 0 || S_ISDIR(Status.st_mode))
	{
		return -1;
	}
	return static_cast<int64>(Status.st_size);
}

bool FLinuxPlatformFile::DeleteFile(const TCHAR* Filename)
{
	const FString InLibrary = LocationPath(Filename, 2);
	const FString InDocuments = LocationPath(Filename, 3);
	// Both removals are attempted, so a copy in Documents does not reappear once the one in
	// Library is gone. When both names are the same path the second unlink fails, and the first
	// success still counts. The read location is not tried by itself.
	const bool bLibrary = !InLibrary.IsEmpty() && unlink(FWideToUtf8(*InLibrary).Get()) == 0;
	const bool bDocuments = !InDocuments.IsEmpty() && unlink(FWideToUtf8(*InDocuments).Get()) == 0;
	return bLibrary || bDocuments;
}

bool FLinuxPlatformFile::IsReadOnly(const TCHAR* Filename)
{
	for (int32 Location = 1; Location <= 3; ++Location)
	{
		const FString Path = LocationPath(Filename, Location);
		if (Path.IsEmpty())
		{
			continue;
		}
		FWideToUtf8 Utf8(*Path);
		if (access(Utf8.Get(), F_OK) != 0)
		{
			continue;
		}
		// The owner-write bit is what SetReadOnly changes; a privileged process could write the
		// file anyway, so access alone would never report it.
		struct stat Status;
		if (stat(Utf8.Get(), &Status) == 0 && (Status.st_mode & S_IWUSR) == 0)
		{
			return true;
		}
		// The first location that has the file settles the answer; later copies are not examined.
		return access(Utf8.Get(), W_OK) != 0 && errno == EACCES;
	}
	return false;
}

bool FLinuxPlatformFile::MoveFile(const TCHAR* To, const TCHAR* From)
{
	const FString Destination = LocationPath(To, 0);
	// The documents path stands in when no location holds a regular file, which leaves the outcome
	// to rename: a directory in Documents can be moved this way. Unlike StatAtLocations, the
	// search below passes over entries that are not regular files.
	FString Source = LocationPath(From, 3);
	for (int32 Location = 1; Location <= 3; ++Location)
	{
		const FString Candidate = LocationPath(From, Location);
		struct stat Status;
		if (StatPath(Candidate, Status) && S_ISREG(Status.st_mode))
		{
			Source = Candidate;
			break;
		}
	}
	if (Destination.IsEmpty() || Source.IsEmpty())
	{
		return false;
	}
	// rename replaces an existing destination file in one step, but fails when the two paths are
	// on different file systems.
	return rename(FWideToUtf8(*Source).Get(), FWideToUtf8(*Destination).Get()) == 0;
}

bool FLinuxPlatformFile::SetReadOnly(const TCHAR* Filename, bool bNewReadOnlyValue)
{
	const FString Path = LocationPath(Filename, 1);
	struct stat Status;
	if (!StatPath(Path, Status))
	{
		return false;
	}
	// Group and other permissions stay as they are: 0664 becomes 0464 when made read-only, and
	// 0664 again when cleared. The 07777 mask below drops the file type bits that st_mode also
	// carries.
	const mode_t Mode = bNewReadOnlyValue ? (Status.st_mode & ~S_IWUSR) : (Status.st_mode | S_IWUSR);
	return chmod(FWideToUtf8(*Path).Get(), Mode & 07777) == 0;
}

FCalendarTime FLinuxPlatformFile::GetTimeStamp(const TCHAR* Filename)
{
	struct stat Status;
	if (StatAtLocations(Filename, Status) == 0)
	{
		return FCalendarTime();
	}
	// Whole seconds only, matching what SetTimeStamp can store. GetStatData keeps the fraction, so
	// its time for the same file may be slightly later.
	return TimeFromUnix(Status.st_mtim.tv_sec, 0);
}

// Changes the copy in Library or, failing that, the one in Documents; when neither exists it does
// nothing and reports nothing.
void FLinuxPlatformFile::SetTimeStamp(const TCHAR* Filename, FCalendarTime DateTime)
{
	FString Path = LocationPath(Filename, 2);
	struct stat Status;
	if (!StatPath(Path, Status))
	{
		Path = LocationPath(Filename, 3);
		if (!StatPath(Path, Status))
		{
			return;
		}
	}
	utimbuf Times;
	// utime sets both times at once, so the access time is handed back to keep it, in whole
	// seconds.
	Times.actime = Status.st_atim.tv_sec;
	Times.modtime = static_cast<time_t>((DateTime.GetTicks() - FCalendarTime::UnixEpoch.GetTicks()) / FCalendarTime::TicksPerSecond);
	utime(FWideToUtf8(*Path).Get(), &Times);
}

FCalendarTime FLinuxPlatformFile::GetAccessTimeStamp(const TCHAR* Filename)
{
	struct stat Status;
	if (StatAtLocations(Filename, Status) == 0)
	{
		return FCalendarTime();
	}
	return TimeFromUnix(Status.st_atim.tv_sec, 0);
}

FString FLinuxPlatformFile::GetFilenameOnDisk(const TCHAR* Filename)
{
	return FString(Filename);
}

FFileHandle* FLinuxPlatformFile::OpenRead(const TCHAR* Filename, bool bAllowWrite)
{
	// Reads never write, whatever the caller allows.
	(void)bAllowWrite;
	for (int32 Location = 1; Location <= 3; ++Location)
	{
		// OpenManaged answers null for a location it can't open, which moves the search on. The
		// caller owns the handle returned.
		if (FLinuxFileHandle* Handle = FLinuxFileHandle::OpenManaged(LocationPath(Filename, Location)))
		{
			return Handle;
		}
	}
	return nullptr;
}

FFileHandle* FLinuxPlatformFile::OpenWrite(const TCHAR* Filename, bool bAppend, bool bAllowRead)
{
	// The file is created if missing, but its parent directory is not. Without O_APPEND, appending
	// is just a starting position: the seek below goes to the end once, and a later Seek by the
	// caller moves where writes land.
	const int Flags = O_CREAT | (bAllowRead ? O_RDWR : O_WRONLY) | (bAppend ? 0 : O_TRUNC);
	FLinuxFileHandle* Handle = OpenUnmanaged(LocationPath(Filename, 0), Flags, S_IRUSR | S_IWUSR);
	if (Handle)
	{
		if (bAppend)
		{
			Handle->SeekFromEnd(0);
		}
		else
		{
			Handle->Truncate(0);
		}
	}
	return Handle;
}

bool FLinuxPlatformFile::DirectoryExists(const TCHAR* Directory)
{
	struct stat Status;
	return StatAtLocations(Directory, Status) != 0 && S_ISDIR(Status.st_mode);
}

bool FLinuxPlatformFile::CreateDirectory(const TCHAR* Directory)
{
	return MakeDirectoryTree(LocationPath(Directory, 0));
}

bool FLinuxPlatformFile::DeleteDirectory(const TCHAR* Directory)
{
	const FString InLibrary = LocationPath(Directory, 2);
	const FString InDocuments = LocationPath(Directory, 3);
	// rmdir removes only empty directories, so one with contents stays and counts as a failure.
	const bool bLibrary = !InLibrary.IsEmpty() && rmdir(FWideToUtf8(*InLibrary).Get()) == 0;
	const bool bDocuments = !InDocuments.IsEmpty() && rmdir(FWideToUtf8(*InDocuments).Get()) == 0;
	return bLibrary || bDocuments;
}

FFileStatData FLinuxPlatformFile::GetStatData(const TCHAR* FilenameOrDirectory)
{
	struct stat Status;
	if (StatAtLocations(FilenameOrDirectory, Status) == 0)
	{
		return FFileStatData();
	}
	return StatDataFrom(Status);
}

bool FLinuxPlatformFile::IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor)
{
	return IterateEntries(Directory, &Visitor, nullptr);
}

bool FLinuxPlatformFile::IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor)
{
	return IterateEntries(Directory, nullptr, &Visitor);
}

// The shared walk behind both public iterators, which pass exactly one visitor. It lists the first
// location that opens and does not merge in the others. Visitors receive the caller's directory
// joined with the entry name, not the path on disk.
bool FLinuxPlatformFile::IterateEntries(const TCHAR* Directory, FDirectoryVisitor* Visitor, FDirectoryStatVisitor* StatVisitor)
{
	FString DirectoryCopy(Directory);
	if (StatVisitor)
	{
		DirectoryCopy.ReplaceCharInPlace(u'\\', u'/');
	}
	// An empty directory names the bundle itself, at every location.
	const bool bBundle = DirectoryCopy.IsEmpty();
	DIR* Listing = nullptr;
	FString Opened;
	// The loop ends as soon as a listing opens, so Opened still names the directory being listed;
	// the entry checks below build on it.
	for (int32 Location = 1; Location <= 3 && !Listing; ++Location)
	{
		Opened = bBundle ? Sandbox.GetBundleDirectory() : LocationPath(*DirectoryCopy, Location);
		if (!Opened.IsEmpty())
		{
			Listing = opendir(FWideToUtf8(*Opened).Get());
		}
	}
	if (!Listing)
	{
		return false;
	}

	bool bResult = true;
	while (const dirent* Entry = readdir(Listing))
	{
		const char* Name = Entry->d_name;
		// Skips just "." and ".."; other names with a leading dot, such as ".config", are visited.
		if ((Name[0] == '.' && Name[1] == 0) || (Name[0] == '.' && Name[1] == '.' && Name[2] == 0))
		{
			continue;
		}
		const FString EntryName = Utf8ToFString(Name);
		FString FullPath = DirectoryCopy;
		FullPath.AppendPathPart(*EntryName, EntryName.Len());
		if (Visitor)
		{
			bool bIsDirectory = Entry->d_type == DT_DIR;
			if (Entry->d_type == DT_UNKNOWN)
			{
				// Some file systems leave the type to a stat of the entry.
				struct stat Status;
				FString OnDisk = Opened;
				OnDisk.AppendPathPart(*EntryName, EntryName.Len());
				bIsDirectory = StatPath(OnDisk, Status) && S_ISDIR(Status.st_mode);
			}
			bResult = Visitor->Visit(*FullPath, bIsDirectory);
			continue;
		}
		struct stat Status;
		bool bFound;
		// Bundle entries are checked where they were listed, because StatAtLocations would look
		// for the bare name in the sandbox locations instead.
		if (bBundle)
		{
			FString OnDisk = Opened;
			OnDisk.AppendPathPart(*EntryName, EntryName.Len());
			bFound = StatPath(OnDisk, Status);
		}
		else
		{
			bFound = StatAtLocations(*FullPath, Status) != 0;
		}
		// An entry that vanished since it was listed, or a dangling link, is passed over without a
		// visit.
		if (bFound)
		{
			bResult = StatVisitor->Visit(*FullPath, StatDataFrom(Status));
		}
	}
	closedir(Listing);
	return bResult;
}

FMappedFileHandle* FLinuxPlatformFile::OpenMapped(const TCHAR* Filename)
{
	for (int32 Location = 1; Location <= 3; ++Location)
	{
		const FString Path = LocationPath(Filename, Location);
		const int Descriptor = FLinuxFileHandle::OpenPath(Path, O_RDONLY);
		if (Descriptor < 0)
		{
			continue;
		}
		struct stat Status;
		if (fstat(Descriptor, &Status) != 0)
		{
			close(Descriptor);
			return nullptr;
		}
		// The handle takes over the descriptor and closes it when deleted. The size is the one at
		// opening, and MapRegion keeps to it even if the file grows later.
		return new FLinuxMappedFileHandle(Descriptor, static_cast<int64>(Status.st_size), Path);
	}
	return nullptr;
}

FString FLinuxPlatformFile::ToExternalReadPath(const TCHAR* Filename)
{
	const FString ReadPath = LocationPath(Filename, 1);
	struct stat Status;
	// A file absent from the read location gets its write path, with no check that anything exists
	// there.
	return StatPath(ReadPath, Status) ? ReadPath : ToExternalWritePath(Filename);
}

FString FLinuxPlatformFile::ToExternalWritePath(const TCHAR* Filename)
{
	const FString Normalized = NormalizeFilePath(Filename);
	return ConvertToPlatformPath(*Normalized, true, GetUseDocumentsForWrite());
}

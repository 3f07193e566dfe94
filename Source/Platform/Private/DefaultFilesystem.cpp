#include "Platform/Filesystem.h"

#include "HAL/FileHandle.h"
#include "HAL/FileManager.h"
#include "Misc/Paths.h"
#include "Platform/PlatformOptions.h"

namespace Zelk::Farlink
{
bool FDefaultFilesystem::FileExists(const FString& Path)
{
	return FPlatformFile::GetPhysical().FileExists(*Path);
}

bool FDefaultFilesystem::CreateEmptyFile(const FString& Path)
{
	FPlatformFile& File = FPlatformFile::GetPhysical();
	const FString Directory = FPaths::GetPath(Path);
	if (!Directory.IsEmpty() && !File.DirectoryExists(*Directory))
	{
		File.CreateDirectoryTree(*Directory);
	}
	// Neither appending nor readable: opening for writing is what truncates an existing file.
	FFileHandle* const Handle = File.OpenWrite(*Path, /*bAppend=*/false, /*bAllowRead=*/false);
	if (!Handle)
	{
		return false;
	}
	delete Handle;
	return true;
}

bool FDefaultFilesystem::DeleteFile(const FString& Path)
{
	FPlatformFile& File = FPlatformFile::GetPhysical();
	if (!File.FileExists(*Path))
	{
		return true;
	}
	File.SetReadOnly(*Path, false);
	return File.DeleteFile(*Path);
}

std::unique_ptr<FArchive> FDefaultFilesystem::OpenReader(const FString& Path)
{
	return std::unique_ptr<FArchive>(FFileManager::Get().CreateFileReader(*Path, 0));
}

std::unique_ptr<FArchive> FDefaultFilesystem::OpenWriter(const FString& Path)
{
	return std::unique_ptr<FArchive>(FFileManager::Get().CreateFileWriter(*Path, EFileWrite::EvenIfReadOnly));
}

bool FDefaultFilesystem::MakeDirectory(const FString& Path)
{
	return FFileManager::Get().MakeDirectory(*Path, /*bTree=*/true);
}

bool FDefaultFilesystem::DirectoryExists(const FString& Path)
{
	return FFileManager::Get().DirectoryExists(*Path);
}

bool FDefaultFilesystem::Move(const FString& DestinationPath, const FString& SourcePath)
{
	return FFileManager::Get().Move(*DestinationPath, *SourcePath, /*bReplace=*/true);
}

bool FDefaultFilesystem::IsRelative(const FString& Path) const
{
	// The cache directory's rule, so that a path the options refuse is never taken literally here.
	return !IsAbsolutePath(Path);
}

bool FDefaultFilesystem::IterateDirectory(const FString& Path, FDirectoryVisitor& Visitor)
{
	return FFileManager::Get().IterateDirectory(*Path, Visitor);
}

bool FDefaultFilesystem::VisitFilesRecursively(const FString& Path, FDirectoryVisitor& Visitor)
{
	// The listing reports an entry's own type: a link is not a directory, so the walk never follows one.
	// The walk itself answers true for a directory it could not open.
	return DirectoryExists(Path) && FFileManager::Get().IterateDirectoryRecursively(*Path, Visitor);
}
} // namespace Zelk::Farlink

// The platform's file access: what the storage and voice components use for their cache files and
// directories (existence tests, empty files, readers and writers, moves, directory walks). The
// platform embeds one FDefaultFilesystem and hands out a reference to it for its whole life; it
// keeps no state, so any thread may call. Paths go to the core's physical platform file and file
// manager unchanged, which place them in the library's sandbox. Failures are results (false or
// null); nothing here logs beyond what the file manager logs.
#pragma once

#include "CoreTypes.h"
#include "HAL/PlatformFile.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

#include <memory>

namespace Zelk::Farlink
{
// The companion of the file access for directories that a platform defines by itself. No caller
// asks for one on this platform.
class ISpecialDirectories
{
public:
	virtual ~ISpecialDirectories() = default;
	// Empty on this platform.
	virtual FString GetUserDirectory() const = 0;
};

class IFilesystem
{
public:
	virtual ~IFilesystem() = default;

	virtual ISpecialDirectories& GetSpecialDirectories() = 0;
	// A regular file (a directory is not one).
	virtual bool FileExists(const FString& Path) = 0;
	// Makes the file's directory with its missing parents when needed, then creates the file or
	// truncates it to zero bytes.
	virtual bool CreateEmptyFile(const FString& Path) = 0;
	// True when the file is gone afterwards, a missing one included; a read-only file is deleted too.
	virtual bool DeleteFile(const FString& Path) = 0;
	// The caller owns the archive; null when the file cannot be opened.
	virtual std::unique_ptr<FArchive> OpenReader(const FString& Path) = 0;
	// Creates or truncates the file (clearing its read-only flag first) and makes its directory
	// when needed; null when it cannot be opened.
	virtual std::unique_ptr<FArchive> OpenWriter(const FString& Path) = 0;
	// Makes the directory with every missing parent; true when it exists afterwards.
	virtual bool MakeDirectory(const FString& Path) = 0;
	virtual bool DirectoryExists(const FString& Path) = 0;
	// Replaces an existing destination and makes the destination's directory; a failing move is
	// retried (blocking the caller for up to a few seconds) before it gives up.
	virtual bool Move(const FString& DestinationPath, const FString& SourcePath) = 0;
	// Whether the text has at least one character.
	virtual bool IsSet(const FString& Text) const = 0;
	// Only a path from the root ("/...") is absolute; an empty path and one that starts with "~"
	// (which nothing here expands) are relative.
	virtual bool IsRelative(const FString& Path) const = 0;
	// Offers the visitor every entry of the directory; false when the directory cannot be opened.
	virtual bool IterateDirectory(const FString& Path, FDirectoryVisitor& Visitor) = 0;
	// Offers the visitor every entry below the directory, level by level, until it answers false. A
	// symbolic link is offered as a file and never descended through, so a walk that deletes what it
	// finds stays inside the tree. False when the directory cannot be opened.
	virtual bool VisitFilesRecursively(const FString& Path, FDirectoryVisitor& Visitor) = 0;
};

class FDefaultSpecialDirectories final : public ISpecialDirectories
{
public:
	FString GetUserDirectory() const override { return FString(); }
};

class FDefaultFilesystem final : public IFilesystem
{
public:
	ISpecialDirectories& GetSpecialDirectories() override { return SpecialDirectories; }
	bool FileExists(const FString& Path) override;
	bool CreateEmptyFile(const FString& Path) override;
	bool DeleteFile(const FString& Path) override;
	std::unique_ptr<FArchive> OpenReader(const FString& Path) override;
	std::unique_ptr<FArchive> OpenWriter(const FString& Path) override;
	bool MakeDirectory(const FString& Path) override;
	bool DirectoryExists(const FString& Path) override;
	bool Move(const FString& DestinationPath, const FString& SourcePath) override;
	bool IsSet(const FString& Text) const override { return !Text.IsEmpty(); }
	bool IsRelative(const FString& Path) const override;
	bool IterateDirectory(const FString& Path, FDirectoryVisitor& Visitor) override;
	bool VisitFilesRecursively(const FString& Path, FDirectoryVisitor& Visitor) override;

private:
	FDefaultSpecialDirectories SpecialDirectories;
};
} // namespace Zelk::Farlink

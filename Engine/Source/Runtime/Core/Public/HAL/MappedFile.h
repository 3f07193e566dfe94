// Read-only memory mappings of files. A mapped-file handle keeps the file open; each region it
// maps is a separate read-only, private view that the caller deletes when done. Every region must
// be deleted before its handle. One thread at a time per handle and region.
#pragma once

#include "CoreTypes.h"

#include <cstdint>

class FMappedFileRegion
{
public:
	virtual ~FMappedFileRegion() = default;

	const uint8* GetMappedPtr() const { return MappedPtr; }
	int64 GetMappedSize() const { return MappedSize; }

	// Touches one byte of every 4096, so the pages are read in before they are needed.
	virtual void Preload();

protected:
	FMappedFileRegion(const uint8* InMappedPtr, int64 InMappedSize)
		: MappedPtr(InMappedPtr)
		, MappedSize(InMappedSize)
	{
	}

private:
	const uint8* MappedPtr;
	int64 MappedSize;
};

class FMappedFileHandle
{
public:
	virtual ~FMappedFileHandle() = default;

	// The bytes from Offset, at most BytesToMap of them and never past the end of the file; null
	// when the range lies outside the file or the system refuses the mapping.
	virtual FMappedFileRegion* MapRegion(int64 Offset = 0, int64 BytesToMap = INT64_MAX) = 0;

	int64 GetFileSize() const { return FileSize; }

protected:
	explicit FMappedFileHandle(int64 InFileSize)
		: FileSize(InFileSize)
	{
	}

private:
	int64 FileSize;
};

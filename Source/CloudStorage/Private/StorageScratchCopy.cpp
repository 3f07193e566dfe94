#include "CloudStorage/StorageScratchCopy.h"

#include "Platform/Filesystem.h"

#include <algorithm>

namespace Zelk::Farlink
{
bool FStorageScratchCopy::Open(IFilesystem& Files, const FString& InPath)
{
	Path = InPath;
	BytesWritten = 0;
	Writer = Path.IsEmpty() ? nullptr : Files.OpenWriter(Path);
	if (Writer && Writer->IsError())
	{
		Writer.reset();
	}
	return Writer != nullptr;
}

bool FStorageScratchCopy::Append(const uint8* Data, int64 Count)
{
	if (!Writer)
	{
		return false;
	}
	Writer->Serialize(const_cast<uint8*>(Data), Count);
	BytesWritten += Count;
	return !Writer->IsError();
}

bool FStorageScratchCopy::AppendContentUpTo(const TArray<uint8>& Content, int64 Count, bool& bOutShort)
{
	bOutShort = Content.Num() < Count;
	const int64 Readable = std::min<int64>(Count, Content.Num());
	if (!Writer || Readable <= BytesWritten)
	{
		return true;
	}
	return Append(Content.GetData() + BytesWritten, Readable - BytesWritten);
}

bool FStorageScratchCopy::Restart(IFilesystem& Files)
{
	Writer.reset();
	return Open(Files, Path);
}

void FStorageScratchCopy::Close()
{
	if (Writer)
	{
		// Closed without an fsync: the copy becomes a cache file that every read checks against the
		// backend's hash (and its container's tag) before using it, so a copy that a crash cut short
		// is downloaded again; an fsync of a large download held the ticking thread for tens of
		// milliseconds, and for seconds while the disk was busy.
		Writer->Close();
		Writer.reset();
	}
}
} // namespace Zelk::Farlink

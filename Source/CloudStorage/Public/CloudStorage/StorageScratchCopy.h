// The scratch copy a storage download writes while its response arrives: the streamed body's pieces
// as they come, or the body kept whole by the HTTP layer as far as it has arrived, and a fresh,
// empty copy for each retried attempt, whose body starts again at its first byte (the stored object
// may have changed between attempts: two versions are never mixed). The download task that owns it
// moves the finished copy into the cache or deletes it. Ticking thread only.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

#include <memory>

namespace Zelk::Farlink
{
class IFilesystem;

class FStorageScratchCopy
{
public:
	// Creates or truncates the copy at Path; false when it cannot be opened.
	bool Open(IFilesystem& Files, const FString& Path);
	// The next piece of a streamed body; false when the copy is closed or refused the bytes.
	bool Append(const uint8* Data, int64 Count);
	// The bytes of a body kept whole from those written so far up to Count, as far as Content holds
	// them; false when the copy refused them. bOutShort tells whether Content held fewer than Count.
	// A closed copy takes nothing and answers true.
	bool AppendContentUpTo(const TArray<uint8>& Content, int64 Count, bool& bOutShort);
	// Opens the copy afresh and empty for a retried attempt; false when it cannot be opened.
	bool Restart(IFilesystem& Files);
	// Writes what the copy still buffers and closes it, without waiting for the disk; the file stays.
	void Close();

	// Open and not in error.
	bool IsOpen() const { return Writer && !Writer->IsError(); }
	int64 GetBytesWritten() const { return BytesWritten; }
	const FString& GetPath() const { return Path; }

private:
	std::unique_ptr<FArchive> Writer;
	FString Path;
	int64 BytesWritten = 0;
};
} // namespace Zelk::Farlink

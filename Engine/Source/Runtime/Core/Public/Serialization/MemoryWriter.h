// FMemoryWriter: a saving archive that writes into a byte array it does not own, growing the array
// as it goes. The array must outlive the writer. Writing at an offset past the end fills the gap with
// zero bytes. The array is limited to 2 GiB: a write that would reach it logs a Fatal line, fails
// the archive and writes nothing.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "Serialization/MemoryArchive.h"

class FMemoryWriter : public FMemoryArchive
{
public:
	// With bSetOffset the writer appends after the array's current bytes; otherwise it starts at 0
	// and overwrites. The archive name is printed by the size-limit message.
	explicit FMemoryWriter(TArray<uint8>& InBytes, bool bIsPersistent = false, bool bSetOffset = false,
		FInternedName InArchiveName = FInternedName());

	FString GetArchiveName() const override;
	int64 TotalSize() override { return Bytes.Num(); }
	void Serialize(void* Data, int64 Length) override;

private:
	TArray<uint8>& Bytes;
	FInternedName ArchiveName;
};

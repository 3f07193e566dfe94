// FMemoryReader: a loading archive over a byte array it does not own (the array must outlive the
// reader and stay unchanged while it reads). A read that asks for more bytes than remain before
// TotalSize (the array's size, or the size limit when that is lower) fails the archive and copies
// nothing; once failed, reads do nothing.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Serialization/MemoryArchive.h"

#include <cstdint>

class FMemoryReader : public FMemoryArchive
{
public:
	explicit FMemoryReader(const TArray<uint8>& InBytes, bool bIsPersistent = false);

	FString GetArchiveName() const override;
	int64 TotalSize() override { return SizeLimit < Bytes.Num() ? SizeLimit : Bytes.Num(); }
	void Serialize(void* Data, int64 Length) override;

	// Reads stop at Limit bytes even when the array holds more.
	void SetSizeLimit(int64 Limit) { SizeLimit = Limit; }

private:
	const TArray<uint8>& Bytes;
	int64 SizeLimit = INT64_MAX;
};

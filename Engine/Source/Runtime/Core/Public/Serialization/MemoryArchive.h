// FMemoryArchive: the base of the archives over a byte array in memory (MemoryWriter.h,
// MemoryReader.h). It keeps the offset in the array and stores names as their text, so names
// survive the trip through bytes: a loaded name is interned again (found or added).
#pragma once

#include "CoreTypes.h"
#include "Serialization/Archive.h"

class FMemoryArchive : public FArchive
{
public:
	FString GetArchiveName() const override;
	int64 Tell() override { return Offset; }
	void Seek(int64 Position) override { Offset = Position; }
	// Saves the name's text as a string; loads a string and interns it.
	void SerializeName(FInternedName& Name) override;

protected:
	FMemoryArchive() = default;

	int64 Offset = 0;
};

// FBinaryArchiveFormatter: the binary form of structured serialisation over an archive. Structure
// (records, fields, arrays) leaves no trace in a binary stream, so each value simply goes through
// the archive's operator for its type, 8- to 64-bit values trying the archive's fast-path window
// first. Used for the duration of one operation, on the archive's thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

class FBinaryArchiveFormatter
{
public:
	explicit FBinaryArchiveFormatter(FArchive& InArchive)
		: Archive(InArchive)
	{
	}

	FArchive& GetUnderlyingArchive() { return Archive; }

	void Serialize(uint8& Value) { SerializeFixed(Value); }
	void Serialize(int8& Value) { SerializeFixed(Value); }
	void Serialize(uint16& Value) { SerializeFixed(Value); }
	void Serialize(int16& Value) { SerializeFixed(Value); }
	void Serialize(uint32& Value) { SerializeFixed(Value); }
	void Serialize(int32& Value) { SerializeFixed(Value); }
	void Serialize(uint64& Value) { SerializeFixed(Value); }
	void Serialize(int64& Value) { SerializeFixed(Value); }
	// A 32-bit integer; see the bool operator of Archive.h.
	void Serialize(bool& Value) { Archive << Value; }
	void Serialize(FString& Value) { SerializeString(Archive, Value); }
	void Serialize(TArray<uint8>& Value);
	void Serialize(void* Data, int64 Length) { Archive.Serialize(Data, Length); }

private:
	FArchive& Archive;

	template <typename IntegerType>
	void SerializeFixed(IntegerType& Value)
	{
		if (!Archive.TryFastPathRead(&Value, sizeof(Value)))
		{
			Archive << Value;
		}
	}
};

/*
 * Serialises to and from a byte array held in memory. The writer grows the array as its offset
 * advances, while the reader copies out and refuses to pass the end. Both keep a reference to the
 * caller's array, which must outlive them.
 */
#include "Serialization/MemoryArchive.h"

#include "Logging/CoreLogChannels.h"
#include "Serialization/ArchiveLog.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <cstring>

namespace
{
// The array's count is a signed 32-bit number.
constexpr int64 MaxWriterBytes = 0x7FFFFFFF;
} // namespace

FString FMemoryArchive::GetArchiveName() const
{
	return FString(u"FMemoryArchive");
}

// Names travel as text, so the stream does not depend on this process's name table.
void FMemoryArchive::SerializeName(FInternedName& Name)
{
	if (IsLoading())
	{
		FString Text;
		SerializeString(*this, Text);
		// After a failed load the caller's name keeps its old value.
		if (!IsError())
		{
			Name = FInternedName::FromWide(*Text, EInternMode::FindOrAdd);
		}
		return;
	}
	FString Text = Name.ToString();
	SerializeString(*this, Text);
}

FMemoryWriter::FMemoryWriter(TArray<uint8>& InBytes, bool bIsPersistent, bool bSetOffset, FInternedName InArchiveName)
	: Bytes(InBytes)
	, ArchiveName(InArchiveName)
{
	SetIsSaving(true);
	SetIsPersistent(bIsPersistent);
	if (bSetOffset)
	{
		// Starting at the current end appends instead of overwriting from the front.
		Offset = Bytes.Num();
	}
}

FString FMemoryWriter::GetArchiveName() const
{
	return FString(u"FMemoryWriter");
}

void FMemoryWriter::Serialize(void* Data, int64 Length)
{
	if (Length <= 0)
	{
		return;
	}
	if (Offset < 0)
	{
		SetError();
		return;
	}
	// Checked before the array grows: past this size its count would overflow.
	if (Length >= MaxWriterBytes - Offset)
	{
		QNV_LOG(LogSerialization, Fatal, ArchiveLogText::MemoryWriterTooLarge, *ArchiveName.ToString());
		SetError();
		return;
	}
	const int32 End = static_cast<int32>(Offset + Length);
	if (End > Bytes.Num())
	{
		const int32 OldNum = Bytes.Num();
		// With 6 bytes held, Offset 10 and Length 4, the array grows to 14 and bytes 6 to 9 are
		// zeroed.
		Bytes.AddUninitialized(End - OldNum);
		if (Offset > OldNum)
		{
			// A gap left by a seek past the end is zeros, not whatever the new block held.
			std::memset(Bytes.GetData() + OldNum, 0, static_cast<SIZE_T>(Offset - OldNum));
		}
	}
	std::memcpy(Bytes.GetData() + Offset, Data, static_cast<SIZE_T>(Length));
	Offset += Length;
}

FMemoryReader::FMemoryReader(const TArray<uint8>& InBytes, bool bIsPersistent)
	: Bytes(InBytes)
{
	SetIsLoading(true);
	if (bIsPersistent)
	{
		SetIsPersistent(true);
	}
}

FString FMemoryReader::GetArchiveName() const
{
	return FString(u"FMemoryReader");
}

void FMemoryReader::Serialize(void* Data, int64 Length)
{
	// Once an error is set, reads leave the destination untouched.
	if (Length == 0 || IsError())
	{
		return;
	}
	// Subtracting from the total avoids overflow in Offset + Length.
	if (Length < 0 || Offset < 0 || TotalSize() - Offset < Length)
	{
		SetError();
		return;
	}
	std::memcpy(Data, Bytes.GetData() + Offset, static_cast<SIZE_T>(Length));
	Offset += Length;
}

/*
 * Supplies the behaviour archives share: version state, custom versions, the chain of properties
 * being serialized, bit and packed-integer encoding, count checks and error flags. Bytes move
 * through Serialize, and the same call reads or writes depending on IsLoading. Custom versions are
 * filled in only when first asked for after a reset. Failures are recorded as flags along a chain
 * of linked archives, so loading code has to test IsError before relying on what it read.
 */
#include "Serialization/Archive.h"

#include "Misc/GlobalId.h"

namespace
{
constexpr int32 DefaultFileVersion = 522;
constexpr int32 DefaultExtraVersionA = 17;
// A packed 32-bit value never needs more than five groups of 7 bits.
constexpr int32 MaxPackedBytes = 5;
} // namespace

FArchive::FArchive()
	: ActiveFastPathBuffer(&InlineFastPathBuffer)
{
	// Reset writes through ActiveFastPathBuffer, which the initializer list must therefore have
	// set already.
	Reset();
}

FArchive::~FArchive()
{
	delete CustomVersions;
	FreePropertyChain();
}

FString FArchive::GetArchiveName() const
{
	return FString(u"FArchive");
}

// A position of -1 means unknown and never counts as the end.
bool FArchive::AtEnd()
{
	const int64 Position = Tell();
	return Position != -1 && Position >= TotalSize();
}

void FArchive::Reset()
{
	*ActiveFastPathBuffer = FFastPathWindow();
	FileVersion = DefaultFileVersion;
	VendorVersion = 0;
	EngineVersion = FCoreBuildVersion::Current();
	ExtraVersionA = DefaultExtraVersionA;
	ExtraVersionB = 0;
	Flags &= EArchiveFlags::KeptByReset;
	MaxElementCount = 0;
	CurrentProperty = nullptr;
	FreePropertyChain();
	ResetCustomVersions();
}

FCustomVersionContainer& FArchive::GetCustomVersions()
{
	if (!CustomVersions)
	{
		CustomVersions = new FCustomVersionContainer;
	}
	// A reset only marks the container; the refill waits until here, so it follows the direction
	// the archive has at first use. Loading starts from the registered versions, saving from an
	// empty set.
	if (bCustomVersionsAreReset)
	{
		bCustomVersionsAreReset = false;
		if (IsLoading())
		{
			*CustomVersions = FCustomVersionRegistry::GetRegistered();
		}
		else
		{
			CustomVersions->Empty();
		}
	}
	return *CustomVersions;
}

void FArchive::SetCustomVersions(const FCustomVersionContainer& Versions)
{
	if (!CustomVersions)
	{
		CustomVersions = new FCustomVersionContainer(Versions);
	}
	else if (CustomVersions != &Versions)
	{
		*CustomVersions = Versions;
	}
	// Without this, the next GetCustomVersions would overwrite the versions just set.
	bCustomVersionsAreReset = false;
}

// Gives -1 for a key without an entry. A loading archive that was given no versions answers with
// the registered ones.
int32 FArchive::GetCustomVersion(const FGlobalId& Key)
{
	const FCustomVersion* Entry = GetCustomVersions().Find(Key);
	return Entry ? Entry->Version : -1;
}

// Acts only when saving. A key that is not registered adds no entry.
void FArchive::DeclareCustomVersion(const FGlobalId& Key)
{
	if (IsLoading() || Key == FCustomVersionRegistry::UnusedKey)
	{
		return;
	}
	FCustomVersion Registered;
	if (!FCustomVersionRegistry::Find(Key, Registered))
	{
		return;
	}
	GetCustomVersions().SetVersion(Key, Registered.Version, Registered.FriendlyName);
}

// Copies the chain, so the caller keeps ownership of its own. A null or empty chain frees the
// current one, and Override, when given, wins over the top of the chain.
void FArchive::SetPropertyChain(const FArchivePropertyChain* Chain, FProperty* Override)
{
	if (Chain && Chain->Num() > 0)
	{
		if (!PropertyChain)
		{
			PropertyChain = new FArchivePropertyChain(*Chain);
		}
		else if (PropertyChain != Chain)
		{
			*PropertyChain = *Chain;
		}
	}
	else
	{
		FreePropertyChain();
	}
	CurrentProperty = Override ? Override : (PropertyChain ? PropertyChain->Top() : nullptr);
}

void FArchive::PushProperty(FProperty* Property, bool /*bFlag*/)
{
	if (!Property)
	{
		return;
	}
	if (!PropertyChain)
	{
		PropertyChain = new FArchivePropertyChain;
	}
	PropertyChain->Push(Property);
	CurrentProperty = Property;
}

void FArchive::PopProperty(FProperty* /*Property*/, bool bFlag)
{
	if (!bFlag || !PropertyChain)
	{
		return;
	}
	PropertyChain->Pop();
	CurrentProperty = PropertyChain->Top();
}

// Leaves CurrentProperty alone; Reset and SetPropertyChain assign it themselves.
void FArchive::FreePropertyChain()
{
	delete PropertyChain;
	PropertyChain = nullptr;
}

void FArchive::SerializeBits(void* Data, int64 LengthInBits)
{
	// Rounds up to whole bytes, then clears the unused high bits after a load. For 13 bits, 2
	// bytes are read and the second is masked with 0x1F, keeping its low 5 bits.
	Serialize(Data, (LengthInBits + 7) / 8);
	if (IsLoading() && (LengthInBits & 7) != 0)
	{
		uint8* Last = static_cast<uint8*>(Data) + LengthInBits / 8;
		*Last &= static_cast<uint8>((1u << (LengthInBits & 7)) - 1);
	}
}

void FArchive::SerializeInt(uint32& Value, uint32 /*Max*/)
{
	*this << Value;
}

// Each byte holds 7 bits of the value above a low bit that says whether another byte follows,
// lowest group first. 300 splits into 44 and 2 and is written as 89, 4; loading gives 44 + (2 <<
// 7) = 300. Zero still takes one byte.
void FArchive::SerializePackedInt(uint32& Value)
{
	if (IsLoading())
	{
		uint32 Result = 0;
		for (int32 Index = 0; Index < MaxPackedBytes; ++Index)
		{
			uint8 Byte = 0;
			Serialize(&Byte, 1);
			// On an error the groups read so far become the value, so the caller must check the
			// archive.
			if (IsError())
			{
				break;
			}
			Result += static_cast<uint32>(Byte >> 1) << (7 * Index);
			if ((Byte & 1) == 0)
			{
				break;
			}
		}
		Value = Result;
		return;
	}

	uint8 Bytes[MaxPackedBytes];
	int64 Count = 0;
	uint32 Remaining = Value;
	do
	{
		const uint8 Group = static_cast<uint8>(Remaining & 0x7F);
		Remaining >>= 7;
		Bytes[Count++] = static_cast<uint8>((Group << 1) | (Remaining != 0 ? 1 : 0));
	} while (Remaining != 0);
	Serialize(Bytes, Count);
}

// Starts at the innermost archive and follows NextInChain to its end, so the archives linked there
// all show the same failure.
void FArchive::MarkChain(uint32 Bits)
{
	for (FArchive* Archive = &GetInnermostArchive(); Archive; Archive = Archive->NextInChain)
	{
		Archive->Flags |= Bits;
	}
}

void FArchive::SetError()
{
	MarkChain(EArchiveFlags::Error);
}

void FArchive::SetCriticalError()
{
	MarkChain(EArchiveFlags::Error | EArchiveFlags::CriticalError);
}

// Returns -1 when size or position is unknown, which differs from 0, meaning nothing is left.
int64 FArchive::GetRemainingBytes()
{
	const int64 Size = TotalSize();
	const int64 Position = Tell();
	if (Size < 0 || Position < 0)
	{
		return -1;
	}
	return Position < Size ? Size - Position : 0;
}

// Meant to run before memory is set aside for a loaded count. With 100 bytes left, 1000 elements
// of at least 4 bytes would need 4000, so the count is refused and the archive marked in error. A
// BoundedLimit or maximum of 0 switches that limit off, and the product is taken in 64 bits so it
// cannot wrap.
bool CheckLoadedCount(FArchive& Ar, int32 Count, int64 MinElementBytes, int32 BoundedLimit)
{
	const int64 MaxCount = Ar.GetMaxElementCount();
	const int64 Remaining = Ar.GetRemainingBytes();
	// Values that may take no bytes give the stream no way to prove their count: each is counted as
	// one byte, and an archive that cannot tell what it still holds takes none of them.
	const bool bUnprovable = MinElementBytes <= 0 && Count > 0 && (Remaining < 0 || Count > Remaining);
	const bool bRefused = Count < 0 || Ar.IsError() || (BoundedLimit != 0 && Ar.AreArraysBounded() && Count > BoundedLimit)
		|| (MaxCount > 0 && Count > MaxCount) || (Remaining >= 0 && static_cast<int64>(Count) * MinElementBytes > Remaining)
		|| bUnprovable;
	if (bRefused)
	{
		Ar.SetError();
	}
	return !bRefused;
}

FArchive& operator<<(FArchive& Ar, bool& Value)
{
	uint32 Word = Value ? 1 : 0;
	if (Ar.TryFastPathRead(&Word, sizeof(Word)))
	{
		Value = Word != 0;
		return Ar;
	}
	Ar << Word;
	if (Ar.IsLoading())
	{
		// A bool travels as a 32-bit word; a word above 1 marks the archive in error, yet Value
		// still becomes true.
		if (Word > 1)
		{
			Ar.SetError();
		}
		Value = Word != 0;
	}
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FString& Value)
{
	SerializeString(Ar, Value);
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FGlobalId& Id)
{
	return Ar << Id.A << Id.B << Id.C << Id.D;
}

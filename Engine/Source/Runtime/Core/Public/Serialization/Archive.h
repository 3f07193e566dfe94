// FArchive: the one serialisation interface of the engine core. An archive either loads (reads) or
// saves (writes) a byte stream, and the same call sequence serves both directions: `Ar << Value`
// reads into Value on a loading archive and writes Value on a saving one.
//
// Stream format: integers are little-endian (the machine's order) unless the archive swaps bytes,
// in which case every 16-, 32- and 64-bit value is byte-reversed on the way through; the caller's
// value is never changed by a save. Errors are never thrown: an archive records them as flag bits
// (IsError, IsCriticalError), operators that meet a set error bit stop, and the caller tests the bit
// when it is done. Loaders never trust a length read from the stream: a count that announces more
// data than the archive still holds (when its size is known) fails the archive before anything is
// allocated.
//
// An archive belongs to one thread at a time and holds no lock. Proxies (ProxyArchive.h) chain
// themselves after the archive they wrap; SetError marks the whole chain.
#pragma once

#include "CoreTypes.h"
#include "Misc/CoreBuildVersion.h"
#include "Serialization/ArchivePropertyChain.h"
#include "Serialization/CustomVersion.h"
#include "String/FString.h"

#include <bit>
#include <cstring>

class FText;
class FProperty;
struct FGlobalId;

// Flag bits of FArchive.
namespace EArchiveFlags
{
inline constexpr uint32 Loading = 1u << 0;
inline constexpr uint32 Saving = 1u << 1;
inline constexpr uint32 ForceWideStrings = 1u << 6;
inline constexpr uint32 Persistent = 1u << 7;
inline constexpr uint32 Error = 1u << 8;
inline constexpr uint32 CriticalError = 1u << 9;
inline constexpr uint32 ByteSwapping = 1u << 13;
// Loading refuses byte arrays announced with more than MaxBoundedByteArray elements and string
// arrays with more than MaxBoundedStringArray.
inline constexpr uint32 BoundedArrays = 1u << 27;
// The bits Reset keeps.
inline constexpr uint32 KeptByReset = 0xE0000000u;

inline constexpr int32 MaxBoundedByteArray = 0x1000000;
inline constexpr int32 MaxBoundedStringArray = 1048576;
} // namespace EArchiveFlags

class FArchive
{
public:
	FArchive();
	virtual ~FArchive();

	FArchive(const FArchive&) = delete;
	FArchive& operator=(const FArchive&) = delete;

	// The archive at the bottom of a proxy chain; this archive for any other.
	virtual FArchive& GetInnermostArchive() { return *this; }
	// Told the used and allocated bytes of containers as they pass; byte-counting archives add them.
	virtual void CountBytes(SIZE_T /*Num*/, SIZE_T /*Max*/) {}
	virtual FString GetArchiveName() const;
	// The position in the stream and the stream's size; -1 when the archive cannot tell.
	virtual int64 Tell() { return -1; }
	virtual int64 TotalSize() { return -1; }
	virtual bool AtEnd();

	// The versions of this archive, created on first use. After ResetCustomVersions the next call
	// refills them: with every registered version on a loading archive, with none on a saving one.
	virtual FCustomVersionContainer& GetCustomVersions();
	virtual void SetCustomVersions(const FCustomVersionContainer& Versions);
	virtual void ResetCustomVersions() { bCustomVersionsAreReset = true; }

	virtual void SetCurrentProperty(FProperty* Property) { CurrentProperty = Property; }
	// Copies a non-empty chain (a null or empty one frees this archive's); the current property
	// becomes Override when given, else the chain's top.
	virtual void SetPropertyChain(const FArchivePropertyChain* Chain, FProperty* Override = nullptr);

	// Back to the state of a new archive: versions at their defaults, flag bits 0 to 28 cleared,
	// no element limit, no property chain, custom versions to be refilled.
	virtual void Reset();

	// Names are not stored by the base archive; memory archives store their text.
	virtual void SerializeName(FInternedName& /*Name*/) {}
	// Localised texts: see the source for what the core's stand-in text supports.
	virtual void SerializeText(FText& Text);

	// Transfers Length raw bytes: reads them into Data or writes them from it.
	virtual void Serialize(void* /*Data*/, int64 /*Length*/) {}
	// Transfers (LengthInBits + 7) / 8 bytes; a load clears the unused high bits of the last byte.
	virtual void SerializeBits(void* Data, int64 LengthInBits);
	// The value as a 32-bit integer; Max is not used by this format.
	virtual void SerializeInt(uint32& Value, uint32 Max);
	// 7 bits per byte from the lowest, bit 0 of each byte set while more bytes follow: 300 is 59 04.
	// A load reads at most 5 bytes and stops when the archive fails.
	virtual void SerializePackedInt(uint32& Value);
	virtual void Seek(int64 /*Position*/) {}

	virtual bool IsProxyOf(FArchive* Other) const { return Other == this; }
	virtual bool Precache(int64 /*Offset*/, int64 /*Size*/) { return true; }
	virtual void FlushCache() {}
	virtual void Flush() {}
	// True unless the error bit is set.
	virtual bool Close() { return !IsError(); }

	// Records the registered version of Key among this saving archive's versions; loading archives,
	// unknown keys and the unused key change nothing.
	virtual void DeclareCustomVersion(const FGlobalId& Key);

	// Pushes a non-null property on the chain and makes it current.
	virtual void PushProperty(FProperty* Property, bool bFlag);
	// With bFlag set, pops the chain and makes the new top (or null) current.
	virtual void PopProperty(FProperty* Property, bool bFlag);

	// Marks the innermost archive and every archive chained after it as failed. Neither logs.
	void SetError();
	void SetCriticalError();

	bool IsLoading() const { return (Flags & EArchiveFlags::Loading) != 0; }
	bool IsSaving() const { return (Flags & EArchiveFlags::Saving) != 0; }
	bool IsPersistent() const { return (Flags & EArchiveFlags::Persistent) != 0; }
	bool IsForcingWideStrings() const { return (Flags & EArchiveFlags::ForceWideStrings) != 0; }
	bool IsByteSwapping() const { return (Flags & EArchiveFlags::ByteSwapping) != 0; }
	bool AreArraysBounded() const { return (Flags & EArchiveFlags::BoundedArrays) != 0; }
	bool IsError() const { return (Flags & EArchiveFlags::Error) != 0; }
	bool IsCriticalError() const { return (Flags & EArchiveFlags::CriticalError) != 0; }
	uint32 GetFlags() const { return Flags; }

	void SetIsLoading(bool bValue) { SetFlag(EArchiveFlags::Loading, bValue); }
	void SetIsSaving(bool bValue) { SetFlag(EArchiveFlags::Saving, bValue); }
	void SetForceWideStrings(bool bValue) { SetFlag(EArchiveFlags::ForceWideStrings, bValue); }
	void SetIsPersistent(bool bValue) { SetFlag(EArchiveFlags::Persistent, bValue); }
	void SetByteSwapping(bool bValue) { SetFlag(EArchiveFlags::ByteSwapping, bValue); }
	void SetBoundedArrays(bool bValue) { SetFlag(EArchiveFlags::BoundedArrays, bValue); }

	// The largest element count a string or array may announce when loading; 0 or less: no limit.
	int64 GetMaxElementCount() const { return MaxElementCount; }
	void SetMaxElementCount(int64 Count) { MaxElementCount = Count; }

	int32 GetFileVersion() const { return FileVersion; }
	int32 GetVendorVersion() const { return VendorVersion; }
	const FCoreBuildVersion& GetEngineVersion() const { return EngineVersion; }
	int32 GetExtraVersionA() const { return ExtraVersionA; }
	int32 GetExtraVersionB() const { return ExtraVersionB; }
	void SetFileVersion(int32 Version) { FileVersion = Version; }
	void SetVendorVersion(int32 Version) { VendorVersion = Version; }
	void SetEngineVersion(const FCoreBuildVersion& Version) { EngineVersion = Version; }
	void SetExtraVersionA(int32 Version) { ExtraVersionA = Version; }
	void SetExtraVersionB(int32 Version) { ExtraVersionB = Version; }

	// The version of Key among GetCustomVersions, or -1.
	int32 GetCustomVersion(const FGlobalId& Key);

	FProperty* GetCurrentProperty() const { return CurrentProperty; }
	// Null when no chain was set or pushed.
	const FArchivePropertyChain* GetPropertyChain() const { return PropertyChain; }

	// The bytes between Tell and TotalSize (0 past the end); -1 when the archive cannot tell its
	// position or size. Loaders check lengths read from the stream against it before allocating.
	int64 GetRemainingBytes();

	// Copies Count bytes from the fast-path window into Out and moves past them, when this loading,
	// non-swapping archive has a window holding that many; false (nothing read) otherwise.
	bool TryFastPathRead(void* Out, int64 Count)
	{
		const uint8* Start = ActiveFastPathBuffer->Start;
		if (Start && ActiveFastPathBuffer->End - Start >= Count && (Flags & (EArchiveFlags::Loading | EArchiveFlags::ByteSwapping)) == EArchiveFlags::Loading)
		{
			std::memcpy(Out, Start, static_cast<SIZE_T>(Count));
			ActiveFastPathBuffer->Start = Start + Count;
			return true;
		}
		return false;
	}

protected:
	// A window of bytes that operators may read directly instead of calling Serialize; a reader
	// that has its data in memory may point it at the bytes still to be read.
	struct FFastPathWindow
	{
		const uint8* Start = nullptr;
		const uint8* End = nullptr;
		const uint8* Base = nullptr;
	};

	void SetFastPathWindow(const uint8* Start, const uint8* End, const uint8* Base)
	{
		InlineFastPathBuffer.Start = Start;
		InlineFastPathBuffer.End = End;
		InlineFastPathBuffer.Base = Base;
	}
	const FFastPathWindow& GetFastPathWindow() const { return *ActiveFastPathBuffer; }

private:
	friend class FProxyArchive;

	FFastPathWindow* ActiveFastPathBuffer;
	FFastPathWindow InlineFastPathBuffer;
	uint32 Flags = 0;
	int64 MaxElementCount = 0;
	int32 FileVersion = 0;
	int32 VendorVersion = 0;
	FCoreBuildVersion EngineVersion;
	int32 ExtraVersionA = 0;
	int32 ExtraVersionB = 0;
	FCustomVersionContainer* CustomVersions = nullptr;
	FProperty* CurrentProperty = nullptr;
	FArchivePropertyChain* PropertyChain = nullptr;
	bool bCustomVersionsAreReset = false;
	FArchive* NextInChain = nullptr;

	void SetFlag(uint32 Bit, bool bValue) { Flags = bValue ? (Flags | Bit) : (Flags & ~Bit); }
	void MarkChain(uint32 Bits);
	void FreePropertyChain();
};

// Integer, floating-point and boolean operators. 8-bit values are one byte; 16-, 32- and 64-bit
// values travel in the machine's order and are byte-reversed when the archive swaps bytes (a saved
// value is reversed in a temporary, so the caller's value is unchanged). A failed load leaves the
// value as it was.
template <typename IntegerType>
constexpr IntegerType ReverseBytes(IntegerType Value)
{
	static_assert(sizeof(IntegerType) == 2 || sizeof(IntegerType) == 4 || sizeof(IntegerType) == 8);
	if constexpr (sizeof(IntegerType) == 2)
	{
		return static_cast<IntegerType>(__builtin_bswap16(static_cast<uint16>(Value)));
	}
	else if constexpr (sizeof(IntegerType) == 4)
	{
		return static_cast<IntegerType>(__builtin_bswap32(static_cast<uint32>(Value)));
	}
	else
	{
		return static_cast<IntegerType>(__builtin_bswap64(static_cast<uint64>(Value)));
	}
}

template <typename IntegerType>
inline void SerializeSwappedInteger(FArchive& Ar, IntegerType& Value)
{
	if (!Ar.IsByteSwapping())
	{
		Ar.Serialize(&Value, sizeof(Value));
	}
	else if (Ar.IsLoading())
	{
		IntegerType Loaded = ReverseBytes(Value);
		Ar.Serialize(&Loaded, sizeof(Loaded));
		Value = ReverseBytes(Loaded);
	}
	else
	{
		IntegerType Swapped = ReverseBytes(Value);
		Ar.Serialize(&Swapped, sizeof(Swapped));
	}
}

inline FArchive& operator<<(FArchive& Ar, uint8& Value)
{
	Ar.Serialize(&Value, 1);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, int8& Value)
{
	Ar.Serialize(&Value, 1);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, uint16& Value)
{
	SerializeSwappedInteger(Ar, Value);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, int16& Value)
{
	SerializeSwappedInteger(Ar, Value);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, uint32& Value)
{
	SerializeSwappedInteger(Ar, Value);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, int32& Value)
{
	SerializeSwappedInteger(Ar, Value);
	return Ar;
}
// 64-bit values are read from the fast-path window when it holds 8 bytes.
inline FArchive& operator<<(FArchive& Ar, uint64& Value)
{
	if (!Ar.TryFastPathRead(&Value, sizeof(Value)))
	{
		SerializeSwappedInteger(Ar, Value);
	}
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, int64& Value)
{
	if (!Ar.TryFastPathRead(&Value, sizeof(Value)))
	{
		SerializeSwappedInteger(Ar, Value);
	}
	return Ar;
}
// Floating-point values travel as the bits of a 32- or 64-bit integer.
inline FArchive& operator<<(FArchive& Ar, float& Value)
{
	uint32 Bits = std::bit_cast<uint32>(Value);
	Ar << Bits;
	Value = std::bit_cast<float>(Bits);
	return Ar;
}
inline FArchive& operator<<(FArchive& Ar, double& Value)
{
	uint64 Bits = std::bit_cast<uint64>(Value);
	Ar << Bits;
	Value = std::bit_cast<double>(Bits);
	return Ar;
}
// A bool travels as a 32-bit integer, 0 or 1. A loaded value above 1 fails the archive (and still
// reads as true); one read from the fast-path window is true for any non-zero value.
FArchive& operator<<(FArchive& Ar, bool& Value);

// Strings in the format of SerializeString.
FArchive& operator<<(FArchive& Ar, FString& Value);
// Names through the archive's SerializeName.
inline FArchive& operator<<(FArchive& Ar, FInternedName& Name)
{
	Ar.SerializeName(Name);
	return Ar;
}
// An id as its words A, B, C, D, each a 32-bit integer.
FArchive& operator<<(FArchive& Ar, FGlobalId& Id);

// Checks an element count that a loading archive has just read from its stream, before anything is
// allocated for it. The count is refused, and the archive failed with SetError, when it is negative,
// when the archive had already failed, when it exceeds BoundedLimit (when not 0) on an archive with
// bounded arrays, when it exceeds the archive's MaxElementCount, or when Count elements of at least
// MinElementBytes each cannot fit in what the archive still holds. Elements that may take no bytes
// (MinElementBytes 0: names on an archive that does not store them) are counted as one byte each,
// and any count of them is refused by an archive that cannot tell its size: otherwise a count of
// 2^31 - 1 would append that many elements from a four-byte stream. Returns whether it may be loaded.
bool CheckLoadedCount(FArchive& Ar, int32 Count, int64 MinElementBytes, int32 BoundedLimit);

// Loads or stores a string.
//
// Format: an int32 SaveNum, then the text. SaveNum 0 is the empty string with nothing after it; a
// positive n is followed by n bytes of 8-bit text, the last a zero byte; a negative -n by n UTF-16
// units (byte-swapped when the archive swaps bytes), the last a zero unit. A save uses 8-bit text
// when every unit is below 128, unless the archive forces wide strings.
//
// A load of SaveNum -2147483648, or of a length above the archive's MaxElementCount or above what
// the archive still holds, fails the archive (SetCriticalError), logs why, and leaves the string
// unchanged. 8-bit bytes of 0x80 and above load as "?"; a UTF-16 text is cut at its first unit
// 0xFFFF. A string whose text could not be read is left empty.
void SerializeString(FArchive& Ar, FString& String);

#include "Hash/Crc32.h"

#include "Hash/ByteLoads.h"

#include <array>

namespace
{
using FCrcTable = std::array<uint32, 256>;

// Table 0 is the byte-at-a-time table of the reflected polynomial; table k advances a byte that
// lies k bytes further back, which lets one step consume eight bytes (slicing by 8). All eight are
// built by the compiler and live in read-only data.
constexpr std::array<FCrcTable, 8> MakeCrcTables()
{
	std::array<FCrcTable, 8> Tables{};
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		uint32 Register = Index;
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			Register = (Register & 1u) != 0 ? (Register >> 1) ^ 0xEDB88320u : Register >> 1;
		}
		Tables[0][Index] = Register;
	}
	for (SIZE_T Slice = 1; Slice < 8; ++Slice)
	{
		for (uint32 Index = 0; Index < 256; ++Index)
		{
			const uint32 Previous = Tables[Slice - 1][Index];
			Tables[Slice][Index] = (Previous >> 8) ^ Tables[0][Previous & 0xFF];
		}
	}
	return Tables;
}

constexpr std::array<FCrcTable, 8> CrcTables = MakeCrcTables();

static_assert(CrcTables[0][1] == 0x77073096u);

inline uint32 CrcByte(uint32 Crc, uint32 Byte)
{
	return CrcTables[0][(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
}

// One UTF-16 unit as the four bytes low, high, 0, 0.
inline uint32 CrcUnit(uint32 Crc, uint32 Unit)
{
	Crc = CrcByte(Crc, Unit & 0xFF);
	Crc = CrcByte(Crc, Unit >> 8);
	Crc = CrcByte(Crc, 0);
	return CrcByte(Crc, 0);
}
} // namespace

uint32 HashWideStringCrc32(const TCHAR* Text, uint32 Seed)
{
	uint32 Crc = ~Seed;
	if (Text != nullptr)
	{
		for (; *Text != 0; ++Text)
		{
			Crc = CrcUnit(Crc, *Text);
		}
	}
	return ~Crc;
}

uint32 HashWideStringCrc32(const TCHAR* Text, int32 Length, uint32 Seed)
{
	uint32 Crc = ~Seed;
	for (int32 Index = 0; Text != nullptr && Index < Length; ++Index)
	{
		Crc = CrcUnit(Crc, Text[Index]);
	}
	return ~Crc;
}

uint32 HashBytesCrc32(const void* Data, int32 Length)
{
	const uint8* Bytes = static_cast<const uint8*>(Data);
	SIZE_T Remaining = Length > 0 ? static_cast<SIZE_T>(Length) : 0;
	uint32 Crc = ~0u;

	for (; Remaining > 0 && (reinterpret_cast<UPTRINT>(Bytes) & 3) != 0; --Remaining, ++Bytes)
	{
		Crc = CrcByte(Crc, *Bytes);
	}
	for (; Remaining >= 8; Remaining -= 8, Bytes += 8)
	{
		const uint32 Low = HashBytes::Load32(Bytes) ^ Crc;
		const uint32 High = HashBytes::Load32(Bytes + 4);
		Crc = CrcTables[7][Low & 0xFF] ^ CrcTables[6][(Low >> 8) & 0xFF] ^ CrcTables[5][(Low >> 16) & 0xFF]
			^ CrcTables[4][Low >> 24] ^ CrcTables[3][High & 0xFF] ^ CrcTables[2][(High >> 8) & 0xFF]
			^ CrcTables[1][(High >> 16) & 0xFF] ^ CrcTables[0][High >> 24];
	}
	for (; Remaining > 0; --Remaining, ++Bytes)
	{
		Crc = CrcByte(Crc, *Bytes);
	}
	return ~Crc;
}

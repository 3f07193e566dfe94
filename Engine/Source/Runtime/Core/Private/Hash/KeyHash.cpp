#include "Hash/KeyHash.h"

#include <array>

namespace
{
// The most-significant-bit-first CRC-32 table of 0x04C11DB7. The walk below shifts its register
// right while the table is the left-shifting one, so the hash is no standard CRC; stored hashes and
// peers depend on exactly this pairing, so neither half may be "corrected".
constexpr std::array<uint32, 256> MakeCaselessTable()
{
	std::array<uint32, 256> Table{};
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		uint32 Register = Index << 24;
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			Register = (Register & 0x80000000u) != 0 ? (Register << 1) ^ 0x04C11DB7u : Register << 1;
		}
		Table[Index] = Register;
	}
	return Table;
}

constexpr std::array<uint32, 256> CaselessTable = MakeCaselessTable();

static_assert(CaselessTable[1] == 0x04C11DB7u && CaselessTable[2] == 0x09823B6Eu && CaselessTable[255] == 0xB1F740B4u);

// The table is linear (the entry of a XOR b is the XOR of the entries), so the two byte steps of a
// unit fold into one step over two lookups that do not wait for each other: with X = Hash ^ Unit,
// the two steps give (Hash >> 16) ^ SecondByteTable[X & 0xFF] ^ CaselessTable[(X >> 8) & 0xFF],
// where SecondByteTable[i] is the entry i after a further step over a zero byte.
constexpr std::array<uint32, 256> MakeSecondByteTable()
{
	std::array<uint32, 256> Table{};
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		Table[Index] = (CaselessTable[Index] >> 8) ^ CaselessTable[CaselessTable[Index] & 0xFF];
	}
	return Table;
}

constexpr std::array<uint32, 256> SecondByteTable = MakeSecondByteTable();
} // namespace

uint32 HashStringCaseless(const TCHAR* Text, int32 Count)
{
	uint32 Hash = 0;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		uint32 Unit = Text[Index];
		if (Unit - u'a' <= static_cast<uint32>(u'z' - u'a'))
		{
			Unit -= 32;
		}
		const uint32 Mixed = Hash ^ Unit;
		Hash = (Hash >> 16) ^ SecondByteTable[Mixed & 0xFF] ^ CaselessTable[(Mixed >> 8) & 0xFF];
	}
	return Hash;
}

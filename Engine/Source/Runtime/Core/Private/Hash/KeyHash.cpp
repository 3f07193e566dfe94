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

// The table is linear (the entry of a XOR b is the XOR of the entries), so steps over several
// bytes fold into one step over independent lookups: ByteTables[K][i] is the entry i followed by K
// further steps over zero bytes. With X = Hash ^ Unit, one unit's two steps give
// (Hash >> 16) ^ ByteTables[1][X & 0xFF] ^ ByteTables[0][(X >> 8) & 0xFF]; four units (eight
// bytes, the register's 32 bits mixed into the first four) take eight lookups that do not wait for
// each other, so a long text costs about a quarter of the dependent steps.
constexpr int32 NumByteTables = 8;

constexpr std::array<std::array<uint32, 256>, NumByteTables> MakeByteTables()
{
	std::array<std::array<uint32, 256>, NumByteTables> Tables{};
	Tables[0] = CaselessTable;
	for (int32 Table = 1; Table < NumByteTables; ++Table)
	{
		for (uint32 Index = 0; Index < 256; ++Index)
		{
			const uint32 Previous = Tables[Table - 1][Index];
			Tables[Table][Index] = (Previous >> 8) ^ CaselessTable[Previous & 0xFF];
		}
	}
	return Tables;
}

constexpr std::array<std::array<uint32, 256>, NumByteTables> ByteTables = MakeByteTables();

inline uint32 FoldAsciiLetter(uint32 Unit)
{
	return Unit - u'a' <= static_cast<uint32>(u'z' - u'a') ? Unit - 32 : Unit;
}
} // namespace

uint32 HashStringCaseless(const TCHAR* Text, int32 Count)
{
	uint32 Hash = 0;
	int32 Index = 0;
	for (; Index + 4 <= Count; Index += 4)
	{
		// The folding does not depend on the hash, so it runs beside the previous block's lookups.
		const uint32 Low = Hash ^ (FoldAsciiLetter(Text[Index]) | (FoldAsciiLetter(Text[Index + 1]) << 16));
		const uint32 High = FoldAsciiLetter(Text[Index + 2]) | (FoldAsciiLetter(Text[Index + 3]) << 16);
		Hash = ByteTables[7][Low & 0xFF] ^ ByteTables[6][(Low >> 8) & 0xFF] ^ ByteTables[5][(Low >> 16) & 0xFF]
			^ ByteTables[4][Low >> 24] ^ ByteTables[3][High & 0xFF] ^ ByteTables[2][(High >> 8) & 0xFF]
			^ ByteTables[1][(High >> 16) & 0xFF] ^ ByteTables[0][High >> 24];
	}
	for (; Index < Count; ++Index)
	{
		const uint32 Mixed = Hash ^ FoldAsciiLetter(Text[Index]);
		Hash = (Hash >> 16) ^ ByteTables[1][Mixed & 0xFF] ^ ByteTables[0][(Mixed >> 8) & 0xFF];
	}
	return Hash;
}

/*
 * Builds, checks, compares and hashes the ids that name P2P sockets. Comparison and hashing fold
 * letter case through the same helper, so names that compare equal also hash alike and can share a
 * map entry. Both stop at the terminator or at the end of the record and take whatever bytes come
 * before it; the validity check is stricter and also wants permitted characters, a terminator and
 * a non-empty name.
 */
#include "P2P/P2PSocketId.h"

#include <array>

namespace Zelk::Farlink
{
namespace
{
constexpr std::array<uint32, 256> MakeMsbFirstCrcTable()
{
	std::array<uint32, 256> Table{};
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		uint32 Value = Index << 24;
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			// A set top bit is shifted out and the polynomial folded in. Index 1 reaches bit 31
			// just before the eighth step, which therefore yields 0x04C11DB7, the value asserted
			// below.
			Value = (Value & 0x80000000u) ? (Value << 1) ^ 0x04C11DB7u : Value << 1;
		}
		Table[Index] = Value;
	}
	return Table;
}
constexpr std::array<uint32, 256> CrcTable = MakeMsbFirstCrcTable();
static_assert(CrcTable[1] == 0x04C11DB7u);

bool IsSocketNameChar(char Char)
{
	return (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9') || Char == ' ' || Char == '+'
		|| Char == '-' || Char == '.' || Char == '=' || Char == '_';
}

char FoldLower(char Char)
{
	return Char >= 'a' && Char <= 'z' ? static_cast<char>(Char - 'a' + 'A') : Char;
}
} // namespace

FP2PSocketId FP2PSocketId::FromName(const char* Name)
{
	FP2PSocketId Id;
	// Copies at most one byte less than the array holds, so a longer name is cut. Name must not be
	// null.
	std::strncpy(Id.SocketName, Name, sizeof(Id.SocketName) - 1);
	return Id;
}

int32 FP2PSocketId::NameLength() const
{
	const void* End = std::memchr(SocketName, 0, sizeof(SocketName));
	return End ? static_cast<int32>(static_cast<const char*>(End) - SocketName) : -1;
}

bool FP2PSocketId::IsValid() const
{
	if (ApiVersion != 1)
	{
		return false;
	}
	// One walk, as every packet sent checks its socket: up to the terminator, which must come
	// after at least one letter and within the record.
	for (size_t Index = 0; Index < sizeof(SocketName); ++Index)
	{
		const char Char = SocketName[Index];
		if (Char == 0)
		{
			return Index != 0;
		}
		if (!IsSocketNameChar(Char))
		{
			return false;
		}
	}
	return false;
}

FString FP2PSocketId::ToLogString() const
{
	return IsValid() ? Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(SocketName)) : FString(u"INVALID SOCKET ID!");
}

bool operator==(const FP2PSocketId& A, const FP2PSocketId& B)
{
	if (A.ApiVersion != B.ApiVersion)
	{
		return false;
	}
	for (size_t Index = 0; Index < sizeof(A.SocketName); ++Index)
	{
		const char Left = A.SocketName[Index];
		const char Right = B.SocketName[Index];
		// Most names are compared with their own spelling: the letters are folded only when the
		// bytes differ.
		if (Left != Right && FoldLower(Left) != FoldLower(Right))
		{
			return false;
		}
		if (Left == 0)
		{
			return true;
		}
	}
	return true;
}

uint32 HashSocketNameCaseless(const char* Name)
{
	uint32 Hash = 0;
	// The size limit covers a name without a terminator; an empty name hashes to 0.
	for (size_t Index = 0; Index < sizeof(QNV_P2P_SocketId::SocketName) && Name[Index] != 0; ++Index)
	{
		const uint8 Byte = static_cast<uint8>(FoldLower(Name[Index]));
		Hash = CrcTable[(Hash ^ Byte) & 0xFF] ^ (Hash >> 8);
	}
	return Hash;
}
} // namespace Zelk::Farlink

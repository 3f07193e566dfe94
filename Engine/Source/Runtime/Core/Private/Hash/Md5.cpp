/*
 * Computes an MD5 digest piece by piece. Init sets the starting state, Update sends input through
 * FDigestBlocks::Feed, which calls Transform on blocks, and Final adds padding and length before
 * writing the state out. Words are little endian throughout. Init has to run before the first
 * Update and again after Final, which wipes the context.
 */
#include "Hash/Md5.h"

#include "Hash/DigestBlocks.h"

#include <cstring>

namespace
{
// The additive constants of the 64 steps: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32 StepConstants[64] = {
	0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
	0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
	0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
	0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
	0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
	0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
	0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
	0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Rotation of each step, four per round repeated.
constexpr int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32 LoadLittleEndian(const uint8* Bytes)
{
	// Built from single bytes, so neither alignment nor the host's byte order matters: 01 02 03 04
	// gives 0x04030201.
	return uint32(Bytes[0]) | uint32(Bytes[1]) << 8 | uint32(Bytes[2]) << 16 | uint32(Bytes[3]) << 24;
}

void StoreLittleEndian(uint32 Value, uint8* Bytes)
{
	Bytes[0] = static_cast<uint8>(Value);
	Bytes[1] = static_cast<uint8>(Value >> 8);
	Bytes[2] = static_cast<uint8>(Value >> 16);
	Bytes[3] = static_cast<uint8>(Value >> 24);
}

void Transform(uint32 (&State)[4], const uint8* Block)
{
	uint32 Words[16];
	for (int Index = 0; Index < 16; ++Index)
	{
		Words[Index] = LoadLittleEndian(Block + 4 * Index);
	}
	uint32 A = State[0];
	uint32 B = State[1];
	uint32 C = State[2];
	uint32 D = State[3];

#pragma GCC unroll 64
	for (int Step = 0; Step < 64; ++Step)
	{
		const int Round = Step / 16;
		uint32 Mixed;
		int WordIndex;
		switch (Round)
		{
		case 0:
			Mixed = (B & C) | (~B & D);
			WordIndex = Step;
			break;
		case 1:
			Mixed = (D & B) | (~D & C);
			// Step runs on from the previous round, which is harmless because 5 * 16 vanishes
			// modulo 16: step 16 reads word 1, step 17 word 6.
			WordIndex = (5 * Step + 1) % 16;
			break;
		case 2:
			Mixed = B ^ C ^ D;
			WordIndex = (3 * Step + 5) % 16;
			break;
		default:
			Mixed = C ^ (B | ~D);
			WordIndex = (7 * Step) % 16;
			break;
		}
		// Sums wrap modulo 2^32, as the algorithm requires. Only one word is new in a step; the
		// other three just move along.
		const uint32 Next = B + FDigestBlocks::RotateLeft(A + Mixed + StepConstants[Step] + Words[WordIndex], Shifts[Round][Step % 4]);
		A = D;
		D = C;
		C = B;
		B = Next;
	}

	// The state from before the block is added back in; without this the 64 steps could be run
	// backwards.
	State[0] += A;
	State[1] += B;
	State[2] += C;
	State[3] += D;
}
} // namespace

void FMd5Context::Init()
{
	State[0] = 0x67452301;
	State[1] = 0xEFCDAB89;
	State[2] = 0x98BADCFE;
	State[3] = 0x10325476;
	BitCount[0] = 0;
	BitCount[1] = 0;
}

void FMd5Context::Update(const void* Bytes, SIZE_T Length)
{
	FDigestBlocks::Feed(BitCount, Buffer, static_cast<const uint8*>(Bytes), Length,
		[this](const uint8* Block) { Transform(State, Block); });
}

void FMd5Context::Final(uint8 (&OutDigest)[DigestSize])
{
	uint8 CountBytes[8];
	// Saved before padding, which also goes through Update, so that the stored length covers the
	// message alone. The low word goes first.
	StoreLittleEndian(BitCount[0], CountBytes);
	StoreLittleEndian(BitCount[1], CountBytes + 4);
	Update(FDigestBlocks::Padding, FDigestBlocks::PaddingLength(BitCount));
	Update(CountBytes, sizeof(CountBytes));
	for (int Index = 0; Index < 4; ++Index)
	{
		StoreLittleEndian(State[Index], OutDigest + 4 * Index);
	}
	// Cleared where the compiler cannot drop the stores, so nothing of the input lingers.
	explicit_bzero(this, sizeof(*this));
}

/*
 * Computes a SHA-1 digest piece by piece, with the same Init, Update, Final order as the MD5
 * context but five state words and big-endian words. Update lets FDigestBlocks::Feed cut the input
 * into blocks for Transform, and Final appends padding and bit count through that same path.
 */
#include "Hash/Sha1.h"

#include "Hash/DigestBlocks.h"

#include <cstring>

namespace
{
uint32 LoadBigEndian(const uint8* Bytes)
{
	return uint32(Bytes[0]) << 24 | uint32(Bytes[1]) << 16 | uint32(Bytes[2]) << 8 | uint32(Bytes[3]);
}

void StoreBigEndian(uint32 Value, uint8* Bytes)
{
	Bytes[0] = static_cast<uint8>(Value >> 24);
	Bytes[1] = static_cast<uint8>(Value >> 16);
	Bytes[2] = static_cast<uint8>(Value >> 8);
	Bytes[3] = static_cast<uint8>(Value);
}

// The compression function over one 64-byte block, the message schedule kept as a ring of 16
// words.
void Transform(uint32 (&State)[5], const uint8* Block)
{
	uint32 Words[16];
	for (int Index = 0; Index < 16; ++Index)
	{
		Words[Index] = LoadBigEndian(Block + 4 * Index);
	}
	uint32 A = State[0];
	uint32 B = State[1];
	uint32 C = State[2];
	uint32 D = State[3];
	uint32 E = State[4];

#pragma GCC unroll 80
	for (int Step = 0; Step < 80; ++Step)
	{
		uint32 Word;
		if (Step < 16)
		{
			Word = Words[Step];
		}
		else
		{
			// Offsets 13, 8, 2 and 0 modulo 16 stand for the words 3, 8, 14 and 16 steps back.
			// Step 16 mixes words 13, 8, 2 and 0, then overwrites word 0, which no later step
			// needs in its old form.
			Word = FDigestBlocks::RotateLeft(
				Words[(Step + 13) & 15] ^ Words[(Step + 8) & 15] ^ Words[(Step + 2) & 15] ^ Words[Step & 15], 1);
			Words[Step & 15] = Word;
		}
		uint32 Mixed;
		uint32 Constant;
		if (Step < 20)
		{
			Mixed = (B & C) | (~B & D);
			Constant = 0x5A827999;
		}
		else if (Step < 40)
		{
			Mixed = B ^ C ^ D;
			Constant = 0x6ED9EBA1;
		}
		else if (Step < 60)
		{
			Mixed = (B & C) | (B & D) | (C & D);
			Constant = 0x8F1BBCDC;
		}
		else
		{
			Mixed = B ^ C ^ D;
			Constant = 0xCA62C1D6;
		}
		const uint32 Next = FDigestBlocks::RotateLeft(A, 5) + Mixed + E + Constant + Word;
		E = D;
		D = C;
		C = FDigestBlocks::RotateLeft(B, 30);
		B = A;
		A = Next;
	}

	State[0] += A;
	State[1] += B;
	State[2] += C;
	State[3] += D;
	State[4] += E;
}
} // namespace

void FSha1Context::Init()
{
	State[0] = 0x67452301;
	State[1] = 0xEFCDAB89;
	State[2] = 0x98BADCFE;
	State[3] = 0x10325476;
	State[4] = 0xC3D2E1F0;
	BitCount[0] = 0;
	BitCount[1] = 0;
}

void FSha1Context::Update(const void* Bytes, SIZE_T Length)
{
	FDigestBlocks::Feed(BitCount, Buffer, static_cast<const uint8*>(Bytes), Length,
		[this](const uint8* Block) { Transform(State, Block); });
}

// Count is in TCHAR units, not bytes. The units are hashed as they lie in memory, so the digest
// depends on their width and byte order, and no terminator is added.
void FSha1Context::UpdateWithString(const TCHAR* Text, SIZE_T Count)
{
	Update(Text, Count * sizeof(TCHAR));
}

void FSha1Context::Final(uint8 (&OutDigest)[DigestSize])
{
	// The bit count goes last, most significant byte first.
	uint8 CountBytes[8];
	// BitCount[1] is the high half. Both halves are taken before the padding passes through
	// Update.
	StoreBigEndian(BitCount[1], CountBytes);
	StoreBigEndian(BitCount[0], CountBytes + 4);
	Update(FDigestBlocks::Padding, FDigestBlocks::PaddingLength(BitCount));
	Update(CountBytes, sizeof(CountBytes));
	for (int Index = 0; Index < 5; ++Index)
	{
		StoreBigEndian(State[Index], OutDigest + 4 * Index);
	}
	// The wipe also clears the state, so the context needs Init before it can be used again.
	explicit_bzero(this, sizeof(*this));
}

/*
 * Computes 32-bit and 64-bit non-cryptographic hashes of a byte range. Each entry point picks a
 * routine by length: short inputs go to helpers whose loads from the front and the end may
 * overlap, so every byte counts and none outside the range is read. Longer inputs mix their tail
 * first, then fixed-size blocks from the start. CityHash64WithSeed mixes a seed into the finished
 * 64-bit value. No state outlives a call, so threads may hash at once.
 */
#include "Hash/CityHash.h"

#include "Hash/ByteLoads.h"

#include <utility>

// Version 1.1 of the published functions, kept bit for bit: every shift, rotation and constant
// below is part of the values that other code stores or compares.
namespace
{
using HashBytes::Load32;
using HashBytes::Load64;

// All four are odd, so multiplying by one of them modulo 2^64 loses no information.
constexpr uint64 K0 = 0xC3A5C85C97CB3127ull;
constexpr uint64 K1 = 0xB492B66FBE98F273ull;
constexpr uint64 K2 = 0x9AE16A3B2F90404Full;
constexpr uint64 KMul = 0x9DDFEA08EB382D69ull;

// The Murmur3 constants of the 32-bit function.
constexpr uint32 C1 = 0xCC9E2D51u;
constexpr uint32 C2 = 0x1B873593u;

struct FPair64
{
	uint64 First;
	uint64 Second;
};

inline uint32 Rotate32(uint32 Value, int32 Shift)
{
	// Shifting by the full width is undefined in C++, so a rotation by 0 must return early.
	return Shift == 0 ? Value : (Value >> Shift) | (Value << (32 - Shift));
}

inline uint64 Rotate64(uint64 Value, int32 Shift)
{
	return Shift == 0 ? Value : (Value >> Shift) | (Value << (64 - Shift));
}

// Spreads every input bit over the word: the shifts carry high bits down, the multiplications
// carry low bits up. Each step is reversible, so different H never collide here.
inline uint32 FinalMix32(uint32 H)
{
	H ^= H >> 16;
	H *= 0x85EBCA6Bu;
	H ^= H >> 13;
	H *= 0xC2B2AE35u;
	H ^= H >> 16;
	return H;
}

// Absorbs one word A into the running hash H. Nested calls work from the inside out, and the order
// of the words matters to the result.
inline uint32 Mur(uint32 A, uint32 H)
{
	A *= C1;
	A = Rotate32(A, 17);
	A *= C2;
	H ^= A;
	H = Rotate32(H, 19);
	return H * 5 + 0xE6546B64u;
}

uint32 Hash32Len0To4(const uint8* Bytes, SIZE_T Length)
{
	uint32 B = 0;
	uint32 C = 9;
	for (SIZE_T Index = 0; Index < Length; ++Index)
	{
		// The published function adds each byte as a signed char: bytes of 0x80 and above are
		// sign-extended.
		const int32 Signed = static_cast<int8>(Bytes[Index]);
		B = B * C1 + static_cast<uint32>(Signed);
		C ^= B;
	}
	return FinalMix32(Mur(B, Mur(static_cast<uint32>(Length), C)));
}

uint32 Hash32Len5To12(const uint8* Bytes, SIZE_T Length)
{
	uint32 A = static_cast<uint32>(Length);
	uint32 B = A * 5;
	uint32 C = 9;
	const uint32 D = B;
	A += Load32(Bytes);
	B += Load32(Bytes + Length - 4);
	// The offset is 0 for lengths 5 to 7 and 4 for 8 to 12. At length 12 the loads start at 0, 8
	// and 4 and cover everything; at length 7 those at 0 and 3 already do.
	C += Load32(Bytes + ((Length >> 1) & 4));
	return FinalMix32(Mur(C, Mur(B, Mur(A, D))));
}

uint32 Hash32Len13To24(const uint8* Bytes, SIZE_T Length)
{
	// At length 13 the six loads start at 2, 4, 5, 6, 0 and 9; at length 24 they start at 8, 4,
	// 16, 12, 0 and 20 and no longer overlap.
	const uint32 A = Load32(Bytes - 4 + (Length >> 1));
	const uint32 B = Load32(Bytes + 4);
	const uint32 C = Load32(Bytes + Length - 8);
	const uint32 D = Load32(Bytes + (Length >> 1));
	const uint32 E = Load32(Bytes);
	const uint32 F = Load32(Bytes + Length - 4);
	const uint32 H = static_cast<uint32>(Length);
	return FinalMix32(Mur(F, Mur(E, Mur(D, Mur(C, Mur(B, Mur(A, H)))))));
}

inline uint64 ShiftMix(uint64 Value)
{
	// Folds the top 17 bits onto the lowest 17, which a multiplication alone would leave weakly
	// mixed.
	return Value ^ (Value >> 47);
}

inline uint64 HashLen16(uint64 U, uint64 V, uint64 Mul)
{
	uint64 A = (U ^ V) * Mul;
	A ^= A >> 47;
	uint64 B = (V ^ A) * Mul;
	B ^= B >> 47;
	B *= Mul;
	return B;
}

// The 128-to-64 mix, U being the low and V the high half.
inline uint64 HashLen16(uint64 U, uint64 V)
{
	return HashLen16(U, V, KMul);
}

uint64 HashLen0To16(const uint8* Bytes, SIZE_T Length)
{
	if (Length >= 8)
	{
		// K2 is odd and Length * 2 even, so Mul stays odd while making the multiplier depend on
		// the length.
		const uint64 Mul = K2 + Length * 2;
		const uint64 A = Load64(Bytes) + K2;
		const uint64 B = Load64(Bytes + Length - 8);
		const uint64 C = Rotate64(B, 37) * Mul + A;
		const uint64 D = (Rotate64(A, 25) + B) * Mul;
		return HashLen16(C, D, Mul);
	}
	if (Length >= 4)
	{
		const uint64 Mul = K2 + Length * 2;
		const uint64 A = Load32(Bytes);
		// A has 32 bits, so the shift loses nothing, and a length of 4 to 7 fits in the three bits
		// it frees: length 5 with A = 1 gives 13.
		return HashLen16(Length + (A << 3), Load32(Bytes + Length - 4), Mul);
	}
	if (Length > 0)
	{
		// Length 1 reads byte 0 three times, length 2 reads bytes 0, 1, 1, and length 3 reads each
		// byte once. The single byte 0x61 gives Y = 97 + 24832 = 24929 and Z = 1 + 388 = 389.
		const uint32 A = Bytes[0];
		const uint32 B = Bytes[Length >> 1];
		const uint32 C = Bytes[Length - 1];
		const uint32 Y = A + (B << 8);
		const uint32 Z = static_cast<uint32>(Length) + (C << 2);
		return ShiftMix(Y * K2 ^ Z * K0) * K2;
	}
	// Empty input hashes to K2 without Bytes being read.
	return K2;
}

uint64 HashLen17To32(const uint8* Bytes, SIZE_T Length)
{
	const uint64 Mul = K2 + Length * 2;
	const uint64 A = Load64(Bytes) * K1;
	const uint64 B = Load64(Bytes + 8);
	const uint64 C = Load64(Bytes + Length - 8) * Mul;
	const uint64 D = Load64(Bytes + Length - 16) * K2;
	return HashLen16(Rotate64(A + B, 43) + Rotate64(C, 30) + D, A + Rotate64(B + K2, 18) + C, Mul);
}

// Mixes 32 bytes into two seeds using only additions and rotations. First ends as A + W + X + Y +
// Z; the callers' own multiplications supply the stronger mixing.
inline FPair64 WeakHashLen32WithSeeds(uint64 W, uint64 X, uint64 Y, uint64 Z, uint64 A, uint64 B)
{
	A += W;
	B = Rotate64(B + A + Z, 21);
	const uint64 C = A;
	A += X;
	A += Y;
	B += Rotate64(A, 44);
	return {A + Z, B + C};
}

inline FPair64 WeakHashLen32WithSeeds(const uint8* Bytes, uint64 A, uint64 B)
{
	return WeakHashLen32WithSeeds(Load64(Bytes), Load64(Bytes + 8), Load64(Bytes + 16), Load64(Bytes + 24), A, B);
}

uint64 HashLen33To64(const uint8* Bytes, SIZE_T Length)
{
	const uint64 Mul = K2 + Length * 2;
	uint64 A = Load64(Bytes) * K2;
	uint64 B = Load64(Bytes + 8);
	const uint64 C = Load64(Bytes + Length - 24);
	const uint64 D = Load64(Bytes + Length - 32);
	const uint64 E = Load64(Bytes + 16) * K2;
	const uint64 F = Load64(Bytes + 24) * 9;
	const uint64 G = Load64(Bytes + Length - 8);
	const uint64 H = Load64(Bytes + Length - 16) * Mul;
	const uint64 U = Rotate64(A + G, 43) + (Rotate64(B, 30) + C) * 9;
	const uint64 V = ((A + G) ^ D) + F + 1;
	// A product's high bits are its best mixed, and the byte swap brings them low, where the next
	// multiplication can spread them again.
	const uint64 W = __builtin_bswap64((U + V) * Mul) + H;
	const uint64 X = Rotate64(E + F, 42) + C;
	const uint64 Y = (__builtin_bswap64((V + W) * Mul) + G) * Mul;
	const uint64 Z = E + F + C;
	A = __builtin_bswap64((X + Z) * Mul + Y) + B;
	B = ShiftMix((Z + A) * Mul + D + H) * Mul;
	return B + X;
}
} // namespace

uint32 CityHash32(const void* Data, SIZE_T Length)
{
	const uint8* Bytes = static_cast<const uint8*>(Data);
	if (Length <= 4)
	{
		return Hash32Len0To4(Bytes, Length);
	}
	if (Length <= 12)
	{
		return Hash32Len5To12(Bytes, Length);
	}
	if (Length <= 24)
	{
		return Hash32Len13To24(Bytes, Length);
	}

	uint32 H = static_cast<uint32>(Length);
	uint32 G = C1 * H;
	uint32 F = G;
	{
		// The last 20 bytes go in first, two words each into H and G and one into F. Length is at
		// least 25 here, so these loads stay inside the input.
		const uint32 A0 = Rotate32(Load32(Bytes + Length - 4) * C1, 17) * C2;
		const uint32 A1 = Rotate32(Load32(Bytes + Length - 8) * C1, 17) * C2;
		const uint32 A2 = Rotate32(Load32(Bytes + Length - 16) * C1, 17) * C2;
		const uint32 A3 = Rotate32(Load32(Bytes + Length - 12) * C1, 17) * C2;
		const uint32 A4 = Rotate32(Load32(Bytes + Length - 20) * C1, 17) * C2;
		H ^= A0;
		H = Rotate32(H, 19);
		H = H * 5 + 0xE6546B64u;
		H ^= A2;
		H = Rotate32(H, 19);
		H = H * 5 + 0xE6546B64u;
		G ^= A1;
		G = Rotate32(G, 19);
		G = G * 5 + 0xE6546B64u;
		G ^= A3;
		G = Rotate32(G, 19);
		G = G * 5 + 0xE6546B64u;
		F += A4;
		F = Rotate32(F, 19);
		F = F * 5 + 0xE6546B64u;
	}
	// Subtracting 1 leaves 1 to 20 bytes after the last block, all already hashed with the tail.
	// Length 40 runs one block, length 41 two.
	for (SIZE_T Iterations = (Length - 1) / 20; Iterations != 0; --Iterations, Bytes += 20)
	{
		const uint32 A0 = Rotate32(Load32(Bytes) * C1, 17) * C2;
		const uint32 A1 = Load32(Bytes + 4);
		const uint32 A2 = Rotate32(Load32(Bytes + 8) * C1, 17) * C2;
		const uint32 A3 = Rotate32(Load32(Bytes + 12) * C1, 17) * C2;
		const uint32 A4 = Load32(Bytes + 16);
		H ^= A0;
		H = Rotate32(H, 18);
		H = H * 5 + 0xE6546B64u;
		F += A1;
		F = Rotate32(F, 19);
		F = F * C1;
		G += A2;
		G = Rotate32(G, 18);
		G = G * 5 + 0xE6546B64u;
		H ^= A3 + A1;
		H = Rotate32(H, 19);
		H = H * 5 + 0xE6546B64u;
		G ^= A4;
		G = __builtin_bswap32(G) * 5;
		H += A4 * 5;
		H = __builtin_bswap32(H);
		F += A0;
		// Rotate the three lanes: (F, H, G) takes the values of (G, F, H).
		std::swap(F, H);
		std::swap(F, G);
	}
	G = Rotate32(G, 11) * C1;
	G = Rotate32(G, 17) * C1;
	F = Rotate32(F, 11) * C1;
	F = Rotate32(F, 17) * C1;
	H = Rotate32(H + G, 19);
	H = H * 5 + 0xE6546B64u;
	H = Rotate32(H, 17) * C1;
	H = Rotate32(H + F, 19);
	H = H * 5 + 0xE6546B64u;
	H = Rotate32(H, 17) * C1;
	return H;
}

uint64 CityHash64(const void* Data, SIZE_T Length)
{
	const uint8* Bytes = static_cast<const uint8*>(Data);
	if (Length <= 16)
	{
		return HashLen0To16(Bytes, Length);
	}
	if (Length <= 32)
	{
		return HashLen17To32(Bytes, Length);
	}
	if (Length <= 64)
	{
		return HashLen33To64(Bytes, Length);
	}

	// Above 64 bytes the tail is hashed first, then 64-byte blocks from the start while 56 bytes of
	// state (V, W, X, Y, Z) are carried along; the last block overlaps the tail.
	uint64 X = Load64(Bytes + Length - 40);
	uint64 Y = Load64(Bytes + Length - 16) + Load64(Bytes + Length - 56);
	uint64 Z = HashLen16(Load64(Bytes + Length - 48) + Length, Load64(Bytes + Length - 24));
	// V takes the first half of the last 64 bytes and W the second.
	FPair64 V = WeakHashLen32WithSeeds(Bytes + Length - 64, Length, Z);
	FPair64 W = WeakHashLen32WithSeeds(Bytes + Length - 32, Y + K1, X);
	X = X * K1 + Load64(Bytes);

	// As in the 32-bit loop, the 1 to 64 bytes left over were covered by the tail: length 128 runs
	// one block, length 129 two.
	for (SIZE_T Blocks = (Length - 1) / 64; Blocks != 0; --Blocks, Bytes += 64)
	{
		X = Rotate64(X + Y + V.First + Load64(Bytes + 8), 37) * K1;
		Y = Rotate64(Y + V.Second + Load64(Bytes + 48), 42) * K1;
		X ^= W.Second;
		Y += V.First + Load64(Bytes + 40);
		Z = Rotate64(Z + W.First, 33) * K1;
		// V must be replaced before W, because its seed still needs W.First from the previous
		// block.
		V = WeakHashLen32WithSeeds(Bytes, V.Second * K1, X + W.First);
		W = WeakHashLen32WithSeeds(Bytes + 32, Z + W.Second, Y + Load64(Bytes + 16));
		std::swap(Z, X);
	}
	// Pairs the halves of V and W, then folds in X, Y and Z to reduce the state to 64 bits.
	return HashLen16(HashLen16(V.First, W.First) + ShiftMix(Y) * K1 + Z, HashLen16(V.Second, W.Second) + X);
}

uint64 CityHash64WithSeed(const void* Data, SIZE_T Length, uint64 Seed)
{
	// A seed of 0 does not reproduce CityHash64. Empty input leaves K2 - K2 = 0 as the first
	// operand, so with seed 0 the result is 0.
	return HashLen16(CityHash64(Data, Length) - K2, Seed);
}

// The block buffering that MD5 and SHA-1 share: 64-byte blocks, a 64-bit bit count kept as two
// 32-bit words (low first), and the partial block kept in the context's buffer.
#pragma once

#include "CoreTypes.h"

#include <cstring>

struct FDigestBlocks
{
	static constexpr SIZE_T BlockSize = 64;

	// 0x80 and zeros: the padding that ends every message.
	static constexpr uint8 Padding[BlockSize] = {0x80};

	static uint64 ReadBitCount(const uint32 (&BitCount)[2]) { return uint64(BitCount[1]) << 32 | BitCount[0]; }

	// Adds Length bytes to the count and runs Transform (taking a pointer to 64 bytes) over every
	// full block: a block begun in the buffer is completed there, whole blocks of the input are
	// transformed where they lie, and the rest is kept in the buffer.
	template <typename TTransform>
	static void Feed(uint32 (&BitCount)[2], uint8 (&Buffer)[BlockSize], const uint8* Bytes, SIZE_T Length, TTransform&& Transform)
	{
		if (Length == 0)
		{
			return;
		}
		const uint64 Count = ReadBitCount(BitCount);
		const SIZE_T Position = static_cast<SIZE_T>((Count >> 3) & (BlockSize - 1));
		const uint64 NewCount = Count + (static_cast<uint64>(Length) << 3);
		BitCount[0] = static_cast<uint32>(NewCount);
		BitCount[1] = static_cast<uint32>(NewCount >> 32);

		if (Position != 0)
		{
			const SIZE_T Room = BlockSize - Position;
			if (Length < Room)
			{
				std::memcpy(Buffer + Position, Bytes, Length);
				return;
			}
			std::memcpy(Buffer + Position, Bytes, Room);
			Transform(Buffer);
			Bytes += Room;
			Length -= Room;
		}
		for (; Length >= BlockSize; Bytes += BlockSize, Length -= BlockSize)
		{
			Transform(Bytes);
		}
		if (Length != 0)
		{
			std::memcpy(Buffer, Bytes, Length);
		}
	}

	// How many padding bytes bring the message to 56 bytes modulo 64, so that the 8 bytes of the
	// bit count close the last block: 1 to 64.
	static SIZE_T PaddingLength(const uint32 (&BitCount)[2])
	{
		const SIZE_T Position = static_cast<SIZE_T>((ReadBitCount(BitCount) >> 3) & (BlockSize - 1));
		return Position < 56 ? 56 - Position : 120 - Position;
	}

	static uint32 RotateLeft(uint32 Value, int Bits) { return Value << Bits | Value >> (32 - Bits); }
};

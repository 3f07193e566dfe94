// The memo of member-name hashes (HashJsonName's) kept by readers of many records: backend
// documents repeat a few names in every record (the parser's member names, a lobby's attribute
// keys), and a name's hash depends on its text alone, so a name seen before skips the hash. A text
// of 1 to 16 bytes is remembered by those bytes, compared exactly as two words and a length, which
// the caller makes from the text as it holds it, in 2^SetBits sets of two entries of 24 bytes.
// Plain data, all zeros when made: one per thread.
#pragma once

#include "CoreTypes.h"

#include <cstdint>

template <int32 SetBits>
class TJsonNameHashMemo
{
public:
	// The hash of the text of Length bytes (1 to 16) whose first bytes, up to eight, are Head (zeros
	// above a shorter text's) and whose last eight bytes, for a text of more than eight, are Tail
	// (else zero); HashOf (), stored for the next time, when the text is not remembered.
	template <typename HashOfType>
	uint32 Find(uint64_t Head, uint64_t Tail, uint32_t Length, HashOfType&& HashOf)
	{
		// Two entries per set: a new text takes the first and moves the first one's text to the
		// second, so two texts that meet in a set do not keep pushing each other out.
		const uint64_t Mixed = (Head ^ (Tail * 0x9E3779B97F4A7C15ull) ^ Length) * 0xC2B2AE3D27D4EB4Full;
		FEntry* Set = Entries + 2 * (Mixed >> (64 - SetBits));
		for (int32 Way = 0; Way < 2; ++Way)
		{
			if (Set[Way].Head == Head && Set[Way].Tail == Tail && Set[Way].Length == Length)
			{
				return Set[Way].NameHash;
			}
		}
		Set[1] = Set[0];
		Set[0] = FEntry{Head, Tail, Length, HashOf()};
		return Set[0].NameHash;
	}

private:
	// Length 0 marks an empty entry.
	struct FEntry
	{
		uint64_t Head;
		uint64_t Tail;
		uint32_t Length;
		uint32_t NameHash;
	};

	FEntry Entries[2 << SetBits] = {};
};

// The process-wide store behind FInternedName. Entries (a 16-bit header and the characters) are
// packed into blocks of 128 KiB that are never freed, so an entry never moves and reading one takes
// no lock. Texts are found through 256 shards of open-addressed slots, each under its own
// read-write lock: finding an existing name takes a read lock only, adding one takes the shard's
// write lock and, inside it, the entry-storage lock. The pool is created on first use (guarded, so
// any thread may be first) and lives until the process ends. Any thread.
#pragma once

#include "CoreTypes.h"

// An entry as stored: the header, then Length characters (8-bit, or UTF-16 when wide).
// Header bit 0: wide; bits 1-5: bits 40-44 of the text's hash; bits 6-15: the length.
struct FNameEntry
{
	uint16 Header;

	int32 Length() const { return Header >> 6; }
	bool IsWide() const { return (Header & 1) != 0; }
	const ANSICHAR* AnsiChars() const { return reinterpret_cast<const ANSICHAR*>(this + 1); }
	const TCHAR* WideChars() const { return reinterpret_cast<const TCHAR*>(this + 1); }
};

// One shard's counters, for inspection.
struct FNameShardStats
{
	uint32 UsedSlots = 0;
	uint32 Capacity = 0;
	uint32 NumNames = 0;
	uint32 NumWideNames = 0;
};

class FInternedNamePool
{
public:
	static constexpr int32 NumShards = 256;
	static constexpr int32 InitialShardCapacity = 256;
	static constexpr int32 MaxBlocks = 8192;
	static constexpr int32 BlockSize = 131072;
	static constexpr int32 NumBuiltInNames = 703;

	// The entry of an id: block table[id >> 16] + (id & 0xFFFF) * 2. The id must come from a name.
	static const FNameEntry* Resolve(uint32 EntryId);

	// The shard a text falls into: bits 32-39 of the hash of its lower-cased characters.
	static int32 ShardOf(const TCHAR* Units, int32 Count);
	static FNameShardStats GetShardStats(int32 ShardIndex);

	// The entry id stored at an index of the built-in table (0 where the index has no name), and
	// the largest built-in entry id.
	static uint32 GetBuiltInEntryId(int32 Index);
	static uint32 GetLargestBuiltInEntryId();
	// The text of the built-in name at an index, or null where the index has none.
	static const ANSICHAR* GetBuiltInText(int32 Index);
};

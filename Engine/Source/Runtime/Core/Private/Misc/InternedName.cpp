#include "Misc/InternedName.h"

#include "HAL/Heap.h"
#include "HAL/ReadWriteLock.h"
#include "Hash/CityHash.h"
#include "Misc/InternedNamePool.h"
#include "String/FString.h"
#include "String/GenericWidePlatformString.h"

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
// The built-in names by their index in the table; indexes not listed have no name.
struct FBuiltInName
{
	int32 Index;
	const ANSICHAR* Text;
};

constexpr FBuiltInName BuiltInNames[] = {
	{0, "None"}, {1, "ByteProperty"}, {2, "IntProperty"}, {3, "BoolProperty"}, {4, "FloatProperty"},
	{5, "ObjectProperty"}, {6, "NameProperty"}, {7, "DelegateProperty"}, {8, "DoubleProperty"},
	{9, "ArrayProperty"}, {10, "StructProperty"}, {11, "VectorProperty"}, {12, "RotatorProperty"},
	{13, "StrProperty"}, {14, "TextProperty"}, {15, "InterfaceProperty"}, {16, "MulticastDelegateProperty"},
	{18, "LazyObjectProperty"}, {19, "SoftObjectProperty"}, {20, "Int64Property"}, {21, "Int32Property"},
	{22, "Int16Property"}, {23, "Int8Property"}, {24, "UInt64Property"}, {25, "UInt32Property"},
	{26, "UInt16Property"}, {28, "MapProperty"}, {29, "SetProperty"}, {30, "Core"}, {31, "Engine"},
	{32, "Editor"}, {33, "CoreUObject"}, {34, "EnumProperty"}, {50, "Cylinder"}, {51, "BoxSphereBounds"},
	{52, "Sphere"}, {53, "Box"}, {54, "Vector2D"}, {55, "IntRect"}, {56, "IntPoint"}, {57, "Vector4"},
	{58, "Name"}, {59, "Vector"}, {60, "Rotator"}, {61, "SHVector"}, {62, "Color"}, {63, "Plane"},
	{64, "Matrix"}, {65, "LinearColor"}, {66, "AdvanceFrame"}, {67, "Pointer"}, {68, "Double"}, {69, "Quat"},
	{70, "Self"}, {71, "Transform"}, {100, "Object"}, {101, "Camera"}, {102, "Actor"},
	{103, "ObjectRedirector"}, {104, "ObjectArchetype"}, {105, "Class"}, {106, "ScriptStruct"},
	{107, "Function"}, {108, "Pawn"}, {200, "State"}, {201, "TRUE"}, {202, "FALSE"}, {203, "Enum"},
	{204, "Default"}, {205, "Skip"}, {206, "Input"}, {207, "Package"}, {208, "Groups"}, {209, "Interface"},
	{210, "Components"}, {211, "Global"}, {212, "Super"}, {213, "Outer"}, {214, "Map"}, {215, "Role"},
	{216, "RemoteRole"}, {217, "PersistentLevel"}, {218, "TheWorld"}, {219, "PackageMetaData"},
	{220, "InitialState"}, {221, "Game"}, {222, "SelectionColor"}, {223, "UI"}, {224, "ExecuteUbergraph"},
	{225, "DeviceID"}, {226, "RootStat"}, {227, "MoveActor"}, {230, "All"}, {231, "MeshEmitterVertexColor"},
	{232, "TextureOffsetParameter"}, {233, "TextureScaleParameter"}, {234, "ImpactVel"}, {235, "SlideVel"},
	{236, "TextureOffset1Parameter"}, {237, "MeshEmitterDynamicParameter"}, {238, "ExpressionInput"},
	{239, "Untitled"}, {240, "Timer"}, {241, "Team"}, {242, "Low"}, {243, "High"}, {244, "NetworkGUID"},
	{245, "GameThread"}, {246, "RenderThread"}, {247, "OtherChildren"}, {248, "Location"}, {249, "Rotation"},
	{250, "BSP"}, {251, "EditorSettings"}, {252, "AudioThread"}, {253, "ID"}, {254, "UserDefinedEnum"},
	{255, "Control"}, {256, "Voice"}, {257, "Zlib"}, {258, "Gzip"}, {259, "LZ4"}, {260, "Mobile"},
	{280, "DGram"}, {281, "Stream"}, {282, "GameNetDriver"}, {283, "PendingNetDriver"},
	{284, "BeaconNetDriver"}, {285, "FlushNetDormancy"}, {286, "DemoNetDriver"}, {287, "GameSession"},
	{288, "PartySession"}, {289, "GamePort"}, {290, "BeaconPort"}, {291, "MeshPort"}, {292, "MeshNetDriver"},
	{293, "LiveStreamVoice"}, {294, "LiveStreamAnimation"}, {300, "Linear"}, {301, "Point"}, {302, "Aniso"},
	{303, "LightMapResolution"}, {311, "UnGrouped"}, {312, "VoiceChat"}, {320, "Playing"}, {322, "Spectating"},
	{325, "Inactive"}, {350, "PerfWarning"}, {351, "Info"}, {352, "Init"}, {353, "Exit"}, {354, "Cmd"},
	{355, "Warning"}, {356, "Error"}, {400, "FontCharacter"}, {401, "InitChild2StartBone"},
	{402, "SoundCueLocalized"}, {403, "SoundCue"}, {404, "RawDistributionFloat"},
	{405, "RawDistributionVector"}, {406, "InterpCurveFloat"}, {407, "InterpCurveVector2D"},
	{408, "InterpCurveVector"}, {409, "InterpCurveTwoVectors"}, {410, "InterpCurveQuat"}, {450, "AI"},
	{451, "NavMesh"}, {500, "PerformanceCapture"}, {600, "EditorLayout"}, {601, "EditorKeyBindings"},
	{602, "GameUserSettings"}, {700, "Filename"}, {701, "Lerp"}, {702, "Root"},
};

constexpr int32 MaxTextUnits = FInternedName::MaxTextLength + 1;
constexpr uint32 EntryIdMask = 0x1FFFFFFFu;
constexpr uint32 TagMask = 0xE0000000u;
// Set in the tag of "None" so that the slot of entry 0 is never the empty value 0.
constexpr uint32 NoneTagBit = 0x20000000u;

bool IsUpperAscii(uint32 Unit)
{
	return Unit >= 'A' && Unit <= 'Z';
}

uint32 LowerAscii(uint32 Unit)
{
	return IsUpperAscii(Unit) ? Unit + ('a' - 'A') : Unit;
}

// Equality ignoring ASCII case; units above 127 must match exactly.
bool SameUnitIgnoringCase(uint32 A, uint32 B)
{
	return A == B || (A < 128 && B < 128 && LowerAscii(A) == LowerAscii(B));
}

// The Number of the text's suffix (0 when none) and the length of the text without it.
template <typename CharType>
int32 SplitNumberSuffix(const CharType* Text, int32 Length, int32& OutStoredLength)
{
	OutStoredLength = Length;
	int32 Digits = 0;
	while (Digits < Length && Digits <= 10 && Text[Length - 1 - Digits] >= '0' && Text[Length - 1 - Digits] <= '9')
	{
		++Digits;
	}
	if (Digits == 0 || Digits >= Length || Digits > 10 || Text[Length - Digits - 1] != '_')
	{
		return 0;
	}
	const CharType* First = Text + Length - Digits;
	if (Digits >= 2 && First[0] == '0')
	{
		return 0;
	}
	int64 Value = 0;
	for (int32 Index = 0; Index < Digits; ++Index)
	{
		Value = Value * 10 + (First[Index] - '0');
	}
	if (Value > 2147483646)
	{
		return 0;
	}
	OutStoredLength = Length - Digits - 1;
	return static_cast<int32>(Value + 1);
}

// A text to intern, without its number suffix: 8-bit units in Ansi, or UTF-16 units in Wide.
struct FNameText
{
	const ANSICHAR* Ansi = nullptr;
	const TCHAR* Wide = nullptr;
	int32 Length = 0;

	bool IsWide() const { return Wide != nullptr; }
	uint32 UnitAt(int32 Index) const
	{
		return Wide ? static_cast<uint32>(Wide[Index]) : static_cast<uint32>(static_cast<uint8>(Ansi[Index]));
	}
};

// The hash of the lower-cased characters: 8-bit text as its bytes, wide text as little-endian
// byte pairs. Stored slots depend on these exact bytes.
uint64 HashText(const FNameText& Text)
{
	uint8 Scratch[MaxTextUnits * 2];
	SIZE_T Size = 0;
	for (int32 Index = 0; Index < Text.Length; ++Index)
	{
		const uint32 Unit = LowerAscii(Text.UnitAt(Index));
		Scratch[Size++] = static_cast<uint8>(Unit);
		if (Text.IsWide())
		{
			Scratch[Size++] = static_cast<uint8>(Unit >> 8);
		}
	}
	return CityHash64(Scratch, Size);
}

FNameText EntryText(const FNameEntry& Entry)
{
	FNameText Text;
	Text.Length = Entry.Length();
	if (Entry.IsWide())
	{
		Text.Wide = Entry.WideChars();
	}
	else
	{
		Text.Ansi = Entry.AnsiChars();
	}
	return Text;
}

struct FNameHash
{
	int32 Shard;
	uint32 ProbeStart;
	uint32 Tag;
	uint16 Header;
};

bool IsNoneText(const FNameText& Text)
{
	static constexpr char NoneText[] = "none";
	if (Text.IsWide() || Text.Length != 4)
	{
		return false;
	}
	for (int32 Index = 0; Index < 4; ++Index)
	{
		if (LowerAscii(Text.UnitAt(Index)) != static_cast<uint32>(NoneText[Index]))
		{
			return false;
		}
	}
	return true;
}

// From the hash of the lower-cased characters (HashText, or the same bytes hashed by the caller).
FNameHash MakeNameHash(const FNameText& Text, uint64 Hash)
{
	FNameHash Result;
	Result.Shard = static_cast<int32>((Hash >> 32) & 0xFF);
	Result.ProbeStart = static_cast<uint32>(Hash);
	Result.Tag = static_cast<uint32>(Hash >> 61) << 29;
	if (IsNoneText(Text))
	{
		Result.Tag |= NoneTagBit;
	}
	Result.Header = static_cast<uint16>((Text.Length << 6) | (((Hash >> 40) & 0x1F) << 1) | (Text.IsWide() ? 1 : 0));
	return Result;
}

bool EntryMatches(const FNameEntry& Entry, const FNameText& Text)
{
	const FNameText Stored = EntryText(Entry);
	for (int32 Index = 0; Index < Text.Length; ++Index)
	{
		if (!SameUnitIgnoringCase(Stored.UnitAt(Index), Text.UnitAt(Index)))
		{
			return false;
		}
	}
	return true;
}

FNameHash MakeNameHash(const FNameText& Text)
{
	return MakeNameHash(Text, HashText(Text));
}

// A shard's open-addressed slots (tag bits and entry id, 0 for empty), published whole: finding a
// name reads the table without the shard's lock. A slot is written (under the lock) only after its
// entry's characters, with release order, so a reader that sees the slot sees the whole entry. A
// table that growth replaces is never freed, since a reader may still be probing it; it stays
// reachable through Previous, as the entry blocks stay reachable from the pool.
struct FSlotTable
{
	uint32 CapacityMask = 0;
	FSlotTable* Previous = nullptr;
	std::atomic<uint32>* Slots = nullptr;
};

struct FNameShard
{
	// Taken by writers only: adding a name, growing the table, reading the counters.
	FReadWriteLock Lock;
	std::atomic<FSlotTable*> Table{nullptr};
	uint32 UsedSlots = 0;
	uint32 NumNames = 0;
	uint32 NumWideNames = 0;
};

class FPool
{
public:
	FPool()
	{
		Blocks[0].store(AllocateBlock(), std::memory_order_release);
		for (FNameShard& Shard : Shards)
		{
			Shard.Table.store(AllocateTable(FInternedNamePool::InitialShardCapacity, nullptr), std::memory_order_release);
		}
		// "None" first, so that it is entry 0 and the all-zero name.
		for (const FBuiltInName& BuiltIn : BuiltInNames)
		{
			FNameText Text;
			Text.Ansi = BuiltIn.Text;
			Text.Length = static_cast<int32>(std::strlen(BuiltIn.Text));
			const uint32 Id = FindOrAdd(Text, EInternMode::FindOrAdd);
			BuiltInIds[BuiltIn.Index] = Id;
			if (Id > LargestBuiltInId)
			{
				LargestBuiltInId = Id;
			}
		}
	}

	// The entry id of the text, or -1 when it is not stored (FindOnly) or cannot be stored.
	int64 FindOrAdd(const FNameText& Text, EInternMode Mode) { return FindOrAdd(Text, MakeNameHash(Text), Mode); }

	int64 FindOrAdd(const FNameText& Text, const FNameHash& Hash, EInternMode Mode)
	{
		FNameShard& Shard = Shards[Hash.Shard];
		// Names are found far more often than added: an existing one is found without the lock.
		uint32 Index = 0;
		const int64 Found = Probe(*Shard.Table.load(std::memory_order_acquire), Hash, Text, Index);
		if (Found >= 0 || Mode == EInternMode::FindOnly)
		{
			return Found;
		}

		Shard.Lock.WriteLock();
		// Another thread may have added it, or grown the table, since the probe above.
		FSlotTable& Table = *Shard.Table.load(std::memory_order_relaxed);
		int64 Result = Probe(Table, Hash, Text, Index);
		if (Result < 0)
		{
			const int64 NewId = StoreEntry(Text, Hash.Header);
			if (NewId >= 0)
			{
				// Release: a reader that sees the slot sees the entry written before it.
				Table.Slots[Index].store(static_cast<uint32>(NewId) | Hash.Tag, std::memory_order_release);
				++Shard.NumNames;
				Shard.NumWideNames += Text.IsWide() ? 1 : 0;
				const uint32 UsedBefore = Shard.UsedSlots++;
				if (uint64(UsedBefore + 1) * 10 > uint64(Table.CapacityMask + 1) * 9)
				{
					Grow(Shard);
				}
				Result = NewId;
			}
		}
		Shard.Lock.Unlock();
		return Result;
	}

	const FNameEntry* Resolve(uint32 EntryId) const
	{
		const uint8* Block = Blocks[EntryId >> 16].load(std::memory_order_acquire);
		return reinterpret_cast<const FNameEntry*>(Block + (EntryId & 0xFFFF) * 2);
	}

	FNameShardStats GetShardStats(int32 ShardIndex)
	{
		FNameShard& Shard = Shards[ShardIndex];
		Shard.Lock.ReadLock();
		FNameShardStats Stats;
		Stats.UsedSlots = Shard.UsedSlots;
		Stats.Capacity = Shard.Table.load(std::memory_order_relaxed)->CapacityMask + 1;
		Stats.NumNames = Shard.NumNames;
		Stats.NumWideNames = Shard.NumWideNames;
		Shard.Lock.Unlock();
		return Stats;
	}

	uint32 BuiltInIds[FInternedNamePool::NumBuiltInNames] = {};
	uint32 LargestBuiltInId = 0;

private:
	static uint8* AllocateBlock()
	{
		return static_cast<uint8*>(FHeap::Malloc(FInternedNamePool::BlockSize, 2));
	}

	// The entry id of the text in Table, or -1 with OutIndex at the empty slot that ends its probe.
	int64 Probe(const FSlotTable& Table, const FNameHash& Hash, const FNameText& Text, uint32& OutIndex)
	{
		uint32 Index = Hash.ProbeStart & Table.CapacityMask;
		for (;;)
		{
			const uint32 Slot = Table.Slots[Index].load(std::memory_order_acquire);
			if (Slot == 0)
			{
				OutIndex = Index;
				return -1;
			}
			if ((Slot & TagMask) == Hash.Tag)
			{
				const FNameEntry& Entry = *Resolve(Slot & EntryIdMask);
				if (Entry.Header == Hash.Header && EntryMatches(Entry, Text))
				{
					OutIndex = Index;
					return Slot & EntryIdMask;
				}
			}
			Index = (Index + 1) & Table.CapacityMask;
		}
	}

	// A table of Capacity empty slots in one block, or null when no memory can be had.
	static FSlotTable* AllocateTable(uint32 Capacity, FSlotTable* Previous)
	{
		static_assert(sizeof(std::atomic<uint32>) == sizeof(uint32) && alignof(FSlotTable) >= alignof(std::atomic<uint32>));
		void* Memory = FHeap::Malloc(sizeof(FSlotTable) + Capacity * sizeof(std::atomic<uint32>), alignof(FSlotTable));
		if (!Memory)
		{
			return nullptr;
		}
		FSlotTable* Table = new (Memory) FSlotTable();
		Table->CapacityMask = Capacity - 1;
		Table->Previous = Previous;
		Table->Slots = reinterpret_cast<std::atomic<uint32>*>(Table + 1);
		for (uint32 Index = 0; Index < Capacity; ++Index)
		{
			new (&Table->Slots[Index]) std::atomic<uint32>(0);
		}
		return Table;
	}

	// Reserves and writes the entry; -1 when the pool is full or no block can be had, so that a
	// failure gives an unstored name instead of a write outside the blocks.
	int64 StoreEntry(const FNameText& Text, uint16 Header)
	{
		const int32 CharSize = Text.IsWide() ? 2 : 1;
		const int32 Size = (2 + Text.Length * CharSize + 1) & ~1;

		StorageLock.WriteLock();
		if (CurrentOffset + Size > FInternedNamePool::BlockSize)
		{
			uint8* Current = Blocks[CurrentBlock].load(std::memory_order_relaxed);
			if (FInternedNamePool::BlockSize - CurrentOffset >= 2)
			{
				// A zero-length header closes the rest of the block.
				std::memset(Current + CurrentOffset, 0, 2);
			}
			if (CurrentBlock + 1 >= FInternedNamePool::MaxBlocks)
			{
				StorageLock.Unlock();
				return -1;
			}
			uint8* Next = Blocks[CurrentBlock + 1].load(std::memory_order_relaxed);
			if (!Next)
			{
				Next = AllocateBlock();
				if (!Next)
				{
					StorageLock.Unlock();
					return -1;
				}
				Blocks[CurrentBlock + 1].store(Next, std::memory_order_release);
			}
			++CurrentBlock;
			CurrentOffset = 0;
		}
		uint8* Place = Blocks[CurrentBlock].load(std::memory_order_relaxed) + CurrentOffset;
		const uint32 EntryId = (static_cast<uint32>(CurrentBlock) << 16) | static_cast<uint32>(CurrentOffset / 2);
		CurrentOffset += Size;
		StorageLock.Unlock();

		std::memcpy(Place, &Header, 2);
		if (Text.IsWide())
		{
			std::memcpy(Place + 2, Text.Wide, static_cast<SIZE_T>(Text.Length) * 2);
		}
		else
		{
			std::memcpy(Place + 2, Text.Ansi, static_cast<SIZE_T>(Text.Length));
		}
		return EntryId;
	}

	void Grow(FNameShard& Shard)
	{
		FSlotTable* Old = Shard.Table.load(std::memory_order_relaxed);
		const uint32 OldCapacity = Old->CapacityMask + 1;
		FSlotTable* New = AllocateTable(OldCapacity * 2, Old);
		if (!New)
		{
			// The shard stays as it is; it still has free slots, only more crowded.
			return;
		}
		for (uint32 OldIndex = 0; OldIndex < OldCapacity; ++OldIndex)
		{
			const uint32 Slot = Old->Slots[OldIndex].load(std::memory_order_relaxed);
			if (Slot == 0)
			{
				continue;
			}
			const FNameHash Hash = MakeNameHash(EntryText(*Resolve(Slot & EntryIdMask)));
			uint32 Index = Hash.ProbeStart & New->CapacityMask;
			while (New->Slots[Index].load(std::memory_order_relaxed) != 0)
			{
				Index = (Index + 1) & New->CapacityMask;
			}
			New->Slots[Index].store(Slot, std::memory_order_relaxed);
		}
		// Readers that load the new table see every slot copied into it.
		Shard.Table.store(New, std::memory_order_release);
	}

	FReadWriteLock StorageLock;
	std::atomic<uint8*> Blocks[FInternedNamePool::MaxBlocks] = {};
	int32 CurrentBlock = 0;
	int32 CurrentOffset = 0;
	FNameShard Shards[FInternedNamePool::NumShards];
};

// The pool is made on first use and never destroyed: names stay valid while statics are
// destroyed at exit. The static guard makes a racing first use safe.
FPool& GetPool()
{
	alignas(FPool) static unsigned char Storage[sizeof(FPool)];
	static FPool* const Pool = new (Storage) FPool();
	return *Pool;
}

// Hash is the hash of Text's lower-cased characters when the caller has it, else null.
FInternedName MakeName(FNameText Text, int32 Number, EInternMode Mode, const uint64* Hash = nullptr)
{
	if (Text.Length == 0)
	{
		return FInternedName();
	}
	if (Text.Length >= MaxTextUnits)
	{
		if (Mode == EInternMode::FindOnly)
		{
			return FInternedName();
		}
		return FInternedName::FromAnsi("ERROR_NAME_SIZE_EXCEEDED");
	}
	FPool& Pool = GetPool();
	const int64 Id = Hash ? Pool.FindOrAdd(Text, MakeNameHash(Text, *Hash), Mode) : Pool.FindOrAdd(Text, Mode);
	return Id < 0 ? FInternedName() : FInternedName(static_cast<uint32>(Id), Number);
}

template <typename CharType>
FInternedName MakeNameFromUnits(const CharType* Units, int32 Count, EInternMode Mode)
{
	if (!Units || Count <= 0)
	{
		return FInternedName();
	}
	int32 StoredLength = Count;
	const int32 Number = SplitNumberSuffix(Units, Count, StoredLength);
	bool bWide = false;
	for (int32 Index = 0; Index < StoredLength && !bWide; ++Index)
	{
		bWide = static_cast<uint32>(static_cast<std::make_unsigned_t<CharType>>(Units[Index])) > 127;
	}
	FNameText Text;
	Text.Length = StoredLength;
	if (StoredLength >= MaxTextUnits)
	{
		// Refused by length whatever its units; nothing needs to be copied.
		Text.Ansi = "";
		return MakeName(Text, Number, Mode);
	}
	if (bWide)
	{
		TCHAR Widened[MaxTextUnits];
		for (int32 Index = 0; Index < StoredLength; ++Index)
		{
			Widened[Index] = static_cast<TCHAR>(static_cast<std::make_unsigned_t<CharType>>(Units[Index]));
		}
		Text.Wide = Widened;
		return MakeName(Text, Number, Mode);
	}
	ANSICHAR Narrow[MaxTextUnits];
	for (int32 Index = 0; Index < StoredLength; ++Index)
	{
		Narrow[Index] = static_cast<ANSICHAR>(Units[Index]);
	}
	Text.Ansi = Narrow;
	return MakeName(Text, Number, Mode);
}

// The common case in one walk: a UTF-16 text of 7-bit units, of Count units (or up to its
// terminator when Count is negative), copied as it is spelt and lower-cased for the hash. Any
// other text (a unit above 127, a length the copies cannot hold) goes to MakeNameFromUnits, so
// both give the same name.
FInternedName MakeNameFromWide(const TCHAR* Units, int32 Count, EInternMode Mode)
{
	if (!Units)
	{
		return FInternedName();
	}
	// Room for the longest storable text and a number suffix ("_" and ten digits).
	constexpr int32 Capacity = MaxTextUnits + 11;
	ANSICHAR Narrow[Capacity];
	uint8 Lowered[Capacity];
	const int32 Limit = Count < 0 || Count > Capacity ? Capacity : Count;
	uint32 AnyWide = 0;
	int32 Length = 0;
	for (; Length < Limit; ++Length)
	{
		const uint32 Unit = Units[Length];
		if (Count < 0 && Unit == 0)
		{
			break;
		}
		AnyWide |= Unit;
		Narrow[Length] = static_cast<ANSICHAR>(Unit);
		Lowered[Length] = static_cast<uint8>(LowerAscii(Unit));
	}
	const bool bComplete = Count < 0 ? Length < Limit : Count == Length;
	if ((AnyWide & ~0x7Fu) != 0 || !bComplete)
	{
		return MakeNameFromUnits(Units, Count < 0 ? WideStringLength(Units) : Count, Mode);
	}
	if (Length == 0)
	{
		return FInternedName();
	}
	int32 StoredLength = Length;
	const int32 Number = SplitNumberSuffix(Narrow, Length, StoredLength);
	FNameText Text;
	Text.Ansi = Narrow;
	Text.Length = StoredLength;
	if (StoredLength == 0 || StoredLength >= MaxTextUnits)
	{
		return MakeName(Text, Number, Mode);
	}
	const uint64 Hash = CityHash64(Lowered, static_cast<SIZE_T>(StoredLength));
	return MakeName(Text, Number, Mode, &Hash);
}
} // namespace

FInternedName::FInternedName(EBuiltInName BuiltIn)
	: EntryId(FInternedNamePool::GetBuiltInEntryId(static_cast<int32>(BuiltIn)))
	, Number(0)
{
}

FInternedName FInternedName::FromWide(const TCHAR* Text, EInternMode Mode)
{
	if (!Text)
	{
		return FInternedName();
	}
	return MakeNameFromWide(Text, -1, Mode);
}

FInternedName FInternedName::FromWide(const TCHAR* Units, int32 Count)
{
	return Count <= 0 ? FInternedName() : MakeNameFromWide(Units, Count, EInternMode::FindOrAdd);
}

FInternedName FInternedName::FromAnsi(const ANSICHAR* Text)
{
	if (!Text)
	{
		return FInternedName();
	}
	return MakeNameFromUnits(Text, static_cast<int32>(std::strlen(Text)), EInternMode::FindOrAdd);
}

int32 FInternedName::ParseNumberSuffix(const TCHAR* Text, int32 Length)
{
	int32 StoredLength = 0;
	return Text && Length > 0 ? SplitNumberSuffix(Text, Length, StoredLength) : 0;
}

int32 FInternedName::ParseNumberSuffix(const ANSICHAR* Text, int32 Length)
{
	int32 StoredLength = 0;
	return Text && Length > 0 ? SplitNumberSuffix(Text, Length, StoredLength) : 0;
}

int32 FInternedName::CopyEntryText(TCHAR* Out, int32 Capacity) const
{
	if (Capacity <= 0)
	{
		return 0;
	}
	const FNameText Text = EntryText(*FInternedNamePool::Resolve(EntryId));
	const int32 Count = Text.Length < Capacity - 1 ? Text.Length : Capacity - 1;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Out[Index] = static_cast<TCHAR>(Text.UnitAt(Index));
	}
	Out[Count] = 0;
	return Count;
}

FString FInternedName::ToString() const
{
	TCHAR Buffer[MaxTextUnits];
	const int32 Length = CopyEntryText(Buffer, MaxTextUnits);
	if (Number == 0)
	{
		return FString(Buffer, Length);
	}
	FString Result;
	Result.GetCharArray().Reserve(Length + 6);
	Result.AppendChars(Buffer, Length);
	Result.AppendChar(u'_');
	Result.AppendInt(Number - 1);
	return Result;
}

bool FInternedName::EqualsString(const TCHAR* Text) const
{
	if (!Text || Text[0] == 0)
	{
		return IsNone();
	}
	const FNameText Stored = EntryText(*FInternedNamePool::Resolve(EntryId));
	for (int32 Index = 0; Index < Stored.Length; ++Index)
	{
		if (Text[Index] == 0 || !SameUnitIgnoringCase(Stored.UnitAt(Index), Text[Index]))
		{
			return false;
		}
	}
	const TCHAR* Rest = Text + Stored.Length;
	if (Number == 0)
	{
		return *Rest == 0;
	}
	if (*Rest != u'_' || Rest[1] < u'0' || Rest[1] > u'9')
	{
		return false;
	}
	const TCHAR* End = nullptr;
	const int64 Value = FGenericWidePlatformString::ToInt64(Rest + 1, &End);
	return *End == 0 && Value == static_cast<int64>(Number) - 1;
}

FInternedName FDeferredName::Resolve() const
{
	const uint32 Stored = ResolvedId.load(std::memory_order_relaxed);
	if (Stored != 0)
	{
		return FInternedName(Stored & ~ResolvedFlag, Number);
	}
	const FInternedName Name = bWide ? FInternedName::FromWide(static_cast<const TCHAR*>(Text))
									 : FInternedName::FromAnsi(static_cast<const ANSICHAR*>(Text));
	ResolvedId.store(Name.GetEntryId() | ResolvedFlag, std::memory_order_relaxed);
	return FInternedName(Name.GetEntryId(), Number);
}

bool FDeferredName::Equals(FInternedName Name) const
{
	if (Name.IsNone() && !IsResolved())
	{
		if (!Text)
		{
			return true;
		}
		if (bWide)
		{
			const TCHAR* Wide = static_cast<const TCHAR*>(Text);
			return Wide[0] == 0 || FGenericWidePlatformString::CompareIgnoreCase(Wide, u"None") == 0;
		}
		const ANSICHAR* Ansi = static_cast<const ANSICHAR*>(Text);
		return Ansi[0] == 0 || FGenericWidePlatformString::CompareIgnoreCase(Ansi, "None") == 0;
	}
	return Resolve() == Name;
}

const FNameEntry* FInternedNamePool::Resolve(uint32 EntryId)
{
	return GetPool().Resolve(EntryId);
}

int32 FInternedNamePool::ShardOf(const TCHAR* Units, int32 Count)
{
	FNameText Text;
	Text.Wide = Units;
	Text.Length = Count;
	bool bWide = false;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		bWide = bWide || Units[Index] > 127;
	}
	if (bWide)
	{
		return MakeNameHash(Text).Shard;
	}
	ANSICHAR Narrow[MaxTextUnits];
	for (int32 Index = 0; Index < Count && Index < MaxTextUnits; ++Index)
	{
		Narrow[Index] = static_cast<ANSICHAR>(Units[Index]);
	}
	Text.Wide = nullptr;
	Text.Ansi = Narrow;
	Text.Length = Count < MaxTextUnits ? Count : MaxTextUnits;
	return MakeNameHash(Text).Shard;
}

FNameShardStats FInternedNamePool::GetShardStats(int32 ShardIndex)
{
	return GetPool().GetShardStats(ShardIndex);
}

uint32 FInternedNamePool::GetBuiltInEntryId(int32 Index)
{
	return GetPool().BuiltInIds[Index];
}

uint32 FInternedNamePool::GetLargestBuiltInEntryId()
{
	return GetPool().LargestBuiltInId;
}

const ANSICHAR* FInternedNamePool::GetBuiltInText(int32 Index)
{
	for (const FBuiltInName& BuiltIn : BuiltInNames)
	{
		if (BuiltIn.Index == Index)
		{
			return BuiltIn.Text;
		}
	}
	return nullptr;
}

/*
 * Describes the memory layout of types, registers those descriptions by name and prints objects
 * through them. A layout getter passes its static descriptor to RegisterOnce, which fills it,
 * computes field offsets and links it into a process-wide hash table. FMemoryImageStartup calls
 * the getters so that lookups by name succeed afterwards. The code also holds a string that lives
 * either on the heap or inside a frozen image, and a handler that turns stat commands into
 * delegate broadcasts.
 */
#include "Serialization/MemoryImage.h"

#include "HAL/Heap.h"
#include "Hash/CityHash.h"
#include "Misc/CommandLine.h"
#include "String/GenericWidePlatformString.h"

#include <cstddef>
#include <cstring>

namespace
{
// Registration happens during start-up, before any other thread exists.
struct FRegistryTable
{
	// Each bucket heads a chain linked through the descriptors' own HashNext, so registering
	// allocates nothing.
	const FTypeLayoutDesc* Buckets[FTypeLayoutRegistry::NumBuckets] = {};
	int32 Count = 0;
};

FRegistryTable& GetTable()
{
	// A local static is built on first use, so registration works even from another static's
	// constructor.
	static FRegistryTable Table;
	return Table;
}

TCHAR UpperAscii(TCHAR Unit)
{
	return Unit >= QNV_TEXT('a') && Unit <= QNV_TEXT('z') ? static_cast<TCHAR>(Unit - 32) : Unit;
}

bool NamesEqualIgnoringCase(const TCHAR* A, const TCHAR* B)
{
	// If B ends first, its zero differs from A's unit and the loop stops, so B is not read past
	// its end.
	while (*A != 0 && UpperAscii(*A) == UpperAscii(*B))
	{
		++A;
		++B;
	}
	return UpperAscii(*A) == UpperAscii(*B);
}

// Gives the length without a trailing _DEPRECATED, matched with case: "Foo_DEPRECATED" has 14
// units and yields 3.
int32 NameLengthWithoutDeprecated(const TCHAR* Name)
{
	static constexpr TCHAR Suffix[] = QNV_TEXT("_DEPRECATED");
	const int32 Length = WideStringLength(Name);
	const int32 SuffixLength = static_cast<int32>(sizeof(Suffix) / sizeof(TCHAR)) - 1;
	if (Length >= SuffixLength && std::memcmp(Name + Length - SuffixLength, Suffix, sizeof(TCHAR) * SuffixLength) == 0)
	{
		return Length - SuffixLength;
	}
	return Length;
}

// The image routines nothing in the library calls.
void DestroyNothing(void*, const FTypeLayoutDesc&) {}
void WriteNothing(const void*, const FTypeLayoutDesc&, TArray<uint8>&) {}
uint32 CopyNothing(const void*, const FTypeLayoutDesc&, void*) { return 0; }
uint32 FrozenSizeOf(const FTypeLayoutDesc& Type) { return Type.Size; }
uint32 FrozenAlignmentOf(const FTypeLayoutDesc& Type) { return Type.Alignment; }

void Indent(FString& Out, int32 Level)
{
	for (int32 Index = 0; Index < Level; ++Index)
	{
		Out += QNV_TEXT("  ");
	}
}

void PrintUInt32(const void* Object, const FTypeLayoutDesc&, FString& Out, int32)
{
	Out.AppendFormatted(QNV_TEXT("%u\n"), *static_cast<const uint32*>(Object));
}

void PrintUInt64(const void* Object, const FTypeLayoutDesc&, FString& Out, int32)
{
	Out.AppendFormatted(QNV_TEXT("%llu\n"), static_cast<unsigned long long>(*static_cast<const uint64*>(Object)));
}

// The array of a frozen string: its element type is the character.
void PrintStringArray(const void* Object, const FTypeLayoutDesc&, FString& Out, int32 Level)
{
	const FMemoryImageString& String = *static_cast<const FMemoryImageString*>(Object);
	// The count includes the terminator: "abc" prints 4, while an empty string prints 0.
	Out.AppendFormatted(QNV_TEXT("TArray<%s>, Num: %d\n"), QNV_TEXT("TCHAR"), String.Len() + (String.Len() > 0 ? 1 : 0));
	(void)Level;
}

void PrintString(const void* Object, const FTypeLayoutDesc&, FString& Out, int32)
{
	const FMemoryImageString& String = *static_cast<const FMemoryImageString*>(Object);
	if (String.Len() == 0)
	{
		Out += QNV_TEXT("\"\"\n");
		return;
	}
	Out.AppendFormatted(QNV_TEXT("\"%s\"\n"), String.GetChars());
}

// Prints each field: "<name>: " then the field's own text.
void PrintFields(const void* Object, const FTypeLayoutDesc& Type, FString& Out, int32 Level)
{
	Out.AppendFormatted(QNV_TEXT("%s\n"), Type.Name);
	for (const FFieldLayoutDesc& Field : Type.Fields)
	{
		Indent(Out, Level + 1);
		Out.AppendFormatted(QNV_TEXT("%s: "), Field.Name);
		if (Field.Type->ToString)
		{
			// The field's address comes from the offset set by ComputeTypeLayout, so the fields
			// added must match the order and sizes of the real C++ members.
			Field.Type->ToString(static_cast<const unsigned char*>(Object) + Field.Offset, *Field.Type, Out, Level + 1);
		}
	}
}

void FillDescriptor(FTypeLayoutDesc& Type, const TCHAR* Name, uint32 Size, uint32 Alignment, FTypeLayoutDesc::FToStringFunc Print)
{
	Type.Name = Name;
	Type.Size = Size;
	Type.Alignment = Alignment;
	Type.Destroy = &DestroyNothing;
	Type.WriteFrozenMemoryImage = &WriteNothing;
	Type.CopyUnfrozen = &CopyNothing;
	Type.GetFrozenSize = &FrozenSizeOf;
	Type.GetFrozenAlignment = &FrozenAlignmentOf;
	Type.ToString = Print;
}

void AddField(FTypeLayoutDesc& Type, const TCHAR* Name, const FTypeLayoutDesc& FieldType)
{
	FFieldLayoutDesc Field;
	Field.Name = Name;
	// Name keeps its full text; only the length leaves the suffix out.
	Field.NameLength = NameLengthWithoutDeprecated(Name);
	Field.Type = &FieldType;
	Type.Fields.Add(Field);
}

// The descriptors live for the whole process; each is filled, laid out and registered on first use.
template <typename TFill>
const FTypeLayoutDesc& RegisterOnce(FTypeLayoutDesc& Type, TFill&& Fill)
{
	if ((Type.Flags & FTypeLayoutDesc::Initialized) == 0)
	{
		// The flag is set before filling, so a nested request for the same type returns instead of
		// recursing.
		Type.Flags |= FTypeLayoutDesc::Initialized;
		// Filling comes first because the layout step needs the fields and registration hashes the
		// name.
		Fill(Type);
		ComputeTypeLayout(Type);
		FTypeLayoutRegistry::Register(Type);
	}
	return Type;
}

const FTypeLayoutDesc& GetUInt32Layout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T) { FillDescriptor(T, QNV_TEXT("unsigned int"), 4, 4, &PrintUInt32); });
}

const FTypeLayoutDesc& GetUInt64Layout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T) { FillDescriptor(T, QNV_TEXT("unsigned long long"), 8, 8, &PrintUInt64); });
}

const FTypeLayoutDesc& GetStringArrayLayout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T) { FillDescriptor(T, QNV_TEXT("(TArray<T, AllocatorType>)"), 16, 8, &PrintStringArray); });
}
} // namespace

// Hashes the upper-case form, so spellings that differ only in ASCII case land in the same bucket.
// The terminator is not part of the hash.
uint64 FTypeLayoutRegistry::HashName(const TCHAR* Name)
{
	TArray<TCHAR> Upper;
	for (const TCHAR* At = Name; *At != 0; ++At)
	{
		Upper.Add(UpperAscii(*At));
	}
	return CityHash64WithSeed(Upper.GetData(), sizeof(TCHAR) * static_cast<SIZE_T>(Upper.Num()), 0);
}

void FTypeLayoutRegistry::Register(FTypeLayoutDesc& Type)
{
	FRegistryTable& Table = GetTable();
	Type.NameHash = HashName(Type.Name);
	// Head is a reference to the bucket itself, so assigning to it below changes the table.
	const FTypeLayoutDesc*& Head = Table.Buckets[Type.NameHash % NumBuckets];
	for (const FTypeLayoutDesc* At = Head; At; At = At->HashNext)
	{
		// Linking a descriptor twice could make its chain circular, and Find would then never end.
		// Only the same object is refused; of two descriptors with equal names, the later one is
		// found first.
		if (At == &Type)
		{
			return;
		}
	}
	Type.HashNext = Head;
	Head = &Type;
	++Table.Count;
}

const FTypeLayoutDesc* FTypeLayoutRegistry::Find(const TCHAR* Name)
{
	if (!Name)
	{
		return nullptr;
	}
	const uint64 Hash = HashName(Name);
	for (const FTypeLayoutDesc* At = GetTable().Buckets[Hash % NumBuckets]; At; At = At->HashNext)
	{
		// The full hash rules out most entries cheaply, and the name comparison settles a
		// collision.
		if (At->NameHash == Hash && NamesEqualIgnoringCase(At->Name, Name))
		{
			return At;
		}
	}
	return nullptr;
}

int32 FTypeLayoutRegistry::Num()
{
	return GetTable().Count;
}

// Places the fields in order, each at the next multiple of its alignment, then rounds the total up
// to the largest alignment. Field types must already have their own size and alignment.
void ComputeTypeLayout(FTypeLayoutDesc& Type)
{
	uint32 Offset = 0;
	uint32 Alignment = Type.Alignment ? Type.Alignment : 1;
	for (FFieldLayoutDesc& Field : Type.Fields)
	{
		// A skipped field takes no space and its offset is left as it was.
		if ((Field.Flags & FFieldLayoutDesc::SkippedForSomeTargets) != 0)
		{
			continue;
		}
		const uint32 FieldAlignment = Field.Type->Alignment ? Field.Type->Alignment : 1;
		// After a 4-byte field, one aligned to 8 goes to (4 + 7) / 8 * 8 = 8.
		Offset = (Offset + FieldAlignment - 1) / FieldAlignment * FieldAlignment;
		Field.Offset = Offset;
		Offset += Field.Type->Size * Field.NumArray;
		Alignment = FieldAlignment > Alignment ? FieldAlignment : Alignment;
	}
	const uint32 Covered = (Offset + Alignment - 1) / Alignment * Alignment;
	// The declared size is a lower bound, so a type with no listed fields keeps its sizeof.
	Type.Size = Covered > Type.Size ? Covered : Type.Size;
	Type.Alignment = Alignment;
}

FMemoryImageString::~FMemoryImageString()
{
	// Frozen characters belong to the image; only a heap block is freed here.
	if (Data != 0 && !IsFrozen())
	{
		FHeap::Free(reinterpret_cast<void*>(Data));
	}
}

void FMemoryImageString::Assign(const FString& Text)
{
	if (Data != 0 && !IsFrozen())
	{
		FHeap::Free(reinterpret_cast<void*>(Data));
	}
	Data = 0;
	Num = 0;
	Max = 0;
	if (Text.IsEmpty())
	{
		return;
	}
	// The terminator is stored and counted, so "abc" makes Num 4.
	const int32 Count = Text.Len() + 1;
	TCHAR* Block = static_cast<TCHAR*>(FHeap::Malloc(sizeof(TCHAR) * static_cast<SIZE_T>(Count)));
	std::memcpy(Block, *Text, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
	Data = reinterpret_cast<UPTRINT>(Block);
	Num = Count;
	Max = Count;
}

void FMemoryImageString::SetFrozen(UPTRINT Offset, int32 InNum)
{
	if (Data != 0 && !IsFrozen())
	{
		FHeap::Free(reinterpret_cast<void*>(Data));
	}
	// The low bit marks a frozen string and the rest holds the offset: 24 is stored as 49, and
	// GetChars shifts it back to 24. Heap blocks are aligned, which leaves that bit clear in a
	// real pointer.
	Data = (Offset << 1) | 1;
	Num = InNum;
	Max = InNum;
}

const TCHAR* FMemoryImageString::GetChars() const
{
	// An empty string yields a valid terminated text, so callers need no null check.
	if (Num == 0 || Data == 0)
	{
		return QNV_TEXT("");
	}
	if (IsFrozen())
	{
		// The offset counts from this object, so an image can be moved as a whole, but a frozen
		// string copied out alone would point elsewhere.
		return reinterpret_cast<const TCHAR*>(reinterpret_cast<const unsigned char*>(this) + (Data >> 1));
	}
	return reinterpret_cast<const TCHAR*>(Data);
}

const FTypeLayoutDesc& GetMemoryImageStringLayout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T)
	{
		FillDescriptor(T, QNV_TEXT("FMemoryImageString"), sizeof(FMemoryImageString), alignof(FMemoryImageString), &PrintString);
		AddField(T, QNV_TEXT("Data"), GetStringArrayLayout());
	});
}

const FTypeLayoutDesc& GetPlatformTypeLayoutParametersLayout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T)
	{
		FillDescriptor(T, QNV_TEXT("FPlatformTypeLayoutParameters"), sizeof(FPlatformTypeLayoutParameters),
			alignof(FPlatformTypeLayoutParameters), &PrintFields);
		AddField(T, QNV_TEXT("Flags"), GetUInt32Layout());
		AddField(T, QNV_TEXT("MaxFieldAlignment"), GetUInt32Layout());
	});
}

const FTypeLayoutDesc& GetHashedNameLayout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T)
	{
		FillDescriptor(T, QNV_TEXT("FHashedName"), sizeof(FHashedName), alignof(FHashedName), &PrintFields);
		AddField(T, QNV_TEXT("Hash"), GetUInt64Layout());
	});
}

const FTypeLayoutDesc& GetResourceArrayInterfaceLayout()
{
	static FTypeLayoutDesc Type;
	return RegisterOnce(Type, [](FTypeLayoutDesc& T)
	{
		FillDescriptor(T, QNV_TEXT("FResourceArrayInterface"), sizeof(FResourceArrayInterface), alignof(FResourceArrayInterface),
			&PrintFields);
	});
}

TMultiDelegate<void()>& FStatCommandDelegates::OnDisableAllGroups()
{
	static TMultiDelegate<void()> Delegate;
	return Delegate;
}

TMultiDelegate<void(FInternedName Group)>& FStatCommandDelegates::OnToggleGroup()
{
	static TMultiDelegate<void(FInternedName)> Delegate;
	return Delegate;
}

bool FStatCommandHandler::Exec(const TCHAR* Command, FOutputDevice& /*Out*/)
{
	if (!Command)
	{
		return false;
	}
	const TCHAR* Cursor = Command;
	if (ParseCommand(Cursor, QNV_TEXT("stat")))
	{
		FString Token;
		if (*Cursor == 0 || !ParseToken(Cursor, Token, false) || Token.IsEmpty())
		{
			return false;
		}
		if (Token[Token.Len() - 1] == QNV_TEXT('+'))
		{
			// A trailing plus is dropped, so "stat Unit+" toggles STATGROUP_Unit.
			Token = FString(*Token, Token.Len() - 1);
		}
		const FInternedName Name = FInternedName::FromWide(*Token);
		if (Name == FInternedName::FromWide(QNV_TEXT("STATGROUP_None")))
		{
			FStatCommandDelegates::OnDisableAllGroups().Broadcast();
		}
		else
		{
			FStatCommandDelegates::OnToggleGroup().Broadcast(FInternedName::FromWide(*(FString(QNV_TEXT("STATGROUP_")) + Token)));
		}
		// The result is false even after a broadcast, so it does not tell the caller whether a
		// group was toggled.
		return false;
	}
	Cursor = Command;
	if (ParseCommand(Cursor, QNV_TEXT("budget")))
	{
		FString Token;
		ParseToken(Cursor, Token, false);
	}
	return false;
}

FMemoryImageStartup::FMemoryImageStartup()
{
	// These four getters also register the field types they use, giving seven descriptors in all.
	GetMemoryImageStringLayout();
	GetPlatformTypeLayoutParametersLayout();
	GetHashedNameLayout();
	GetResourceArrayInterfaceLayout();
}

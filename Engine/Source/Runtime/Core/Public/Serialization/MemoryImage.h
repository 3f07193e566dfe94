// Type layouts for frozen memory images (a block of memory written once and mapped back): a
// registry of descriptors that say how a few types are laid out, the frozen string that such an
// image holds, and the "stat"/"budget" console command that the same start-up code registers. Start-up
// registers the descriptors of FMemoryImageString, FPlatformTypeLayoutParameters, FHashedName and
// FResourceArrayInterface; nothing in the library writes an image or prints a layout, so the
// descriptors' image routines are stubs reached only through their pointers.
// The registry is filled during start-up and only read afterwards; the command runs on the thread
// that holds the handler.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Misc/ExecRegistrant.h"
#include "Misc/InternedName.h"
#include "String/FString.h"

struct FTypeLayoutDesc;

struct FFieldLayoutDesc
{
	enum EFlags : uint8
	{
		EditorOnly = 1 << 0,
		SkippedForSomeTargets = 1 << 1,
	};

	const TCHAR* Name = nullptr;
	// The name's length without a trailing "_DEPRECATED".
	int32 NameLength = 0;
	const FTypeLayoutDesc* Type = nullptr;
	// Given by the layout computation.
	uint32 Offset = 0;
	uint32 NumArray = 1;
	// 0 for a plain field.
	uint8 BitFieldSize = 0;
	uint8 Flags = 0;
};

struct FTypeLayoutDesc
{
	enum EFlags : uint8
	{
		Initialized = 1 << 1,
	};

	using FDestroyFunc = void (*)(void* Object, const FTypeLayoutDesc& Type);
	using FWriteFrozenFunc = void (*)(const void* Object, const FTypeLayoutDesc& Type, TArray<uint8>& OutImage);
	using FCopyUnfrozenFunc = uint32 (*)(const void* Object, const FTypeLayoutDesc& Type, void* OutDestination);
	using FFrozenSizeFunc = uint32 (*)(const FTypeLayoutDesc& Type);
	using FToStringFunc = void (*)(const void* Object, const FTypeLayoutDesc& Type, FString& Out, int32 Indent);

	const TCHAR* Name = nullptr;
	uint32 Size = 0;
	uint32 Alignment = 0;
	uint8 Flags = 0;
	uint8 NumBases = 0;
	TArray<FFieldLayoutDesc> Fields;
	FDestroyFunc Destroy = nullptr;
	FWriteFrozenFunc WriteFrozenMemoryImage = nullptr;
	FCopyUnfrozenFunc CopyUnfrozen = nullptr;
	FFrozenSizeFunc GetFrozenSize = nullptr;
	FFrozenSizeFunc GetFrozenAlignment = nullptr;
	FToStringFunc ToString = nullptr;

	// The registry's key and chain.
	uint64 NameHash = 0;
	const FTypeLayoutDesc* HashNext = nullptr;

	int32 NumFields() const { return Fields.Num(); }
};

// The chained hash table of registered descriptors.
class FTypeLayoutRegistry
{
public:
	static constexpr int32 NumBuckets = 4357;

	// Inserts a descriptor whose layout is computed; a descriptor is inserted once.
	static void Register(FTypeLayoutDesc& Type);
	// The descriptor registered under Name (ASCII case ignored), or null.
	static const FTypeLayoutDesc* Find(const TCHAR* Name);
	static int32 Num();
	// CityHash64 of the name upper-cased in ASCII, seeded with the interned name's number (0).
	static uint64 HashName(const TCHAR* Name);
};

// Gives each field an offset, in declaration order, from its type's size and alignment; fields
// skipped for some targets get none. The type's size is raised to cover its fields.
void ComputeTypeLayout(FTypeLayoutDesc& Type);

// A string inside a frozen image, or on the heap. Its one data word: with the lowest bit set, the
// characters lie at this object's address plus (word >> 1) inside the image and are never freed or
// reallocated; otherwise it is a heap block (FHeap) freed with the string. Num counts the units with
// the terminator.
class FMemoryImageString
{
public:
	FMemoryImageString() = default;
	explicit FMemoryImageString(const FString& Text) { Assign(Text); }
	FMemoryImageString(const FMemoryImageString&) = delete;
	FMemoryImageString& operator=(const FMemoryImageString&) = delete;
	~FMemoryImageString();

	// Copies Text into a heap block; frozen characters stay where they are.
	void Assign(const FString& Text);
	// Points at Num units (terminator included) that lie Offset bytes after this object.
	void SetFrozen(UPTRINT Offset, int32 InNum);

	bool IsFrozen() const { return (Data & 1) != 0; }
	int32 Len() const { return Num > 0 ? Num - 1 : 0; }
	// The text; the empty text when there is none.
	const TCHAR* GetChars() const;

private:
	UPTRINT Data = 0;
	int32 Num = 0;
	int32 Max = 0;
};
static_assert(sizeof(FMemoryImageString) == 16, "a frozen string is one data word and two counts");

// The layout rules of a target platform, as a memory image records them.
struct FPlatformTypeLayoutParameters
{
	uint32 Flags = 0;
	uint32 MaxFieldAlignment = 0xFFFFFFFFu;
};

// A name reduced to its 64-bit hash.
struct FHashedName
{
	uint64 Hash = 0;
};

// Resource data that may live in a frozen image; the interface itself holds only its table.
class FResourceArrayInterface
{
public:
	virtual ~FResourceArrayInterface() = default;
};

const FTypeLayoutDesc& GetMemoryImageStringLayout();
const FTypeLayoutDesc& GetPlatformTypeLayoutParametersLayout();
const FTypeLayoutDesc& GetHashedNameLayout();
const FTypeLayoutDesc& GetResourceArrayInterfaceLayout();

// The stat groups' switches: "stat STATGROUP_None" and "stat <group>".
struct FStatCommandDelegates
{
	static TMultiDelegate<void()>& OnDisableAllGroups();
	static TMultiDelegate<void(FInternedName Group)>& OnToggleGroup();
};

// The "stat" and "budget" command handler. "stat <group>" (a trailing "+" dropped) notifies the
// group toggle with "STATGROUP_<group>", "stat STATGROUP_None" the listeners that turn every
// group off;
// "budget <name>" only reads its word. It never claims the command: other handlers still see it.
class FStatCommandHandler final : public FExecRegistrant
{
public:
	bool Exec(const TCHAR* Command, FOutputDevice& Out) override;
};

// What start-up makes: the descriptors registered, and the command handler for the life of the
// library.
class FMemoryImageStartup
{
public:
	FMemoryImageStartup();

private:
	FStatCommandHandler StatCommands;
};

// FInternedName: a 64-bit value that stands for a text, compared and hashed as two integers. Every
// distinct text (ignoring ASCII case) is stored once, for the life of the process, in the name pool
// (Misc/InternedNamePool.h); a name holds its entry id and a number. A trailing "_" and decimal
// digits become the number, so "Item_7" and "Item_8" share the entry "Item".
// Any thread may make, compare, hash and print names; the pool's creation is guarded, so any thread
// may also make the first one.
#pragma once

#include "Containers/KeyTraits.h"
#include "CoreTypes.h"

#include <atomic>

class FString;

// Whether making a name may store a new text.
enum class EInternMode : int32
{
	FindOnly = 0, // a text that is not stored gives None
	FindOrAdd = 1,
};

// Indexes of the built-in names that the library refers to (the table has 703 places).
enum class EBuiltInName : int32
{
	None = 0,
	Global = 211,
	DGram = 280,
	Warning = 355,
	Error = 356,
};

class FInternedName
{
public:
	// The longest text a name stores; a longer one is refused (see FromWide).
	static constexpr int32 MaxTextLength = 1023;

	// None: the all-zero value.
	constexpr FInternedName() = default;
	constexpr FInternedName(uint32 InEntryId, int32 InNumber)
		: EntryId(InEntryId)
		, Number(InNumber)
	{
	}
	// The built-in name at that index of the table.
	explicit FInternedName(EBuiltInName BuiltIn);

	// The name of a zero-terminated text. A null or empty text, or one that is only a number suffix
	// ("_5"), gives None; so does an unknown text with FindOnly. A text of 1024 units or more (after
	// its suffix is split off) is never stored: FindOnly gives None, FindOrAdd the name
	// "ERROR_NAME_SIZE_EXCEEDED".
	static FInternedName FromWide(const TCHAR* Text, EInternMode Mode = EInternMode::FindOrAdd);
	// The same for Count units (no terminator needed); always finds or adds.
	static FInternedName FromWide(const TCHAR* Units, int32 Count);
	// The same for a zero-terminated 8-bit text (bytes above 127 are Latin-1); always finds or adds.
	static FInternedName FromAnsi(const ANSICHAR* Text);

	// The Number that the text's suffix gives: value + 1 for a suffix "_" and 1 to 10 digits that
	// follow at least one other unit, have no leading zero (unless a single "0") and a value of at
	// most 2147483646; 0 when there is no such suffix.
	static int32 ParseNumberSuffix(const TCHAR* Text, int32 Length);
	static int32 ParseNumberSuffix(const ANSICHAR* Text, int32 Length);

	// The 32-bit hash of an entry id: (i >> 16) * 0x80001 + (i & 0xFFFF) * 65537 + (i & 0xFFFF) / 16.
	static constexpr uint32 HashId(uint32 Id)
	{
		return (Id >> 16) * 0x80001u + (Id & 0xFFFFu) * 65537u + (Id & 0xFFFFu) / 16u;
	}

	uint32 GetEntryId() const { return EntryId; }
	int32 GetNumber() const { return Number; }
	bool IsNone() const { return EntryId == 0 && Number == 0; }
	// The hash that hashed containers use: HashId(EntryId) + Number.
	uint32 GetHash() const { return HashId(EntryId) + static_cast<uint32>(Number); }

	// The stored text, followed for a numbered name by "_" and Number - 1 in decimal.
	FString ToString() const;
	// Copies the stored text without its number (at most Capacity - 1 units and a terminator) and
	// returns its length; for printing without an allocation.
	int32 CopyEntryText(TCHAR* Out, int32 Capacity) const;

	// Whether Text spells this name: the stored text ignoring ASCII case (units above 127 exactly),
	// then for a numbered name "_" and a decimal number equal to Number - 1 ("foo_07" spells Foo_7).
	// A null or empty text spells only None.
	bool EqualsString(const TCHAR* Text) const;

	friend bool operator==(FInternedName A, FInternedName B)
	{
		return A.EntryId == B.EntryId && A.Number == B.Number;
	}
	friend bool operator!=(FInternedName A, FInternedName B) { return !(A == B); }

private:
	uint32 EntryId = 0;
	int32 Number = 0;
};

static_assert(sizeof(FInternedName) == 8, "a name is two 32-bit integers");

// Names are keys by value: equal names are the same text, whatever its spelling.
template <>
struct TKeyTraits<FInternedName>
{
	static uint32 Hash(FInternedName Key) { return Key.GetHash(); }
	static bool Equals(FInternedName A, FInternedName B) { return A == B; }
};

// A name looked up on first use, so that constant objects made during static start-up (log
// categories) need no name pool. It points at a constant text that must outlive it; the number is
// taken from the text's suffix at construction. Any thread may resolve it; racing first uses store
// the same id.
class FDeferredName
{
public:
	constexpr explicit FDeferredName(const ANSICHAR* InText)
		: Text(InText)
		, Number(ConstSuffixNumber(InText))
		, bWide(false)
	{
	}
	constexpr explicit FDeferredName(const TCHAR* InText)
		: Text(InText)
		, Number(ConstSuffixNumber(InText))
		, bWide(true)
	{
	}
	FDeferredName(const FDeferredName& Other)
		: Text(Other.Text)
		, Number(Other.Number)
		, bWide(Other.bWide)
		, ResolvedId(Other.ResolvedId.load(std::memory_order_relaxed))
	{
	}
	FDeferredName& operator=(const FDeferredName&) = delete;

	// The name; the first call looks the text up (find or add) and keeps its entry id.
	FInternedName Resolve() const;
	bool IsResolved() const { return ResolvedId.load(std::memory_order_relaxed) != 0; }

	// Compares with a name. None is compared with the unresolved text without resolving it (the
	// text "None" in any case, or an empty text, matches); otherwise the name is resolved.
	friend bool operator==(const FDeferredName& Deferred, FInternedName Name) { return Deferred.Equals(Name); }
	friend bool operator==(FInternedName Name, const FDeferredName& Deferred) { return Deferred.Equals(Name); }

private:
	// Marks a stored entry id; entry ids use 29 bits.
	static constexpr uint32 ResolvedFlag = 0x80000000u;

	template <typename CharType>
	static constexpr int32 ConstSuffixNumber(const CharType* Source)
	{
		if (!Source)
		{
			return 0;
		}
		int32 Length = 0;
		while (Source[Length] != 0)
		{
			++Length;
		}
		int32 Digits = 0;
		while (Digits < Length && Source[Length - 1 - Digits] >= '0' && Source[Length - 1 - Digits] <= '9')
		{
			++Digits;
		}
		// A text that is only a suffix ("_5") is None, without a number.
		if (Digits == 0 || Digits + 1 >= Length || Digits > 10 || Source[Length - Digits - 1] != '_')
		{
			return 0;
		}
		if (Digits >= 2 && Source[Length - Digits] == '0')
		{
			return 0;
		}
		int64 Value = 0;
		for (int32 Index = Length - Digits; Index < Length; ++Index)
		{
			Value = Value * 10 + (Source[Index] - '0');
		}
		return Value <= 2147483646 ? static_cast<int32>(Value + 1) : 0;
	}

	bool Equals(FInternedName Name) const;

	const void* Text;
	int32 Number;
	bool bWide;
	mutable std::atomic<uint32> ResolvedId{0};
};

/*
 * Reads JSON variants into plain C++ types and implements the member names and objects they are
 * built from. A scalar read picks a function from a table by the variant's active alternative;
 * that function either refuses or converts under the range rules of the target type, and a refusal
 * leaves the output as it was. The optional readers build on these, clear their output first and
 * take null as a successful "no value". Names either own their characters or borrow them, so a
 * borrowed buffer must outlive the name unless Own is called.
 */
#include "Json/JsonVariant.h"

#include "Hash/KeyHash.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
	// The single-precision value nearest 1e-8, widened: doubles that came through a float (or were
	// printed with too few digits) still read as the integer they stand for.
	constexpr double SnapTolerance = static_cast<double>(1e-8f);

	// Both powers are exact as doubles, while the largest int64 and uint64 are not and would round
	// up to them, so the range tests below compare with the powers instead.
	constexpr double TwoTo63 = 9223372036854775808.0;
	constexpr double TwoTo64 = 18446744073709551616.0;

	// Moves X to an integer only if one lies within the tolerance: 2.999999999 becomes 3,
	// 3.000000001 becomes 3 by the second test, and 2.5 stays. NaN and the infinities fail both
	// comparisons and come back unchanged for the caller to reject.
	double SnapNearInteger(double X)
	{
		const double Up = std::ceil(X);
		if (std::fabs(Up - X) <= SnapTolerance)
		{
			return Up;
		}
		const double Down = std::floor(X);
		if (std::fabs(Down - X) <= SnapTolerance)
		{
			return Down;
		}
		return X;
	}

	// The conversion of each number kind into one target type. A double that is not a number fails
	// every integer target: no range test catches it, and converting it would be undefined.
	template <typename TargetType>
	struct TNumberRules;

	// The comma expressions here and below store the converted value and then return true, so the
	// result means success and not the value read. For a double, 1e-9 reads as false, and so does
	// NaN, because its comparison fails.
	template <>
	struct TNumberRules<bool>
	{
		static bool FromInt64(int64 Value, bool& Out) { return Out = Value != 0, true; }
		static bool FromUInt64(uint64 Value, bool& Out) { return Out = Value != 0, true; }
		static bool FromDouble(double Value, bool& Out) { return Out = std::fabs(Value) > SnapTolerance, true; }
		static bool FromBool(bool Value, bool& Out) { return Out = Value, true; }
	};

	template <>
	struct TNumberRules<int32>
	{
		static bool FromInt64(int64 Value, int32& Out)
		{
			if (Value < std::numeric_limits<int32>::min() || Value > std::numeric_limits<int32>::max())
			{
				return false;
			}
			Out = static_cast<int32>(Value);
			return true;
		}
		static bool FromUInt64(uint64 Value, int32& Out)
		{
			// Only the upper bound needs a test, as the source is unsigned.
			if (Value > 2147483647u)
			{
				return false;
			}
			Out = static_cast<int32>(Value);
			return true;
		}
		static bool FromDouble(double Value, int32& Out)
		{
			// Snapping comes before the range test and the cast, which cuts toward zero:
			// 2.999999999 gives 3, but 2.5 gives 2. The range test sees the uncut number, so
			// 2147483647.5 is refused.
			const double Snapped = SnapNearInteger(Value);
			if (std::isnan(Snapped) || Snapped > 2147483647.0 || Snapped < -2147483648.0)
			{
				return false;
			}
			Out = static_cast<int32>(Snapped);
			return true;
		}
		static bool FromBool(bool Value, int32& Out) { return Out = Value ? 1 : 0, true; }
	};

	template <>
	struct TNumberRules<uint32>
	{
		static bool FromInt64(int64 Value, uint32& Out)
		{
			if (Value < 0 || Value > 4294967295ll)
			{
				return false;
			}
			Out = static_cast<uint32>(Value);
			return true;
		}
		static bool FromUInt64(uint64 Value, uint32& Out)
		{
			if (Value > 4294967295ull)
			{
				return false;
			}
			Out = static_cast<uint32>(Value);
			return true;
		}
		static bool FromDouble(double Value, uint32& Out)
		{
			const double Snapped = SnapNearInteger(Value);
			// Snapping first lets a tiny negative through: -0.000000001 becomes negative zero,
			// which is not below 0.0, and reads as 0. A value of -0.5 is not snapped and is
			// refused.
			if (std::isnan(Snapped) || Snapped < 0.0 || Snapped > 4294967295.0)
			{
				return false;
			}
			Out = static_cast<uint32>(Snapped);
			return true;
		}
		static bool FromBool(bool Value, uint32& Out) { return Out = Value ? 1u : 0u, true; }
	};

	template <>
	struct TNumberRules<int64>
	{
		static bool FromInt64(int64 Value, int64& Out) { return Out = Value, true; }
		static bool FromUInt64(uint64 Value, int64& Out)
		{
			if (Value > static_cast<uint64>(std::numeric_limits<int64>::max()))
			{
				return false;
			}
			Out = static_cast<int64>(Value);
			return true;
		}
		static bool FromDouble(double Value, int64& Out)
		{
			const double Snapped = SnapNearInteger(Value);
			// The lower bound is itself a valid int64, so -2^63 converts exactly and needs no
			// saturation.
			if (std::isnan(Snapped) || Snapped > TwoTo63 || Snapped < -TwoTo63)
			{
				return false;
			}
			// Exactly 2^63 is accepted and saturates.
			Out = Snapped >= TwoTo63 ? std::numeric_limits<int64>::max() : static_cast<int64>(Snapped);
			return true;
		}
		static bool FromBool(bool Value, int64& Out) { return Out = Value ? 1 : 0, true; }
	};

	template <>
	struct TNumberRules<uint64>
	{
		static bool FromInt64(int64 Value, uint64& Out)
		{
			if (Value < 0)
			{
				return false;
			}
			Out = static_cast<uint64>(Value);
			return true;
		}
		static bool FromUInt64(uint64 Value, uint64& Out) { return Out = Value, true; }
		static bool FromDouble(double Value, uint64& Out)
		{
			const double Snapped = SnapNearInteger(Value);
			if (std::isnan(Snapped) || Snapped < 0.0 || Snapped > TwoTo64)
			{
				return false;
			}
			// Exactly 2^64 is accepted and saturates.
			Out = Snapped >= TwoTo64 ? std::numeric_limits<uint64>::max() : static_cast<uint64>(Snapped);
			return true;
		}
		static bool FromBool(bool Value, uint64& Out) { return Out = Value ? 1u : 0u, true; }
	};

	// No source is refused here, but integers beyond 2^53 may be rounded: 9007199254740993 reads
	// as 9007199254740992. NaN and the infinities pass through unchanged.
	template <>
	struct TNumberRules<double>
	{
		static bool FromInt64(int64 Value, double& Out) { return Out = static_cast<double>(Value), true; }
		static bool FromUInt64(uint64 Value, double& Out) { return Out = static_cast<double>(Value), true; }
		static bool FromDouble(double Value, double& Out) { return Out = Value, true; }
		static bool FromBool(bool Value, double& Out) { return Out = Value ? 1.0 : 0.0, true; }
	};

	template <typename TargetType>
	using TReadEntry = bool (*)(const FJsonVariant&, TargetType&);

	template <typename TargetType>
	bool Refuse(const FJsonVariant&, TargetType&)
	{
		return false;
	}

	template <typename TargetType>
	bool ReadNumber(const FJsonVariant& Value, TargetType& Out)
	{
		using FRules = TNumberRules<TargetType>;
		// The pointer is used unchecked because the table leads here only for alternative 1, the
		// number. The number has its own inner alternative, which selects the rule.
		const FJsonNumber& Number = *Value.GetIf<1>();
		switch (static_cast<EJsonNumberKind>(Number.ActiveIndex()))
		{
		case EJsonNumberKind::Int64:
			return FRules::FromInt64(*Number.GetIf<0>(), Out);
		case EJsonNumberKind::UInt64:
			return FRules::FromUInt64(*Number.GetIf<1>(), Out);
		case EJsonNumberKind::Double:
			return FRules::FromDouble(*Number.GetIf<2>(), Out);
		}
		return false;
	}

	template <typename TargetType>
	bool ReadBoolSource(const FJsonVariant& Value, TargetType& Out)
	{
		// Booleans count as numbers for every numeric target: true reads as 1 and false as 0.
		return TNumberRules<TargetType>::FromBool(*Value.GetIf<2>(), Out);
	}

	bool ReadStringSource(const FJsonVariant& Value, FString& Out)
	{
		Out = *Value.GetIf<3>();
		return true;
	}

	// One table per target type, indexed by EJsonVariantKind.
	template <typename TargetType>
	constexpr TReadEntry<TargetType> NumericReadTable[] = {
		&Refuse<TargetType>, &ReadNumber<TargetType>, &ReadBoolSource<TargetType>,
		&Refuse<TargetType>, &Refuse<TargetType>, &Refuse<TargetType>,
	};

	// Only a string reads as a string; numbers and booleans are not turned into text. The numeric
	// table likewise refuses strings, so "12" does not read as 12.
	constexpr TReadEntry<FString> StringReadTable[] = {
		&Refuse<FString>, &Refuse<FString>, &Refuse<FString>, &ReadStringSource, &Refuse<FString>, &Refuse<FString>,
	};

	template <typename TargetType>
	bool ReadThroughTable(const FJsonVariant& Value, TargetType& Out)
	{
		// The entries stand in the order null, number, bool, string, object, array. A new
		// alternative needs an entry in both tables, or this index runs past their end.
		return NumericReadTable<TargetType>[Value.ActiveIndex()](Value, Out);
	}
}

namespace
{
	// A heap block holding Count units and a terminator.
	TCHAR* CopyNameUnits(const TCHAR* Units, int32 Count)
	{
		// Count is widened before the terminator is added, so the sum cannot overflow int32. Three
		// 16-bit units take 8 bytes.
		TCHAR* Block = static_cast<TCHAR*>(FHeap::Malloc(sizeof(TCHAR) * (static_cast<SIZE_T>(Count) + 1)));
		// With a Count of zero, Units is not read and may be null.
		if (Count != 0)
		{
			std::memcpy(Block, Units, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
		}
		Block[Count] = 0;
		return Block;
	}
}

FJsonName::FJsonName(const FString& Text)
	: FJsonName(FStringView(Text))
{
}

// Takes over the string's own buffer instead of copying it. Release later hands that buffer to
// FHeap::Free, so it has to be a block from that heap.
FJsonName::FJsonName(FString&& Text)
{
	if (Text.IsEmpty())
	{
		Text = FString();
		return;
	}
	// The length is read while Text still holds its buffer.
	Length = Text.Len();
	Units = Text.GetCharArray().TakeBuffer();
	bOwned = true;
}

FJsonName::FJsonName(const TCHAR* Text)
	: FJsonName(FStringView(Text))
{
}

// An empty text allocates nothing and leaves the name without units.
FJsonName::FJsonName(FStringView Text)
{
	if (!Text.IsEmpty())
	{
		Units = CopyNameUnits(Text.GetData(), Text.Len());
		Length = Text.Len();
		bOwned = true;
	}
}

// The copy has its own block even if Other only borrows its units, so it does not depend on the
// borrowed buffer.
FJsonName::FJsonName(const FJsonName& Other)
	: FJsonName(FStringView(Other))
{
}

FJsonName& FJsonName::operator=(const FJsonName& Other)
{
	if (this != &Other)
	{
		// The copy is complete before the old units are released, and the move assignment then
		// takes it over.
		FJsonName Copy(Other);
		*this = std::move(Copy);
	}
	return *this;
}

FJsonName& FJsonName::operator=(FJsonName&& Other) noexcept
{
	if (this != &Other)
	{
		Release();
		Units = Other.Units;
		Length = Other.Length;
		// The ownership flag travels with the pointer: a borrowed name stays borrowed after a
		// move. Clearing Other keeps its own release from freeing the same block.
		bOwned = Other.bOwned;
		Other.Units = nullptr;
		Other.Length = 0;
		Other.bOwned = false;
	}
	return *this;
}

void FJsonName::Release()
{
	if (bOwned)
	{
		FHeap::Free(const_cast<TCHAR*>(Units));
	}
	Units = nullptr;
	Length = 0;
	bOwned = false;
}

// Replaces borrowed units with a private copy, and has to run while the borrowed buffer is still
// alive. Names that already own their units, or have none, are left alone.
void FJsonName::Own()
{
	if (!bOwned && Units != nullptr)
	{
		Units = CopyNameUnits(Units, Length);
		bOwned = true;
	}
}

FString FJsonName::ToString() const
{
	return Length != 0 ? FString(Units, Length) : FString();
}

// One null value that lives as long as the program, so lookups can return a reference even when
// there is no member.
const FJsonVariant& FJsonVariant::SharedNull()
{
	static const FJsonVariant Null;
	return Null;
}

// Stops at the first visitor call that returns false and passes that on; an object without members
// gives true.
bool FJsonVariant::VisitFields(const FJsonObject& Object, const TCallable<bool(FStringView, const FJsonVariant&)>& Visitor)
{
	for (const FJsonObject::FPair& Member : Object)
	{
		if (!Visitor.Invoke(Member.Key, Member.Value))
		{
			return false;
		}
	}
	return true;
}

bool FJsonVariant::TryGetAlternative4(const FJsonVariant& Value, TStrongPtr<FJsonObject>& Out)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	if (!Object)
	{
		return false;
	}
	// Out shares the object instead of copying it, which also raises the strong count that the
	// moving string-map reader tests.
	Out = *Object;
	return true;
}

FJsonObject::~FJsonObject()
{
	// Each member is torn down by hand, touching only the alternatives that own something. A new
	// alternative that owns memory needs a case here, because the default branch destroys nothing.
	DestroyElementsBeforeRelease(
		[](FPair& Member)
		{
			// Null, Number and Bool own nothing.
			FJsonVariant& Value = Member.Value;
			switch (Value.GetKind())
			{
			case EJsonVariantKind::String:
				std::destroy_at(Value.GetIf<3>());
				break;
			case EJsonVariantKind::Object:
				std::destroy_at(Value.GetIf<4>());
				break;
			case EJsonVariantKind::Array:
				std::destroy_at(Value.GetIf<5>());
				break;
			default:
				break;
			}
			std::destroy_at(&Member.Key);
		});
}

// After this call no member name depends on a borrowed buffer, so it must come before such a
// buffer is freed. It covers this object's own members, not those of nested objects.
void FJsonObject::OwnNames()
{
	for (FPair& Member : *this)
	{
		Member.Key.Own();
	}
}

TStrongPtr<FJsonObject> MakeJsonObject()
{
	return MakeStrong<FJsonObject>();
}

TStrongPtr<FJsonArray> MakeJsonArray()
{
	return MakeStrong<FJsonArray>();
}

// A missing member and one that is explicitly null both read as null, so the optional readers
// treat them alike. The reference points into the object or to the shared null, so the object must
// outlive its use.
const FJsonVariant& JsonObjectGetField(const FJsonObject& Object, FJsonMemberKey Name)
{
	const int32 Slot = Object.FindSlotByHashAs(Name.GetHash(), Name.GetView());
	return Slot == -1 ? FJsonVariant::SharedNull() : Object[Slot].Value;
}

bool JsonReadBool(const FJsonVariant& Value, bool& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadInt32(const FJsonVariant& Value, int32& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadUInt32(const FJsonVariant& Value, uint32& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadInt64(const FJsonVariant& Value, int64& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadUInt64(const FJsonVariant& Value, uint64& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadDouble(const FJsonVariant& Value, double& Out)
{
	return ReadThroughTable(Value, Out);
}

bool JsonReadString(const FJsonVariant& Value, FString& Out)
{
	return StringReadTable[Value.ActiveIndex()](Value, Out);
}

// There are three outcomes: null gives true with Out unset, a convertible value gives true with
// Out set, and anything else gives false with Out unset. No earlier content of Out survives.
bool JsonReadOptionalInt32(const FJsonVariant& Value, TMaybe<int32>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	// Reading into a local keeps Out unset when the conversion fails, for example on 3000000000,
	// which exceeds int32.
	int32 Read = 0;
	if (!JsonReadInt32(Value, Read))
	{
		return false;
	}
	Out = Read;
	return true;
}

bool JsonReadOptionalInt64(const FJsonVariant& Value, TMaybe<int64>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	int64 Read = 0;
	if (!JsonReadInt64(Value, Read))
	{
		return false;
	}
	Out = Read;
	return true;
}

bool JsonReadOptionalBool(const FJsonVariant& Value, TMaybe<bool>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	bool bRead = false;
	if (!JsonReadBool(Value, bRead))
	{
		return false;
	}
	Out = bRead;
	return true;
}

// Accepts null and strings only; a number is refused rather than formatted.
bool JsonValueToMaybeString(const FJsonVariant& Value, TMaybe<FString>& Out)
{
	Out.Unset();
	switch (Value.GetKind())
	{
	case EJsonVariantKind::Null:
		return true;
	case EJsonVariantKind::String:
		Out = *Value.GetIf<3>();
		return true;
	default:
		return false;
	}
}

// All elements must be strings: ["a", 1] and ["a", null] both return false with Out emptied. If
// Value is not an array at all, Out keeps its earlier content.
bool JsonArrayToStringArray(const FJsonVariant& Value, TArray<FString>& Out)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	if (!Array)
	{
		return false;
	}
	const FJsonArray& Elements = **Array;
	Out.Reset(Elements.Num());
	for (const FJsonVariant& Element : Elements)
	{
		FString Text;
		if (!JsonReadString(Element, Text))
		{
			Out.Clear();
			return false;
		}
		Out.Add(std::move(Text));
	}
	return true;
}

namespace
{
// The map of the Count members of Members whose slots SlotAt (Index) gives in order, each holding a
// String; with bMoveTexts each text is moved out of its member (the object is its reader's alone),
// else copied.
template <bool bMoveTexts, typename SlotAtType>
void BuildStringMap(const FJsonObject& Members, int32 Count, SlotAtType&& SlotAt, TMaybe<FJsonStringMap>& Out)
{
	// The map is made in one piece: its storage once, each pair built in its final slot with the
	// hash the object keeps for the member's name (text keys hash as member names do).
	static_assert(std::is_same_v<FJsonStringMap, THashMap<FString, FString>>, "the map's keys hash as member names");
	FJsonStringMap Map;
	Map.InsertAllNew(
		Count, [&Members, &SlotAt](int32 Index) { return Members.GetSlots()[SlotAt(Index)].KeyHash; },
		[&Members, &SlotAt](int32 Index, void* Address) {
			// SlotAt is asked here again for an index the hash callback may already have used, so
			// it must give the same slot for a repeated index.
			const FJsonObject::FPair& Pair = Members[SlotAt(Index)];
			if constexpr (bMoveTexts)
			{
				// The caller's own object, reached through the map's const iteration.
				FString& Text = const_cast<FString&>(*Pair.Value.template GetIf<3>());
				// The pair is constructed straight into the storage the map provides at Address;
				// the key is a fresh string, while the text gives up its buffer.
				new (Address) FJsonStringMap::FPair(Pair.Key.ToString(), std::move(Text));
			}
			else
			{
				new (Address) FJsonStringMap::FPair(Pair.Key.ToString(), *Pair.Value.template GetIf<3>());
			}
		});
	Out = std::move(Map);
}

// All members are checked before the map is built, so when one is not a string nothing has been
// moved out and the object is still whole.
template <bool bMoveTexts>
bool ReadStringMapMembers(const FJsonObject& Members, TMaybe<FJsonStringMap>& Out)
{
	const int32 Count = Members.Num();
	// A parsed object's members fill its first slots in document order: they are read by index.
	if (Members.GetSlots().NumSlots() == Count)
	{
		for (int32 Index = 0; Index < Count; ++Index)
		{
			if (!Members[Index].Value.GetIf<3>())
			{
				return false;
			}
		}
		BuildStringMap<bMoveTexts>(Members, Count, [](int32 Index) { return Index; }, Out);
		return true;
	}
	// Any other object is walked in slot order: once to check, once more as the map asks for each
	// index in turn.
	for (const FJsonObject::FPair& Pair : Members)
	{
		if (!Pair.Value.GetIf<3>())
		{
			return false;
		}
	}
	auto Member = Members.begin();
	int32 Position = 0;
	// Walks forward only. With Position at 0, index 2 takes two steps, and asking for 2 again
	// takes none; indexes must therefore not decrease from one call to the next.
	const auto SlotAt = [&Member, &Position](int32 Index) {
		for (; Position < Index; ++Position)
		{
			++Member;
		}
		return Member.GetSlotIndex();
	};
	BuildStringMap<bMoveTexts>(Members, Count, SlotAt, Out);
	return true;
}
} // namespace

bool JsonReadOptionalStringMap(const FJsonVariant& Value, TMaybe<FJsonStringMap>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	// Both a variant of another kind and an object alternative with an empty pointer are refused,
	// with Out already unset.
	if (!Object || !*Object)
	{
		return false;
	}
	return ReadStringMapMembers<false>(**Object, Out);
}

bool JsonReadOptionalStringMap(FJsonVariant&& Value, TMaybe<FJsonStringMap>& Out)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	// Texts are moved only when this variant is the object's sole owner; any other holder would
	// find its strings emptied. Shared objects, null and every other kind go to the copying
	// overload, which decides the result.
	if (!Object || !*Object || Object->GetStrongRefCount() != 1)
	{
		return JsonReadOptionalStringMap(static_cast<const FJsonVariant&>(Value), Out);
	}
	Out.Unset();
	// After success the object still has its members, but their texts have been moved from, so the
	// caller should not read them again.
	return ReadStringMapMembers<true>(**Object, Out);
}

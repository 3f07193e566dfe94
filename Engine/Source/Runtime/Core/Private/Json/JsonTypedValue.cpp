/*
 * Holds one JSON value in a payload of numbered alternatives and answers typed questions about it.
 * Text and field names are kept wide and handed out as UTF-8 in two steps: ask for the byte
 * length, then copy into the caller's buffer. The const getters build caches on first use, and the
 * elements and fields they return are cached deep copies, not the payload's own items. Assigning
 * another value or destroying this one frees those caches, so pointers from GetElement and
 * GetField last no longer than that.
 */
#include "Json/JsonTypedValue.h"

#include <cstring>
#include <utility>

namespace
{
	// Alternative index to public type code: Bool (5) and Double (6) trade places.
	constexpr int32 TypeOfAlternative[] = {0, 1, 2, 3, 4, 6, 5, 7, 8};

	uint32 Utf8Length(const FWideToUtf8& Text)
	{
		return static_cast<uint32>(Text.Length());
	}
}

FJsonTypedValue::FJsonTypedValue()
	: Payload(TOneOfIndex<0>{})
{
}

FJsonTypedValue::FJsonTypedValue(FJsonNull)
	: Payload(TOneOfIndex<1>{})
{
}

FJsonTypedValue::FJsonTypedValue(const FString& Text)
	: Payload(TOneOfIndex<2>{}, Text)
{
}

// The time is stored as its ISO 8601 text, so it reports the String type and is read back as text.
FJsonTypedValue::FJsonTypedValue(FCalendarTime Time)
	: Payload(TOneOfIndex<2>{}, Time.ToIso8601())
{
}

FJsonTypedValue::FJsonTypedValue(int32 Value)
	: Payload(TOneOfIndex<3>{}, Value)
{
}

FJsonTypedValue::FJsonTypedValue(double Value)
	: Payload(TOneOfIndex<6>{}, Value)
{
}

// A bool lies in alternative 5, which GetType reports as 6; a double lies in alternative 6 and is
// reported as 5.
FJsonTypedValue::FJsonTypedValue(bool bValue)
	: Payload(TOneOfIndex<5>{}, bValue)
{
}

// The payload stores a bare pointer to a heap copy of the array, which this value owns and
// ReleasePayload deletes.
FJsonTypedValue::FJsonTypedValue(const TArray<FJsonTypedValue>& Elements)
	: Payload(TOneOfIndex<7>{}, new TArray<FJsonTypedValue>(Elements))
{
}

FJsonTypedValue::FJsonTypedValue(const THashMap<FString, FJsonTypedValue>& Members)
	: Payload(TOneOfIndex<8>{}, new THashMap<FString, FJsonTypedValue>(Members))
{
}

FJsonTypedValue::FJsonTypedValue(const TArray<FString>& Strings)
	: Payload(TOneOfIndex<7>{}, new TArray<FJsonTypedValue>())
{
	TArray<FJsonTypedValue>& Elements = **Payload.GetIf<7>();
	Elements.Reserve(Strings.Num());
	for (const FString& String : Strings)
	{
		Elements.Emplace(String);
	}
}

// Starting from alternative 0 gives the assignment an empty payload to release. The caches of
// Other are not taken over; the copy builds its own when asked.
FJsonTypedValue::FJsonTypedValue(const FJsonTypedValue& Other)
	: Payload(TOneOfIndex<0>{})
{
	*this = Other;
}

FJsonTypedValue& FJsonTypedValue::operator=(const FJsonTypedValue& Other)
{
	if (this == &Other)
	{
		return *this;
	}
	// Built before anything is released: Other may be an element of this value.
	FPayload Copy(TOneOfIndex<0>{});
	switch (static_cast<EJsonTypedValueType>(Other.GetType()))
	{
	case EJsonTypedValueType::None:
		break;
	case EJsonTypedValueType::Null:
		Copy = FPayload(TOneOfIndex<1>{});
		break;
	case EJsonTypedValueType::String:
		Copy = FPayload(TOneOfIndex<2>{}, *Other.Payload.GetIf<2>());
		break;
	case EJsonTypedValueType::Int32:
		Copy = FPayload(TOneOfIndex<3>{}, *Other.Payload.GetIf<3>());
		break;
	case EJsonTypedValueType::SecondInt32:
		Copy = FPayload(TOneOfIndex<4>{}, *Other.Payload.GetIf<4>());
		break;
	case EJsonTypedValueType::Double:
		Copy = FPayload(TOneOfIndex<6>{}, *Other.Payload.GetIf<6>());
		break;
	case EJsonTypedValueType::Bool:
		Copy = FPayload(TOneOfIndex<5>{}, *Other.Payload.GetIf<5>());
		break;
	case EJsonTypedValueType::Array:
		// Copying the container runs this class's copy constructor for each element, so nested
		// arrays and objects are duplicated down to the leaves.
		Copy = FPayload(TOneOfIndex<7>{}, new TArray<FJsonTypedValue>(**Other.Payload.GetIf<7>()));
		break;
	case EJsonTypedValueType::Object:
		Copy = FPayload(TOneOfIndex<8>{}, new THashMap<FString, FJsonTypedValue>(**Other.Payload.GetIf<8>()));
		break;
	}
	ReleaseCaches();
	ReleasePayload();
	// Ownership of a heap container passes along with the pointer: Copy has no cleanup of its own
	// for it.
	Payload = std::move(Copy);
	return *this;
}

FJsonTypedValue::~FJsonTypedValue()
{
	ReleaseCaches();
	ReleasePayload();
}

void FJsonTypedValue::ReleasePayload()
{
	if (TArray<FJsonTypedValue>** Array = Payload.GetIf<7>())
	{
		delete *Array;
	}
	else if (THashMap<FString, FJsonTypedValue>** Object = Payload.GetIf<8>())
	{
		delete *Object;
	}
	// Going back to alternative 0 drops the deleted pointer, so a later release finds nothing to
	// delete.
	Payload = FPayload(TOneOfIndex<0>{});
}

void FJsonTypedValue::ReleaseCaches()
{
	delete Utf8Cache;
	Utf8Cache = nullptr;
	// The view and the field caches hold pointers to separately allocated objects, so these are
	// deleted before the container that lists them.
	if (ElementView)
	{
		for (FJsonTypedValue* Element : *ElementView)
		{
			delete Element;
		}
		delete ElementView;
		ElementView = nullptr;
	}
	if (FieldMap)
	{
		for (THashMap<FString, FJsonTypedValue*>::FPair& Member : *FieldMap)
		{
			delete Member.Value;
		}
		delete FieldMap;
		FieldMap = nullptr;
	}
	if (FieldNames)
	{
		for (FWideToUtf8* Name : *FieldNames)
		{
			delete Name;
		}
		delete FieldNames;
		FieldNames = nullptr;
	}
}

// The String alternative must be active, since the payload pointer is used unchecked; callers test
// the type first.
const FWideToUtf8& FJsonTypedValue::Utf8Text() const
{
	if (!Utf8Cache)
	{
		const FString& Text = *Payload.GetIf<2>();
		Utf8Cache = new FWideToUtf8(*Text, Text.Len());
	}
	return *Utf8Cache;
}

// Needs the Object alternative. FieldMap doubles as the built flag for both caches, which are
// filled in one pass, so a name's index is its member's position in the map's iteration order.
void FJsonTypedValue::BuildFieldCaches() const
{
	if (FieldMap)
	{
		return;
	}
	const THashMap<FString, FJsonTypedValue>& Members = **Payload.GetIf<8>();
	FieldMap = new THashMap<FString, FJsonTypedValue*>();
	FieldNames = new TArray<FWideToUtf8*>();
	FieldMap->Reserve(Members.Num());
	FieldNames->Reserve(Members.Num());
	for (const THashMap<FString, FJsonTypedValue>::FPair& Member : Members)
	{
		FieldMap->Put(Member.Key, new FJsonTypedValue(Member.Value));
		FieldNames->Add(new FWideToUtf8(*Member.Key, Member.Key.Len()));
	}
}

const FJsonTypedValue* FJsonTypedValue::AsTypedValue() const
{
	return this;
}

int32 FJsonTypedValue::GetType() const
{
	const int64 Index = Payload.ActiveIndex();
	// Index 5 gives 6, index 6 gives 5 and the others from 1 to 8 give themselves; anything
	// outside that range counts as type 0.
	return Index >= 1 && Index <= 8 ? TypeOfAlternative[Index] : 0;
}

// For a string this is the number of UTF-8 bytes, not of characters: a lone "é" gives 2. Objects
// and arrays give their member count, and every other type, null included, gives 1.
uint32 FJsonTypedValue::GetLength() const
{
	switch (static_cast<EJsonTypedValueType>(GetType()))
	{
	case EJsonTypedValueType::Object:
		return static_cast<uint32>((*Payload.GetIf<8>())->Num());
	case EJsonTypedValueType::Array:
		return static_cast<uint32>((*Payload.GetIf<7>())->Num());
	case EJsonTypedValueType::String:
		return Utf8Length(Utf8Text());
	default:
		return 1;
	}
}

// Copies the whole text or nothing, and adds no terminator: a 5-byte text fits a DstLen of 5 but
// is refused at 4.
bool FJsonTypedValue::CopyString(char* Dst, uint32 DstLen) const
{
	if (GetType() != static_cast<int32>(EJsonTypedValueType::String))
	{
		return false;
	}
	const FWideToUtf8& Text = Utf8Text();
	const uint32 Length = Utf8Length(Text);
	if (DstLen < Length)
	{
		return false;
	}
	if (Length != 0)
	{
		std::memcpy(Dst, Text.Get(), Length);
	}
	return true;
}

// Only the exact alternative is read, without conversion: a stored double 5.0 gives 0 here. As 0
// is also a real value, GetType is what tells the two apart.
int32 FJsonTypedValue::GetInt32() const
{
	const int32* Value = Payload.GetIf<3>();
	return Value ? *Value : 0;
}

int32 FJsonTypedValue::GetSecondInt32() const
{
	const int32* Value = Payload.GetIf<4>();
	return Value ? *Value : 0;
}

double FJsonTypedValue::GetDouble() const
{
	const double* Value = Payload.GetIf<6>();
	return Value ? *Value : 0.0;
}

bool FJsonTypedValue::GetBool() const
{
	const bool* Value = Payload.GetIf<5>();
	return Value ? *Value : false;
}

const FJsonTypedValue* FJsonTypedValue::GetElement(int32 Index) const
{
	TArray<FJsonTypedValue>* const* Array = Payload.GetIf<7>();
	// The unsigned cast rejects negative indexes in the same test: -1 becomes 4294967295, which is
	// beyond any element count.
	if (!Array || static_cast<uint32>(Index) >= static_cast<uint32>((*Array)->Num()))
	{
		return nullptr;
	}
	// The first access copies all elements at once; later calls return the same pointers.
	if (!ElementView)
	{
		ElementView = new TArray<FJsonTypedValue*>();
		ElementView->Reserve((*Array)->Num());
		for (const FJsonTypedValue& Element : **Array)
		{
			ElementView->Add(new FJsonTypedValue(Element));
		}
	}
	return (*ElementView)[Index];
}

const FJsonTypedValue* FJsonTypedValue::GetField(const char* Utf8Name) const
{
	if (GetType() != static_cast<int32>(EJsonTypedValueType::Object) || !Utf8Name)
	{
		return nullptr;
	}
	BuildFieldCaches();
	FJsonTypedValue* const* Found = FieldMap->Find(Utf8ToFString(Utf8Name));
	return Found ? *Found : nullptr;
}

// A member whose value is JSON null still counts as present, because GetField returns a pointer to
// that null value.
bool FJsonTypedValue::HasField(const char* Utf8Name) const
{
	return GetField(Utf8Name) != nullptr;
}

// Gives 0 for a non-object, an index out of range and an empty name alike; CopyFieldName separates
// them, as it succeeds for the empty name only.
uint32 FJsonTypedValue::GetFieldNameLength(int32 Index) const
{
	if (GetType() != static_cast<int32>(EJsonTypedValueType::Object))
	{
		return 0;
	}
	BuildFieldCaches();
	if (static_cast<uint32>(Index) >= static_cast<uint32>(FieldNames->Num()))
	{
		return 0;
	}
	return Utf8Length(*(*FieldNames)[Index]);
}

bool FJsonTypedValue::CopyFieldName(int32 Index, char* Dst, uint32 DstLen) const
{
	if (GetType() != static_cast<int32>(EJsonTypedValueType::Object))
	{
		return false;
	}
	BuildFieldCaches();
	if (static_cast<uint32>(Index) >= static_cast<uint32>(FieldNames->Num()))
	{
		return false;
	}
	const FWideToUtf8& Name = *(*FieldNames)[Index];
	const uint32 Length = Utf8Length(Name);
	if (DstLen < Length)
	{
		return false;
	}
	if (Length != 0)
	{
		std::memcpy(Dst, Name.Get(), Length);
	}
	return true;
}

bool ReadTypedValueString(const FJsonTypedValue* Value, FString& Out)
{
	if (!Value || Value->GetType() != static_cast<int32>(EJsonTypedValueType::String))
	{
		return false;
	}
	const uint32 Length = Value->GetLength();
	char StackBuffer[64];
	// The extra byte is for the terminator CopyString leaves out: 63 bytes still fit the stack
	// buffer, while 64 go to the heap.
	char* Buffer = Length < sizeof(StackBuffer) ? StackBuffer : static_cast<char*>(FHeap::Malloc(static_cast<SIZE_T>(Length) + 1));
	const bool bCopied = Value->CopyString(Buffer, Length);
	if (bCopied)
	{
		Buffer[Length] = 0;
		Out = Utf8ToFString(Buffer);
	}
	if (Buffer != StackBuffer)
	{
		FHeap::Free(Buffer);
	}
	return bCopied;
}

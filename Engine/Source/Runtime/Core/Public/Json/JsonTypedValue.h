// FJsonTypedValue: a self-describing JSON-like value handed across a virtual accessor interface with
// UTF-8 names and caller-supplied buffers (the social-overlay bridge and the platform frame build it
// and pass it on). A value owns its payload; arrays and objects own their elements. The accessors
// build caches on first use (the UTF-8 text, heap copies of the elements and members, the UTF-8
// member names), so even the const interface must be used by one thread at a time.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "Misc/CalendarTime.h"
#include "String/CharConversion.h"
#include "String/FString.h"
#include "Templates/OneOf.h"

// The public type code. It differs from the payload's alternative index for Double and Bool.
enum class EJsonTypedValueType : int32
{
	None = 0,
	Null = 1,
	String = 2,
	Int32 = 3,
	SecondInt32 = 4,
	Double = 5,
	Bool = 6,
	Array = 7,
	Object = 8,
};

// The payload of a value that holds nothing at all.
struct FJsonTypedNone
{
};

class FJsonTypedValue
{
public:
	// None.
	FJsonTypedValue();
	// Null.
	explicit FJsonTypedValue(FJsonNull);
	explicit FJsonTypedValue(const FString& Text);
	// A String holding the date-time's ISO 8601 text.
	explicit FJsonTypedValue(FCalendarTime Time);
	explicit FJsonTypedValue(int32 Value);
	explicit FJsonTypedValue(double Value);
	explicit FJsonTypedValue(bool bValue);
	// Elements and members are copied.
	explicit FJsonTypedValue(const TArray<FJsonTypedValue>& Elements);
	explicit FJsonTypedValue(const THashMap<FString, FJsonTypedValue>& Members);
	// An Array of String values.
	explicit FJsonTypedValue(const TArray<FString>& Strings);
	// Reads the source through its GetType and payload; the copy's caches start empty.
	FJsonTypedValue(const FJsonTypedValue& Other);
	FJsonTypedValue& operator=(const FJsonTypedValue& Other);
	virtual ~FJsonTypedValue();

	virtual const FJsonTypedValue* AsTypedValue() const;
	// The public type code (EJsonTypedValueType).
	virtual int32 GetType() const;
	// Object: member count; Array: element count; String: length of the UTF-8 form in bytes; else 1.
	virtual uint32 GetLength() const;
	// String only: copies the UTF-8 bytes without a terminator; fails when DstLen is too small.
	virtual bool CopyString(char* Dst, uint32 DstLen) const;
	// The payload when the type matches, else 0, 0.0 or false.
	virtual int32 GetInt32() const;
	virtual int32 GetSecondInt32() const;
	virtual double GetDouble() const;
	virtual bool GetBool() const;
	// Array only; null for an index outside the elements (a negative index included).
	virtual const FJsonTypedValue* GetElement(int32 Index) const;
	// Object only; the member named Utf8Name ignoring ASCII case, or null.
	virtual const FJsonTypedValue* GetField(const char* Utf8Name) const;
	virtual bool HasField(const char* Utf8Name) const;
	// The UTF-8 byte length of the Index-th member name (slot order); 0 when out of range or not an
	// Object.
	virtual uint32 GetFieldNameLength(int32 Index) const;
	// Copies that name's bytes without a terminator; fails when out of range, not an Object, or
	// DstLen is too small.
	virtual bool CopyFieldName(int32 Index, char* Dst, uint32 DstLen) const;

private:
	// Alternatives in index order: none, null, string, 32-bit integer, second 32-bit integer kind,
	// bool, double, owned array, owned object.
	using FPayload = TOneOf<FJsonTypedNone, FJsonNull, FString, int32, int32, bool, double, TArray<FJsonTypedValue>*,
		THashMap<FString, FJsonTypedValue>*>;

	void ReleasePayload();
	void ReleaseCaches();
	const FWideToUtf8& Utf8Text() const;
	void BuildFieldCaches() const;

	FPayload Payload;
	mutable FWideToUtf8* Utf8Cache = nullptr;
	mutable TArray<FJsonTypedValue*>* ElementView = nullptr;
	mutable THashMap<FString, FJsonTypedValue*>* FieldMap = nullptr;
	mutable TArray<FWideToUtf8*>* FieldNames = nullptr;
};

// Reads a value as text through its interface: fails for a null pointer or a value that is not a
// String; otherwise Out receives the text.
bool ReadTypedValueString(const FJsonTypedValue* Value, FString& Out);

// FJsonWriter: writes condensed UTF-16 JSON (no white space) for request bodies, analytics events,
// stored documents and messages. The caller drives it with begin/end calls for containers, key calls
// and value calls; a stack of container states tracks where it is, and a call that would make the
// text malformed (a value where a key is expected, a key outside an object, an end that does not
// match, a second root value) writes nothing and changes nothing. GetOutput gives the text only once
// exactly one whole value has been written.
// A writer belongs to one thread; it points into itself and is neither copied nor moved.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "String/StringBuilder.h"
#include "Templates/Maybe.h"

// The state word of one nesting level. 4 marks a written key whose value is pending; 8 marks that
// the next item needs a comma.
class FJsonVariant;

enum class EJsonWriterState : uint32
{
	RootEmpty = 0,
	ObjectEmpty = 1,
	ArrayEmpty = 2,
	RootComplete = 3,
	ObjectEmptyKeyWritten = 5,
	Object = 9,
	Array = 10,
	ObjectKeyWritten = 13,
};

class FJsonWriter
{
public:
	FJsonWriter();
	~FJsonWriter() = default;
	FJsonWriter(const FJsonWriter&) = delete;
	FJsonWriter& operator=(const FJsonWriter&) = delete;

	void BeginObject();
	void EndObject();
	void BeginArray();
	void EndArray();
	// Allowed while an object waits for a key.
	void WriteKey(FStringView Name);

	// Value writers; a set Key is written first (WriteKey's rule applies to it).
	void WriteStringField(const TMaybe<FString>& Key, const FString& Value);
	void WriteIntField(const TMaybe<FString>& Key, int32 Value);
	void WriteUIntField(const TMaybe<FString>& Key, uint32 Value);
	void WriteInt64Field(const TMaybe<FString>& Key, int64 Value);
	void WriteBoolField(const TMaybe<FString>& Key, bool bValue);
	// Appends Value unchanged, neither escaped nor validated: only for number and boolean texts the
	// library generated itself (DoubleToJsonText of a finite value, FloatToJsonText, BoolToString).
	// Debug builds stop the process when Value is not such a text.
	void WriteRawField(const TMaybe<FString>& Key, const FString& Value);

	// Unnamed values of the tree writer. A double that is not finite is written as null, since JSON
	// has no text for it.
	void WriteNull();
	void WriteUInt64(uint64 Value);
	void WriteDouble(double Value);

	// Copies the text into Out when the document is complete; otherwise Out is untouched.
	void GetOutput(FString& Out) const;
	// The same text into Out, but a text that moved to the heap is handed over instead of copied;
	// the writer then starts again as a fresh one. Incomplete: Out and the writer are untouched.
	void TakeOutput(FString& Out);

private:
	friend class FJsonVariant;

	// A whole value tree as one value (FJsonVariant::Write after its key).
	void WriteTree(const FJsonVariant& Value);
	// Checks that a value may be written here and writes the comma that precedes it.
	bool BeginValue();
	// Marks the level's value written.
	void FinishValue();
	void WriteOptionalKey(const TMaybe<FString>& Key);
	uint32& TopState() { return States.Last(); }
	// Opens or closes an object or array once the caller has checked that it may.
	void BeginContainer(TCHAR Open, uint32 EmptyState);
	void EndContainer(TCHAR Close);

	TArray<uint32> States;
	TInlineStringBuilder<64> Text;
};

// Key (when set), then the strings as an array of string values.
void WriteJsonStringArray(FJsonWriter& Writer, const TMaybe<FString>& Key, const TArray<FString>& Strings);
// Key (when set), then the map as an object of string members in the map's iteration order.
void WriteStringMapField(FJsonWriter& Writer, const TMaybe<FString>& Key, const THashMap<FString, FString>& Map);

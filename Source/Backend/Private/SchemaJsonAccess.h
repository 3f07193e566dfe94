// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), a body's root object, the all-or-nothing array, object-map, optional-member and
// whole-model reads, and the wire texts of enumerations.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonEvents.h"
#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace Zelk::Farlink
{
inline const FJsonObject* AsObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object ? Object->Get() : nullptr;
}

inline const FJsonArray* AsArray(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array && *Array ? Array->Get() : nullptr;
}

inline const FJsonVariant& Field(const FJsonObject& Object, FJsonMemberKey Name)
{
	return JsonObjectGetField(Object, Name);
}

// The text member Name of Object; fails when it is absent or not a string.
inline bool ReadText(const FJsonObject& Object, FJsonMemberKey Name, FString& Out)
{
	return JsonReadString(Field(Object, Name), Out);
}

// The optional text member Name of Object: absent or null leaves Out unset; fails for another kind.
inline bool ReadMaybeText(const FJsonObject& Object, FJsonMemberKey Name, TMaybe<FString>& Out)
{
	return JsonValueToMaybeString(Field(Object, Name), Out);
}

// An object of a tree that only its reader holds, just parsed for it (see OwnedRootObject): the
// text reads below move each text out instead of copying it, so a reader given one reads every
// member at most once. Everything else reads it as the object it is.
struct FOwnedJsonObject
{
	FJsonObject& Object;
};

// The root object of Root when Root holds the only reference to it, else null.
inline FJsonObject* OwnedRootObject(FJsonVariant& Root)
{
	TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	return Object && *Object && Object->GetStrongRefCount() == 1 ? Object->Get() : nullptr;
}

inline const FJsonVariant& Field(FOwnedJsonObject Object, FJsonMemberKey Name)
{
	return Field(static_cast<const FJsonObject&>(Object.Object), Name);
}

// The text of member Name, to be moved out; null when it is not a String. The member belongs to
// an object that is not const, only looked up through the const map.
inline FString* OwnedText(FOwnedJsonObject Object, FJsonMemberKey Name)
{
	return const_cast<FString*>(Field(Object, Name).GetIf<3>());
}

// ReadText and ReadMaybeText with the text moved out of the member.
inline bool ReadText(FOwnedJsonObject Object, FJsonMemberKey Name, FString& Out)
{
	FString* const Text = OwnedText(Object, Name);
	if (!Text)
	{
		return false;
	}
	Out = std::move(*Text);
	return true;
}
inline bool ReadMaybeText(FOwnedJsonObject Object, FJsonMemberKey Name, TMaybe<FString>& Out)
{
	FString* const Text = OwnedText(Object, Name);
	if (!Text)
	{
		return JsonValueToMaybeString(Field(Object, Name), Out);
	}
	Out = std::move(*Text);
	return true;
}
// The object of Value, a member or element of an owned object, when nothing else holds it (its
// texts may then be moved out as well); else null.
inline FJsonObject* OwnedObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object && Object->GetStrongRefCount() == 1 ? Object->Get() : nullptr;
}

// Likewise the array of Value: its elements' objects are owned where OwnedObject finds them so.
inline FJsonArray* OwnedArray(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array && *Array && Array->GetStrongRefCount() == 1 ? Array->Get() : nullptr;
}

// Calls Read with the object of Value. TObject says how the tree is read: FJsonObject, as const
// objects; FOwnedJsonObject, from a tree only the reader holds, where an object nothing else holds
// is handed on as an FOwnedJsonObject so that its texts are moved out, and any other as const.
// False, Read not called, for a value that is no object.
template <typename TObject, typename TRead>
bool ReadObjectOf(const FJsonVariant& Value, TRead&& Read)
{
	if constexpr (std::is_same_v<TObject, FOwnedJsonObject>)
	{
		if (FJsonObject* const Owned = OwnedObject(Value))
		{
			return Read(FOwnedJsonObject{*Owned});
		}
	}
	const FJsonObject* const Object = AsObject(Value);
	return Object && Read(*Object);
}

// The optional map of texts in member Name (JsonReadOptionalStringMap); from an owned object the
// texts are moved out of the member's own object when nothing else holds it.
inline bool ReadOptionalStringMap(const FJsonObject& Object, FJsonMemberKey Name, TMaybe<FJsonStringMap>& Out)
{
	return JsonReadOptionalStringMap(Field(Object, Name), Out);
}
inline bool ReadOptionalStringMap(FOwnedJsonObject Object, FJsonMemberKey Name, TMaybe<FJsonStringMap>& Out)
{
	const FJsonVariant& Member = Field(Object, Name);
	// An absent member is the shared Null, which is never handed on as changeable.
	if (Member.GetKind() != EJsonVariantKind::Object)
	{
		return JsonReadOptionalStringMap(Member, Out);
	}
	return JsonReadOptionalStringMap(std::move(const_cast<FJsonVariant&>(Member)), Out);
}

// For readers of a model from the parser's events (ParseJsonUtf8Events): the index of the name in
// Names equal to Name ignoring ASCII case, as a tree's lookup compares; -1 for any other name.
// Compared in line, lengths first, then four units at a time as sent (names nearly always come in
// the reader's own spelling), then ignoring ASCII case: every member name of an answer passes here.
template <int32 Count>
int32 MemberIndexOf(FStringView Name, const FJsonMemberKey (&Names)[Count])
{
	const int32 Length = Name.Len();
	const TCHAR* const Units = Name.GetData();
	for (int32 Index = 0; Index < Count; ++Index)
	{
		const FStringView Known = Names[Index].GetView();
		if (Known.Len() != Length)
		{
			continue;
		}
		const TCHAR* const KnownUnits = Known.GetData();
		int32 Unit = 0;
		for (; Unit + 4 <= Length; Unit += 4)
		{
			uint64 Word;
			uint64 KnownWord;
			std::memcpy(&Word, Units + Unit, sizeof(Word));
			std::memcpy(&KnownWord, KnownUnits + Unit, sizeof(KnownWord));
			if (Word != KnownWord)
			{
				break;
			}
		}
		const auto Fold = [](TCHAR Unit) { return static_cast<TCHAR>(static_cast<uint32>(Unit - u'A') < 26u ? Unit + (u'a' - u'A') : Unit); };
		while (Unit < Length && Fold(KnownUnits[Unit]) == Fold(Units[Unit]))
		{
			++Unit;
		}
		if (Unit == Length)
		{
			return Index;
		}
	}
	return -1;
}

// ReadText's rule for an event's value, its text moved out: false, Out untouched, for a value that
// is no String.
inline bool TakeText(FJsonVariant& Value, FString& Out)
{
	FString* const Text = Value.GetIf<3>();
	if (!Text)
	{
		return false;
	}
	Out = std::move(*Text);
	return true;
}

// ReadMaybeText's rule for an event's value, its text moved out: false for a value neither Null
// nor String.
inline bool TakeMaybeText(FJsonVariant& Value, TMaybe<FString>& Out)
{
	if (FString* Text = Value.GetIf<3>())
	{
		Out = std::move(*Text);
		return true;
	}
	return JsonValueToMaybeString(Value, Out);
}

// The part of an event reader that passes over a value it does not read: a container's events up
// to its end. Skip(Start) is called with every container event (Start true for a start) and
// answers whether the event belongs to a skipped value; SkipValue starts skipping the container
// just started.
class FJsonEventSkipper
{
public:
	bool Skip(bool bStart)
	{
		if (Depth == 0)
		{
			return false;
		}
		Depth += bStart ? 1 : -1;
		return true;
	}
	bool IsSkipping() const { return Depth != 0; }
	void SkipValue() { Depth = 1; }
	void Reset() { Depth = 0; }

private:
	int32 Depth = 0;
};

// The frame every event reader of a list answer keeps: its level in the document (TLevel, whose
// Root, Done and Failed are the start, the list read whole and a failure that ends the reading),
// whether the root was a list, the name index of the member whose value comes next (-1 for a name
// not read), and the passing over of values it does not read. TReader, the reader itself, reads
// the events through Restart, ReadKey, ReadValue (a string, a scalar or a container it asked for
// whole, which it may move from), ReadStart (true asks for the container whole), ReadEndObject
// and ReadEndArray. Every
// event answers true: a list that fails is read on to its end, so that a text that is no JSON is
// told apart from a list that does not read.
template <typename TReader, typename TLevel>
class TJsonListEventReader : public IJsonEvents
{
public:
	bool Succeeded() const { return Level == TLevel::Done; }
	bool RootIsArray() const { return bRootIsArray; }

	void Begin() final { Self().Restart(); }
	bool Key(FStringView Name) final
	{
		Self().ReadKey(Name);
		return true;
	}
	// Strings come to Whole as their own texts (see the constructor); this is the same reading.
	bool String(FStringView Text) final
	{
		FJsonVariant Item(TOneOfIndex<3>{}, FString(Text.GetData(), Text.Len()));
		Self().ReadValue(Item);
		return true;
	}
	bool Scalar(const FJsonVariant& Value) final
	{
		FJsonVariant Item(Value);
		Self().ReadValue(Item);
		return true;
	}
	bool Whole(FJsonVariant& Value) final
	{
		Self().ReadValue(Value);
		return true;
	}
	bool StartObject() final { return Start(false); }
	bool StartArray() final { return Start(true); }
	bool EndObject() final
	{
		Self().ReadEndObject();
		return true;
	}
	bool EndArray() final
	{
		Self().ReadEndArray();
		return true;
	}

protected:
	// The readers keep most texts they meet: each comes as its own FString, moved into the model.
	TJsonListEventReader() { TakeStringsWhole(); }

	// Back to the document's start, for Restart.
	void RestartList()
	{
		Skipper.Reset();
		Level = TLevel::Root;
		bRootIsArray = false;
	}
	// The root's start: a list goes on at ListLevel, anything else fails.
	void StartRoot(bool bArray, TLevel ListLevel)
	{
		Level = bArray ? ListLevel : TLevel::Failed;
		bRootIsArray = bArray;
	}

	FJsonEventSkipper Skipper;
	TLevel Level = TLevel::Root;
	bool bRootIsArray = false;
	int32 Member = -1;

private:
	TReader& Self() { return static_cast<TReader&>(*this); }
	bool Start(bool bArray)
	{
		if (Self().ReadStart(bArray))
		{
			TakeWhole();
		}
		return true;
	}
};

// Whether any of a record's per-member failures is set.
template <int32 Count>
bool AnyFailed(const bool (&Failed)[Count])
{
	for (const bool bFailed : Failed)
	{
		if (bFailed)
		{
			return true;
		}
	}
	return false;
}

// Reads a list answer's bytes with Reader, an event reader of the list (Succeeded, RootIsArray),
// with ReadJsonArrayOf's answers: false for text that is no JSON or no list, leaving the caller's
// model as it was, and for a list that fails, after Clear () has emptied the caller's list.
template <typename TReader, typename TClear>
bool ReadListFromEvents(const char* Bytes, int32 Length, TReader& Reader, TClear&& Clear)
{
	if (!ParseJsonUtf8Events(Bytes, Length, Reader))
	{
		return false;
	}
	if (!Reader.Succeeded())
	{
		if (Reader.RootIsArray())
		{
			Clear();
		}
		return false;
	}
	return true;
}

// The checks a response body passes before its reader: not empty, JSON (a leading byte-order mark
// skipped), an object at the root. Root holds the tree for the reader and drops it with itself; the
// answer points into it, or is null when a check fails.
inline const FJsonObject* ParseBodyObject(const char* Bytes, int32 Length, FJsonVariant& Root)
{
	if (Length <= 0 || !Bytes || !ParseJsonUtf8(Bytes, Length, Root))
	{
		return nullptr;
	}
	return AsObject(Root);
}
// An array of records, all or nothing: Out is emptied keeping room for the elements, each element
// is read by ReadElement (value, fresh record) and moved to the end; the first element that fails
// empties Out and fails, as does a value that is not an array.
template <typename TElement, typename TReadElement>
bool ReadJsonArrayOf(const FJsonVariant& Value, TArray<TElement>& Out, TReadElement ReadElement)
{
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	Out.Reset(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		TElement Read;
		if (!ReadElement(Element, Read))
		{
			Out.Clear();
			return false;
		}
		Out.Add(std::move(Read));
	}
	return true;
}

// An object read as a map of records, all or nothing: Out is emptied and reserved for the member
// count, each member's value is read by ReadValue (value, fresh record) and moved in under the
// member's name as sent (keys ignore ASCII case, as member names do); the first member that fails
// empties Out and fails, as does a value that is not an object.
template <typename TValue, typename TReadValue>
bool ReadJsonObjectMapOf(const FJsonVariant& Value, THashMap<FString, TValue>& Out, TReadValue ReadValue)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	Out = THashMap<FString, TValue>();
	Out.Reserve(Object->Num());
	for (const FJsonObject::FPair& Member : *Object)
	{
		TValue Read;
		if (!ReadValue(Member.Value, Read))
		{
			Out = THashMap<FString, TValue>();
			return false;
		}
		Out.Put(Member.Key.ToString(), std::move(Read));
	}
	return true;
}

// An optional member: Out is reset; null (or absent) succeeds with Out unset; anything else is read
// by Read (value, fresh value) and set only when it succeeds.
template <typename TValue, typename TRead>
bool ReadOptionalJsonOf(const FJsonVariant& Value, TMaybe<TValue>& Out, TRead Read)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TValue Result;
	if (!Read(Value, Result))
	{
		return false;
	}
	Out = std::move(Result);
	return true;
}
// Reads into a fresh model with Read(TModel&) -> bool and moves it to Out only on success: a
// document that fails leaves Out as it was, so no partial model reaches a caller.
template <typename TModel, typename TRead>
bool ReadWholeModel(TModel& Out, TRead&& Read)
{
	TModel Model;
	if (!Read(Model))
	{
		return false;
	}
	Out = std::move(Model);
	return true;
}

// The reader of a value that must be an object, from Read(const FJsonObject&, TRecord&) -> bool:
// the element reader that ReadJsonArrayOf and ReadOptionalJsonOf take.
template <typename TRecord>
auto ObjectReader(bool (*Read)(const FJsonObject&, TRecord&))
{
	return [Read](const FJsonVariant& Value, TRecord& Out) {
		const FJsonObject* Object = AsObject(Value);
		return Object && Read(*Object, Out);
	};
}

// The value whose wire text (Texts[value]) equals Text ignoring ASCII case; false for any other.
template <typename TEnum, int32 Count>
bool ParseWireText(const FString& Text, const TCHAR* const (&Texts)[Count], TEnum& Out)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// FString comparison folds ASCII letters.
		if (Text == Texts[Index])
		{
			Out = static_cast<TEnum>(Index);
			return true;
		}
	}
	return false;
}

// A string value read as one of Texts.
template <typename TEnum, int32 Count>
bool ReadWireText(const FJsonVariant& Value, const TCHAR* const (&Texts)[Count], TEnum& Out)
{
	FString Text;
	return JsonReadString(Value, Text) && ParseWireText(Text, Texts, Out);
}

// The wire text of Value; empty outside the table.
template <int32 Count>
const TCHAR* WireTextOf(const TCHAR* const (&Texts)[Count], uint8 Value)
{
	return Value < Count ? Texts[Value] : u"";
}
} // namespace Zelk::Farlink

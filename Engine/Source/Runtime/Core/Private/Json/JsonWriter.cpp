#include "Json/JsonWriter.h"

#include "Json/JsonNumberText.h"
#include "Json/JsonVariant.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace
{
	constexpr uint32 StateRootEmpty = static_cast<uint32>(EJsonWriterState::RootEmpty);
	constexpr uint32 StateObjectEmpty = static_cast<uint32>(EJsonWriterState::ObjectEmpty);
	constexpr uint32 StateArrayEmpty = static_cast<uint32>(EJsonWriterState::ArrayEmpty);
	constexpr uint32 StateRootComplete = static_cast<uint32>(EJsonWriterState::RootComplete);
	constexpr uint32 StateObject = static_cast<uint32>(EJsonWriterState::Object);
	constexpr uint32 StateArray = static_cast<uint32>(EJsonWriterState::Array);
	constexpr uint32 KeyPendingBit = 4;

	bool IsValueAllowed(uint32 State)
	{
		return State == StateRootEmpty || (State & 7) == 5 || (State & 3) == 2;
	}

	bool NeedsComma(uint32 State)
	{
		const uint32 Low = State & 15;
		return Low == StateObject || Low == StateArray;
	}

#ifndef NDEBUG
	bool IsDigit(TCHAR Unit)
	{
		return Unit >= u'0' && Unit <= u'9';
	}

	bool EqualsExactly(const FString& Value, const char16_t* Literal)
	{
		const TCHAR* Unit = *Value;
		while (*Literal != 0 && *Unit == *Literal)
		{
			++Unit;
			++Literal;
		}
		return *Literal == 0 && Unit == *Value + Value.Len();
	}

	// A JSON number, or true, false or null (FloatToJsonText's text for a non-finite float).
	bool IsLocalScalarText(const FString& Value)
	{
		if (EqualsExactly(Value, u"true") || EqualsExactly(Value, u"false") || EqualsExactly(Value, u"null"))
		{
			return true;
		}
		const TCHAR* Unit = *Value;
		if (*Unit == u'-')
		{
			++Unit;
		}
		if (*Unit == u'0')
		{
			++Unit;
		}
		else if (*Unit >= u'1' && *Unit <= u'9')
		{
			while (IsDigit(*Unit))
			{
				++Unit;
			}
		}
		else
		{
			return false;
		}
		if (*Unit == u'.')
		{
			++Unit;
			if (!IsDigit(*Unit))
			{
				return false;
			}
			while (IsDigit(*Unit))
			{
				++Unit;
			}
		}
		if (*Unit == u'e' || *Unit == u'E')
		{
			++Unit;
			if (*Unit == u'+' || *Unit == u'-')
			{
				++Unit;
			}
			if (!IsDigit(*Unit))
			{
				return false;
			}
			while (IsDigit(*Unit))
			{
				++Unit;
			}
		}
		return Unit == *Value + Value.Len();
	}

	// Raw text goes into the output unescaped, so text from outside must never reach it.
	void CheckRawFieldText(const FString& Value)
	{
		if (!IsLocalScalarText(Value))
		{
			std::fputs("FJsonWriter::WriteRawField: the raw text is not a number or boolean text\n", stderr);
			std::abort();
		}
	}
#else
	void CheckRawFieldText(const FString&) {}
#endif
}

FJsonWriter::FJsonWriter()
{
	States.Reserve(8);
	States.Add(StateRootEmpty);
}

bool FJsonWriter::BeginValue()
{
	const uint32 State = TopState();
	if (!IsValueAllowed(State))
	{
		return false;
	}
	if (NeedsComma(State))
	{
		Text.AppendChar(u',');
	}
	return true;
}

void FJsonWriter::FinishValue()
{
	uint32& State = TopState();
	if (State == StateRootEmpty)
	{
		State = StateRootComplete;
	}
	else if ((State & 7) == 5)
	{
		State = StateObject;
	}
	else
	{
		State = StateArray;
	}
}

void FJsonWriter::BeginObject()
{
	BeginContainer(u'{', StateObjectEmpty);
}

void FJsonWriter::BeginArray()
{
	BeginContainer(u'[', StateArrayEmpty);
}

void FJsonWriter::BeginContainer(TCHAR Open, uint32 EmptyState)
{
	if (!BeginValue())
	{
		return;
	}
	Text.AppendChar(Open);
	if (States.Num() == 1 && TopState() == StateRootEmpty)
	{
		TopState() = EmptyState;
		return;
	}
	FinishValue();
	States.Add(EmptyState);
}

void FJsonWriter::EndObject()
{
	if ((TopState() & 7) == StateObjectEmpty)
	{
		EndContainer(u'}');
	}
}

void FJsonWriter::EndArray()
{
	if ((TopState() & 3) == StateArrayEmpty)
	{
		EndContainer(u']');
	}
}

void FJsonWriter::EndContainer(TCHAR Close)
{
	Text.AppendChar(Close);
	if (States.Num() == 1)
	{
		TopState() = StateRootComplete;
		return;
	}
	States.RemoveAt(States.Num() - 1, 1, false);
}

void FJsonWriter::WriteKey(const FString& Name)
{
	uint32& State = TopState();
	if ((State & 7) != StateObjectEmpty)
	{
		return;
	}
	if ((State & 15) == StateObject)
	{
		Text.AppendChar(u',');
	}
	AppendEscaped(Name);
	Text.AppendChar(u':');
	TopState() += KeyPendingBit;
}

void FJsonWriter::WriteOptionalKey(const TMaybe<FString>& Key)
{
	if (Key.HasValue())
	{
		WriteKey(Key.Get());
	}
}

void FJsonWriter::WriteStringField(const TMaybe<FString>& Key, const FString& Value)
{
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		AppendEscaped(Value);
		FinishValue();
	}
}

void FJsonWriter::WriteIntField(const TMaybe<FString>& Key, int32 Value)
{
	WriteInt64Field(Key, Value);
}

void FJsonWriter::WriteUIntField(const TMaybe<FString>& Key, uint32 Value)
{
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		AppendInteger(Value, false);
		FinishValue();
	}
}

void FJsonWriter::WriteInt64Field(const TMaybe<FString>& Key, int64 Value)
{
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		// The magnitude is taken in unsigned arithmetic so the most negative value is exact.
		const uint64 Magnitude = Value < 0 ? 0 - static_cast<uint64>(Value) : static_cast<uint64>(Value);
		AppendInteger(Magnitude, Value < 0);
		FinishValue();
	}
}

void FJsonWriter::WriteBoolField(const TMaybe<FString>& Key, bool bValue)
{
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		Text.Append(bValue ? u"true" : u"false");
		FinishValue();
	}
}

void FJsonWriter::WriteRawField(const TMaybe<FString>& Key, const FString& Value)
{
	CheckRawFieldText(Value);
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		Text.Append(*Value, Value.Len());
		FinishValue();
	}
}

void FJsonWriter::WriteNull()
{
	if (BeginValue())
	{
		Text.Append(u"null");
		FinishValue();
	}
}

void FJsonWriter::WriteUInt64(uint64 Value)
{
	if (BeginValue())
	{
		AppendInteger(Value, false);
		FinishValue();
	}
}

void FJsonWriter::WriteDouble(double Value)
{
	if (!std::isfinite(Value))
	{
		WriteNull();
		return;
	}
	if (BeginValue())
	{
		TCHAR Buffer[JsonNumberTextCapacity];
		Text.Append(Buffer, FormatDoubleJsonText(Value, Buffer));
		FinishValue();
	}
}

void FJsonWriter::GetOutput(FString& Out) const
{
	if (States.Num() == 1 && States[0] == StateRootComplete)
	{
		Out = FString(Text.GetData(), Text.Len());
	}
}

void FJsonWriter::TakeOutput(FString& Out)
{
	if (States.Num() != 1 || States[0] != StateRootComplete)
	{
		return;
	}
	const int32 Length = Text.Len();
	const int32 Capacity = Text.Capacity();
	TCHAR* Buffer = Text.ReleaseHeapBuffer();
	if (Buffer == nullptr)
	{
		GetOutput(Out);
	}
	else
	{
		// The text and its terminator become the string, which keeps the builder's slack (less
		// than the text): copying a large text into fresh memory, or shrinking the block so that the
		// heap trims pages it then faults in again, cost more than writing the text.
		Out.GetCharArray().AdoptBuffer(Buffer, Length + 1, Capacity);
	}
	Text.Reset();
	States.Reset();
	States.Add(StateRootEmpty);
}

void FJsonWriter::AppendInteger(uint64 Magnitude, bool bNegative)
{
	TCHAR Digits[21];
	int32 Start = 21;
	do
	{
		Digits[--Start] = static_cast<TCHAR>(u'0' + Magnitude % 10);
		Magnitude /= 10;
	} while (Magnitude != 0);
	if (bNegative)
	{
		Digits[--Start] = u'-';
	}
	Text.Append(Digits + Start, 21 - Start);
}

namespace
{
	// False when none of the four units at Units is below U+0020, a quote or a backslash; true
	// when one may be (the per-unit test then decides). Each test is the borrow trick over four
	// 16-bit lanes: a lane below N sets its top bit in (X - N) & ~X.
	bool MayNeedEscape(const TCHAR* Units)
	{
		constexpr uint64 Lanes = 0x0001000100010001ull;
		constexpr uint64 TopBits = 0x8000800080008000ull;
		uint64 X = 0;
		std::memcpy(&X, Units, sizeof(X));
		const uint64 Quote = X ^ (Lanes * u'"');
		const uint64 Backslash = X ^ (Lanes * u'\\');
		const uint64 Control = (X - Lanes * 0x20) & ~X;
		const uint64 QuoteZero = (Quote - Lanes) & ~Quote;
		const uint64 BackslashZero = (Backslash - Lanes) & ~Backslash;
		return ((Control | QuoteZero | BackslashZero) & TopBits) != 0;
	}
}

void FJsonWriter::AppendEscaped(const FString& Value)
{
	static constexpr TCHAR HexDigits[] = u"0123456789abcdef";
	const TCHAR* Units = *Value;
	const int32 Length = Value.Len();
	Text.AppendChar(u'"');
	int32 RunStart = 0;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		// Blocks of four units that need no escape are passed over in one test.
		while (Index + 4 <= Length && !MayNeedEscape(Units + Index))
		{
			Index += 4;
		}
		if (Index == Length)
		{
			break;
		}
		const TCHAR Unit = Units[Index];
		if (Unit >= 0x20 && Unit != u'"' && Unit != u'\\')
		{
			continue;
		}
		Text.Append(Units + RunStart, Index - RunStart);
		RunStart = Index + 1;
		switch (Unit)
		{
		case u'\b':
			Text.Append(u"\\b", 2);
			break;
		case u'\t':
			Text.Append(u"\\t", 2);
			break;
		case u'\n':
			Text.Append(u"\\n", 2);
			break;
		case u'\f':
			Text.Append(u"\\f", 2);
			break;
		case u'\r':
			Text.Append(u"\\r", 2);
			break;
		case u'"':
			Text.Append(u"\\\"", 2);
			break;
		case u'\\':
			Text.Append(u"\\\\", 2);
			break;
		default:
		{
			const TCHAR Escape[6] = {u'\\', u'u', u'0', u'0', HexDigits[(Unit >> 4) & 0xF], HexDigits[Unit & 0xF]};
			Text.Append(Escape, 6);
			break;
		}
		}
	}
	Text.Append(Units + RunStart, Length - RunStart);
	Text.AppendChar(u'"');
}

void WriteJsonStringArray(FJsonWriter& Writer, const TMaybe<FString>& Key, const TArray<FString>& Strings)
{
	if (Key.HasValue())
	{
		Writer.WriteKey(Key.Get());
	}
	Writer.BeginArray();
	for (const FString& String : Strings)
	{
		Writer.WriteStringField(TMaybe<FString>(), String);
	}
	Writer.EndArray();
}

void WriteStringMapField(FJsonWriter& Writer, const TMaybe<FString>& Key, const THashMap<FString, FString>& Map)
{
	if (Key.HasValue())
	{
		Writer.WriteKey(Key.Get());
	}
	Writer.BeginObject();
	for (const THashMap<FString, FString>::FPair& Entry : Map)
	{
		Writer.WriteStringField(TMaybe<FString>(Entry.Key), Entry.Value);
	}
	Writer.EndObject();
}

void FJsonVariant::Write(FJsonWriter& Writer, const TMaybe<FString>& Key, const FJsonVariant& Value)
{
	if (Key.HasValue())
	{
		Writer.WriteKey(Key.Get());
	}
	static const TMaybe<FString> NoKey;
	switch (Value.GetKind())
	{
	case EJsonVariantKind::Null:
		Writer.WriteNull();
		break;
	case EJsonVariantKind::Number:
	{
		const FJsonNumber& Number = *Value.GetIf<1>();
		switch (static_cast<EJsonNumberKind>(Number.ActiveIndex()))
		{
		case EJsonNumberKind::Int64:
			Writer.WriteInt64Field(NoKey, *Number.GetIf<0>());
			break;
		case EJsonNumberKind::UInt64:
			Writer.WriteUInt64(*Number.GetIf<1>());
			break;
		case EJsonNumberKind::Double:
			Writer.WriteDouble(*Number.GetIf<2>());
			break;
		}
		break;
	}
	case EJsonVariantKind::Bool:
		Writer.WriteBoolField(NoKey, *Value.GetIf<2>());
		break;
	case EJsonVariantKind::String:
		Writer.WriteStringField(NoKey, *Value.GetIf<3>());
		break;
	case EJsonVariantKind::Object:
		Writer.BeginObject();
		for (const FJsonObject::FPair& Member : **Value.GetIf<4>())
		{
			Writer.WriteKey(Member.Key);
			Write(Writer, NoKey, Member.Value);
		}
		Writer.EndObject();
		break;
	case EJsonVariantKind::Array:
		Writer.BeginArray();
		for (const FJsonVariant& Element : **Value.GetIf<5>())
		{
			Write(Writer, NoKey, Element);
		}
		Writer.EndArray();
		break;
	}
}

FString FJsonVariant::ToJsonString(const FJsonVariant& Value)
{
	FJsonWriter Writer;
	Write(Writer, TMaybe<FString>(), Value);
	FString Output;
	Writer.TakeOutput(Output);
	return Output;
}

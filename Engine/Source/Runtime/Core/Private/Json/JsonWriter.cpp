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

	bool NeedsEscape(TCHAR Unit)
	{
		return Unit < 0x20 || Unit == u'"' || Unit == u'\\';
	}

	// The escape of one unit that NeedsEscape; returns its length (2 or 6). Units without a
	// letter of their own take the four lower-case hexadecimal digits.
	int32 WriteEscape(TCHAR Unit, TCHAR* Out)
	{
		static constexpr TCHAR HexDigits[] = u"0123456789abcdef";
		static constexpr TCHAR Letters[][2] = {{u'\b', u'b'}, {u'\t', u't'}, {u'\n', u'n'}, {u'\f', u'f'}, {u'\r', u'r'},
			{u'"', u'"'}, {u'\\', u'\\'}};
		Out[0] = u'\\';
		for (const auto& Letter : Letters)
		{
			if (Letter[0] == Unit)
			{
				Out[1] = Letter[1];
				return 2;
			}
		}
		Out[1] = u'u';
		Out[2] = u'0';
		Out[3] = u'0';
		Out[4] = HexDigits[(Unit >> 4) & 0xF];
		Out[5] = HexDigits[Unit & 0xF];
		return 6;
	}

	// The text in double quotes, escaped, written in place: room is taken for the text as it is,
	// blocks of four units that need no escape are tested and copied in one step each, and only an
	// escape asks for more room (enough for the rest of the text besides).
	void AppendQuoted(FStringBuilder& Text, const TCHAR* Units, int32 Length)
	{
		TCHAR* Out = Text.ReserveTail(Length + 2);
		*Out++ = u'"';
		int32 Index = 0;
		while (Index < Length)
		{
			if (Index + 4 <= Length && !MayNeedEscape(Units + Index))
			{
				std::memcpy(Out, Units + Index, 4 * sizeof(TCHAR));
				Out += 4;
				Index += 4;
				continue;
			}
			const TCHAR Unit = Units[Index++];
			if (!NeedsEscape(Unit))
			{
				*Out++ = Unit;
				continue;
			}
			Text.SetEnd(Out);
			Out = Text.ReserveTail(6 + (Length - Index) + 1);
			Out += WriteEscape(Unit, Out);
		}
		*Out++ = u'"';
		Text.SetEnd(Out);
	}

	void AppendQuoted(FStringBuilder& Text, const FString& Value)
	{
		AppendQuoted(Text, *Value, Value.Len());
	}

	void AppendInteger(FStringBuilder& Text, uint64 Magnitude, bool bNegative)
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
		TCHAR* Out = Text.ReserveTail(21);
		std::memcpy(Out, Digits + Start, static_cast<SIZE_T>(21 - Start) * sizeof(TCHAR));
		Text.SetEnd(Out + (21 - Start));
	}

	void AppendSignedInteger(FStringBuilder& Text, int64 Value)
	{
		// The magnitude is taken in unsigned arithmetic so the most negative value is exact.
		AppendInteger(Text, Value < 0 ? 0 - static_cast<uint64>(Value) : static_cast<uint64>(Value), Value < 0);
	}

	template <int32 Count>
	void AppendLiteral(FStringBuilder& Text, const TCHAR (&Literal)[Count])
	{
		TCHAR* Out = Text.ReserveTail(Count - 1);
		std::memcpy(Out, Literal, static_cast<SIZE_T>(Count - 1) * sizeof(TCHAR));
		Text.SetEnd(Out + (Count - 1));
	}

	// A double as the writer writes it: not finite as null, since JSON has no text for it.
	void AppendDouble(FStringBuilder& Text, double Value)
	{
		if (!std::isfinite(Value))
		{
			AppendLiteral(Text, u"null");
			return;
		}
		TCHAR* Out = Text.ReserveTail(JsonNumberTextCapacity);
		Text.SetEnd(Out + FormatDoubleJsonText(Value, Out));
	}

	void WriteTreeByCalls(FJsonWriter& Writer, const FJsonVariant& Value);

	// The text of a whole tree in one pass. A tree is a well-formed value by construction, so
	// each container's commas follow from the member's position and no state is kept per level:
	// the text is exactly what the begin, key, value and end calls would write.
	void AppendTreeText(FStringBuilder& Text, const FJsonVariant& Value)
	{
		switch (Value.GetKind())
		{
		case EJsonVariantKind::Null:
			AppendLiteral(Text, u"null");
			break;
		case EJsonVariantKind::Number:
		{
			const FJsonNumber& Number = *Value.GetIf<1>();
			switch (static_cast<EJsonNumberKind>(Number.ActiveIndex()))
			{
			case EJsonNumberKind::Int64:
				AppendSignedInteger(Text, *Number.GetIf<0>());
				break;
			case EJsonNumberKind::UInt64:
				AppendInteger(Text, *Number.GetIf<1>(), false);
				break;
			case EJsonNumberKind::Double:
				AppendDouble(Text, *Number.GetIf<2>());
				break;
			}
			break;
		}
		case EJsonVariantKind::Bool:
			if (*Value.GetIf<2>())
			{
				AppendLiteral(Text, u"true");
			}
			else
			{
				AppendLiteral(Text, u"false");
			}
			break;
		case EJsonVariantKind::String:
			AppendQuoted(Text, *Value.GetIf<3>());
			break;
		case EJsonVariantKind::Object:
		{
			Text.AppendChar(u'{');
			bool bFirst = true;
			for (const FJsonObject::FPair& Member : **Value.GetIf<4>())
			{
				if (!bFirst)
				{
					Text.AppendChar(u',');
				}
				bFirst = false;
				AppendQuoted(Text, *Member.Key, Member.Key.Len());
				Text.AppendChar(u':');
				AppendTreeText(Text, Member.Value);
			}
			Text.AppendChar(u'}');
			break;
		}
		case EJsonVariantKind::Array:
		{
			Text.AppendChar(u'[');
			bool bFirst = true;
			for (const FJsonVariant& Element : **Value.GetIf<5>())
			{
				if (!bFirst)
				{
					Text.AppendChar(u',');
				}
				bFirst = false;
				AppendTreeText(Text, Element);
			}
			Text.AppendChar(u']');
			break;
		}
		}
	}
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

void FJsonWriter::WriteKey(FStringView Name)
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
	AppendQuoted(Text, Name.GetData(), Name.Len());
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
		AppendQuoted(Text, Value);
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
		AppendInteger(Text, Value, false);
		FinishValue();
	}
}

void FJsonWriter::WriteInt64Field(const TMaybe<FString>& Key, int64 Value)
{
	WriteOptionalKey(Key);
	if (BeginValue())
	{
		AppendSignedInteger(Text, Value);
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
		AppendInteger(Text, Value, false);
		FinishValue();
	}
}

void FJsonWriter::WriteDouble(double Value)
{
	if (BeginValue())
	{
		AppendDouble(Text, Value);
		FinishValue();
	}
}

void FJsonWriter::WriteTree(const FJsonVariant& Value)
{
	if (!BeginValue())
	{
		// Nothing may start here; the calls one by one decide what, if anything, is written.
		WriteTreeByCalls(*this, Value);
		return;
	}
	AppendTreeText(Text, Value);
	FinishValue();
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

namespace
{
	// The tree written call by call, where the writer's state refuses a value: the begin call is
	// then ignored and each later call still follows the state rules on its own.
	void WriteTreeByCalls(FJsonWriter& Writer, const FJsonVariant& Value)
	{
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
				FJsonVariant::Write(Writer, NoKey, Member.Value);
			}
			Writer.EndObject();
			break;
		case EJsonVariantKind::Array:
			Writer.BeginArray();
			for (const FJsonVariant& Element : **Value.GetIf<5>())
			{
				FJsonVariant::Write(Writer, NoKey, Element);
			}
			Writer.EndArray();
			break;
		}
	}
}

void FJsonVariant::Write(FJsonWriter& Writer, const TMaybe<FString>& Key, const FJsonVariant& Value)
{
	if (Key.HasValue())
	{
		Writer.WriteKey(Key.Get());
	}
	Writer.WriteTree(Value);
}

FString FJsonVariant::ToJsonString(const FJsonVariant& Value)
{
	FJsonWriter Writer;
	Write(Writer, TMaybe<FString>(), Value);
	FString Output;
	Writer.TakeOutput(Output);
	return Output;
}

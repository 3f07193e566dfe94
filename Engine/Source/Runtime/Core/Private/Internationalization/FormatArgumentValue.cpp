/*
 * Compares, serializes and converts to and from text a format argument that holds one of several
 * kinds: signed or unsigned integer, float, double, text or gender. The kind drives everything:
 * equality requires it to match, the archive stores it as a leading byte that tells what follows,
 * and the exported text marks it with a suffix, a decimal point or a prefix. WriteArgumentValue
 * and ReadArgumentValue are the two halves of that text form, so a change to one needs the
 * matching change in the other. HasExportForm tells which values the text form can carry.
 */
#include "Internationalization/FormatArgumentValue.h"

#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "String/GenericWidePlatformString.h"
#include "TextExportSyntax.h"
#include "TextNesting.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string>

namespace
{
// Indexed by the numeric value of ETextGender for writing and searched in the same order for
// reading, so the order here must follow the enum from 0 to 2.
const TCHAR* const GenderNames[] = {u"Masculine", u"Feminine", u"Neuter"};

// Accepts more than valid numbers, since it only finds where a literal could end; IsNumeric later
// decides whether the collected units form a number.
bool IsNumberLiteralUnit(TCHAR Unit)
{
	return (Unit >= u'0' && Unit <= u'9') || Unit == u'+' || Unit == u'-' || Unit == u'.' || Unit == u'f' || Unit == u'u'
		   || Unit == u'l';
}

// A decimal integer literal (digits with an optional sign, as IsNumeric accepted it) that the type
// holds; false when it overflows, so that an export form never reads back as a wrapped value.
template <typename TInteger>
bool ParseCheckedInteger(const FString& Literal, TInteger& Out)
{
	std::string Ascii;
	Ascii.reserve(static_cast<size_t>(Literal.Len()));
	for (int32 Index = 0; Index < Literal.Len(); ++Index)
	{
		Ascii.push_back(static_cast<char>(Literal[Index]));
	}
	// std::from_chars accepts a leading minus for signed types but never a plus, so the plus is
	// skipped by hand.
	size_t Start = !Ascii.empty() && Ascii[0] == '+' ? 1 : 0;
	const auto [End, Error] = std::from_chars(Ascii.data() + Start, Ascii.data() + Ascii.size(), Out);
	// Both tests are needed: the error code catches overflow, while the end check rejects a
	// partial parse such as "1.5", where parsing stops at the point after a successful 1.
	return Error == std::errc() && End == Ascii.data() + Ascii.size();
}
} // namespace

bool FFormatArgumentValue::IdenticalTo(const FFormatArgumentValue& Other, ETextIdenticalModeFlags Flags) const
{
	if (Type != Other.Type)
	{
		return false;
	}
	switch (Type)
	{
	case EFormatArgumentType::Int:
		return IntValue == Other.IntValue;
	case EFormatArgumentType::UInt:
		return UIntValue == Other.UIntValue;
	case EFormatArgumentType::Float:
		// Compared as numbers: 0.0 equals -0.0 and NaN equals nothing.
		return FloatValue == Other.FloatValue;
	case EFormatArgumentType::Double:
		return DoubleValue == Other.DoubleValue;
	case EFormatArgumentType::Text:
		return FText::IdenticalTo(TextValue, Other.TextValue, Flags);
	case EFormatArgumentType::Gender:
		return UIntValue == Other.UIntValue;
	}
	return false;
}

void FFormatArgumentValue::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	uint8 TypeByte = static_cast<uint8>(Type);
	Formatter.Serialize(TypeByte);
	if (Archive.IsLoading())
	{
		// Must run before Type is overwritten, while Type still describes the value being
		// released.
		DestroyText();
		Type = static_cast<EFormatArgumentType>(TypeByte);
		if (Type == EFormatArgumentType::Text)
		{
			::new (&TextValue) FText();
		}
		else
		{
			// Clears what the previous kind left behind, so a kind byte with no payload ends up
			// with zero rather than an old value.
			UIntValue = 0;
		}
	}
	switch (static_cast<EFormatArgumentType>(TypeByte))
	{
	case EFormatArgumentType::Int:
		Formatter.Serialize(IntValue);
		break;
	case EFormatArgumentType::UInt:
		Formatter.Serialize(UIntValue);
		break;
	case EFormatArgumentType::Float:
	{
		// The float travels as its bit pattern, which keeps details such as the sign of zero. The
		// same three steps serve both directions: when saving, the last one merely puts the same
		// bits back.
		uint32 Bits = std::bit_cast<uint32>(FloatValue);
		Formatter.Serialize(Bits);
		FloatValue = std::bit_cast<float>(Bits);
		break;
	}
	case EFormatArgumentType::Double:
	{
		uint64 Bits = std::bit_cast<uint64>(DoubleValue);
		Formatter.Serialize(Bits);
		DoubleValue = std::bit_cast<double>(Bits);
		break;
	}
	case EFormatArgumentType::Text:
	{
		// The guard has to stay alive across SerializeText so that nested texts are counted. Past
		// the limit the archive is marked as failed, and a value being loaded stays the empty text
		// constructed above.
		const FTextNestingGuard Guard;
		if (Guard.IsTooDeep())
		{
			Archive.SetError();
			return;
		}
		Archive.SerializeText(TextValue);
		break;
	}
	default:
		// A gender, or a kind this library does not know: nothing follows the kind byte.
		if (Archive.IsLoading() && TypeByte == static_cast<uint8>(EFormatArgumentType::Gender))
		{
			UIntValue = static_cast<uint64>(ETextGender::Masculine);
		}
		break;
	}
}

// Infinity and NaN print as words, which the number scan in ReadArgumentValue cannot take up, so
// only finite floating-point values qualify. A text is accepted without looking inside it.
bool TextExportSyntax::HasExportForm(const FFormatArgumentValue& Value)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Float:
		return std::isfinite(Value.GetFloatValue());
	case EFormatArgumentType::Double:
		return std::isfinite(Value.GetDoubleValue());
	default:
		return true;
	}
}

// Each number is written so that its kind can be recovered: a signed 5 becomes "5", an unsigned 5
// "5u", a float 5 "5.000000f" and a double 5 "5.000000", where the point alone sets it apart from
// the integer.
void WriteArgumentValue(const FFormatArgumentValue& Value, FString& Out, bool bStripPackageNamespace)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Int:
		Out += FString::Printf(u"%lld", static_cast<long long>(Value.GetIntValue()));
		return;
	case EFormatArgumentType::UInt:
		Out += FString::Printf(u"%lluu", static_cast<unsigned long long>(Value.GetUIntValue()));
		return;
	case EFormatArgumentType::Float:
		Out += FString::Printf(u"%ff", static_cast<double>(Value.GetFloatValue()));
		return;
	case EFormatArgumentType::Double:
		Out += FString::Printf(u"%f", Value.GetDoubleValue());
		return;
	case EFormatArgumentType::Text:
		Value.GetTextValue().ExportToString(Out, bStripPackageNamespace);
		return;
	case EFormatArgumentType::Gender:
	{
		const uint8 Gender = static_cast<uint8>(Value.GetGenderValue());
		Out += u"ETextGender::";
		Out += Gender <= static_cast<uint8>(ETextGender::Neuter) ? GenderNames[Gender] : u"<Unknown ETextGender>";
		return;
	}
	}
}

// Tries a gender, then a number, then a text, and returns the position just after what it
// consumed. On failure it returns null and leaves Out unchanged.
const TCHAR* ReadArgumentValue(const TCHAR* Buffer, FFormatArgumentValue& Out)
{
	if (!Buffer)
	{
		return nullptr;
	}
	if (TextExportSyntax::StartsWithKeyword(Buffer, "ETextGender::"))
	{
		// 13 is the length of "ETextGender::".
		const TCHAR* Name = Buffer + 13;
		const TCHAR* End = Name;
		while ((*End >= u'a' && *End <= u'z') || (*End >= u'A' && *End <= u'Z') || (*End >= u'0' && *End <= u'9')
			   || *End == u'_')
		{
			++End;
		}
		// The whole identifier is taken before comparing, so a longer word that merely begins with
		// a gender name does not match. With no match, parsing goes on from Buffer as for any
		// other input.
		const FString Word(Name, static_cast<int32>(End - Name));
		for (uint8 Gender = 0; Gender < 3; ++Gender)
		{
			if (FGenericWidePlatformString::CompareIgnoreCase(*Word, GenderNames[Gender]) == 0)
			{
				Out = FFormatArgumentValue(static_cast<ETextGender>(Gender));
				return End;
			}
		}
	}

	const TCHAR* End = Buffer;
	while (IsNumberLiteralUnit(*End))
	{
		++End;
	}
	if (End != Buffer)
	{
		FString Literal(Buffer, static_cast<int32>(End - Buffer));
		bool bFloat = false;
		bool bUnsigned = false;
		// Peels suffix letters off the end in any order and number: "42ul" loses l, then u,
		// leaving "42" with bUnsigned set.
		while (!Literal.IsEmpty())
		{
			const TCHAR Last = Literal[Literal.Len() - 1];
			if (Last != u'f' && Last != u'u' && Last != u'l')
			{
				break;
			}
			bFloat |= Last == u'f';
			bUnsigned |= Last == u'u';
			Literal = FString(*Literal, Literal.Len() - 1);
		}
		if (Literal.IsNumeric())
		{
			// The f suffix wins over u, and both are checked before the decimal point, which
			// matters only for a literal without either.
			if (bFloat)
			{
				Out = FFormatArgumentValue(FGenericWidePlatformString::ToFloat(*Literal));
			}
			else if (bUnsigned)
			{
				uint64 Value = 0;
				// "-1u" fails here because an unsigned parse takes no minus, and
				// 18446744073709551616u fails because it is one past the largest uint64. Neither
				// is retried as a text.
				if (!ParseCheckedInteger(Literal, Value))
				{
					return nullptr;
				}
				Out = FFormatArgumentValue(Value);
			}
			else if (Literal.FindChar(u'.') != -1)
			{
				Out = FFormatArgumentValue(FGenericWidePlatformString::ToDouble(*Literal));
			}
			else
			{
				int64 Value = 0;
				// The largest literal accepted without a suffix is 9223372036854775807; larger
				// values need the u suffix.
				if (!ParseCheckedInteger(Literal, Value))
				{
					return nullptr;
				}
				Out = FFormatArgumentValue(Value);
			}
			return End;
		}
	}

	// Also reached when units were collected but did not form a number, so the text import starts
	// again from Buffer, not from End.
	FText Text;
	const TCHAR* TextEnd = FText::ImportFromString(Buffer, Text);
	if (!TextEnd)
	{
		return nullptr;
	}
	Out = FFormatArgumentValue(std::move(Text));
	return TextEnd;
}

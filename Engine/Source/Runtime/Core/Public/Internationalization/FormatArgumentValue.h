// FFormatArgumentValue: one value a text pattern or a number text is formatted with (a signed or
// unsigned 64-bit integer, a float, a double, a text or a grammatical gender), with its export form
// (the notation of FText::ExportToString) and its archive form. A plain value: copies share only the
// text's data, so any thread may copy one.
#pragma once

#include "CoreTypes.h"
#include "Internationalization/Text.h"
#include "String/FString.h"

#include <cstring>
#include <new>
#include <utility>

class FBinaryArchiveFormatter;

enum class ETextGender : uint8
{
	Masculine = 0,
	Feminine = 1,
	Neuter = 2,
};

// The value kinds, as their archive form numbers them.
enum class EFormatArgumentType : uint8
{
	Int = 0,
	UInt = 1,
	Float = 2,
	Double = 3,
	Text = 4,
	Gender = 5,
};

struct FFormatArgumentValue
{
	// The default value is the empty text.
	FFormatArgumentValue()
		: TextValue()
	{
	}
	FFormatArgumentValue(int32 Value)
		: Type(EFormatArgumentType::Int)
		, IntValue(Value)
	{
	}
	FFormatArgumentValue(int64 Value)
		: Type(EFormatArgumentType::Int)
		, IntValue(Value)
	{
	}
	FFormatArgumentValue(uint32 Value)
		: Type(EFormatArgumentType::UInt)
		, UIntValue(Value)
	{
	}
	FFormatArgumentValue(uint64 Value)
		: Type(EFormatArgumentType::UInt)
		, UIntValue(Value)
	{
	}
	FFormatArgumentValue(float Value)
		: Type(EFormatArgumentType::Float)
		, FloatValue(Value)
	{
	}
	FFormatArgumentValue(double Value)
		: Type(EFormatArgumentType::Double)
		, DoubleValue(Value)
	{
	}
	FFormatArgumentValue(FText Value)
		: Type(EFormatArgumentType::Text)
		, TextValue(std::move(Value))
	{
	}
	FFormatArgumentValue(ETextGender Value)
		: Type(EFormatArgumentType::Gender)
		, UIntValue(static_cast<uint64>(Value))
	{
	}

	FFormatArgumentValue(const FFormatArgumentValue& Other)
		: Type(Other.Type)
	{
		CopyPayload(Other);
	}
	// The source keeps its kind; a text source keeps a moved-from text.
	FFormatArgumentValue(FFormatArgumentValue&& Other) noexcept
		: Type(Other.Type)
	{
		MovePayload(Other);
	}
	FFormatArgumentValue& operator=(const FFormatArgumentValue& Other)
	{
		if (this != &Other)
		{
			// Copied first: Other may live inside this value's own text.
			FFormatArgumentValue Copy(Other);
			*this = std::move(Copy);
		}
		return *this;
	}
	FFormatArgumentValue& operator=(FFormatArgumentValue&& Other) noexcept
	{
		if (this != &Other)
		{
			DestroyText();
			Type = Other.Type;
			MovePayload(Other);
		}
		return *this;
	}
	~FFormatArgumentValue() { DestroyText(); }

	EFormatArgumentType GetType() const { return Type; }
	int64 GetIntValue() const { return IntValue; }
	uint64 GetUIntValue() const { return UIntValue; }
	float GetFloatValue() const { return FloatValue; }
	double GetDoubleValue() const { return DoubleValue; }
	// The text of a text value; the empty text for the other kinds.
	const FText& GetTextValue() const { return Type == EFormatArgumentType::Text ? TextValue : FText::GetEmpty(); }
	ETextGender GetGenderValue() const { return static_cast<ETextGender>(UIntValue); }

	// Same kind and equal value (0.0 equals -0.0, NaN equals nothing); texts compare with
	// FText::IdenticalTo under Flags.
	bool IdenticalTo(const FFormatArgumentValue& Other, ETextIdenticalModeFlags Flags) const;

	// Archive form: the kind as one byte, then an int64, a uint64, a 32-bit float, a 64-bit double
	// or a text through the archive's text operator; a gender (or an unknown kind) carries nothing
	// more, so a loaded gender is always Masculine. Texts nest: too deep a nesting fails the archive.
	void Serialize(FBinaryArchiveFormatter& Formatter);

private:
	// The number's eight bytes as they are, whichever kind is stored.
	void CopyNumberBits(const FFormatArgumentValue& Other) { std::memcpy(&UIntValue, &Other.UIntValue, sizeof(UIntValue)); }
	void CopyPayload(const FFormatArgumentValue& Other)
	{
		if (Type == EFormatArgumentType::Text)
		{
			::new (&TextValue) FText(Other.TextValue);
		}
		else
		{
			CopyNumberBits(Other);
		}
	}
	void MovePayload(FFormatArgumentValue& Other)
	{
		if (Type == EFormatArgumentType::Text)
		{
			::new (&TextValue) FText(std::move(Other.TextValue));
		}
		else
		{
			CopyNumberBits(Other);
		}
	}
	void DestroyText()
	{
		if (Type == EFormatArgumentType::Text)
		{
			TextValue.~FText();
		}
	}

	EFormatArgumentType Type = EFormatArgumentType::Text;
	// A text is made only for a text value: numbers, which most patterns are filled with, then
	// touch no shared text data (and its atomic count) when they are made, copied and destroyed.
	union
	{
		int64 IntValue;
		uint64 UIntValue;
		float FloatValue;
		double DoubleValue;
		// Alive exactly while Type is Text.
		FText TextValue;
	};
};

// Export form of a value: an int64 in decimal, a uint64 followed by "u", a float as "%f" followed
// by "f", a double as "%f", a text as its export form, a gender as "ETextGender::Feminine".
void WriteArgumentValue(const FFormatArgumentValue& Value, FString& Out, bool bStripPackageNamespace = false);
// Reads an export form at the start of Buffer: the position after it, or null (Out unchanged). A
// number literal that its kind cannot hold (beyond int64 or uint64) does not read.
const TCHAR* ReadArgumentValue(const TCHAR* Buffer, FFormatArgumentValue& Out);

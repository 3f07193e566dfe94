#include "Json/JsonNumberText.h"

#include <cmath>
#include <cstring>

namespace
{
	constexpr uint64 PowersOfTen[18] = {
		1ull,
		10ull,
		100ull,
		1000ull,
		10000ull,
		100000ull,
		1000000ull,
		10000000ull,
		100000000ull,
		1000000000ull,
		10000000000ull,
		100000000000ull,
		1000000000000ull,
		10000000000000ull,
		100000000000000ull,
		1000000000000000ull,
		10000000000000000ull,
		100000000000000000ull,
	};

	constexpr double Ln2 = 0.6931471805599453;
	constexpr double Ln10 = 2.302585092994046;

	int32 CountDecimalDigits(uint64 Value)
	{
		int32 Digits = 1;
		while (Value >= 10)
		{
			Value /= 10;
			++Digits;
		}
		return Digits;
	}

	// Writes the decimal digits of Value at Out; returns the count.
	int32 WriteDecimal(uint64 Value, TCHAR* Out)
	{
		TCHAR Reversed[20];
		int32 Count = 0;
		do
		{
			Reversed[Count++] = static_cast<TCHAR>(u'0' + Value % 10);
			Value /= 10;
		} while (Value != 0);
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Out[Index] = Reversed[Count - 1 - Index];
		}
		return Count;
	}


	int32 WriteAscii(const char* Text, TCHAR* Out)
	{
		int32 Length = 0;
		for (; Text[Length] != 0; ++Length)
		{
			Out[Length] = static_cast<TCHAR>(Text[Length]);
		}
		return Length;
	}

	// The scientific form. The power of ten is estimated from the binary exponent and evaluated as
	// Base × 2^Exponent2 with a rational approximation of exp; the texts this produces (1e9 reads
	// 9.99999999999996096e8) are relied on as they are. Base and the binary exponent are kept apart
	// so the power cannot underflow to zero for the smallest subnormals (which would make the
	// mantissa infinite).
	int32 FormatScientific(double Magnitude, bool bNegative, TCHAR* Out)
	{
		int32 Exponent2 = 0;
		const double Significand = std::frexp(Magnitude, &Exponent2) * 2.0;
		--Exponent2;
		const double Estimate = (Exponent2 * Ln2) / Ln10 + 0.17609125905568124 + (Significand - 1.5) * 0.28952965460216784;
		int32 Exponent10 = static_cast<int32>(Estimate);

		const double Y = Exponent10 * Ln10;
		const int32 PowerOfTwo = static_cast<int32>(Y / Ln2 + 0.5);
		const double R = Y - PowerOfTwo * Ln2;
		const double S = R * R;
		double Base = 2.0 * R / (2.0 - R + S / (6.0 + S / (10.0 + S / (14.0 + S / 18.0)))) + 1.0;

		// Magnitude / 2^PowerOfTwo is exact (a power-of-two scaling), so comparing and dividing it by
		// Base gives what comparing and dividing by Base × 2^PowerOfTwo gives wherever that product
		// is representable.
		const double Reduced = std::ldexp(Magnitude, -PowerOfTwo);
		if (Reduced < Base)
		{
			--Exponent10;
			Base /= 10.0;
		}
		int32 Length = FormatDoubleDigits(Reduced / Base, 17, bNegative, Out);
		if (Exponent10 != 0)
		{
			Out[Length++] = u'e';
			if (Exponent10 < 0)
			{
				Out[Length++] = u'-';
			}
			Length += WriteDecimal(static_cast<uint64>(Exponent10 < 0 ? -static_cast<int64>(Exponent10) : Exponent10), Out + Length);
		}
		return Length;
	}
}

// Value (finite, at least 0 and below 2^64) with at most MaxFractionDigits fraction digits,
// rounded half up, trailing zeros and a bare point dropped. Writes at most 63 units.
int32 FormatDoubleDigits(double Value, int32 MaxFractionDigits, bool bNegative, TCHAR* Out)
{
	uint64 IntegerPart = static_cast<uint64>(Value);
	const int32 Room = 63 - (bNegative ? 1 : 0) - CountDecimalDigits(IntegerPart);
	int32 FractionDigits = MaxFractionDigits;
	if (Room < FractionDigits)
	{
		FractionDigits = Room;
	}
	if (FractionDigits > 17)
	{
		FractionDigits = 17;
	}
	const uint64 Scale = PowersOfTen[FractionDigits];
	const double Scaled = (Value - static_cast<double>(IntegerPart)) * static_cast<double>(Scale);
	uint64 Fraction = static_cast<uint64>(Scaled);
	bool bCarry = false;
	if (Scaled - static_cast<double>(Fraction) >= 0.5)
	{
		++Fraction;
		if (Fraction >= Scale)
		{
			bCarry = true;
			++IntegerPart;
		}
	}

	int32 Length = 0;
	if (bNegative)
	{
		Out[Length++] = u'-';
	}
	Length += WriteDecimal(IntegerPart, Out + Length);
	if (!bCarry && Fraction != 0)
	{
		int32 Digits = FractionDigits;
		while (Fraction % 10 == 0)
		{
			Fraction /= 10;
			--Digits;
		}
		Out[Length++] = u'.';
		// Leading zeros pad the fraction to its place.
		const int32 Significant = CountDecimalDigits(Fraction);
		for (int32 Pad = Significant; Pad < Digits; ++Pad)
		{
			Out[Length++] = u'0';
		}
		Length += WriteDecimal(Fraction, Out + Length);
	}
	return Length;
}


int32 FormatDoubleJsonText(double Value, TCHAR* Out)
{
	if (std::isnan(Value))
	{
		return WriteAscii("NaN", Out);
	}
	if (std::isinf(Value))
	{
		return WriteAscii(Value > 0 ? "Infinity" : "-Infinity", Out);
	}
	if (Value == 0.0)
	{
		return WriteAscii("0", Out);
	}
	const bool bNegative = Value < 0.0;
	const double Magnitude = std::fabs(Value);
	if (!(Value >= 1e9) && !(Value <= -1e9) && !(Value >= -1e-9 && Value <= 1e-9))
	{
		return FormatDoubleDigits(Magnitude, 9, bNegative, Out);
	}
	return FormatScientific(Magnitude, bNegative, Out);
}

FString DoubleToJsonText(double Value)
{
	TCHAR Buffer[JsonNumberTextCapacity];
	const int32 Length = FormatDoubleJsonText(Value, Buffer);
	return FString(Buffer, Length);
}

FString FloatToJsonText(float Value)
{
	if (!std::isfinite(Value))
	{
		return FString(u"null");
	}
	if (Value > 999999986991104.0f || Value < -999999986991104.0f)
	{
		return FString::Printf(u"%.9e", static_cast<double>(Value));
	}
	return FString::FloatToText(static_cast<double>(Value));
}

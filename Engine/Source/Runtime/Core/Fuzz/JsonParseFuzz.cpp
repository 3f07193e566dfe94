// Parses arbitrary bytes as UTF-8 and, paired into units, as UTF-16. A refused text must leave the
// output untouched; an accepted one is written back, and the written text must parse to an equal
// tree (numbers compared by value, since doubles are written with at most 9 fraction digits or 17
// significant digits and an integral double comes back as an integer; an infinite double, which
// the parser makes of a number too large, is written as null).
#include "FuzzRequire.h"
#include "Json/JsonVariant.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
	bool IsNumber(const FJsonVariant& Value, double& Out, bool& bExactInteger, int64& Signed, uint64& Unsigned, bool& bSigned)
	{
		const FJsonNumber* Number = Value.GetIf<1>();
		if (!Number)
		{
			return false;
		}
		bExactInteger = true;
		if (const int64* Int = Number->GetIf<0>())
		{
			Signed = *Int;
			bSigned = true;
			Out = static_cast<double>(*Int);
		}
		else if (const uint64* UInt = Number->GetIf<1>())
		{
			Unsigned = *UInt;
			bSigned = false;
			Out = static_cast<double>(*UInt);
		}
		else
		{
			bExactInteger = false;
			Out = *Number->GetIf<2>();
		}
		return true;
	}

	bool SameNumber(const FJsonVariant& A, const FJsonVariant& B)
	{
		double DA = 0, DB = 0;
		bool bExactA = false, bExactB = false, bSignedA = false, bSignedB = false;
		int64 SA = 0, SB = 0;
		uint64 UA = 0, UB = 0;
		if (!IsNumber(A, DA, bExactA, SA, UA, bSignedA) || !IsNumber(B, DB, bExactB, SB, UB, bSignedB))
		{
			return false;
		}
		if (bExactA && bExactB)
		{
			// Integers are written exactly and keep their kind.
			return bSignedA == bSignedB && (bSignedA ? SA == SB : UA == UB);
		}
		// Doubles within about 2e-13 of the largest double are written with a mantissa that reads
		// back as infinity.
		if (std::isinf(DB) && std::fabs(DA) > 1.7976931348e308)
		{
			return std::signbit(DA) == std::signbit(DB);
		}
		return std::fabs(DA - DB) <= 1e-9 + 1e-9 * std::fmax(std::fabs(DA), std::fabs(DB));
	}

	bool IsNonFiniteDouble(const FJsonVariant& Value)
	{
		const FJsonNumber* Number = Value.GetIf<1>();
		const double* Double = Number ? Number->GetIf<2>() : nullptr;
		return Double && !std::isfinite(*Double);
	}

	bool SameTree(const FJsonVariant& A, const FJsonVariant& B)
	{
		// A number too large for a double parses as an infinity, which is written as null.
		if (IsNonFiniteDouble(A))
		{
			return B.GetKind() == EJsonVariantKind::Null;
		}
		if (A.GetKind() == EJsonVariantKind::Number || B.GetKind() == EJsonVariantKind::Number)
		{
			return SameNumber(A, B);
		}
		if (A.GetKind() != B.GetKind())
		{
			return false;
		}
		switch (A.GetKind())
		{
		case EJsonVariantKind::Null:
			return true;
		case EJsonVariantKind::Bool:
			return *A.GetIf<2>() == *B.GetIf<2>();
		case EJsonVariantKind::String:
		{
			const FString& SA = *A.GetIf<3>();
			const FString& SB = *B.GetIf<3>();
			return SA.Len() == SB.Len() && std::memcmp(*SA, *SB, sizeof(TCHAR) * static_cast<size_t>(SA.Len())) == 0;
		}
		case EJsonVariantKind::Object:
		{
			const FJsonObject& OA = **A.GetIf<4>();
			const FJsonObject& OB = **B.GetIf<4>();
			if (OA.Num() != OB.Num())
			{
				return false;
			}
			for (const FJsonObject::FPair& Member : OA)
			{
				const FJsonVariant* Other = OB.Find(Member.Key);
				if (!Other || !SameTree(Member.Value, *Other))
				{
					return false;
				}
			}
			return true;
		}
		case EJsonVariantKind::Array:
		{
			const FJsonArray& AA = **A.GetIf<5>();
			const FJsonArray& AB = **B.GetIf<5>();
			if (AA.Num() != AB.Num())
			{
				return false;
			}
			for (int32 Index = 0; Index < AA.Num(); ++Index)
			{
				if (!SameTree(AA[Index], AB[Index]))
				{
					return false;
				}
			}
			return true;
		}
		default:
			return false;
		}
	}

	void CheckRoundTrip(bool bParsed, const FJsonVariant& Parsed)
	{
		if (!bParsed)
		{
			// The output was a Bool true before the attempt.
			Require(Parsed.GetKind() == EJsonVariantKind::Bool && *Parsed.GetIf<2>());
			return;
		}
		const FString Text = FJsonVariant::ToJsonString(Parsed);
		Require(!Text.IsEmpty());
		FJsonVariant Reparsed;
		Require(ParseJsonText(Text, Reparsed));
		Require(SameTree(Parsed, Reparsed));
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 1 << 20)
	{
		return 0;
	}
	{
		FJsonVariant Parsed(true);
		const bool bParsed = ParseJsonUtf8(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Parsed);
		CheckRoundTrip(bParsed, Parsed);
	}
	{
		FString Wide;
		for (size_t Index = 0; Index + 1 < Size; Index += 2)
		{
			Wide.AppendChar(static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8)));
		}
		FJsonVariant Parsed(true);
		const bool bParsed = ParseJsonText(Wide, Parsed);
		CheckRoundTrip(bParsed, Parsed);
	}
	return 0;
}

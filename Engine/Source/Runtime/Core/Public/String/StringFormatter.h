// FStringFormatter fills a pattern such as "{0} + {1}" with ordered arguments. A backquote escapes
// the character after it ("`{" gives "{", "``" gives "`"); an index beyond the arguments, or braces
// that hold no index, stay in the text as written; a pattern that cannot be lexed (a backquote before
// any other character, or alone at the end) comes back unchanged. Format never fails and never reads
// past its pattern or its arguments. Any thread.
#pragma once

#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "String/FString.h"

// The argument kinds and the text each appends.
enum class EFormatArgKind : int32
{
	Int64 = 0,       // "%lld"
	UInt64 = 1,      // "%llu"
	Double = 2,      // "%f"
	String = 3,      // the FString itself
	WideCString = 4, // a zero-terminated UTF-16 text, up to its terminator (null appends nothing)
};

// One ordered argument: a kind, an 8-byte payload and a text. Copying copies the kind and only the
// part the kind uses; any other kind value contributes nothing to the output.
struct FOrderedFormatArg
{
	int32 Kind = -1;
	union
	{
		int64 IntValue;
		uint64 UIntValue;
		double DoubleValue;
		const TCHAR* WideText;
	};
	FString StringValue;

	FOrderedFormatArg()
		: IntValue(0)
	{
	}
	FOrderedFormatArg(int32 Value)
		: Kind(static_cast<int32>(EFormatArgKind::Int64))
		, IntValue(Value)
	{
	}
	FOrderedFormatArg(int64 Value)
		: Kind(static_cast<int32>(EFormatArgKind::Int64))
		, IntValue(Value)
	{
	}
	FOrderedFormatArg(uint32 Value)
		: Kind(static_cast<int32>(EFormatArgKind::UInt64))
		, UIntValue(Value)
	{
	}
	FOrderedFormatArg(uint64 Value)
		: Kind(static_cast<int32>(EFormatArgKind::UInt64))
		, UIntValue(Value)
	{
	}
	FOrderedFormatArg(double Value)
		: Kind(static_cast<int32>(EFormatArgKind::Double))
		, DoubleValue(Value)
	{
	}
	FOrderedFormatArg(FString Value)
		: Kind(static_cast<int32>(EFormatArgKind::String))
		, IntValue(0)
		, StringValue(std::move(Value))
	{
	}
	// The text is not copied: it must outlive every Format call that uses the argument.
	FOrderedFormatArg(const TCHAR* Value)
		: Kind(static_cast<int32>(EFormatArgKind::WideCString))
		, WideText(Value)
	{
	}

	FOrderedFormatArg(const FOrderedFormatArg& Other);
	FOrderedFormatArg& operator=(const FOrderedFormatArg& Other);
	FOrderedFormatArg(FOrderedFormatArg&& Other) noexcept;
	FOrderedFormatArg& operator=(FOrderedFormatArg&& Other) noexcept;
	~FOrderedFormatArg() = default;

	// Appends this argument's text by its kind.
	void AppendTo(FString& Out) const;
};

// An argument array built from a pointer and a count, element by element.
TArray<FOrderedFormatArg> MakeOrderedFormatArgs(const FOrderedFormatArg* Args, int32 Count);

class FStringFormatter
{
public:
	// Pattern is zero-terminated UTF-16 text (null formats as empty).
	static FString Format(const TCHAR* Pattern, const TArray<FOrderedFormatArg>& Arguments);
	// The same over any run of arguments, for callers that keep them on the stack.
	static FString Format(const TCHAR* Pattern, TArrayView<const FOrderedFormatArg> Arguments);
};

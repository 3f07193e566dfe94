// Texts made by formatting a pattern with ordered arguments.
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"

#include <cstring>

namespace
{
bool PatternsIdentical(const FTextFormat& A, const FTextFormat& B, ETextIdenticalModeFlags Flags)
{
	if (A.IsFromString() != B.IsFromString())
	{
		return false;
	}
	if (!A.IsFromString())
	{
		return FText::IdenticalTo(A.GetSourceText(), B.GetSourceText(), Flags);
	}
	if (!HasAnyFlags(Flags, ETextIdenticalModeFlags::CompareInvariantStrings))
	{
		return false;
	}
	return FStringView(A.GetSourceString()).Equals(B.GetSourceString(), ESearchCase::CaseSensitive);
}

int32 EstimateArguments(const TArray<FFormatArgumentValue>& Arguments)
{
	int64 Sum = 0;
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		Sum += EstimateArgumentLength(Argument);
	}
	return static_cast<int32>(std::min<int64>(Sum, INT32_MAX));
}

FString FormatOrdered(const FTextFormat& Pattern, const TArray<FFormatArgumentValue>& Arguments, bool bRebuildText,
					  bool bRebuildAsSource)
{
	FPrivateTextFormatArguments Context;
	Context.GetArgumentValue = FTextFormatArgumentGetter(
		[&Arguments, &Pattern](const FTextFormatArgument& Argument, int32 Position)
		{ return GetOrderedArgument(Arguments, Pattern, Argument, Position); });
	Context.EstimatedArgumentLength = EstimateArguments(Arguments);
	Context.bRebuildText = bRebuildText;
	Context.bRebuildAsSource = bRebuildAsSource;
	return FormatPattern(Pattern, Context);
}
} // namespace

bool FTextHistory_OrderedFormat::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	const FTextHistory_OrderedFormat& OtherFormat = static_cast<const FTextHistory_OrderedFormat&>(Other);
	if (!PatternsIdentical(Pattern, OtherFormat.Pattern, Flags) || Arguments.Num() != OtherFormat.Arguments.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < Arguments.Num(); ++Index)
	{
		if (!Arguments[Index].IdenticalTo(OtherFormat.Arguments[Index], Flags))
		{
			return false;
		}
	}
	return true;
}

FString FTextHistory_OrderedFormat::Build(bool bAsSource) const
{
	return FormatOrdered(Pattern, Arguments, true, bAsSource);
}

FString FTextHistory_OrderedFormat::BuildLocalizedDisplayString() const
{
	return Build(false);
}

FString FTextHistory_OrderedFormat::BuildInvariantDisplayString() const
{
	return Build(true);
}

void FTextHistory_OrderedFormat::Serialize(FBinaryArchiveFormatter& Formatter)
{
	// The stream form of formatted texts is not read or written yet: failing the archive keeps a
	// reader from taking the rest of the stream for something else.
	Formatter.GetUnderlyingArchive().SetError();
}

FText FText::Format(const FTextFormat& Pattern, TArray<FFormatArgumentValue> Arguments)
{
	FString Formatted = FormatOrdered(Pattern, Arguments, false, false);
	return FText(MakeStrong<TGeneratedTextData<FTextHistory_OrderedFormat>>(
					 std::move(Formatted), FTextHistory_OrderedFormat(Pattern, std::move(Arguments))),
				 FlagTransient);
}

FText FText::Format(const FTextFormat& Pattern, std::initializer_list<FFormatArgumentValue> Arguments)
{
	TArray<FFormatArgumentValue> Array;
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		Array.Add(Argument);
	}
	return Format(Pattern, std::move(Array));
}

// Texts made by formatting a pattern with ordered, named or argument-data arguments.
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "Serialization/TextCustomVersion.h"
#include "TextExportSyntax.h"
#include "TextNesting.h"

#include <cstring>

using namespace TextExportSyntax;

namespace
{
// Compares text patterns by the rules of FText, and string patterns by their characters. A pattern
// from a string never matches one from a text, even when both read the same.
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
	// A string pattern has only its characters to compare, so unless the flags allow that, two
	// string patterns count as different, even a pattern and itself.
	if (!HasAnyFlags(Flags, ETextIdenticalModeFlags::CompareInvariantStrings))
	{
		return false;
	}
	return FStringView(A.GetSourceString()).Equals(B.GetSourceString(), ESearchCase::CaseSensitive);
}

// The pattern as it travels: its source text, or a text made from its string.
FText PatternAsText(const FTextFormat& Pattern)
{
	return Pattern.IsFromString() ? FText::FromString(Pattern.GetSourceString()) : Pattern.GetSourceText();
}

int32 EstimateArguments(const TArray<FFormatArgumentValue>& Arguments)
{
	// Summed in 64 bits, as an int32 could overflow: two estimates of 2000000000 give 4000000000,
	// which is returned as 2147483647.
	int64 Sum = 0;
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		Sum += EstimateArgumentLength(Argument);
	}
	return static_cast<int32>(std::min<int64>(Sum, INT32_MAX));
}

// Estimate: the arguments' estimated length, capped to int32. The getter is built in place in the
// context: moving it there made the formatting core's first read of it wait for the stores.
template <typename GetterType>
FString FormatWith(const FTextFormat& Pattern, GetterType&& Getter, int64 Estimate, bool bRebuildText, bool bRebuildAsSource)
{
	// The context lives only for this call, so a getter may capture locals of the caller by
	// reference and return pointers into them.
	const FPrivateTextFormatArguments Context{.GetArgumentValue = FTextFormatArgumentGetter(std::forward<GetterType>(Getter)),
		.EstimatedArgumentLength = static_cast<int32>(std::min<int64>(Estimate, INT32_MAX)),
		.bRebuildText = bRebuildText,
		.bRebuildAsSource = bRebuildAsSource};
	FString Out;
	FormatPattern(Pattern, Context, Out);
	return Out;
}

// Formats with positional arguments by lending the formatter the array and its pattern instead of
// a getter. Both are passed as pointers, so they must stay unchanged until FormatPattern returns.
FString FormatOrdered(const FTextFormat& Pattern, const TArray<FFormatArgumentValue>& Arguments, bool bRebuildText,
					  bool bRebuildAsSource)
{
	const FPrivateTextFormatArguments Context{.GetArgumentValue = FTextFormatArgumentGetter(),
		.OrderedArguments = &Arguments,
		.OrderedPattern = &Pattern,
		.EstimatedArgumentLength = EstimateArguments(Arguments),
		.bRebuildText = bRebuildText,
		.bRebuildAsSource = bRebuildAsSource};
	FString Out;
	FormatPattern(Pattern, Context, Out);
	return Out;
}

// The stream form every formatted history shares, after the type byte: the pattern as a text (a
// string pattern as a text made from its string), an int32 count, then the arguments, which
// SaveArguments writes and LoadArguments(Count) reads. A loaded pattern is always a text pattern.
// MinEntryBytes is the least one argument takes, so that a count the archive cannot hold fails
// before anything is read or allocated. The nesting guard covers the arguments, which may be
// formatted texts themselves.
template <typename FSaveArguments, typename FLoadArguments>
void SerializeFormatHistory(FBinaryArchiveFormatter& Formatter, ETextHistoryType Type, FTextFormat& Pattern, int32 SavedCount, int32 MinEntryBytes,
	FSaveArguments&& SaveArguments, FLoadArguments&& LoadArguments)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	// Taken before either branch, since saving and loading both recurse through the pattern and
	// the arguments. When the nesting is too deep, not even the type byte is written.
	const FTextNestingGuard Guard;
	if (Guard.IsTooDeep())
	{
		Archive.SetError();
		return;
	}
	if (Archive.IsSaving())
	{
		int8 TypeByte = static_cast<int8>(Type);
		Formatter.Serialize(TypeByte);
		// SerializeText needs a text it can change, so a local stands in for the pattern, and the
		// history's own pattern is left alone.
		FText PatternText = PatternAsText(Pattern);
		Archive.SerializeText(PatternText);
		Formatter.Serialize(SavedCount);
		SaveArguments();
		return;
	}
	FText PatternText;
	Archive.SerializeText(PatternText);
	int32 Count = 0;
	Formatter.Serialize(Count);
	// The count is tested before LoadArguments loops over it. With a least size of 5 bytes, a
	// count of 1000 needs at least 5000 more bytes in the archive.
	if (Archive.IsError() || !CheckLoadedCount(Archive, Count, MinEntryBytes, 0))
	{
		Archive.SetError();
		return;
	}
	// Assigned only after text and count have been read without error, so a failure up to this
	// point leaves the old pattern and arguments in place.
	Pattern = FTextFormat::FromText(PatternText);
	LoadArguments(Count);
}

// ", \"Name\", value" of a named export. The name is escaped as the reader unescapes it: a plain
// name is written as stored, and one holding a quote or a backslash still imports again.
void WriteNamedArgument(FString& Out, const FString& Name, const FFormatArgumentValue& Value, bool bStripPackageNamespace)
{
	Out += u", ";
	AppendLiteral(Out, Name);
	Out += u", ";
	WriteArgumentValue(Value, Out, bStripPackageNamespace);
}
// The format data of the pattern's text, then of every text argument.
void AppendNestedFormatData(const FTextFormat& Pattern, const TArray<const FFormatArgumentValue*>& Values,
							TArray<FHistoricTextFormatData>& Out)
{
	// Kept in a local because the history fetched from it on the next line belongs to this text,
	// which for a string pattern is newly made.
	const FText PatternText = PatternAsText(Pattern);
	PatternText.GetData()->GetHistory().GetFormatData(PatternText, Out);
	for (const FFormatArgumentValue* Value : Values)
	{
		// Only a text argument has a history to ask; numbers and genders add nothing.
		if (Value->GetType() == EFormatArgumentType::Text)
		{
			const FText& Text = Value->GetTextValue();
			Text.GetData()->GetHistory().GetFormatData(Text, Out);
		}
	}
}
} // namespace

bool FTextHistory_OrderedFormat::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	// The caller must already know that both histories have the same type, as the cast does not
	// check it.
	const FTextHistory_OrderedFormat& OtherFormat = static_cast<const FTextHistory_OrderedFormat&>(Other);
	// Equal counts are required before the loop, which uses one index for both arrays.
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
	// Text arguments are rebuilt along with the pattern, so nested texts follow a culture change
	// too; bAsSource chooses source strings over localized ones.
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
	// Each value takes at least its kind byte.
	SerializeFormatHistory(
		Formatter, GetType(), Pattern, Arguments.Num(), 1,
		[&]
		{
			// Arguments are written without names, so their order in the array is their meaning:
			// the first one written becomes argument 0 again.
			for (FFormatArgumentValue& Argument : Arguments)
			{
				Argument.Serialize(Formatter);
			}
		},
		[&](int32 Count)
		{
			Arguments.Reset();
			// The error test ends the loop once the archive has failed, instead of adding empty
			// arguments up to the stored count.
			for (int32 Index = 0; Index < Count && !Formatter.GetUnderlyingArchive().IsError(); ++Index)
			{
				FFormatArgumentValue Argument;
				Argument.Serialize(Formatter);
				Arguments.Add(std::move(Argument));
			}
		});
}

bool FTextHistory_OrderedFormat::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCGEN_FORMAT_ORDERED");
}

// Reads the marker, a pattern text and then any number of arguments, each after a comma. The parts
// go into locals, so a failed import returns null and leaves the history unchanged.
const TCHAR* FTextHistory_OrderedFormat::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
														const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	const TCHAR* Cursor = ReadOpening(Buffer, "LOCGEN_FORMAT_ORDERED");
	FText PatternText;
	Cursor = Cursor ? FText::ImportFromString(SkipWhitespace(Cursor), PatternText) : nullptr;
	TArray<FFormatArgumentValue> ReadArguments;
	while (Cursor)
	{
		Cursor = SkipWhitespace(Cursor);
		// With two arguments the loop runs three times: twice a comma leads to a value, and the
		// third time the closing bracket ends it. Any other character makes the cursor null.
		if (*Cursor != u',')
		{
			Cursor = ReadChar(Cursor, u')');
			break;
		}
		FFormatArgumentValue Argument;
		Cursor = ReadArgumentValue(SkipWhitespace(Cursor + 1), Argument);
		if (Cursor)
		{
			ReadArguments.Add(std::move(Argument));
		}
	}
	if (!Cursor)
	{
		return nullptr;
	}
	Pattern = FTextFormat::FromText(PatternText);
	Arguments = std::move(ReadArguments);
	OutDisplayString = MakeStrong<FString>();
	// The string handed out is empty, so the history must be stale for the formatted text to be
	// built.
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_OrderedFormat::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
											   bool bStripPackageNamespace) const
{
	// All arguments are tested before the first character is written, so a false return leaves Out
	// as it was.
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		if (!HasExportForm(Argument))
		{
			return false;
		}
	}
	Out += u"LOCGEN_FORMAT_ORDERED(";
	PatternAsText(Pattern).ExportToString(Out, bStripPackageNamespace);
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		Out += u", ";
		WriteArgumentValue(Argument, Out, bStripPackageNamespace);
	}
	Out += u')';
	return true;
}

bool FTextHistory_NamedFormat::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	const FTextHistory_NamedFormat& OtherFormat = static_cast<const FTextHistory_NamedFormat&>(Other);
	if (!PatternsIdentical(Pattern, OtherFormat.Pattern, Flags) || Arguments.Num() != OtherFormat.Arguments.Num())
	{
		return false;
	}
	// Looks arguments up by name, so their order does not matter. Since counts are equal and names
	// are unique, finding each of ours in the other leaves no extra one there.
	for (const FArguments::FPair& Entry : Arguments)
	{
		const FFormatArgumentValue* OtherValue = OtherFormat.Arguments.Find(Entry.Key);
		if (!OtherValue || !Entry.Value.IdenticalTo(*OtherValue, Flags))
		{
			return false;
		}
	}
	return true;
}

FString FTextHistory_NamedFormat::Build(bool bAsSource) const
{
	// A 64-bit sum, which FormatWith caps to the int32 range.
	int64 Estimate = 0;
	for (const FArguments::FPair& Entry : Arguments)
	{
		Estimate += EstimateArgumentLength(Entry.Value);
	}
	return FormatWith(Pattern,
		[this](const FTextFormatArgument& Argument, int32 /*Position*/)
		{ return Arguments.Find(FString(Argument.NameBegin, Argument.NameLength)); },
		Estimate, true, bAsSource);
}

FString FTextHistory_NamedFormat::BuildLocalizedDisplayString() const
{
	return Build(false);
}

FString FTextHistory_NamedFormat::BuildInvariantDisplayString() const
{
	return Build(true);
}

void FTextHistory_NamedFormat::Serialize(FBinaryArchiveFormatter& Formatter)
{
	// Each entry takes at least its name's length word and its value's kind byte.
	SerializeFormatHistory(
		Formatter, GetType(), Pattern, Arguments.Num(), 5,
		[&]
		{
			for (FArguments::FPair& Entry : Arguments)
			{
				// Serialize takes the string by reference because the same call also loads, so a
				// copy is passed and the key in the map stays untouched.
				FString Name = Entry.Key;
				Formatter.Serialize(Name);
				Entry.Value.Serialize(Formatter);
			}
		},
		[&](int32 Count)
		{
			Arguments.Clear(Count);
			for (int32 Index = 0; Index < Count && !Formatter.GetUnderlyingArchive().IsError(); ++Index)
			{
				FString Name;
				Formatter.Serialize(Name);
				FFormatArgumentValue Value;
				Value.Serialize(Formatter);
				// A name stored twice ends up as one entry, so fewer arguments than Count may
				// remain.
				Arguments.Put(std::move(Name), std::move(Value));
			}
		});
}

bool FTextHistory_NamedFormat::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCGEN_FORMAT_NAMED");
}

const TCHAR* FTextHistory_NamedFormat::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
													  const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	const TCHAR* Cursor = ReadOpening(Buffer, "LOCGEN_FORMAT_NAMED");
	FText PatternText;
	Cursor = Cursor ? FText::ImportFromString(SkipWhitespace(Cursor), PatternText) : nullptr;
	FArguments ReadArguments;
	// Each round takes a comma, a quoted name, a second comma and a value; the closing bracket
	// ends the list. No arguments at all is accepted, as the bracket may follow the pattern
	// directly.
	while (Cursor)
	{
		Cursor = SkipWhitespace(Cursor);
		if (*Cursor != u',')
		{
			Cursor = ReadChar(Cursor, u')');
			break;
		}
		FString Name;
		Cursor = ReadChar(ReadLiteral(SkipWhitespace(Cursor + 1), Name), u',');
		FFormatArgumentValue Value;
		Cursor = ReadArgumentValue(Cursor, Value);
		// A name or value that could not be read leaves the cursor null, which also ends the loop,
		// so a half-read entry is never stored.
		if (Cursor)
		{
			// A name given again keeps its place and takes the later value.
			ReadArguments.Put(std::move(Name), std::move(Value));
		}
	}
	if (!Cursor)
	{
		return nullptr;
	}
	Pattern = FTextFormat::FromText(PatternText);
	Arguments = std::move(ReadArguments);
	OutDisplayString = MakeStrong<FString>();
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_NamedFormat::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
											 bool bStripPackageNamespace) const
{
	// Tested before anything is appended, so Out is unchanged when one value has no export form.
	for (const FArguments::FPair& Entry : Arguments)
	{
		if (!HasExportForm(Entry.Value))
		{
			return false;
		}
	}
	Out += u"LOCGEN_FORMAT_NAMED(";
	PatternAsText(Pattern).ExportToString(Out, bStripPackageNamespace);
	for (const FArguments::FPair& Entry : Arguments)
	{
		WriteNamedArgument(Out, Entry.Key, Entry.Value, bStripPackageNamespace);
	}
	Out += u')';
	return true;
}

// Adds the data of nested texts first and its own entry last, so a reader of the array meets inner
// formats before the outer one that uses them.
void FTextHistory_OrderedFormat::GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const
{
	TArray<const FFormatArgumentValue*> Values;
	for (const FFormatArgumentValue& Argument : Arguments)
	{
		Values.Add(&Argument);
	}
	AppendNestedFormatData(Pattern, Values, Out);
	FHistoricTextFormatData Data{Text, Pattern, {}};
	for (int32 Index = 0; Index < Arguments.Num(); ++Index)
	{
		// Positions become names here: the arguments of a call with two values are stored under
		// "0" and "1", which gives ordered and named formats the same shape.
		Data.Arguments.Put(FString::Printf(u"%d", Index), Arguments[Index]);
	}
	Out.Add(std::move(Data));
}

// Takes the same inner-first order as the ordered form. The argument map already has the needed
// shape and is copied as it is.
void FTextHistory_NamedFormat::GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const
{
	TArray<const FFormatArgumentValue*> Values;
	for (const FArguments::FPair& Entry : Arguments)
	{
		Values.Add(&Entry.Value);
	}
	AppendNestedFormatData(Pattern, Values, Out);
	Out.Add(FHistoricTextFormatData{Text, Pattern, Arguments});
}

void FTextHistory_ArgumentDataFormat::GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const
{
	// Filled completely before the next loop takes addresses: a growing array may move its
	// elements and leave earlier pointers dangling.
	TArray<FFormatArgumentValue> Converted;
	for (const FFormatArgumentData& Record : Arguments)
	{
		Converted.Add(Record.ToArgumentValue());
	}
	TArray<const FFormatArgumentValue*> Values;
	for (const FFormatArgumentValue& Value : Converted)
	{
		Values.Add(&Value);
	}
	AppendNestedFormatData(Pattern, Values, Out);
	FHistoricTextFormatData Data{Text, Pattern, {}};
	for (int32 Index = 0; Index < Arguments.Num(); ++Index)
	{
		// A later record of the same name replaces the earlier one.
		Data.Arguments.Put(Arguments[Index].Name, Converted[Index]);
	}
	Out.Add(std::move(Data));
}

// Builds a value from the one field that ValueType selects. Kinds a record cannot carry, such as
// Double or UInt, give a default value.
FFormatArgumentValue FFormatArgumentData::ToArgumentValue() const
{
	switch (ValueType)
	{
	case EFormatArgumentType::Int:
		return FFormatArgumentValue(static_cast<int64>(IntValue));
	case EFormatArgumentType::Float:
		return FFormatArgumentValue(FloatValue);
	case EFormatArgumentType::Text:
		return FFormatArgumentValue(TextValue);
	case EFormatArgumentType::Gender:
		return FFormatArgumentValue(GenderValue);
	default:
		return FFormatArgumentValue();
	}
}

bool FTextHistory_ArgumentDataFormat::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	const FTextHistory_ArgumentDataFormat& OtherFormat = static_cast<const FTextHistory_ArgumentDataFormat&>(Other);
	if (!PatternsIdentical(Pattern, OtherFormat.Pattern, Flags) || Arguments.Num() != OtherFormat.Arguments.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < Arguments.Num(); ++Index)
	{
		// Compares converted values position by position, so fields that a record's kind does not
		// use play no part.
		if (!Arguments[Index].ToArgumentValue().IdenticalTo(OtherFormat.Arguments[Index].ToArgumentValue(), Flags))
		{
			return false;
		}
	}
	return true;
}

FString FTextHistory_ArgumentDataFormat::Build(bool bAsSource) const
{
	// Runs parallel to Arguments: Values[i] belongs to Arguments[i]. It is complete before
	// formatting starts, because the getter returns pointers into it.
	TArray<FFormatArgumentValue> Values;
	int64 Estimate = 0;
	for (const FFormatArgumentData& Record : Arguments)
	{
		Values.Add(Record.ToArgumentValue());
		Estimate += EstimateArgumentLength(Values[Values.Num() - 1]);
	}
	return FormatWith(Pattern,
		[this, &Values](const FTextFormatArgument& Argument, int32 /*Position*/) -> const FFormatArgumentValue*
		{
			// A view of the name in the pattern avoids making a string for each placeholder. The
			// records are searched in turn, with case counting, so "{Name}" does not find "name".
			const FStringView Name(Argument.NameBegin, Argument.NameLength);
			for (int32 Index = 0; Index < Arguments.Num(); ++Index)
			{
				if (Name.Equals(Arguments[Index].Name, ESearchCase::CaseSensitive))
				{
					return &Values[Index];
				}
			}
			// Null tells the formatter that no record has this name.
			return nullptr;
		},
		Estimate, true, bAsSource);
}

FString FTextHistory_ArgumentDataFormat::BuildLocalizedDisplayString() const
{
	return Build(false);
}

FString FTextHistory_ArgumentDataFormat::BuildInvariantDisplayString() const
{
	return Build(true);
}

namespace
{
// One record; loading starts from a new record and reads the forms of older archives.
void SerializeArgumentData(FBinaryArchiveFormatter& Formatter, FFormatArgumentData& Record)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	// The version tests apply to loading only; saving always writes the name as a string and a
	// kind byte, whatever version the archive reports.
	if (Archive.IsLoading() && Archive.GetFileVersion() < 488)
	{
		FText NameText;
		Archive.SerializeText(NameText);
		Record.Name = NameText.ToString();
	}
	else
	{
		Formatter.Serialize(Record.Name);
	}
	// These archives hold no kind byte: a text follows the name directly, so the kind is set here
	// and the function returns before trying to read one.
	if (Archive.IsLoading() && Archive.GetCustomVersion(FTextCustomVersion::Key) < 5)
	{
		Record.ValueType = EFormatArgumentType::Text;
		Archive.SerializeText(Record.TextValue);
		return;
	}
	uint8 TypeByte = static_cast<uint8>(Record.ValueType);
	Formatter.Serialize(TypeByte);
	// Writes back the same kind when saving; when loading, it must be set before the switch, which
	// uses it to decide what is read next.
	Record.ValueType = static_cast<EFormatArgumentType>(TypeByte);
	switch (Record.ValueType)
	{
	case EFormatArgumentType::Int:
		Formatter.Serialize(Record.IntValue);
		break;
	case EFormatArgumentType::Float:
		Archive << Record.FloatValue;
		break;
	case EFormatArgumentType::Text:
		Archive.SerializeText(Record.TextValue);
		break;
	case EFormatArgumentType::Gender:
	{
		// Passed through a byte because the enum itself is not what the formatter stores; the cast
		// back accepts any value read.
		uint8 Gender = static_cast<uint8>(Record.GenderValue);
		Formatter.Serialize(Gender);
		Record.GenderValue = static_cast<ETextGender>(Gender);
		break;
	}
	default:
		// Other kinds carry nothing more.
		break;
	}
}
} // namespace

void FTextHistory_ArgumentDataFormat::Serialize(FBinaryArchiveFormatter& Formatter)
{
	// Each record takes at least its name's length word and a kind byte (or a text's flags).
	SerializeFormatHistory(
		Formatter, GetType(), Pattern, Arguments.Num(), 5,
		[&]
		{
			for (FFormatArgumentData& Record : Arguments)
			{
				SerializeArgumentData(Formatter, Record);
			}
		},
		[&](int32 Count)
		{
			Arguments.Reset();
			for (int32 Index = 0; Index < Count && !Formatter.GetUnderlyingArchive().IsError(); ++Index)
			{
				// A new record for each round, so that fields not read for one kind keep their
				// defaults instead of values from the record before.
				FFormatArgumentData Record;
				SerializeArgumentData(Formatter, Record);
				Arguments.Add(std::move(Record));
			}
		});
}

bool FTextHistory_ArgumentDataFormat::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
													bool bStripPackageNamespace) const
{
	for (const FFormatArgumentData& Record : Arguments)
	{
		// Tests the converted value, the same form that is written below, and does so for all
		// records before Out is touched.
		if (!HasExportForm(Record.ToArgumentValue()))
		{
			return false;
		}
	}
	// Uses the marker that FTextHistory_NamedFormat reads, so the export comes back as a named
	// format. There a repeated name keeps only its last value.
	Out += u"LOCGEN_FORMAT_NAMED(";
	PatternAsText(Pattern).ExportToString(Out, bStripPackageNamespace);
	for (const FFormatArgumentData& Record : Arguments)
	{
		WriteNamedArgument(Out, Record.Name, Record.ToArgumentValue(), bStripPackageNamespace);
	}
	Out += u')';
	return true;
}

FText FText::Format(const FTextFormat& Pattern, TArray<FFormatArgumentValue> Arguments)
{
	// Must come before the arguments are moved into the history below, since formatting still
	// reads them. Unlike the histories' Build, it does not rebuild the text arguments but uses
	// them as they stand.
	FString Formatted = FormatOrdered(Pattern, Arguments, false, false);
	// Keeps the finished string together with the pattern and arguments, so the text can be
	// formatted again when the revision changes.
	return FText(MakeStrong<TGeneratedTextData<FTextHistory_OrderedFormat>>(
					 std::move(Formatted), FTextHistory_OrderedFormat(Pattern, std::move(Arguments))),
				 FlagTransient);
}

// Lets callers pass a braced list. The array is named explicitly in the call, because passing the
// list on as it is would select this same overload again without end.
FText FText::Format(const FTextFormat& Pattern, std::initializer_list<FFormatArgumentValue> Arguments)
{
	// Copied in one run into a buffer of their count.
	return Format(Pattern, TArray<FFormatArgumentValue>(Arguments));
}

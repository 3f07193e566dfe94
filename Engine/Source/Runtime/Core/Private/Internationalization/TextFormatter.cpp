#include "Internationalization/TextFormatter.h"

#include "Internationalization/Culture.h"
#include "Internationalization/FastDecimalFormat.h"
#include "Internationalization/TextHistory.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include <algorithm>
#include <cstring>

// The shared state of one pattern. Segments are lexer tokens that point into PatternString, so the
// string changes only together with a new compilation, under the mutex.
class FTextFormatData
{
public:
	bool bFromString = false;
	TStrongPtr<FTextFormatPatternDefinition> Definition;
	FText SourceText;

	mutable FRecursiveMutex Mutex;
	FString PatternString;
	ETextFormatPatternState State = ETextFormatPatternState::Plain;
	TArray<FLexToken> Segments;
	// The modifiers of the modifier segments, by their ModifierIndex.
	TArray<TStrongPtr<ITextFormatArgumentModifier>> Modifiers;
	int32 BaseLength = 0;
	int32 ArgumentMultiplier = 1;
	FString CompileError;

	// The source text as it was at the last compilation.
	struct FSnapshot
	{
		TStrongPtr<ITextData> Data;
		uint16 HistoryRevision = 0;
		uint16 LocalRevision = 0;
		uint32 Flags = 0;
	};
	FSnapshot Snapshot;

	void TakeSnapshot()
	{
		Snapshot.Data = SourceText.GetData();
		Snapshot.HistoryRevision = SourceText.GetGlobalHistoryRevision();
		Snapshot.LocalRevision = SourceText.GetLocalHistoryRevision();
		Snapshot.Flags = SourceText.GetFlags();
	}

	void Compile();
	void CompileIfChanged();
};

namespace
{
// Where the modifier parser puts the modifiers it makes while one pattern compiles on this thread.
// A factory compiles its variants as patterns of their own, so each compilation saves and restores
// the one before it.
struct FCompileScope
{
	TArray<TStrongPtr<ITextFormatArgumentModifier>>* Modifiers;
	const TStrongPtr<FTextFormatPatternDefinition>* Definition;
};
thread_local FCompileScope* GCompileScope = nullptr;

class FScopedCompile
{
public:
	FScopedCompile(TArray<TStrongPtr<ITextFormatArgumentModifier>>& Modifiers, const TStrongPtr<FTextFormatPatternDefinition>& Definition)
		: Scope{&Modifiers, &Definition}
		, Previous(GCompileScope)
	{
		GCompileScope = &Scope;
	}
	~FScopedCompile() { GCompileScope = Previous; }
	FScopedCompile(const FScopedCompile&) = delete;
	FScopedCompile& operator=(const FScopedCompile&) = delete;

private:
	FCompileScope Scope;
	FCompileScope* Previous;
};

bool IsKeywordUnit(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9') || Unit == u'_';
}

// The decimal value of an all-digit name; -1 for any other name; out of range past int32.
int32 ArgumentIndexOf(const TCHAR* Name, int32 Length)
{
	int64 Value = 0;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Name[Index] < u'0' || Name[Index] > u'9')
		{
			return -1;
		}
		Value = Value * 10 + (Name[Index] - u'0');
		if (Value > INT32_MAX)
		{
			// The rest are still checked: a later non-digit makes it a name like any other.
			for (++Index; Index < Length; ++Index)
			{
				if (Name[Index] < u'0' || Name[Index] > u'9')
				{
					return -1;
				}
			}
			return FTextFormatArgument::IndexOutOfRange;
		}
	}
	return static_cast<int32>(Value);
}

TStrongPtr<FTextFormatPatternDefinition> MakeDefaultDefinition()
{
	TStrongPtr<FTextFormatPatternDefinition> Definition = MakeStrong<FTextFormatPatternDefinition>();
	const TCHAR Escape = Definition->EscapeChar;
	const TCHAR ArgStart = Definition->ArgStartChar;
	const TCHAR ArgEnd = Definition->ArgEndChar;
	const TCHAR ArgMod = Definition->ArgModChar;
	TArray<FTokenDefinition>& Parsers = Definition->Definitions.Definitions;
	// "{name}": one or more characters up to the next closing brace.
	Parsers.Add(FTokenDefinition([ArgStart, ArgEnd](const FTokenStream& Stream) -> FLexOutcome
	{
		FTokenStream::FCursor Cursor(Stream);
		if (!Cursor.Read(ArgStart))
		{
			return FLexOutcome();
		}
		const TCHAR* NameBegin = Cursor.GetPosition();
		if (!Cursor.ReadRun([ArgEnd](TCHAR Unit) { return Unit == ArgEnd ? ELexRunStep::StopBefore : ELexRunStep::IncludeAndContinue; }))
		{
			return FLexOutcome();
		}
		const int32 NameLength = static_cast<int32>(Cursor.GetPosition() - NameBegin);
		if (!Cursor.Read(ArgEnd))
		{
			return FLexOutcome();
		}
		FTextFormatArgument Argument;
		Argument.NameBegin = NameBegin;
		Argument.NameLength = NameLength;
		Argument.ArgumentIndex = ArgumentIndexOf(NameBegin, NameLength);
		return Cursor.MakeToken(FLexValue::Make(Argument));
	}));
	// "|keyword(parameters)": a registered keyword whose factory accepts the parameters. Inside
	// double quotes a ')' does not close; a quote after an odd run of backslashes does not end them.
	Parsers.Add(FTokenDefinition([ArgMod](const FTokenStream& Stream) -> FLexOutcome
	{
		FTokenStream::FCursor Cursor(Stream);
		if (!GCompileScope || !Cursor.Read(ArgMod))
		{
			return FLexOutcome();
		}
		const TCHAR* KeywordBegin = Cursor.GetPosition();
		if (!Cursor.ReadRun([](TCHAR Unit) { return IsKeywordUnit(Unit) ? ELexRunStep::IncludeAndContinue : ELexRunStep::StopBefore; }))
		{
			return FLexOutcome();
		}
		const FStringView Keyword(KeywordBegin, static_cast<int32>(Cursor.GetPosition() - KeywordBegin));
		if (!Cursor.Read(u'('))
		{
			return FLexOutcome();
		}
		const TCHAR* ParametersBegin = Cursor.GetPosition();
		bool bInQuotes = false;
		int32 Backslashes = 0;
		const bool bRead = Cursor.ReadRun([&bInQuotes, &Backslashes](TCHAR Unit)
		{
			if (Unit == u')' && !bInQuotes)
			{
				return ELexRunStep::StopBefore;
			}
			if (Unit == u'"' && (!bInQuotes || Backslashes % 2 == 0))
			{
				bInQuotes = !bInQuotes;
			}
			Backslashes = Unit == u'\\' ? Backslashes + 1 : 0;
			return ELexRunStep::IncludeAndContinue;
		});
		const FStringView Parameters(ParametersBegin, static_cast<int32>(Cursor.GetPosition() - ParametersBegin));
		if (!bRead || !Cursor.Read(u')'))
		{
			return FLexOutcome();
		}
		TStrongPtr<ITextFormatArgumentModifier> Modifier =
			MakeTextFormatArgumentModifier(Keyword, Parameters, *GCompileScope->Definition);
		if (!Modifier)
		{
			return FLexOutcome();
		}
		FTextFormatModifierSegment Node;
		Node.TextBegin = KeywordBegin;
		Node.TextLength = static_cast<int32>(Cursor.GetPosition() - KeywordBegin);
		Node.ModifierIndex = GCompileScope->Modifiers->Num();
		GCompileScope->Modifiers->Add(std::move(Modifier));
		return Cursor.MakeToken(FLexValue::Make(Node));
	}));
	// A back quote before one of the four special characters.
	Parsers.Add(FTokenDefinition([Escape, ArgStart, ArgEnd, ArgMod](const FTokenStream& Stream) -> FLexOutcome
	{
		FTokenStream::FCursor Cursor(Stream);
		TCHAR Escaped = 0;
		if (!Cursor.Read(Escape) || !Cursor.ReadAny(&Escaped)
			|| !(Escaped == Escape || Escaped == ArgStart || Escaped == ArgEnd || Escaped == ArgMod))
		{
			return FLexOutcome();
		}
		FTextFormatEscapedCharacter Node;
		Node.Character = Escaped;
		return Cursor.MakeToken(FLexValue::Make(Node));
	}));
	// Any first character, then everything up to the next back quote or opening brace: lexing a
	// pattern never fails.
	Parsers.Add(FTokenDefinition([Escape, ArgStart](const FTokenStream& Stream) -> FLexOutcome
	{
		FTokenStream::FCursor Cursor(Stream);
		if (!Cursor.ReadAny())
		{
			return FLexOutcome();
		}
		Cursor.ReadRun([Escape, ArgStart](TCHAR Unit)
		{ return Unit == Escape || Unit == ArgStart ? ELexRunStep::StopBefore : ELexRunStep::IncludeAndContinue; });
		return Cursor.MakeToken(FLexValue::Make(FTextFormatLiteral{}));
	}));
	return Definition;
}

// The current locale, or null after the teardown. No reference is taken: the registry keeps its
// current locale for its whole life, and every number a pattern formats asks for it.
const FCulture* CurrentCulture()
{
	const FCultureRegistry* Registry = FCultureRegistry::Get();
	return Registry ? Registry->GetCurrentLocale().Get() : nullptr;
}

// An ordered argument whose name is not a number stands for its position: said once per use.
[[gnu::noinline]] void WarnNotANumber(const FTextFormat& Pattern, const FTextFormatArgument& Argument, int32 Position)
{
	const FString Name(Argument.NameBegin, Argument.NameLength);
	QNV_LOG(LogTextFormatter, Warning,
			u"Failed to parse argument \"%s\" as a number (using \"%d\" as a fallback). Please check your format string for errors: \"%s\".",
			*Name, Position, *Pattern.GetSourceString());
}
} // namespace

const FFormatArgumentValue* GetOrderedArgument(const TArray<FFormatArgumentValue>& Arguments, const FTextFormat& Pattern,
											   const FTextFormatArgument& Argument, int32 Position)
{
	int32 Index = Argument.ArgumentIndex;
	if (Index == FTextFormatArgument::IndexOutOfRange)
	{
		return nullptr;
	}
	if (Index == -1)
	{
		Index = Position;
		WarnNotANumber(Pattern, Argument, Position);
	}
	return Index >= 0 && Index < Arguments.Num() ? &Arguments[Index] : nullptr;
}

namespace
{
// FormatArgumentValue with the culture already looked up (null after the teardown). Inline in the
// formatting loop, which looks the culture up once for all its values.
[[gnu::always_inline]] inline void AppendArgumentValue(const FFormatArgumentValue& Value, const FCulture* Culture, bool bRebuildText,
													   bool bRebuildAsSource, FString& Out)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Gender:
		return;
	case EFormatArgumentType::Text:
	{
		const FText& Text = Value.GetTextValue();
		if (bRebuildText)
		{
			Text.Rebuild();
		}
		Out += bRebuildAsSource ? Text.GetData()->GetHistory().BuildInvariantDisplayString() : Text.ToString();
		return;
	}
	case EFormatArgumentType::Int:
		if (Culture)
		{
			const FDecimalNumberFormattingRules& Rules = Culture->GetDecimalNumberFormattingRules();
			FastDecimalFormat::NumberToString(Value.GetIntValue(), Rules, Rules.DefaultOptions, Out);
		}
		else
		{
			Out += FString::Printf(u"%lld", static_cast<long long>(Value.GetIntValue()));
		}
		return;
	case EFormatArgumentType::UInt:
		if (Culture)
		{
			const FDecimalNumberFormattingRules& Rules = Culture->GetDecimalNumberFormattingRules();
			FastDecimalFormat::NumberToString(Value.GetUIntValue(), Rules, Rules.DefaultOptions, Out);
		}
		else
		{
			Out += FString::Printf(u"%llu", static_cast<unsigned long long>(Value.GetUIntValue()));
		}
		return;
	case EFormatArgumentType::Float:
	case EFormatArgumentType::Double:
	{
		const double Number = Value.GetType() == EFormatArgumentType::Float ? static_cast<double>(Value.GetFloatValue())
																			 : Value.GetDoubleValue();
		if (Culture)
		{
			const FDecimalNumberFormattingRules& Rules = Culture->GetDecimalNumberFormattingRules();
			FastDecimalFormat::NumberToString(Number, Rules, Rules.DefaultOptions, Out);
		}
		else
		{
			Out += FString::FloatToText(Number);
		}
		return;
	}
	}
}

// A literal segment onto the text. It lies in the pattern's own string, never in the text, and the
// text was sized for it: the units go over in one copy, without AppendChars's checks.
void AppendLiteralSegment(const FLexToken& Segment, FString& Out)
{
	const int32 Count = Segment.Len();
	TArray<TCHAR>& Units = Out.GetCharArray();
	const int32 At = Units.Num() != 0 ? Units.Num() - 1 : 0;
	Units.AddUninitialized(Units.Num() != 0 ? Count : Count + 1);
	TCHAR* const Write = Units.GetData() + At;
	std::memcpy(Write, Segment.Begin, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
	Write[Count] = 0;
}

// Appends the pattern's segments filled through the context's getter to Out.
void FormatSegments(const FTextFormatData& Data, const FPrivateTextFormatArguments& Context, FString& Out)
{
	if (Data.Segments.Num() == 0)
	{
		Out += Data.PatternString;
		return;
	}
	if (Out.IsEmpty())
	{
		// A nested pattern (a modifier's form) appends to its outer one's text, whose estimate
		// already counted it: only a new text is sized here.
		const int64 Estimate = static_cast<int64>(Data.BaseLength)
							   + static_cast<int64>(std::max(Context.EstimatedArgumentLength, 0)) * Data.ArgumentMultiplier;
		Out.GetCharArray().Reserve(static_cast<int32>(std::min<int64>(Estimate + 1, 1 << 20)));
	}
	// Looked up once for every value of this formatting.
	const FCulture* const Culture = Data.State == ETextFormatPatternState::HasArguments ? CurrentCulture() : nullptr;
	int32 Position = 0;
	for (int32 Index = 0; Index < Data.Segments.Num(); ++Index)
	{
		const FLexToken& Segment = Data.Segments[Index];
		if (Segment.Value.GetIf<FTextFormatLiteral>())
		{
			AppendLiteralSegment(Segment, Out);
		}
		else if (const FTextFormatArgument* Argument = Segment.Value.GetIf<FTextFormatArgument>())
		{
			const FTextFormatModifierSegment* NextModifier =
				Index + 1 < Data.Segments.Num() ? Data.Segments[Index + 1].Value.GetIf<FTextFormatModifierSegment>() : nullptr;
			const FFormatArgumentValue* Value =
				Context.OrderedArguments ? GetOrderedArgument(*Context.OrderedArguments, *Context.OrderedPattern, *Argument, Position)
				: Context.GetArgumentValue.IsSet() ? Context.GetArgumentValue.Invoke(*Argument, Position)
												   : nullptr;
			++Position;
			if (Value && NextModifier)
			{
				Data.Modifiers[NextModifier->ModifierIndex]->Evaluate(*Value, Context, Out);
				++Index;
			}
			else if (Value)
			{
				AppendArgumentValue(*Value, Culture, Context.bRebuildText, Context.bRebuildAsSource, Out);
			}
			else
			{
				Out += Data.Definition->ArgStartChar;
				Out.AppendChars(Argument->NameBegin, Argument->NameLength);
				Out += Data.Definition->ArgEndChar;
			}
		}
		else if (const FTextFormatEscapedCharacter* Escaped = Segment.Value.GetIf<FTextFormatEscapedCharacter>())
		{
			Out += Escaped->Character;
		}
		else if (const FTextFormatModifierSegment* Modifier = Segment.Value.GetIf<FTextFormatModifierSegment>())
		{
			// Only after an argument without a value: the modifier stays as written too.
			Out += Data.Definition->ArgModChar;
			Out.AppendChars(Modifier->TextBegin, Modifier->TextLength);
		}
	}
}

void FormatCompiled(FTextFormatData& Data, const FPrivateTextFormatArguments& Context, FString& Out)
{
	if (Data.bFromString)
	{
		// A pattern made from a string was compiled when it was made and never changes again:
		// its segments are read without the lock.
		FormatSegments(Data, Context, Out);
		return;
	}
	FScopedMutexLock Lock(Data.Mutex);
	if (Context.bRebuildText)
	{
		Data.SourceText.Rebuild();
	}
	Data.CompileIfChanged();
	FormatSegments(Data, Context, Out);
}
} // namespace

const TStrongPtr<FTextFormatPatternDefinition>& FTextFormatPatternDefinition::GetDefault()
{
	// Never destroyed: patterns held by statics may format during exit.
	static const TStrongPtr<FTextFormatPatternDefinition>* const Default =
		new TStrongPtr<FTextFormatPatternDefinition>(MakeDefaultDefinition());
	return *Default;
}

void FTextFormatData::Compile()
{
	Segments.Reset();
	Modifiers.Reset();
	if (!bFromString)
	{
		PatternString = SourceText.ToString();
		TakeSnapshot();
	}
	State = ETextFormatPatternState::Plain;
	BaseLength = 0;
	ArgumentMultiplier = 1;
	CompileError = FString();
	FString Error;
	const FScopedCompile Scope(Modifiers, Definition);
	const bool bLexed = LexerPrivate::LexEach(
		*PatternString, PatternString.Len(), Definition->Definitions, [this](const FLexToken& Token) { Segments.Add(Token); },
		&Error);
	if (!bLexed)
	{
		Segments.Reset();
		State = ETextFormatPatternState::Invalid;
		CompileError = std::move(Error);
		return;
	}
	for (int32 Index = 0; Index < Segments.Num(); ++Index)
	{
		const FLexToken& Segment = Segments[Index];
		if (Segment.Value.GetIf<FTextFormatLiteral>())
		{
			BaseLength += Segment.Len();
		}
		else if (Segment.Value.GetIf<FTextFormatEscapedCharacter>())
		{
			BaseLength += 1;
		}
		else if (Segment.Value.GetIf<FTextFormatArgument>())
		{
			State = ETextFormatPatternState::HasArguments;
			const FTextFormatModifierSegment* Modifier =
				Index + 1 < Segments.Num() ? Segments[Index + 1].Value.GetIf<FTextFormatModifierSegment>() : nullptr;
			if (Modifier)
			{
				int32 Length = 0;
				bool bUsesFormatArgs = false;
				Modifiers[Modifier->ModifierIndex]->EstimateLength(Length, bUsesFormatArgs);
				BaseLength += Length;
				ArgumentMultiplier += bUsesFormatArgs ? 1 : 0;
				++Index;
			}
		}
		else if (Segment.Value.GetIf<FTextFormatModifierSegment>())
		{
			static const TCHAR* const ErrorPattern = u"Unexpected 'argument modifier' token: {0} (token started at index {1})";
			const FText Message = FText::Format(
				FTextFormat::FromText(FText::MakeLocalized(ErrorPattern, u"TextFormatter", u"UnexpectedArgumentModifierToken")),
				{FFormatArgumentValue(FText::FromString(FString(Segment.Begin, Segment.Len()))),
				 FFormatArgumentValue(static_cast<int64>(Segment.CharacterPosition))});
			Segments.Reset();
			Modifiers.Reset();
			State = ETextFormatPatternState::Invalid;
			CompileError = Message.ToString();
			return;
		}
	}
}

void FTextFormatData::CompileIfChanged()
{
	if (bFromString || SourceText.GetData().Get() == FText::GetEmpty().GetData().Get())
	{
		return;
	}
	SourceText.Rebuild();
	const uint16 HistoryRevision = SourceText.GetGlobalHistoryRevision();
	const uint16 LocalRevision = SourceText.GetLocalHistoryRevision();
	const bool bSameRevisions = Snapshot.HistoryRevision == HistoryRevision && Snapshot.LocalRevision == LocalRevision;
	if (bSameRevisions && Snapshot.Data.Get() == SourceText.GetData().Get() && Snapshot.Flags == SourceText.GetFlags())
	{
		return;
	}
	const FString& Present = SourceText.ToString();
	if (bSameRevisions && FStringView(Present).Equals(PatternString, ESearchCase::CaseSensitive))
	{
		TakeSnapshot();
		return;
	}
	Compile();
}

FTextFormat::FTextFormat()
	: FTextFormat(FromText(FText::GetEmpty()))
{
}

FTextFormat FTextFormat::FromText(const FText& Text)
{
	TStrongPtr<FTextFormatData> Data = MakeStrong<FTextFormatData>();
	Data->Definition = FTextFormatPatternDefinition::GetDefault();
	Data->SourceText = Text;
	FScopedMutexLock Lock(Data->Mutex);
	Data->Compile();
	return FTextFormat(std::move(Data));
}

FTextFormat FTextFormat::FromString(FString String, const TStrongPtr<FTextFormatPatternDefinition>& Definition)
{
	TStrongPtr<FTextFormatData> Data = MakeStrong<FTextFormatData>();
	Data->bFromString = true;
	Data->Definition = Definition;
	Data->SourceText = FText::FromString(String);
	Data->PatternString = std::move(String);
	FScopedMutexLock Lock(Data->Mutex);
	Data->Compile();
	return FTextFormat(std::move(Data));
}

bool FTextFormat::IsFromString() const
{
	return Data->bFromString;
}

FString FTextFormat::GetSourceString() const
{
	if (Data->bFromString)
	{
		return Data->PatternString;
	}
	return Data->SourceText.ToString();
}

const FText& FTextFormat::GetSourceText() const
{
	return Data->SourceText;
}

ETextFormatPatternState FTextFormat::GetState() const
{
	FScopedMutexLock Lock(Data->Mutex);
	return Data->State;
}

FString FTextFormat::GetCompileError() const
{
	FScopedMutexLock Lock(Data->Mutex);
	return Data->CompileError;
}

void FTextFormat::GetArgumentNames(TArray<FString>& OutNames) const
{
	FScopedMutexLock Lock(Data->Mutex);
	Data->CompileIfChanged();
	if (Data->State != ETextFormatPatternState::HasArguments)
	{
		return;
	}
	for (const FLexToken& Segment : Data->Segments)
	{
		if (const FTextFormatModifierSegment* Modifier = Segment.Value.GetIf<FTextFormatModifierSegment>())
		{
			Data->Modifiers[Modifier->ModifierIndex]->GetArgumentNames(OutNames);
			continue;
		}
		const FTextFormatArgument* Argument = Segment.Value.GetIf<FTextFormatArgument>();
		if (!Argument)
		{
			continue;
		}
		const bool bKnown = std::any_of(OutNames.begin(), OutNames.end(), [Argument](const FString& Name)
		{
			return FStringView(Name).Equals(Argument->GetName(), ESearchCase::CaseSensitive);
		});
		if (!bKnown)
		{
			OutNames.Add(FString(Argument->NameBegin, Argument->NameLength));
		}
	}
}

bool FTextFormat::Validate(const FCulture* Culture, TArray<FString>& OutErrors) const
{
	FScopedMutexLock Lock(Data->Mutex);
	Data->CompileIfChanged();
	if (Data->State == ETextFormatPatternState::HasArguments)
	{
		const FCulture* Against = Culture ? Culture : CurrentCulture();
		bool bValid = true;
		for (const TStrongPtr<ITextFormatArgumentModifier>& Modifier : Data->Modifiers)
		{
			bValid &= !Against || Modifier->Validate(*Against, OutErrors);
		}
		return bValid;
	}
	if (Data->State == ETextFormatPatternState::Plain)
	{
		return true;
	}
	if (!Data->CompileError.IsEmpty())
	{
		OutErrors.Add(Data->CompileError);
	}
	return false;
}

void FormatPattern(const FTextFormat& Pattern, const FPrivateTextFormatArguments& Context, FString& Out)
{
	if (!Context.bRebuildAsSource)
	{
		FormatCompiled(*Pattern.GetData(), Context, Out);
		return;
	}
	FText Source = Pattern.IsFromString() ? FText::FromString(Pattern.GetSourceString()) : Pattern.GetSourceText();
	if (Context.bRebuildText)
	{
		Source.Rebuild();
	}
	const FTextFormat AsSource =
		FTextFormat::FromString(Source.GetData()->GetHistory().BuildInvariantDisplayString(), Pattern.GetData()->Definition);
	FormatCompiled(*AsSource.GetData(), Context, Out);
}

void FormatArgumentValue(const FFormatArgumentValue& Value, bool bRebuildText, bool bRebuildAsSource, FString& Out)
{
	AppendArgumentValue(Value, CurrentCulture(), bRebuildText, bRebuildAsSource, Out);
}

int32 EstimateArgumentLength(const FFormatArgumentValue& Value)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Text:
		return Value.GetTextValue().ToString().Len();
	case EFormatArgumentType::Gender:
		return 0;
	default:
		return 20;
	}
}


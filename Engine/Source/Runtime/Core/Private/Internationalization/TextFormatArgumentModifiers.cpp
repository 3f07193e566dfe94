// The argument modifiers of format patterns: plural and ordinal forms, grammatical gender and
// Korean particles, with their parameter syntaxes.
#include "Internationalization/Culture.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"
#include "Misc/IniText.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Turns the keyword and parameter text of a pattern's modifier into an object that the formatter
// calls for the argument before it. MakeTextFormatArgumentModifier picks the class by keyword, and
// its Make splits the parameters with FParameterReader and returns null when they do not fit.
// Plural and gender variants are compiled as patterns once, in Make; Evaluate then only picks one
// and appends it through FormatPattern. The Korean particles are plain strings, chosen from the
// last character the value has just written.
bool IsWhitespace(TCHAR Unit)
{
	return Unit == u' ' || Unit == u'\t' || Unit == u'\r' || Unit == u'\n';
}

// Reads the parameter texts of the modifiers. Items are quoted (escapes resolved) or run to the
// next comma, trailing white space included.
class FParameterReader
{
public:
	// Keeps pointers into Text, which must outlive the reader. Text need not be terminated, so
	// each read checks End first.
	explicit FParameterReader(FStringView Text)
		: At(Text.GetData())
		, End(Text.GetData() + Text.Len())
	{
	}

	void SkipWhitespace()
	{
		while (At < End && IsWhitespace(*At))
		{
			++At;
		}
	}
	bool IsAtEnd() const { return At >= End; }

	// Fails on an empty item, also on a quoted empty one. Unquoted, "a b , c" gives "a b " and
	// stops at the comma, which is left for EndOrRead.
	bool ReadItem(FString& Out)
	{
		if (At < End && *At == u'"')
		{
			// The quoted parser reads a terminated text: give it this item's own copy.
			const FString Rest(At, static_cast<int32>(End - At));
			int32 Read = 0;
			FString Quoted;
			if (ParseQuotedString(*Rest, Quoted, &Read))
			{
				At += Read;
				Out = std::move(Quoted);
				return !Out.IsEmpty();
			}
		}
		// A quote that does not parse as a quoted string lands here too and stays in the item as
		// an ordinary character.
		const TCHAR* Begin = At;
		while (At < End && *At != u',')
		{
			++At;
		}
		Out = FString(Begin, static_cast<int32>(At - Begin));
		return !Out.IsEmpty();
	}

	bool ReadKey(FString& Out)
	{
		const TCHAR* Begin = At;
		while (At < End && ((*At >= u'a' && *At <= u'z') || (*At >= u'A' && *At <= u'Z') || (*At >= u'0' && *At <= u'9') || *At == u'_'))
		{
			++At;
		}
		Out = FString(Begin, static_cast<int32>(At - Begin));
		return !Out.IsEmpty();
	}

	// At the end, or a consumed Unit.
	bool EndOrRead(TCHAR Unit)
	{
		// The end counts as a match so that the last item needs no comma after it.
		if (At >= End)
		{
			return true;
		}
		if (*At != Unit)
		{
			return false;
		}
		++At;
		return true;
	}

private:
	const TCHAR* At;
	const TCHAR* End;
};

// Empty text gives an empty list and a trailing comma is accepted: "a,b," has two items. "a,,b"
// fails, because the second item is empty. On failure Out may already hold the items before the
// bad one.
bool ParseList(FStringView Text, std::vector<FString>& Out)
{
	FParameterReader Reader(Text);
	for (;;)
	{
		Reader.SkipWhitespace();
		if (Reader.IsAtEnd())
		{
			return true;
		}
		FString Item;
		if (!Reader.ReadItem(Item))
		{
			return false;
		}
		Out.push_back(std::move(Item));
		Reader.SkipWhitespace();
		if (!Reader.EndOrRead(u','))
		{
			return false;
		}
	}
}

bool IsSameString(const FString& A, const FString& B)
{
	return FStringView(A).Equals(B, ESearchCase::CaseSensitive);
}

// key=value pairs; a key given twice keeps the later value.
bool ParseKeyValues(FStringView Text, std::vector<std::pair<FString, FString>>& Out)
{
	FParameterReader Reader(Text);
	for (;;)
	{
		Reader.SkipWhitespace();
		if (Reader.IsAtEnd())
		{
			return true;
		}
		FString Key;
		FString Value;
		if (!Reader.ReadKey(Key))
		{
			return false;
		}
		Reader.SkipWhitespace();
		// A key at the very end, as in "one", passes this test as well; ReadItem then finds
		// nothing to read and fails the parse.
		if (!Reader.EndOrRead(u'='))
		{
			return false;
		}
		Reader.SkipWhitespace();
		if (!Reader.ReadItem(Value))
		{
			return false;
		}
		Reader.SkipWhitespace();
		// Text straight after a quoted value, as in one="a"b, is neither a comma nor the end and
		// fails the parse.
		if (!Reader.EndOrRead(u','))
		{
			return false;
		}
		auto Found = std::find_if(Out.begin(), Out.end(), [&Key](const auto& Pair) { return IsSameString(Pair.first, Key); });
		if (Found != Out.end())
		{
			// The pair keeps its first position: "one=a,one=b" gives the single pair one, b.
			Found->second = std::move(Value);
		}
		else
		{
			Out.emplace_back(std::move(Key), std::move(Value));
		}
	}
}

class FTextFormatArgumentModifier_PluralForm final : public ITextFormatArgumentModifier
{
public:
	// One variant that does not compile refuses the whole modifier. Forms that are not given stay
	// empty patterns, which Validate can report and Evaluate writes as nothing.
	static TStrongPtr<ITextFormatArgumentModifier> Make(ETextPluralType PluralType, FStringView Parameters,
														const TStrongPtr<FTextFormatPatternDefinition>& Definition)
	{
		std::vector<std::pair<FString, FString>> Values;
		if (!ParseKeyValues(Parameters, Values))
		{
			return nullptr;
		}
		TStrongPtr<FTextFormatArgumentModifier_PluralForm> Modifier = MakeStrong<FTextFormatArgumentModifier_PluralForm>();
		Modifier->PluralType = PluralType;
		for (const auto& [Key, Value] : Values)
		{
			const FTextFormat Pattern = FTextFormat::FromString(Value, Definition);
			if (!Pattern.IsValid())
			{
				return nullptr;
			}
			// Length and argument use are gathered over all variants, since the one to be used is
			// known only in Evaluate; the outer pattern sizes its text from them.
			Modifier->LongestFormLength = std::max(Modifier->LongestFormLength, Value.Len());
			Modifier->bFormsUseFormatArgs |= Pattern.GetState() == ETextFormatPatternState::HasArguments;
			for (int32 Form = 0; Form < FormCount; ++Form)
			{
				if (IsSameString(Key, FString(GetPluralFormName(static_cast<ETextPluralForm>(Form)))))
				{
					Modifier->Forms[Form] = Pattern;
				}
			}
		}
		return Modifier;
	}

	bool Validate(const FCulture& Culture, TArray<FString>& OutErrors) const override
	{
		const TArray<ETextPluralForm>& Valid = Culture.GetValidPluralForms(PluralType);
		const TCHAR* Name = PluralType == ETextPluralType::Cardinal ? u"Cardinal" : u"Ordinal";
		bool bValid = true;
		// An empty source means the form was not given, because ReadItem refuses empty values.
		auto Has = [this](int32 Form) { return !Forms[Form].GetSourceString().IsEmpty(); };
		// With a single plural form the modifier can never validate: giving "other" leaves the
		// redundancy error, and leaving it out adds a second one.
		if (Valid.Num() == 1)
		{
			OutErrors.Add(FString::Printf(
				u"%s plural form argument modifier is redundant as this culture only has a single plural form", Name));
			if (!Has(static_cast<int32>(ETextPluralForm::Other)))
			{
				OutErrors.Add(FString::Printf(u"%s plural form argument modifier is missing a required plural form for '%s'",
											  Name, GetPluralFormName(ETextPluralForm::Other)));
			}
			bValid = false;
		}
		else
		{
			for (int32 Form = 0; Form < FormCount; ++Form)
			{
				// Both directions are checked. If the culture has "one" and "other" and the
				// modifier gives "one" and "few", "few" is reported as unused and "other" as
				// missing.
				const bool bInCulture = std::find(Valid.begin(), Valid.end(), static_cast<ETextPluralForm>(Form)) != Valid.end();
				const TCHAR* FormName = GetPluralFormName(static_cast<ETextPluralForm>(Form));
				if (Has(Form) && !bInCulture)
				{
					OutErrors.Add(
						FString::Printf(u"%s plural form argument modifier has an unused plural form for '%s'", Name, FormName));
					bValid = false;
				}
				else if (bInCulture && !Has(Form))
				{
					OutErrors.Add(FString::Printf(u"%s plural form argument modifier is missing a required plural form for '%s'",
												  Name, FormName));
					bValid = false;
				}
			}
		}
		for (const FTextFormat& Form : Forms)
		{
			// The &= does not short-circuit, so the errors of every form are collected even after
			// one has failed.
			bValid &= Form.Validate(&Culture, OutErrors);
		}
		return bValid;
	}

	// The value only selects the form and is not written itself. In {N}|plural(one={N}
	// cat,other={N} cats) the number appears because the forms name {N} again.
	void Evaluate(const FFormatArgumentValue& Value, const FPrivateTextFormatArguments& Context, FString& Out) const override
	{
		const FCultureRegistry* Registry = FCultureRegistry::Get();
		const FCulture* Culture = Registry ? Registry->GetCurrentLocale().Get() : nullptr;
		// Other stands when there is no culture or the value has no number, as with an ordinary
		// text.
		ETextPluralForm Form = ETextPluralForm::Other;
		double Number = 0.0;
		if (Culture && NumberOf(Value, Number))
		{
			Form = Culture->GetPluralForm(Number, PluralType);
		}
		FormatPattern(Forms[static_cast<int32>(Form)], Context, Out);
	}

	void GetArgumentNames(TArray<FString>& OutNames) const override
	{
		for (const FTextFormat& Form : Forms)
		{
			Form.GetArgumentNames(OutNames);
		}
	}

	void EstimateLength(int32& OutLength, bool& bOutUsesFormatArgs) const override
	{
		OutLength = LongestFormLength;
		bOutUsesFormatArgs = bFormsUseFormatArgs;
	}

private:
	// Must cover every ETextPluralForm value, because Evaluate indexes Forms with the culture's
	// answer unchecked.
	static constexpr int32 FormCount = 6;

	// A number, or the number a number text was made from (a percent's times 100).
	static bool NumberOf(const FFormatArgumentValue& Value, double& Out)
	{
		switch (Value.GetType())
		{
		case EFormatArgumentType::Int:
			// Integers beyond 2^53 may be rounded by the conversion to double.
			Out = static_cast<double>(Value.GetIntValue());
			return true;
		case EFormatArgumentType::UInt:
			Out = static_cast<double>(Value.GetUIntValue());
			return true;
		case EFormatArgumentType::Float:
			Out = static_cast<double>(Value.GetFloatValue());
			return true;
		case EFormatArgumentType::Double:
			Out = Value.GetDoubleValue();
			return true;
		case EFormatArgumentType::Text:
		{
			FHistoricTextNumericData Data;
			const FText& Text = Value.GetTextValue();
			// A source value that is itself a text is refused before the recursive call, so the
			// recursion goes one level deep at most.
			if (!Text.GetData()->GetHistory().GetNumericData(Text, Data)
				|| Data.SourceValue.GetType() == EFormatArgumentType::Text || !NumberOf(Data.SourceValue, Out))
			{
				return false;
			}
			if (Data.FormatType == FHistoricTextNumericData::EType::AsPercent)
			{
				// The form must agree with the number the reader sees: 0.5 is shown as 50 percent
				// and is counted as 50.
				Out *= 100.0;
			}
			return true;
		}
		default:
			return false;
		}
	}

	ETextPluralType PluralType = ETextPluralType::Cardinal;
	int32 LongestFormLength = 0;
	bool bFormsUseFormatArgs = false;
	FTextFormat Forms[FormCount];
};

class FTextFormatArgumentModifier_GenderForm final : public ITextFormatArgumentModifier
{
public:
	static TStrongPtr<ITextFormatArgumentModifier> Make(FStringView Parameters,
														const TStrongPtr<FTextFormatPatternDefinition>& Definition)
	{
		std::vector<FString> Items;
		// The upper bound also protects Forms, which has three slots and is filled by item index
		// below.
		if (!ParseList(Parameters, Items) || Items.size() < 2 || Items.size() > 3)
		{
			return nullptr;
		}
		TStrongPtr<FTextFormatArgumentModifier_GenderForm> Modifier = MakeStrong<FTextFormatArgumentModifier_GenderForm>();
		for (size_t Index = 0; Index < Items.size(); ++Index)
		{
			// An item's position is the ETextGender value that Evaluate uses as its index, so the
			// order of the parameters matters.
			Modifier->Forms[Index] = FTextFormat::FromString(Items[Index], Definition);
			Modifier->LongestFormLength = std::max(Modifier->LongestFormLength, Items[Index].Len());
			Modifier->bFormsUseFormatArgs |= Modifier->Forms[Index].GetState() == ETextFormatPatternState::HasArguments;
		}
		// An invalid neuter form is accepted: it formats as its own text.
		if (!Modifier->Forms[0].IsValid() || !Modifier->Forms[1].IsValid())
		{
			return nullptr;
		}
		return Modifier;
	}

	// An invalid neuter form, which Make lets through, is reported here; one left out is an empty
	// pattern and passes.
	bool Validate(const FCulture& Culture, TArray<FString>& OutErrors) const override
	{
		bool bValid = true;
		for (const FTextFormat& Form : Forms)
		{
			bValid &= Form.Validate(&Culture, OutErrors);
		}
		return bValid;
	}

	void Evaluate(const FFormatArgumentValue& Value, const FPrivateTextFormatArguments& Context, FString& Out) const override
	{
		const uint8 Gender = static_cast<uint8>(Value.GetGenderValue());
		// A value that is not a gender writes nothing, and so does Neuter when only two forms were
		// given.
		if (Value.GetType() == EFormatArgumentType::Gender && Gender <= static_cast<uint8>(ETextGender::Neuter))
		{
			FormatPattern(Forms[Gender], Context, Out);
		}
	}

	void GetArgumentNames(TArray<FString>& OutNames) const override
	{
		for (const FTextFormat& Form : Forms)
		{
			Form.GetArgumentNames(OutNames);
		}
	}

	void EstimateLength(int32& OutLength, bool& bOutUsesFormatArgs) const override
	{
		OutLength = LongestFormLength;
		bOutUsesFormatArgs = bFormsUseFormatArgs;
	}

private:
	int32 LongestFormLength = 0;
	bool bFormsUseFormatArgs = false;
	FTextFormat Forms[3];
};

// The particle after a Korean word (or a digit, by its Korean reading): the consonant form after a
// final consonant, the vowel form otherwise; with "으로"/"로" a final rieul counts as a vowel.
class FTextFormatArgumentModifier_HangulPostPositions final : public ITextFormatArgumentModifier
{
public:
	static TStrongPtr<ITextFormatArgumentModifier> Make(FStringView Parameters)
	{
		std::vector<FString> Items;
		if (!ParseList(Parameters, Items) || Items.size() != 2)
		{
			return nullptr;
		}
		TStrongPtr<FTextFormatArgumentModifier_HangulPostPositions> Modifier =
			MakeStrong<FTextFormatArgumentModifier_HangulPostPositions>();
		// Kept as plain strings, so braces in a particle are written as they stand and name no
		// argument.
		Modifier->ConsonantForm = Items[0];
		Modifier->VowelForm = Items[1];
		Modifier->bRieulIsVowel = IsSameString(Items[0], FString(u"\uC73C\uB85C")) && IsSameString(Items[1], FString(u"\uB85C"));
		return Modifier;
	}

	bool Validate(const FCulture& /*Culture*/, TArray<FString>& /*OutErrors*/) const override { return true; }

	// Unlike the plural and gender modifiers, this one writes the value itself and then appends
	// the particle.
	void Evaluate(const FFormatArgumentValue& Value, const FPrivateTextFormatArguments& Context, FString& Out) const override
	{
		// Remembered so that an empty value gets no particle; otherwise the last character of the
		// text before it would be judged.
		const int32 Before = Out.Len();
		FormatArgumentValue(Value, Context.bRebuildText, Context.bRebuildAsSource, Out);
		if (Out.Len() == Before)
		{
			return;
		}
		const TCHAR Last = Out[Out.Len() - 1];
		bool bConsonant = false;
		bool bRieul = false;
		if (Last >= 0xAC00 && Last <= 0xD7A3)
		{
			// Precomposed syllables come in runs of 28, one for each final consonant, with 0 for
			// none and 8 for rieul. U+D55C gives 10588 % 28 = 4, a consonant; U+C6B8 gives 6840 %
			// 28 = 8, a rieul.
			const int32 Final = (Last - 0xAC00) % 28;
			bConsonant = Final != 0;
			bRieul = Final == 8;
		}
		else if (Last >= u'0' && Last <= u'9')
		{
			const int32 Digit = Last - u'0';
			bConsonant = Digit == 0 || Digit == 1 || Digit == 3 || Digit == 6 || Digit == 7 || Digit == 8;
			bRieul = Digit == 1 || Digit == 7 || Digit == 8;
		}
		else
		{
			// After any other character, such as a Latin letter or a closing bracket, the value
			// stands without a particle.
			return;
		}
		Out += bConsonant && !(bRieulIsVowel && bRieul) ? ConsonantForm : VowelForm;
	}

	void GetArgumentNames(TArray<FString>& /*OutNames*/) const override {}

	void EstimateLength(int32& OutLength, bool& bOutUsesFormatArgs) const override
	{
		// Counts the particle alone, as the value is covered by the formatter's argument estimate.
		// A longer particle is still written whole.
		OutLength = 2;
		bOutUsesFormatArgs = false;
	}

private:
	FString ConsonantForm;
	FString VowelForm;
	bool bRieulIsVowel = false;
};

bool KeywordIs(FStringView Keyword, const char* Name)
{
	const int32 Length = static_cast<int32>(std::strlen(Name));
	// Keyword is a view that need not be terminated. Comparing lengths first keeps the loop inside
	// it and stops "plurals" from matching "plural".
	if (Keyword.Len() != Length)
	{
		return false;
	}
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Keyword.GetData()[Index] != static_cast<TCHAR>(Name[Index]))
		{
			return false;
		}
	}
	return true;
}
} // namespace

TStrongPtr<ITextFormatArgumentModifier> MakeTextFormatArgumentModifier(FStringView Keyword, FStringView Parameters,
																	   const TStrongPtr<FTextFormatPatternDefinition>& Definition)
{
	// The registry is fixed: four keywords, compared exactly.
	if (KeywordIs(Keyword, "plural"))
	{
		// Definition goes on to the variants so that they are compiled with the same special
		// characters as the outer pattern.
		return FTextFormatArgumentModifier_PluralForm::Make(ETextPluralType::Cardinal, Parameters, Definition);
	}
	if (KeywordIs(Keyword, "ordinal"))
	{
		return FTextFormatArgumentModifier_PluralForm::Make(ETextPluralType::Ordinal, Parameters, Definition);
	}
	if (KeywordIs(Keyword, "gender"))
	{
		return FTextFormatArgumentModifier_GenderForm::Make(Parameters, Definition);
	}
	if (KeywordIs(Keyword, "hpp"))
	{
		return FTextFormatArgumentModifier_HangulPostPositions::Make(Parameters);
	}
	// On null, for an unknown keyword or refused parameters, the lexer drops the modifier reading
	// and takes the text from '|' on as a literal.
	return nullptr;
}

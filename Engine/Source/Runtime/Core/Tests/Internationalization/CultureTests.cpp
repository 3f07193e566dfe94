#include "Internationalization/Culture.h"
#include "Internationalization/TextHistory.h"
#include "Internationalization/TextLocalizationManager.h"
#include "Misc/ConfigCache.h"

#include "Misc/ConfigTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::u16string Str(const FString& Text)
{
	return std::u16string(*Text, static_cast<size_t>(Text.Len()));
}

const FCultureRef& Invariant()
{
	return FCultureRegistry::Get()->GetInvariantCulture();
}

FLegacyCultureImplementation* MakeInvariantImplementation(const TCHAR* NativeName)
{
	return new FLegacyCultureImplementation(FText::MakeLocalized(u"Invariant Language (Invariant Country)",
																 u"Internationalization", u"InvariantCultureDisplayName"),
											NativeName, 1033, 1033, FString(), NativeName, u"INT", u"ivl", u"iv");
}
} // namespace

TEST(Culture, RegistryHoldsTheInvariantCultureEverywhere)
{
	FCultureRegistry* Registry = FCultureRegistry::Get();
	ASSERT_NE(Registry, nullptr);
	const FCultureRef& Culture = Registry->GetInvariantCulture();
	ASSERT_TRUE(Culture);
	for (const FCultureRef* Other : {&Registry->GetCurrentLanguage(), &Registry->GetCurrentLocale(),
									 &Registry->GetDefaultLanguage(), &Registry->GetDefaultLocale()})
	{
		EXPECT_EQ(Other->Get(), Culture.Get());
	}
	EXPECT_EQ(Registry->FindCulture(FString()).Get(), Culture.Get());
	EXPECT_FALSE(Registry->FindCulture(FString(u"en")));
}

TEST(Culture, InvariantCultureValues)
{
	const FCulture& Culture = *Invariant();
	const struct
	{
		const char* Name;
		const FString& Value;
		const char16_t* Expected;
	} Cases[] = {
		{"display name", Culture.GetDisplayName(), u"Invariant Language (Invariant Country)"},
		{"English name", Culture.GetEnglishName(), u"Invariant Language (Invariant Country)"},
		{"native name", Culture.GetNativeName(), u"Invariant Language (Invariant Country)"},
		{"name", Culture.GetName(), u""},
		{"legacy code", Culture.GetLegacyLanguageCode3(), u"INT"},
		{"ISO 3", Culture.GetIsoLanguageCode3(), u"ivl"},
		{"ISO 2", Culture.GetTwoLetterIsoLanguageName(), u"iv"},
		{"native language", Culture.GetNativeLanguage(), u"Invariant Language"},
		{"native region", Culture.GetNativeRegion(), u"Invariant Country"},
		{"region", Culture.GetRegion(), u""},
		{"script", Culture.GetScript(), u""},
		{"variant", Culture.GetVariant(), u""},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_TRUE(Str(Case.Value) == Case.Expected) << Case.Name;
	}
	EXPECT_EQ(Culture.GetLanguageId(), 1033);
	EXPECT_EQ(Culture.GetKeyboardLayoutId(), 1033);
	EXPECT_FALSE(Culture.IsRightToLeft());
}

// The display name is a localised text under its own namespace and key.
TEST(Culture, DisplayNameIsRegisteredUnderItsKey)
{
	const FText Name = FText::MakeLocalized(u"Invariant Language (Invariant Country)", u"Internationalization",
											u"InvariantCultureDisplayName");
	FTextId Id;
	ASSERT_TRUE(FTextLocalizationManager::Get()->FindIdentity(Name.GetData()->GetDisplayStringRef().Get(), Id));
	EXPECT_TRUE(std::u16string(Id.Namespace.GetChars()) == u"Internationalization");
	EXPECT_TRUE(std::u16string(Id.Key.GetChars()) == u"InvariantCultureDisplayName");
}

TEST(Culture, NativeLanguageAndRegionOfOddNames)
{
	const struct
	{
		const char16_t* NativeName;
		const char16_t* Language;
		const char16_t* Region;
	} Cases[] = {
		{u"Plain", u"Plain", u"Plain"},
		{u"Open (only", u"Open (only", u"Open (only"},
		{u"(Lead) tail", u"", u"Lead"},
		{u"Back ) to (front", u"Back ) to", u""},
		{u"A (B) (C)", u"A", u"B) (C"},
	};
	for (const auto& Case : Cases)
	{
		FLegacyCultureImplementation* Implementation = MakeInvariantImplementation(Case.NativeName);
		const FCulture Culture(Implementation);
		EXPECT_TRUE(Str(Culture.GetNativeLanguage()) == Case.Language) << Str(Culture.GetNativeLanguage()).size();
		EXPECT_TRUE(Str(Culture.GetNativeRegion()) == Case.Region) << Str(Culture.GetNativeRegion()).size();
	}
}

TEST(Culture, NumberRulesOfTheInvariantCulture)
{
	const FCulture& Culture = *Invariant();
	const struct
	{
		const char* Name;
		const FDecimalNumberFormattingRules& Rules;
		const char16_t* NegativePrefix;
		const char16_t* NegativeSuffix;
		const char16_t* PositivePrefix;
		const char16_t* PositiveSuffix;
	} Cases[] = {
		{"decimal", Culture.GetDecimalNumberFormattingRules(), u"-", u"", u"", u""},
		{"percent", Culture.GetPercentFormattingRules(), u"-", u"%", u"", u"%"},
		{"currency", Culture.GetCurrencyFormattingRules(FString()), u"-$", u"", u"$", u""},
		{"euro", Culture.GetCurrencyFormattingRules(FString(u"EUR")), u"-EUR", u"", u"EUR", u""},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_TRUE(Str(Case.Rules.NegativePrefix) == Case.NegativePrefix) << Case.Name;
		EXPECT_TRUE(Str(Case.Rules.NegativeSuffix) == Case.NegativeSuffix) << Case.Name;
		EXPECT_TRUE(Str(Case.Rules.PositivePrefix) == Case.PositivePrefix) << Case.Name;
		EXPECT_TRUE(Str(Case.Rules.PositiveSuffix) == Case.PositiveSuffix) << Case.Name;
		EXPECT_EQ(Case.Rules.GroupingSeparator, u',') << Case.Name;
		EXPECT_EQ(Case.Rules.DecimalSeparator, u'.') << Case.Name;
		EXPECT_EQ(Case.Rules.PrimaryGroupingSize, 3) << Case.Name;
		EXPECT_EQ(Case.Rules.SecondaryGroupingSize, 3) << Case.Name;
		EXPECT_TRUE(Str(Case.Rules.NaNString) == u"NaN") << Case.Name;
		EXPECT_EQ(Case.Rules.DefaultOptions.MaximumFractionalDigits, 3) << Case.Name;
		EXPECT_EQ(Case.Rules.DefaultOptions.MaximumIntegralDigits, 324) << Case.Name;
		EXPECT_TRUE(Case.Rules.DefaultOptions.UseGrouping) << Case.Name;
	}
	// One shared entry per code, found whatever its case.
	EXPECT_EQ(&Culture.GetCurrencyFormattingRules(FString(u"EUR")), &Culture.GetCurrencyFormattingRules(FString(u"eur")));
}

TEST(Culture, PluralForms)
{
	const FCulture& Culture = *Invariant();
	const struct
	{
		int32 Value;
		ETextPluralForm Ordinal;
	} Ordinals[] = {
		{1, ETextPluralForm::One},	{2, ETextPluralForm::Two},	  {3, ETextPluralForm::Few},	{4, ETextPluralForm::Other},
		{11, ETextPluralForm::Other}, {12, ETextPluralForm::Other}, {13, ETextPluralForm::Other}, {21, ETextPluralForm::One},
		{22, ETextPluralForm::Two},	{23, ETextPluralForm::Few},	  {111, ETextPluralForm::Other}, {101, ETextPluralForm::One},
		{-1, ETextPluralForm::Other}, {0, ETextPluralForm::Other},
	};
	for (const auto& Case : Ordinals)
	{
		EXPECT_EQ(Culture.GetPluralForm(Case.Value, ETextPluralType::Ordinal), Case.Ordinal) << Case.Value;
	}
	const struct
	{
		double Value;
		ETextPluralForm Cardinal;
	} Cardinals[] = {
		{1.0, ETextPluralForm::One}, {1.7, ETextPluralForm::One},	{0.0, ETextPluralForm::Other},
		{-1.0, ETextPluralForm::One}, {2.0, ETextPluralForm::Other}, {1e300, ETextPluralForm::Other},
	};
	for (const auto& Case : Cardinals)
	{
		EXPECT_EQ(Culture.GetPluralForm(Case.Value, ETextPluralType::Cardinal), Case.Cardinal) << Case.Value;
	}
	EXPECT_EQ(Culture.GetPluralForm(1, ETextPluralType::Cardinal), ETextPluralForm::One);
	EXPECT_EQ(Culture.GetValidPluralForms(ETextPluralType::Cardinal).Num(), 2);
	EXPECT_EQ(Culture.GetValidPluralForms(ETextPluralType::Ordinal).Num(), 4);
	EXPECT_TRUE(std::u16string(GetPluralFormName(ETextPluralForm::Few)) == u"few");
}

// Substitutes come from the configuration: a culture part limits an element to those cultures.
TEST(Culture, DisplayNameSubstitutesFromTheConfiguration)
{
	ConfigTest::FScopedConfig Scope;
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\nk=v\n[Internationalization]\n"
									  u"CultureDisplayNameSubstitutes=iv;Invariant;Neutral\n"
									  u"CultureDisplayNameSubstitutes=Country;Land\n"
									  u"CultureDisplayNameSubstitutes=fr;Language;Langue\n"
									  u"CultureDisplayNameSubstitutes=ignored\n"));
	FCultureRegistry::ResetDisplayNameSubstitutesForTests();
	{
		const FCulture Culture(MakeInvariantImplementation(u"Invariant Language (Invariant Country)"));
		EXPECT_TRUE(Str(Culture.GetNativeName()) == u"Neutral Language (Neutral Land)");
		EXPECT_TRUE(Str(Culture.GetNativeLanguage()) == u"Neutral Language");
		EXPECT_TRUE(Str(Culture.GetNativeRegion()) == u"Neutral Land");
		// Only the element without a culture reaches the display and English names.
		EXPECT_TRUE(Str(Culture.GetDisplayName()) == u"Invariant Language (Invariant Land)");
		EXPECT_TRUE(Str(Culture.GetEnglishName()) == u"Invariant Language (Invariant Land)");
	}
	FCultureRegistry::ResetDisplayNameSubstitutesForTests();
}

/*
 * Provides the culture registry, its cultures and their invariant formatting and plural rules.
 * FCultureRegistry::Get builds the registry on first use, and Initialize makes the invariant
 * culture from an FLegacyCultureImplementation. FCulture owns its implementation, caches its names
 * and codes, and runs the names through substitutes read from the configuration. Substitutes and
 * currency rules are shared between threads under their own mutexes. After TearDown, Get returns
 * null and the registry is not made again.
 */
#include "Internationalization/Culture.h"

#include "Misc/ConfigCache.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace
{
// Made once and destroyed by the library's teardown; afterwards Get gives null.
std::atomic<FCultureRegistry*> GCultureRegistry{nullptr};
// Tells a registry that was torn down from one not yet made, since the pointer is null in both
// cases.
std::atomic<bool> GCultureRegistryGone{false};
std::once_flag GCultureRegistryOnce;

// A display-name substitute: in the names of Culture (any culture when empty), Old becomes New.
struct FDisplayNameSubstitute
{
	FString Culture;
	FString Old;
	FString New;
};

// Guards both the read flag and the list below.
std::mutex GSubstitutesMutex;
bool GSubstitutesRead = false;
TArray<FDisplayNameSubstitute> GSubstitutes;

// Read once per process, the first time a name is built while the configuration is there. The
// library has one configuration, which stands for both the engine and the game configuration.
TArray<FDisplayNameSubstitute> GetSubstitutes()
{
	std::lock_guard<std::mutex> Lock(GSubstitutesMutex);
	// Without a configuration the flag stays false, so a later call tries again.
	if (!GSubstitutesRead && GConfig)
	{
		GSubstitutesRead = true;
		TArray<FString> Elements;
		GConfig->GetArray(u"Internationalization", u"CultureDisplayNameSubstitutes", Elements, GSdkIniName);
		for (const FString& Element : Elements)
		{
			TArray<FString> Parts;
			Element.SplitToArray(Parts, u";");
			// "en;Old;New" applies to one culture and "Old;New" to all of them; elements with
			// another number of parts are ignored.
			if (Parts.Num() == 3)
			{
				GSubstitutes.Add(FDisplayNameSubstitute{Parts[0], Parts[1], Parts[2]});
			}
			else if (Parts.Num() == 2)
			{
				GSubstitutes.Add(FDisplayNameSubstitute{FString(), Parts[0], Parts[1]});
			}
		}
		// Longer culture names come first, so "en-US" is applied before "en" and the entries for
		// any culture come last. The stable sort keeps configuration order among equal lengths.
		std::stable_sort(GSubstitutes.GetData(), GSubstitutes.GetData() + GSubstitutes.Num(),
						 [](const FDisplayNameSubstitute& A, const FDisplayNameSubstitute& B)
						 { return A.Culture.Len() > B.Culture.Len(); });
	}
	// Returned as a copy, so callers walk the list without holding the lock.
	return GSubstitutes;
}

// Substitutes build on each other: a later one sees the text that earlier ones left. Culture names
// are compared without case, the replaced text with case.
FString ApplySubstitutes(FString Name, const TArray<FString>& CultureNames)
{
	for (const FDisplayNameSubstitute& Substitute : GetSubstitutes())
	{
		bool bApplies = Substitute.Culture.IsEmpty();
		for (const FString& CultureName : CultureNames)
		{
			bApplies = bApplies || FGenericWidePlatformString::CompareIgnoreCase(*Substitute.Culture, *CultureName) == 0;
		}
		if (bApplies && !Substitute.Old.IsEmpty())
		{
			Name.ReplaceInPlace(*Substitute.Old, *Substitute.New, ESearchCase::CaseSensitive);
		}
	}
	return Name;
}

FDecimalNumberFormattingRules MakeInvariantRules(const TCHAR* NegativePrefix, const TCHAR* NegativeSuffix,
												 const TCHAR* PositivePrefix, const TCHAR* PositiveSuffix)
{
	FDecimalNumberFormattingRules Rules;
	Rules.NaNString = u"NaN";
	Rules.NegativePrefix = NegativePrefix;
	Rules.NegativeSuffix = NegativeSuffix;
	Rules.PositivePrefix = PositivePrefix;
	Rules.PositiveSuffix = PositiveSuffix;
	Rules.PlusString = u"+";
	Rules.MinusString = u"-";
	return Rules;
}

int32 FindFirst(const FString& Text, TCHAR Unit)
{
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		if ((*Text)[Index] == Unit)
		{
			return Index;
		}
	}
	return -1;
}

int32 FindLast(const FString& Text, TCHAR Unit)
{
	for (int32 Index = Text.Len() - 1; Index >= 0; --Index)
	{
		if ((*Text)[Index] == Unit)
		{
			return Index;
		}
	}
	return -1;
}

ETextPluralForm InvariantPluralForm(int64 Value, ETextPluralType PluralType)
{
	if (PluralType == ETextPluralType::Cardinal)
	{
		return Value == 1 ? ETextPluralForm::One : ETextPluralForm::Other;
	}
	// Ordinals follow the English endings: 21 is One (21st), but 111 has 11 as its last two digits
	// and is Other (111th). Negative values leave first, as their remainders would be negative.
	if (Value < 0)
	{
		return ETextPluralForm::Other;
	}
	const int64 Mod10 = Value % 10;
	const int64 Mod100 = Value % 100;
	if (Mod10 == 1 && Mod100 != 11)
	{
		return ETextPluralForm::One;
	}
	if (Mod10 == 2 && Mod100 != 12)
	{
		return ETextPluralForm::Two;
	}
	if (Mod10 == 3 && Mod100 != 13)
	{
		return ETextPluralForm::Few;
	}
	return ETextPluralForm::Other;
}
} // namespace

const TCHAR* GetPluralFormName(ETextPluralForm Form)
{
	static const TCHAR* const Names[] = {u"zero", u"one", u"two", u"few", u"many", u"other"};
	const uint8 Index = static_cast<uint8>(Form);
	// The names must stay in the order of the enum's values; a value past the table reads as
	// "other".
	return Index < 6 ? Names[Index] : u"other";
}

const FNumberFormatOptions& FNumberFormatOptions::DefaultWithGrouping()
{
	static constexpr FNumberFormatOptions Options{};
	return Options;
}

const FNumberFormatOptions& FNumberFormatOptions::DefaultNoGrouping()
{
	static constexpr FNumberFormatOptions Options{false, false};
	return Options;
}

// The keyboard layout comes before the language id, and the strings follow in a fixed order;
// swapped arguments of the same type would still compile. The "$" in the currency rules is the
// placeholder that GetCurrencyRules replaces.
FLegacyCultureImplementation::FLegacyCultureImplementation(const FText& InDisplayName, FString InEnglishName,
														   int32 InKeyboardLayout, int32 InLanguageId, FString InName,
														   FString InNativeName, FString InLegacyCode3, FString InIsoCode3,
														   FString InIsoCode2)
	: DisplayNameText(InDisplayName)
	, EnglishName(std::move(InEnglishName))
	, LanguageId(InLanguageId)
	, KeyboardLayout(InKeyboardLayout)
	, Name(std::move(InName))
	, NativeName(std::move(InNativeName))
	, LegacyLanguageCode3(std::move(InLegacyCode3))
	, IsoLanguageCode3(std::move(InIsoCode3))
	, IsoLanguageCode2(std::move(InIsoCode2))
	, DecimalRules(MakeInvariantRules(u"-", u"", u"", u""))
	, PercentRules(MakeInvariantRules(u"-", u"%", u"", u"%"))
	, CurrencyRules(MakeInvariantRules(u"-$", u"", u"$", u""))
{
}

// A name without both parentheses is returned whole. In "Deutsch (Deutschland)" the '(' is at 8,
// so the first 7 units remain.
FString FLegacyCultureImplementation::GetNativeLanguage() const
{
	const int32 Open = FindFirst(NativeName, u'(');
	if (Open < 0 || FindLast(NativeName, u')') < 0)
	{
		return NativeName;
	}
	// The unit just before '(' is the space that separates language and region.
	return Open == 0 ? FString() : FString(*NativeName, Open - 1);
}

// Takes what lies between the first '(' and the last ')', so inner parentheses stay in the region.
// "English (United States)" has them at 8 and 22 and gives 13 units from index 9. A ')' before the
// '(' gives an empty string.
FString FLegacyCultureImplementation::GetNativeRegion() const
{
	const int32 Open = FindFirst(NativeName, u'(');
	const int32 Close = FindLast(NativeName, u')');
	if (Open < 0 || Close < 0)
	{
		return NativeName;
	}
	return Open < Close ? FString(*NativeName + Open + 1, Close - Open - 1) : FString();
}

// An empty code gives the "$" rules; other codes get a set made on first request and kept. The map
// holds pointers to the rules, so a returned reference stays valid when the map grows after the
// lock is released.
const FDecimalNumberFormattingRules& FLegacyCultureImplementation::GetCurrencyRules(const FString& CurrencyCode)
{
	if (CurrencyCode.IsEmpty())
	{
		return CurrencyRules;
	}
	{
		FScopedMutexLock Lock(CurrencyMutex);
		if (const TStrongPtr<FDecimalNumberFormattingRules>* Found = CurrencyRulesByCode.Find(CurrencyCode))
		{
			return **Found;
		}
	}
	// Built outside the lock from a copy of the default rules, so other threads aren't held up.
	TStrongPtr<FDecimalNumberFormattingRules> Rules = MakeStrong<FDecimalNumberFormattingRules>(CurrencyRules);
	for (FString* Affix : {&Rules->NegativePrefix, &Rules->NegativeSuffix, &Rules->PositivePrefix, &Rules->PositiveSuffix})
	{
		// For the code "EUR" the negative prefix "-$" becomes "-EUR".
		Affix->ReplaceInPlace(u"$", *CurrencyCode, ESearchCase::CaseSensitive);
	}
	FScopedMutexLock Lock(CurrencyMutex);
	// Another thread may have made the same code meanwhile; its entry wins so callers share one.
	TStrongPtr<FDecimalNumberFormattingRules>* Entry = CurrencyRulesByCode.GetOrInsert(CurrencyCode);
	if (!*Entry)
	{
		*Entry = std::move(Rules);
	}
	return **Entry;
}

ETextPluralForm FLegacyCultureImplementation::GetPluralForm(int32 Value, ETextPluralType PluralType) const
{
	return InvariantPluralForm(Value, PluralType);
}

ETextPluralForm FLegacyCultureImplementation::GetPluralForm(double Value, ETextPluralType PluralType) const
{
	// Truncated toward zero; values outside int64 (and NaN) take the form of the nearest bound or 0.
	int64 Whole = 0;
	// The bound is 2^63, the first double too large for int64; converting it or anything beyond
	// would be undefined. NaN fails all three comparisons and leaves 0, while 1.9 is cut to 1.
	if (Value >= 9.2233720368547758e18)
	{
		Whole = INT64_MAX;
	}
	else if (Value <= -9.2233720368547758e18)
	{
		Whole = INT64_MIN;
	}
	else if (Value == Value)
	{
		Whole = static_cast<int64>(Value);
	}
	return InvariantPluralForm(Whole, PluralType);
}

// These lists must match what InvariantPluralForm can return for each type.
const TArray<ETextPluralForm>& FLegacyCultureImplementation::GetValidPluralForms(ETextPluralType PluralType) const
{
	// Never destroyed: kept until process exit.
	static const TArray<ETextPluralForm>* const Cardinal =
		new TArray<ETextPluralForm>{ETextPluralForm::One, ETextPluralForm::Other};
	static const TArray<ETextPluralForm>* const Ordinal = new TArray<ETextPluralForm>{
		ETextPluralForm::One, ETextPluralForm::Two, ETextPluralForm::Few, ETextPluralForm::Other};
	return PluralType == ETextPluralType::Cardinal ? *Cardinal : *Ordinal;
}

// Takes ownership of the implementation, which must be non-null and made with new. Names and codes
// are copied here, so later changes to the substitutes don't reach an existing culture.
FCulture::FCulture(ICultureImplementation* InImplementation)
	: Implementation(InImplementation)
	, Name(InImplementation->GetName())
	, LegacyLanguageCode3(InImplementation->GetLegacyLanguageCode3())
	, IsoLanguageCode3(InImplementation->GetIsoLanguageCode3())
	, IsoLanguageCode2(InImplementation->GetIsoLanguageCode2())
	, Region(InImplementation->GetRegion())
	, Script(InImplementation->GetScript())
	, Variant(InImplementation->GetVariant())
	, RightToLeft(InImplementation->IsRightToLeft())
{
	// Reads the language code, script and region, which the initialiser list has already set.
	const TArray<FString> Prioritized = GetPrioritizedParentCultureNames();
	// With no culture names given, only substitutes meant for any culture apply. The English name
	// also takes those for "en", and the native names those for this culture and its parents.
	DisplayName = ApplySubstitutes(Implementation->GetDisplayName(), TArray<FString>());
	EnglishName = ApplySubstitutes(Implementation->GetEnglishName(), TArray<FString>{FString(u"en")});
	NativeName = ApplySubstitutes(Implementation->GetNativeName(), Prioritized);
	NativeLanguage = ApplySubstitutes(Implementation->GetNativeLanguage(), Prioritized);
	NativeRegion = ApplySubstitutes(Implementation->GetNativeRegion(), Prioritized);
}

FCulture::~FCulture()
{
	delete Implementation;
}

ETextPluralForm FCulture::GetPluralForm(double Value, ETextPluralType PluralType) const
{
	// The sign is dropped first, so -1 takes the same form as 1; otherwise the invariant rules
	// would give Other.
	return Implementation->GetPluralForm(std::fabs(Value), PluralType);
}

// Lists names from most to least specific, skipping those whose parts are empty. Language zh with
// script Hans and region CN gives zh-Hans-CN, zh-CN, zh-Hans and zh.
TArray<FString> FCulture::GetPrioritizedParentCultureNames() const
{
	const auto Join = [this](std::initializer_list<const FString*> Parts)
	{
		FString Joined(IsoLanguageCode2);
		for (const FString* Part : Parts)
		{
			Joined += u'-';
			Joined += *Part;
		}
		return Joined;
	};
	TArray<FString> Names;
	if (!Script.IsEmpty() && !Region.IsEmpty())
	{
		Names.Add(Join({&Script, &Region}));
	}
	if (!Region.IsEmpty())
	{
		Names.Add(Join({&Region}));
	}
	if (!Script.IsEmpty())
	{
		Names.Add(Join({&Script}));
	}
	Names.Add(IsoLanguageCode2);
	return Names;
}

FCultureRegistry* FCultureRegistry::Get()
{
	if (GCultureRegistryGone.load(std::memory_order_acquire))
	{
		return nullptr;
	}
	// Once made, the registry is read without std::call_once: every number a text formats asks
	// for it.
	if (FCultureRegistry* Made = GCultureRegistry.load(std::memory_order_acquire))
	{
		return Made;
	}
	std::call_once(GCultureRegistryOnce, []
	{
		FCultureRegistry* Registry = new FCultureRegistry();
		// Has to finish before the pointer is stored, because the quick path above hands out
		// whatever it finds there.
		Registry->Initialize();
		GCultureRegistry.store(Registry, std::memory_order_release);
	});
	// Checked again, since teardown may have begun while this thread was creating or waiting.
	return GCultureRegistryGone.load(std::memory_order_acquire) ? nullptr : GCultureRegistry.load(std::memory_order_acquire);
}

// The flag is set first so that new calls to Get return null. The empty call_once then waits for a
// creation in progress, or uses up the flag so that none can start later. The exchange makes a
// second call delete null. Pointers obtained earlier must no longer be in use.
void FCultureRegistry::TearDown()
{
	GCultureRegistryGone.store(true, std::memory_order_release);
	std::call_once(GCultureRegistryOnce, [] {});
	delete GCultureRegistry.exchange(nullptr, std::memory_order_acq_rel);
}

void FCultureRegistry::Initialize()
{
	const TCHAR* const InvariantName = u"Invariant Language (Invariant Country)";
	const FText DisplayName = FText::MakeLocalized(InvariantName, u"Internationalization", u"InvariantCultureDisplayName");
	// The invariant culture has an empty name, and the default and current language and locale all
	// start out sharing this one object.
	InvariantCulture = MakeStrong<FCulture>(new FLegacyCultureImplementation(
		DisplayName, InvariantName, 1033, 1033, FString(), InvariantName, u"INT", u"ivl", u"iv"));
	DefaultLanguage = InvariantCulture;
	DefaultLocale = InvariantCulture;
	CurrentLanguage = InvariantCulture;
	CurrentLocale = InvariantCulture;
	bInitialized = true;
}

// Searches in order without regard to case. An empty name that matches no entry gives the
// invariant culture, any other unknown name an empty reference.
FCultureRef FCultureRegistry::FindCulture(const FString& Name) const
{
	for (const FCultureRef& Culture : Cultures)
	{
		if (FGenericWidePlatformString::CompareIgnoreCase(*Culture->GetName(), *Name) == 0)
		{
			return Culture;
		}
	}
	return Name.IsEmpty() ? InvariantCulture : FCultureRef();
}

// Makes the next name built read the configuration again; cultures that already exist keep their
// names.
void FCultureRegistry::ResetDisplayNameSubstitutesForTests()
{
	std::lock_guard<std::mutex> Lock(GSubstitutesMutex);
	GSubstitutesRead = false;
	GSubstitutes.Clear();
}

// Cultures: what text formatting needs to know about a language and region (names, number rules,
// plural rules). The library has one culture, the invariant culture, built by FCultureRegistry on
// first use; the registry's current and default language and locale are all that culture. The
// registry is destroyed by the library's teardown; Get returns null afterwards. Cultures are held
// through shared references; their fields are read without locks from any thread, and the only
// mutable state, the currency rules made on demand, is guarded by the implementation's mutex.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Internationalization/NumberFormattingRules.h"
#include "Internationalization/Text.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

enum class ETextPluralType : uint8
{
	Cardinal = 0,
	Ordinal = 1,
};

enum class ETextPluralForm : uint8
{
	Zero = 0,
	One = 1,
	Two = 2,
	Few = 3,
	Many = 4,
	Other = 5,
};

// "zero", "one", "two", "few", "many", "other".
const TCHAR* GetPluralFormName(ETextPluralForm Form);

class ICultureImplementation
{
public:
	virtual ~ICultureImplementation() = default;
	virtual FString GetDisplayName() const = 0;
	virtual FString GetEnglishName() const = 0;
	virtual int32 GetKeyboardLayout() const = 0;
	virtual int32 GetLanguageId() const = 0;
	virtual FString GetName() const = 0;
	virtual FString GetNativeName() const = 0;
	virtual FString GetLegacyLanguageCode3() const = 0;
	virtual FString GetIsoLanguageCode3() const = 0;
	virtual FString GetIsoLanguageCode2() const = 0;
	virtual FString GetNativeLanguage() const = 0;
	virtual FString GetNativeRegion() const = 0;
	virtual FString GetRegion() const = 0;
	virtual FString GetScript() const = 0;
	virtual FString GetVariant() const = 0;
	virtual bool IsRightToLeft() const = 0;
	virtual const FDecimalNumberFormattingRules& GetDecimalRules() = 0;
	virtual const FDecimalNumberFormattingRules& GetPercentRules() = 0;
	virtual const FDecimalNumberFormattingRules& GetCurrencyRules(const FString& CurrencyCode) = 0;
	virtual ETextPluralForm GetPluralForm(int32 Value, ETextPluralType PluralType) const = 0;
	virtual ETextPluralForm GetPluralForm(double Value, ETextPluralType PluralType) const = 0;
	virtual const TArray<ETextPluralForm>& GetValidPluralForms(ETextPluralType PluralType) const = 0;
};

// The invariant culture's data, without any outside library.
class FLegacyCultureImplementation final : public ICultureImplementation
{
public:
	FLegacyCultureImplementation(const FText& InDisplayName, FString InEnglishName, int32 InKeyboardLayout, int32 InLanguageId,
								 FString InName, FString InNativeName, FString InLegacyCode3, FString InIsoCode3,
								 FString InIsoCode2);

	FString GetDisplayName() const override { return DisplayNameText.ToString(); }
	FString GetEnglishName() const override { return EnglishName; }
	int32 GetKeyboardLayout() const override { return KeyboardLayout; }
	int32 GetLanguageId() const override { return LanguageId; }
	FString GetName() const override { return Name; }
	FString GetNativeName() const override { return NativeName; }
	FString GetLegacyLanguageCode3() const override { return LegacyLanguageCode3; }
	FString GetIsoLanguageCode3() const override { return IsoLanguageCode3; }
	FString GetIsoLanguageCode2() const override { return IsoLanguageCode2; }
	FString GetNativeLanguage() const override;
	FString GetNativeRegion() const override;
	FString GetRegion() const override { return FString(); }
	FString GetScript() const override { return FString(); }
	FString GetVariant() const override { return FString(); }
	bool IsRightToLeft() const override { return false; }
	const FDecimalNumberFormattingRules& GetDecimalRules() override { return DecimalRules; }
	const FDecimalNumberFormattingRules& GetPercentRules() override { return PercentRules; }
	const FDecimalNumberFormattingRules& GetCurrencyRules(const FString& CurrencyCode) override;
	ETextPluralForm GetPluralForm(int32 Value, ETextPluralType PluralType) const override;
	ETextPluralForm GetPluralForm(double Value, ETextPluralType PluralType) const override;
	const TArray<ETextPluralForm>& GetValidPluralForms(ETextPluralType PluralType) const override;

private:
	FText DisplayNameText;
	FString EnglishName;
	int32 LanguageId;
	int32 KeyboardLayout;
	FString Name;
	FString NativeName;
	FString LegacyLanguageCode3;
	FString IsoLanguageCode3;
	FString IsoLanguageCode2;
	FDecimalNumberFormattingRules DecimalRules;
	FDecimalNumberFormattingRules PercentRules;
	FDecimalNumberFormattingRules CurrencyRules;
	// Keys compare ignoring ASCII case (the string's own key traits).
	THashMap<FString, TStrongPtr<FDecimalNumberFormattingRules>> CurrencyRulesByCode;
	FRecursiveMutex CurrencyMutex;
};

class FCulture
{
public:
	explicit FCulture(ICultureImplementation* InImplementation);
	~FCulture();
	FCulture(const FCulture&) = delete;
	FCulture& operator=(const FCulture&) = delete;

	const FString& GetDisplayName() const { return DisplayName; }
	const FString& GetEnglishName() const { return EnglishName; }
	const FString& GetName() const { return Name; }
	const FString& GetNativeName() const { return NativeName; }
	const FString& GetLegacyLanguageCode3() const { return LegacyLanguageCode3; }
	const FString& GetIsoLanguageCode3() const { return IsoLanguageCode3; }
	const FString& GetTwoLetterIsoLanguageName() const { return IsoLanguageCode2; }
	const FString& GetNativeLanguage() const { return NativeLanguage; }
	const FString& GetRegion() const { return Region; }
	const FString& GetNativeRegion() const { return NativeRegion; }
	const FString& GetScript() const { return Script; }
	const FString& GetVariant() const { return Variant; }
	bool IsRightToLeft() const { return RightToLeft; }
	int32 GetKeyboardLayoutId() const { return Implementation->GetKeyboardLayout(); }
	int32 GetLanguageId() const { return Implementation->GetLanguageId(); }

	const FDecimalNumberFormattingRules& GetDecimalNumberFormattingRules() const { return Implementation->GetDecimalRules(); }
	const FDecimalNumberFormattingRules& GetPercentFormattingRules() const { return Implementation->GetPercentRules(); }
	const FDecimalNumberFormattingRules& GetCurrencyFormattingRules(const FString& CurrencyCode) const
	{
		return Implementation->GetCurrencyRules(CurrencyCode);
	}
	ETextPluralForm GetPluralForm(int32 Value, ETextPluralType PluralType) const
	{
		return Implementation->GetPluralForm(Value, PluralType);
	}
	// The sign is dropped: -1.0 takes the form of 1.
	ETextPluralForm GetPluralForm(double Value, ETextPluralType PluralType) const;
	const TArray<ETextPluralForm>& GetValidPluralForms(ETextPluralType PluralType) const
	{
		return Implementation->GetValidPluralForms(PluralType);
	}

	// The culture names a name is looked up under, most specific first.
	TArray<FString> GetPrioritizedParentCultureNames() const;

private:
	ICultureImplementation* Implementation;
	FString DisplayName;
	FString EnglishName;
	FString Name;
	FString NativeName;
	FString LegacyLanguageCode3;
	FString IsoLanguageCode3;
	FString IsoLanguageCode2;
	FString NativeLanguage;
	FString Region;
	FString NativeRegion;
	FString Script;
	FString Variant;
	bool RightToLeft = false;
};

using FCultureRef = TStrongPtr<FCulture>;

class FCultureRegistry
{
public:
	// Null after the teardown.
	static FCultureRegistry* Get();
	static void TearDown();

	// The culture whose name equals Name ignoring ASCII case; the invariant culture for an empty
	// name; null otherwise.
	FCultureRef FindCulture(const FString& Name) const;
	const FCultureRef& GetInvariantCulture() const { return InvariantCulture; }
	const FCultureRef& GetCurrentLanguage() const { return CurrentLanguage; }
	const FCultureRef& GetCurrentLocale() const { return CurrentLocale; }
	const FCultureRef& GetDefaultLanguage() const { return DefaultLanguage; }
	const FCultureRef& GetDefaultLocale() const { return DefaultLocale; }

	// Drops the display-name substitutes read from the configuration so the next culture built
	// reads them again; for tests that change the configuration.
	static void ResetDisplayNameSubstitutesForTests();

private:
	FCultureRegistry() = default;
	void Initialize();

	bool bInitialized = false;
	FCultureRef InvariantCulture;
	FCultureRef DefaultLanguage;
	FCultureRef DefaultLocale;
	FCultureRef CurrentLanguage;
	FCultureRef CurrentLocale;
	TArray<FCultureRef> Cultures;
};

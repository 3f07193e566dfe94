// The data behind an FText (ITextData) and the histories that record how a text was made. A text's
// data holds its shared display string and its history by value; the archive's text operator and
// the text functions make the data through the per-kind factory (MakeTextData). Reference counts
// are atomic, so texts sharing data may be copied and released on any threads; a history's
// revision is written without a lock by the thread that loads or rebuilds the text.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Internationalization/Culture.h"
#include "Internationalization/FormatArgumentValue.h"
#include "Internationalization/NumberFormattingRules.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextLocalizationManager.h"
#include "Misc/InternedName.h"
#include "Templates/Callable.h"
#include "String/FString.h"
#include "String/StringFormatter.h"
#include "Templates/StrongPtr.h"

#include <mutex>

class FBinaryArchiveFormatter;

// What a number history gives the formatter: the kind (0 as number, 1 as percent), the value and
// the options as stored (unset means the culture's defaults).
struct FHistoricTextNumericData
{
	enum class EType : uint8
	{
		AsNumber = 0,
		AsPercent = 1,
	};

	EType FormatType = EType::AsNumber;
	FFormatArgumentValue SourceValue;
	bool bHasOptions = false;
	FNumberFormatOptions Options;
};

// One formatted text as the format-data query reports it: the text, its pattern and its arguments
// by name (ordered arguments under their decimal positions).
struct FHistoricTextFormatData
{
	FText Text;
	FTextFormat Pattern;
	THashMap<FString, FFormatArgumentValue, FExactStringKeyTraits> Arguments;
};

// History type ids carried in archives; -1 is a text without history.
enum class ETextHistoryType : int8
{
	None = -1,
	Base = 0,
	NamedFormat = 1,
	OrderedFormat = 2,
	ArgumentFormat = 3,
	AsNumber = 4,
	AsPercent = 5,
	AsCurrency = 6,
	AsDate = 7,
	AsTime = 8,
	AsDateTime = 9,
	Transform = 10,
	StringTableEntry = 11,
	TextGenerator = 12,
};

// The base of every history: the global revision of the localisation it was last built for.
class FTextHistory
{
public:
	FTextHistory();
	virtual ~FTextHistory() = default;

	virtual ETextHistoryType GetType() const = 0;
	// Called only with a history of the same type (FText::IdenticalTo checks it first).
	virtual bool IsIdenticalTo(const FTextHistory& /*Other*/, ETextIdenticalModeFlags /*Flags*/) const { return false; }
	virtual FString BuildLocalizedDisplayString() const { return FString(); }
	virtual FString BuildInvariantDisplayString() const { return FString(); }
	// Saving writes the type byte, then the history's own fields; loading reads the fields.
	virtual void Serialize(FBinaryArchiveFormatter& Formatter) = 0;
	// What the text needs to recover its display string. The default, when loading, gives the
	// text a new empty display string and marks the history out of date so the rebuild that
	// follows builds it; saving writes nothing.
	virtual void SerializeForDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString);
	virtual const FString* GetSourceString() const { return nullptr; }
	// The number value and options of a number text; false for other kinds.
	virtual bool GetNumericData(const FText& /*Text*/, FHistoricTextNumericData& /*Out*/) const { return false; }
	// Appends what Text (the text of this history) was formatted from, innermost formats first;
	// nothing for kinds that are not formats.
	virtual void GetFormatData(const FText& /*Text*/, TArray<FHistoricTextFormatData>& /*Out*/) const {}
	virtual bool CanRebuild() const { return true; }

	// Export form. StartsWithExportMarker tells whether Buffer begins with this kind's keyword;
	// ReadFromExport parses the form into the history and the text's display string and gives the
	// position after it, or null (nothing is reported: the caller tries the next form);
	// WriteToExport appends the form and is false for kinds without one.
	virtual bool StartsWithExportMarker(const TCHAR* /*Buffer*/) const { return false; }
	virtual const TCHAR* ReadFromExport(const TCHAR* /*Buffer*/, const TCHAR* /*TextNamespace*/,
										const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& /*OutDisplayString*/)
	{
		return nullptr;
	}
	virtual bool WriteToExport(FString& /*Out*/, const TStrongPtr<FString>& /*DisplayString*/,
							   bool /*bStripPackageNamespace*/) const
	{
		return false;
	}

	// The recorded revision differs from the manager's global revision (0 after the teardown).
	bool IsOutOfDate() const;
	// Makes IsOutOfDate true, so that the next rebuild builds the display string.
	void MarkOutOfDate();

	uint16 Revision;
};

// A text made from a source string, with or without a namespace and key.
class FTextHistory_Base final : public FTextHistory
{
public:
	FTextHistory_Base() = default;
	explicit FTextHistory_Base(FString InSource)
		: SourceString(std::move(InSource))
	{
	}

	ETextHistoryType GetType() const override { return ETextHistoryType::Base; }
	FString BuildInvariantDisplayString() const override { return SourceString; }
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	// Stream form: namespace, key and source string; loading takes the manager's display string.
	void SerializeForDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString) override;
	const FString* GetSourceString() const override { return &SourceString; }
	bool CanRebuild() const override { return false; }
	// "NSLOCTEXT(namespace, key, source)", or "LOCTEXT(key, source)" in TextNamespace.
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FString SourceString;
};

// A text shown in lower or upper case (ASCII letters only).
class FTextHistory_Transform final : public FTextHistory
{
public:
	enum class ETransformType : uint8
	{
		ToLower = 0,
		ToUpper = 1,
	};

	FTextHistory_Transform() = default;
	FTextHistory_Transform(FText InSourceText, ETransformType InTransform);

	ETextHistoryType GetType() const override { return ETextHistoryType::Transform; }
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	bool GetNumericData(const FText& Text, FHistoricTextNumericData& Out) const override;
	void GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	// Stream form: the source text through the archive's text operator, then the transform byte.
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	// "LOCGEN_TOLOWER(text)" or "LOCGEN_TOUPPER(text)".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FText SourceText;
	uint8 Transform = 0;
};

// A number shown by a culture's rules: the value, the options (unset: the rules' defaults) and the
// culture (null: the current locale's when built for display, the invariant culture's when built
// as source). Stream form, after the type byte: the value's archive form, a has-options flag, the
// options (AlwaysSign only from text custom version 21, then UseGrouping, the rounding mode as a
// byte and the four digit counts), then the culture's name, empty for none.
class FTextHistory_FormatNumber : public FTextHistory
{
public:
	FTextHistory_FormatNumber() = default;
	FTextHistory_FormatNumber(FFormatArgumentValue InSourceValue, const FNumberFormatOptions* InOptions,
							  FCultureRef InTargetCulture);

	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	void Serialize(FBinaryArchiveFormatter& Formatter) override;

	FFormatArgumentValue SourceValue;
	bool bHasOptions = false;
	FNumberFormatOptions Options;
	FCultureRef TargetCulture;

protected:
	virtual const FDecimalNumberFormattingRules& GetRules(const FCulture& Culture) const = 0;
	virtual int32 GetMultiplier() const { return 1; }
	// The kind's own fields that come before the shared ones in the stream.
	virtual void SerializeLeadingFields(FBinaryArchiveFormatter& /*Formatter*/) {}
	FString BuildWith(const FCulture& Culture) const;
	// "keyword[_GROUPED|_UNGROUPED|_CUSTOM](value[, setters], \"culture\")" of the number kinds.
	void WriteNumberExport(FString& Out, const char* Keyword) const;
	const TCHAR* ReadNumberExport(const TCHAR* Buffer, const char* Keyword, TStrongPtr<FString>& OutDisplayString);
	FString CultureName() const;
};

class FTextHistory_AsNumber final : public FTextHistory_FormatNumber
{
public:
	using FTextHistory_FormatNumber::FTextHistory_FormatNumber;

	ETextHistoryType GetType() const override { return ETextHistoryType::AsNumber; }
	bool GetNumericData(const FText& Text, FHistoricTextNumericData& Out) const override;
	// "LOCGEN_NUMBER(...)".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

protected:
	const FDecimalNumberFormattingRules& GetRules(const FCulture& Culture) const override
	{
		return Culture.GetDecimalNumberFormattingRules();
	}
};

// The value times 100 by the percent rules.
class FTextHistory_AsPercent final : public FTextHistory_FormatNumber
{
public:
	using FTextHistory_FormatNumber::FTextHistory_FormatNumber;

	ETextHistoryType GetType() const override { return ETextHistoryType::AsPercent; }
	bool GetNumericData(const FText& Text, FHistoricTextNumericData& Out) const override;
	// "LOCGEN_PERCENT(...)".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

protected:
	const FDecimalNumberFormattingRules& GetRules(const FCulture& Culture) const override
	{
		return Culture.GetPercentFormattingRules();
	}
	int32 GetMultiplier() const override { return 100; }
};

// The value by the currency rules of CurrencyCode. The stream carries the code first, from file
// version 389 on.
class FTextHistory_AsCurrency final : public FTextHistory_FormatNumber
{
public:
	FTextHistory_AsCurrency() = default;
	FTextHistory_AsCurrency(FFormatArgumentValue InSourceValue, FString InCurrencyCode,
							const FNumberFormatOptions* InOptions, FCultureRef InTargetCulture)
		: FTextHistory_FormatNumber(std::move(InSourceValue), InOptions, std::move(InTargetCulture))
		, CurrencyCode(std::move(InCurrencyCode))
	{
	}

	ETextHistoryType GetType() const override { return ETextHistoryType::AsCurrency; }
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	// "LOCGEN_CURRENCY(minor units, \"code\", \"culture\")": the value in the currency's smallest
	// unit, as an integer.
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FString CurrencyCode;

protected:
	const FDecimalNumberFormattingRules& GetRules(const FCulture& Culture) const override
	{
		return Culture.GetCurrencyFormattingRules(CurrencyCode);
	}
	void SerializeLeadingFields(FBinaryArchiveFormatter& Formatter) override;
};

// A pattern formatted with ordered arguments: every text FText::Format makes. A rebuild formats
// again, rebuilding the pattern's text and the text arguments first.
class FTextHistory_OrderedFormat final : public FTextHistory
{
public:
	FTextHistory_OrderedFormat() = default;
	FTextHistory_OrderedFormat(FTextFormat InPattern, TArray<FFormatArgumentValue> InArguments)
		: Pattern(std::move(InPattern))
		, Arguments(std::move(InArguments))
	{
	}

	ETextHistoryType GetType() const override { return ETextHistoryType::OrderedFormat; }
	// Identical patterns (texts identical under Flags; strings equal only with
	// CompareInvariantStrings) and identical arguments, position by position.
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	void GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	// "LOCGEN_FORMAT_ORDERED(pattern text, value, ...)".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FTextFormat Pattern;
	TArray<FFormatArgumentValue> Arguments;

private:
	FString Build(bool bAsSource) const;
};

// A pattern formatted with named arguments, made by import and archive loading. Names are exact
// (case included); the map keeps the order its entries were added in.
class FTextHistory_NamedFormat final : public FTextHistory
{
public:
	using FArguments = THashMap<FString, FFormatArgumentValue, FExactStringKeyTraits>;

	FTextHistory_NamedFormat() = default;
	FTextHistory_NamedFormat(FTextFormat InPattern, FArguments InArguments)
		: Pattern(std::move(InPattern))
		, Arguments(std::move(InArguments))
	{
	}

	ETextHistoryType GetType() const override { return ETextHistoryType::NamedFormat; }
	// Identical patterns, as many entries, and each found under its exact name in the other with
	// an identical value.
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	void GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	// Stream form, after the type byte: the pattern as a text, an int32 count, then per entry its
	// name and its value in the archive form of argument values.
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	// "LOCGEN_FORMAT_NAMED(pattern text, \"name\", value, ...)".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FTextFormat Pattern;
	FArguments Arguments;

private:
	FString Build(bool bAsSource) const;
};

// One argument of an argument-data format: a name and a value of one of four kinds.
struct FFormatArgumentData
{
	FString Name;
	// Int, Float, Text or Gender; any other kind formats as the empty text.
	EFormatArgumentType ValueType = EFormatArgumentType::Text;
	FText TextValue;
	int32 IntValue = 0;
	float FloatValue = 0.0f;
	ETextGender GenderValue = ETextGender::Masculine;

	FFormatArgumentValue ToArgumentValue() const;
};

// A pattern formatted with a list of named argument records; made only by archive loading. A
// name is found exactly (case included), the first record of that name answering.
class FTextHistory_ArgumentDataFormat final : public FTextHistory
{
public:
	ETextHistoryType GetType() const override { return ETextHistoryType::ArgumentFormat; }
	// Identical patterns and as many records, identical position by position once converted to
	// argument values; names are not compared.
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	void GetFormatData(const FText& Text, TArray<FHistoricTextFormatData>& Out) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	// Stream form, after the type byte: the pattern as a text, an int32 count, then per record its
	// name (a text before file version 488), its kind byte and its value (from text custom version
	// 5; before it every record is a text).
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	// Written in the named form, "LOCGEN_FORMAT_NAMED(...)"; there is no import of its own.
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	FTextFormat Pattern;
	TArray<FFormatArgumentData> Arguments;

private:
	FString Build(bool bAsSource) const;
};

class FArchive;

// An object that builds a text's display strings; it travels under its type name and is made
// again on load by the factory registered for that name.
class IDisplayTextGenerator
{
public:
	virtual ~IDisplayTextGenerator() = default;
	virtual FString BuildLocalizedDisplayString() const = 0;
	virtual FString BuildInvariantDisplayString() const = 0;
	virtual FInternedName GetTypeName() const = 0;
	virtual void Serialize(FArchive& Archive) = 0;
};

// The process-wide factories of text generators by type name, made on first use. The library
// registers none, so a loaded generator text keeps no generator. Any thread.
class FTextGeneratorRegistry
{
public:
	using FFactory = TCallable<TStrongPtr<IDisplayTextGenerator>(FArchive& Archive)>;

	static FTextGeneratorRegistry& Get();
	// A copy of the factory of TypeName; unset when there is none.
	FFactory FindFactory(const FInternedName& TypeName) const;

private:
	FTextGeneratorRegistry() = default;

	mutable FRecursiveMutex Mutex;
	THashMap<FInternedName, FFactory> Factories;
};

// A text built by a generator object; empty without one.
class FTextHistory_TextGenerator final : public FTextHistory
{
public:
	ETextHistoryType GetType() const override { return ETextHistoryType::TextGenerator; }
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	// Stream form, after the type byte: the generator's type name (none without a generator), then
	// unless none the generator's own bytes as a byte array. A type without a factory has its bytes
	// read and dropped.
	void Serialize(FBinaryArchiveFormatter& Formatter) override;

	TStrongPtr<IDisplayTextGenerator> Generator;
};

// The shared object behind a text.
class ITextData
{
public:
	virtual ~ITextData() = default;
	virtual bool OwnsDisplayString() const = 0;
	virtual const FString& GetDisplayString() const = 0;
	// A new strong reference to the display string; null while the data has none.
	virtual TStrongPtr<FString> GetDisplayStringRef() const = 0;
	virtual TStrongPtr<FString>& GetMutableDisplayStringRef() = 0;
	virtual const FTextHistory& GetHistory() const = 0;
	virtual FTextHistory& GetMutableHistory() = 0;
	// Makes sure the data holds a shared display string of its own.
	virtual void EnsureDisplayString() = 0;
	virtual uint16 GetHistoryRevision() const = 0;
	// The display string's local revision in the manager; 0 without one.
	virtual uint16 GetLocalRevision() const = 0;
};

// The display string and the history; never the type of a live object.
template <typename THistory>
class TTextData : public ITextData
{
public:
	TTextData() = default;
	TTextData(TStrongPtr<FString> InDisplayString, THistory&& InHistory)
		: DisplayString(std::move(InDisplayString))
		, History(std::move(InHistory))
	{
	}

	TStrongPtr<FString> GetDisplayStringRef() const override { return DisplayString; }
	TStrongPtr<FString>& GetMutableDisplayStringRef() override { return DisplayString; }
	const FTextHistory& GetHistory() const override { return History; }
	FTextHistory& GetMutableHistory() override { return History; }
	uint16 GetHistoryRevision() const override { return History.Revision; }

	uint16 GetLocalRevision() const override
	{
		const TStrongPtr<FString> Pinned = DisplayString;
		FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
		return Pinned && Manager ? Manager->GetLocalRevision(Pinned.Get()) : 0;
	}

	THistory& GetTypedHistory() { return History; }

protected:
	TStrongPtr<FString> DisplayString;
	THistory History;
};

FString& GetEmptyDisplayString();

// Data whose display string is set when it is made (or by loading and import).
template <typename THistory>
class TLocalizedTextData final : public TTextData<THistory>
{
public:
	using TTextData<THistory>::TTextData;

	bool OwnsDisplayString() const override { return true; }
	const FString& GetDisplayString() const override
	{
		return this->DisplayString ? *this->DisplayString : GetEmptyDisplayString();
	}
	void EnsureDisplayString() override {}
};

// Data that shows its source string until something needs a shared display string of it.
template <typename THistory>
class TGeneratedTextData final : public TTextData<THistory>
{
public:
	TGeneratedTextData(FString InSource, THistory&& InHistory)
		: TTextData<THistory>(TStrongPtr<FString>(), std::move(InHistory))
		, SourceString(std::move(InSource))
	{
	}

	bool OwnsDisplayString() const override { return true; }
	const FString& GetDisplayString() const override
	{
		return this->DisplayString ? *this->DisplayString : SourceString;
	}
	void EnsureDisplayString() override
	{
		const std::lock_guard<std::mutex> Lock(Mutex);
		if (!this->DisplayString)
		{
			this->DisplayString = MakeStrong<FString>(std::move(SourceString));
		}
	}

private:
	FString SourceString;
	// Only EnsureDisplayString takes it, and nothing inside it locks again. Every formatted text
	// makes one of these: a plain std::mutex costs nothing to make and destroy, where the library's
	// recursive mutex costs a set-up and a tear-down call each.
	std::mutex Mutex;
};

// A new empty text data of the given kind, its history at the current global revision and no
// display string yet; null for kinds that cannot be made here.
TStrongPtr<ITextData> MakeTextData(ETextHistoryType HistoryType);

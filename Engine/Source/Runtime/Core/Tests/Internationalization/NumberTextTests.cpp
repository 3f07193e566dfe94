/*
 * Exercises texts whose history holds a number, a percent or a currency amount: what they show,
 * how they export and import, when two are identical and how they pass through archives.
 * MakeNumberText creates such a text without building its string, and the first read builds it
 * from the source value, options and culture held in the history. The tables pair each value with
 * its shown and exported text, and the same helpers read originals, imports and loaded copies. The
 * archive tests set the file or custom version before reading, because the stored layout depends
 * on it.
 */
#include "Internationalization/Culture.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/TextCustomVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Reading through ToString is what makes an out-of-date history build its string, so this helper
// also triggers the first build. The copy is a std::u16string of exactly Len characters, a type
// the test library can compare and print.
std::u16string NumberTextShown(const FText& Text)
{
	const FString& String = Text.ToString();
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

// The same copy for the export form, which ExportToString writes into a string that starts empty.
std::u16string NumberTextExport(const FText& Text)
{
	FString Out;
	Text.ExportToString(Out);
	return std::u16string(*Out, static_cast<size_t>(Out.Len()));
}

// A number text as the library's callers make one: new data whose history is marked out of date,
// so that the first read builds it.
template <typename THistory, typename... TArgs>
FText MakeNumberText(TArgs&&... Args)
{
	// The display string starts out empty, and the arguments go on to the history's constructor
	// unchanged, so their types decide the type of source value it keeps.
	FText Text(MakeStrong<TLocalizedTextData<THistory>>(MakeStrong<FString>(), THistory(std::forward<TArgs>(Args)...)), 0);
	Text.GetData()->GetMutableHistory().MarkOutOfDate();
	return Text;
}

// Changes a single option. The tests pass five, which differs from the default of three, so the
// options count as custom while short values still show the same text.
FNumberFormatOptions MaxFraction(int32 Digits)
{
	FNumberFormatOptions Options;
	Options.MaximumFractionalDigits = Digits;
	return Options;
}

// Each row: a number text, what it shows and its export form. Every form imports back to a text
// that shows the same at once and exports the same again.
TEST(NumberText, BuildsExportsAndImportsBack)
{
	// The rows take the addresses of these options, so they are named locals that last for the
	// whole test.
	const FNumberFormatOptions Ungrouped = FNumberFormatOptions::DefaultNoGrouping();
	const FNumberFormatOptions Grouped = FNumberFormatOptions::DefaultWithGrouping();
	FNumberFormatOptions Custom;
	Custom.AlwaysSign = true;
	Custom.RoundingMode = ERoundingMode::ToZero;
	Custom.MinimumIntegralDigits = 3;
	const FNumberFormatOptions MaxFive = MaxFraction(5);
	// The options choose the exported name: null gives the plain form, the two standard sets give
	// _UNGROUPED and _GROUPED, and anything else gives _CUSTOM with a setter for each option that
	// differs from the default. The number's spelling keeps its type, with f for a float, u for a
	// uint64 and six decimals for a double. Currency is exported as 1000 times the amount, so 2.5
	// is written as 2500.
	const struct
	{
		FText Text;
		const char16_t* Shown;
		const char16_t* Exported;
	} Cases[] = {
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{1234}), &Ungrouped, FCultureRef()), u"1234",
		 u"LOCGEN_NUMBER_UNGROUPED(1234, \"\")"},
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(1.5), &MaxFive, FCultureRef()), u"1.5",
		 u"LOCGEN_NUMBER_CUSTOM(1.500000, SetMaximumFractionalDigits(5), \"\")"},
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{1234567}), nullptr, FCultureRef()), u"1,234,567",
		 u"LOCGEN_NUMBER(1234567, \"\")"},
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(-7.9f), &Custom, FCultureRef()), u"-007.9",
		 u"LOCGEN_NUMBER_CUSTOM(-7.900000f, SetAlwaysSign(true).SetRoundingMode(ERoundingMode::ToZero)."
		 u"SetMinimumIntegralDigits(3), \"\")"},
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(uint64{UINT64_MAX}), &Grouped, FCultureRef()),
		 u"18,446,744,073,709,551,615", u"LOCGEN_NUMBER_GROUPED(18446744073709551615u, \"\")"},
		{MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{INT64_MIN}), nullptr, FCultureRef()),
		 u"-9,223,372,036,854,775,808", u"LOCGEN_NUMBER(-9223372036854775808, \"\")"},
		{MakeNumberText<FTextHistory_AsPercent>(FFormatArgumentValue(0.25), nullptr, FCultureRef()), u"25%",
		 u"LOCGEN_PERCENT(0.250000, \"\")"},
		// A percent of an int64 that 100 times would overflow is formatted as a double.
		{MakeNumberText<FTextHistory_AsPercent>(FFormatArgumentValue(int64{INT64_MAX}), &Ungrouped, FCultureRef()),
		 u"922337203685477580800%", u"LOCGEN_PERCENT_UNGROUPED(9223372036854775807, \"\")"},
		// Imported minor units come back as a double: the rows hold doubles, so that they stay identical.
		{MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(-3.0), FString(u"USD"), nullptr, FCultureRef()),
		 u"-USD3", u"LOCGEN_CURRENCY(-3000, \"USD\", \"\")"},
		// 0.015 scales to 14.999999999999998 minor units: written as the nearest, 15.
		{MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(0.015), FString(u"USD"), nullptr, FCultureRef()),
		 u"USD0.015", u"LOCGEN_CURRENCY(15, \"USD\", \"\")"},
		{MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(2.5), FString(u"EUR"), nullptr, FCultureRef()),
		 u"EUR2.5", u"LOCGEN_CURRENCY(2500, \"EUR\", \"\")"},
	};
	for (const auto& Case : Cases)
	{
		// Exports before the text is first read, so the export cannot lean on a string that the
		// check of the shown text has built. The form also labels any failure below; narrowing it
		// is fine because the forms are ASCII.
		const std::u16string Exported = NumberTextExport(Case.Text);
		SCOPED_TRACE(std::string(Exported.begin(), Exported.end()));
		EXPECT_EQ(NumberTextShown(Case.Text), Case.Shown);
		EXPECT_EQ(Exported, Case.Exported);
		FText Imported;
		// Imports the expected literal and not the text just exported, so a wrong export cannot
		// make its own import look right.
		const TCHAR* End = FText::ImportFromString(Case.Exported, Imported);
		// Has to stop the test on null, since the next line reads through End.
		ASSERT_NE(End, nullptr);
		// End at the terminator means that the whole form was consumed, with nothing left after
		// the closing parenthesis.
		EXPECT_EQ(*End, 0);
		EXPECT_EQ(Imported.GetData()->GetHistory().GetType(), Case.Text.GetData()->GetHistory().GetType());
		EXPECT_EQ(NumberTextShown(Imported), Case.Shown);
		EXPECT_EQ(NumberTextExport(Imported), Case.Exported);
		// Stricter than equal text: the value's type and the options must match as well. The
		// -7.900000f row, for example, has to come back as a float and not as a double.
		EXPECT_TRUE(FText::IdenticalTo(Imported, Case.Text, ETextIdenticalModeFlags::CompareHistories));
	}
}

// Each row: an import form and what it shows, or null when it does not import.
TEST(NumberText, ImportForms)
{
	// The accepted rows cover a leading dot before the first setter, free spacing and a TEXT()
	// wrapper. 2.5 rounded half from zero to no decimals shows 3, and 150 minor units become 0.15.
	// The rejected rows cover a value that is no number, a missing last argument, an integer above
	// UINT64_MAX, a digit count too large for an int32 and an unknown rounding mode.
	const struct
	{
		const char16_t* Form;
		const char16_t* Shown;
	} Cases[] = {
		{u"LOCGEN_NUMBER_CUSTOM(2.5, .SetRoundingMode(ERoundingMode::HalfFromZero).SetMaximumFractionalDigits(0), \"\")",
		 u"3"},
		{u"LOCGEN_NUMBER_CUSTOM(1234, SetUseGrouping(false), \"\")", u"1234"},
		// A custom form has at least one setter.
		{u"LOCGEN_NUMBER_CUSTOM(1234, \"\")", nullptr},
		{u"LOCGEN_NUMBER_CUSTOM(5, SetMinimumIntegralDigits(8), \"\")", u"00,000,005"},
		{u"LOCGEN_NUMBER ( 12 , TEXT(\"\") )", u"12"},
		{u"LOCGEN_NUMBER(-0.0001, \"\")", u"-0"},
		{u"LOCGEN_PERCENT_UNGROUPED(12.5, \"\")", u"1250%"},
		{u"LOCGEN_CURRENCY(150, \"USD\", \"\")", u"USD0.15"},
		{u"LOCGEN_NUMBER(\"text\", \"\")", nullptr},
		{u"LOCGEN_NUMBER(ETextGender::Neuter, \"\")", nullptr},
		{u"LOCGEN_NUMBER(1)", nullptr},
		{u"LOCGEN_NUMBER(99999999999999999999, \"\")", nullptr},
		{u"LOCGEN_NUMBER_CUSTOM(1, SetMaximumFractionalDigits(99999999999), \"\")", nullptr},
		{u"LOCGEN_NUMBER_CUSTOM(1, SetRoundingMode(ERoundingMode::Sideways), \"\")", nullptr},
		{u"LOCGEN_CURRENCY(1, \"USD\")", nullptr},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Form, Case.Form + std::char_traits<char16_t>::length(Case.Form)));
		// The target starts with known text, so a failed import can be shown to leave it
		// untouched.
		FText Text = FText::FromString(FString(u"unchanged"));
		const TCHAR* End = FText::ImportFromString(Case.Form, Text);
		// A null Shown marks a form that must fail. Such a row ends here, because there is no text
		// to compare with.
		if (!Case.Shown)
		{
			EXPECT_EQ(End, nullptr);
			EXPECT_EQ(NumberTextShown(Text), u"unchanged");
			continue;
		}
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(NumberTextShown(Text), Case.Shown);
	}
}

TEST(NumberText, NumericDataAndIdentity)
{
	const FNumberFormatOptions MaxFive = MaxFraction(5);
	const FText Number = MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{3}), &MaxFive, FCultureRef());
	const FText Percent = MakeNumberText<FTextHistory_AsPercent>(FFormatArgumentValue(0.5), nullptr, FCultureRef());
	const FText Currency =
		MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(1.0), FString(u"USD"), nullptr, FCultureRef());
	// One object serves all the calls, so the percent check also shows that bHasOptions is written
	// afresh: it was true after the number and must be false after the percent.
	FHistoricTextNumericData Data;
	ASSERT_TRUE(Number.GetData()->GetHistory().GetNumericData(Number, Data));
	EXPECT_EQ(Data.FormatType, FHistoricTextNumericData::EType::AsNumber);
	EXPECT_EQ(Data.SourceValue.GetIntValue(), 3);
	EXPECT_TRUE(Data.bHasOptions);
	EXPECT_TRUE(Data.Options == MaxFive);
	ASSERT_TRUE(Percent.GetData()->GetHistory().GetNumericData(Percent, Data));
	EXPECT_EQ(Data.FormatType, FHistoricTextNumericData::EType::AsPercent);
	EXPECT_FALSE(Data.bHasOptions);
	// Currency histories report no numeric data, so the call itself returns false.
	EXPECT_FALSE(Currency.GetData()->GetHistory().GetNumericData(Currency, Data));

	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	// Unset options are the rules' defaults.
	const FNumberFormatOptions Defaults = FCultureRegistry::Get()->GetInvariantCulture()->GetDecimalNumberFormattingRules().DefaultOptions;
	// One side leaves the options null and the other spells out the same defaults, and the two
	// must count as identical.
	EXPECT_TRUE(FText::IdenticalTo(
		MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{3}), nullptr, FCultureRef()),
		MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{3}), &Defaults, FCultureRef()), Histories));
	// Both sides show 3, but one allows five fractional digits and the other the default three, so
	// only the histories tell them apart.
	EXPECT_FALSE(FText::IdenticalTo(
		Number, MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{3}), nullptr, FCultureRef()), Histories));
	// Same value, options and shown text; the source is an int64 on one side and a double on the
	// other, and that alone makes them differ.
	EXPECT_FALSE(FText::IdenticalTo(
		Number, MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(3.0), &MaxFive, FCultureRef()), Histories));
	// Equal amounts in different currencies: the code is part of a currency text's identity.
	EXPECT_FALSE(FText::IdenticalTo(
		Currency,
		MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(1.0), FString(u"EUR"), nullptr, FCultureRef()),
		Histories));
	// A number text and a percent text are never identical, whatever their fields.
	EXPECT_FALSE(FText::IdenticalTo(
		MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(0.5), nullptr, FCultureRef()), Percent, Histories));
}

// Each number kind through an archive on both sides of the currency code's file version.
TEST(NumberText, RoundTripsThroughArchives)
{
	FNumberFormatOptions Custom;
	Custom.AlwaysSign = true;
	Custom.MinimumFractionalDigits = 2;
	// The rows store an int64, a uint64, a float and a double, with and without options, so each
	// source type passes through the archive.
	const FText Texts[] = {
		MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(int64{INT64_MIN}), &Custom, FCultureRef()),
		MakeNumberText<FTextHistory_AsNumber>(FFormatArgumentValue(uint64{42}), nullptr, FCultureRef()),
		MakeNumberText<FTextHistory_AsPercent>(FFormatArgumentValue(0.125f), &Custom, FCultureRef()),
		MakeNumberText<FTextHistory_AsCurrency>(FFormatArgumentValue(-3.25), FString(u"USD"), nullptr, FCultureRef()),
	};
	for (int32 FileVersion : {388, 389})
	{
		for (const FText& Original : Texts)
		{
			SCOPED_TRACE(FileVersion);
			// SerializeText takes a text it may modify, and the originals are const, so a copy is
			// written.
			FText Saved = Original;
			TArray<uint8> Bytes;
			FMemoryWriter Writer(Bytes);
			// Must come before SerializeText, because the file version decides whether a currency
			// code is written.
			Writer.SetFileVersion(FileVersion);
			Writer.SerializeText(Saved);
			ASSERT_FALSE(Writer.IsError());
			FMemoryReader Reader(Bytes);
			// The bytes hold only the text itself, so the reader has to be given the same file
			// version and custom versions before it reads.
			Reader.SetFileVersion(FileVersion);
			Reader.SetCustomVersions(Writer.GetCustomVersions());
			FText Loaded;
			Reader.SerializeText(Loaded);
			ASSERT_FALSE(Reader.IsError());
			// The reader must stop exactly where the writer did; otherwise whatever followed the
			// text in a larger archive would be read from the wrong place.
			EXPECT_EQ(Reader.Tell(), Bytes.Num());
			EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), Original.GetData()->GetHistory().GetType());
			// Shown at once: the loaded history was marked out of date.
			const bool bCurrencyWithoutCode = FileVersion == 388
				&& Original.GetData()->GetHistory().GetType() == ETextHistoryType::AsCurrency;
			// With the code gone, the loaded text can be neither equal to nor identical with the
			// original: -USD3.25 comes back as -$3.25. The other texts must survive at both
			// versions.
			if (bCurrencyWithoutCode)
			{
				// Before 389 the code is not stored: the rules without a code.
				EXPECT_EQ(NumberTextShown(Loaded), u"-$3.25");
			}
			else
			{
				EXPECT_EQ(NumberTextShown(Loaded), NumberTextShown(Original));
				EXPECT_TRUE(FText::IdenticalTo(Loaded, Original, ETextIdenticalModeFlags::CompareHistories));
			}
		}
	}
}

// Options written before text custom version 21 have no AlwaysSign word.
TEST(NumberText, OptionsBeforeAlwaysSignLoadWithoutIt)
{
	// The stream is put together by hand in reading order. The appends below must keep their
	// order, since nothing in the stream names its fields.
	std::vector<uint8> Bytes = {0, 0, 0, 0, 4, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
	auto AddInt32 = [&Bytes](int32 Value)
	{
		uint8 Raw[4];
		// Copies the value's own bytes, so the appended integer has the byte order of the machine
		// running the test.
		std::memcpy(Raw, &Value, 4);
		Bytes.insert(Bytes.end(), Raw, Raw + 4);
	};
	AddInt32(0); // UseGrouping false
	Bytes.push_back(static_cast<uint8>(ERoundingMode::HalfToEven));
	// The first count is the minimum of four integral digits, which is why the shown text below is
	// padded with zeros.
	for (int32 Count : {4, 324, 0, 3})
	{
		AddInt32(Count);
	}
	AddInt32(0); // no culture name
	TArray<uint8> Archive;
	for (uint8 Byte : Bytes)
	{
		Archive.Add(Byte);
	}
	// The same bytes are read under both versions, so the declared version is the only difference.
	// At 21 the reader takes an extra word for AlwaysSign, every later field moves along by it,
	// and the data runs out.
	for (int32 TextVersion : {20, 21})
	{
		SCOPED_TRACE(TextVersion);
		// Each pass needs a new reader, because the position and the error state belong to the
		// reader.
		FMemoryReader Reader(Archive);
		Reader.SetFileVersion(389);
		Reader.GetCustomVersions().SetVersion(FTextCustomVersion::Key, TextVersion, FInternedName());
		FText Loaded;
		Reader.SerializeText(Loaded);
		if (TextVersion == 20)
		{
			ASSERT_FALSE(Reader.IsError());
			EXPECT_EQ(NumberTextShown(Loaded), u"0005");
		}
		else
		{
			// Read as if it had the word: the stream ends early.
			EXPECT_TRUE(Reader.IsError());
		}
	}
}
} // namespace

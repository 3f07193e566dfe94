// Ordered-format texts (every text FText::Format makes) through their export form and archives.
#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string FormattedExport(const FText& Text)
{
	FString Out;
	Text.ExportToString(Out);
	return Utf8Of(Out);
}

FText FormatOf(const char* Pattern, std::initializer_list<FFormatArgumentValue> Arguments)
{
	return FText::Format(FTextFormat::FromText(FText::FromString(FStringOf(Pattern))), Arguments);
}
} // namespace

// Each row: a formatted text, what it shows and its export form, which imports back to an
// ordered-format text showing the same at once and exporting the same again.
TEST(OrderedFormatText, ExportsAndImportsBack)
{
	const struct
	{
		FText Text;
		const char* Shown;
		const char* Exported;
	} Cases[] = {
		{FormatOf("{0} of {1}", {FFormatArgumentValue(int64{3}), FFormatArgumentValue(int64{7})}), "3 of 7",
		 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0} of {1}\"), 3, 7)"},
		{FormatOf("{0}|{1}|{2}", {FFormatArgumentValue(uint64{5}), FFormatArgumentValue(-1.5), FFormatArgumentValue(ETextGender::Feminine)}),
		 "5|-1.5|", "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}|{1}|{2}\"), 5u, -1.500000, ETextGender::Feminine)"},
		{FormatOf("plain", {}), "plain", "LOCGEN_FORMAT_ORDERED(INVTEXT(\"plain\"))"},
		// A string pattern travels as a text made from its string.
		{FText::Format(FTextFormat::FromString(FString(u"<{0}>")), {FFormatArgumentValue(int64{1})}), "<1>",
		 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"<{0}>\"), 1)"},
		// A formatted text inside a formatted text.
		{FormatOf("[{0}]", {FFormatArgumentValue(FormatOf("{0}!", {FFormatArgumentValue(int64{2})}))}), "[2!]",
		 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"[{0}]\"), LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}!\"), 2))"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Exported);
		EXPECT_EQ(Utf8Of(Case.Text.ToString()), Case.Shown);
		EXPECT_EQ(FormattedExport(Case.Text), Case.Exported);
		const FString Form = FStringOf(Case.Exported);
		FText Imported;
		const TCHAR* End = FText::ImportFromString(*Form, Imported);
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(*End, 0);
		EXPECT_EQ(Imported.GetData()->GetHistory().GetType(), ETextHistoryType::OrderedFormat);
		EXPECT_EQ(Utf8Of(Imported.ToString()), Case.Shown);
		EXPECT_EQ(FormattedExport(Imported), Case.Exported);
	}
}

TEST(OrderedFormatText, MalformedFormsDoNotImport)
{
	for (const char* Form : {"LOCGEN_FORMAT_ORDERED", "LOCGEN_FORMAT_ORDERED INVTEXT(\"{0}\"), 1)",
							 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}\"), 1", "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}\"), )",
							 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}\") 1)", "LOCGEN_FORMAT_ORDERED(, 1)",
							 "LOCGEN_FORMAT_ORDERED(INVTEXT(\"{0}\"), 99999999999999999999)"})
	{
		SCOPED_TRACE(Form);
		FText Text = FText::FromString(FString(u"unchanged"));
		const FString Buffer = FStringOf(Form);
		EXPECT_EQ(FText::ImportFromString(*Buffer, Text), nullptr);
		EXPECT_EQ(Utf8Of(Text.ToString()), "unchanged");
	}
	// White space around every token is taken.
	FText Text;
	const FString Spaced = FStringOf("LOCGEN_FORMAT_ORDERED ( INVTEXT(\"{0}+{1}\") ,\t1 , 2 )");
	ASSERT_NE(FText::ImportFromString(*Spaced, Text), nullptr);
	EXPECT_EQ(Utf8Of(Text.ToString()), "1+2");
}

TEST(OrderedFormatText, ArgumentKindsTakePartInIdentity)
{
	const FTextFormat Pattern = FTextFormat::FromText(FText::FromString(FString(u"{0}")));
	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	const FText Int = FText::Format(Pattern, {FFormatArgumentValue(int64{1})});
	EXPECT_TRUE(FText::IdenticalTo(Int, FText::Format(Pattern, {FFormatArgumentValue(int64{1})}), Histories));
	EXPECT_FALSE(FText::IdenticalTo(Int, FText::Format(Pattern, {FFormatArgumentValue(uint64{1})}), Histories));
	EXPECT_FALSE(FText::IdenticalTo(Int, FText::Format(Pattern, {FFormatArgumentValue(int64{1})}),
									ETextIdenticalModeFlags::CompareInvariantStrings));
}

// Saved and loaded, a formatted text keeps its pattern and arguments and shows its string at once
// (the load marks its history out of date and the archive operator rebuilds it).
TEST(OrderedFormatText, RoundTripsThroughArchives)
{
	const FText Texts[] = {
		FormatOf("{0} of {1}", {FFormatArgumentValue(int64{3}), FFormatArgumentValue(int64{7})}),
		FormatOf("{0}/{1}/{2}/{3}", {FFormatArgumentValue(uint64{UINT64_MAX}), FFormatArgumentValue(0.25f),
									 FFormatArgumentValue(2.5), FFormatArgumentValue(FText::FromString(FString(u"x")))}),
		FText::Format(FTextFormat::FromString(FString(u"<{0}>")), {FFormatArgumentValue(int64{-4})}),
	};
	for (const FText& Original : Texts)
	{
		SCOPED_TRACE(Utf8Of(Original.ToString()));
		FText Saved = Original;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		Writer.SerializeText(Saved);
		ASSERT_FALSE(Writer.IsError());
		FMemoryReader Reader(Bytes);
		Reader.SetCustomVersions(Writer.GetCustomVersions());
		FText Loaded;
		Reader.SerializeText(Loaded);
		ASSERT_FALSE(Reader.IsError());
		EXPECT_EQ(Reader.Tell(), Bytes.Num());
		EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::OrderedFormat);
		EXPECT_EQ(Utf8Of(Loaded.ToString()), Utf8Of(Original.ToString()));
		EXPECT_EQ(FormattedExport(Loaded), FormattedExport(Original));
	}

	// A count no stream could hold fails the load instead of making billions of values.
	FText Saved = Texts[0];
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SerializeText(Saved);
	const int32 CountAt = Bytes.Num() - 2 * 9 - 4; // two Int values of a kind byte and 8 bytes
	Bytes[CountAt] = 0xFF;
	Bytes[CountAt + 1] = 0xFF;
	Bytes[CountAt + 2] = 0xFF;
	Bytes[CountAt + 3] = 0x7F;
	FMemoryReader Reader(Bytes);
	Reader.SetCustomVersions(Writer.GetCustomVersions());
	FText Loaded;
	Reader.SerializeText(Loaded);
	EXPECT_TRUE(Reader.IsError());
}

// Ordered-format texts (every text FText::Format makes) and named-format texts through their
// export forms and archives, and argument-data texts loaded from archives.
#include "Internationalization/Culture.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/TextCustomVersion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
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

// A float or double that is not finite has no number literal the import reads ("%f" writes "inf"
// or "nan"), so a text holding one exports as its display string: reloaded, it shows what it
// showed, where a LOCGEN form would fail to import and lose the whole saved text. A finite
// neighbour keeps its form.
TEST(FormattedTextExport, NonFiniteNumbersExportAsTheirStringAndImportBack)
{
	const double Infinity = std::numeric_limits<double>::infinity();
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	auto Named = [](const char16_t* Name, FFormatArgumentValue Value) {
		FTextHistory_NamedFormat::FArguments Arguments;
		Arguments.Put(FString(Name), std::move(Value));
		FText Text(MakeStrong<TLocalizedTextData<FTextHistory_NamedFormat>>(
					   MakeStrong<FString>(),
					   FTextHistory_NamedFormat(FTextFormat::FromText(FText::FromString(FString(u"<{A}>"))), std::move(Arguments))),
				   0);
		Text.GetData()->GetMutableHistory().MarkOutOfDate();
		return Text;
	};
	auto Number = [](FFormatArgumentValue Value, bool bPercent) {
		FText Text = bPercent ? FText(MakeStrong<TLocalizedTextData<FTextHistory_AsPercent>>(
										  MakeStrong<FString>(), FTextHistory_AsPercent(std::move(Value), nullptr, FCultureRef())),
									  0)
							  : FText(MakeStrong<TLocalizedTextData<FTextHistory_AsNumber>>(
										  MakeStrong<FString>(), FTextHistory_AsNumber(std::move(Value), nullptr, FCultureRef())),
									  0);
		Text.GetData()->GetMutableHistory().MarkOutOfDate();
		return Text;
	};
	const struct
	{
		const char* Name;
		FText Text;
		bool bKeepsItsForm;
	} Cases[] = {
		{"ordered, +inf double", FormatOf("{0}!", {FFormatArgumentValue(Infinity)}), false},
		{"ordered, -inf float beside an int", FormatOf("{0}/{1}", {FFormatArgumentValue(int64{2}), FFormatArgumentValue(-std::numeric_limits<float>::infinity())}), false},
		{"ordered, NaN double", FormatOf("{0}", {FFormatArgumentValue(NaN)}), false},
		{"ordered, NaN inside a nested text", FormatOf("[{0}]", {FFormatArgumentValue(FormatOf("{0}", {FFormatArgumentValue(NaN)}))}), true},
		{"named, -inf double", Named(u"A", FFormatArgumentValue(-Infinity)), false},
		{"number, +inf double", Number(FFormatArgumentValue(Infinity), false), false},
		{"percent, NaN float", Number(FFormatArgumentValue(std::numeric_limits<float>::quiet_NaN()), true), false},
		{"ordered, largest finite double", FormatOf("{0}", {FFormatArgumentValue(std::numeric_limits<double>::max())}), true},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Shown = Utf8Of(Case.Text.ToString());
		const std::string Exported = FormattedExport(Case.Text);
		EXPECT_EQ(Exported.rfind("LOCGEN_", 0) == 0, Case.bKeepsItsForm) << Exported;
		const FString Form = FStringOf(Exported.c_str());
		FText Imported;
		const TCHAR* End = FText::ImportFromString(*Form, Imported);
		ASSERT_NE(End, nullptr) << Exported;
		EXPECT_EQ(*End, 0);
		EXPECT_EQ(Utf8Of(Imported.ToString()), Shown);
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

// Each row: a named form, what it shows and how it exports again (null: it does not import).
TEST(NamedFormatText, ImportsShowsAndExports)
{
	const struct
	{
		const char* Form;
		const char* Shown;
		const char* Exported;
	} Cases[] = {
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}{B}\"), \"A\", 1, \"B\", \"x\")", "1x",
		 "LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}{B}\"), \"A\", 1, \"B\", INVTEXT(\"x\"))"},
		// A name given twice keeps its first place with the second value.
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}-{B}\"), \"A\", 1, \"B\", 2, \"A\", 3)", "3-2",
		 "LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}-{B}\"), \"A\", 3, \"B\", 2)"},
		// Names are exact: {a} finds no A, and the placeholder is echoed.
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{a}{A}\"), \"A\", 5)", "{a}5",
		 "LOCGEN_FORMAT_NAMED(INVTEXT(\"{a}{A}\"), \"A\", 5)"},
		// A name holding a quote or a backslash is written escaped, so the export imports again.
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}\"), \"q\\\"x\\\\y\", 1)", "{A}",
		 "LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}\"), \"q\\\"x\\\\y\", 1)"},
		{"LOCGEN_FORMAT_NAMED ( INVTEXT(\"{N}\") , TEXT(\"N\") , 7 )", "7", "LOCGEN_FORMAT_NAMED(INVTEXT(\"{N}\"), \"N\", 7)"},
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}\"), A, 1)", nullptr, nullptr},
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}\"), \"A\" 1)", nullptr, nullptr},
		{"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}\"), \"A\", 1", nullptr, nullptr},
		{"LOCGEN_FORMAT_NAMED INVTEXT(\"{A}\")", nullptr, nullptr},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Form);
		FText Text = FText::FromString(FString(u"unchanged"));
		const FString Buffer = FStringOf(Case.Form);
		const TCHAR* End = FText::ImportFromString(*Buffer, Text);
		if (!Case.Shown)
		{
			EXPECT_EQ(End, nullptr);
			EXPECT_EQ(Utf8Of(Text.ToString()), "unchanged");
			continue;
		}
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(*End, 0);
		EXPECT_EQ(Text.GetData()->GetHistory().GetType(), ETextHistoryType::NamedFormat);
		EXPECT_EQ(Utf8Of(Text.ToString()), Case.Shown);
		EXPECT_EQ(FormattedExport(Text), Case.Exported);

		// Through an archive: the same entries in the same order, shown at once.
		FText Saved = Text;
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
		EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::NamedFormat);
		EXPECT_EQ(Utf8Of(Loaded.ToString()), Case.Shown);
		EXPECT_EQ(FormattedExport(Loaded), Case.Exported);
	}
}

TEST(NamedFormatText, IdentityFindsEntriesByExactName)
{
	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	const FText Pattern = FText::FromString(FString(u"{A}{B}"));
	auto Named = [&Pattern](std::initializer_list<std::pair<const char16_t*, FFormatArgumentValue>> Entries) {
		FTextHistory_NamedFormat::FArguments Arguments;
		for (const auto& Entry : Entries)
		{
			Arguments.Put(FString(Entry.first), Entry.second);
		}
		FText Text(MakeStrong<TLocalizedTextData<FTextHistory_NamedFormat>>(
					   MakeStrong<FString>(), FTextHistory_NamedFormat(FTextFormat::FromText(Pattern), std::move(Arguments))),
				   0);
		Text.GetData()->GetMutableHistory().MarkOutOfDate();
		return Text;
	};
	const FText Text = Named({{u"A", FFormatArgumentValue(int64{1})}, {u"B", FFormatArgumentValue(int64{2})}});
	EXPECT_EQ(Utf8Of(Text.ToString()), "12");
	const struct
	{
		const char* Name;
		FText Other;
		bool bIdentical;
	} Cases[] = {
		{"TheSameEntries", Named({{u"A", FFormatArgumentValue(int64{1})}, {u"B", FFormatArgumentValue(int64{2})}}), true},
		{"InAnotherOrder", Named({{u"B", FFormatArgumentValue(int64{2})}, {u"A", FFormatArgumentValue(int64{1})}}), true},
		{"ANameInOtherCase", Named({{u"a", FFormatArgumentValue(int64{1})}, {u"B", FFormatArgumentValue(int64{2})}}), false},
		{"AnotherKind", Named({{u"A", FFormatArgumentValue(uint64{1})}, {u"B", FFormatArgumentValue(int64{2})}}), false},
		{"FewerEntries", Named({{u"A", FFormatArgumentValue(int64{1})}}), false},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(FText::IdenticalTo(Text, Case.Other, Histories), Case.bIdentical);
	}
}

namespace
{
// An argument-data text as an archive of FileVersion and text version TextVersion holds it: the
// pattern "{A}|{B}|{C}|{D}|{E}", then the records A Int 7, B Text "x", C Float 1.5, D Gender
// Feminine and E of kind 9 (nothing more). Names are texts before file version 488; before text
// version 5 every record is a text, "a" to "e".
TArray<uint8> ArgumentDataBytes(int32 FileVersion, int32 TextVersion)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetFileVersion(FileVersion);
	uint32 Flags = 0;
	Writer << Flags;
	uint8 HistoryType = 3;
	Writer << HistoryType;
	FText Pattern = FText::MakeLocalized(u"{A}|{B}|{C}|{D}|{E}", u"ArgumentDataTest", u"Pattern");
	Writer.SerializeText(Pattern);
	int32 Count = 5;
	Writer << Count;
	const char* const Names[] = {"A", "B", "C", "D", "E"};
	for (int32 Index = 0; Index < Count; ++Index)
	{
		FString Name = FStringOf(Names[Index]);
		if (FileVersion >= 488)
		{
			SerializeString(Writer, Name);
		}
		else
		{
			FText NameText = FText::MakeLocalized(*Name, u"ArgumentDataTest", *(FString(u"Name") + Name));
			Writer.SerializeText(NameText);
		}
		if (TextVersion < 5)
		{
			FString Lower = Name.ToLower();
			FText Value = FText::MakeLocalized(*Lower, u"ArgumentDataTest", *(FString(u"Value") + Name));
			Writer.SerializeText(Value);
			continue;
		}
		const uint8 Kinds[] = {0, 4, 2, 5, 9};
		uint8 Kind = Kinds[Index];
		Writer << Kind;
		if (Index == 0)
		{
			int32 Value = 7;
			Writer << Value;
		}
		else if (Index == 1)
		{
			FText Value = FText::MakeLocalized(u"x", u"ArgumentDataTest", u"ValueB");
			Writer.SerializeText(Value);
		}
		else if (Index == 2)
		{
			float Value = 1.5f;
			Writer << Value;
		}
		else if (Index == 3)
		{
			uint8 Gender = static_cast<uint8>(ETextGender::Feminine);
			Writer << Gender;
		}
	}
	return Bytes;
}

FText LoadArgumentData(const TArray<uint8>& Bytes, int32 FileVersion, int32 TextVersion, bool& bOutError)
{
	FMemoryReader Reader(Bytes);
	Reader.SetFileVersion(FileVersion);
	Reader.GetCustomVersions().SetVersion(FTextCustomVersion::Key, TextVersion, FInternedName());
	FText Text;
	Reader.SerializeText(Text);
	bOutError = Reader.IsError() || Reader.Tell() != Bytes.Num();
	return Text;
}
} // namespace

// Each row: the versions an argument-data text was stored at and what it shows. Every loaded text
// exports in the named form, imports back as a named-format text showing the same, and saved
// again loads back the same.
TEST(ArgumentDataFormatText, LoadsEachVersionsFormAndExportsAsNamed)
{
	const struct
	{
		int32 FileVersion;
		int32 TextVersion;
		const char* Shown;
	} Cases[] = {
		{488, 5, "7|x|1.5||"},
		{487, 5, "7|x|1.5||"},
		{488, 4, "a|b|c|d|e"},
		{487, 4, "a|b|c|d|e"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.FileVersion) + "/" + std::to_string(Case.TextVersion));
		bool bError = true;
		const FText Loaded = LoadArgumentData(ArgumentDataBytes(Case.FileVersion, Case.TextVersion), Case.FileVersion,
			Case.TextVersion, bError);
		ASSERT_FALSE(bError);
		ASSERT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::ArgumentFormat);
		EXPECT_EQ(Utf8Of(Loaded.ToString()), Case.Shown);
		const auto& History = static_cast<const FTextHistory_ArgumentDataFormat&>(Loaded.GetData()->GetHistory());
		ASSERT_EQ(History.Arguments.Num(), 5);
		EXPECT_EQ(Utf8Of(History.Arguments[4].Name), "E");
		if (Case.TextVersion >= 5)
		{
			EXPECT_EQ(History.Arguments[3].GenderValue, ETextGender::Feminine);
		}

		const std::string Exported = FormattedExport(Loaded);
		EXPECT_EQ(Exported.rfind("LOCGEN_FORMAT_NAMED(", 0), 0u) << Exported;
		const FString Form = FStringOf(Exported.c_str());
		FText Imported;
		ASSERT_NE(FText::ImportFromString(*Form, Imported), nullptr) << Exported;
		EXPECT_EQ(Imported.GetData()->GetHistory().GetType(), ETextHistoryType::NamedFormat);
		EXPECT_EQ(Utf8Of(Imported.ToString()), Case.Shown);

		FText Saved = Loaded;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		Writer.SerializeText(Saved);
		ASSERT_FALSE(Writer.IsError());
		const FText Again = LoadArgumentData(Bytes, 488, 5, bError);
		ASSERT_FALSE(bError);
		EXPECT_EQ(Utf8Of(Again.ToString()), Case.Shown);
		EXPECT_TRUE(FText::IdenticalTo(Again, Loaded, ETextIdenticalModeFlags::CompareHistories));
	}

	// Records are compared by value, in order: the Int 7 and the text "a" differ.
	bool bError = true;
	const FText Typed = LoadArgumentData(ArgumentDataBytes(488, 5), 488, 5, bError);
	const FText Texts = LoadArgumentData(ArgumentDataBytes(488, 4), 488, 4, bError);
	EXPECT_FALSE(FText::IdenticalTo(Typed, Texts, ETextIdenticalModeFlags::CompareHistories));
}

namespace
{
std::u16string UnitsOf(const FString& String)
{
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

// A text without history of Flags with the localised string of (Namespace, Key) and Source, as an
// archive of file version 488 holds it; any Rest follows it.
TArray<uint8> KeyedTextBytes(uint32 Flags, const TCHAR* Namespace, const TCHAR* Key, std::u16string_view Source,
	const std::function<void(FMemoryWriter&)>& Rest = {})
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetFileVersion(488);
	Writer << Flags;
	uint8 HistoryType = 0;
	Writer << HistoryType;
	FString NamespaceString(Namespace);
	FString KeyString(Key);
	FString SourceString(Source.data(), static_cast<int32>(Source.size()));
	SerializeString(Writer, NamespaceString);
	SerializeString(Writer, KeyString);
	SerializeString(Writer, SourceString);
	if (Rest)
	{
		Rest(Writer);
	}
	return Bytes;
}
} // namespace

// What the archive fuzz target found: a culture-invariant pattern text saves as its source string,
// so its key's shared string must show that source when it loads. A source that differed from the
// key's first one only after a zero unit kept showing the first, and the loaded text no longer
// showed what it shows once saved and loaded again.
TEST(ArgumentDataFormatText, PatternOfAKeyShowsItsOwnSourcePastAZeroUnit)
{
	bool bError = true;
	const FText First = LoadArgumentData(
		KeyedTextBytes(0, u"ZeroUnitPattern", u"Pattern", std::u16string_view(u"A\0\0\x07\x02", 5)), 488, 40, bError);
	ASSERT_FALSE(bError);
	EXPECT_EQ(UnitsOf(First.ToString()), std::u16string(u"A\0\0\x07\x02", 5));

	// An argument-data text: the pattern (culture-invariant, same key, "A\0\0{x}\x02"), then x Int 8.
	TArray<uint8> Bytes;
	{
		FMemoryWriter Writer(Bytes);
		uint32 Flags = 0;
		Writer << Flags;
		uint8 HistoryType = 3;
		Writer << HistoryType;
	}
	Bytes.Append(KeyedTextBytes(FText::FlagCultureInvariant, u"ZeroUnitPattern", u"Pattern",
		std::u16string_view(u"A\0\0{x}\x02", 7), [](FMemoryWriter& Writer) {
			int32 Count = 1;
			Writer << Count;
			FString Name(u"x");
			SerializeString(Writer, Name);
			uint8 Kind = static_cast<uint8>(EFormatArgumentType::Int);
			Writer << Kind;
			int32 Value = 8;
			Writer << Value;
		}));
	const FText Loaded = LoadArgumentData(Bytes, 488, 40, bError);
	ASSERT_FALSE(bError);
	const std::u16string Expected(u"A\0\08\x02", 5);
	EXPECT_EQ(UnitsOf(Loaded.ToString()), Expected);

	FText Saved = Loaded;
	TArray<uint8> Again;
	FMemoryWriter Writer(Again);
	Writer.SerializeText(Saved);
	ASSERT_FALSE(Writer.IsError());
	EXPECT_EQ(UnitsOf(LoadArgumentData(Again, 488, 40, bError).ToString()), Expected);
	EXPECT_FALSE(bError);
}

namespace
{
// A generator of a fixed string that writes Payload as its bytes, or fails its archive.
class FTestTextGenerator final : public IDisplayTextGenerator
{
public:
	FTestTextGenerator(uint32 InPayload, bool bInFail)
		: Payload(InPayload)
		, bFail(bInFail)
	{
	}
	FString BuildLocalizedDisplayString() const override { return FString(u"generated"); }
	FString BuildInvariantDisplayString() const override { return FString(u"GENERATED"); }
	FInternedName GetTypeName() const override { return FInternedName::FromWide(u"TestTextGenerator"); }
	void Serialize(FArchive& Archive) override
	{
		Archive << Payload;
		if (bFail)
		{
			Archive.SetError();
		}
	}

	uint32 Payload;
	bool bFail;
};

FText GeneratedText(uint32 Payload, bool bFail)
{
	FTextHistory_TextGenerator History;
	History.Generator = MakeStrong<FTestTextGenerator>(Payload, bFail);
	const FString Shown = History.BuildLocalizedDisplayString();
	return FText(MakeStrong<TLocalizedTextData<FTextHistory_TextGenerator>>(MakeStrong<FString>(Shown), std::move(History)), 0);
}
} // namespace

// A generator's bytes travel under its type name; with no factory registered for that name the
// loaded text drops them, keeps no generator and shows nothing, and what follows still reads.
TEST(TextGeneratorText, BytesTravelUnderTheTypeNameAndAreDroppedWithoutAFactory)
{
	FText Text = GeneratedText(0xA1B2C3D4u, false);
	EXPECT_EQ(Utf8Of(Text.ToString()), "generated");
	EXPECT_EQ(Utf8Of(Text.GetData()->GetHistory().BuildInvariantDisplayString()), "GENERATED");

	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SerializeText(Text);
	FString After(u"after");
	SerializeString(Writer, After);
	ASSERT_FALSE(Writer.IsError());
	const std::string Written(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
	EXPECT_NE(Written.find("TestTextGenerator"), std::string::npos);
	EXPECT_NE(Written.find(std::string("\x04\0\0\0\xD4\xC3\xB2\xA1", 8)), std::string::npos)
		<< "the generator's four bytes as a counted byte array";

	FMemoryReader Reader(Bytes);
	Reader.SetCustomVersions(Writer.GetCustomVersions());
	FText Loaded;
	Reader.SerializeText(Loaded);
	FString ReadAfter;
	SerializeString(Reader, ReadAfter);
	ASSERT_FALSE(Reader.IsError());
	EXPECT_EQ(Utf8Of(ReadAfter), "after");
	ASSERT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::TextGenerator);
	EXPECT_FALSE(static_cast<const FTextHistory_TextGenerator&>(Loaded.GetData()->GetHistory()).Generator);
	EXPECT_TRUE(Loaded.ToString().IsEmpty());

	// An error inside the generator's own archive fails the outer one.
	FText Failing = GeneratedText(1, true);
	TArray<uint8> FailedBytes;
	FMemoryWriter FailingWriter(FailedBytes);
	FailingWriter.SerializeText(Failing);
	EXPECT_TRUE(FailingWriter.IsError());
}

namespace
{
// "pattern: name=shown, ..." per record, arguments in map order.
std::vector<std::string> FormatDataOf(const FText& Text)
{
	TArray<FHistoricTextFormatData> Data;
	Text.GetData()->GetHistory().GetFormatData(Text, Data);
	std::vector<std::string> Out;
	for (const FHistoricTextFormatData& Record : Data)
	{
		std::string Line = Utf8Of(Record.Text.ToString()) + ":";
		for (const auto& Entry : Record.Arguments)
		{
			Line += " " + Utf8Of(Entry.Key) + "=";
			Line += Entry.Value.GetType() == EFormatArgumentType::Text ? Utf8Of(Entry.Value.GetTextValue().ToString())
																		: std::to_string(static_cast<int>(Entry.Value.GetType()));
		}
		Out.push_back(Line);
	}
	return Out;
}
} // namespace

// Nested formats report the innermost first; ordered arguments go under their positions, argument
// records under their names (a record of an unknown kind as the empty text); texts that are not
// formats report nothing.
TEST(FormattedText, FormatDataListsEveryFormatInside)
{
	const FText Inner = FormatOf("{0}!", {FFormatArgumentValue(int64{2})});
	const FText Outer = FormatOf("[{0}|{1}]", {FFormatArgumentValue(Inner), FFormatArgumentValue(1.5f)});
	EXPECT_EQ(FormatDataOf(Outer), (std::vector<std::string>{"2!: 0=0", "[2!|1.5]: 0=2! 1=2"}));

	FText Named;
	const FString Form(u"LOCGEN_FORMAT_NAMED(INVTEXT(\"{A}{B}\"), \"A\", 1, \"B\", LOCGEN_FORMAT_ORDERED(INVTEXT(\"<{0}>\"), 3))");
	ASSERT_NE(FText::ImportFromString(*Form, Named), nullptr);
	EXPECT_EQ(FormatDataOf(Named), (std::vector<std::string>{"<3>: 0=0", "1<3>: A=0 B=<3>"}));

	bool bError = true;
	const FText Loaded = LoadArgumentData(ArgumentDataBytes(488, 5), 488, 5, bError);
	ASSERT_FALSE(bError);
	EXPECT_EQ(FormatDataOf(Loaded), (std::vector<std::string>{"7|x|1.5||: A=0 B=x C=2 D=5 E="}));

	EXPECT_TRUE(FormatDataOf(FText::FromString(FString(u"plain"))).empty());
}

/*
 * Follows a text's record from creation through loading, sharing, saving and release, then the
 * export form that writes a text as source code and reads it back. Archive tests feed hand-written
 * bytes to FMemoryReader: four bytes of flags, one byte of history type, then what that type
 * needs. Export tests pair ExportToString with ImportFromString, which returns the place where
 * reading stopped, or null. Localized texts meet in the one FTextLocalizationManager, so an import
 * with a known key and source ends at the string already registered there.
 */
#include "Internationalization/Text.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include "Serialization/ArchiveTestBytes.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Takes ints so that a byte list can mix numbers, hex values and characters such as 'G'; each is
// cut to one byte.
TArray<uint8> MakeBytes(const std::vector<int>& Values)
{
	TArray<uint8> Bytes;
	for (int Value : Values)
	{
		Bytes.Add(static_cast<uint8>(Value));
	}
	return Bytes;
}

// Flags 0, then history type 12 with an empty generator type name.
const std::vector<int> GeneratedTextBytes = {0, 0, 0, 0, 12, 0, 0, 0, 0};
// Flags 0, then history type 3: an empty pattern text (flags 0, no history, no string) and no
// arguments.
const std::vector<int> NamedFormatBytes = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};

// Loads one text from the given bytes. Bytes is a named local because the reader works on it until
// the text is read. The text is returned on an error too, so callers look at bOutError first.
FText LoadText(const std::vector<int>& Values, bool& bOutError)
{
	const TArray<uint8> Bytes = MakeBytes(Values);
	FMemoryReader Reader(Bytes);
	FText Text;
	Reader.SerializeText(Text);
	bOutError = Reader.IsError();
	return Text;
}

TEST(TextHistoryRecord, NewRecordHasNoDisplayStringYet)
{
	for (ETextHistoryType Type : {ETextHistoryType::ArgumentFormat, ETextHistoryType::TextGenerator,
								  ETextHistoryType::AsNumber, ETextHistoryType::AsPercent, ETextHistoryType::AsCurrency,
								  ETextHistoryType::AsDate, ETextHistoryType::AsTime, ETextHistoryType::AsDateTime})
	{
		const TStrongPtr<ITextData> Data = MakeTextData(Type);
		ASSERT_TRUE(Data);
		EXPECT_TRUE(Data->OwnsDisplayString());
		EXPECT_TRUE(Data->GetDisplayString().IsEmpty());
		// Nothing is allocated for the string yet, but GetDisplayString above still answers with
		// an empty one.
		EXPECT_FALSE(Data->GetDisplayStringRef());
		EXPECT_EQ(Data->GetLocalRevision(), 0);
		// A new record starts at the manager's current revision, whereas a loaded one starts at 0.
		EXPECT_EQ(Data->GetHistoryRevision(), FTextLocalizationManager::Get()->GetGlobalRevision());
		EXPECT_EQ(&Data->GetHistory(), &Data->GetMutableHistory());
		EXPECT_EQ(Data->GetHistory().GetType(), Type);
	}
	// None is the one type here without a record, so the result is null and must be tested before
	// use.
	EXPECT_FALSE(MakeTextData(ETextHistoryType::None));
}

TEST(TextHistoryRecord, ArgumentDataHistoryStartsWithAnEmptyPattern)
{
	FTextHistory_ArgumentDataFormat History;
	EXPECT_TRUE(History.BuildLocalizedDisplayString().IsEmpty());
	EXPECT_TRUE(History.Arguments.IsEmpty());
}

TEST(TextHistoryRecord, LoadedTextKeepsTheEmptySharedDisplayString)
{
	for (const std::vector<int>* Bytes : {&GeneratedTextBytes, &NamedFormatBytes})
	{
		// Starts as the opposite of what is expected, so an untouched flag fails the check.
		bool bError = true;
		const FText Text = LoadText(*Bytes, bError);
		EXPECT_FALSE(bError);
		const TStrongPtr<ITextData>& Data = Text.GetData();
		ASSERT_TRUE(Data);
		// Unlike a newly made record, a loaded one already holds a string, though an empty one.
		ASSERT_TRUE(Data->GetDisplayStringRef());
		EXPECT_TRUE(Data->GetDisplayString().IsEmpty());
		EXPECT_EQ(Data->GetHistoryRevision(), 0);
		EXPECT_EQ(Data->GetLocalRevision(), 0); // the manager never registered that string
		EXPECT_EQ(Text.ToString().Len(), 0);
		EXPECT_EQ(Text.GetGlobalHistoryRevision(), 0);
		EXPECT_EQ(Text.GetFlags(), 0u);
	}
}

TEST(TextHistoryRecord, DisplayStringRefSharesTheString)
{
	bool bError = true;
	const FText Text = LoadText(GeneratedTextBytes, bError);
	ASSERT_TRUE(Text.GetData());
	// Read through a reference to the record's own pointer, so asking for the count does not raise
	// it.
	const int32 Before = Text.GetData()->GetMutableDisplayStringRef().GetStrongRefCount();
	{
		// Shared is the one extra holder, hence Before + 1. It points at the record's string
		// itself, so the assignment below changes what the text shows. The block ends its hold
		// before the last count.
		const TStrongPtr<FString> Shared = Text.GetData()->GetDisplayStringRef();
		EXPECT_EQ(Shared.Get(), &Text.GetData()->GetDisplayString());
		EXPECT_EQ(Shared.GetStrongRefCount(), Before + 1);
		*Shared = FString(QNV_TEXT("built"));
	}
	const FText Copy = Text; // copies share the record
	EXPECT_EQ(Copy.GetData().Get(), Text.GetData().Get());
	EXPECT_EQ(Copy.ToString(), FString(QNV_TEXT("built")));
	// Copy is still alive here, yet the count is back at Before: a copy holds the record, not the
	// string.
	EXPECT_EQ(Text.GetData()->GetMutableDisplayStringRef().GetStrongRefCount(), Before);
}

struct FRefusedCase
{
	const char* Name;
	std::vector<int> Bytes;
};

TEST(TextHistoryRecord, TextsTheCoreCannotHoldFailTheArchive)
{
	// Rows begin like the loadable lists above and go wrong later. The generator's name has length
	// 2, counting G and its closing zero, so it is not the empty name that loads. The last row
	// ends after one of the four length bytes.
	const FRefusedCase Cases[] = {
		{"named arguments with values", {0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0}},
		{"generator of a named type", {0, 0, 0, 0, 12, 2, 0, 0, 0, 'G', 0}},
		{"other history type", {0, 0, 0, 0, 7, 0, 0, 0, 0}},
		{"truncated number", {0, 0, 0, 0, 5, 0, 1, 0}},
		{"history of the next issue", {0, 0, 0, 0, 1, 0, 0, 0, 0}},
		{"truncated", {0, 0, 0, 0, 12, 0}},
	};
	for (const FRefusedCase& Case : Cases)
	{
		// Starts false, so only a reader that reports the error passes.
		bool bError = false;
		(void)LoadText(Case.Bytes, bError);
		EXPECT_TRUE(bError) << Case.Name;
	}
}

TEST(TextHistoryRecord, ReleasingTheLastTextFreesStringAndBlock)
{
	FTrackingAllocator::Install();
	const TArray<uint8> Bytes = MakeBytes(GeneratedTextBytes);
	FMemoryReader Reader(Bytes);
	(void)FTextLocalizationManager::Get();
	(void)FText::GetEmpty();
	// The bytes, the reader, the manager and the shared empty text are made before counting
	// starts. Made later, their allocations would be counted with the two that loading needs.
	FScopedAllocationCounter Counter;
	{
		// The inner block destroys the text before the releases are compared.
		FText Text;
		Reader.SerializeText(Text);
		ASSERT_FALSE(Reader.IsError());
		EXPECT_EQ(Counter.NumAllocations(), 2u); // the record's block and the display string's
	}
	EXPECT_EQ(Counter.NumReleases(), Counter.NumAllocations());
}

TEST(TextHistoryRecord, SavingALoadedEmptyTextWritesNoHistory)
{
	bool bError = true;
	FText Text = LoadText(NamedFormatBytes, bError);
	TArray<uint8> Out;
	FMemoryWriter Writer(Out);
	Writer.SerializeText(Text);
	// The 18 bytes read become 9: flags, 0xFF for no history, and no string. What decides is that
	// the text shows nothing, not that its record has a history.
	EXPECT_EQ(ToVector(Out), (std::vector<int>{0, 0, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(TextHistoryRecord, SavingATextWithAHistoryWritesItsData)
{
	bool bError = true;
	FText Text = LoadText(NamedFormatBytes, bError);
	ASSERT_FALSE(bError); // the text must not be the shared empty one before its string is changed
	*Text.GetData()->GetDisplayStringRef() = FString(QNV_TEXT("x"));
	TArray<uint8> Out;
	FMemoryWriter Writer(Out);
	Writer.SerializeText(Text);
	EXPECT_FALSE(Writer.IsError());
	// With x shown, the history is written and the bytes equal those loaded. The x is not among
	// them: it belongs to the display string, which this history does not save.
	EXPECT_EQ(ToVector(Out), NamedFormatBytes);
}

std::u16string ExportOf(const FText& Text)
{
	FString Out;
	Text.ExportToString(Out);
	return std::u16string(*Out, static_cast<size_t>(Out.Len()));
}

std::u16string ShownText(const FText& Text)
{
	return std::u16string(*Text.ToString(), static_cast<size_t>(Text.ToString().Len()));
}

TEST(TextExport, LocalizedAndInvariantTextsExportAndImportBack)
{
	const FText Name = FText::MakeLocalized(u"Invariant Language (Invariant Country)", u"Internationalization",
											u"InvariantCultureDisplayName");
	const std::u16string Exported = ExportOf(Name);
	EXPECT_TRUE(Exported
				== u"NSLOCTEXT(\"Internationalization\", \"InvariantCultureDisplayName\", \"Invariant Language (Invariant Country)\")");
	FText Imported;
	const TCHAR* End = FText::ImportFromString(Exported.c_str(), Imported);
	// Has to stop the test on null, because the next line reads through the pointer.
	ASSERT_NE(End, nullptr);
	// A zero unit at the end shows that the whole form was read.
	EXPECT_EQ(*End, 0);
	EXPECT_TRUE(ShownText(Imported) == u"Invariant Language (Invariant Country)");
	// The same pointer, not just equal text: the key leads back to the registered string.
	EXPECT_EQ(Imported.GetData()->GetDisplayStringRef().Get(), Name.GetData()->GetDisplayStringRef().Get());

	EXPECT_TRUE(ExportOf(FText::FromString(FString(u"None"))) == u"INVTEXT(\"None\")");
	// Quote, backslash and newline are each written as a backslash and one more unit.
	EXPECT_TRUE(ExportOf(FText::FromString(FString(u"a\"b\\c\n"))) == u"INVTEXT(\"a\\\"b\\\\c\\n\")");
}

// Each row: an export form, whether it imports, what the text shows and its flags.
TEST(TextExport, ImportForms)
{
	const struct
	{
		// Spaces and a TEXT wrapper are allowed around a literal. Nested transforms work from the
		// inside out: MiX becomes MIX, then mix. Upper case leaves the accented letter as it is. A
		// missing argument, quote or closing bracket refuses the form.
		const char16_t* Form;
		bool bImports;
		const char16_t* Shown;
		// A bare quoted string is also marked FlagFromString, which INVTEXT does not set.
		uint32 Flags;
	} Cases[] = {
		{u"INVTEXT(\"x\")", true, u"x", FText::FlagCultureInvariant},
		{u"INVTEXT ( TEXT(\"y\") )", true, u"y", FText::FlagCultureInvariant},
		{u"INVTEXT(\"\")", true, u"", FText::FlagCultureInvariant},
		{u"\"bare\"", true, u"bare", FText::FlagFromString | FText::FlagCultureInvariant},
		{u"NSLOCTEXT(\"Ns [Pkg]\", \"ImportKey\", \"Src\")", true, u"Src", 0},
		{u"LOCTEXT(\"LocKey\", \"Loc\")", true, u"Loc", 0},
		{u"LOCGEN_TOUPPER(INVTEXT(\"word \u00e9\"))", true, u"WORD \u00e9", 0},
		{u"LOCGEN_TOLOWER(LOCGEN_TOUPPER(\"MiX\"))", true, u"mix", 0},
		{u"", false, u"", 0},
		{u"NSLOCTEXT(\"Ns\", \"Key\")", false, u"", 0},
		{u"LOCGEN_TOUPPER(INVTEXT(\"x\")", false, u"", 0},
		{u"LOCGEN_NUMBER(1, \"\")", true, u"1", 0},
		{u"LOCGEN_DATE(0, EDateTimeStyle::Short, \"\", \"\")", false, u"", 0},
		{u"INVTEXT(x)", false, u"", 0},
		{u"plain", false, u"", 0},
	};
	for (const auto& Case : Cases)
	{
		// A recognisable value, so the refused rows can show that a failed import leaves the text
		// untouched.
		FText Text = FText::FromString(FString(u"unchanged"));
		const TCHAR* End = FText::ImportFromString(Case.Form, Text);
		EXPECT_EQ(End != nullptr, Case.bImports) << ShownText(FText::FromString(FString(Case.Form))).size();
		if (Case.bImports)
		{
			EXPECT_TRUE(ShownText(Text) == Case.Shown) << ShownText(Text).size();
			EXPECT_EQ(Text.GetFlags(), Case.Flags);
		}
		else
		{
			EXPECT_TRUE(ShownText(Text) == u"unchanged");
		}
	}
	// The namespace lost its package part.
	FTextId Id;
	FText Stripped;
	ASSERT_NE(FText::ImportFromString(u"NSLOCTEXT(\"Ns [Pkg]\", \"ImportKey\", \"Src\")", Stripped), nullptr);
	// The lookup goes by the address of the display string, not by its content.
	ASSERT_TRUE(FTextLocalizationManager::Get()->FindIdentity(Stripped.GetData()->GetDisplayStringRef().Get(), Id));
	EXPECT_TRUE(std::u16string(Id.Namespace.GetChars()) == u"Ns");
}

TEST(TextExport, EmptyKeyGetsAFreshKeyEachImport)
{
	FText First;
	FText Second;
	ASSERT_NE(FText::ImportFromString(u"NSLOCTEXT(\"Fresh\", \"\", \"Same\")", First), nullptr);
	ASSERT_NE(FText::ImportFromString(u"NSLOCTEXT(\"Fresh\", \"\", \"Same\")", Second), nullptr);
	// Both texts are alive here, so different addresses do mean two strings. Equal namespace and
	// source do not join them when the key is empty.
	EXPECT_NE(First.GetData()->GetDisplayStringRef().Get(), Second.GetData()->GetDisplayStringRef().Get());
	EXPECT_TRUE(ShownText(First) == u"Same");
}

// A crafted form nesting texts past the bound fails instead of exhausting the stack; so does an
// archive holding transforms nested as deep.
TEST(TextExport, NestingPastTheBoundFails)
{
	std::u16string Deep;
	for (int32 Level = 0; Level < 10000; ++Level)
	{
		Deep += u"LOCGEN_TOUPPER(";
	}
	FText Text;
	EXPECT_EQ(FText::ImportFromString(Deep.c_str(), Text), nullptr);

	// INVTEXT is itself the first level, so the loop starts at 1 and ends with exactly
	// MaxNestingDepth levels. With a bound of 3 it would add two transforms.
	std::u16string Allowed = u"INVTEXT(\"a\")";
	for (int32 Level = 1; Level < FText::MaxNestingDepth; ++Level)
	{
		Allowed = u"LOCGEN_TOUPPER(" + Allowed + u")";
	}
	ASSERT_NE(FText::ImportFromString(Allowed.c_str(), Text), nullptr);
	EXPECT_TRUE(ShownText(Text) == u"A");
	// One wrapper more than the form just accepted is refused, which fixes the bound from both
	// sides.
	EXPECT_EQ(FText::ImportFromString((u"LOCGEN_TOUPPER(" + Allowed + u")").c_str(), Text), nullptr);

	std::vector<int> Bytes;
	for (int32 Level = 0; Level < 100000; ++Level)
	{
		// Each group is the flags and history type of one text, and the next group is read as the
		// text nested in it.
		Bytes.insert(Bytes.end(), {0, 0, 0, 0, 10});
	}
	bool bError = false;
	(void)LoadText(Bytes, bError);
	EXPECT_TRUE(bError);
}

TEST(TextExport, TransformRoundTripsThroughAnArchive)
{
	FText Source = FText::MakeLocalized(u"Mixed Case", u"TextTests", u"Transform");
	FText Upper(MakeStrong<TLocalizedTextData<FTextHistory_Transform>>(
					MakeStrong<FString>(), FTextHistory_Transform(Source, FTextHistory_Transform::ETransformType::ToUpper)),
				0);
	// The record was made with an empty string. Marking the history makes ToString build the
	// string from the source text.
	Upper.GetData()->GetMutableHistory().MarkOutOfDate();
	EXPECT_TRUE(ShownText(Upper) == u"MIXED CASE");
	// The source is exported with its own key inside the transform, so the form keeps its identity
	// and not just the upper case result.
	EXPECT_TRUE(ExportOf(Upper) == u"LOCGEN_TOUPPER(NSLOCTEXT(\"TextTests\", \"Transform\", \"Mixed Case\"))");
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SerializeText(Upper);
	ASSERT_FALSE(Writer.IsError());
	FMemoryReader Reader(Bytes);
	FText Loaded;
	Reader.SerializeText(Loaded);
	ASSERT_FALSE(Reader.IsError());
	// The result is built again from the loaded history.
	EXPECT_TRUE(ShownText(Loaded) == u"MIXED CASE");
	EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::Transform);
}
} // namespace

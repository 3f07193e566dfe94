/*
 * Checks the tagged value that holds one format argument: a signed or unsigned integer, float,
 * double, text or gender. Values go through the export form and back, through a memory archive,
 * and through copies, moves and assignments between kinds, where the text's reference count shows
 * who still holds it. The last test pins down what makes two texts or two values identical, which
 * the other tests rely on when they choose comparison flags. Each test builds its own values, so
 * they can run in any order.
 */
#include "Internationalization/FormatArgumentValue.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/BinaryArchiveFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace
{
std::u16string ArgumentUnits(const FString& String)
{
	// Passing the length keeps units after an embedded zero, which a copy from the bare pointer
	// would cut off.
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

std::u16string ArgumentExportOf(const FFormatArgumentValue& Value)
{
	FString Out;
	WriteArgumentValue(Value, Out);
	return ArgumentUnits(Out);
}

// Each row: an export form, how much of it reads, and the value's kind and text.
TEST(FormatArgumentExport, ReadsEachKind)
{
	// Read counts the units consumed, so "-7, rest" gives 2 and leaves the comma for the caller.
	// Rewritten is the normalised export: "+12)" reads 3 units and comes back as "12", and a bare
	// quoted literal comes back inside INVTEXT. In rows with -1, Type and Rewritten are not looked
	// at.
	const struct
	{
		const char16_t* Form;
		int32 Read; // -1: does not read
		EFormatArgumentType Type;
		const char16_t* Rewritten;
	} Cases[] = {
		{u"1.5f", 4, EFormatArgumentType::Float, u"1.500000f"},
		{u"7u", 2, EFormatArgumentType::UInt, u"7u"},
		{u"7", 1, EFormatArgumentType::Int, u"7"},
		{u"-7, rest", 2, EFormatArgumentType::Int, u"-7"},
		{u"7.0", 3, EFormatArgumentType::Double, u"7.000000"},
		{u"+12)", 3, EFormatArgumentType::Int, u"12"},
		{u"ETextGender::feminine", 21, EFormatArgumentType::Gender, u"ETextGender::Feminine"},
		{u"ETextGender::Neuter)", 19, EFormatArgumentType::Gender, u"ETextGender::Neuter"},
		{u"INVTEXT(\"t\")", 12, EFormatArgumentType::Text, u"INVTEXT(\"t\")"},
		{u"\"lit\"", 5, EFormatArgumentType::Text, u"INVTEXT(\"lit\")"},
		{u"-9223372036854775808", 20, EFormatArgumentType::Int, u"-9223372036854775808"},
		{u"18446744073709551615u", 21, EFormatArgumentType::UInt, u"18446744073709551615u"},
		// Beyond what the kind holds: no wrapped value.
		{u"9223372036854775808", -1, EFormatArgumentType::Int, u""},
		{u"18446744073709551616u", -1, EFormatArgumentType::UInt, u""},
		{u"-1u", -1, EFormatArgumentType::UInt, u""},
		{u"ETextGender::Other", -1, EFormatArgumentType::Int, u""},
		{u"1f2", -1, EFormatArgumentType::Int, u""},
		{u"", -1, EFormatArgumentType::Int, u""},
	};
	for (const auto& Case : Cases)
	{
		// Narrowing unit by unit is enough here because the forms are plain ASCII.
		SCOPED_TRACE(std::string(Case.Form, Case.Form + std::char_traits<char16_t>::length(Case.Form)));
		// The 42 is a marker: a read that fails must return null and leave both the kind and the
		// number as they were.
		FFormatArgumentValue Value(int64{42});
		const TCHAR* End = ReadArgumentValue(Case.Form, Value);
		if (Case.Read < 0)
		{
			EXPECT_EQ(End, nullptr);
			EXPECT_EQ(Value.GetType(), EFormatArgumentType::Int);
			EXPECT_EQ(Value.GetIntValue(), 42);
			continue;
		}
		// This has to stop the test, since the subtraction below needs a real end pointer.
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(End - Case.Form, Case.Read);
		EXPECT_EQ(Value.GetType(), Case.Type);
		EXPECT_EQ(ArgumentExportOf(Value), Case.Rewritten);
	}
	// A gender outside the named ones still exports, as a marked placeholder.
	EXPECT_EQ(ArgumentExportOf(FFormatArgumentValue(static_cast<ETextGender>(7))), u"ETextGender::<Unknown ETextGender>");
}

TEST(FormatArgumentExport, ValuesRoundTripThroughAnArchive)
{
	// Values that a narrower path would damage: the two integers sit at the limits of 64 bits, and
	// 3.0e300 is too large for a float.
	const FFormatArgumentValue Values[] = {
		FFormatArgumentValue(int64{INT64_MIN}), FFormatArgumentValue(uint64{UINT64_MAX}), FFormatArgumentValue(-1.25f),
		FFormatArgumentValue(3.0e300), FFormatArgumentValue(FText::FromString(FString(u"text"))),
	};
	for (const FFormatArgumentValue& Value : Values)
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		FBinaryArchiveFormatter WriteFormatter(Writer);
		// Serialize both reads and writes its value, so it runs on a mutable copy of the const
		// row.
		FFormatArgumentValue Saved = Value;
		Saved.Serialize(WriteFormatter);
		ASSERT_FALSE(Writer.IsError());
		FMemoryReader Reader(Bytes);
		FBinaryArchiveFormatter ReadFormatter(Reader);
		FFormatArgumentValue Loaded;
		Loaded.Serialize(ReadFormatter);
		ASSERT_FALSE(Reader.IsError());
		// The loaded text has data of its own, so under None it would not match; this flag
		// compares the strings instead.
		EXPECT_TRUE(Loaded.IdenticalTo(Value, ETextIdenticalModeFlags::CompareInvariantStrings))
			<< "kind " << static_cast<int>(Value.GetType());
	}
	// The archive form carries a gender's kind only.
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	FBinaryArchiveFormatter Formatter(Writer);
	FFormatArgumentValue Neuter(ETextGender::Neuter);
	Neuter.Serialize(Formatter);
	EXPECT_EQ(Bytes.Num(), 1);
}

// Every kind copied, moved and assigned over every kind (a text over a number, a number over a
// text, ...): the result holds exactly the source's kind and value, a copy shares the source
// text's data once more, and every text data is released exactly once (the sanitizers see any
// text left alive or released twice). A number reads as the empty text.
TEST(FormatArgumentValue, CopiesMovesAndAssignmentsAcrossKindsKeepTheSourceValue)
{
	const FText Shared = FText::FromString(FString(u"shared"));
	// Kind is this test's own index, not the enum's value. Kind 4 copies Shared, so each such
	// value adds one reference; the checks on Source below depend on that 4.
	const auto Make = [&Shared](int32 Kind)
	{
		switch (Kind)
		{
		case 0: return FFormatArgumentValue(int64{-5});
		case 1: return FFormatArgumentValue(uint64{7});
		case 2: return FFormatArgumentValue(1.5f);
		case 3: return FFormatArgumentValue(2.25);
		case 4: return FFormatArgumentValue(Shared);
		default: return FFormatArgumentValue(ETextGender::Feminine);
		}
	};
	constexpr int32 KindCount = 6;
	const ETextIdenticalModeFlags None = ETextIdenticalModeFlags::None;
	// Taken as a baseline, so the checks count only the references added from here on.
	const int32 SharedCount = Shared.GetData().GetStrongRefCount();
	for (int32 Target = 0; Target < KindCount; ++Target)
	{
		for (int32 Source = 0; Source < KindCount; ++Source)
		{
			const FFormatArgumentValue Expected = Make(Source);
			FFormatArgumentValue CopyTarget = Make(Target);
			// The sources die with the next block, so the targets must hold their own share, and
			// no source is left to add to the count.
			FFormatArgumentValue MoveTarget = Make(Target);
			{
				const FFormatArgumentValue CopySource = Make(Source);
				CopyTarget = CopySource;
				FFormatArgumentValue MoveSource = Make(Source);
				MoveTarget = std::move(MoveSource);
			}
			const FFormatArgumentValue Copied(CopyTarget);
			// Had this move only copied, MoveTarget would keep a reference and the count below
			// would be 5 above the baseline, not 4.
			FFormatArgumentValue Moved(std::move(MoveTarget));
			// The as_const calls give the three pointers one type, which the braced list needs.
			for (const FFormatArgumentValue* Value : {&std::as_const(CopyTarget), &Copied, &std::as_const(Moved)})
			{
				EXPECT_EQ(Value->GetType(), Expected.GetType()) << Target << " <- " << Source;
				EXPECT_TRUE(Value->IdenticalTo(Expected, None)) << Target << " <- " << Source;
			}
			// Expected, CopyTarget, Copied and Moved hold the text beside Shared itself.
			EXPECT_EQ(Shared.GetData().GetStrongRefCount(), SharedCount + (Source == 4 ? 4 : 0)) << Target << " <- " << Source;
			if (Source != 4)
			{
				// Comparing pointers shows that a non-text value hands out the shared empty text's
				// data, not just an equal empty string.
				EXPECT_EQ(Copied.GetTextValue().GetData().Get(), FText::GetEmpty().GetData().Get());
				EXPECT_TRUE(Copied.GetTextValue().ToString().IsEmpty());
			}
		}
	}
	EXPECT_EQ(Shared.GetData().GetStrongRefCount(), SharedCount);
	FFormatArgumentValue Self(Shared);
	const FFormatArgumentValue& Alias = Self;
	// Assigning a value to itself must neither drop its text nor count it twice: Self still
	// accounts for exactly one reference.
	Self = Alias;
	EXPECT_TRUE(Self.IdenticalTo(FFormatArgumentValue(Shared), None));
	EXPECT_EQ(Shared.GetData().GetStrongRefCount(), SharedCount + 1);
}

// Loading replaces whatever kind the value held: a text over a number and a number over a text.
TEST(FormatArgumentValue, LoadingReplacesTheKindTheValueHeld)
{
	const FText Text = FText::FromString(FString(u"loaded"));
	const FFormatArgumentValue Cases[][2] = {
		{FFormatArgumentValue(int64{3}), FFormatArgumentValue(Text)},
		{FFormatArgumentValue(Text), FFormatArgumentValue(2.5)},
		{FFormatArgumentValue(Text), FFormatArgumentValue(FText::FromString(FString(u"other")))},
	};
	for (const auto& [Before, Saved] : Cases)
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		FBinaryArchiveFormatter WriteFormatter(Writer);
		FFormatArgumentValue ToSave = Saved;
		ToSave.Serialize(WriteFormatter);
		FMemoryReader Reader(Bytes);
		FBinaryArchiveFormatter ReadFormatter(Reader);
		// Starting from Before rather than a default value is what makes the load replace a held
		// text or number.
		FFormatArgumentValue Loaded = Before;
		Loaded.Serialize(ReadFormatter);
		ASSERT_FALSE(Reader.IsError());
		EXPECT_EQ(Loaded.GetType(), Saved.GetType());
		EXPECT_TRUE(Loaded.IdenticalTo(Saved, ETextIdenticalModeFlags::CompareInvariantStrings));
	}
}

TEST(TextIdentity, FlagsWidenWhatCountsAsIdentical)
{
	const FText Plain = FText::FromString(FString(u"same"));
	const FText OtherPlain = FText::FromString(FString(u"same"));
	const FText Localized = FText::MakeLocalized(u"same", u"TextTests", u"Identity");
	const FText SameKey = FText::MakeLocalized(u"same", u"TextTests", u"Identity");
	// Each call makes new data with its own empty display string, so two results share neither
	// data nor a key.
	auto Upper = [](const FText& Source)
	{
		return FText(MakeStrong<TLocalizedTextData<FTextHistory_Transform>>(
						 MakeStrong<FString>(), FTextHistory_Transform(Source, FTextHistory_Transform::ETransformType::ToUpper)),
					 0);
	};
	const ETextIdenticalModeFlags None = ETextIdenticalModeFlags::None;
	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	const ETextIdenticalModeFlags Invariant = ETextIdenticalModeFlags::CompareInvariantStrings;

	EXPECT_TRUE(FText::IdenticalTo(Plain, Plain, None));
	// Made separately, yet identical without flags, because namespace, key and source agree.
	EXPECT_TRUE(FText::IdenticalTo(Localized, SameKey, None));
	EXPECT_FALSE(FText::IdenticalTo(Plain, OtherPlain, None));
	EXPECT_TRUE(FText::IdenticalTo(Plain, OtherPlain, Invariant));
	// Both show "same", but this flag does not tie a keyed text to a plain one.
	EXPECT_FALSE(FText::IdenticalTo(Plain, Localized, Invariant));
	EXPECT_FALSE(FText::IdenticalTo(Plain, FText::FromString(FString(u"Same")), Invariant));
	// Two transforms of one text: only their histories tie them.
	EXPECT_FALSE(FText::IdenticalTo(Upper(Localized), Upper(Localized), None));
	EXPECT_TRUE(FText::IdenticalTo(Upper(Localized), Upper(Localized), Histories));
	EXPECT_FALSE(FText::IdenticalTo(Upper(Plain), Upper(OtherPlain), Histories));
	// The flags also apply to the transforms' source texts: Histories reaches Plain and
	// OtherPlain, and those two match only with Invariant, so neither flag is enough alone.
	EXPECT_TRUE(FText::IdenticalTo(Upper(Plain), Upper(OtherPlain), Histories | Invariant));
	// Source histories are identical to nothing.
	EXPECT_FALSE(FText::IdenticalTo(Localized, FText::MakeLocalized(u"same", u"TextTests", u"Identity2"), Histories));

	// Doubles compare as numbers, not as bits: the two zeros are equal, while a NaN differs even
	// from another NaN.
	EXPECT_TRUE(FFormatArgumentValue(0.0).IdenticalTo(FFormatArgumentValue(-0.0), None));
	EXPECT_FALSE(FFormatArgumentValue(std::nan("")).IdenticalTo(FFormatArgumentValue(std::nan("")), None));
	// The kind counts before the number, so a signed 1 and an unsigned 1 differ.
	EXPECT_FALSE(FFormatArgumentValue(int64{1}).IdenticalTo(FFormatArgumentValue(uint64{1}), None));
	EXPECT_TRUE(FFormatArgumentValue(ETextGender::Feminine).IdenticalTo(FFormatArgumentValue(ETextGender::Feminine), None));
}
} // namespace

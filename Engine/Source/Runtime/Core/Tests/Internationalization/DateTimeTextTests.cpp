// Texts made from a point in time: what they show, how they export, import and round-trip through
// archives.
#include "Internationalization/Culture.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextHistoryDateTime.h"
#include "Misc/CalendarTime.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/TextCustomVersion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// 2020-03-04 12:05:06.
constexpr int64 DateTextMarch4th = 637189203060000000;

std::string DateTextShown(const FText& Text)
{
	return Utf8Of(Text.ToString());
}

std::string DateTextExported(const FText& Text)
{
	FString Out;
	Text.ExportToString(Out);
	return Utf8Of(Out);
}

// A text as callers make one: its history out of date, so that the first read builds it.
template <typename THistory, typename... TArgs>
FText MakeTimeText(TArgs&&... Args)
{
	FText Text(MakeStrong<TLocalizedTextData<THistory>>(MakeStrong<FString>(), THistory(std::forward<TArgs>(Args)...)), 0);
	Text.GetData()->GetMutableHistory().MarkOutOfDate();
	return Text;
}

FCultureRef DateTextInvariantCulture()
{
	return FCultureRegistry::Get()->GetInvariantCulture();
}
} // namespace

// Each row: a text, what it shows and its export form, which imports back to an identical text
// that shows the same at once and exports the same again.
TEST(DateTimeText, ShowsExportsAndImportsBack)
{
	ASSERT_EQ(FCalendarTime(2020, 3, 4, 12, 5, 6).GetTicks(), DateTextMarch4th);
	const FString Local(LocalTimeZoneName());
	const struct
	{
		FText Text;
		const char* Shown;
		const char* Exported;
	} Cases[] = {
		{MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Default, Local, FCultureRef()), "2020.03.04",
		 "LOCGEN_DATE_LOCAL(637189203060000000, EDateTimeStyle::Default, \"\")"},
		{MakeTimeText<FTextHistory_AsTime>(DateTextMarch4th, EDateTimeStyle::Short, Local, FCultureRef()), "12.05.06",
		 "LOCGEN_TIME_LOCAL(637189203060000000, EDateTimeStyle::Short, \"\")"},
		{MakeTimeText<FTextHistory_AsDateTime>(DateTextMarch4th, EDateTimeStyle::Long, EDateTimeStyle::Full, FString(u"UTC"),
											   DateTextInvariantCulture()),
		 "2020.03.04-12.05.06",
		 "LOCGEN_DATETIME_UTC(637189203060000000, EDateTimeStyle::Long, EDateTimeStyle::Full, \"UTC\", \"\")"},
		// Neither the style nor the zone nor the culture changes what is shown.
		{MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Full, FString(u"Europe/Paris"), DateTextInvariantCulture()),
		 "2020.03.04", "LOCGEN_DATE_UTC(637189203060000000, EDateTimeStyle::Full, \"Europe/Paris\", \"\")"},
		{MakeTimeText<FTextHistory_AsTime>(int64{0}, EDateTimeStyle::Medium, Local, FCultureRef()), "00.00.00",
		 "LOCGEN_TIME_LOCAL(0, EDateTimeStyle::Medium, \"\")"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Exported);
		EXPECT_EQ(DateTextShown(Case.Text), Case.Shown);
		EXPECT_EQ(DateTextExported(Case.Text), Case.Exported);
		FText Imported;
		const FString Form = FStringOf(Case.Exported);
		const TCHAR* End = FText::ImportFromString(*Form, Imported);
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(*End, 0);
		EXPECT_EQ(Imported.GetData()->GetHistory().GetType(), Case.Text.GetData()->GetHistory().GetType());
		EXPECT_EQ(DateTextShown(Imported), Case.Shown);
		EXPECT_EQ(DateTextExported(Imported), Case.Exported);
		// The invariant culture exports as an empty name and comes back as none: compare the
		// cultureless rows only.
		const auto& History = static_cast<const FTextHistory_DateTime&>(Case.Text.GetData()->GetHistory());
		if (!History.TargetCulture)
		{
			EXPECT_TRUE(FText::IdenticalTo(Imported, Case.Text, ETextIdenticalModeFlags::CompareHistories));
		}
	}
}

// Each row: an import form and what it shows, or null when it does not import.
TEST(DateTimeText, ImportForms)
{
	const struct
	{
		const char* Form;
		const char* Shown;
		const char* Zone; // the zone the text keeps
	} Cases[] = {
		{"LOCGEN_DATE_UTC(637189203060000000, EDateTimeStyle::Long, \"UTC\", \"\")", "2020.03.04", "UTC"},
		{"LOCGEN_TIME_LOCAL ( 637189203060000000 , EDateTimeStyle::short , TEXT(\"\") )", "12.05.06", "Etc/Unknown"},
		// A float tick count is truncated.
		{"LOCGEN_DATETIME_LOCAL(637189203060000000.9, EDateTimeStyle::Full, EDateTimeStyle::FULL, \"\")",
		 "2020.03.04-12.05.06", "Etc/Unknown"},
		{"LOCGEN_DATE_LOCAL(637189203060000000u, EDateTimeStyle::Default, \"\")", "2020.03.04", "Etc/Unknown"},
		{"LOCGEN_DATE_LOCAL(637189203060000000, EDateTimeStyle::Huge, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(637189203060000000, Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE(637189203060000000, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_UTC(637189203060000000, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATETIME_LOCAL(637189203060000000, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(\"2020\", EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		// Tick counts with no int64: the conversion would be undefined.
		{"LOCGEN_DATE_LOCAL(1e19, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(-1e300, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(9223372036854775808.0, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(9223372036854775808u, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
		{"LOCGEN_DATE_LOCAL(1e400, EDateTimeStyle::Short, \"\")", nullptr, nullptr},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Form);
		FText Text = FText::FromString(FString(u"unchanged"));
		const FString Form = FStringOf(Case.Form);
		const TCHAR* End = FText::ImportFromString(*Form, Text);
		if (!Case.Shown)
		{
			EXPECT_EQ(End, nullptr);
			EXPECT_EQ(DateTextShown(Text), "unchanged");
			continue;
		}
		ASSERT_NE(End, nullptr);
		EXPECT_EQ(DateTextShown(Text), Case.Shown);
		EXPECT_EQ(Utf8Of(static_cast<const FTextHistory_DateTime&>(Text.GetData()->GetHistory()).TimeZone), Case.Zone);
	}
}

TEST(DateTimeText, Identity)
{
	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	const FText Date = MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Short, FString(u"UTC"), FCultureRef());
	const struct
	{
		const char* Name;
		FText Other;
		bool bIdentical;
	} Cases[] = {
		{"TheSameFields", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Short, FString(u"UTC"), FCultureRef()), true},
		{"AZoneInOtherCase", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Short, FString(u"utc"), FCultureRef()), true},
		{"AnotherTick", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th + 1, EDateTimeStyle::Short, FString(u"UTC"), FCultureRef()), false},
		{"AnotherStyle", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Long, FString(u"UTC"), FCultureRef()), false},
		{"AnotherZone", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Short, FString(u"GMT"), FCultureRef()), false},
		{"ACulture", MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Short, FString(u"UTC"), DateTextInvariantCulture()), false},
		{"AnotherKind", MakeTimeText<FTextHistory_AsDateTime>(DateTextMarch4th, EDateTimeStyle::Short, EDateTimeStyle::Default,
															  FString(u"UTC"), FCultureRef()),
		 false},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(FText::IdenticalTo(Date, Case.Other, Histories), Case.bIdentical);
	}
}

// Every kind through an archive, culture and all; the loaded text shows its string at once.
TEST(DateTimeText, RoundTripsThroughArchives)
{
	const FText Texts[] = {
		MakeTimeText<FTextHistory_AsDate>(DateTextMarch4th, EDateTimeStyle::Long, FString(u"UTC"), FCultureRef()),
		MakeTimeText<FTextHistory_AsTime>(DateTextMarch4th, EDateTimeStyle::Short, FString(LocalTimeZoneName()), FCultureRef()),
		MakeTimeText<FTextHistory_AsDateTime>(DateTextMarch4th, EDateTimeStyle::Medium, EDateTimeStyle::Full,
											  FString(u"Europe/Paris"), FCultureRef()),
	};
	// Type byte, ticks, the styles, the zone and the culture name, nothing else.
	const int32 ExpectedSizes[] = {1 + 8 + 1 + (4 + 4) + 4, 1 + 8 + 1 + (4 + 12) + 4, 1 + 8 + 2 + (4 + 13) + 4};
	for (int32 Index = 0; Index < 3; ++Index)
	{
		const FText& Original = Texts[Index];
		SCOPED_TRACE(DateTextShown(Original));
		FText Saved = Original;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		const int64 Start = Writer.Tell();
		Writer.SerializeText(Saved);
		ASSERT_FALSE(Writer.IsError());
		FMemoryReader Reader(Bytes);
		Reader.SetCustomVersions(Writer.GetCustomVersions());
		FText Loaded;
		Reader.SerializeText(Loaded);
		ASSERT_FALSE(Reader.IsError());
		EXPECT_EQ(Reader.Tell(), Bytes.Num());
		// The flags word comes before the history.
		EXPECT_EQ(Bytes.Num() - Start, 4 + ExpectedSizes[Index]);
		EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), Original.GetData()->GetHistory().GetType());
		EXPECT_EQ(DateTextShown(Loaded), DateTextShown(Original));
		EXPECT_TRUE(FText::IdenticalTo(Loaded, Original, ETextIdenticalModeFlags::CompareHistories));
	}
}

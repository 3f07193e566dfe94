#include "Hash/CityHash.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextHistory.h"
#include "Internationalization/TextKey.h"
#include "Internationalization/TextLocalizationManager.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::u16string Shown(const FText& Text)
{
	const FString& String = Text.ToString();
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

const FString* DisplayStringOf(const FText& Text)
{
	return Text.GetData()->GetDisplayStringRef().Get();
}
} // namespace

TEST(TextLocalization, SameKeyAndSourceShareOneData)
{
	const FText First = FText::MakeLocalized(u"Shared source", u"TextTests", u"SameKey");
	const FText Second = FText::MakeLocalized(u"Shared source", u"TextTests", u"SameKey");
	EXPECT_EQ(First.GetData().Get(), Second.GetData().Get());
	EXPECT_EQ(First.GetFlags(), FText::FlagLocalized);
	EXPECT_TRUE(Shown(First) == u"Shared source");
}

// A changed source for a key changes every text of that key, raises the string's local revision
// and says so on the manager's category.
TEST(TextLocalization, ChangedSourceReplacesTheSharedDisplayString)
{
	FLogChannel& Channel = LogTextLocalizationManager;
	Channel.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	const FText First = FText::MakeLocalized(u"Before", u"TextTests", u"Changed");
	EXPECT_EQ(First.GetLocalHistoryRevision(), 0);
	FCapturedLogLines Log;
	const FText Second = FText::MakeLocalized(u"After", u"TextTests", u"Changed");
	Channel.RestoreDefault();
	EXPECT_NE(First.GetData().Get(), Second.GetData().Get());
	EXPECT_EQ(DisplayStringOf(First), DisplayStringOf(Second));
	EXPECT_TRUE(Shown(First) == u"After");
	EXPECT_EQ(First.GetLocalHistoryRevision(), 1);
	EXPECT_TRUE(Log.Contains("LogTextLocalizationManager: Verbose: An attempt was made to get a localized string "
							 "(Namespace:TextTests, Key:Changed), but the source string hash does not match - the source "
							 "string (After) will be used."))
		<< Log.Text();
	// The first text's own source is unchanged: asking with it again changes the string back.
	EXPECT_TRUE(Shown(FText::MakeLocalized(u"Before", u"TextTests", u"Changed")) == u"Before");
	EXPECT_TRUE(Shown(Second) == u"Before");
	EXPECT_EQ(Second.GetLocalHistoryRevision(), 2);
}

// A loaded source keeps zero units: one that differs from the key's source only after such a unit
// is a changed source all the same, and the key's string shows it (a source beginning with a zero
// unit is not the empty one either).
TEST(TextLocalization, SourceDifferingAfterAZeroUnitReplacesTheSharedDisplayString)
{
	FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	const struct
	{
		const TCHAR* Key;
		std::u16string_view First;
		std::u16string_view Second;
	} Cases[] = {
		{u"AfterZero", std::u16string_view(u"A\0\0\x07\x02", 5), std::u16string_view(u"A\0\0{x}\x02", 7)},
		{u"LeadingZero", std::u16string_view(u""), std::u16string_view(u"\0\xFF", 2)},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Key, Case.Key + std::char_traits<char16_t>::length(Case.Key)));
		const FString First(Case.First.data(), static_cast<int32>(Case.First.size()));
		const FString Second(Case.Second.data(), static_cast<int32>(Case.Second.size()));
		const TStrongPtr<FString> Shared = Manager->GetDisplayString(FTextKey(u"ZeroUnitSources"), FTextKey(Case.Key), &First);
		const uint16 Revision = Manager->GetLocalRevision(Shared.Get());
		EXPECT_EQ(Manager->GetDisplayString(FTextKey(u"ZeroUnitSources"), FTextKey(Case.Key), &Second).Get(), Shared.Get());
		EXPECT_TRUE(std::u16string_view(**Shared, static_cast<size_t>(Shared->Len())) == Case.Second);
		EXPECT_EQ(Manager->GetLocalRevision(Shared.Get()), Revision + 1);
	}
}

// A text made by another thread between a cache miss and the insertion is kept, not replaced; a
// changed source still replaces it.
TEST(TextLocalization, CacheKeepsTheFirstTextOfASource)
{
	FLocalizedTextCache* Cache = FLocalizedTextCache::Get();
	const FTextId Id{FTextKey(u"TextTests"), FTextKey(u"CacheFirst")};
	const FText First = FText::MakeLocalized(u"Same", u"TextTests", u"CacheFirst");
	const FText Late(MakeStrong<TLocalizedTextData<FTextHistory_Base>>(First.GetData()->GetDisplayStringRef(),
																	   FTextHistory_Base(FString(u"Same"))),
					 FText::FlagLocalized);
	EXPECT_EQ(Cache->FindOrPut(Id, Late).GetData().Get(), First.GetData().Get());

	const FText Changed(MakeStrong<TLocalizedTextData<FTextHistory_Base>>(MakeStrong<FString>(u"Other"),
																		  FTextHistory_Base(FString(u"Other"))),
						FText::FlagLocalized);
	EXPECT_EQ(Cache->FindOrPut(Id, Changed).GetData().Get(), Changed.GetData().Get());
	FText Found;
	ASSERT_TRUE(Cache->Find(Id, FString(u"Other"), Found));
	EXPECT_EQ(Found.GetData().Get(), Changed.GetData().Get());
}

TEST(TextLocalization, EmptyNamespaceAndKeyGiveAnUnregisteredText)
{
	const FText First = FText::MakeLocalized(u"Loose", u"", nullptr);
	const FText Second = FText::MakeLocalized(u"Other", nullptr, u"");
	// A second source makes a string of its own: nothing ties the two texts together.
	EXPECT_TRUE(Shown(First) == u"Loose");
	EXPECT_TRUE(Shown(Second) == u"Other");
	EXPECT_NE(DisplayStringOf(First), DisplayStringOf(Second));
	FTextId Id;
	EXPECT_FALSE(FTextLocalizationManager::Get()->FindIdentity(DisplayStringOf(First), Id));
}

TEST(TextLocalization, NullSourceShowsAnEmptyString)
{
	const FText Text = FText::MakeLocalized(nullptr, u"TextTests", u"NullSource");
	EXPECT_TRUE(Text.ToString().IsEmpty());
	EXPECT_TRUE(Text.GetSourceString().IsEmpty());
	FTextId Id;
	ASSERT_TRUE(FTextLocalizationManager::Get()->FindIdentity(DisplayStringOf(Text), Id));
	EXPECT_TRUE(std::u16string(Id.Key.GetChars()) == u"NullSource");
}

TEST(TextLocalization, KeysDifferingInCaseAreDifferentKeys)
{
	const FText Lower = FText::MakeLocalized(u"lower", u"TextTests", u"casekey");
	const FText Upper = FText::MakeLocalized(u"upper", u"TextTests", u"CaseKey");
	EXPECT_NE(DisplayStringOf(Lower), DisplayStringOf(Upper));
	EXPECT_TRUE(Shown(Lower) == u"lower");
	EXPECT_NE(FTextKey(u"casekey").GetChars(), FTextKey(u"CaseKey").GetChars());
	EXPECT_EQ(FTextKey(u"casekey").GetChars(), FTextKey(FString(u"casekey")).GetChars());
}

// The hash folds CityHash64 of the little-endian units: low word + 23 x high word.
TEST(TextLocalization, KeyHashFoldsCityHash64)
{
	for (const char16_t* Key : {u"Core", u"InvariantCultureDisplayName", u"\u00e9t\u00e9"})
	{
		std::vector<uint8> Bytes;
		for (const char16_t* Unit = Key; *Unit; ++Unit)
		{
			Bytes.push_back(static_cast<uint8>(*Unit & 0xFF));
			Bytes.push_back(static_cast<uint8>(*Unit >> 8));
		}
		const uint64 City = CityHash64(Bytes.data(), Bytes.size());
		const uint32 Expected = static_cast<uint32>(City) + 23u * static_cast<uint32>(City >> 32);
		EXPECT_EQ(FTextKey(Key).GetHash(), Expected);
	}
	EXPECT_EQ(FTextKey(u"").GetHash(), 0u);
	EXPECT_TRUE(FTextKey(nullptr).IsEmpty());
}

TEST(TextLocalization, InternDropsACountedTerminator)
{
	const TCHAR* Chars = nullptr;
	uint32 Hash = 0;
	FTextKeyState::Get()->Intern(u"Counted", 8, Chars, Hash);
	EXPECT_EQ(Chars, FTextKey(u"Counted").GetChars());
	EXPECT_EQ(Hash, FTextKey(u"Counted").GetHash());
}

TEST(TextLocalization, TextsFromStrings)
{
	const FText Text = FText::FromString(FString(u"Plain"));
	EXPECT_EQ(Text.GetFlags(), FText::FlagFromString | FText::FlagCultureInvariant);
	EXPECT_TRUE(Shown(Text) == u"Plain");
	EXPECT_EQ(Text.GetData()->GetHistory().GetType(), ETextHistoryType::Base);
	// The shared display string exists only once something needs it.
	EXPECT_FALSE(Text.GetData()->GetDisplayStringRef());
	Text.GetData()->EnsureDisplayString();
	ASSERT_TRUE(Text.GetData()->GetDisplayStringRef());
	EXPECT_TRUE(Shown(Text) == u"Plain");

	const FText Empty = FText::FromString(FString());
	EXPECT_EQ(Empty.GetData().Get(), FText::GetEmpty().GetData().Get());
	EXPECT_EQ(Empty.GetFlags(), FText::FlagFromString | FText::FlagCultureInvariant);
	EXPECT_EQ(FText().GetData().Get(), FText::GetEmpty().GetData().Get());
}

namespace
{
class FTestTextSource final : public ILocalizedTextSource
{
public:
	explicit FTestTextSource(int32 InPriority)
		: Priority(InPriority)
	{
	}
	int32 GetPriority() const override { return Priority; }
	bool GetNativeCultureName(ELocalizedTextSourceCategory, FString&) override { return false; }
	void GetLocalizedCultureNames(ELocalizationLoadFlags, THashSet<FString>&) override {}
	void LoadLocalizedResources(ELocalizationLoadFlags, const FString*, int32, FTextLocalizationResource&,
		FTextLocalizationResource&) override
	{
	}
	EQueryLocalizedResourceResult LoadLocalizedResource(ELocalizationLoadFlags, const FString*, int32, FTextId,
		FTextLocalizationResource&, FTextLocalizationResource&) override
	{
		return EQueryLocalizedResourceResult::NotFound;
	}

	int32 Priority;
};

std::vector<int32> SourcePriorities(const FTextLocalizationManager& Manager)
{
	std::vector<int32> Priorities;
	for (const TStrongPtr<ILocalizedTextSource>& Source : Manager.GetTextSources())
	{
		Priorities.push_back(Source->GetPriority());
	}
	return Priorities;
}
} // namespace

// The manager starts with the run-time text source (1000) before the resource files' (0); a
// registered source takes its place by priority, after those of the same priority.
TEST(TextLocalization, SourcesAreKeptInDescendingPriority)
{
	FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	std::vector<int32> Expected = SourcePriorities(*Manager);
	ASSERT_GE(Expected.size(), 2u);
	EXPECT_EQ(Expected.front(), 1000);
	EXPECT_EQ(Expected.back(), 0) << "no other test registers a source of a negative priority";
	TStrongPtr<FTestTextSource> Added = MakeStrong<FTestTextSource>(0);
	Manager->RegisterTextSource(Added);
	Manager->RegisterTextSource(MakeStrong<FTestTextSource>(5));
	std::vector<int32> After = SourcePriorities(*Manager);
	Expected.push_back(0);
	Expected.push_back(5);
	std::sort(Expected.begin(), Expected.end(), std::greater<int32>());
	EXPECT_EQ(After, Expected);
	EXPECT_EQ(Manager->GetTextSources()[Manager->NumTextSources() - 1].Get(), Added.Get())
		<< "a source of an equal priority goes after those already there";
}

// Eight threads make the same and different keys, intern keys and read the cache at once. Each
// round starts all threads together on a key no one has made yet, so that their first lookups all
// miss the cache: every thread must still end with the one shared data of that key.
TEST(TextLocalizationConcurrency, ThreadsShareKeysCacheAndManager)
{
	constexpr int32 ThreadCount = 8;
	constexpr int32 Rounds = 100;
	// Fresh keys in every run of the test (gtest_repeat runs it again in one process).
	static std::atomic<int32> Runs{0};
	const std::u16string Run = std::u16string(u"Run") + static_cast<char16_t>(u'A' + Runs++ % 26) + u"_";
	std::vector<std::vector<const ITextData*>> Shared(Rounds, std::vector<const ITextData*>(ThreadCount));
	std::vector<const TCHAR*> Keys(ThreadCount);
	std::atomic<int32> Wrong{0};
	std::barrier Start(ThreadCount);
	{
		std::vector<std::thread> Threads;
		for (int32 Index = 0; Index < ThreadCount; ++Index)
		{
			Threads.emplace_back([Index, &Run, &Shared, &Keys, &Wrong, &Start]
			{
				const std::u16string Own = Run + u"Own" + static_cast<char16_t>(u'A' + Index);
				for (int32 Round = 0; Round < Rounds; ++Round)
				{
					const std::u16string Common = Run + u"Common" + std::u16string(1, static_cast<char16_t>(u'0' + Round % 10))
												  + static_cast<char16_t>(u'0' + Round / 10);
					Start.arrive_and_wait();
					const FText Text = FText::MakeLocalized(u"Common", u"TextConcurrency", Common.c_str());
					const FText Mine = FText::MakeLocalized(Own.c_str(), u"TextConcurrency", Own.c_str());
					if (!(Mine.GetSourceString() == FString(Own.c_str())) || !(Text.ToString() == FString(u"Common")))
					{
						++Wrong;
					}
					Shared[static_cast<SIZE_T>(Round)][static_cast<SIZE_T>(Index)] = Text.GetData().Get();
					Keys[static_cast<SIZE_T>(Index)] = FTextKey(u"TextConcurrencyKey").GetChars();
				}
			});
		}
		for (std::thread& Thread : Threads)
		{
			Thread.join();
		}
	}
	EXPECT_EQ(Wrong.load(), 0);
	int32 Split = 0;
	for (const std::vector<const ITextData*>& Round : Shared)
	{
		Split += std::count(Round.begin(), Round.end(), Round[0]) != ThreadCount;
	}
	EXPECT_EQ(Split, 0) << "rounds whose threads ended with more than one data for the key";
	for (int32 Index = 0; Index < ThreadCount; ++Index)
	{
		EXPECT_EQ(Keys[static_cast<SIZE_T>(Index)], Keys[0]);
	}
	// The data every thread of the first round kept is still the cached one.
	const FText Again = FText::MakeLocalized(u"Common", u"TextConcurrency", (Run + u"Common00").c_str());
	EXPECT_EQ(Again.GetData().Get(), Shared[0][0]);
}

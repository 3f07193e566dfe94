// The definition cache over answers read by the service's own reader: texts resolved for the
// locale, icon links found by the resolved icon id, the replacement rule, and the public copies
// (freed through their release functions, so the sanitizer sees every text of a copy).
#include "Achievements/AchievementDefinitions.h"
#include "Json/JsonVariant.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::StatsAchievements::Schema;

namespace
{
std::string Localized(const std::string& Default, const std::string& Data = "")
{
	return R"({"default":")" + Default + "\"" + (Data.empty() ? "" : R"(,"data":)" + Data) + "}";
}

// One definition; the icon ids are "<id>-on" and "<id>-off", and only the unlocked one has a link.
std::string Definition(const std::string& Id, const std::string& Thresholds = R"({"kills":10,"":3})")
{
	return R"({"achievement":{"name":")" + Id + R"(","unlockedDisplayName":)" + Localized(Id + " won", R"({"FR":"gagné","de":""})")
		+ R"(,"unlockedDescription":)" + Localized("won desc") + R"(,"lockedDisplayName":)" + Localized("locked", R"({"fr":"verrouillé"})")
		+ R"(,"lockedDescription":)" + Localized("locked desc") + R"(,"hidden":true,"unlockedIconId":)" + Localized(Id + "-on")
		+ R"(,"lockedIconId":)" + Localized(Id + "-off") + R"(,"statThresholds":)" + Thresholds + R"(,"flavorText":)" + Localized("flavor")
		+ R"(},"iconLinks":{")" + Id + R"(-on":{"readLink":"http://127.0.0.1/icons/)" + Id + R"(","size":1,"fileLocked":false}}})";
}

FAchievementDefinitionsV2Response Read(const std::string& Body)
{
	FJsonVariant Root;
	FAchievementDefinitionsV2Response Answer;
	EXPECT_TRUE(ParseJsonText(FStringOf(Body), Root));
	EXPECT_TRUE(FromJson(Root, Answer)) << Body;
	return Answer;
}

TEST(AchievementDefinitionCache, TextsResolveForTheLocaleOrFallBackToTheDefault)
{
	struct FCase
	{
		const char* Locale;
		const char* Unlocked;
		const char* Locked;
	};
	// The locale is compared ignoring case; an empty entry and a missing one both give the default.
	const FCase Cases[] = {
		{"fr", "gagné", "verrouillé"},
		{"Fr", "gagné", "verrouillé"},
		{"de", "a won", "locked"},
		{"it", "a won", "locked"},
		{"", "a won", "locked"},
	};
	const FAchievementDefinitionsV2Response Answer = Read("[" + Definition("a") + "]");
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Locale);
		FAchievementDefinitionCache Cache;
		Cache.Replace(Answer, FStringOf(Case.Locale));
		const FAchievementDefinitionEntry* Entry = Cache.Find(FString(u"A"));
		ASSERT_NE(Entry, nullptr);
		EXPECT_EQ(Utf8Of(Entry->UnlockedDisplayName), Case.Unlocked);
		EXPECT_EQ(Utf8Of(Entry->LockedDisplayName), Case.Locked);
		EXPECT_EQ(Utf8Of(Entry->FlavorText), "flavor");
	}
}

TEST(AchievementDefinitionCache, IconLinksAndTheReplacementRule)
{
	FAchievementDefinitionCache Cache;
	Cache.Replace(Read("[" + Definition("a") + "," + Definition("b") + "]"), FString());
	ASSERT_EQ(Cache.Num(), 2);
	const FAchievementDefinitionEntry* First = Cache.GetByIndex(0);
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(Utf8Of(First->UnlockedIconURL), "http://127.0.0.1/icons/a");
	// An icon id without a link keeps its id and has no URL.
	EXPECT_EQ(Utf8Of(First->LockedIconId), "a-off");
	EXPECT_TRUE(First->LockedIconURL.IsEmpty());
	EXPECT_EQ(First->bIsHidden, 1);
	EXPECT_EQ(Cache.GetByIndex(2), nullptr);
	EXPECT_EQ(Cache.GetByIndex(-1), nullptr);

	// A later answer replaces the cache whole; an id named twice (in any case) keeps its first
	// place and the later values.
	std::string Repeated = Definition("A", "{}");
	Repeated.replace(Repeated.find("\"flavor\""), 8, "\"second\"");
	Cache.Replace(Read("[" + Definition("c") + "," + Definition("a") + "," + Repeated + "]"), FString());
	ASSERT_EQ(Cache.Num(), 2);
	EXPECT_EQ(Cache.Find(FString(u"b")), nullptr);
	EXPECT_EQ(Utf8Of(Cache.GetByIndex(0)->AchievementId), "c");
	EXPECT_EQ(Utf8Of(Cache.GetByIndex(1)->AchievementId), "A");
	EXPECT_EQ(Utf8Of(Cache.GetByIndex(1)->FlavorText), "second");
	EXPECT_TRUE(Cache.GetByIndex(1)->StatThresholds.IsEmpty());

	Cache.Replace(Read("[]"), FString());
	EXPECT_EQ(Cache.Num(), 0);
}

// Each icon id finds its own link, also when both ids name one link or when the answer is kept and
// replaced into a second cache.
TEST(AchievementDefinitionCache, BothIconIdsFindTheirLinks)
{
	struct FCase
	{
		const char* LockedId;
		const char* Links;
		const char* UnlockedUrl;
		const char* LockedUrl;
	};
	const FCase Cases[] = {
		{"on", R"({"on":{"readLink":"u-on","size":1,"fileLocked":false}})", "u-on", "u-on"},
		{"off", R"({"on":{"readLink":"u-on","size":1,"fileLocked":false},"off":{"readLink":"u-off","size":1,"fileLocked":false}})", "u-on",
			"u-off"},
		{"off", R"({"off":{"readLink":"u-off","size":1,"fileLocked":false}})", "", "u-off"},
		{"off", R"({"on":{"size":1,"fileLocked":false}})", "", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Links);
		const std::string Body = R"([{"achievement":{"name":"a","unlockedDisplayName":)" + Localized("u") + R"(,"unlockedDescription":)"
			+ Localized("u") + R"(,"lockedDisplayName":)" + Localized("l") + R"(,"lockedDescription":)" + Localized("l")
			+ R"(,"hidden":false,"unlockedIconId":)" + Localized("on") + R"(,"lockedIconId":)" + Localized(Case.LockedId)
			+ R"(,"statThresholds":{},"flavorText":)" + Localized("f") + R"(},"iconLinks":)" + Case.Links + "}]";
		const FAchievementDefinitionsV2Response Answer = Read(Body);
		for (int32 Round = 0; Round < 2; ++Round)
		{
			FAchievementDefinitionCache Cache;
			Cache.Replace(Answer, FString());
			const FAchievementDefinitionEntry* Entry = Cache.Find(FString(u"a"));
			ASSERT_NE(Entry, nullptr);
			EXPECT_EQ(Utf8Of(Entry->UnlockedIconURL), Case.UnlockedUrl);
			EXPECT_EQ(Utf8Of(Entry->LockedIconURL), Case.LockedUrl);
		}
	}
}

TEST(AchievementDefinitionCache, CopiesCarryEveryTextAndOnlyNamedThresholds)
{
	FAchievementDefinitionCache Cache;
	Cache.Replace(Read("[" + Definition("a") + "," + Definition("b", "{}") + "," + Definition("c", R"({"":1})") + "]"), FString(u"fr"));

	QNV_Achievements_DefinitionV2* Current = CopyAchievementDefinitionV2(*Cache.GetByIndex(0));
	ASSERT_NE(Current, nullptr);
	EXPECT_EQ(Current->ApiVersion, 2);
	EXPECT_STREQ(Current->AchievementId, "a");
	EXPECT_STREQ(Current->UnlockedDisplayName, "gagné");
	EXPECT_STREQ(Current->LockedDescription, "locked desc");
	EXPECT_STREQ(Current->UnlockedIconURL, "http://127.0.0.1/icons/a");
	ASSERT_NE(Current->LockedIconURL, nullptr) << "an empty text is an empty string";
	EXPECT_STREQ(Current->LockedIconURL, "");
	EXPECT_EQ(Current->bIsHidden, 1);
	ASSERT_EQ(Current->StatThresholdsCount, 1u) << "the stat without a name is left out";
	EXPECT_STREQ(Current->StatThresholds[0].Name, "kills");
	EXPECT_EQ(Current->StatThresholds[0].Threshold, 10);
	EXPECT_EQ(Current->StatThresholds[0].ApiVersion, 1);
	QNV_Achievements_DefinitionV2_Release(Current);

	for (int32 Index : {1, 2})
	{
		QNV_Achievements_DefinitionV2* Empty = CopyAchievementDefinitionV2(*Cache.GetByIndex(Index));
		EXPECT_EQ(Empty->StatThresholdsCount, 0u);
		EXPECT_EQ(Empty->StatThresholds, nullptr);
		QNV_Achievements_DefinitionV2_Release(Empty);
	}

	QNV_Achievements_Definition* Older = CopyAchievementDefinition(*Cache.GetByIndex(0));
	EXPECT_EQ(Older->ApiVersion, 1);
	EXPECT_STREQ(Older->DisplayName, "gagné");
	EXPECT_STREQ(Older->CompletionDescription, "won desc");
	EXPECT_STREQ(Older->PreUnlockDescription, "locked desc");
	EXPECT_STREQ(Older->UnlockedIconId, "a-on");
	EXPECT_EQ(Older->StatThresholdsCount, 1);
	QNV_Achievements_Definition_Release(Older);
	QNV_Achievements_DefinitionV2_Release(nullptr);
	QNV_Achievements_Definition_Release(nullptr);
}
} // namespace

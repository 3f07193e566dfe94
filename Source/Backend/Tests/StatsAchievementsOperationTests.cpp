// The five StatsAchievements operations over their fixture answers and variants of them, each fed
// through the operation's completion handler: which bodies give a model, which give 12, and the
// values read.
#include "Backend/StatsAchievementsOperations.h"
#include "Backend/StatsQueryBulkStatsTask.h"
#include "OperationFixtureSupport.h"

#include <gtest/gtest.h>

using namespace OperationFixtures;
using namespace Zelk::Farlink::StatsAchievements::Schema;

namespace
{
// 2021-03-04T04:06:07.500Z in ticks of 100 ns since 0001-01-01.
constexpr int64 UnlockTicks = 637504275675000000;

// Writes an unset value as "<unset>", so a member that was left out cannot pass for one sent as an
// empty text. The icon checks and DescribeDefinitions rely on that difference.
std::string Text(const TMaybe<FString>& Value)
{
	return Value.HasValue() ? Utf8Of(Value.Get()) : std::string("<unset>");
}

// "info" is an object keyed by achievement, so entries are looked up by key and not by position.
// One entry with a missing member or a value of the wrong kind refuses the whole answer; the good
// entries beside it do not come through.
TEST(StatsAchievementsOperations, GetPlayerAchievementsTable)
{
	const std::string Good = Fixture("player-achievements.json");
	// A row holds a name, the body, the expected answer and a check of the model, with nullptr
	// where there is nothing to check. Rows made with Replace alter one spot of a body that is
	// accepted as it stands, so the refusal can be put down to that spot.
	RunTable<StatsAchievementsOperations::GetPlayerAchievements>({
		{"fixture", Good, QNV_Success,
			[](const FPlayerAchievementsResponse& Model) {
				ASSERT_EQ(Model.Info.Num(), 3);
				const FPlayerAchievementInfoModel* First = Model.Info.Find(FString(u"ach_first_blood"));
				ASSERT_NE(First, nullptr);
				EXPECT_EQ(Utf8Of(First->Achievement.Name), "ach_first_blood");
				EXPECT_EQ(First->Achievement.Progress, 1.0);
				ASSERT_TRUE(First->Achievement.UnlockDate.HasValue());
				EXPECT_EQ(First->Achievement.UnlockDate.Get(), UnlockTicks);
				// Keys are found in either case: this lookup says ACH_MARATHON, while the
				// "curValue 2.5" row, whose body differs from the fixture in one number, finds the
				// same entry as ach_marathon.
				const FPlayerAchievementInfoModel* Marathon = Model.Info.Find(FString(u"ACH_MARATHON"));
				ASSERT_NE(Marathon, nullptr);
				// The fixture carries a null "unlockDate" and still reads, so null counts as no
				// date. An empty text or a number in its place is no date either, but refuses the
				// answer in the rows below.
				EXPECT_FALSE(Marathon->Achievement.UnlockDate.HasValue());
				const FAchievementStatProgressModel* Distance = Marathon->Stats.Find(FString(u"distance"));
				const FAchievementStatProgressModel* Sessions = Marathon->Stats.Find(FString(u"sessions"));
				ASSERT_NE(Distance, nullptr);
				ASSERT_NE(Sessions, nullptr);
				EXPECT_EQ(Distance->CurValue, 2);
				EXPECT_EQ(Distance->ThresholdValue, 42);
				EXPECT_EQ(Sessions->CurValue, -2);
				const FPlayerAchievementInfoModel* Hidden = Model.Info.Find(FString(u"ach_hidden"));
				ASSERT_NE(Hidden, nullptr);
				EXPECT_EQ(Hidden->Achievement.Progress, 1.0);
				// An empty "stats" object is a valid entry with no stats. The "stats missing" row
				// renames that same member, and the answer is then refused.
				EXPECT_TRUE(Hidden->Stats.IsEmpty());
			}},
		{"empty info", R"({"info":{}})", QNV_Success, [](const FPlayerAchievementsResponse& Model) { EXPECT_TRUE(Model.Info.IsEmpty()); }},
		{"empty root object", "{}", QNV_UnrecognizedResponse, nullptr},
		{"info an array", R"({"info":[]})", QNV_UnrecognizedResponse, nullptr},
		{"root an array", "[]", QNV_UnrecognizedResponse, nullptr},
		{"unlockDate empty text", Replace(Good, "\"unlockDate\": null", "\"unlockDate\": \"\""), QNV_UnrecognizedResponse, nullptr},
		{"unlockDate a number", Replace(Good, "\"unlockDate\": null", "\"unlockDate\": 5"), QNV_UnrecognizedResponse, nullptr},
		{"progress as text", Replace(Good, "\"progress\": 0.25", "\"progress\": \"0.5\""), QNV_UnrecognizedResponse, nullptr},
		{"curValue beyond 32 bits", Replace(Good, "2.000000001", "4294967296"), QNV_UnrecognizedResponse, nullptr},
		{"curValue 2.5", Replace(Good, "2.000000001", "2.5"), QNV_Success,
			[](const FPlayerAchievementsResponse& Model) {
				// A fraction does not refuse a count, it is lost: 2.5 reads as 2. The range is
				// strict, though: in the row before, 4294967296 is one past the largest unsigned
				// 32-bit number and is refused instead of wrapping round to 0.
				EXPECT_EQ(Model.Info.Find(FString(u"ach_marathon"))->Stats.Find(FString(u"distance"))->CurValue, 2);
			}},
		{"stats missing", Replace(Good, "\"stats\": {}", "\"other\": {}"), QNV_UnrecognizedResponse, nullptr},
		{"achievement without name", Replace(Good, "\"name\": \"ach_hidden\", ", ""), QNV_UnrecognizedResponse, nullptr},
		// Of two members of "info" whose names differ only in case, the later one is the entry.
		{"info names differing in case",
			R"({"info":{"ach_marathon":{"achievement":{"name":"earlier","progress":0},"stats":{}},)"
			R"("other":{"achievement":{"name":"o","progress":0},"stats":{}},)"
			R"("ACH_Marathon":{"achievement":{"name":"later","progress":0.5},"stats":{"x":{"curValue":9,"thresholdValue":9}}}}})",
			QNV_Success,
			[](const FPlayerAchievementsResponse& Model) {
				// Three members leave two entries. The third falls together with the first
				// although "other" stands between them, so duplicates are recognized without being
				// neighbours.
				ASSERT_EQ(Model.Info.Num(), 2);
				const FPlayerAchievementInfoModel* Entry = Model.Info.Find(FString(u"ach_marathon"));
				ASSERT_NE(Entry, nullptr);
				EXPECT_EQ(Utf8Of(Entry->Achievement.Name), "later");
				EXPECT_EQ(Entry->Stats.Num(), 1);
			}},
		{"member names in other case", R"({"INFO":{"a":{"Achievement":{"NAME":"a","Progress":0},"STATS":{"s":{"CURVALUE":1,"thresholdvalue":2}}}}})",
			QNV_Success,
			[](const FPlayerAchievementsResponse& Model) {
				// Member names match in other case at each level, from "INFO" at the root down to
				// "thresholdvalue" in the stat. With an exact match the required members would
				// count as missing and the row would be refused.
				EXPECT_EQ(Model.Info.Find(FString(u"a"))->Stats.Find(FString(u"s"))->ThresholdValue, 2);
			}},
		{"empty body", "", QNV_UnrecognizedResponse, nullptr},
		{"not JSON", "{\"info\":", QNV_UnrecognizedResponse, nullptr},
	});
}

// Here the root is the list itself, with no object around it, and the models keep the order of the
// elements, which is why the checks go by index. An empty list is a success; one bad element, even
// after a good one, refuses the list.
TEST(StatsAchievementsOperations, UnlockPlayerAchievementsTable)
{
	const std::string Good = Fixture("unlock-player-achievements.json");
	RunTable<StatsAchievementsOperations::UnlockPlayerAchievements>({
		{"fixture", Good, QNV_Success,
			[](const FUnlockPlayerAchievementsResponse& Model) {
				ASSERT_EQ(Model.Achievements.Num(), 2);
				EXPECT_EQ(Utf8Of(Model.Achievements[1].Name), "ach_marathon");
				// The second element of the fixture spells this member "PROGRESS", as the Replace
				// of the "second without progress" row shows, so this value also proves that case
				// is ignored inside list elements.
				EXPECT_EQ(Model.Achievements[1].Progress, 1.0);
				EXPECT_TRUE(Model.Achievements[0].UnlockDate.HasValue());
			}},
		{"empty array", "[]", QNV_Success, [](const FUnlockPlayerAchievementsResponse& Model) { EXPECT_EQ(Model.Achievements.Num(), 0); }},
		{"root an object", R"({"name":"a","progress":1})", QNV_UnrecognizedResponse, nullptr},
		{"second without progress", Replace(Good, "\"PROGRESS\": 1.0, ", ""), QNV_UnrecognizedResponse, nullptr},
		{"element not an object", R"([{"name":"a","progress":1},"b"])", QNV_UnrecognizedResponse, nullptr},
	});
}

// One definition element; Name sets "name", Tail replaces the "flavorText" member.
std::string Definition(const std::string& Name, const std::string& Tail = R"("flavorText":{"default":"f"})")
{
	// Tail lands inside the "achievement" object, as its last member, and "iconLinks" follows
	// outside it. Name goes in unescaped, so it must already be valid inside a JSON string. Rows
	// further down search this text for exact pieces such as "hidden":false, so changing its
	// spacing, order or values means changing those rows too.
	return R"({"achievement":{"name":")" + Name
		+ R"(","unlockedDisplayName":{"default":"U","data":{"de":"u"}},"unlockedDescription":{"default":"d"},)"
		  R"("lockedDisplayName":{"default":"L"},"lockedDescription":{"default":"l"},"hidden":false,"unlockedIconId":{"default":"i"},)"
		  R"("lockedIconId":{"default":"j"},"statThresholds":{"kills":3},)"
		+ Tail + R"(},"iconLinks":{"i":{"size":1,"fileLocked":false}}})";
}

// Builds a list of Good valid definitions named a0, a1 and so on, with Last as a further element
// when it is not empty. Definitions(2, X) gives [a0,a1,X], and Definitions(0) gives [].
std::string Definitions(int32 Good, const std::string& Last = std::string())
{
	std::string Text = "[";
	for (int32 Index = 0; Index < Good; ++Index)
	{
		Text += (Index ? "," : "") + Definition("a" + std::to_string(Index));
	}
	if (!Last.empty())
	{
		// The comma depends on Good, so that Last can also be the sole element without leaving a
		// stray comma in front of it.
		Text += (Good ? "," : "") + Last;
	}
	return Text + "]";
}

// An element has two required parts, the "achievement" and the "iconLinks" beside it. The icon ids
// are localized objects like the display names, so a plain text in their place is refused.
TEST(StatsAchievementsOperations, GetAchievementDefinitionsV2Table)
{
	const std::string Good = Fixture("achievement-definitions.json");
	RunTable<StatsAchievementsOperations::GetAchievementDefinitionsV2>({
		{"fixture", Good, QNV_Success,
			[](const FAchievementDefinitionsV2Response& Model) {
				ASSERT_EQ(Model.Definitions.Num(), 2);
				const FAchievementDefinitionV2Model& First = Model.Definitions[0];
				EXPECT_EQ(Utf8Of(First.Name), "ach_first_blood");
				EXPECT_EQ(Utf8Of(First.UnlockedDisplayName.Default), "First Blood");
				ASSERT_TRUE(First.UnlockedDisplayName.Data.HasValue());
				EXPECT_EQ(Utf8Of(*First.UnlockedDisplayName.Data.Get().Find(FString(u"DE"))), "Erstes Blut");
				EXPECT_FALSE(First.UnlockedDescription.Data.HasValue());
				ASSERT_TRUE(First.LockedDisplayName.Data.HasValue());
				// An empty "data" object is kept apart from none at all: here the translations are
				// set but hold nothing, while for the description above they are unset.
				EXPECT_TRUE(First.LockedDisplayName.Data.Get().IsEmpty());
				// The fixture writes this flag as the number 0, so numbers serve as booleans. The
				// text "true" does not, as the "hidden as text" row shows.
				EXPECT_FALSE(First.bHidden);
				EXPECT_EQ(*First.StatThresholds.Find(FString(u"kills")), 1);
				EXPECT_EQ(Utf8Of(First.FlavorText.Default), "");
				ASSERT_EQ(First.IconLinks.Num(), 2);
				const FIconLinkModel* Icon = First.IconLinks.Find(FString(u"icon_fb"));
				ASSERT_NE(Icon, nullptr);
				EXPECT_EQ(Text(Icon->ReadLink), "https://cdn.invalid/icon_fb.png");
				EXPECT_EQ(Text(Icon->WriteLink), "<unset>");
				EXPECT_TRUE(Icon->LastModified.HasValue());
				EXPECT_EQ(Icon->Size, 1024);
				const FIconLinkModel* Locked = First.IconLinks.Find(FString(u"icon_locked"));
				ASSERT_NE(Locked, nullptr);
				// 8589934592 is 2 to the power of 33, so a size must be read in 64 bits. Stat
				// values and thresholds are held to 32 bits instead.
				EXPECT_EQ(Locked->Size, 8589934592);
				EXPECT_TRUE(Locked->bFileLocked);
				EXPECT_TRUE(Model.Definitions[1].bHidden);
				// Empty maps are valid content. Leaving the member out is not: the "iconLinks
				// missing" row renames this empty "iconLinks" and the answer is refused.
				EXPECT_TRUE(Model.Definitions[1].IconLinks.IsEmpty());
				EXPECT_TRUE(Model.Definitions[1].StatThresholds.IsEmpty());
			}},
		{"ten good", Definitions(10), QNV_Success,
			[](const FAchievementDefinitionsV2Response& Model) { EXPECT_EQ(Model.Definitions.Num(), 10); }},
		// No partial success: nine good definitions and one bad give none.
		{"nine good, one without flavorText", Definitions(9, Definition("bad", R"("other":{"default":"f"})")), QNV_UnrecognizedResponse,
			nullptr},
		{"nine good, one bad first", "[" + Definition("bad", R"("flavorText":"f")") + "," + Definitions(9).substr(1), QNV_UnrecognizedResponse,
			nullptr},
		{"unlockedIconId a plain text", Replace(Good, R"("unlockedIconId": {"default": "icon_fb"})", R"("unlockedIconId": "icon_fb")"),
			QNV_UnrecognizedResponse, nullptr},
		{"data with a number", Replace(Good, R"("fr": "Premier sang")", R"("fr": 5)"), QNV_UnrecognizedResponse, nullptr},
		{"data an array", Replace(Good, R"("data": {})", R"("data": ["x"])"), QNV_UnrecognizedResponse, nullptr},
		// A locale sent twice, spelled in two cases, keeps the later text; an absent locale finds none.
		{"locale sent twice", Replace(Good, R"("fr": "Premier sang")", R"("FR": "Premier sang", "fr": "Sang premier")"), QNV_Success,
			[](const FAchievementDefinitionsV2Response& Model) {
				const FLocalizedTexts& Texts = Model.Definitions[0].UnlockedDisplayName.Data.Get();
				// The added "FR" and "fr" fold into one entry, which with the fixture's other
				// locale makes two. Three would mean that locales were compared by exact case.
				EXPECT_EQ(Texts.Num(), 2);
				EXPECT_EQ(Utf8Of(*Texts.Find(FString(u"fr"))), "Sang premier");
				EXPECT_EQ(Texts.Find(FString(u"es")), nullptr);
			}},
		{"hidden as text", Replace(Good, "\"hidden\": 0", "\"hidden\": \"true\""), QNV_UnrecognizedResponse, nullptr},
		{"iconLinks missing", Replace(Good, "\"iconLinks\": {}", "\"links\": {}"), QNV_UnrecognizedResponse, nullptr},
		{"icon without size", Replace(Good, "\"size\": 8589934592, ", ""), QNV_UnrecognizedResponse, nullptr},
		{"threshold as text", Replace(Good, "\"kills\": 1", "\"kills\": \"1\""), QNV_UnrecognizedResponse, nullptr},
		{"element without achievement", R"([{"iconLinks":{}}])", QNV_UnrecognizedResponse, nullptr},
		{"root an object", R"({"definitions":[]})", QNV_UnrecognizedResponse, nullptr},
		{"empty array", "[]", QNV_Success, nullptr},
	});
}

// Every value of a definitions answer's model, as one text.
std::string DescribeDefinitions(const FAchievementDefinitionsV2Response& Model)
{
	// Gives the default text, then, when translations are set, their number and the "fr" and "de"
	// texts, with "-" for one not found. A default "U" with only "de":"u" becomes "U/1/-/u"; an
	// empty set gives "U/0/-/-" and an unset one just "U", so the two stay distinct.
	const auto Localized = [](const FLocalizedTextModel& Text) {
		std::string Out = Utf8Of(Text.Default);
		if (Text.Data.HasValue())
		{
			Out += "/" + std::to_string(Text.Data.Get().Num());
			// The texts are fetched through Find and not by walking the map, so the description
			// also depends on lookup by locale working. Other locales show in the number alone.
			for (const char16_t* Locale : {u"fr", u"de"})
			{
				const FString* Found = Text.Data.Get().Find(FString(Locale));
				Out += Found ? "/" + Utf8Of(*Found) : std::string("/-");
			}
		}
		return Out;
	};
	// Definition("a") is described as "[a U/1/-/u d L l i j f shown kills=3
	// i:<unset>,<unset>,<unset>,1]". A field added to the model has to be added here as well, or
	// the comparisons that use this text will not notice a difference in it.
	std::string All;
	for (const FAchievementDefinitionV2Model& Definition : Model.Definitions)
	{
		All += "[" + Utf8Of(Definition.Name);
		for (const FLocalizedTextModel* Text : {&Definition.UnlockedDisplayName, &Definition.UnlockedDescription, &Definition.LockedDisplayName,
				 &Definition.LockedDescription, &Definition.UnlockedIconId, &Definition.LockedIconId, &Definition.FlavorText})
		{
			All += " " + Localized(*Text);
		}
		All += Definition.bHidden ? " hidden" : " shown";
		// Thresholds and icon links are written in the map's own order and with the keys as
		// stored. Two models with the same entries in another order, or with a key in another
		// case, therefore describe differently.
		for (const auto& Threshold : Definition.StatThresholds)
		{
			All += " " + Utf8Of(Threshold.Key) + "=" + std::to_string(Threshold.Value);
		}
		for (const auto& Link : Definition.IconLinks)
		{
			All += " " + Utf8Of(Link.Key) + ":" + Text(Link.Value.ReadLink) + "," + Text(Link.Value.WriteLink) + "," + Text(Link.Value.Hash) + ","
				+ std::to_string(Link.Value.Size) + (Link.Value.bFileLocked ? ",locked" : "")
			+ (Link.Value.LastModified.HasValue() ? "," + std::to_string(Link.Value.LastModified.Get()) : std::string());
		}
		All += "]";
	}
	return All;
}

// A definitions answer is read from the parser's events, with no tree: every row must read as the
// tree's reader reads the same text, answer and model alike.
TEST(StatsAchievementsOperations, DefinitionsReadFromEventsAsFromTheTree)
{
	// Must equal the default Tail of Definition, since the Instead rows that change the flavor
	// text look for exactly this piece in Definition("a").
	const std::string Flavor = R"("flavorText":{"default":"f"})";
	// Adds members after a valid "flavorText", still inside the achievement. A Tail that itself
	// holds "flavorText" thus makes a later duplicate of it.
	const auto With = [&Flavor](const std::string& Tail) { return "[" + Definition("a", Flavor + "," + Tail) + "]"; };
	// Swaps one piece of Definition("a") for another. From has to match that compact text letter
	// for letter, without the spaces that the fixture files have after their colons.
	const auto Instead = [](const std::string& From, const std::string& To) { return "[" + Replace(Definition("a"), From, To) + "]"; };
	// Counting the list, the element and the achievement around it, the row that uses this nests
	// 103 levels. The value belongs to an unknown member, so it has to be passed over without
	// disturbing the members that are read.
	const std::string Deep = std::string(100, '[') + std::string(100, ']');
	// Drops the opening {"achievement": of a definition named "b". What is left still ends with
	// its "iconLinks" and the element's closing brace, which the next line cuts away.
	const std::string Achievement = Definition("b").substr(std::string(R"({"achievement":)").size());
	// The bare achievement object of "b". The duplicate row puts it in as a second "achievement"
	// after the one of "a", so the two names tell which of them was read.
	const std::string AchievementOnly = Achievement.substr(0, Achievement.find(R"(,"iconLinks")"));
	// No row states its answer: the tree's reader supplies it, so a new shape can be added as
	// plain text. Many rows put a bad value before a good one of the same name, or the reverse,
	// because a reader of events meets them one at a time. With "name":5,"NAME":"b" it cannot
	// refuse at the 5, and with "name":"a","name":5 it cannot settle on the "a".
	const std::string Documents[] = {
		// Shapes that read.
		"[]",
		Definitions(3),
		Fixture("achievement-definitions.json"),
		With(R"("x":{"y":[1,{"z":null}]},"n":1.5,"t":true,"s":"s")"),
		With(R"("deep":)" + Deep),
		Instead(R"("name":"a")", R"("n\u0041ME":"\u00e9\n")"),
		Instead(R"({"achievement":)", R"({"other":{"a":[]},"achievement":)"),
		Instead(R"("data":{"de":"u"})", R"("data":{"de":"u","fr":"\u00e9","DE":"v"})"),
		Instead(R"("data":{"de":"u"})", R"("data":null)"),
		Instead(R"("data":{"de":"u"})", R"("data":{})"),
		Instead(R"("data":{"de":"u"})", R"("data":{"de":5,"DE":"x"})"),
		Instead(R"("hidden":false)", R"("hidden":1)"),
		Instead(R"("hidden":false)", R"("hidden":true)"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"kills":2.5,"wins":-1})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"kills":3,"KILLS":4})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})",
			R"("iconLinks":{"i":{"size":1,"fileLocked":false,"readLink":"r","writeLink":null,"hash":"h","lastModified":"2026-01-02T03:04:05Z",)"
			R"("x":[{}]},"I":{"size":2,"fileLocked":true},"j":{"size":3.0,"fileLocked":0}})"),
		// Duplicates, names differing in case: the last member is read, whatever came before it.
		Instead(R"("name":"a")", R"("name":5,"NAME":"b")"),
		Instead(R"("name":"a")", R"("name":"a","name":5)"),
		Instead(R"("hidden":false)", R"("hidden":"x","Hidden":true)"),
		Instead(R"("hidden":false)", R"("hidden":true,"hidden":null)"),
		With(R"("FlavorText":{"default":"g"})"),
		With(R"("flavorText":"f")"),
		Instead(Flavor, R"("flavorText":"f","flavorText":{"default":"g","data":{"fr":"x"}})"),
		Instead(Flavor, R"("flavorText":{"default":"g","data":{"fr":"x"}},"flavorText":{"default":"h"})"),
		Instead(Flavor, R"("flavorText":{"default":5,"data":[],"DATA":{"fr":"x"},"Default":"g"})"),
		Instead(Flavor, R"("flavorText":{"default":"g","default":{}})"),
		Instead(Flavor, R"("flavorText":{"data":{"fr":"x"}})"),
		Instead(Flavor, R"("flavorText":[])"),
		Instead(Flavor, R"("flavorText":null)"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":1},"statThresholds":{"b":2})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":1},"statThresholds":null)"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":[],"statThresholds":{"c":3})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{},"ICONLINKS":{"k":{"size":1,"fileLocked":true}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{},"iconLinks":[])"),
		"[" + Replace(Definition("a"), R"(,"iconLinks")", R"(,"achievement":)" + AchievementOnly + R"(,"iconLinks")") + "]",
		"[" + Replace(Definition("a"), R"(,"iconLinks")", R"(,"achievement":5,"iconLinks")") + "]",
		"[" + Replace(Definition("a"), R"({"achievement":)", R"({"achievement":[],"achievement":)") + "]",
		// In a map, a member's first place keeps its last name and value, a failed value included.
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":"x","b":1,"A":2,"":0})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":[],"b":{},"B":1,"A":3})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":1,"A":"x"})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"a":{},"b":1})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})",
			R"("iconLinks":{"i":5,"j":{"size":1,"fileLocked":false},"I":{"size":2,"fileLocked":true}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1},"j":[],"I":{"size":1,"fileLocked":false},"J":{"size":3,"fileLocked":true}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1,"fileLocked":false},"i":[]})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1,"fileLocked":false},"j":{"size":1}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})",
			R"("iconLinks":{"i":{"size":"1","SIZE":2,"fileLocked":false,"readLink":"a","READLINK":null,"hash":5,"hash":"h","x":{"size":"no"}}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1,"fileLocked":false,"hash":{}}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1,"fileLocked":false,"lastModified":[]}})"),
		// Wrong kinds and missing members.
		Instead(R"("name":"a")", R"("name":null)"),
		Instead(R"("name":"a")", R"("other":"a")"),
		Instead(R"("hidden":false)", R"("hidden":"true")"),
		Instead(R"("hidden":false)", R"("hidden":[])"),
		Instead(R"("hidden":false,)", ""),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"kills":"3"})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":{"kills":4294967296})"),
		Instead(R"("statThresholds":{"kills":3})", R"("statThresholds":5)"),
		Instead(R"("statThresholds":{"kills":3})", R"("thresholds":{})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":"1","fileLocked":false}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":{"size":1,"fileLocked":false,"lastModified":"x"}})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":{"i":[]})"),
		Instead(R"("iconLinks":{"i":{"size":1,"fileLocked":false}})", R"("iconLinks":null)"),
		Instead(R"(,"iconLinks":{"i":{"size":1,"fileLocked":false}})", ""),
		Instead(R"("data":{"de":"u"})", R"("data":{"de":["u"]})"),
		Instead(R"("data":{"de":"u"})", R"("data":"u")"),
		Instead(R"("unlockedIconId":{"default":"i"})", R"("unlockedIconId":"i")"),
		Instead(R"("lockedDescription":{"default":"l"},)", ""),
		"[" + Definition("a") + R"(,"b"])",
		"[" + Definition("a") + R"(,[]])",
		"[" + Definition("a") + R"(,null])",
		"[" + Definition("a") + R"(,{}])",
		R"([{"achievement":5,"iconLinks":{}}])",
		// Other roots.
		"{\"definitions\":[]}",
		"\"a\"",
		"null",
	};
	for (const std::string& Document : Documents)
	{
		// DescribeDefinitions turns the models into text for this comparison, so a difference in
		// one field shows as a difference in the two texts.
		ModelFixtures::ExpectReadAsFromTree<FAchievementDefinitionsV2Response>(Document, &DescribeDefinitions);
	}

	// What a caller's model holds after the reading, as after the tree's: an answer that is a list
	// replaces it (emptied when the list fails), any other leaves it as it was.
	const auto Held = [](const std::string& Document) {
		// Returns "1" or "0" for whether the document was read, followed by the names left in the
		// model, each with a semicolon.
		FAchievementDefinitionsV2Response Model;
		// The model starts with one definition named "held". Whether that name is still there
		// afterwards tells a model left alone from one that was replaced or emptied.
		Model.Definitions[Model.Definitions.Emplace()].Name = FString(u"held");
		const bool bRead = ModelFixtures::Reads(Document, Model);
		std::string Names;
		for (const FAchievementDefinitionV2Model& Definition : Model.Definitions)
		{
			Names += Utf8Of(Definition.Name) + ";";
		}
		return std::to_string(bRead) + Names;
	};
	// "1" for read, then "a0;" as the one definition: the held one is replaced, not added to.
	EXPECT_EQ(Held(Definitions(1)), "1a0;");
	// The root is a list, but its second element lacks both parts. The good "a" before it is not
	// kept, and the held definition is gone too.
	EXPECT_EQ(Held("[" + Definition("a") + ",{}]"), "0");
	EXPECT_EQ(Held("{}"), "0held;");
	// None of these is well-formed JSON within the nesting limit, and the last is just one level
	// too deep. Two of them hold a complete definition before the error, so nothing may reach the
	// caller's model until the text has been read to its end: a trailing " x" must still leave the
	// held definition in place.
	for (const std::string& Malformed : std::initializer_list<std::string>{"", "[", Definitions(1) + " x", "[" + Definition("a") + ",]",
			 std::string(MaxJsonNestingDepth + 1, '[') + std::string(MaxJsonNestingDepth + 1, ']')})
	{
		EXPECT_EQ(Held(Malformed), "0held;") << Malformed;
	}
}

// A definitions answer read from its bytes gives the copying reader's model, the translations
// still found by locale.
TEST(StatsAchievementsOperations, DefinitionTextsTakenFromAnUnsharedTreeMatchTheCopiedOnes)
{
	// The braced list lives as long as the loop, so the reference to each temporary text stays
	// valid in the body.
	for (const std::string& Document : {Fixture("achievement-definitions.json"), Definitions(3)})
	{
		ModelFixtures::ExpectTakenAsCopied<FAchievementDefinitionsV2Response>(Document, &DescribeDefinitions);
	}
}

// "stats" is a list in this answer, unlike the object that the bulk answer has under the same
// name, so the records are checked by index. An empty list is a success, an object in its place is
// refused.
TEST(StatsAchievementsOperations, GetPlayerStatsTable)
{
	const std::string Good = Fixture("player-stats.json");
	RunTable<StatsAchievementsOperations::GetPlayerStats>({
		{"fixture", Good, QNV_Success,
			[](const FPlayerStatsResponse& Model) {
				ASSERT_EQ(Model.Stats.Num(), 2);
				EXPECT_EQ(Utf8Of(Model.Stats[0].StatName), "kills");
				EXPECT_EQ(Model.Stats[0].Value, 17);
				// 864000000000 ticks make a day and 863999990000 make 23:59:59.999. The span is
				// thus 30 days and one day short of a millisecond, which shows that the fraction
				// of a second is kept.
				EXPECT_EQ(Model.Stats[0].EndDate - Model.Stats[0].StartDate, 30LL * 864000000000 + 863999990000);
				// "+02:00" is taken off: midnight there is 22:00 UTC the day before.
				EXPECT_EQ(Model.Stats[1].EndDate - Model.Stats[1].StartDate, 29LL * 864000000000 + 22LL * 36000000000);
				// The largest signed 32-bit number still reads. The "value beyond 32 bits" row
				// sends one more, 2147483648, and is refused.
				EXPECT_EQ(Model.Stats[1].Value, 2147483647);
			}},
		{"empty stats", R"({"stats":[]})", QNV_Success, [](const FPlayerStatsResponse& Model) { EXPECT_EQ(Model.Stats.Num(), 0); }},
		{"second without startDate", Replace(Good, R"("startDate": "2026-12-01T00:00:00Z", )", ""), QNV_UnrecognizedResponse, nullptr},
		{"value beyond 32 bits", Replace(Good, "2147483647", "2147483648"), QNV_UnrecognizedResponse, nullptr},
		{"stats an object", R"({"stats":{}})", QNV_UnrecognizedResponse, nullptr},
		{"root an array", "[]", QNV_UnrecognizedResponse, nullptr},
	});
}

// A stats answer read from the parser's events is read exactly as the tree reader reads the parsed
// tree: the same stats, and the same refusals, whatever the members' order, case, repetition or
// neighbours.
TEST(StatsAchievementsOperations, StatsReadFromTheParsersEventsMatchTheTreeReader)
{
	// Gives one bracketed group for each stat, in list order, with the dates as raw ticks. No
	// stats give an empty text, which the comparison below relies on for refused documents.
	const auto Describe = [](const FPlayerStatsResponse& Model) {
		std::string All;
		for (const FPlayerStatModel& Stat : Model.Stats)
		{
			All += "[" + Utf8Of(Stat.StatName) + " " + std::to_string(Stat.StartDate) + " " + std::to_string(Stat.EndDate) + " "
				+ std::to_string(Stat.Value) + "]";
		}
		return All;
	};
	const std::string Good = Fixture("player-stats.json");
	// A complete, valid record to put into the rows. Where a row that contains it is refused, the
	// cause lies in what surrounds it.
	const std::string Stat = R"({"statName":"kills","startDate":"2026-12-01T00:00:00Z","endDate":"2026-12-02T00:00:00Z","value":3})";
	const std::string Deep = std::string(70, '[') + std::string(70, ']');
	// Repeated members make the order matter. In {"stats":[1],"STATS":[...]} the first list is bad
	// but the answer still reads, so its failure has to be forgotten when the second begins. With
	// "Stats":null after a good list, the records already gathered have to be dropped and the
	// answer refused.
	const std::string Documents[] = {
		Good,
		R"({"stats":[]})",
		// The last "stats" of the root decides, whatever an earlier one held; names ignore case.
		R"({"stats":[1],"STATS":[)" + Stat + "]}",
		R"({"stats":[)" + Stat + R"(],"Stats":null})",
		R"({"stats":[)" + Stat + R"(],"stats":{"a":[)" + Stat + "]}}",
		R"({"stats":{},"stats":[)" + Stat + "]}",
		// A record's repeated member counts by its last value; other members, however nested, are
		// only checked.
		R"({"stats":[{"statName":1,"STATNAME":"deaths","startDate":"x","startdate":"2026-12-01T00:00:00Z",)"
		R"("endDate":"2026-12-02T00:00:00Z","value":"1","Value":true,"extra":{"value":"no","statName":[1]}}]})",
		R"({"stats":[{"statName":"a","startDate":"2026-12-01T00:00:00Z","endDate":"2026-12-02T00:00:00Z","value":2,"value":{}}]})",
		R"({"stats":[{"statName":"a","startDate":"2026-12-01T00:00:00Z","endDate":"2026-12-02T00:00:00Z","value":2.0}]})",
		R"({"stats":[{"statName":"a","startDate":"2026-12-01T00:00:00Z","endDate":"2026-12-02T00:00:00Z","value":2.5}]})",
		// A date text ends at its first zero unit, as the tree's text is read; an escaped name.
		R"({"stats":[{"statName":"\u0000a","startDate":"2026-12-01T00:00:00Z\u0000junk","endDate":"2026-12-02T00:00:00Z","value":2}]})",
		R"({"stats":[{"st\u0061tName":"\u00e9","startDate":"2026-12-01T00:00:00Z","endDate":"2026-12-02T00:00:00Z","value":-2147483648}]})",
		R"({"stats":[{"statName":"a","startDate":")" + std::string(80, '9') + R"(","endDate":"2026-12-02T00:00:00Z","value":2}]})",
		// Refused: no stats, stats of another kind, an element that is no record or misses a member.
		R"({"other":[]})",
		R"({"stats":[)" + Stat + R"(,[]]})",
		R"({"stats":[)" + Stat + R"(,null]})",
		R"({"stats":[{"statName":"a","startDate":"2026-12-01T00:00:00Z","value":2}]})",
		R"({"stats":"[]"})",
		// Nested past the parser's faster reading, which reads the text twice.
		R"({"pad":)" + Deep + R"(,"stats":[)" + Stat + "]}",
		// Not an object, or not JSON.
		"[]",
		"\"stats\"",
		"",
		R"({"stats":[)" + Stat + "]",
		R"({"stats":[)" + Stat + "]} x",
	};
	for (const std::string& Document : Documents)
	{
		// Names the document in a failure message, cut to 160 characters because some rows are
		// long. The empty document is no special case, as taking a piece from position 0 of an
		// empty string is allowed.
		SCOPED_TRACE(Document.substr(0, 160));
		FJsonVariant Tree;
		FPlayerStatsResponse FromTree;
		// The expected answer needs both steps, parsing and then reading the tree. The && keeps
		// FromJson away from a tree whose parsing failed, so malformed text and a wrong shape both
		// count as refused.
		const bool bTree = ParseJsonUtf8(Document.data(), static_cast<int32>(Document.size()), Tree) && FromJson(Tree, FromTree);
		FPlayerStatsResponse FromEvents;
		EXPECT_EQ(FromJsonUtf8(Document.data(), static_cast<int32>(Document.size()), FromEvents), bTree);
		// After a refusal the events' model must be empty. In the row where [] follows a good
		// record, that record may not be left behind. FromTree is not looked at in that case, so
		// whatever the tree's reader leaves in it does not matter.
		EXPECT_EQ(Describe(FromEvents), bTree ? Describe(FromTree) : std::string());
	}
	// The operations read their bodies so.
	FPlayerStatsResponse Read;
	// The loop calls FromJsonUtf8 directly; this goes through the operation's own ReadBody with
	// the body as bytes, so the link between the two is covered as well.
	ASSERT_TRUE(StatsAchievementsOperations::GetPlayerStats.ReadBody(BytesOf(Good), Read));
	EXPECT_EQ(Read.Stats.Num(), 2);
}

// "stats" is an object here, from user id to that user's list of records. One bad record, such as
// an end date in month 13, refuses the answer for all the users in it.
TEST(StatsAchievementsOperations, QueryBulkPlayerStatsTable)
{
	const std::string Good = Fixture("bulk-player-stats.json");
	RunTable<StatsAchievementsOperations::QueryBulkPlayerStats>({
		{"fixture", Good, QNV_Success,
			[](const FBulkPlayerStatsResponse& Model) {
				ASSERT_EQ(Model.Stats.Num(), 2);
				const TArray<FPlayerStatModel>* One = Model.Stats.Find(FString(u"0002a1b2c3d4e5f60718293a4b5c6d7e"));
				// A user listed with an empty array is an entry with no stats, which is not the
				// same as a user who is absent: for that one Find would give nullptr.
				const TArray<FPlayerStatModel>* None = Model.Stats.Find(FString(u"0002FFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
				ASSERT_NE(One, nullptr);
				ASSERT_NE(None, nullptr);
				ASSERT_EQ(One->Num(), 1);
				EXPECT_EQ((*One)[0].Value, -5);
				EXPECT_EQ(None->Num(), 0);
			}},
		{"empty stats", R"({"stats":{}})", QNV_Success, nullptr},
		{"a user's stats an object", Replace(Good, "[]", "{}"), QNV_UnrecognizedResponse, nullptr},
		{"a stat with a bad endDate", Replace(Good, "2026-12-02T00:00:00Z", "2026-13-02T00:00:00Z"), QNV_UnrecognizedResponse, nullptr},
		{"stats an array", R"({"stats":[]})", QNV_UnrecognizedResponse, nullptr},
	});
}

// The bulk body: both arrays always written (an empty one too), the times only when set, members in
// this order and each time in the backend's millisecond form.
TEST(StatsAchievementsOperations, QueryBulkPlayerStatsBodyTable)
{
	// An empty {} for a time leaves it unset, and so out of the body, whereas a time that is given
	// is written. The lists have no unset state.
	const auto Request = [](TArray<FString> Players, TArray<FString> Stats, TMaybe<int64> Start, TMaybe<int64> End) {
		Zelk::Farlink::FStatsQueryBulkPlayerStatsRequest Out;
		Out.PlayerIds = std::move(Players);
		Out.StatNames = std::move(Stats);
		Out.StartTime = Start;
		Out.EndTime = End;
		return Out;
	};
	struct FCase
	{
		const char* Name;
		Zelk::Farlink::FStatsQueryBulkPlayerStatsRequest Params;
		std::string Expected;
	};
	// 10000 ticks are one millisecond, so the end time moves from .500Z to .501Z, the smallest
	// step the written form can show. An empty player id is kept as "" and not dropped, and the
	// quote inside w"s comes out escaped.
	const FCase Cases[] = {
		{"empty lists, no times", Request({}, {}, {}, {}), R"({"puids":[],"stats":[]})"},
		{"both times", Request({FString(u"a1"), FString()}, {FString(u"kills"), FString(u"w\"s")}, UnlockTicks, UnlockTicks + 10000),
			R"({"puids":["a1",""],"stats":["kills","w\"s"],"startTime":"2021-03-04T04:06:07.500Z","endTime":"2021-03-04T04:06:07.501Z"})"},
		{"end only", Request({FString(u"a1")}, {FString(u"kills")}, {}, UnlockTicks),
			R"({"puids":["a1"],"stats":["kills"],"endTime":"2021-03-04T04:06:07.500Z"})"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Compares the whole text, so the order of the members, the lack of spaces and the
		// escaping are all part of what is expected. Reordering the body would fail here even
		// though it meant the same as JSON.
		EXPECT_EQ(Utf8Of(Zelk::Farlink::BuildQueryBulkPlayerStatsBody(Case.Params)), Case.Expected);
	}
}
} // namespace

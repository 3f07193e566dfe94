// Attribute maps and their JSON forms: one key ignoring case in first-insertion order, the key
// rule, the member names, private entries never written, and what reading keeps, skips and logs.
#include "CapturedLogLines.h"
#include "Json/JsonWriter.h"
#include "Lobby/LobbyAttributes.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
std::string Written(const FAttributeMap& Map)
{
	FJsonWriter Writer;
	WriteAttributesJson(Writer, TMaybe<FString>(), Map);
	FString Out;
	Writer.TakeOutput(Out);
	return Utf8Of(Out);
}

FAttributeEntry Entry(FAttributeValue Value, int32 Exposure = 0)
{
	FAttributeEntry Made;
	Made.Value = std::move(Value);
	Made.Exposure = Exposure;
	return Made;
}
} // namespace

TEST(LobbyAttributes, AKeyIsOneKeyIgnoringCaseAndKeepsItsFirstSpellingAndPlace)
{
	FAttributeMap Map;
	Map.Put(FString(u"mode"), Entry(FAttributeValue(int64(1))));
	Map.Put(FString(u"Level"), Entry(FAttributeValue(true)));
	Map.Put(FString(u"MODE"), Entry(FAttributeValue(FString(u"x"))));
	ASSERT_EQ(Map.Num(), 2);
	EXPECT_EQ(Utf8Of(Map.GetOrder()[0].ToString()), "mode");
	const FAttributeEntry* Found = Map.Find(FString(u"Mode"));
	ASSERT_NE(Found, nullptr);
	ASSERT_EQ(Found->Value.ActiveIndex(), static_cast<int64>(EAttributeValueType::String));
	EXPECT_EQ(Utf8Of(*Found->Value.GetIf<3>()), "x");
	Map.Remove(FString(u"MoDe"));
	Map.Remove(FString(u"absent"));
	ASSERT_EQ(Map.Num(), 1);
	EXPECT_EQ(Utf8Of(Map.GetOrder()[0].ToString()), "Level");
	EXPECT_EQ(Map.Find(FString(u"mode")), nullptr);
}

// The map keeps each key's text once, in its order of keys: a copy must find its keys in its own
// texts, a moved-from map must hold nothing of the texts it gave away, and a removal or the order's
// growth must not lose the keys that stay.
TEST(LobbyAttributes, CopiesAndMovesFindTheirKeysAfterTheSourceChanges)
{
	const auto KeyOf = [](int Index) { return FStringOf("Key_" + std::to_string(Index)); };
	const auto Holds = [&KeyOf](const FAttributeMap& Map, const std::vector<int>& Indexes) {
		ASSERT_EQ(Map.Num(), static_cast<int32>(Indexes.size()));
		for (size_t At = 0; At < Indexes.size(); ++At)
		{
			EXPECT_EQ(Utf8Of(Map.GetOrder()[static_cast<int32>(At)].ToString()), Utf8Of(KeyOf(Indexes[At])));
			const FAttributeEntry* Found = Map.Find(KeyOf(Indexes[At]).ToUpper());
			ASSERT_NE(Found, nullptr) << Indexes[At];
			EXPECT_EQ(*Found->Value.GetIf<1>(), Indexes[At]);
		}
	};
	std::vector<int> All;
	auto Source = std::make_unique<FAttributeMap>();
	for (int Index = 0; Index < 100; ++Index)
	{
		Source->Put(KeyOf(Index), Entry(FAttributeValue(int64(Index))));
		All.push_back(Index);
	}
	FAttributeMap Copy(*Source);
	FAttributeMap Assigned;
	Assigned.Put(FString(u"before"), Entry(FAttributeValue(int64(-1))));
	Assigned = *Source;

	// A removal closes the gap in the order; the keys after it are still found.
	Source->Remove(KeyOf(10));
	std::vector<int> WithoutTen = All;
	WithoutTen.erase(WithoutTen.begin() + 10);
	Holds(*Source, WithoutTen);

	FAttributeMap Moved;
	Moved = std::move(*Source);
	EXPECT_EQ(Source->Num(), 0);
	EXPECT_EQ(Source->Find(KeyOf(0)), nullptr);
	Source->Put(KeyOf(0), Entry(FAttributeValue(int64(0))));
	Holds(*Source, {0});
	Source.reset();

	Holds(Copy, All);
	Holds(Assigned, All);
	Holds(Moved, WithoutTen);
}

TEST(LobbyAttributes, KeysAreOneToSixtyFourCharacters)
{
	EXPECT_EQ(ValidateAttributeKey(FString()), QNV_InvalidParameters);
	EXPECT_EQ(ValidateAttributeKey(FString::MakeFilled(1, u'k')), QNV_Success);
	EXPECT_EQ(ValidateAttributeKey(FString::MakeFilled(64, u'k')), QNV_Success);
	EXPECT_EQ(ValidateAttributeKey(FString::MakeFilled(65, u'k')), QNV_LimitExceeded);
}

TEST(LobbyAttributes, MemberNamesCarryTheUpperCasedKeyAndTheTypeLetter)
{
	struct FRow
	{
		FAttributeValue Value;
		const char* Expected;
	};
	const FRow Rows[] = {
		{FAttributeValue(true), "LEV\u00e9L-1_b"},
		{FAttributeValue(int64(5)), "LEV\u00e9L-1_l"},
		{FAttributeValue(2.5), "LEV\u00e9L-1_d"},
		{FAttributeValue(FString(u"v")), "LEV\u00e9L-1_s"},
	};
	for (const FRow& Row : Rows)
	{
		FString Name;
		ASSERT_TRUE(AttributeKeyWithTypeSuffix(FString(u"lev\u00e9l-1"), Row.Value, Name));
		// Only a to z change: the accented letter stays as it is.
		EXPECT_EQ(Utf8Of(Name), Row.Expected);
	}
}

TEST(LobbyAttributes, OnlyPublicEntriesAreWritten)
{
	FAttributeMap Map;
	EXPECT_EQ(Written(Map), "{}");
	Map.Put(FString(u"Map"), Entry(FAttributeValue(FString(u"desert \"dunes\""))));
	Map.Put(FString(u"Seed"), Entry(FAttributeValue(int64(7)), 1));
	Map.Put(FString(u"Odd"), Entry(FAttributeValue(int64(8)), -3));
	EXPECT_EQ(Written(Map), "{\"MAP_s\":\"desert \\\"dunes\\\"\"}");
	Map.Put(FString(u"ranked"), Entry(FAttributeValue(false)));
	Map.Put(FString(u"Level"), Entry(FAttributeValue(int64(-12))));
	Map.Put(FString(u"skill"), Entry(FAttributeValue(1532.75)));
	EXPECT_EQ(Written(Map), "{\"MAP_s\":\"desert \\\"dunes\\\"\",\"RANKED_b\":false,\"LEVEL_l\":-12,\"SKILL_d\":1532.75}");
}

TEST(LobbyAttributes, ReadingKeepsWellFormedMembersAndWarnsOfMalformedNames)
{
	const FCapturedLogLines Log;
	FJsonVariant Object;
	ASSERT_TRUE(ParseJsonText(FString(u"{\"ab\":1,\"x_q\":2,\"k_l\":\"text\",\"p__s\":\"v\",\"n_b\":true,\"_s\":\"w\",\"Lv_l\":3}"), Object));
	FAttributeMap Map;
	Map.Put(FString(u"kept"), Entry(FAttributeValue(int64(1)), 1));
	Map.Put(FString(u"LV"), Entry(FAttributeValue(int64(1)), 1));
	ReadAttributesJson(Object, Map);
	EXPECT_EQ(Map.Num(), 4) << "kept, LV, p_ and n";
	const FAttributeEntry* P = Map.Find(FString(u"p_"));
	ASSERT_NE(P, nullptr);
	EXPECT_EQ(Utf8Of(*P->Value.GetIf<3>()), "v");
	EXPECT_EQ(P->Exposure, 0);
	const FAttributeEntry* N = Map.Find(FString(u"n"));
	ASSERT_NE(N, nullptr);
	EXPECT_TRUE(*N->Value.GetIf<0>());
	const FAttributeEntry* Level = Map.Find(FString(u"lv"));
	ASSERT_NE(Level, nullptr);
	EXPECT_EQ(*Level->Value.GetIf<1>(), 3);
	EXPECT_EQ(Level->Exposure, 0) << "read entries are public";
	EXPECT_EQ(Map.Find(FString(u"k")), nullptr);
	EXPECT_EQ(Map.Find(FString(u"x")), nullptr);
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Malformed lobby attribute key: ab, ignoring."));
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Malformed lobby attribute key: _s, ignoring."));
	EXPECT_EQ(Log.Lines().size(), 2u) << Log.Text();

	FJsonVariant NotAnObject;
	ASSERT_TRUE(ParseJsonText(FString(u"[1]"), NotAnObject));
	EXPECT_FALSE(ReadAttributesJsonField(NotAnObject, Map));
	EXPECT_EQ(Map.Num(), 4);
	EXPECT_TRUE(ReadAttributesJsonField(Object, Map));
}

TEST(LobbyAttributes, WrittenAttributesReadBackUnderTheirUpperCasedKeys)
{
	FAttributeMap Map;
	Map.Put(FString(u"Level"), Entry(FAttributeValue(int64(9007199254740993))));
	Map.Put(FString(u"name"), Entry(FAttributeValue(FString(u"caf\u00e9"))));
	FJsonVariant Parsed;
	ASSERT_TRUE(ParseJsonText(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Written(Map).c_str())), Parsed));
	FAttributeMap Back;
	ReadAttributesJson(Parsed, Back);
	ASSERT_EQ(Back.Num(), 2);
	EXPECT_EQ(Utf8Of(Back.GetOrder()[0].ToString()), "LEVEL");
	EXPECT_EQ(*Back.Find(FString(u"level"))->Value.GetIf<1>(), 9007199254740993);
	EXPECT_EQ(Utf8Of(*Back.Find(FString(u"NAME"))->Value.GetIf<3>()), "caf\u00e9");
}

namespace
{
// What a map holds, in its order: key, then the value's alternative, value and exposure.
std::vector<std::string> Described(const FAttributeMap& Map)
{
	std::vector<std::string> Lines;
	for (const FJsonName& Name : Map.GetOrder())
	{
		const FString Key = Name.ToString();
		const FAttributeEntry* Found = Map.Find(Key.ToLower());
		if (!Found)
		{
			Lines.push_back(Utf8Of(Key) + " missing");
			continue;
		}
		std::string Value;
		switch (static_cast<EAttributeValueType>(Found->Value.ActiveIndex()))
		{
		case EAttributeValueType::Boolean:
			Value = *Found->Value.GetIf<0>() ? "b:true" : "b:false";
			break;
		case EAttributeValueType::Int64:
			Value = "l:" + std::to_string(*Found->Value.GetIf<1>());
			break;
		case EAttributeValueType::Double:
			Value = "d:" + std::to_string(*Found->Value.GetIf<2>());
			break;
		case EAttributeValueType::String:
			Value = "s:" + Utf8Of(*Found->Value.GetIf<3>());
			break;
		}
		Lines.push_back(Utf8Of(Key) + " " + Value + " " + std::to_string(Found->Exposure));
	}
	return Lines;
}

std::string ManyMembers()
{
	std::string Text = "{";
	for (int Index = 0; Index < 150; ++Index)
	{
		Text += "\"Key" + std::to_string(Index) + (Index % 2 ? "_l\":" + std::to_string(Index) : "_s\":\"v" + std::to_string(Index) + "\"") + ",";
	}
	// The same key as the first, in other letters and case, last of all.
	return Text + "\"KEY0_b\":true}";
}
} // namespace

// An empty map is filled from a document in one pass, a map that holds entries one member at a
// time: both must keep the same entries, spellings, places and values, and log the same lines,
// also when two members name one key in other letters and case, and also for a map emptied by
// removals, which keeps its storage.
TEST(LobbyAttributes, ReadingIntoAnEmptyMapKeepsWhatMergingKeeps)
{
	struct FRow
	{
		const char* Name;
		std::string Document;
		// The first entries, and how many there are.
		std::vector<std::string> Expected;
		size_t Count;
	};
	const FRow Rows[] = {
		{"kinds", "{\"Map_s\":\"dunes\",\"Level_l\":-12,\"skill_d\":1.5,\"ranked_b\":false}",
			{"Map s:dunes 0", "Level l:-12 0", "skill d:1.500000 0", "ranked b:false 0"}, 4},
		{"one key twice", "{\"Lv_l\":1,\"n_b\":true,\"LV_s\":\"x\",\"lv_d\":2.5}", {"Lv d:2.500000 0", "n b:true 0"}, 2},
		{"skipped members", "{\"ab\":1,\"k_l\":\"text\",\"x_q\":2,\"s_s\":5,\"d_d\":\"1\",\"_s\":\"w\",\"ok_d\":1}", {"ok d:1.000000 0"}, 1},
		{"empty", "{}", {}, 0},
		{"many", ManyMembers(), {"Key0 b:true 0", "Key1 l:1 0", "Key2 s:v2 0"}, 150},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Name);
		FJsonVariant Object;
		ASSERT_TRUE(ParseJsonText(FStringOf(Row.Document), Object));

		FAttributeMap Fresh;
		std::vector<std::string> FreshLog;
		{
			const FCapturedLogLines Log;
			ReadAttributesJson(Object, Fresh);
			FreshLog = Log.Lines();
		}
		FAttributeMap Merged;
		Merged.Put(FString(u"held"), Entry(FAttributeValue(int64(1)), 1));
		std::vector<std::string> MergedLog;
		{
			const FCapturedLogLines Log;
			ReadAttributesJson(Object, Merged);
			MergedLog = Log.Lines();
		}
		Merged.Remove(FString(u"held"));
		// Empty again, with the storage of what it held.
		FAttributeMap Emptied;
		Emptied.Put(FString(u"gone"), Entry(FAttributeValue(true)));
		Emptied.Remove(FString(u"gone"));
		ReadAttributesJson(Object, Emptied);

		const std::vector<std::string> Held = Described(Fresh);
		ASSERT_EQ(Held.size(), Row.Count);
		EXPECT_EQ(std::vector<std::string>(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(Row.Expected.size())), Row.Expected);
		EXPECT_EQ(Described(Fresh), Described(Merged));
		EXPECT_EQ(Described(Emptied), Described(Merged));
		EXPECT_EQ(FreshLog, MergedLog);

		// Both go on as maps: a new key, and a known one in another case, which keeps its spelling.
		for (FAttributeMap* Map : {&Fresh, &Merged, &Emptied})
		{
			Map->Put(FString(u"added"), Entry(FAttributeValue(FString(u"a"))));
			if (Map->Num() > 1)
			{
				Map->Put(Map->GetOrder()[0].ToString().ToUpper(), Entry(FAttributeValue(int64(7)), 2));
			}
		}
		EXPECT_EQ(Described(Fresh), Described(Merged));
		EXPECT_EQ(Described(Emptied), Described(Merged));
	}
}

// The keys a document's reading stores share one block of texts, which goes with the map: the
// keys must outlive the document, follow the map through copies and moves (each kind of
// assignment over a map holding such a block of its own) and stay found through removals.
TEST(LobbyAttributes, KeysReadFromADocumentOutliveItAndFollowTheMap)
{
	const auto Read = [](const char* Document) {
		FJsonVariant Object;
		EXPECT_TRUE(ParseJsonText(FStringOf(Document), Object));
		FAttributeMap Map;
		ReadAttributesJson(Object, Map);
		return Map;
	};
	const char* const Document = "{\"First_l\":1,\"Second_s\":\"two\",\"Third_b\":true,\"Fourth_d\":4.5}";
	const std::vector<std::string> All = {"First l:1 0", "Second s:two 0", "Third b:true 0", "Fourth d:4.500000 0"};

	auto Source = std::make_unique<FAttributeMap>(Read(Document));
	EXPECT_EQ(Described(*Source), All);
	FAttributeMap Copy(*Source);
	FAttributeMap Assigned = Read("{\"Other_l\":9}");
	Assigned = *Source;
	FAttributeMap Moved = Read("{\"Other_l\":9}");
	Moved = std::move(*Source);
	Source.reset();
	EXPECT_EQ(Described(Copy), All);
	EXPECT_EQ(Described(Assigned), All);
	EXPECT_EQ(Described(Moved), All);

	// Removing keys, the first among them, leaves the others found; a key put after the last
	// removal holds its own text.
	Moved.Remove(FString(u"FIRST"));
	Moved.Remove(FString(u"third"));
	EXPECT_EQ(Described(Moved), (std::vector<std::string>{"Second s:two 0", "Fourth d:4.500000 0"}));
	Moved.Remove(FString(u"Second"));
	Moved.Remove(FString(u"Fourth"));
	Moved.Put(FString(u"Fifth"), Entry(FAttributeValue(int64(5))));
	EXPECT_EQ(Described(Moved), (std::vector<std::string>{"Fifth l:5 0"}));

	// A document read into a map emptied by removals, and one read over the keys of another.
	FAttributeMap Emptied = Read(Document);
	for (const char16_t* Key : {u"first", u"second", u"third", u"fourth"})
	{
		Emptied.Remove(FString(Key));
	}
	FJsonVariant Object;
	ASSERT_TRUE(ParseJsonText(FStringOf(Document), Object));
	ReadAttributesJson(Object, Emptied);
	ReadAttributesJson(Object, Moved);
	Object = FJsonVariant();
	EXPECT_EQ(Described(Emptied), All);
	std::vector<std::string> Merged = {"Fifth l:5 0"};
	Merged.insert(Merged.end(), All.begin(), All.end());
	EXPECT_EQ(Described(Moved), Merged);
}

// A document's keys are hashed by their units once and remembered for the documents read after
// it (the members of a lobby carry the same keys): keys that differ in one unit only, first,
// middle or last, at every length up to past the longest remembered, read in turn document after
// document, each stay found under their own value, in either case, and never under the other's.
TEST(LobbyAttributes, KeysThatDifferInOneUnitFindTheirOwnValuesInDocumentAfterDocument)
{
	const std::string Letters = "abcdefghijkl";
	for (size_t Length = 1; Length <= 11; ++Length)
	{
		const std::string Base = Letters.substr(0, Length);
		for (size_t At = 0; At < Length; ++At)
		{
			std::string Other = Base;
			Other[At] = 'z';
			int64 Value = 0;
			for (const std::string& Key : {Base, Other, Base, Other})
			{
				SCOPED_TRACE(Key);
				++Value;
				FJsonVariant Object;
				ASSERT_TRUE(ParseJsonText(FStringOf("{\"" + Key + "_l\":" + std::to_string(Value) + ",\"" + Letters + "_b\":true}"), Object));
				FAttributeMap Map;
				ReadAttributesJson(Object, Map);
				ASSERT_EQ(Map.Num(), 2);
				for (const FString& Spelling : {FStringOf(Key), FStringOf(Key).ToUpper()})
				{
					const FAttributeEntry* Found = Map.Find(Spelling);
					ASSERT_NE(Found, nullptr);
					EXPECT_EQ(*Found->Value.GetIf<1>(), Value);
				}
				EXPECT_EQ(Map.Find(FStringOf(Key == Base ? Other : Base)), nullptr);
				EXPECT_NE(Map.Find(FStringOf(Letters)), nullptr);
			}
		}
	}
}

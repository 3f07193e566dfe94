// A session's description: how a session the backend answered is applied (attribute names and
// their type letters, the host address, the id rule, attributes the answer leaves out) and what the
// QNV_SessionDetails_ functions copy out of a details handle.
#include "Backend/SessionsModels.h"
#include "CapturedLogLines.h"
#include "Sessions/SessionDetails.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// A session the backend answered, with AttributesJson as its "attributes".
FSessionModel AnsweredSession(const std::string& Id, const std::string& AttributesJson, const std::string& Settings = std::string())
{
	// The text is spliced in unescaped, so Id must be plain, AttributesJson must be a whole JSON
	// object, and a non-empty Settings must begin with a comma because it follows the last
	// settings member. The tests below assert the fixed values, such as 4 public places, 3 of them
	// open, and bucket "mode:1".
	const std::string Json = "{\"deployment\":\"d\",\"id\":\"" + Id
		+ "\",\"bucket\":\"mode:1\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":true,"
		  "\"shouldAdvertise\":false,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":true,"
		  "\"allowConferenceRoom\":false,\"checkSanctions\":true,\"allowMigration\":false,\"rejoinAfterKick\":\"\""
		+ Settings + "},\"totalPlayers\":1,\"openPublicPlayers\":3,\"publicPlayers\":[\"x\"],\"started\":false,\"attributes\":" + AttributesJson
		+ "}";
	FSessionModel Model;
	// ASSERT_TRUE needs a function returning void, so a body that fails to parse is recorded with
	// its text and the model is still returned.
	EXPECT_TRUE(ReadSessionModelUtf8(Json.data(), static_cast<int32>(Json.size()), Model)) << Json;
	return Model;
}

// "<key> <kind> <value> <advertised>" of each attribute in order.
std::string DescribedAttributes(const FSessionDetails& Details)
{
	std::string Out;
	// Follows the map's own order, so a comparison with this text checks where each attribute sits
	// as well as its value.
	for (const FJsonName& Name : Details.Settings.Attributes.GetOrder())
	{
		const FString Key = Name.ToString();
		// Entry is used without a check, which relies on every name in GetOrder being one that
		// Find resolves.
		const FAttributeEntry* Entry = Details.Settings.Attributes.Find(Key);
		Out += (Out.empty() ? "" : "; ") + Utf8Of(Key) + " ";
		// The number given to GetIf is the alternative's place in the value type: 0 bool, 1 int64,
		// 2 double, 3 text. The letter written comes from the stored kind and not from the
		// answer's key, so a value stored under the wrong kind shows up.
		if (const bool* Flag = Entry->Value.GetIf<0>())
		{
			Out += std::string("b ") + (*Flag ? "true" : "false");
		}
		else if (const int64* Integer = Entry->Value.GetIf<1>())
		{
			Out += "l " + std::to_string(*Integer);
		}
		else if (const double* Number = Entry->Value.GetIf<2>())
		{
			// std::to_string writes six decimals, which is why 2.5 is expected as "2.500000".
			Out += "d " + std::to_string(*Number);
		}
		else if (const FString* Text = Entry->Value.GetIf<3>())
		{
			Out += "s " + Utf8Of(*Text);
		}
		Out += Entry->Exposure == QNV_SAAT_Advertise ? " advertised" : " not advertised";
	}
	return Out;
}

// Adds no set-up or state; each test builds its own details, and the log capture where it needs
// one.
class SessionDetailsTest : public ::testing::Test
{
};
} // namespace

// Applies one attribute at a time to empty details. Booleans and numbers convert into each other
// (true under "l" gives 1, 0 under "b" gives false), but a text never becomes a number or flag,
// nor a number a text. An unknown letter as in "a_x" is skipped without the malformed-key warning,
// while "ab", "abc" and "_l", which lack a name, an underscore and a letter together, bring it.
TEST_F(SessionDetailsTest, AttributeMembersReadByTheirTypeLetter)
{
	struct FCase
	{
		const char* Member;
		// "" when skipped.
		std::string Expected;
		// False also asserts that the malformed-key warning is absent; it says nothing of other
		// log lines.
		bool bMalformed;
	} Cases[] = {
		{"\"level_l\":5", "level l 5 advertised", false},
		{"\"level_l\":true", "level l 1 advertised", false},
		{"\"level_l\":\"5\"", "", false},
		{"\"ratio_d\":2.5", "ratio d 2.500000 advertised", false},
		{"\"ratio_d\":false", "ratio d 0.000000 advertised", false},
		{"\"open_b\":true", "open b true advertised", false},
		{"\"open_b\":0", "open b false advertised", false},
		{"\"open_b\":\"yes\"", "", false},
		{"\"name_s\":\"Ann\"", "name s Ann advertised", false},
		{"\"name_s\":3", "", false},
		{"\"a_x\":1", "", false},
		{"\"ab\":1", "", true},
		{"\"abc\":1", "", true},
		{"\"_l\":1", "", true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Member);
		// Must exist before the model is applied to catch its warning, and is new for each case so
		// that one case's warning can't satisfy the next.
		FCapturedLogLines Log;
		FSessionDetails Details;
		ApplySessionModel(AnsweredSession("s1", std::string("{") + Case.Member + "}"), Details);
		EXPECT_EQ(DescribedAttributes(Details), Case.Expected);
		// Takes the key from between the first two quotes. For "ab":1 the closing quote is at
		// index 3, so the length is 3 - 1 = 2 and the name is "ab".
		const std::string Name = std::string(Case.Member).substr(1, std::string(Case.Member).find('"', 1) - 1);
		EXPECT_EQ(Log.Contains("LogQNVSessions: Warning: Malformed session attribute key: " + Name + ", ignoring."), Case.bMalformed)
			<< Log.Text();
	}
}

TEST_F(SessionDetailsTest, AnAnsweredSessionFillsTheDetailsAndKeepsAttributesItDoesNotName)
{
	FSessionDetails Details;
	// Differs from the answer's id only in case; once applied, the details carry the answer's
	// spelling.
	Details.SessionId = FString(u"SESSION-1");
	Details.HostAddr = FString(u"old-host");
	// The answer has no such key, so both its value and its unadvertised state must survive.
	Details.Settings.Attributes.Put(FString(u"kept"), FAttributeEntry{FAttributeValue(int64{7}), QNV_SAAT_DontAdvertise});
	// MODE_l lands on this entry: the stored spelling and the second place stay, while the value
	// goes from 1 to 2 and the entry becomes advertised.
	Details.Settings.Attributes.Put(FString(u"Mode"), FAttributeEntry{FAttributeValue(int64{1}), QNV_SAAT_DontAdvertise});
	ApplySessionModel(AnsweredSession("session-1", "{\"address_s\":\"10.0.0.5:7777\",\"MODE_l\":2,\"map_s\":\"dunes\"}"), Details);

	// The id matched ignoring case; "address" became the host address and no attribute.
	EXPECT_EQ(Utf8Of(Details.SessionId), "session-1");
	EXPECT_EQ(Utf8Of(Details.HostAddr), "10.0.0.5:7777");
	EXPECT_EQ(DescribedAttributes(Details), "kept l 7 not advertised; Mode l 2 advertised; map s dunes advertised");
	EXPECT_EQ(Details.NumOpenPublicConnections, 3u);
	EXPECT_EQ(Utf8Of(Details.Settings.BucketId), "mode:1");
	EXPECT_EQ(Details.Settings.NumPublicConnections, 4u);
	EXPECT_TRUE(Details.Settings.bAllowJoinInProgress);
	EXPECT_TRUE(Details.Settings.bSanctionsEnabled);
	// The body has shouldAdvertise false and allowJoinViaPresence true, and this level is expected
	// from the two together.
	EXPECT_EQ(Details.Settings.PermissionLevel, QNV_OSPF_JoinViaPresence);

	// Another session's answer changes nothing.
	FCapturedLogLines Log;
	// The capture starts after the first apply, so the mismatch warning can only come from this
	// call. The map must stay "dunes", showing that the answer is dropped whole.
	ApplySessionModel(AnsweredSession("session-2", "{\"map_s\":\"ice\"}"), Details);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: SessionId mismatch applying result to session details!")) << Log.Text();
	EXPECT_EQ(Utf8Of(Details.SessionId), "session-1");
	EXPECT_EQ(DescribedAttributes(Details), "kept l 7 not advertised; Mode l 2 advertised; map s dunes advertised");

	// Without an "address" the host address stays.
	ApplySessionModel(AnsweredSession("session-1", "{}"), Details);
	EXPECT_EQ(Utf8Of(Details.HostAddr), "10.0.0.5:7777");
}

// One key under two type letters, and "address" given twice: the answer's members apply in order,
// a key read again replaces its value where the key first went, and the last "address" decides
// the host address, which only a text changes.
TEST_F(SessionDetailsTest, AKeyReadTwiceKeepsItsFirstPlaceAndTheLastAddressDecides)
{
	// In the first case mode_l stores 1, map_s goes second, then MODE_s turns the first entry into
	// the text "ctf" without moving or respelling it. In the third, the later Address_l is no
	// text, so it cancels the earlier "h:1" and the details keep the host they had before the
	// answer.
	struct FCase
	{
		const char* AttributesJson;
		const char* HostAddr;
		const char* Described;
	} Cases[] = {
		{"{\"mode_l\":1,\"map_s\":\"ice\",\"MODE_s\":\"ctf\"}", "old-host", "mode s ctf advertised; map s ice advertised"},
		{"{\"address_s\":\"h:1\",\"ADDRESS_s\":\"h:2\",\"map_s\":\"ice\"}", "h:2", "map s ice advertised"},
		{"{\"address_s\":\"h:1\",\"Address_l\":5}", "old-host", ""},
		{"{\"address_l\":5,\"address_s\":\"h:3\"}", "h:3", ""},
		{"{\"address_x\":\"h:4\"}", "old-host", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.AttributesJson);
		FSessionDetails Details;
		// A starting host that no answer contains tells "left alone" apart from "set" and from
		// "cleared".
		Details.HostAddr = FString(u"old-host");
		ApplySessionModel(AnsweredSession("s1", Case.AttributesJson), Details);
		EXPECT_EQ(Utf8Of(Details.HostAddr), Case.HostAddr);
		EXPECT_EQ(DescribedAttributes(Details), Case.Described);
	}
}

namespace
{
// Details of a session with a host address and one attribute of each kind.
QNV_HSessionDetails DetailsHandleOfEachKind(const char16_t* HostAddr = u"10.0.0.5")
{
	// The order of these four members fixes the indexes 0 to 3 that the tests below read by, and
	// their number makes 4 the first index out of range.
	TStrongPtr<FSessionDetails> Details = MakeSessionDetailsFromModel(
		AnsweredSession("session-9", "{\"open_b\":true,\"level_l\":-3,\"ratio_d\":0.25,\"map_s\":\"dunes\"}"));
	// Set on the record directly because the answer has no "address" member; this also lets a
	// caller ask for an empty host.
	Details->HostAddr = FString(HostAddr);
	// The caller must give the handle back with QNV_SessionDetails_Release.
	return MakeSessionDetailsHandle(std::move(Details));
}

// Writes "<key> <type> <value> <advertisement> v<attribute version>/<data version>", so the level
// attribute reads "level 1 -3 1 v1/1". It returns its own string, so the attribute may be released
// afterwards.
std::string CopiedAttribute(const QNV_SessionDetails_Attribute* Attribute)
{
	const QNV_Sessions_AttributeData& Data = *Attribute->Data;
	std::string Out = std::string(Data.Key) + " " + std::to_string(Data.ValueType) + " ";
	// Reads only the value member that the type names; the others carry no meaning for that type.
	switch (Data.ValueType)
	{
	case QNV_AttributeType_Boolean:
		Out += std::to_string(Data.Value.AsBool);
		break;
	case QNV_AttributeType_Int64:
		Out += std::to_string(Data.Value.AsInt64);
		break;
	case QNV_AttributeType_Double:
		Out += std::to_string(Data.Value.AsDouble);
		break;
	case QNV_AttributeType_String:
		Out += Data.Value.AsUtf8;
		break;
	}
	return Out + " " + std::to_string(Attribute->AdvertisementType) + " v" + std::to_string(Attribute->ApiVersion) + "/"
		+ std::to_string(Data.ApiVersion);
}
} // namespace

TEST_F(SessionDetailsTest, InfoCopiesTheDescriptionWithItsSettingsRecord)
{
	// The second round has an empty host address, which must still be copied as an empty string
	// and not as null.
	for (const char16_t* Host : {u"10.0.0.5", u""})
	{
		const QNV_HSessionDetails Handle = DetailsHandleOfEachKind(Host);
		const QNV_SessionDetails_CopyInfoOptions Options{QNV_SESSIONDETAILS_COPYINFO_API_LATEST};
		QNV_SessionDetails_Info* Info = nullptr;
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Handle, &Options, &Info), QNV_Success);
		EXPECT_EQ(Info->ApiVersion, 1);
		EXPECT_STREQ(Info->SessionId, "session-9");
		// Stops the test here on null, since the next line builds a std::string from the pointer.
		ASSERT_NE(Info->HostAddress, nullptr);
		EXPECT_EQ(std::string(Info->HostAddress), Utf8Of(FString(Host)));
		EXPECT_EQ(Info->NumOpenPublicConnections, 3u);
		const QNV_SessionDetails_Settings& Settings = *Info->Settings;
		// The settings record carries its own version, 3, separate from the 1 of the info record
		// around it.
		EXPECT_EQ(Settings.ApiVersion, 3);
		EXPECT_STREQ(Settings.BucketId, "mode:1");
		EXPECT_EQ(Settings.NumPublicConnections, 4u);
		EXPECT_EQ(Settings.bAllowJoinInProgress, QNV_TRUE);
		EXPECT_EQ(Settings.PermissionLevel, QNV_OSPF_JoinViaPresence);
		EXPECT_EQ(Settings.bInvitesAllowed, QNV_TRUE);
		EXPECT_EQ(Settings.bSanctionsEnabled, QNV_TRUE);
		// The copy and the handle are separate to release: freeing the info does not free the
		// handle.
		QNV_SessionDetails_Info_Release(Info);
		QNV_SessionDetails_Release(Handle);
	}
}

TEST_F(SessionDetailsTest, AttributesCopyByIndexUnderTheStoredKeyAndByKeyAsSpelled)
{
	const QNV_HSessionDetails Handle = DetailsHandleOfEachKind();
	const QNV_SessionDetails_GetSessionAttributeCountOptions CountOptions{1};
	ASSERT_EQ(QNV_SessionDetails_GetSessionAttributeCount(Handle, &CountOptions), 4u);
	// The indexes follow the order of the answer's members, and the keys come without their type
	// letters.
	const char* Expected[] = {"open 0 1 1 v1/1", "level 1 -3 1 v1/1", "ratio 2 0.250000 1 v1/1", "map 3 dunes 1 v1/1"};
	for (uint32_t Index = 0; Index < 4; ++Index)
	{
		const QNV_SessionDetails_CopySessionAttributeByIndexOptions Options{1, Index};
		QNV_SessionDetails_Attribute* Attribute = nullptr;
		ASSERT_EQ(QNV_SessionDetails_CopySessionAttributeByIndex(Handle, &Options, &Attribute), QNV_Success);
		EXPECT_EQ(CopiedAttribute(Attribute), Expected[Index]);
		QNV_SessionDetails_Attribute_Release(Attribute);
	}
	// The lookup ignores case, and the copy carries the caller's spelling "LEVEL" where the copy
	// by index gives the stored "level".
	const QNV_SessionDetails_CopySessionAttributeByKeyOptions ByKey{1, "LEVEL"};
	QNV_SessionDetails_Attribute* Attribute = nullptr;
	ASSERT_EQ(QNV_SessionDetails_CopySessionAttributeByKey(Handle, &ByKey, &Attribute), QNV_Success);
	EXPECT_EQ(CopiedAttribute(Attribute), "LEVEL 1 -3 1 v1/1");
	QNV_SessionDetails_Attribute_Release(Attribute);
	QNV_SessionDetails_Release(Handle);
}

TEST_F(SessionDetailsTest, RefusedReadsGiveTheirResultAndOnlyAWrongVersionLogs)
{
	const QNV_HSessionDetails Handle = DetailsHandleOfEachKind();
	struct FCase
	{
		const char* Label;
		// A plain function pointer, so the lambdas can't capture; the shared handle comes in as
		// the argument, and the cases without a handle ignore it.
		QNV_EResult (*Call)(QNV_HSessionDetails);
		QNV_EResult Expected;
		// The Error line's text; "" when the refusal writes none.
		std::string ErrorText;
	} Cases[] = {
		{"info null handle", [](QNV_HSessionDetails) {
			 const QNV_SessionDetails_CopyInfoOptions Options{1};
			 QNV_SessionDetails_Info* Out = nullptr;
			 return QNV_SessionDetails_CopyInfo(nullptr, &Options, &Out);
		 },
			QNV_InvalidParameters, ""},
		{"info null out", [](QNV_HSessionDetails H) {
			 const QNV_SessionDetails_CopyInfoOptions Options{1};
			 return QNV_SessionDetails_CopyInfo(H, &Options, nullptr);
		 },
			QNV_InvalidParameters, ""},
		{"info version 2", [](QNV_HSessionDetails H) {
			 const QNV_SessionDetails_CopyInfoOptions Options{2};
			 QNV_SessionDetails_Info* Out = nullptr;
			 return QNV_SessionDetails_CopyInfo(H, &Options, &Out);
		 },
			QNV_IncompatibleVersion, "Incompatible QNV_SessionDetails_CopyInfo version specified (2), expected range (1 to 1)"},
		{"index -1", [](QNV_HSessionDetails H) {
			 // Becomes 4294967295 as an unsigned index, so it is refused as out of range like any
			 // other large index.
			 const QNV_SessionDetails_CopySessionAttributeByIndexOptions Options{1, static_cast<uint32_t>(-1)};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByIndex(H, &Options, &Out);
		 },
			QNV_NotFound, ""},
		{"index of the count", [](QNV_HSessionDetails H) {
			 // The handle holds four attributes at 0 to 3, so this is the first index past the
			 // end.
			 const QNV_SessionDetails_CopySessionAttributeByIndexOptions Options{1, 4};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByIndex(H, &Options, &Out);
		 },
			QNV_NotFound, ""},
		{"index version 0", [](QNV_HSessionDetails H) {
			 // Index 0 exists, so the version alone causes the refusal.
			 const QNV_SessionDetails_CopySessionAttributeByIndexOptions Options{0, 0};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByIndex(H, &Options, &Out);
		 },
			QNV_IncompatibleVersion,
			"Incompatible QNV_SessionDetails_CopySessionAttributeByIndex version specified (0), expected range (1 to 1)"},
		{"null key", [](QNV_HSessionDetails H) {
			 const QNV_SessionDetails_CopySessionAttributeByKeyOptions Options{1, nullptr};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByKey(H, &Options, &Out);
		 },
			QNV_InvalidParameters, ""},
		{"empty key", [](QNV_HSessionDetails H) {
			 // An empty key is a valid question with no match, unlike the null key above, which is
			 // an invalid parameter.
			 const QNV_SessionDetails_CopySessionAttributeByKeyOptions Options{1, ""};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByKey(H, &Options, &Out);
		 },
			QNV_NotFound, ""},
		{"unknown key", [](QNV_HSessionDetails H) {
			 // One letter longer than the stored "level", so a match on the beginning of the key
			 // would be caught.
			 const QNV_SessionDetails_CopySessionAttributeByKeyOptions Options{1, "levels"};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByKey(H, &Options, &Out);
		 },
			QNV_NotFound, ""},
		{"key version 2", [](QNV_HSessionDetails H) {
			 const QNV_SessionDetails_CopySessionAttributeByKeyOptions Options{2, "level"};
			 QNV_SessionDetails_Attribute* Out = nullptr;
			 return QNV_SessionDetails_CopySessionAttributeByKey(H, &Options, &Out);
		 },
			QNV_IncompatibleVersion,
			"Incompatible QNV_SessionDetails_CopySessionAttributeByKey version specified (2), expected range (1 to 1)"},
		{"count version 2 is 0", [](QNV_HSessionDetails H) {
			 const QNV_SessionDetails_GetSessionAttributeCountOptions Options{2};
			 // The count is cast to the result type to fit the table, so the expected QNV_Success
			 // stands for a count of 0, not for a call that worked.
			 return static_cast<QNV_EResult>(QNV_SessionDetails_GetSessionAttributeCount(H, &Options));
		 },
			QNV_Success,
			"Incompatible QNV_SessionDetails_GetSessionAttributeCount version specified (2), expected range (1 to 1)"},
		{"count of no handle is 0", [](QNV_HSessionDetails) {
			 const QNV_SessionDetails_GetSessionAttributeCountOptions Options{1};
			 return static_cast<QNV_EResult>(QNV_SessionDetails_GetSessionAttributeCount(nullptr, &Options));
		 },
			QNV_Success, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FCapturedLogLines Log;
		EXPECT_EQ(Case.Call(Handle), Case.Expected);
		if (Case.ErrorText.empty())
		{
			// Compares the whole captured text, so a refusal of this kind may not write a line at
			// any level.
			EXPECT_EQ(Log.Text(), "");
		}
		else
		{
			EXPECT_TRUE(Log.Contains("LogQNVSessions: Error: " + Case.ErrorText)) << Log.Text();
		}
	}
	// Released only after the loop, because all the cases share this one handle.
	QNV_SessionDetails_Release(Handle);
}

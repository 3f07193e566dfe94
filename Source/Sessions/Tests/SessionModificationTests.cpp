// The modification handle through its C setters: each check in its order with its result, Error
// line and usage outcome, a refused call leaving the handle empty, the setters of a handle whose
// session is gone, and ApplyToSession's all-or-nothing change of a record.
#include "CapturedLogLines.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// One call on a fresh handle: creation mode unless bUpdate (then of "Game", which has two
// registered players).
struct FSetterCase
{
	// Goes into SCOPED_TRACE, so a failed expectation says which case it belongs to.
	const char* Label;
	bool bUpdate;
	// Gets both the handle, for the C setters, and the object behind it, for the setters this
	// table calls as methods: session id, local user, presence and sanctions.
	std::function<QNV_EResult(QNV_HSessionModification, FSessionModification&)> Call;
	QNV_EResult Expected;
	// The Error line's text; empty when none is written.
	std::string ErrorText;
	// The API the refusal counts as invalid usage of; null when none is counted.
	const char16_t* UsageApi;
};

// Builds an integer attribute, which a case may then alter to break one rule. Key is kept as a
// bare pointer, so the caller's text has to outlive the call that uses the result.
QNV_Sessions_AttributeData ModAttribute(const char* Key, int64 Value, int32 Version = 1)
{
	QNV_Sessions_AttributeData Data{};
	Data.ApiVersion = Version;
	Data.Key = Key;
	Data.Value.AsInt64 = Value;
	Data.ValueType = QNV_AttributeType_Int64;
	return Data;
}

// Version is that of the options; the data carries a version of its own, set in ModAttribute.
// Keeping the two apart lets a case break either one alone. Data may be null, which is a case too.
QNV_EResult ModAdd(QNV_HSessionModification Handle, const QNV_Sessions_AttributeData* Data, int32 Version = 1)
{
	const QNV_SessionModification_AddAttributeOptions Options{Version, Data, QNV_SAAT_Advertise};
	return QNV_SessionModification_AddAttribute(Handle, &Options);
}

// Takes a std::string so that the 64 and 65 character keys can be built by length. Key.c_str()
// stays valid through the add because the caller's string outlives this call.
QNV_EResult ModAddKey(QNV_HSessionModification Handle, const std::string& Key)
{
	const QNV_Sessions_AttributeData Data = ModAttribute(Key.c_str(), 1);
	return ModAdd(Handle, &Data);
}

QNV_EResult ModRemove(QNV_HSessionModification Handle, const char* Key, int32 Version = 1)
{
	const QNV_SessionModification_RemoveAttributeOptions Options{Version, Key};
	return QNV_SessionModification_RemoveAttribute(Handle, &Options);
}

// Value goes through unchecked, so that a case can pass 0 or 1001 and leave the refusal to the
// setter.
QNV_EResult ModMaxPlayers(QNV_HSessionModification Handle, uint32 Value, int32 Version = 1)
{
	const QNV_SessionModification_SetMaxPlayersOptions Options{Version, Value};
	return QNV_SessionModification_SetMaxPlayers(Handle, &Options);
}

// Fits just the cases that pass version 2, since the number is fixed in the text. Name is what the
// line reports, which is not in every case the API called: attribute data with a bad version is
// reported as QNV_SessionModification_SessionAttribute.
std::string VersionLine(const std::string& Name)
{
	return "Incompatible " + Name + " version specified (2), expected range (1 to 1)";
}

// The table runs from version checks over value checks to what an update refuses. Where a call
// breaks two rules, the expected result fixes which check comes first: SetMaxPlayers with 0 gives
// QNV_LimitExceeded on the update handle, whose session has two registered players, but
// QNV_InvalidParameters on a creation handle.
std::vector<FSetterCase> SetterCases()
{
	using H = QNV_HSessionModification;
	using M = FSessionModification;
	// The two sides of the key limit: 64 characters pass, 65 give QNV_LimitExceeded. The lambdas
	// capture these strings by value, because they are called after this function has returned.
	const std::string Key64(64, 'k');
	const std::string Key65(65, 'k');
	return {
		{"bucket version 2", false,
			[](H Handle, M&) {
				// The bucket id itself is acceptable, so the version alone can cause the refusal.
				// The other version cases follow the same pattern.
				const QNV_SessionModification_SetBucketIdOptions Options{2, "b"};
				return QNV_SessionModification_SetBucketId(Handle, &Options);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SetBucketId"), u"QNV_SessionModification_SetBucketId"},
		{"host address version 2", false,
			[](H Handle, M&) {
				const QNV_SessionModification_SetHostAddressOptions Options{2, "h"};
				return QNV_SessionModification_SetHostAddress(Handle, &Options);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SetHostAddress"), u"QNV_SessionModification_SetHostAddress"},
		{"permission level version 2", false,
			[](H Handle, M&) {
				const QNV_SessionModification_SetPermissionLevelOptions Options{2, QNV_OSPF_InviteOnly};
				return QNV_SessionModification_SetPermissionLevel(Handle, &Options);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SetPermissionLevel"),
			u"QNV_SessionModification_SetPermissionLevel"},
		{"join in progress version 2", false,
			[](H Handle, M&) {
				const QNV_SessionModification_SetJoinInProgressAllowedOptions Options{2, QNV_TRUE};
				return QNV_SessionModification_SetJoinInProgressAllowed(Handle, &Options);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SetJoinInProgressAllowed"),
			u"QNV_SessionModification_SetJoinInProgressAllowed"},
		{"max players version 2", false, [](H Handle, M&) { return ModMaxPlayers(Handle, 4, 2); }, QNV_IncompatibleVersion,
			VersionLine("QNV_SessionModification_SetMaxPlayers"), u"QNV_SessionModification_SetMaxPlayers"},
		{"invites version 2", false,
			[](H Handle, M&) {
				const QNV_SessionModification_SetInvitesAllowedOptions Options{2, QNV_TRUE};
				return QNV_SessionModification_SetInvitesAllowed(Handle, &Options);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SetInvitesAllowed"), u"QNV_SessionModification_SetInvitesAllowed"},
		{"add attribute version 2", false,
			[](H Handle, M&) {
				// Here the options have version 2 and the data version 1; the next case turns this
				// round.
				const QNV_Sessions_AttributeData Data = ModAttribute("k", 1);
				return ModAdd(Handle, &Data, 2);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_AddAttribute"), u"QNV_SessionModification_AddAttribute"},
		{"attribute data version 2", false,
			[](H Handle, M&) {
				// The Error line names the attribute data, while the invalid usage is still
				// counted for QNV_SessionModification_AddAttribute, the API that was called.
				const QNV_Sessions_AttributeData Data = ModAttribute("k", 1, 2);
				return ModAdd(Handle, &Data);
			},
			QNV_IncompatibleVersion, VersionLine("QNV_SessionModification_SessionAttribute"), u"QNV_SessionModification_AddAttribute"},
		{"remove attribute version 2", false, [](H Handle, M&) { return ModRemove(Handle, "k", 2); }, QNV_IncompatibleVersion,
			VersionLine("QNV_SessionModification_RemoveAttribute"), u"QNV_SessionModification_RemoveAttribute"},
		{"bucket empty", false,
			[](H Handle, M&) {
				// Unlike a bad version, a bad value is refused without an Error line, hence the
				// empty text in this and the following value cases.
				const QNV_SessionModification_SetBucketIdOptions Options{1, ""};
				return QNV_SessionModification_SetBucketId(Handle, &Options);
			},
			QNV_InvalidParameters, "", u"QNV_SessionModification_SetBucketId"},
		{"host address null", true,
			[](H Handle, M&) {
				// Runs on an update whose session still exists, so the null address is what gets
				// refused and not a session that is gone.
				const QNV_SessionModification_SetHostAddressOptions Options{1, nullptr};
				return QNV_SessionModification_SetHostAddress(Handle, &Options);
			},
			QNV_InvalidParameters, "", u"QNV_SessionModification_SetHostAddress"},
		{"max players 1000", false, [](H Handle, M&) { return ModMaxPlayers(Handle, 1000); }, QNV_Success, "", nullptr},
		{"max players 1001", false, [](H Handle, M&) { return ModMaxPlayers(Handle, 1001); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_SetMaxPlayers"},
		{"max players 0", false, [](H Handle, M&) { return ModMaxPlayers(Handle, 0); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_SetMaxPlayers"},
		{"update: max players below the registered, before the range", true, [](H Handle, M&) { return ModMaxPlayers(Handle, 0); },
			QNV_LimitExceeded, "", u"QNV_SessionModification_SetMaxPlayers"},
		{"update: max players of the registered", true, [](H Handle, M&) { return ModMaxPlayers(Handle, 2); }, QNV_Success, "", nullptr},
		{"key of 64 characters", false, [Key64](H Handle, M&) { return ModAddKey(Handle, Key64); }, QNV_Success, "", nullptr},
		{"key of 65 characters", false, [Key65](H Handle, M&) { return ModAddKey(Handle, Key65); }, QNV_LimitExceeded, "",
			u"QNV_SessionModification_AddAttribute"},
		{"key empty", false, [](H Handle, M&) { return ModAddKey(Handle, ""); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_AddAttribute"},
		{"attribute null", false, [](H Handle, M&) { return ModAdd(Handle, nullptr); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_AddAttribute"},
		{"value type 4", false,
			[](H Handle, M&) {
				// The cast gets past the enum's type, as a C caller could with any integer; the
				// setter has to check the range itself.
				QNV_Sessions_AttributeData Data = ModAttribute("k", 1);
				Data.ValueType = static_cast<QNV_EAttributeType>(4);
				return ModAdd(Handle, &Data);
			},
			QNV_InvalidParameters, "", u"QNV_SessionModification_AddAttribute"},
		{"string value empty", false,
			[](H Handle, M&) {
				// The key is good, so the refusal is due to the empty string value. The type has
				// to be switched as well, since ModAttribute sets it to Int64.
				QNV_Sessions_AttributeData Data = ModAttribute("k", 0);
				Data.ValueType = QNV_AttributeType_String;
				Data.Value.AsUtf8 = "";
				return ModAdd(Handle, &Data);
			},
			QNV_InvalidParameters, "", u"QNV_SessionModification_AddAttribute"},
		{"remove key of 65 characters", false, [Key65](H Handle, M&) { return ModRemove(Handle, Key65.c_str()); }, QNV_LimitExceeded, "",
			u"QNV_SessionModification_RemoveAttribute"},
		{"remove key null", true, [](H Handle, M&) { return ModRemove(Handle, nullptr); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_RemoveAttribute"},
		{"session id of 16 characters", false, [](H, M& Object) { return Object.SetSessionIdOverride(FString(u"0123456789abcdef")); },
			QNV_Success, "", nullptr},
		{"session id of 15 characters", false, [](H, M& Object) { return Object.SetSessionIdOverride(FString(u"0123456789abcde")); },
			QNV_LimitExceeded, "Session ID override size is invalid.", nullptr},
		{"session id of 65 characters", false, [](H, M& Object) { return Object.SetSessionIdOverride(FString(std::u16string(65, u'i').c_str())); },
			QNV_LimitExceeded, "Session ID override size is invalid.", nullptr},
		{"update: session id", true, [](H, M& Object) { return Object.SetSessionIdOverride(FString(u"0123456789abcdef")); },
			QNV_UnexpectedError, "", nullptr},
		{"update: local user", true, [](H, M& Object) { return Object.SetLocalUserId(nullptr); }, QNV_InvalidParameters, "",
			u"QNV_SessionModification_SetLocalUserId"},
		{"update: presence", true, [](H, M& Object) { return Object.SetPresenceEnabled(true); }, QNV_UnexpectedError,
			"SessionModification can only change PresenceEnabled during creation.", nullptr},
		{"update: sanctions", true, [](H, M& Object) { return Object.SetSanctionsEnabled(false); }, QNV_UnexpectedError,
			"SessionModification can only change SanctionsEnabled during creation.", nullptr},
	};
}

// Adds up the invalid usage of the nine APIs listed. Together with a check of one API's own count
// it shows that a refusal was counted once and under no other name in the list. A setter missing
// from the list would go unnoticed, so a new one that counts usage belongs here.
uint32 ModInvalidUsageTotal(FSessionsPlatform& Fixture)
{
	uint32 Total = 0;
	for (const char16_t* Api : {u"QNV_SessionModification_SetBucketId", u"QNV_SessionModification_SetHostAddress",
			 u"QNV_SessionModification_SetPermissionLevel", u"QNV_SessionModification_SetJoinInProgressAllowed",
			 u"QNV_SessionModification_SetMaxPlayers", u"QNV_SessionModification_SetInvitesAllowed", u"QNV_SessionModification_AddAttribute",
			 u"QNV_SessionModification_RemoveAttribute", u"QNV_SessionModification_SetLocalUserId"})
	{
		Total += Fixture.Usage(Api, EApiUsageKind::InvalidUsage);
	}
	return Total;
}

// Makes the object directly, so that a test can pick the mode without going through the create or
// update call. An update refers to Record weakly: the caller has to keep its own strong reference,
// or the setters find the session gone. In creation mode Record is ignored and the reference stays
// empty.
TStrongPtr<FSessionModification> ModHandleObject(FSessionsPlatform& Fixture, bool bUpdate, const TStrongPtr<FActiveSessionDetails>& Record)
{
	return MakeStrong<FSessionModification>(FString(bUpdate ? u"Game" : u"New"),
		bUpdate ? TWeakRef<FActiveSessionDetails>(Record) : TWeakRef<FActiveSessionDetails>(),
		bUpdate ? FSessionModification::EMode::Update : FSessionModification::EMode::Creation,
		TWeakRef<IPlatformInterface>(Fixture.Platform->AsShared()));
}
} // namespace

TEST(SessionModification, EachSetterChecksInOrderAndARefusalLeavesTheHandleEmpty)
{
	for (const FSetterCase& Case : SetterCases())
	{
		SCOPED_TRACE(Case.Label);
		// A new platform for each case starts the usage counts afresh; with a shared one the total
		// below would grow from case to case.
		FSessionsPlatform Fixture;
		// Kept for the whole case, because the handle of an update holds just a weak reference to
		// it.
		const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game");
		// Two players put the update's lower bound for max players at 2: the table expects 2 to
		// pass and 0 to be refused.
		Record->RegisteredPlayers.Add(FString(u"player-1"));
		Record->RegisteredPlayers.Add(FString(u"player-2"));
		const TStrongPtr<FSessionModification> Object = ModHandleObject(Fixture, Case.bUpdate, Record);
		const QNV_HSessionModification Handle = MakeSessionModificationHandle(Object);
		FCapturedLogLines Log;

		EXPECT_EQ(Case.Call(Handle, *Object), Case.Expected);

		if (Case.ErrorText.empty())
		{
			// Looks for an Error line of any text, so an unexpected message fails the case as
			// well.
			EXPECT_FALSE(Log.HasLineStartingWith("LogQNVSessions: Error:")) << Log.Text();
		}
		else
		{
			EXPECT_TRUE(Log.Contains("LogQNVSessions: Error: " + Case.ErrorText)) << Log.Text();
		}
		// The total catches a refusal counted under a wrong API or counted twice; the check below
		// then pins the one count to the right name.
		EXPECT_EQ(ModInvalidUsageTotal(Fixture), Case.UsageApi ? 1u : 0u);
		if (Case.UsageApi)
		{
			EXPECT_EQ(Fixture.Usage(Case.UsageApi, EApiUsageKind::InvalidUsage), 1u);
		}
		// HasChanges is true exactly when the call succeeded, so a refused value must not have
		// been stored before its check failed.
		EXPECT_EQ(Object->HasChanges(), Case.Expected == QNV_Success);
		QNV_SessionModification_Release(Handle);
	}
}

TEST(SessionModification, EverySetterOfAnUpdateFindsItsDestroyedSessionGone)
{
	FSessionsPlatform Fixture;
	// Not const, unlike in the other tests, because the reference is given up further down.
	TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game");
	QNV_HSessionModification Handle = nullptr;
	// The name in another case than "Game" has to find the same session.
	const QNV_Sessions_UpdateSessionModificationOptions Options{1, "GAME"};
	ASSERT_EQ(QNV_Sessions_UpdateSessionModification(Fixture.Handle(), &Options, &Handle), QNV_Success);
	ASSERT_NE(Handle, nullptr);
	const QNV_SessionModification_SetBucketIdOptions Bucket{1, "b"};
	// Shows that the handle works while the session lives, so the QNV_NotFound of the same call
	// below can be put down to the removal.
	ASSERT_EQ(QNV_SessionModification_SetBucketId(Handle, &Bucket), QNV_Success);
	Fixture.Client->RemoveNamedSession(FString(u"Game"));
	// Removing the session from the client is not enough: this reference would keep the record
	// alive, and the handle's weak one would still find it.
	Record = TStrongPtr<FActiveSessionDetails>();

	const QNV_SessionModification_SetHostAddressOptions Host{1, "h"};
	const QNV_SessionModification_SetPermissionLevelOptions Permission{1, QNV_OSPF_InviteOnly};
	const QNV_SessionModification_SetJoinInProgressAllowedOptions JoinInProgress{1, QNV_TRUE};
	const QNV_SessionModification_SetInvitesAllowedOptions Invites{1, QNV_TRUE};
	const QNV_Sessions_AttributeData Data = ModAttribute("k", 1);
	// These calls carry valid versions and values, so the missing session is the one thing left to
	// refuse them for.
	EXPECT_EQ(QNV_SessionModification_SetBucketId(Handle, &Bucket), QNV_NotFound);
	EXPECT_EQ(QNV_SessionModification_SetHostAddress(Handle, &Host), QNV_NotFound);
	EXPECT_EQ(QNV_SessionModification_SetPermissionLevel(Handle, &Permission), QNV_NotFound);
	EXPECT_EQ(QNV_SessionModification_SetJoinInProgressAllowed(Handle, &JoinInProgress), QNV_NotFound);
	EXPECT_EQ(ModMaxPlayers(Handle, 4), QNV_NotFound);
	EXPECT_EQ(QNV_SessionModification_SetInvitesAllowed(Handle, &Invites), QNV_NotFound);
	EXPECT_EQ(ModAdd(Handle, &Data), QNV_NotFound);
	EXPECT_EQ(ModRemove(Handle, "k"), QNV_NotFound);
	// One for each of the eight refused calls. The first SetBucketId succeeded and adds nothing,
	// and the local user setter, the ninth API in the sum, is not called here.
	EXPECT_EQ(ModInvalidUsageTotal(Fixture), 8u);
	// Null handle and options: refused before any check, counted nowhere.
	EXPECT_EQ(QNV_SessionModification_SetBucketId(nullptr, &Bucket), QNV_InvalidParameters);
	// A valid handle whose session is gone still gives QNV_InvalidParameters for null options, so
	// that check comes before the search for the session.
	EXPECT_EQ(QNV_SessionModification_SetBucketId(Handle, nullptr), QNV_InvalidParameters);
	EXPECT_EQ(ModInvalidUsageTotal(Fixture), 8u);
	QNV_SessionModification_Release(Handle);
}

namespace
{
// The record starts with Attributes (key i holds i) and Registered players; Fill fills a creation
// handle; afterwards the record's attributes must be Expected (key=value, in order).
struct FApplyCase
{
	const char* Label;
	int32 Attributes;
	int32 Registered;
	// Setter results that matter are checked inside Fill, so a failed set-up is not mistaken for a
	// failure to apply.
	std::function<void(QNV_HSessionModification, FSessionModification&)> Fill;
	QNV_EResult Expected;
	// Compared after a refusal too; there it repeats the starting attributes.
	std::vector<std::string> ExpectedAttributes;
};

// Alternative 1 of the value is the integer. Another type gives "?", which fails the comparison
// with a readable text instead of dereferencing null.
std::string ModAttributeText(const FString& Key, const FAttributeEntry& Entry)
{
	const int64* Number = Entry.Value.GetIf<1>();
	return Utf8Of(Key) + "=" + (Number ? std::to_string(*Number) : std::string("?"));
}

// Reports a failed add with its key and lets the case run on, since it returns nothing to Fill.
void ModAddNumber(QNV_HSessionModification Handle, const char* Key, int64 Value)
{
	const QNV_Sessions_AttributeData Data = ModAttribute(Key, Value);
	EXPECT_EQ(ModAdd(Handle, &Data), QNV_Success) << Key;
}

// To is left out: ModNumbered(1, 3) gives "a1=1" and "a2=2". This matches how the test fills the
// record, where key number i holds i.
std::vector<std::string> ModNumbered(int32 From, int32 To)
{
	std::vector<std::string> Out;
	for (int32 Index = From; Index < To; ++Index)
	{
		Out.push_back("a" + std::to_string(Index) + "=" + std::to_string(Index));
	}
	return Out;
}
} // namespace

TEST(SessionModification, ApplyingChangesTheRecordWhollyOrNotAtAll)
{
	using H = QNV_HSessionModification;
	using M = FSessionModification;
	const std::vector<FApplyCase> Cases = {
		{"add, then remove: deleted on the record", 2, 0,
			[](H Handle, M&) {
				// The removal has to do more than cancel the pending add. If it just dropped A1=9,
				// the record's own a1=1 would survive the apply.
				ModAddNumber(Handle, "A1", 9);
				EXPECT_EQ(ModRemove(Handle, "a1"), QNV_Success);
			},
			QNV_Success, {"a0=0"}},
		{"remove, then add: the new value in its place", 2, 0,
			[](H Handle, M&) {
				// The add has to overrule the removal and change the value where it stands.
				// Deleting and adding again would move the attribute behind a1, and the expected
				// list keeps a0 first with its old spelling.
				EXPECT_EQ(ModRemove(Handle, "a0"), QNV_Success);
				ModAddNumber(Handle, "A0", 7);
			},
			QNV_Success, {"a0=7", "a1=1"}},
		{"keys differing in case are one attribute", 0, 0,
			[](H Handle, M&) {
				// The first spelling stays and the last value wins, which gives the single entry
				// Level=2.
				ModAddNumber(Handle, "Level", 1);
				ModAddNumber(Handle, "LEVEL", 2);
			},
			QNV_Success, {"Level=2"}},
		{"only the local user and presence: no change", 1, 0,
			[](H, M& Object) {
				// A null local user is accepted on a creation handle, while the setter table
				// expects an update to refuse it. Neither value belongs to the record's settings,
				// so the apply reports QNV_NoChange.
				EXPECT_EQ(Object.SetLocalUserId(nullptr), QNV_Success);
				EXPECT_EQ(Object.SetPresenceEnabled(true), QNV_Success);
			},
			QNV_NoChange, {"a0=0"}},
		{"65 added attributes", 0, 0,
			[](H, M& Object) {
				// Indexes 0 to 64 make 65 additions, too many even for a record without
				// attributes. They go to the object directly, past the checks of the C setter.
				for (int32 Index = 0; Index < 65; ++Index)
				{
					Object.AddAttribute(FStringOf("n" + std::to_string(Index)), FAttributeEntry{FAttributeValue(int64(Index)), 1});
				}
			},
			QNV_LimitExceeded, {}},
		{"40 added to 30 others: the record untouched", 30, 0,
			[](H, M& Object) {
				// The additions have to be counted together with what the record holds: 30 + 40 =
				// 70 is refused, and not even the first few may be written. By contrast, the next
				// case goes from 66 to 65 and passes, because it adds nothing.
				for (int32 Index = 0; Index < 40; ++Index)
				{
					Object.AddAttribute(FStringOf("n" + std::to_string(Index)), FAttributeEntry{FAttributeValue(int64(Index)), 1});
				}
			},
			QNV_LimitExceeded, ModNumbered(0, 30)},
		{"removals alone pass a record above the limit", 66, 0, [](H Handle, M&) { EXPECT_EQ(ModRemove(Handle, "a0"), QNV_Success); },
			QNV_Success, ModNumbered(1, 66)},
		{"max players below the registered at apply", 1, 3, [](H Handle, M&) { EXPECT_EQ(ModMaxPlayers(Handle, 2), QNV_Success); },
			QNV_InvalidParameters, {"a0=0"}},
	};
	for (const FApplyCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game");
		for (int32 Index = 0; Index < Case.Attributes; ++Index)
		{
			// Put in index order, which is the order the expected lists rely on.
			Record->Details.Settings.Attributes.Put(
				FStringOf("a" + std::to_string(Index)), FAttributeEntry{FAttributeValue(int64(Index)), QNV_SAAT_Advertise});
		}
		for (int32 Index = 0; Index < Case.Registered; ++Index)
		{
			// Matters to the last case: a creation handle knows no session, so its setter accepts
			// 2 as max players, and the three players registered here are first compared at the
			// apply. The result there is QNV_InvalidParameters, not the QNV_LimitExceeded an
			// update's setter gives.
			Record->RegisteredPlayers.Add(FStringOf("player-" + std::to_string(Index)));
		}
		// Creation mode for every case, so that conflicts with the record show up in
		// ApplyToSession and not already in the setters.
		const TStrongPtr<FSessionModification> Object = ModHandleObject(Fixture, false, Record);
		const QNV_HSessionModification Handle = MakeSessionModificationHandle(Object);
		Case.Fill(Handle, *Object);

		// Applies to the record straight away, without a call to the service, so the outcome
		// depends on the handle and the record alone.
		EXPECT_EQ(Object->ApplyToSession(*Record), Case.Expected);

		std::vector<std::string> Seen;
		const FAttributeMap& Attributes = Record->Details.Settings.Attributes;
		// Walks the map's own order instead of looking up the expected keys, so a moved, added or
		// leftover attribute fails the comparison too.
		for (const FJsonName& Name : Attributes.GetOrder())
		{
			const FString Key = Name.ToString();
			Seen.push_back(ModAttributeText(Key, *Attributes.Find(Key)));
		}
		// Checked whatever the result was: after a refusal, a partly applied change would show
		// here.
		EXPECT_EQ(Seen, Case.ExpectedAttributes);
		QNV_SessionModification_Release(Handle);
	}
}

TEST(SessionModification, ApplyingTheSettingsLeavesTheOpenSlotsForTheRegisteredPlayers)
{
	FSessionsPlatform Fixture;
	const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game");
	// The one player that the open slots have to account for below.
	Record->RegisteredPlayers.Add(FString(u"player-1"));
	QNV_HSessionModification Handle = nullptr;
	const QNV_Sessions_UpdateSessionModificationOptions Options{1, "Game"};
	// Goes through the public update call, so the setters check against the live record.
	ASSERT_EQ(QNV_Sessions_UpdateSessionModification(Fixture.Handle(), &Options, &Handle), QNV_Success);
	const QNV_SessionModification_SetHostAddressOptions Host{1, "10.0.0.1:7777"};
	const QNV_SessionModification_SetPermissionLevelOptions Permission{1, QNV_OSPF_InviteOnly};
	const QNV_SessionModification_SetJoinInProgressAllowedOptions JoinInProgress{1, QNV_TRUE};
	const QNV_SessionModification_SetInvitesAllowedOptions Invites{1, QNV_FALSE};
	const QNV_SessionModification_SetBucketIdOptions Bucket{1, "mode:2"};
	ASSERT_EQ(QNV_SessionModification_SetHostAddress(Handle, &Host), QNV_Success);
	ASSERT_EQ(QNV_SessionModification_SetPermissionLevel(Handle, &Permission), QNV_Success);
	ASSERT_EQ(QNV_SessionModification_SetJoinInProgressAllowed(Handle, &JoinInProgress), QNV_Success);
	ASSERT_EQ(QNV_SessionModification_SetInvitesAllowed(Handle, &Invites), QNV_Success);
	ASSERT_EQ(QNV_SessionModification_SetBucketId(Handle, &Bucket), QNV_Success);
	ASSERT_EQ(ModMaxPlayers(Handle, 4), QNV_Success);

	// Works on the object behind the handle, which stays usable afterwards; the second apply below
	// depends on that.
	ASSERT_EQ(SessionModificationOf(Handle)->ApplyToSession(*Record), QNV_Success);
	// A reference and not a copy, so the later checks see what the second apply writes.
	const FSessionDetails& Details = Record->Details;
	EXPECT_EQ(Utf8Of(Details.HostAddr), "10.0.0.1:7777");
	EXPECT_EQ(Utf8Of(Details.Settings.BucketId), "mode:2");
	EXPECT_EQ(Details.Settings.NumPublicConnections, 4u);
	// Four places less one registered player leaves three open.
	EXPECT_EQ(Details.NumOpenPublicConnections, 3u);
	EXPECT_EQ(Details.Settings.PermissionLevel, QNV_OSPF_InviteOnly);
	EXPECT_TRUE(Details.Settings.bAllowJoinInProgress);
	EXPECT_FALSE(Details.Settings.bInvitesAllowed);
	// Applying again applies the same changes.
	Record->Details.HostAddr = FString(u"elsewhere");
	// The first apply did not use up the handle's changes, so the address overwritten above comes
	// back.
	EXPECT_EQ(SessionModificationOf(Handle)->ApplyToSession(*Record), QNV_Success);
	EXPECT_EQ(Utf8Of(Details.HostAddr), "10.0.0.1:7777");
	QNV_SessionModification_Release(Handle);
}

// The details and modification handles over records read from small lobby documents: what each
// read gives and refuses, what each setter stores or refuses, and what Apply writes into the record
// (all or nothing of the attributes), through the exported functions where a handle is involved.
#include "LobbyFixturesDirectory.h"
#include "Lobby/LobbyDetails.h"
#include "Lobby/LobbyModification.h"
#include "Misc/AccountIdRegistry.h"
#include "String/CharConversion.h"
#include "TestText.h"
#include "qnv_lobby.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// User A is the local user throughout: owner of the lobby in lobby-owned.json, a plain member in
// lobby-member.json. User B is the other player of the owned lobby, and user C is not in it.
const char* const UserA = "0000000000000000000000000000000a";
const char* const UserB = "0000000000000000000000000000000b";
const char* const UserC = "0000000000000000000000000000000c";

// The registry has to exist before a text can become a handle, so the static initialiser makes it
// on the first call or takes the one already there. Expected ids are compared as handles, which
// relies on equal texts giving equal handles.
QNV_ProductUserId Puid(const char* Text)
{
	// The process's registry, as the library's initialisation makes it; never torn down here.
	static const bool bRegistry = FAccountIdRegistry::Get() || FAccountIdRegistry::Create();
	(void)bRegistry;
	return ProductUserIdFromString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text)));
}

// A record of the named fixture as user A holds it after its create or join reply.
TStrongPtr<FLobbyDetails> JoinedRecord(const std::string& Name)
{
	// Binary mode hands the file's bytes to the parser without any line-end conversion. The file
	// name goes with each expectation below, since many tests share this helper.
	std::ifstream File(std::string(LobbyFixturesDirectory()) + "/" + Name, std::ios::binary);
	std::stringstream Text;
	Text << File.rdbuf();
	const std::string Json = Text.str();
	FJsonVariant Root;
	EXPECT_TRUE(ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Root)) << Name;
	Lobby::Schema::FLobbyInfoFrame Document;
	EXPECT_TRUE(Lobby::Schema::FromJson(Root, Document)) << Name;
	// User A is added before the document is applied, which puts the local user at index 0 in join
	// order; the document's other players follow.
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Puid(UserA));
	Record->AddMember(Puid(UserA), ELobbyMemberPlatform::Other);
	ApplyLobbyDocument(Document, *Record, ELobbyDocumentSource::Joined);
	return Record;
}

// The copy's key and value as one text ("MODE=s:ranked"), and its visibility.
std::string Describe(const QNV_Lobby_Attribute* Attribute)
{
	// A null copy becomes "none", so refused and successful calls can be compared with the same
	// kind of expected text.
	if (!Attribute || !Attribute->Data)
	{
		return "none";
	}
	const QNV_Lobby_AttributeData& Data = *Attribute->Data;
	std::string Text = std::string(Data.Key) + "=";
	// ValueType decides which field of Value may be read. The letter keeps types apart that could
	// print alike: boolean 1 is "b:1" and integer 1 is "l:1". std::to_string writes six decimals,
	// so 0.5 becomes "0.500000".
	switch (Data.ValueType)
	{
	case QNV_AttributeType_Boolean:
		Text += "b:" + std::to_string(Data.Value.BoolValue);
		break;
	case QNV_AttributeType_Int64:
		Text += "l:" + std::to_string(Data.Value.Int64Value);
		break;
	case QNV_AttributeType_Double:
		Text += "d:" + std::to_string(Data.Value.DoubleValue);
		break;
	case QNV_AttributeType_String:
		Text += std::string("s:") + Data.Value.StringValue;
		break;
	}
	// Visibility follows the slash, so an integer 7 under the key "Secret" with visibility 1 reads
	// "Secret=l:7/1".
	return Text + "/" + std::to_string(Attribute->Visibility);
}

// One call of a copy function and its outcome. Copy has the index, key or member already bound and
// needs only the handle and the out pointer, which lets four functions with different options
// share one loop.
struct FCopyCase
{
	const char* Name;
	std::function<QNV_EResult(QNV_HLobbyDetails, QNV_Lobby_Attribute**)> Copy;
	QNV_EResult Expected;
	std::string Copied;
};

TEST(LobbyDetailsHandle, CopiesAttributesByIndexAndKeyOfLobbyAndMembers)
{
	const TStrongPtr<FLobbyDetails> Record = JoinedRecord("lobby-owned.json");
	// A private attribute lives only in the local copy; it is counted and copied like any other.
	Record->GetSettings().Attributes.Put(FString(u"Secret"), FAttributeEntry{FAttributeValue(int64{7}), 1});
	// Made after the private attribute was put in, which then stands at index 4, behind the four
	// the document brought.
	const QNV_HLobbyDetails Handle = MakeLobbyDetailsHandle(Record);
	// Each of these helpers returns a second lambda that runs later, in the loop, so the arguments
	// are captured by value. The options struct is built inside the call and need only live as
	// long as it.
	const auto ByIndex = [](uint32 Index, int32 Version = 1) {
		return [Index, Version](QNV_HLobbyDetails Details, QNV_Lobby_Attribute** Out) {
			const QNV_LobbyDetails_CopyAttributeByIndexOptions Options{Version, Index};
			return QNV_LobbyDetails_CopyAttributeByIndex(Details, &Options, Out);
		};
	};
	const auto ByKey = [](const char* Key) {
		return [Key](QNV_HLobbyDetails Details, QNV_Lobby_Attribute** Out) {
			const QNV_LobbyDetails_CopyAttributeByKeyOptions Options{1, Key};
			return QNV_LobbyDetails_CopyAttributeByKey(Details, &Options, Out);
		};
	};
	const auto MemberByKey = [](QNV_ProductUserId Member, const char* Key) {
		return [Member, Key](QNV_HLobbyDetails Details, QNV_Lobby_Attribute** Out) {
			const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions Options{1, Member, Key};
			return QNV_LobbyDetails_CopyMemberAttributeByKey(Details, &Options, Out);
		};
	};
	const auto MemberByIndex = [](QNV_ProductUserId Member, uint32 Index) {
		return [Member, Index](QNV_HLobbyDetails Details, QNV_Lobby_Attribute** Out) {
			const QNV_LobbyDetails_CopyMemberAttributeByIndexOptions Options{1, Member, Index};
			return QNV_LobbyDetails_CopyMemberAttributeByIndex(Details, &Options, Out);
		};
	};
	// Indexes run from 0 to count - 1: the lobby has five attributes, so 5 is the first index
	// refused, and user B has two, so 2 is. An index or key that is not there gives NotFound, a
	// null argument InvalidParameters, and an unknown options version IncompatibleVersion.
	const FCopyCase Cases[] = {
		{"first key in document order", ByIndex(0), QNV_Success, "MODE=s:ranked/0"},
		{"integer", ByIndex(1), QNV_Success, "LEVEL=l:12/0"},
		{"double", ByIndex(2), QNV_Success, "RATIO=d:0.500000/0"},
		{"boolean as 1", ByIndex(3), QNV_Success, "OPEN=b:1/0"},
		{"private entry, visibility unchanged", ByIndex(4), QNV_Success, "Secret=l:7/1"},
		{"index equal to the count", ByIndex(5), QNV_NotFound, "none"},
		{"options version 2", ByIndex(0, 2), QNV_IncompatibleVersion, "none"},
		{"key in another case gives the stored spelling", ByKey("mode"), QNV_Success, "MODE=s:ranked/0"},
		{"absent key", ByKey("map"), QNV_NotFound, "none"},
		{"null key", ByKey(nullptr), QNV_InvalidParameters, "none"},
		{"member attribute by key", MemberByKey(Puid(UserB), "team"), QNV_Success, "TEAM=s:blue/0"},
		{"member attribute by index", MemberByIndex(Puid(UserB), 1), QNV_Success, "SEAT=l:2/0"},
		{"member index past its count", MemberByIndex(Puid(UserB), 2), QNV_NotFound, "none"},
		{"not a member", MemberByKey(Puid(UserC), "team"), QNV_NotFound, "none"},
		{"null member", MemberByKey(nullptr, "team"), QNV_InvalidParameters, "none"},
		{"member without attributes", MemberByIndex(Puid(UserA), 0), QNV_NotFound, "none"},
	};
	for (const FCopyCase& Case : Cases)
	{
		// Starts as a non-null address that must not be read. Each call, refused ones included,
		// has to overwrite it; a refusal that left it alone would make Describe follow the bad
		// pointer.
		QNV_Lobby_Attribute* Copy = reinterpret_cast<QNV_Lobby_Attribute*>(0x1);
		EXPECT_EQ(Case.Copy(Handle, &Copy), Case.Expected) << Case.Name;
		EXPECT_EQ(Describe(Copy), Case.Copied) << Case.Name;
		// Runs for refused cases too, where Copy is null, so the release function has to accept
		// null.
		QNV_Lobby_Attribute_Release(Copy);
	}
	QNV_LobbyDetails_Release(Handle);
}

TEST(LobbyDetailsHandle, CountsMembersAndRefusesNullArguments)
{
	// Not const, unlike in the other tests, because the test drops this reference further down to
	// see what the handle alone keeps alive.
	TStrongPtr<FLobbyDetails> Record = JoinedRecord("lobby-owned.json");
	const QNV_HLobbyDetails Handle = MakeLobbyDetailsHandle(Record);
	const QNV_LobbyDetails_GetMemberCountOptions CountOptions{1};
	const QNV_LobbyDetails_GetAttributeCountOptions AttributeOptions{1};
	EXPECT_EQ(QNV_LobbyDetails_GetMemberCount(Handle, &CountOptions), 2u);
	EXPECT_EQ(QNV_LobbyDetails_GetAttributeCount(Handle, &AttributeOptions), 4u);
	// Join order: the local user first, then the document's other players.
	const QNV_ProductUserId Expected[] = {Puid(UserA), Puid(UserB), nullptr};
	// Index 2 equals the member count and gives a null id: this function returns the id itself and
	// has no result code to report a failure with.
	for (uint32 Index = 0; Index < 3; ++Index)
	{
		const QNV_LobbyDetails_GetMemberByIndexOptions Options{1, Index};
		EXPECT_EQ(QNV_LobbyDetails_GetMemberByIndex(Handle, &Options), Expected[Index]) << Index;
	}
	const QNV_LobbyDetails_GetMemberAttributeCountOptions MemberB{1, Puid(UserB)};
	const QNV_LobbyDetails_GetMemberAttributeCountOptions MemberC{1, Puid(UserC)};
	EXPECT_EQ(QNV_LobbyDetails_GetMemberAttributeCount(Handle, &MemberB), 2u);
	// User C is not a member, which counts as 0 attributes and looks the same as a member who has
	// none.
	EXPECT_EQ(QNV_LobbyDetails_GetMemberAttributeCount(Handle, &MemberC), 0u);
	const QNV_LobbyDetails_GetLobbyOwnerOptions OwnerOptions{1};
	const QNV_LobbyDetails_GetLobbyOwnerOptions OwnerVersion2{2};
	EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Handle, &OwnerOptions), Puid(UserA));
	// An options version that is not known also has to be told through the return value, here a
	// null owner.
	EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Handle, &OwnerVersion2), nullptr);

	// Null handle, options or out pointer: the kind's fixed answer before any read.
	QNV_LobbyDetails_Info* Info = nullptr;
	const QNV_LobbyDetails_CopyInfoOptions InfoOptions{1};
	EXPECT_EQ(QNV_LobbyDetails_CopyInfo(nullptr, &InfoOptions, &Info), QNV_InvalidParameters);
	EXPECT_EQ(QNV_LobbyDetails_CopyInfo(Handle, nullptr, &Info), QNV_InvalidParameters);
	EXPECT_EQ(QNV_LobbyDetails_CopyInfo(Handle, &InfoOptions, nullptr), QNV_InvalidParameters);
	// The functions that return a count answer 0 for a null handle, those that return an id answer
	// null, and those with a result code answer InvalidParameters.
	EXPECT_EQ(QNV_LobbyDetails_GetMemberCount(nullptr, &CountOptions), 0u);
	EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Handle, nullptr), nullptr);
	QNV_LobbyDetails_Info_Release(nullptr);
	QNV_LobbyDetails_Release(nullptr);
	QNV_Lobby_Attribute_Release(nullptr);

	// A handle keeps its record after everything else let go of it, frozen as it was.
	const TWeakRef<FLobbyDetails> Weak(Record);
	// Weak watches the record without holding it. The reference Acquire gives in the next line is
	// a temporary that ends with its statement; kept in a variable, it would hold the record past
	// the handle's release and the last expectation would fail.
	Record.Reset();
	ASSERT_TRUE(Weak.Acquire());
	EXPECT_EQ(QNV_LobbyDetails_GetMemberCount(Handle, &CountOptions), 2u);
	QNV_LobbyDetails_Release(Handle);
	EXPECT_FALSE(Weak.Acquire()) << "the handle held the last reference";
}

// bRecordJoinViaPresence is what the record stores, JoinViaPresence what the exported info must
// show. The two differ on purpose in the first two cases.
struct FInfoCase
{
	const char* Name;
	const char* Fixture;
	ELobbyPermissionLevel Level;
	bool bRecordJoinViaPresence;
	int32 JoinViaPresence;
};

// The stored flag matters only for an invite-only lobby: there 0 or 1 follows the record. The two
// wider levels include joining through presence, so they report 1 even when the flag is false.
TEST(LobbyDetailsHandle, CopyInfoReportsTheRecordWithJoinViaPresenceByLevel)
{
	const FInfoCase Cases[] = {
		{"level 1 reports presence joins whatever the flag", "lobby-owned.json", ELobbyPermissionLevel::JoinViaPresence, false, 1},
		{"level 0 likewise", "lobby-owned.json", ELobbyPermissionLevel::PublicAdvertised, false, 1},
		{"invite-only without presence joins", "lobby-member.json", ELobbyPermissionLevel::InviteOnly, false, 0},
		{"invite-only with presence joins", "lobby-member.json", ELobbyPermissionLevel::InviteOnly, true, 1},
	};
	for (const FInfoCase& Case : Cases)
	{
		const TStrongPtr<FLobbyDetails> Record = JoinedRecord(Case.Fixture);
		// Overwrites what the fixture brought, so the cases do not depend on the permission flags
		// in the files.
		Record->GetSettings().PermissionLevel = Case.Level;
		Record->GetSettings().bAllowJoinViaPresence = Case.bRecordJoinViaPresence;
		const QNV_HLobbyDetails Handle = MakeLobbyDetailsHandle(Record);
		const QNV_LobbyDetails_CopyInfoOptions Options{1};
		QNV_LobbyDetails_Info* Info = nullptr;
		// ASSERT, because Info stays null when the copy is refused and the next line reads through
		// it.
		ASSERT_EQ(QNV_LobbyDetails_CopyInfo(Handle, &Options, &Info), QNV_Success) << Case.Name;
		EXPECT_EQ(Info->bAllowJoinViaPresence, Case.JoinViaPresence) << Case.Name;
		// The options are version 1 while the returned struct is version 2: the two are numbered
		// separately.
		EXPECT_EQ(Info->ApiVersion, 2);
		QNV_LobbyDetails_Info_Release(Info);
		QNV_LobbyDetails_Release(Handle);
	}

	// From here on nothing is overwritten: these are the levels and values as they came out of the
	// fixtures.
	EXPECT_EQ(JoinedRecord("lobby-member.json")->GetSettings().PermissionLevel, ELobbyPermissionLevel::InviteOnly);
	const TStrongPtr<FLobbyDetails> Owned = JoinedRecord("lobby-owned.json");
	EXPECT_EQ(Owned->GetSettings().PermissionLevel, ELobbyPermissionLevel::JoinViaPresence);
	const QNV_HLobbyDetails Handle = MakeLobbyDetailsHandle(Owned);
	const QNV_LobbyDetails_CopyInfoOptions Options{1};
	QNV_LobbyDetails_Info* Info = nullptr;
	ASSERT_EQ(QNV_LobbyDetails_CopyInfo(Handle, &Options, &Info), QNV_Success);
	EXPECT_STREQ(Info->LobbyId, "Lobby-7");
	EXPECT_STREQ(Info->BucketId, "eu:ranked");
	EXPECT_EQ(Info->OwnerId, Puid(UserA));
	EXPECT_EQ(Info->MaxMembers, 4u);
	// Capacity 4 minus the two members, users A and B.
	EXPECT_EQ(Info->AvailableSlots, 2u);
	EXPECT_EQ(Info->bAllowInvites, 1);
	EXPECT_EQ(Info->bAllowMigration, 1);
	EXPECT_EQ(Info->bAllowConferenceRoom, 0);
	EXPECT_EQ(Info->bRejoinAfterKickInviteOnly, 1);
	// Comes after the text comparisons, because LobbyId and BucketId are read through this copy.
	QNV_LobbyDetails_Info_Release(Info);
	QNV_LobbyDetails_Release(Handle);
}

TEST(LobbyDetailsHandle, ALobbyOverItsCapacityHasNoFreePlace)
{
	// Three members in a lobby of two (the service lowered the capacity): 0, not some 4 billion.
	const TStrongPtr<FLobbyDetails> Record = JoinedRecord("lobby-member.json");
	// The difference is 2 - 3 = -1 and is held at 0 inside the record, before it reaches the
	// info's unsigned field.
	EXPECT_EQ(Record->GetAvailableSlots(), 0);
	const QNV_HLobbyDetails Handle = MakeLobbyDetailsHandle(Record);
	const QNV_LobbyDetails_CopyInfoOptions Options{1};
	QNV_LobbyDetails_Info* Info = nullptr;
	ASSERT_EQ(QNV_LobbyDetails_CopyInfo(Handle, &Options, &Info), QNV_Success);
	EXPECT_EQ(Info->AvailableSlots, 0u);
	QNV_LobbyDetails_Info_Release(Info);
	// With one more player the difference falls to 2 - 4 = -2, and the answer is still 0.
	Record->AddMember(Puid("0000000000000000000000000000000d"), ELobbyMemberPlatform::Other);
	EXPECT_EQ(Record->GetAvailableSlots(), 0);
	QNV_LobbyDetails_Release(Handle);
}

TEST(LobbyAttributeCopies, ConvertPublicValuesAndReleaseWhatWasCopied)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = "k";
	// Starts with a known integer, so the refusal below can be seen to leave the target as it was.
	// GetIf takes the position of the type: 0 for boolean, 1 for integer and 3 for string.
	FAttributeValue Value(int64{5});
	// The cast is needed to pass a number that names none of the four value types.
	Data.ValueType = static_cast<QNV_EAttributeType>(4);
	EXPECT_EQ(AttributeValueFromPublic(Data, Value), QNV_InvalidParameters);
	EXPECT_EQ(*Value.GetIf<1>(), 5) << "left untouched";
	Data.ValueType = QNV_AttributeType_Boolean;
	// 2, not 1, tells a test for non-zero from a comparison with 1.
	Data.Value.BoolValue = 2;
	ASSERT_EQ(AttributeValueFromPublic(Data, Value), QNV_Success);
	EXPECT_TRUE(*Value.GetIf<0>()) << "any non-zero boolean is true";

	// An integer copy must not free its value as a text, a string copy must free its text: ASan
	// reports either fault.
	for (const FAttributeValue& Stored : {FAttributeValue(int64{0x41414141}), FAttributeValue(FString(u"desert"))})
	{
		QNV_Lobby_Attribute* Copy = nullptr;
		// ASSERT, since the lines below read through Copy, which is still null if the conversion
		// failed.
		ASSERT_TRUE(CopyAttributeToPublic(FString(u"Map"), FAttributeEntry{Stored, 0}, &Copy));
		EXPECT_EQ(Copy->ApiVersion, 1);
		EXPECT_EQ(Copy->Data->ApiVersion, 1);
		QNV_Lobby_Attribute_Release(Copy);
	}
}

// A modification of user A on a record read from a fixture, through its handle.
struct FModificationFixture
{
	// Record has to be built before Handle, which is made from it. Members are built in the order
	// of their declaration, not of this list, so the two declarations below must keep their order.
	// The client reference is empty: the setters and Apply are tested with no client behind them.
	explicit FModificationFixture(const char* Fixture)
		: Record(JoinedRecord(Fixture))
		, Handle(MakeLobbyModificationHandle(MakeStrong<FLobbyModification>(TWeakRef<FLobbyClient>(), Record, Puid(UserA))))
	{
	}
	// The body runs before the members are destroyed, so Record still exists while the handle is
	// released. The fixture must not be copied, as both copies would release the same handle.
	~FModificationFixture() { QNV_LobbyModification_Release(Handle); }
	// Reaches the object behind the handle, for state the tests read directly, such as the change
	// flags and the pending keys, and for calling Apply.
	FLobbyModification& Modification() const { return *LobbyModificationOf(Handle); }

	TStrongPtr<FLobbyDetails> Record;
	QNV_HLobbyModification Handle;
};

// Adds a string attribute to the lobby, or with bMember to the local member. Text goes through as
// given, so the tests can pass an empty or a null value, and Visibility is a plain number cast
// here. Data lives on the stack, so the options' pointer to it is good only during the call.
QNV_EResult AddText(QNV_HLobbyModification Handle, const char* Key, const char* Text, bool bMember = false, int32 Visibility = 0)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_String;
	Data.Value.StringValue = Text;
	// The lobby and the member functions take different options types, so the call is written out
	// twice although the fields are the same.
	if (bMember)
	{
		const QNV_LobbyModification_AddMemberAttributeOptions Options{1, &Data, static_cast<QNV_ELobbyAttributeVisibility>(Visibility)};
		return QNV_LobbyModification_AddMemberAttribute(Handle, &Options);
	}
	const QNV_LobbyModification_AddAttributeOptions Options{1, &Data, static_cast<QNV_ELobbyAttributeVisibility>(Visibility)};
	return QNV_LobbyModification_AddAttribute(Handle, &Options);
}

// Like AddText, for integers and always public. Key is a std::string so that callers can build it,
// as with "K" + std::to_string(Index); c_str() stays valid because the string outlives the call.
QNV_EResult AddInteger(QNV_HLobbyModification Handle, const std::string& Key, int64 Number, bool bMember = false)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key.c_str();
	Data.ValueType = QNV_AttributeType_Int64;
	Data.Value.Int64Value = Number;
	if (bMember)
	{
		const QNV_LobbyModification_AddMemberAttributeOptions Options{1, &Data, QNV_LobbyAttributeVisibility_Public};
		return QNV_LobbyModification_AddMemberAttribute(Handle, &Options);
	}
	const QNV_LobbyModification_AddAttributeOptions Options{1, &Data, QNV_LobbyAttributeVisibility_Public};
	return QNV_LobbyModification_AddAttribute(Handle, &Options);
}

// One setter call on a fresh modification. The fixture decides whether user A is the owner, which
// is what separates success from NotOwner for the same arguments.
struct FSetterCase
{
	const char* Name;
	// Owned by user A, or a lobby user A is only a member of.
	const char* Fixture;
	// Gets the fixture's handle; the null-handle case ignores it and passes null itself.
	std::function<QNV_EResult(QNV_HLobbyModification)> Call;
	QNV_EResult Expected;
};

TEST(LobbyModificationHandle, SettersCheckVersionArgumentsOwnerAndValues)
{
	const auto MaxMembers = [](uint32 Count) {
		return [Count](QNV_HLobbyModification Handle) {
			const QNV_LobbyModification_SetMaxMembersOptions Options{1, Count};
			return QNV_LobbyModification_SetMaxMembers(Handle, &Options);
		};
	};
	// Takes an int32 so that numbers outside the enum, such as 3 and -1, can be cast and passed
	// in. Read as unsigned, -1 is a very large number and fails the same upper bound as 3.
	const auto Level = [](int32 Value) {
		return [Value](QNV_HLobbyModification Handle) {
			const QNV_LobbyModification_SetPermissionLevelOptions Options{1, static_cast<QNV_ELobbyPermissionLevel>(Value)};
			return QNV_LobbyModification_SetPermissionLevel(Handle, &Options);
		};
	};
	const auto Bucket = [](const char* Text, int32 Version = 1) {
		return [Text, Version](QNV_HLobbyModification Handle) {
			const QNV_LobbyModification_SetBucketIdOptions Options{Version, Text};
			return QNV_LobbyModification_SetBucketId(Handle, &Options);
		};
	};
	// Member and lobby removals differ in who may call them: a plain member may remove its own key
	// but gets NotOwner for a lobby key.
	const auto Remove = [](const char* Key, bool bMember) {
		return [Key, bMember](QNV_HLobbyModification Handle) {
			if (bMember)
			{
				const QNV_LobbyModification_RemoveMemberAttributeOptions Options{1, Key};
				return QNV_LobbyModification_RemoveMemberAttribute(Handle, &Options);
			}
			const QNV_LobbyModification_RemoveAttributeOptions Options{1, Key};
			return QNV_LobbyModification_RemoveAttribute(Handle, &Options);
		};
	};
	// 64 characters is the longest key accepted and 65 the first refused. Both strings are
	// captured by reference in the cases, so they have to be declared before the table and outlive
	// it.
	const std::string Key64(64, 'k');
	const std::string Key65(65, 'k');
	// Varies only the version and the key; the value is a zeroed boolean, so a refusal can come
	// only from those two.
	const auto AttributeData = [](int32 DataVersion, const char* Key) {
		return [DataVersion, Key](QNV_HLobbyModification Handle) {
			QNV_Lobby_AttributeData Data{};
			Data.ApiVersion = DataVersion;
			Data.Key = Key;
			Data.ValueType = QNV_AttributeType_Boolean;
			const QNV_LobbyModification_AddAttributeOptions Options{1, &Data, QNV_LobbyAttributeVisibility_Public};
			return QNV_LobbyModification_AddAttribute(Handle, &Options);
		};
	};
	// A capacity outside 1 to 64 is InvalidParameters. A capacity in range but below the member
	// count is LimitExceeded: the owned lobby has two members, so 1 is refused. A member's request
	// for 8 would fit the range and fails on ownership alone.
	const FSetterCase Cases[] = {
		{"capacity 64", "lobby-owned.json", MaxMembers(64), QNV_Success},
		{"capacity 65", "lobby-owned.json", MaxMembers(65), QNV_InvalidParameters},
		{"capacity 0", "lobby-owned.json", MaxMembers(0), QNV_InvalidParameters},
		{"capacity below the member count", "lobby-owned.json", MaxMembers(1), QNV_LimitExceeded},
		{"capacity by a member", "lobby-member.json", MaxMembers(8), QNV_Lobby_NotOwner},
		{"level 3", "lobby-owned.json", Level(3), QNV_InvalidParameters},
		{"negative level read as unsigned", "lobby-owned.json", Level(-1), QNV_InvalidParameters},
		{"level by a member (refused later, by the update)", "lobby-member.json", Level(2), QNV_Success},
		{"bucket", "lobby-owned.json", Bucket("eu"), QNV_Success},
		{"empty bucket", "lobby-owned.json", Bucket(""), QNV_InvalidParameters},
		{"bucket with options version 2", "lobby-owned.json", Bucket("eu", 2), QNV_IncompatibleVersion},
		{"lobby attribute by a member", "lobby-member.json", [](QNV_HLobbyModification H) { return AddText(H, "Mode", "x"); },
			QNV_Lobby_NotOwner},
		{"member attribute by a member", "lobby-member.json",
			[](QNV_HLobbyModification H) { return AddText(H, "Mode", "x", true); }, QNV_Success},
		{"empty string value", "lobby-owned.json", [](QNV_HLobbyModification H) { return AddText(H, "Mode", ""); },
			QNV_InvalidParameters},
		{"null string value", "lobby-owned.json", [](QNV_HLobbyModification H) { return AddText(H, "Mode", nullptr); },
			QNV_InvalidParameters},
		{"key of 64 characters", "lobby-owned.json", [&](QNV_HLobbyModification H) { return AddInteger(H, Key64, 1); }, QNV_Success},
		{"key of 65 characters", "lobby-owned.json", [&](QNV_HLobbyModification H) { return AddInteger(H, Key65, 1); },
			QNV_LimitExceeded},
		{"attribute data version 2", "lobby-owned.json", AttributeData(2, "k"), QNV_IncompatibleVersion},
		{"attribute data without key", "lobby-owned.json", AttributeData(1, ""), QNV_InvalidParameters},
		{"unknown value type", "lobby-owned.json",
			[](QNV_HLobbyModification H) {
				// Everything but the type number is valid here, so the refusal can only come from
				// the type.
				QNV_Lobby_AttributeData Data{};
				Data.ApiVersion = 1;
				Data.Key = "k";
				Data.ValueType = static_cast<QNV_EAttributeType>(4);
				const QNV_LobbyModification_AddAttributeOptions Options{1, &Data, QNV_LobbyAttributeVisibility_Public};
				return QNV_LobbyModification_AddAttribute(H, &Options);
			},
			QNV_InvalidParameters},
		{"null attribute", "lobby-owned.json",
			[](QNV_HLobbyModification H) {
				// The options themselves are valid; the pointer inside them is null and needs a
				// check of its own.
				const QNV_LobbyModification_AddAttributeOptions Options{1, nullptr, QNV_LobbyAttributeVisibility_Public};
				return QNV_LobbyModification_AddAttribute(H, &Options);
			},
			QNV_InvalidParameters},
		{"remove with empty key", "lobby-owned.json", Remove("", false), QNV_InvalidParameters},
		{"remove lobby key by a member", "lobby-member.json", Remove("Map", false), QNV_Lobby_NotOwner},
		{"remove member key by a member", "lobby-member.json", Remove("Team", true), QNV_Success},
		{"null options", "lobby-owned.json",
			[](QNV_HLobbyModification H) { return QNV_LobbyModification_SetMaxMembers(H, nullptr); }, QNV_InvalidParameters},
		{"null handle", "lobby-owned.json",
			[](QNV_HLobbyModification) {
				// Valid options with a capacity that would be accepted, which leaves the null
				// handle as the one reason to refuse.
				const QNV_LobbyModification_SetMaxMembersOptions Options{1, 4};
				return QNV_LobbyModification_SetMaxMembers(nullptr, &Options);
			},
			QNV_InvalidParameters},
	};
	for (const FSetterCase& Case : Cases)
	{
		// A new record and modification for each case: the change flags start at 0, and an earlier
		// success cannot show up in a later refusal.
		const FModificationFixture Fixture(Case.Fixture);
		EXPECT_EQ(Case.Call(Fixture.Handle), Case.Expected) << Case.Name;
		if (Case.Expected != QNV_Success)
		{
			EXPECT_EQ(Fixture.Modification().GetChangeFlags(), 0u) << Case.Name << ": a refusal stores nothing";
		}
	}
}

// Follows one key through add, remove and add again, spelled "Mode", "MODE" and "mode". A key is
// pending either as added or as removed, not both, so each call has to take it out of the other
// collection whatever its case.
TEST(LobbyModificationHandle, TheLastCallForAKeyWinsIgnoringCase)
{
	const FModificationFixture Fixture("lobby-owned.json");
	ASSERT_EQ(AddText(Fixture.Handle, "Mode", "casual"), QNV_Success);
	const QNV_LobbyModification_RemoveAttributeOptions Remove{1, "MODE"};
	// Drops the pending "casual" and also notes the key as removed, since the record itself may
	// hold a value under it.
	ASSERT_EQ(QNV_LobbyModification_RemoveAttribute(Fixture.Handle, &Remove), QNV_Success);
	EXPECT_EQ(Fixture.Modification().GetAddedLobbyAttributes().Num(), 0);
	EXPECT_TRUE(Fixture.Modification().GetRemovedLobbyKeys().Contains(FString(u"mode")));
	// Takes the key off the removed ones again; if it stayed there, Apply would have both a value
	// and a removal for it.
	ASSERT_EQ(AddText(Fixture.Handle, "mode", "duel"), QNV_Success);
	EXPECT_FALSE(Fixture.Modification().GetRemovedLobbyKeys().Contains(FString(u"Mode")));
	// Three calls leave one flag set, and none for settings or member attributes.
	EXPECT_EQ(Fixture.Modification().GetChangeFlags(), static_cast<uint32>(LobbyChangeLobbyAttributes));
}

// One fill of a modification followed by one Apply. The record's attributes are compared after
// failures as well as successes, which is how a partly written change would show.
struct FApplyCase
{
	const char* Name;
	const char* Fixture;
	// Returns nothing, which lets a fill use ASSERT inside its own lambda.
	std::function<void(QNV_HLobbyModification)> Fill;
	// Handed to Apply as the outcome of the login check; the case with InvalidAuth expects that
	// same code back and no change to the record.
	QNV_EResult LoginCheck;
	QNV_EResult Expected;
	// The record's lobby and local member attributes afterwards, "KEY=value" joined by ",".
	std::string LobbyAttributes;
	std::string MemberAttributes;
};

// Writes a map as text in its stored order and spelling, so a comparison also shows whether an
// overwritten key kept its place and its case.
std::string Texts(const FAttributeMap& Map)
{
	std::string Out;
	for (const FJsonName& Name : Map.GetOrder())
	{
		const FString Key = Name.ToString();
		// The key comes from the map's own order, so the entry is read without a null check.
		const FAttributeEntry* Entry = Map.Find(Key);
		// Stays "?" for booleans and doubles, which the cases only need to see as present.
		std::string Value = "?";
		if (const FString* Text = Entry->Value.GetIf<3>())
		{
			Value = Utf8Of(*Text);
		}
		else if (const int64* Number = Entry->Value.GetIf<1>())
		{
			Value = std::to_string(*Number);
		}
		// The comma goes in front of each entry but the first, so an empty map gives an empty
		// text.
		Out += (Out.empty() ? "" : ",") + Utf8Of(Key) + "=" + Value;
	}
	return Out;
}

TEST(LobbyModificationHandle, ApplyWritesAllChangesOrNoAttributeAtAll)
{
	// The four attributes of lobby-owned.json, unchanged; the refused cases expect exactly this
	// text.
	const std::string OwnedLobby = "MODE=ranked,LEVEL=12,RATIO=?,OPEN=?";
	// Adds Count separate keys, K0, K1 and so on, none of which is in the fixture, so each one
	// raises the total by one.
	const auto AddMany = [](int32 Count, bool bMember) {
		return [Count, bMember](QNV_HLobbyModification Handle) {
			for (int32 Index = 0; Index < Count; ++Index)
			{
				// Each single add succeeds, even when the total will be too large: the number of
				// attributes is checked by Apply, not by the setter.
				ASSERT_EQ(AddInteger(Handle, "K" + std::to_string(Index), Index, bMember), QNV_Success);
			}
		};
	};
	// The limit is 64 for the lobby and for a member, counted with what the record already holds.
	// The owned lobby has four: 4 + 61 = 65 is refused, 4 + 60 = 64 is accepted. User A starts
	// with none, so it takes 65 adds to go over.
	const FApplyCase Cases[] = {
		{"nothing changed", "lobby-owned.json", [](QNV_HLobbyModification) {}, QNV_Success, QNV_NoChange, OwnedLobby, ""},
		{"lobby and member attributes", "lobby-owned.json",
			[](QNV_HLobbyModification H) {
				// Overwrites the document's "MODE": the value becomes duel, while the stored
				// spelling and the first place remain.
				AddText(H, "mode", "duel");
				AddText(H, "Seat", "3", true, 1);
				const QNV_LobbyModification_RemoveAttributeOptions Remove{1, "level"};
				QNV_LobbyModification_RemoveAttribute(H, &Remove);
			},
			QNV_Success, QNV_Success, "MODE=duel,RATIO=?,OPEN=?", "Seat=3"},
		{"only a removal", "lobby-owned.json",
			[](QNV_HLobbyModification H) {
				// Adds nothing, yet has to count as a change: the expected result is Success, not
				// NoChange.
				const QNV_LobbyModification_RemoveAttributeOptions Remove{1, "Ratio"};
				QNV_LobbyModification_RemoveAttribute(H, &Remove);
			},
			QNV_Success, QNV_Success, "MODE=ranked,LEVEL=12,OPEN=?", ""},
		{"user no longer logged in", "lobby-owned.json", [](QNV_HLobbyModification H) { AddText(H, "Seat", "3", true); },
			QNV_InvalidAuth, QNV_InvalidAuth, OwnedLobby, ""},
		{"65th lobby attribute", "lobby-owned.json", AddMany(61, false), QNV_Success, QNV_LimitExceeded, OwnedLobby, ""},
		{"64 lobby attributes", "lobby-owned.json", AddMany(60, false), QNV_Success, QNV_Success, "", ""},
		{"65 member attributes", "lobby-owned.json", AddMany(65, true), QNV_Success, QNV_LimitExceeded, OwnedLobby, ""},
		{"member's own attribute in a lobby it does not own", "lobby-member.json",
			[](QNV_HLobbyModification H) { AddText(H, "Team", "red", true); }, QNV_Success, QNV_Success, "MAP=desert", "Team=red"},
	};
	for (const FApplyCase& Case : Cases)
	{
		const FModificationFixture Fixture(Case.Fixture);
		Case.Fill(Fixture.Handle);
		EXPECT_EQ(Fixture.Modification().Apply(Fixture.Record, Case.LoginCheck), Case.Expected) << Case.Name;
		// An empty text here does not mean an empty map. It marks the case whose 64 entries are
		// too many to write out, and only their number is checked.
		if (!Case.LobbyAttributes.empty())
		{
			EXPECT_EQ(Texts(Fixture.Record->GetSettings().Attributes), Case.LobbyAttributes) << Case.Name;
		}
		else
		{
			EXPECT_EQ(Fixture.Record->GetSettings().Attributes.Num(), 64) << Case.Name;
		}
		// An empty text does mean no attributes here, as after the refused 65 member attributes,
		// of which not even the first 64 may be written.
		EXPECT_EQ(Texts(Fixture.Record->FindMember(Puid(UserA))->GetAttributes()), Case.MemberAttributes) << Case.Name;
	}
}

TEST(LobbyModificationHandle, ApplyRefusesLobbyWideChangesOfAMemberAndWritesSettings)
{
	{
		// A block of its own, since the fixture for the owned lobby below uses the same name.
		const FModificationFixture Fixture("lobby-member.json");
		const QNV_LobbyModification_SetPermissionLevelOptions Level{1, QNV_LobbyPermission_PublicAdvertised};
		// The setter accepts the level from a plain member; the owner check for it comes in Apply,
		// which refuses and leaves the record's level as the fixture gave it.
		ASSERT_EQ(QNV_LobbyModification_SetPermissionLevel(Fixture.Handle, &Level), QNV_Success);
		EXPECT_EQ(Fixture.Modification().Apply(Fixture.Record, QNV_Success), QNV_Lobby_NotOwner);
		EXPECT_EQ(Fixture.Record->GetSettings().PermissionLevel, ELobbyPermissionLevel::InviteOnly);
	}
	const FModificationFixture Fixture("lobby-owned.json");
	const QNV_LobbyModification_SetMaxMembersOptions Max{1, 10};
	const QNV_LobbyModification_SetBucketIdOptions Bucket{1, "us:casual"};
	// 2 stands for an allowed value other than 1; the record must hold plain true afterwards.
	const QNV_LobbyModification_SetInvitesAllowedOptions Invites{1, 2};
	ASSERT_EQ(QNV_LobbyModification_SetMaxMembers(Fixture.Handle, &Max), QNV_Success);
	ASSERT_EQ(QNV_LobbyModification_SetBucketId(Fixture.Handle, &Bucket), QNV_Success);
	ASSERT_EQ(QNV_LobbyModification_SetInvitesAllowed(Fixture.Handle, &Invites), QNV_Success);
	// The fixture allows invites already. Turning them off in the record after the setter ran
	// means that the true seen below can only have been written by Apply.
	Fixture.Record->GetSettings().bAllowInvites = false;
	// Capacity, bucket and invites all count as settings, so three setters leave this one flag.
	EXPECT_EQ(Fixture.Modification().GetChangeFlags(), static_cast<uint32>(LobbyChangeSettings));
	ASSERT_EQ(Fixture.Modification().Apply(Fixture.Record, QNV_Success), QNV_Success);
	EXPECT_EQ(Fixture.Record->GetSettings().MaxMembers, 10u);
	// New capacity 10 minus the two members: the free places follow the changed setting at once.
	EXPECT_EQ(Fixture.Record->GetAvailableSlots(), 8);
	EXPECT_EQ(Utf8Of(Fixture.Record->GetSettings().BucketId), "us:casual");
	EXPECT_TRUE(Fixture.Record->GetSettings().bAllowInvites) << "any non-zero value allows invites";
	// The record went away: the handle's lobby check refuses.
	const TStrongPtr<FLobbyDetails> Gone;
	// The login check passes and the fixture's user owns the lobby, so the null record is what
	// gives NotFound.
	EXPECT_EQ(Fixture.Modification().Apply(Gone, QNV_Success), QNV_NotFound);
}
} // namespace

// The lobby record: members in order, the lock rule, the permission flags both ways, and what a
// document brings into a record for each source.
#include "CapturedLogLines.h"
#include "Lobby/LobbyDetails.h"
#include "Misc/AccountIdRegistry.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace Zelk::Farlink;

namespace
{
// The ids differ only in their last digit, so a comparison that stopped short of the whole text
// would take one player for another.
const char* const LocalText = "0000000000000000000000000000000a";
const char* const OtherText = "0000000000000000000000000000000b";
const char* const ThirdText = "0000000000000000000000000000000c";

// Turns a text into an id handle. The static initialiser runs on the first call, so the registry
// exists before anything is converted; Get comes first so that a registry already made in this
// process is reused. The tests compare handles with ==, so the same text must give the same handle
// each time.
QNV_ProductUserId Id(const char* Text)
{
	// The process's registry, as the library's initialisation makes it; never torn down here.
	static const bool bRegistry = FAccountIdRegistry::Get() || FAccountIdRegistry::Create();
	(void)bRegistry;
	return ProductUserIdFromString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text)));
}

// Pieces of one lobby document, which a test changes before Parse joins them. Owner, Private and
// MemberData carry their own trailing comma, so clearing one still leaves valid JSON; for
// Settings, Players and Attributes, Parse writes the punctuation around them.
struct FDocumentText
{
	std::string Owner = std::string("\"owner\":\"") + OtherText + "\",";
	std::string Settings = "\"maxPublicPlayers\":8,\"allowInvites\":true,\"shouldAdvertise\":false,\"allowReadById\":false,"
						   "\"allowJoinViaPresence\":true,\"allowJoinInProgress\":true,\"allowConferenceRoom\":false,"
						   "\"allowMigration\":false,\"rejoinAfterKick\":\"open\"";
	std::string Players = std::string("\"") + OtherText + "\"";
	// Counts more players than Players lists, so free places by the document's count (8 - 3 = 5)
	// differ from those by listed members (8 - 1 = 7).
	int TotalPlayers = 3;
	std::string Attributes = "{\"MODE_s\":\"ctf\"}";
	std::string Private = "\"privateData\":{\"index\":0,\"lock\":\"K2\",\"invites\":[],\"historicalPlayers\":[]},";
	std::string MemberData;

	// Uses EXPECT, not ASSERT, because a fatal assertion needs a function that returns void. After
	// a failure the document is still returned, and the message shows the whole text.
	Lobby::Schema::FLobbyInfoFrame Parse() const
	{
		const std::string Text = "{\"publicData\":{\"deployment\":\"d\",\"id\":\"L1\",\"bucket\":\"b1\",\"settings\":{" + Settings
			+ "},\"totalPlayers\":" + std::to_string(TotalPlayers) + ",\"openPublicPlayers\":5,\"publicPlayers\":[" + Players
			+ "],\"started\":false,\"attributes\":" + Attributes + "," + Owner + "\"lastUpdated\":\"2026-12-01T10:00:00.000Z\"}," + Private
			+ MemberData + "\"name\":\"L1\"}";
		FJsonVariant Root;
		EXPECT_TRUE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root)) << Text;
		Lobby::Schema::FLobbyInfoFrame Document;
		EXPECT_TRUE(Lobby::Schema::FromJson(Root, Document)) << Text;
		return Document;
	}
};

FAttributeEntry Text(const char16_t* Value)
{
	FAttributeEntry Entry;
	Entry.Value = FAttributeValue(FString(Value));
	return Entry;
}
} // namespace

// Takes one record of capacity 4 through adding, replacing, filling, removing and resetting; each
// step relies on the state the one before left.
TEST(LobbyDetails, MembersKeepTheirPlaceAndResetKeepsTheLocalMember)
{
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Id(LocalText));
	Record->GetSettings().MaxMembers = 4;
	// The lambda is called on the spot, so the map is filled and handed over within one
	// expression.
	Record->AddMember(Id(LocalText), ELobbyMemberPlatform::Other)->SetAttributes([] {
		FAttributeMap Map;
		Map.Put(FString(u"Team"), Text(u"red"));
		return Map;
	}());
	Record->AddMember(Id(OtherText), ELobbyMemberPlatform::Other);
	Record->AddMember(Id(ThirdText), ELobbyMemberPlatform::Switch);
	// Adds a player who is already present: the count stays 3 and the platform becomes Xbox.
	Record->AddMember(Id(OtherText), ELobbyMemberPlatform::Xbox);
	ASSERT_EQ(Record->GetMemberCount(), 3);
	EXPECT_EQ(Record->GetMemberOrder()[1], Id(OtherText)) << "a replaced record keeps its place";
	EXPECT_EQ(Record->FindMember(Id(OtherText))->GetPlatform(), ELobbyMemberPlatform::Xbox);
	EXPECT_EQ(Record->GetAvailableSlots(), 1);
	EXPECT_TRUE(Record->CanInvite());
	Record->AddMember(Id("0000000000000000000000000000000d"), ELobbyMemberPlatform::Other);
	EXPECT_TRUE(Record->IsFull());
	EXPECT_FALSE(Record->CanInvite());
	// Removing the member at index 1 closes the gap, so the third player moves up from index 2.
	Record->RemoveMember(Id(OtherText));
	EXPECT_EQ(Record->GetMemberOrder()[1], Id(ThirdText));
	Record->ResetMembers();
	ASSERT_EQ(Record->GetMemberCount(), 1);
	ASSERT_NE(Record->FindMember(Id(LocalText))->GetAttributes().Find(FString(u"team")), nullptr);
}

TEST(LobbyDetails, TheLockIsKeptOnlyWhenGivenAndNotEmpty)
{
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Id(LocalText));
	Record->SetOwner(Id(LocalText), TMaybe<FString>(FString(u"K")));
	EXPECT_TRUE(Record->IsLocalOwnerWithLock());
	// An empty lock clears the "K" set before; it does not leave the old one in place.
	Record->SetOwner(Id(LocalText), TMaybe<FString>(FString()));
	EXPECT_FALSE(Record->HasLock());
	// The lock is held whoever owns the lobby, but IsLocalOwnerWithLock also needs the owner to be
	// the local user.
	Record->SetOwner(Id(OtherText), TMaybe<FString>(FString(u"K")));
	EXPECT_TRUE(Record->HasLock());
	EXPECT_FALSE(Record->IsLocalOwnerWithLock());
}

TEST(LobbyDetails, PermissionLevelsMapToTheServicesFlagsBothWays)
{
	struct FRow
	{
		FLobbyPermissionFlags Flags;
		ELobbyPermissionLevel Level;
		bool bJoinViaPresence;
	};
	// Advertising alone makes a lobby public. Without it, JoinViaPresence needs both other flags;
	// presence without reading by id stays InviteOnly and is reported through the separate
	// boolean, which is false in the second row because the level already says it.
	const FRow Rows[] = {
		{{true, false, false}, ELobbyPermissionLevel::PublicAdvertised, false},
		{{false, true, true}, ELobbyPermissionLevel::JoinViaPresence, false},
		{{false, true, false}, ELobbyPermissionLevel::InviteOnly, true},
		{{false, false, true}, ELobbyPermissionLevel::InviteOnly, false},
	};
	for (const FRow& Row : Rows)
	{
		ELobbyPermissionLevel Level = ELobbyPermissionLevel::PublicAdvertised;
		bool bJoin = false;
		ReadLobbyPermission(Row.Flags, Level, bJoin);
		EXPECT_EQ(Level, Row.Level);
		EXPECT_EQ(bJoin, Row.bJoinViaPresence);
	}
	const FLobbyPermissionFlags Written = WriteLobbyPermission(ELobbyPermissionLevel::InviteOnly, true);
	// The extra parentheses keep the commas inside the braces from splitting the macro's
	// arguments.
	EXPECT_EQ((std::tuple{Written.bShouldAdvertise, Written.bAllowJoinViaPresence, Written.bAllowReadById}), (std::tuple{false, true, false}));
	// Writing the public level sets all three flags, although reading needs only the first: flags
	// read and written back may differ.
	const FLobbyPermissionFlags Public = WriteLobbyPermission(ELobbyPermissionLevel::PublicAdvertised, false);
	EXPECT_TRUE(Public.bShouldAdvertise && Public.bAllowJoinViaPresence && Public.bAllowReadById);
}

TEST(LobbyDetails, AJoinedDocumentBringsOwnerSettingsAttributesAndMembers)
{
	FDocumentText Text;
	// Covers a platform in mixed case, one that is unknown and so becomes Other, and attributes
	// for the local user that must be dropped.
	Text.MemberData = std::string("\"memberData\":{\"memberData\":{\"") + OtherText + "\":{\"data\":{\"TEAM_s\":\"blue\"},\"platform\":\"XbOx\"},\""
		+ ThirdText + "\":{\"platform\":\"stadia\"},\"" + LocalText + "\":{\"data\":{\"TEAM_s\":\"mine\"},\"platform\":\"switch\"}}},";
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Id(LocalText));
	Record->AddMember(Id(LocalText), ELobbyMemberPlatform::Other);
	ApplyLobbyDocument(Text.Parse(), *Record, ELobbyDocumentSource::Joined);
	EXPECT_EQ(Utf8Of(Record->GetLobbyId()), "L1");
	EXPECT_EQ(Record->GetOwnerId(), Id(OtherText));
	ASSERT_TRUE(Record->HasLock()) << "the lock as the document gave it";
	const FLobbySettings& Settings = Record->GetSettings();
	EXPECT_EQ(Utf8Of(Settings.BucketId), "b1");
	EXPECT_EQ(Settings.MaxMembers, 8u);
	EXPECT_EQ(Settings.PermissionLevel, ELobbyPermissionLevel::InviteOnly);
	EXPECT_TRUE(Settings.bAllowJoinViaPresence);
	EXPECT_FALSE(Settings.bRejoinAfterKickInviteOnly);
	EXPECT_FALSE(Settings.bAllowMigration);
	// The key "MODE_s" is stored without its type suffix and is found in any case.
	ASSERT_NE(Settings.Attributes.Find(FString(u"mode")), nullptr);
	// The local user, the listed player, and the third one, whom only the member data names.
	ASSERT_EQ(Record->GetMemberCount(), 3);
	EXPECT_EQ(Record->FindMember(Id(OtherText))->GetPlatform(), ELobbyMemberPlatform::Xbox);
	EXPECT_NE(Record->FindMember(Id(OtherText))->GetAttributes().Find(FString(u"TEAM")), nullptr);
	EXPECT_EQ(Record->FindMember(Id(ThirdText))->GetPlatform(), ELobbyMemberPlatform::Other);
	EXPECT_EQ(Record->FindMember(Id(LocalText))->GetPlatform(), ELobbyMemberPlatform::Switch);
	EXPECT_EQ(Record->FindMember(Id(LocalText))->GetAttributeCount(), 0) << "the local user's attributes never come from a document";
	EXPECT_EQ(Record->GetAvailableSlots(), 5);
	EXPECT_NE(Record->GetLastUpdated(), 0);
}

TEST(LobbyDetails, AnOwnersRestoredDocumentKeepsItsOwnSettingsAndLock)
{
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Id(LocalText));
	Record->AddMember(Id(LocalText), ELobbyMemberPlatform::Other);
	// "K1" differs from the document's "K2", so the lock found afterwards shows which side won.
	Record->SetOwner(Id(LocalText), TMaybe<FString>(FString(u"K1")));
	Record->GetSettings().BucketId = FString(u"mine");
	Record->GetSettings().Attributes.Put(FString(u"Local"), Text(u"kept"));
	Record->AddMember(Id(ThirdText), ELobbyMemberPlatform::Other);
	// From here this variable hides the function Text, so the attribute above has to be made
	// first.
	FDocumentText Text;
	Text.Owner = std::string("\"owner\":\"") + LocalText + "\",";
	ApplyLobbyDocument(Text.Parse(), *Record, ELobbyDocumentSource::Restored);
	EXPECT_EQ(Record->GetOwnerId(), Id(LocalText));
	ASSERT_TRUE(Record->HasLock());
	EXPECT_EQ(Utf8Of(Record->GetLock().Get()), "K1");
	EXPECT_EQ(Utf8Of(Record->GetSettings().BucketId), "mine");
	EXPECT_NE(Record->GetSettings().Attributes.Find(FString(u"local")), nullptr);
	EXPECT_FALSE(Record->IsMember(Id(ThirdText))) << "members are reset to the local user and the listed players";
	EXPECT_TRUE(Record->IsMember(Id(OtherText)));
}

TEST(LobbyDetails, AMissingOwnerIsReportedExceptForSnapshots)
{
	FDocumentText Text;
	Text.Owner.clear();
	{
		// Capture starts before the conversion, and the block ends it before the second capture
		// begins.
		const FCapturedLogLines Log;
		const TStrongPtr<FLobbyDetails> Snapshot = MakeLobbyDetailsFromDocument(Text.Parse());
		EXPECT_FALSE(Log.HasLineContaining("owner")) << Log.Text();
		EXPECT_EQ(Snapshot->GetAvailableSlots(), 5) << "capacity 8 minus the 3 the document counts, whoever it lists";
		// Only the listed player: a snapshot adds no local user.
		EXPECT_EQ(Snapshot->GetMemberCount(), 1);
	}
	const FCapturedLogLines Log;
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Id(LocalText));
	ApplyLobbyDocument(Text.Parse(), *Record, ELobbyDocumentSource::Joined);
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Lobby owner is missing from response")) << Log.Text();
	// The missing owner costs a warning only; the rest of the document is still applied.
	EXPECT_EQ(Utf8Of(Record->GetSettings().BucketId), "b1");
}

TEST(LobbyDetails, RejoinAfterKickInviteOnlyComesFromItsText)
{
	FDocumentText Text;
	// Six characters are the word with its quotes. If Settings no longer held it, find would give
	// npos and replace would throw.
	Text.Settings.replace(Text.Settings.find("\"open\""), 6, "\"invite_only\"");
	EXPECT_TRUE(MakeLobbyDetailsFromDocument(Text.Parse())->GetSettings().bRejoinAfterKickInviteOnly);
}

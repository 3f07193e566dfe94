// Progression snapshots through the C interface against the emulator, a product user logged in
// through Connect: the pairs sent in insertion order, a pair added during a submit going out with
// the next one, one user's requests reaching the service one after the other, the delete without a
// body, and the refusals, which complete on a later tick. One scenario per process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Platform/PlatformComponent.h"
#include "ProgressionSnapshot/ProgressionSnapshotClient.h"
#include "qnv_progressionsnapshot.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
QNV_HProgressionSnapshot SnapshotsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetProgressionSnapshotInterface(Running.Handle);
}

// Collects what the callbacks deliver, and its address travels as the client data. It must stay
// alive until the last pending completion has run. Submits and deletes both append to Results, but
// only submits fill SnapshotIds and only deletes fill Users, so after a mix the lists differ in
// length.
struct FHeard
{
	std::vector<QNV_EResult> Results;
	std::vector<uint32_t> SnapshotIds;
	std::vector<QNV_ProductUserId> Users;
};

// The client data is cast without a check, so a submit that names this callback has to pass an
// FHeard.
void QNV_CALL OnSubmitted(const QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Results.push_back(Info->ResultCode);
	static_cast<FHeard*>(Info->ClientData)->SnapshotIds.push_back(Info->SnapshotId);
}

void QNV_CALL OnDeleted(const QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Results.push_back(Info->ResultCode);
	static_cast<FHeard*>(Info->ClientData)->Users.push_back(Info->LocalUserId);
}

// A failed begin is reported but does not stop the scenario; the caller then goes on with id 0,
// which the client does not issue.
uint32_t Begin(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const QNV_ProgressionSnapshot_BeginSnapshotOptions Options = {1, User};
	uint32_t Id = 0;
	EXPECT_EQ(QNV_ProgressionSnapshot_BeginSnapshot(SnapshotsOf(Running), &Options, &Id), QNV_Success);
	return Id;
}

// The option struct borrows the two strings' characters just for the call, since the client
// converts them to its own strings before it returns. A std::string cannot stand for a null
// pointer, so the null case below builds its options by hand.
QNV_EResult Add(const FEmulatorPlatform& Running, uint32_t Id, const std::string& Key, const std::string& Value)
{
	const QNV_ProgressionSnapshot_AddProgressionOptions Options = {1, Id, Key.c_str(), Value.c_str()};
	return QNV_ProgressionSnapshot_AddProgression(SnapshotsOf(Running), &Options);
}

// Version is a parameter so that a scenario can send one the client refuses. Heard is kept by
// address until the completion runs.
void Submit(const FEmulatorPlatform& Running, uint32_t Id, FHeard& Heard, int32_t Version = 1)
{
	const QNV_ProgressionSnapshot_SubmitSnapshotOptions Options = {Version, Id};
	QNV_ProgressionSnapshot_SubmitSnapshot(SnapshotsOf(Running), &Options, &Heard, &OnSubmitted);
}

// Count is the total since Heard was created, not the number still to come: after two results,
// waiting for two more means passing 4.
void WaitFor(const FEmulatorPlatform& Running, const FHeard& Heard, size_t Count)
{
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Heard.Results.size() >= Count; }, 20.0));
}

// Cuts the user's array out of the listing as text, up to and including the first closing bracket
// after the key. In {"u": [x]} the key text starts at 1 and is 5 long, the bracket is at 8, so 8 +
// 1 - 1 - 5 = 3 characters from position 6 give [x]. A stored key or value containing a closing
// bracket would cut the result short.
std::string StoredSet(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const std::string Sets = ControlCall(Running, "service/progressionsnapshot/sets");
	const std::string Key = "\"" + UserText(User) + "\": ";
	const size_t At = Sets.find(Key);
	return At == std::string::npos ? std::string("(none)") : Sets.substr(At + Key.size(), Sets.find(']', At) + 1 - At - Key.size());
}

FEmulatorPlatform StartSnapshotPlatform()
{
	FEmulatorPlatform Running = StartConnectPlatform();
	ServiceCall(Running, "progressionsnapshot/reset");
	return Running;
}

TEST(ProgressionSnapshotAgainstEmulator, APairAddedDuringASubmitGoesWithTheNextAndOneUsersSubmitsFollowEachOther)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSnapshotPlatform();
		const QNV_ProductUserId User = LogInProductUser(Running, "snapshots-" + RunId()).User;
		// Emptied after the setup, because the checks below count the logged requests exactly and
		// index them from 0.
		ClearRequestLog(Running);
		FCapturedLogLines Lines;
		const uint32_t Id = Begin(Running, User);
		EXPECT_EQ(Id, 1u) << "the first id of a platform";

		FHeard Heard;
		// Nothing has been added yet, so this submit is answered with no change and sends no
		// request.
		Submit(Running, Id, Heard);
		EXPECT_TRUE(Heard.Results.empty()) << "even a refusal completes on a later tick";
		WaitFor(Running, Heard, 1);
		EXPECT_EQ(Heard.Results, std::vector<QNV_EResult>{QNV_NoChange});

		EXPECT_EQ(Add(Running, Id, "Level", "1"), QNV_Success);
		EXPECT_EQ(Add(Running, Id, "area", "north"), QNV_Success);
		// Replaces the value of "Level" in place. The first spelling and the position before
		// "area" stay, as the stored set below shows.
		EXPECT_EQ(Add(Running, Id, "LEVEL", "2"), QNV_Success) << "the same key in other letter case";
		// The slow answer keeps a submit in flight long enough for two submits of one user to
		// overlap at the service if they were not queued.
		ServiceCall(Running, "progressionsnapshot/delay", R"({"seconds": 0.3})");
		Submit(Running, Id, Heard);
		// The submit copied the pairs at modification count 3 and this makes it 4, so its success
		// does not clear the modified flag.
		EXPECT_EQ(Add(Running, Id, "extra", "x"), QNV_Success) << "after the submit copied its pairs";
		WaitFor(Running, Heard, 2);
		EXPECT_EQ(Heard.Results.back(), QNV_Success);
		EXPECT_EQ(StoredSet(Running, User), R"([{"key": "Level", "value": "2"}, {"key": "area", "value": "north"}])");

		// The pair added meanwhile keeps the snapshot modified: the next submit sends it.
		Submit(Running, Id, Heard);
		// No tick runs between these two submits, so the second still finds the snapshot modified.
		// It sends the same three pairs again and ends in success, not in no change.
		Submit(Running, Id, Heard);
		WaitFor(Running, Heard, 4);
		EXPECT_EQ(Heard.Results, (std::vector<QNV_EResult>{QNV_NoChange, QNV_Success, QNV_Success, QNV_Success}));
		EXPECT_EQ(Heard.SnapshotIds, (std::vector<uint32_t>{Id, Id, Id, Id}));
		EXPECT_EQ(StoredSet(Running, User),
			R"([{"key": "Level", "value": "2"}, {"key": "area", "value": "north"}, {"key": "extra", "value": "x"}])");
		const std::string Peaks = ControlCall(Running, "in-flight");
		EXPECT_NE(Peaks.find("snapshots/{puid}\": 1"), std::string::npos) << Peaks << ": two submits of one user, one after the other";
		// The count has stayed at 4 since both submits copied it, so their success cleared the
		// flag and nothing is left to send.
		Submit(Running, Id, Heard);
		WaitFor(Running, Heard, 5);
		EXPECT_EQ(Heard.Results.back(), QNV_NoChange);

		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/progressionsnapshot/");
		// Five submits made three requests, since the first and the last had no change to send.
		// The assertion stops the scenario here because the lines below index the list.
		ASSERT_EQ(Logged.size(), 3u);
		EXPECT_EQ(Logged[0].Method, "POST");
		EXPECT_EQ(Logged[0].Path, "/progressionsnapshot/v1/deployment-1/snapshots/" + UserText(User));
		// The request body is compact JSON, while the emulator's listing compared above has spaces
		// after colons and commas.
		EXPECT_EQ(Logged[0].Body, R"([{"key":"Level","value":"2"},{"key":"area","value":"north"}])");
		EXPECT_EQ(Logged[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));

		// Delete: no body, the user before the client data; a second finds nothing.
		ServiceCall(Running, "progressionsnapshot/delay", R"({"seconds": 0})");
		FHeard Deleted;
		const QNV_ProgressionSnapshot_DeleteSnapshotOptions Delete = {1, User};
		QNV_ProgressionSnapshot_DeleteSnapshot(SnapshotsOf(Running), &Delete, &Deleted, &OnDeleted);
		WaitFor(Running, Deleted, 1);
		// Sent only after the first delete has completed. The check below asks just for a failure,
		// not for a particular code, and the user is reported in both cases.
		QNV_ProgressionSnapshot_DeleteSnapshot(SnapshotsOf(Running), &Delete, &Deleted, &OnDeleted);
		WaitFor(Running, Deleted, 2);
		ASSERT_EQ(Deleted.Results.size(), 2u);
		EXPECT_EQ(Deleted.Results[0], QNV_Success);
		EXPECT_NE(Deleted.Results[1], QNV_Success);
		EXPECT_EQ(Deleted.Users, (std::vector<QNV_ProductUserId>{User, User}));
		const std::vector<FLoggedRequest> Deletes = LoggedRequests(Running, "/progressionsnapshot/");
		// Three submits and two deletes, so index 3 is the first delete.
		ASSERT_EQ(Deletes.size(), 5u);
		EXPECT_EQ(Deletes[3].Method, "DELETE");
		EXPECT_EQ(Deletes[3].Body, "");
		EXPECT_EQ(Deletes[3].Header("Content-Type"), "\x01") << "no body, no type";
		EXPECT_EQ(StoredSet(Running, User), "(none)");
		EXPECT_FALSE(Lines.HasLineContaining("north")) << "no line holds a body";
		EXPECT_FALSE(Lines.HasLineContaining(AccessTokenOf(Running, User))) << "no line holds a token";
		StopPlatform(Running);
	});
}

TEST(ProgressionSnapshotAgainstEmulator, RefusalsTextLimitsAndTheEndOfASnapshotInFlight)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSnapshotPlatform();
		const QNV_ProductUserId User = LogInProductUser(Running, "snapshot-limits-" + RunId()).User;
		const uint32_t First = Begin(Running, User);
		// One user may hold several snapshots at once, and their ids follow each other.
		EXPECT_EQ(Begin(Running, User), First + 1);

		// 64 characters of two units make 128, exactly the limit, though they take 256 bytes in
		// UTF-8. One more letter makes 129 and is refused, which shows that the limit counts
		// UTF-16 units and not bytes or characters.
		const std::string Wide = [] {
			std::string Text;
			for (int Index = 0; Index < 64; ++Index)
			{
				Text += "\xF0\x9F\x98\x80"; // two UTF-16 units each
			}
			return Text;
		}();
		const struct
		{
			const char* Name;
			uint32_t Id;
			std::string Key;
			std::string Value;
			QNV_EResult Expected;
		} Cases[] = {
			{"128 units of key and value", First, std::string(128, 'k'), std::string(128, 'v'), QNV_Success},
			{"129 units of key", First, std::string(129, 'k'), "v", QNV_InvalidParameters},
			{"129 units of value", First, "k", std::string(129, 'v'), QNV_InvalidParameters},
			{"64 wide characters", First, Wide, "v", QNV_Success},
			{"64 wide characters and one more", First, Wide + "a", "v", QNV_InvalidParameters},
			{"empty key", First, "", "v", QNV_InvalidParameters},
			{"empty value", First, "k", "", QNV_InvalidParameters},
			{"an id not begun", 99, "k", "v", QNV_NotFound},
		};
		// The two accepted rows leave two pairs in the first snapshot and mark it modified, which
		// the submit in flight further down relies on.
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			EXPECT_EQ(Add(Running, Case.Id, Case.Key, Case.Value), Case.Expected);
		}
		const QNV_ProgressionSnapshot_AddProgressionOptions NullKey = {1, First, nullptr, "v"};
		EXPECT_EQ(QNV_ProgressionSnapshot_AddProgression(SnapshotsOf(Running), &NullKey), QNV_InvalidParameters);
		const QNV_ProgressionSnapshot_AddProgressionOptions Two = {2, First, "k", "v"};
		EXPECT_EQ(QNV_ProgressionSnapshot_AddProgression(SnapshotsOf(Running), &Two), QNV_IncompatibleVersion);

		FHeard Refused;
		// A submit answers an unknown id with invalid parameters, while adding to one answers not
		// found. The third refusal is a delete, so SnapshotIds below holds two entries for three
		// results.
		Submit(Running, 99, Refused);
		Submit(Running, First, Refused, 2);
		const QNV_ProgressionSnapshot_DeleteSnapshotOptions DeleteTwo = {2, User};
		QNV_ProgressionSnapshot_DeleteSnapshot(SnapshotsOf(Running), &DeleteTwo, &Refused, &OnDeleted);
		EXPECT_TRUE(Refused.Results.empty()) << "refusals complete on a later tick";
		WaitFor(Running, Refused, 3);
		EXPECT_EQ(Refused.Results, (std::vector<QNV_EResult>{QNV_InvalidParameters, QNV_IncompatibleVersion, QNV_IncompatibleVersion}));
		EXPECT_EQ(Refused.SnapshotIds, (std::vector<uint32_t>{99, First}));

		// Ending a snapshot whose submit is in flight: the submit still completes.
		ServiceCall(Running, "progressionsnapshot/delay", R"({"seconds": 0.3})");
		FHeard Heard;
		// The snapshot is still modified from the accepted rows above, so a real request goes out.
		// An unmodified one would complete with no change and leave nothing in flight to end.
		Submit(Running, First, Heard);
		const QNV_ProgressionSnapshot_EndSnapshotOptions End = {1, First};
		EXPECT_EQ(QNV_ProgressionSnapshot_EndSnapshot(SnapshotsOf(Running), &End), QNV_Success);
		EXPECT_EQ(QNV_ProgressionSnapshot_EndSnapshot(SnapshotsOf(Running), &End), QNV_NotFound);
		WaitFor(Running, Heard, 1);
		EXPECT_EQ(Heard.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Add(Running, First, "k", "v"), QNV_NotFound);
		// The second begin of this scenario took First + 1, and ending a snapshot does not move
		// the counter back.
		EXPECT_EQ(Begin(Running, User), First + 2) << "ids are never issued again";
		StopPlatform(Running);
	});
}

TEST(ProgressionSnapshotAgainstEmulator, ALogoutEndsOnlyThatUsersSnapshots)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSnapshotPlatform();
		const QNV_ProductUserId Ann = LogInProductUser(Running, "snapshot-ann-" + RunId()).User;
		const QNV_ProductUserId Bob = LogInProductUser(Running, "snapshot-bob-" + RunId()).User;
		// Ann's begins enclose Bob's, so a removal that went by id range instead of by user would
		// take his snapshot too.
		const uint32_t AnnFirst = Begin(Running, Ann);
		const uint32_t BobOnly = Begin(Running, Bob);
		const uint32_t AnnSecond = Begin(Running, Ann);
		// The component is fetched from behind the handle so that the status change can be
		// delivered to it directly, without a real logout.
		Zelk::Farlink::FProgressionSnapshotClient* Client =
			Zelk::Farlink::ComponentBehindHandle<Zelk::Farlink::FProgressionSnapshotClient>(SnapshotsOf(Running));
		ASSERT_NE(Client, nullptr);
		// What Connect tells every component when the user's status becomes logged out.
		Client->OnConnectLoginStatusChanged(Ann, 2, 0);
		EXPECT_EQ(Add(Running, AnnFirst, "k", "v"), QNV_NotFound);
		EXPECT_EQ(Add(Running, AnnSecond, "k", "v"), QNV_NotFound);
		EXPECT_EQ(Add(Running, BobOnly, "k", "v"), QNV_Success);
		EXPECT_EQ(Begin(Running, Bob), AnnSecond + 1) << "ids are not issued again";
		StopPlatform(Running);
	});
}
} // namespace

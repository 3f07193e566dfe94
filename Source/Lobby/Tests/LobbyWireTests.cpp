// The lobby wire protocol: request envelopes in member order, request ids, classification of
// incoming texts and the matching of responses to requests.
#include "CapturedLogLines.h"
#include "Lobby/LobbyWire.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// EXPECT reports a malformed literal but still returns the value, so the test goes on and may then
// fail a second time on its own comparison.
FJsonVariant ParsedObject(const char16_t* Text)
{
	FJsonVariant Value;
	EXPECT_TRUE(ParseJsonText(FString(Text), Value));
	return Value;
}

// The envelope with the id cut out, so that rows compare whole texts.
std::string WithoutId(const FLobbyRequest& Request)
{
	std::string Text = Utf8Of(Request.ToJson());
	const std::string Id = Utf8Of(Request.RequestId);
	// Only the first occurrence is replaced. If the envelope did not contain the request's own
	// RequestId, the text would stay unchanged and the row comparison would fail, so this also
	// checks that the id written is the id stored.
	const size_t At = Text.find(Id);
	if (At != std::string::npos)
	{
		Text.replace(At, Id.size(), "ID");
	}
	return Text;
}

// A complete document with public and private parts, meant to be spliced in as the payload of a
// lobbyinfo message. Its numbers agree with each other: four public slots with one player leave
// three open. Later checks rely on id L1 and lock K1.
const char* const LobbyDocument =
	R"({"publicData":{"deployment":"d","id":"L1","bucket":"b","settings":{"maxPublicPlayers":4,"allowInvites":true,)"
	R"("shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":false,"allowJoinInProgress":true,)"
	R"("allowConferenceRoom":false,"allowMigration":true,"rejoinAfterKick":"open"},"totalPlayers":1,"openPublicPlayers":3,)"
	R"("publicPlayers":["p1"],"started":false,"attributes":{}},"privateData":{"index":0,"lock":"K1","invites":[],)"
	R"("historicalPlayers":[]},"name":"L1"})";
} // namespace

TEST(LobbyWire, RequestsWriteTheirMembersInWireOrder)
{
	struct FRow
	{
		const char* Label;
		// A factory and not a finished request, so that the request is built inside the loop under
		// the row's trace; a parse failure in ParsedObject is then reported with the row's label.
		std::function<std::unique_ptr<FLobbyRequest>()> Make;
		std::string Expected;
		// The expected answer to whether the request is sent again after a reconnect. It belongs
		// to the request and not just to its wire name: both join rows write "join", yet only one
		// of them is resent.
		bool bResend;
	};
	const FRow Rows[] = {
		{"create, all", [] {
			 auto R = std::make_unique<FLobbyCreateRequest>();
			 R->LobbyId = FString(u"L1");
			 R->Lock = FString(u"K1");
			 R->Options = ParsedObject(u"{\"a\":1}");
			 return R;
		 },
			R"({"name":"create","requestId":"ID","payload":{"lobbyId":"L1","lock":"K1","options":{"a":1}}})", true},
		{"create, no id or lock", [] {
			 // Members left unset are omitted from the payload altogether, not written as empty
			 // strings.
			 auto R = std::make_unique<FLobbyCreateRequest>();
			 R->Options = ParsedObject(u"{}");
			 return R;
		 },
			R"({"name":"create","requestId":"ID","payload":{"options":{}}})", true},
		{"join with lock", [] {
			 // Join writes the lock before the lobby id, the reverse of create. The order is fixed
			 // by the request type and does not follow the order of these assignments.
			 auto R = std::make_unique<FLobbyJoinRequest>();
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"join","requestId":"ID","payload":{"lock":"K","lobbyId":"L"}})", true},
		{"restore's join", [] {
			 // The constructor argument turns resending off and leaves the name as it is. The lock
			 // is unset here and therefore missing from the payload.
			 auto R = std::make_unique<FLobbyJoinRequest>(false);
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"join","requestId":"ID","payload":{"lobbyId":"L"}})", false},
		{"leave", [] {
			 auto R = std::make_unique<FLobbyLeaveRequest>();
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"leave","requestId":"ID","payload":{"lobbyId":"L"}})", false},
		{"delete without a lock", [] {
			 // Delete differs from create and join: its lock is written even when unset, as an
			 // empty string.
			 auto R = std::make_unique<FLobbyDeleteRequest>();
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"delete","requestId":"ID","payload":{"lock":"","lobbyId":"L"}})", true},
		{"heartbeat", [] {
			 auto R = std::make_unique<FLobbyHeartbeatRequest>();
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"heartbeat","requestId":"ID","payload":{"lobbyId":"L"}})", false},
		{"recover", [] {
			 auto R = std::make_unique<FLobbyRecoverRequest>();
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->Options = ParsedObject(u"{}");
			 R->LobbyData = ParsedObject(u"{}");
			 R->MemberData = ParsedObject(u"{}");
			 return R;
		 },
			R"({"name":"recover","requestId":"ID","payload":{"lock":"K","lobbyId":"L","options":{},"lobbyData":{},"memberData":{}}})",
			false},
		{"read", [] {
			 // Read puts the lobby id first and the lock second, as create does and join does not.
			 auto R = std::make_unique<FLobbyReadRequest>();
			 R->LobbyId = FString(u"L");
			 R->Lock = FString(u"K");
			 return R;
		 },
			R"({"name":"read","requestId":"ID","payload":{"lobbyId":"L","lock":"K"}})", true},
		{"lobbydata", [] {
			 auto R = std::make_unique<FLobbyDataRequest>();
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->LobbyData = ParsedObject(u"{\"x_s\":\"v\"}");
			 R->MemberData = ParsedObject(u"{}");
			 return R;
		 },
			R"({"name":"lobbydata","requestId":"ID","payload":{"lock":"K","lobbyId":"L","lobbyData":{"x_s":"v"},"memberData":{}}})",
			false},
		{"settings", [] {
			 auto R = std::make_unique<FLobbySettingsRequest>();
			 R->LobbyId = FString(u"L");
			 R->Options = ParsedObject(u"{}");
			 return R;
		 },
			R"({"name":"settings","requestId":"ID","payload":{"lobbyId":"L","options":{}}})", false},
		{"memberdata", [] {
			 auto R = std::make_unique<FLobbyMemberDataRequest>();
			 R->LobbyId = FString(u"L");
			 R->Data = ParsedObject(u"{}");
			 return R;
		 },
			R"({"name":"memberdata","requestId":"ID","payload":{"lobbyId":"L","data":{}}})", false},
		{"kick", [] {
			 // Kick and promotetoowner share one class and one payload; the action given here
			 // selects the wire name.
			 auto R = std::make_unique<FLobbyMemberActionRequest>(FLobbyMemberActionRequest::EAction::Kick);
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->Puid = FString(u"P");
			 return R;
		 },
			R"({"name":"kick","requestId":"ID","payload":{"lock":"K","lobbyId":"L","puid":"P"}})", true},
		{"modifymember", [] {
			 auto R = std::make_unique<FLobbyModifyMemberRequest>();
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->Puid = FString(u"P");
			 R->bMuted = true;
			 return R;
		 },
			R"({"name":"modifymember","requestId":"ID","payload":{"lock":"K","lobbyId":"L","puid":"P","muted":true}})", true},
		{"promotetoowner", [] {
			 auto R = std::make_unique<FLobbyMemberActionRequest>(FLobbyMemberActionRequest::EAction::PromoteToOwner);
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->Puid = FString(u"P");
			 return R;
		 },
			R"({"name":"promotetoowner","requestId":"ID","payload":{"lock":"K","lobbyId":"L","puid":"P"}})", true},
		{"acceptownership", [] {
			 auto R = std::make_unique<FLobbyAcceptOwnershipRequest>();
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 return R;
		 },
			R"({"name":"acceptownership","requestId":"ID","payload":{"lock":"K","lobbyId":"L"}})", false},
		{"createinvite", [] {
			 // The flag picks between createinvite and deleteinvite. With no lock set the payload
			 // has no lock member, while the deleteinvite row sets one and has it written first.
			 auto R = std::make_unique<FLobbyInviteRequest>(true);
			 R->LobbyId = FString(u"L");
			 R->Puid = FString(u"P");
			 return R;
		 },
			R"({"name":"createinvite","requestId":"ID","payload":{"lobbyId":"L","puid":"P"}})", false},
		{"deleteinvite", [] {
			 auto R = std::make_unique<FLobbyInviteRequest>(false);
			 R->Lock = FString(u"K");
			 R->LobbyId = FString(u"L");
			 R->Puid = FString(u"P");
			 return R;
		 },
			R"({"name":"deleteinvite","requestId":"ID","payload":{"lock":"K","lobbyId":"L","puid":"P"}})", false},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		const std::unique_ptr<FLobbyRequest> Request = Row.Make();
		// Compared as text and not as parsed JSON, because the order of the members is part of
		// what is checked.
		EXPECT_EQ(WithoutId(*Request), Row.Expected);
		EXPECT_EQ(Request->ShouldResendAfterReconnect(), Row.bResend);
	}
}

TEST(LobbyWire, RequestIdsAreFreshUrlSafeAndTwentyTwoLong)
{
	std::string Previous;
	for (int Index = 0; Index < 64; ++Index)
	{
		const std::string Id = Utf8Of(MakeLobbyRequestId());
		// A wrong length ends the test at once, whereas a bad character below is reported and the
		// loop carries on.
		ASSERT_EQ(Id.size(), 22u);
		for (char C : Id)
		{
			EXPECT_TRUE((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_') << Id;
		}
		// Each id is compared with the one before it, which catches a generator that keeps
		// returning the same value. Previous starts empty, so the first round cannot clash with a
		// 22-character id.
		EXPECT_NE(Id, Previous);
		Previous = Id;
	}
	FLobbyLeaveRequest Request;
	const std::string Before = Utf8Of(Request.ToJson());
	// The id has to be made once per request and kept. If writing the request made a new one, a
	// request sent again would carry an id other than the one its sender knows.
	EXPECT_EQ(Utf8Of(Request.ToJson()), Before) << "the text is the same when written again";
}

TEST(LobbyWire, IncomingTextsAreClassified)
{
	struct FRow
	{
		const char* Text;
		ELobbyMessageKind Kind;
		const char* Name;
		const char* RequestId;
	};
	// The name is decided first: text that is not a JSON object, or whose name is missing or not a
	// string, is dropped even when it has a request id. After that a string request id makes a
	// response. A missing or numeric one makes a notification, even for the name "success".
	const FRow Rows[] = {
		{"not json", ELobbyMessageKind::Dropped, "", ""},
		{"[1,2]", ELobbyMessageKind::Dropped, "", ""},
		{R"({"requestId":"r"})", ELobbyMessageKind::Dropped, "", ""},
		{R"({"name":5,"requestId":"r"})", ELobbyMessageKind::Dropped, "", ""},
		{R"({"name":"success","requestId":"r1"})", ELobbyMessageKind::Response, "success", "r1"},
		{R"({"name":"success","requestId":7})", ELobbyMessageKind::Notification, "success", ""},
		{R"({"name":"memberjoined","payload":{"lobbyId":"L","puid":"p"}})", ELobbyMessageKind::Notification, "memberjoined", ""},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Text);
		const FLobbyIncomingMessage Message = ClassifyLobbyMessage(FStringOf(Row.Text));
		EXPECT_EQ(Message.Kind, Row.Kind);
		EXPECT_EQ(Utf8Of(Message.Name), Row.Name);
		EXPECT_EQ(Utf8Of(Message.RequestId), Row.RequestId);
		// The parsed message is present exactly when the text was not dropped, so the kind has to
		// be checked before the message is used.
		EXPECT_EQ(static_cast<bool>(Message.Message), Row.Kind != ELobbyMessageKind::Dropped);
	}
}

TEST(LobbyWire, ResponsesCompleteTheirRequests)
{
	struct FRow
	{
		const char* Label;
		// Chooses the request the answer is matched against: a join, which expects lobbyinfo, or a
		// leave, which expects a plain success.
		bool bLobbyInfoRequest;
		std::string Text;
		QNV_EResult Expected;
		// Null means that the row does not check the log, not that nothing is logged.
		const char* Warning;
		// Whether the outcome must hold a response object instead of a bare result code. Rows that
		// expect a bare code leave it out and get false.
		bool bResponseObject = false;
	};
	const std::string Doc = LobbyDocument;
	// The success and lobbyinfo names match in any case, but "error" only in lower case, so
	// "Error" yields QNV_UnexpectedError despite a known code. An error is mapped through the
	// table only when its payload has a numeric status, a code and a message. Without the message,
	// the known invalid_lock code still ends as QNV_UnexpectedError, and the log shows
	// placeholders for what is absent.
	const FRow Rows[] = {
		{"success", false, R"({"name":"success","requestId":"r"})", QNV_Success, nullptr, true},
		{"Success in capitals", false, R"({"name":"Success","requestId":"r"})", QNV_Success, nullptr, true},
		{"lobbyinfo for a success request", false, R"({"name":"lobbyinfo","requestId":"r","payload":)" + Doc + "}",
			QNV_UnexpectedError, nullptr},
		{"LobbyInfo in capitals", true, R"({"name":"LobbyInfo","requestId":"r","payload":)" + Doc + "}", QNV_Success, nullptr, true},
		{"lobbyinfo without a document", true, R"({"name":"lobbyinfo","requestId":"r"})", QNV_UnexpectedError, nullptr},
		{"lobbyinfo with an empty id", true, R"({"name":"lobbyinfo","requestId":"r","payload":{"publicData":{"deployment":"d","id":"",)"
			R"("bucket":"b","settings":{"maxPublicPlayers":1,"allowInvites":true,"shouldAdvertise":true,"allowReadById":true,)"
			R"("allowJoinViaPresence":true,"allowJoinInProgress":true,"allowConferenceRoom":false,"allowMigration":false,)"
			R"("rejoinAfterKick":"open"},"totalPlayers":0,"openPublicPlayers":1,"publicPlayers":[],"started":false,"attributes":{}},"name":""}})",
			QNV_UnexpectedError, nullptr, true},
		{"Error is not an error", false, R"({"name":"Error","requestId":"r","payload":{"statusCode":400,)"
			R"("errorCode":"errors.com.zelkgames.lobbies.invalid_lock","errorMessage":"m"}})", QNV_UnexpectedError, nullptr},
		{"an error in the table", false, R"({"name":"error","requestId":"r","payload":{"statusCode":409,)"
			R"("errorCode":"errors.com.zelkgames.lobbies.invalid_lock","errorMessage":"stale"}})", QNV_Lobby_InvalidLock,
			"LogQNVLobby: Warning: Error response received from backend. StatusCode=[409], "
			"ErrorCode=[errors.com.zelkgames.lobbies.invalid_lock], ErrorMessage=[stale]"},
		{"an error without its message", true, R"({"name":"error","requestId":"r","payload":{"statusCode":409,)"
			R"("errorCode":"errors.com.zelkgames.lobbies.invalid_lock"}})", QNV_UnexpectedError,
			"LogQNVLobby: Warning: Error response received from backend. StatusCode=[409], "
			"ErrorCode=[errors.com.zelkgames.lobbies.invalid_lock], ErrorMessage=[no_message]"},
		{"an error without a payload", false, R"({"name":"error","requestId":"r"})", QNV_UnexpectedError,
			"LogQNVLobby: Warning: Error response received from backend. StatusCode=[0], "
			"ErrorCode=[json_unknown_error_code], ErrorMessage=[no_message]"},
		{"an error with a status of another type", false, R"({"name":"error","requestId":"r","payload":{"statusCode":"409",)"
			R"("errorCode":"errors.com.zelkgames.lobbies.invalid_lock","errorMessage":"m"}})", QNV_UnexpectedError, nullptr},
		{"an unknown code", false, R"({"name":"error","requestId":"r","payload":{"statusCode":500,"errorCode":"x","errorMessage":"m"}})",
			QNV_UnexpectedError, nullptr},
		{"the ask time-out", false, R"({"name":"error","requestId":"r","payload":{"statusCode":504,)"
			R"("errorCode":"errors.com.zelkgames.lobbies.session_ask_timeout","errorMessage":"m"}})", QNV_TimedOut, nullptr},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		// Created anew for each row, so a warning from an earlier row cannot satisfy a later one.
		// It has to come before the classification, because that step already logs the error
		// warning.
		const FCapturedLogLines Log;
		const FLobbyIncomingMessage Message = ClassifyLobbyMessage(FStringOf(Row.Text));
		ASSERT_EQ(Message.Kind, ELobbyMessageKind::Response);
		FLobbyJoinRequest Join;
		FLobbyLeaveRequest Leave;
		// The cast gives both arms of the conditional the same type, so the reference binds to
		// Join or Leave itself and no temporary is made.
		const FLobbyRequest& Request = Row.bLobbyInfoRequest ? static_cast<const FLobbyRequest&>(Join) : Leave;
		// The request made its own fresh id while the message carries "r", and rows still succeed.
		// Matching therefore looks at the kind of answer only; pairing by request id has to happen
		// before this call.
		const FLobbyResponseOrResult Outcome = MatchLobbyResponse(Request, Message);
		// A response object carries its own result (a document without a lobby id is no success).
		const QNV_EResult Result = ResultOf(Outcome);
		EXPECT_EQ(Result, Row.Expected);
		// Holding a response object does not mean success: the row with the empty lobby id has one
		// and still results in QNV_UnexpectedError.
		EXPECT_EQ(Outcome.ActiveIndex() == 0, Row.bResponseObject);
		if (Row.Warning)
		{
			EXPECT_TRUE(Log.Contains(Row.Warning)) << Log.Text();
		}
	}
}

TEST(LobbyWire, AnErrorsTextsAreBoundedInTheLog)
{
	const FCapturedLogLines Log;
	const std::string Long(1000, 'm');
	// In the raw literal the backslash and n reach the parser as a JSON escape, so the parsed
	// error code contains a real line break. The return value is ignored because classifying the
	// text is what writes the log line.
	ClassifyLobbyMessage(FStringOf(R"({"name":"error","requestId":"r","payload":{"statusCode":1,"errorCode":"c\nfake line","errorMessage":")" + Long + "\"}}"));
	// A single line shows that the line break inside the error code did not start a second, forged
	// log entry; it is logged as a question mark.
	ASSERT_EQ(Log.Lines().size(), 1u) << Log.Text();
	EXPECT_NE(Log.Lines()[0].find("ErrorCode=[c?fake line]"), std::string::npos) << Log.Lines()[0];
	// The opening bracket before and the dots right after the 256 characters pin the cut exactly:
	// of 1000 characters, 256 are kept and the dots mark the rest as removed.
	EXPECT_NE(Log.Lines()[0].find("ErrorMessage=[" + std::string(256, 'm') + "...]"), std::string::npos);
}

TEST(LobbyWire, TheLobbyInfoAnswerCarriesTheDocument)
{
	const FLobbyIncomingMessage Message =
		ClassifyLobbyMessage(FStringOf(std::string(R"({"name":"lobbyinfo","requestId":"r","payload":)") + LobbyDocument + "}"));
	// A create request accepts the same lobbyinfo answer as the join used in the table above.
	FLobbyCreateRequest Create;
	const FLobbyResponseOrResult Outcome = MatchLobbyResponse(Create, Message);
	ASSERT_EQ(Outcome.ActiveIndex(), 0);
	// The downcast relies on the checks before it: a lobbyinfo answer that yields alternative 0
	// holds an FLobbyInfoResponse. GetIf returns a pointer to the owning pointer, hence the two
	// dereferences.
	const auto& Info = static_cast<const FLobbyInfoResponse&>(**Outcome.GetIf<0>());
	EXPECT_EQ(Utf8Of(Info.Document.PublicData.Id), "L1");
	// The private part is optional, and so is the lock inside it. Both are asserted first, so that
	// Get is not called on an empty value.
	ASSERT_TRUE(Info.Document.PrivateData.HasValue());
	ASSERT_TRUE(Info.Document.PrivateData.Get().Lock.HasValue());
	EXPECT_EQ(Utf8Of(Info.Document.PrivateData.Get().Lock.Get()), "K1");
}

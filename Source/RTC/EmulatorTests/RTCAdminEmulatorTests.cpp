// The RTC administration through the C interface against the emulator's "RTC" service: a server's
// token queries with the client's token (the wire, the answer's checks, the copies that work only
// inside the callback), a client's query of its own token, the refusals, and kick and hard mute
// carried out by the media service on users in a room joined with those tokens. One scenario per
// process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "LoopbackPeerConnectionFactory.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RTCRoomEmulatorSupport.h"
#include "qnv_rtc.h"
#include "qnv_rtc_admin.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// The route as a template with its placeholders left in, the form that Script takes to pick the
// request it answers. The service's log holds concrete paths instead, so the checks on it build
// those from Deployment and the room's name.
constexpr const char* JoinRoute = "/rtc/v1/{deployment}/room/{room}";

QNV_HRTCAdmin AdminOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetRTCAdminInterface(Running.Handle);
}

// A product user known to the emulator but not logged in here.
QNV_ProductUserId Mapped(const FEmulatorPlatform& Running, const std::string& Name)
{
	// The id is pasted into the JSON as it stands, so Name must hold no quote or backslash.
	// Mapped(Running, "admin-p1") sends {"provider":"openid","id":"admin-p1"}, and the "user"
	// member of the answer is the product user's id as text.
	const std::string Id = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":")" + Name + "\"}"), u"user");
	return QNV_ProductUserId_FromString(Id.c_str());
}

// What one query's callbacks saw; the copies are made inside the callback, as only there they work.
struct FQuery
{
	// One entry for each callback, not only the last: a query that was retried once leaves
	// {QNV_OperationWillRetry, QNV_Success}.
	std::vector<QNV_EResult> Results;
	// "<null>" is kept apart from an empty string, so a test can tell a callback that gave no name
	// at all from one that gave an empty name.
	std::string Room = "<null>";
	std::string BaseUrl = "<null>";
	uint32_t TokenQueryId = 0;
	uint32_t Count = 0;
	// "puid=token" by index, then one past the end's result.
	std::vector<std::string> ByIndex;
	// The tokens by user of the users asked for, in the order asked ("18" when not found).
	std::vector<QNV_ProductUserId> Asked;
	std::vector<std::string> ByUser;
	// Set before the query starts, because the callback needs the handle for its copies and takes
	// it from here.
	QNV_HRTCAdmin Admin = nullptr;
};

// Turns either outcome of a copy into one string, so that a whole series of copies can be compared
// as a vector: "puid=token" on success, the result's number on failure. It takes over the copy and
// releases it, so the caller must not use the pointer afterwards.
std::string CopyText(QNV_EResult Result, QNV_RTCAdmin_UserToken* Copy)
{
	if (Result != QNV_Success)
	{
		// A failed copy has to leave the out pointer null. CopyByIndex starts from a pointer that
		// is not null, so there this shows that the call itself wrote the null.
		EXPECT_EQ(Copy, nullptr);
		return std::to_string(Result);
	}
	EXPECT_EQ(Copy->ApiVersion, 1);
	// The text is built before the release, since the token belongs to the copy and goes with it.
	const std::string Text = UserText(Copy->UserId) + "=" + Copy->Token;
	QNV_RTCAdmin_UserToken_Release(Copy);
	return Text;
}

std::string CopyByIndex(QNV_HRTCAdmin Admin, uint32_t QueryId, uint32_t Index)
{
	const QNV_RTCAdmin_CopyUserTokenByIndexOptions Options{2, Index, QueryId};
	// A deliberately bad pointer that must never be read: a successful call replaces it, and a
	// failing one has to set it to null, which CopyText checks.
	QNV_RTCAdmin_UserToken* Copy = reinterpret_cast<QNV_RTCAdmin_UserToken*>(1);
	const QNV_EResult Result = QNV_RTCAdmin_CopyUserTokenByIndex(Admin, &Options, &Copy);
	return CopyText(Result, Copy);
}

std::string CopyByUser(QNV_HRTCAdmin Admin, uint32_t QueryId, QNV_ProductUserId User)
{
	const QNV_RTCAdmin_CopyUserTokenByUserIdOptions Options{2, User, QueryId};
	QNV_RTCAdmin_UserToken* Copy = nullptr;
	const QNV_EResult Result = QNV_RTCAdmin_CopyUserTokenByUserId(Admin, &Options, &Copy);
	return CopyText(Result, Copy);
}

void QNV_CALL OnQuery(const QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo* Info)
{
	// The client data is the caller's FQuery, which has to stay at its address until the final
	// result has come. The plain members are overwritten by each callback, while Results grows, so
	// after a retry they show what the last callback said.
	FQuery& Into = *static_cast<FQuery*>(Info->ClientData);
	Into.Results.push_back(Info->ResultCode);
	Into.Room = Info->RoomName ? Info->RoomName : "<null>";
	Into.BaseUrl = Info->ClientBaseUrl ? Info->ClientBaseUrl : "<null>";
	Into.TokenQueryId = Info->TokenQueryId;
	Into.Count = Info->UserTokenCount;
	// Only a success has tokens to copy. On a retry notice or a failure both copy lists are left
	// as they are, so a retried query fills them once, from its final callback.
	if (Info->ResultCode != QNV_Success)
	{
		return;
	}
	// The bound is deliberately <= and not <: with a count of 3 the indexes 0, 1, 2 and 3 are
	// tried, giving four entries, the last of which must be the not-found code.
	for (uint32_t Index = 0; Index <= Info->UserTokenCount; ++Index)
	{
		Into.ByIndex.push_back(CopyByIndex(Into.Admin, Info->TokenQueryId, Index));
	}
	// Each user asked for gets an entry, repeats included, so for targets {P1, P1} this list has
	// two entries although the count is 1.
	for (const QNV_ProductUserId User : Into.Asked)
	{
		Into.ByUser.push_back(CopyByUser(Into.Admin, Info->TokenQueryId, User));
	}
}

// Runs a query to its final result; no callback may run inside the call.
FQuery Query(const FEmulatorPlatform& Running, const std::string& Room, std::vector<QNV_ProductUserId> Targets,
	const std::vector<const char*>& Addresses = {}, QNV_ProductUserId Local = nullptr, int32_t Version = 2)
{
	FQuery Done;
	Done.Admin = AdminOf(Running);
	// Filled in before the call, since the callback reads this list to know which users to copy
	// tokens for.
	Done.Asked = Targets;
	// The only count passed is that of the targets, so a non-empty Addresses must have an entry
	// for each target; a null entry stands for a target without an address. With no addresses at
	// all the array pointer is null.
	const QNV_RTCAdmin_QueryJoinRoomTokenOptions Options{Version, Local, Room.c_str(), Targets.data(), static_cast<uint32_t>(Targets.size()),
		Addresses.empty() ? nullptr : Addresses.data()};
	QNV_RTCAdmin_QueryJoinRoomToken(Done.Admin, &Options, &Done, &OnQuery);
	EXPECT_TRUE(Done.Results.empty()) << "a callback ran inside the call";
	// QNV_OperationWillRetry is a notice and not an end, so ticking goes on past it. Returning
	// only after the final result also matters for Done, whose address the pending query holds as
	// its client data.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Done.Results.empty() && Done.Results.back() != QNV_OperationWillRetry; }));
	return Done;
}

// "puid=token" of each user in Users from a query's copies by user.
std::vector<std::string> Pairs(const FQuery& Done)
{
	return Done.ByUser;
}

void QNV_CALL OnKick(const QNV_RTCAdmin_KickCompleteCallbackInfo* Info)
{
	// Kick and hard mute share this form of client data: a bare vector of results, owned by
	// RunSimple for the length of the call.
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}
void QNV_CALL OnHardMute(const QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo* Info)
{
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}

// Starts one call that reports only a result code and ticks until its final one. Call receives the
// address of the vector to pass on as client data. If no final result comes, the vector is
// returned as it stands, and the caller's comparison with the expected results fails.
template <typename FCall>
std::vector<QNV_EResult> RunSimple(const std::vector<QNV_HPlatform>& Tick, const FCall& Call)
{
	std::vector<QNV_EResult> Results;
	Call(&Results);
	EXPECT_TRUE(Results.empty()) << "a callback ran inside the call";
	const auto Final = [&] { return !Results.empty() && Results.back() != QNV_OperationWillRetry; };
	// Bounded by rounds: 400 rounds of 0.01 seconds for each platform are about 4 seconds with one
	// platform and 8 with two.
	for (int Round = 0; Round < 400 && !Final(); ++Round)
	{
		// The platforms take short turns, so that when a server and a client share the process,
		// the client's room goes on being served while the server's call is under way.
		for (const QNV_HPlatform Handle : Tick)
		{
			TickUntil(Handle, Final, 0.01);
		}
	}
	return Results;
}

std::vector<QNV_EResult> Kick(const FEmulatorPlatform& Running, const char* Room, QNV_ProductUserId Target, int32_t Version = 1,
	std::vector<QNV_HPlatform> Tick = {})
{
	const QNV_RTCAdmin_KickOptions Options{Version, Room, Target};
	// An empty Tick means that only the calling platform is driven. The options and the captured
	// references live on this frame, which is enough because RunSimple runs the lambda before it
	// returns.
	return RunSimple(Tick.empty() ? std::vector<QNV_HPlatform>{Running.Handle} : Tick,
		[&](std::vector<QNV_EResult>* Into) { QNV_RTCAdmin_Kick(AdminOf(Running), &Options, Into, &OnKick); });
}

std::vector<QNV_EResult> HardMute(const FEmulatorPlatform& Running, const char* Room, QNV_ProductUserId Target, bool bMuted, int32_t Version = 1,
	std::vector<QNV_HPlatform> Tick = {})
{
	const QNV_RTCAdmin_SetParticipantHardMuteOptions Options{Version, Room, Target, bMuted ? QNV_TRUE : QNV_FALSE};
	// As in Kick, the caller's own platform is ticked unless a list is given. A test that needs
	// the list has to spell out the version in front of it.
	return RunSimple(Tick.empty() ? std::vector<QNV_HPlatform>{Running.Handle} : Tick,
		[&](std::vector<QNV_EResult>* Into) { QNV_RTCAdmin_SetParticipantHardMute(AdminOf(Running), &Options, Into, &OnHardMute); });
}

// The RTC service's own log: each request "METHOD path | Authorization | Content-Type | Accept | body".
struct FRtcRequest
{
	std::string Method;
	std::string Path;
	std::string Authorization;
	std::string ContentType;
	std::string Accept;
	std::string Body;
};

std::vector<FRtcRequest> RtcLog(const FEmulatorPlatform& Running)
{
	std::vector<FRtcRequest> Out;
	const std::string Text = ControlCall(Running, "service/rtc/log");
	FJsonVariant Root;
	// Index 4 of the variant is used as the object and index 5 as the array throughout this
	// function. Text that does not parse to an object is recorded as a failure and gives an empty
	// log.
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Requests = JsonObjectGetField(**Root.GetIf<4>(), FString(u"requests"));
	// Both arms of the choice give one temporary array, which the range-based for keeps alive for
	// the whole loop, so the references into it stay valid. A log without the "requests" array
	// reads as empty.
	for (const FJsonVariant& Entry : Requests.GetIf<5>() ? **Requests.GetIf<5>() : TArray<FJsonVariant>())
	{
		const FJsonObject& Object = **Entry.GetIf<4>();
		// "\x01" marks a header that was not sent, which an empty string could not show, as a
		// header may be sent empty. The check on the kick's Content-Type relies on this mark.
		FRtcRequest Request{ReadText(Object, u"method"), ReadText(Object, u"path"), "\x01", "\x01", "\x01", ReadText(Object, u"body")};
		// Headers come as an array of [name, value] pairs. Names are compared in lower case,
		// because HTTP header names do not depend on case; a header sent twice would keep its last
		// value.
		for (const FJsonVariant& Pair : **JsonObjectGetField(Object, FString(u"headers")).GetIf<5>())
		{
			FString Name;
			FString Value;
			const TArray<FJsonVariant>& Items = **Pair.GetIf<5>();
			JsonReadString(Items[0], Name);
			JsonReadString(Items[1], Value);
			const std::string Key = Utf8Of(Name.ToLower());
			std::string* Slot = Key == "authorization" ? &Request.Authorization
				: Key == "content-type"               ? &Request.ContentType
				: Key == "accept"                     ? &Request.Accept
													  : nullptr;
			// Headers other than the three kept have no slot and are passed over.
			if (Slot)
			{
				*Slot = Utf8Of(Value);
			}
		}
		Out.push_back(Request);
	}
	return Out;
}

// The admin component is built with the RTC component: the platform is given RTC options.
FEmulatorPlatform StartAdminPlatform(bool bServer, const std::string& Settings = std::string())
{
	// Static because the global below keeps pointing at it after this function has returned.
	static const QNV_Platform_RTCOptions RtcOptions{1};
	// Must be set before the platform is started on the next line, which is when the options are
	// needed.
	PlatformEmulatorSupport::GEmulatorRtcOptions = &RtcOptions;
	FEmulatorPlatform Running = StartConnectPlatform(Settings, bServer);
	// Empties the service's log, among other state, so that a test can count its requests from
	// zero and address them by fixed index.
	ServiceCall(Running, "rtc/reset");
	return Running;
}

std::string Deployment(const FEmulatorPlatform& Running)
{
	return Utf8Of(Running.Platform->GetDeploymentId());
}

std::string MediaUrl(const FEmulatorPlatform& Running, const std::string& EncodedRoom)
{
	return "wss" + Running.Base.substr(5) + "/media/" + EncodedRoom;
}
} // namespace

TEST(RTCAdminAgainstEmulator, AServerAsksEveryTargetsTokenWithTheClientToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAdminPlatform(true);
		const QNV_ProductUserId P1 = Mapped(Running, "admin-p1");
		const QNV_ProductUserId P2 = Mapped(Running, "admin-p2");
		const QNV_ProductUserId P3 = Mapped(Running, "admin-p3");
		// The most talkative level is set before the query, so that the checks at the end, that no
		// token and no body is logged, are made against the fullest log.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		// Three kinds of address in one query: an IPv4, an IPv6, and a text that is neither. The
		// last does not fail the query; the body checked below simply has no "clientIp" for P3.
		const FQuery Done = Query(Running, "Room-1", {P1, P2, P3}, {"10.0.0.1", "::1", "neither"});
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Done.Room, "Room-1");
		EXPECT_EQ(Done.BaseUrl, MediaUrl(Running, "Room-1"));
		EXPECT_EQ(Done.TokenQueryId, 1u) << "the platform's first query";
		EXPECT_EQ(Done.Count, 3u);
		ASSERT_EQ(Done.ByIndex.size(), 4u);
		EXPECT_EQ(Done.ByIndex[3], std::to_string(QNV_NotFound)) << "one past the end";
		// The first three entries by index must equal the copies by user, which also shows that
		// indexes follow the order in which the targets were given.
		EXPECT_EQ(std::vector<std::string>(Done.ByIndex.begin(), Done.ByIndex.begin() + 3), Pairs(Done)) << "by index as by user";
		for (size_t Index = 0; Index < 3; ++Index)
		{
			// rfind with position 0 is a test for a prefix: the copy has to begin with the right
			// user's id and "=", followed by the start of a token.
			EXPECT_EQ(Done.ByUser[Index].rfind(UserText(Done.Asked[Index]) + "=eyJ", 0), 0u) << Done.ByUser[Index];
		}
		// The same query id and index gave a token a moment ago inside the callback, so the tokens
		// are gone once it has returned.
		EXPECT_EQ(CopyByIndex(AdminOf(Running), 1, 0), std::to_string(QNV_NotFound)) << "only inside the callback";
		EXPECT_EQ(CopyByUser(AdminOf(Running), 1, P1), std::to_string(QNV_NotFound));

		const std::vector<FRtcRequest> Sent = RtcLog(Running);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Path, "/rtc/v1/" + Deployment(Running) + "/room/Room-1");
		EXPECT_EQ(Sent[0].ContentType, "application/json");
		EXPECT_EQ(Sent[0].Accept, "application/json");
		EXPECT_EQ(Sent[0].Authorization, "Bearer <client token>");
		EXPECT_EQ(Sent[0].Body, R"({"participants":[{"puid":")" + UserText(P1) + R"(","clientIp":"10.0.0.1","hardMuted":false},)"
									R"({"puid":")" + UserText(P2) + R"(","clientIp":"::1","hardMuted":false},)"
									R"({"puid":")" + UserText(P3) + R"(","hardMuted":false}]})");

		// A name holding "/" is one segment of the route, and comes back as given.
		const FQuery Slashed = Query(Running, "a/b", {P1});
		EXPECT_EQ(Slashed.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Slashed.Room, "a/b");
		EXPECT_EQ(Slashed.TokenQueryId, 2u);
		ASSERT_EQ(RtcLog(Running).size(), 2u);
		// The slash has to be escaped: unescaped, "a/b" would be two segments and the request
		// would go to another route.
		EXPECT_EQ(RtcLog(Running)[1].Path, "/rtc/v1/" + Deployment(Running) + "/room/a%2Fb");

		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Lines.HasLineContaining(Token)) << "a token reached the log";
		}
		for (const std::string& Copied : Done.ByUser)
		{
			// Cutting at the first "=" gives the token alone, whole even if it holds an "="
			// itself. Searching for the full "puid=token" text would miss a token that was logged
			// without its user.
			EXPECT_FALSE(Lines.HasLineContaining(Copied.substr(Copied.find('=') + 1))) << "a room token reached the log";
		}
		EXPECT_FALSE(Lines.HasLineContaining("\"participants\"")) << "a request or answer body reached the log";
		StopPlatform(Running);
	});
}

// The answer's checks against the service's controls and scripts: each row one answer and what the
// query completes with.
TEST(RTCAdminAgainstEmulator, AnswersAreCheckedBeforeTheirTokensAreHandedOut)
{
	EXPECT_SCENARIO([] {
		// The retry settings are there for the 503 row, which expects QNV_OperationWillRetry
		// before its success.
		FEmulatorPlatform Running = StartAdminPlatform(true, RetryOn503("RTCAdminClient"));
		const QNV_ProductUserId P1 = Mapped(Running, "check-p1");
		const QNV_ProductUserId P2 = Mapped(Running, "check-p2");
		// An answer that lists P1, P2 and P1 again, with the tokens t1, t2 and t3. It serves
		// twice: in the table for the count, and after it for which token wins.
		const std::string Twice = R"([{"status":200,"json":{"roomId":"Room","clientBaseUrl":"wss://m/r","participants":[)"
								  R"({"puid":")" + UserText(P1) + R"(","token":"t1","hardMuted":false},)"
								  R"({"puid":")" + UserText(P2) + R"(","token":"t2","hardMuted":false},)"
								  R"({"puid":")" + UserText(P1) + R"(","token":"t3","hardMuted":false}]}}])";
		// Control sets how the service answers by itself, and Scripted, when not empty, puts a
		// ready-made answer in front of that. Expected is the full list of results, retry notices
		// included.
		struct FRow
		{
			const char* Label;
			std::string Control;
			std::string Scripted;
			std::vector<QNV_EResult> Expected;
			std::string Room;
			uint32_t Count;
			std::string Line;
		};
		// The first three rows fix the room rule together: ids are compared without regard to
		// case, the callback reports the answer's spelling ("rOOM" for the requested "Room"), and
		// an answer without an id falls back to the requested name. A participant without
		// "hardMuted" fails the whole answer, while one without a token is only left out of the
		// count.
		const FRow Rows[] = {
			{"room id in another case", R"({"roomId":"case"})", "", {QNV_Success}, "rOOM", 2, ""},
			{"another room", R"({"roomId":"other"})", "", {QNV_UnexpectedError}, "<null>", 0,
				"LogQNVRTCAdmin: Error: Unexpected room id received from the backend. Requested Room, received Room-other"},
			{"no room id", R"({"roomId":"absent"})", "", {QNV_Success}, "Room", 2, ""},
			{"no hardMuted", R"({"hardMuted":false})", "", {QNV_UnrecognizedResponse}, "<null>", 0,
				"LogQNVRTCAdmin: Warning: Failed to get token(s) to join room. Error=QNV_UnrecognizedResponse"},
			{"a participant without token", R"({"tokenless":[")" + UserText(P2) + R"("]})", "", {QNV_Success}, "Room", 1,
				"LogQNVRTC: Warning: Token not set for puid " + UserText(P2)},
			{"a retried 503", "{}", R"([{"status":503,"body":"busy"}])", {QNV_OperationWillRetry, QNV_Success}, "Room", 2,
				"LogQNVRTCAdmin: Warning: Failed to get token(s) to join room. Error=QNV_OperationWillRetry"},
			{"one user twice in the answer", "{}", Twice, {QNV_Success}, "Room", 2, ""},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			// A fresh capture for each row, so that a line logged by an earlier row cannot satisfy
			// this one.
			FCapturedLogLines Lines;
			// Sent for every row, "{}" included, so that no row inherits the setting of the one
			// before: the 503 row follows the one with a missing token and still expects both
			// tokens.
			ServiceCall(Running, "rtc/answer", Row.Control);
			if (!Row.Scripted.empty())
			{
				// The 503 row scripts a single answer, so the retry that follows gets the
				// service's ordinary one and succeeds.
				Script(Running, "POST", JoinRoute, Row.Scripted);
			}
			const FQuery Done = Query(Running, "Room", {P1, P2});
			EXPECT_EQ(Done.Results, Row.Expected);
			EXPECT_EQ(Done.Room, Row.Room);
			EXPECT_EQ(Done.Count, Row.Count);
			if (!Row.Line.empty())
			{
				EXPECT_TRUE(Lines.Contains(Row.Line)) << Lines.Text();
			}
		}
		// The user listed twice keeps the place of its first appearance and takes its last token.
		Script(Running, "POST", JoinRoute, Twice);
		const FQuery Done = Query(Running, "Room", {P1, P2});
		// P1's t1 has been replaced by t3 without moving P1 behind P2, and the third entry shows
		// that the repeat did not add an index.
		EXPECT_EQ(Done.ByIndex, (std::vector<std::string>{UserText(P1) + "=t3", UserText(P2) + "=t2", std::to_string(QNV_NotFound)}));

		// A user given twice is asked for once, with the address of its last entry.
		ServiceCall(Running, "rtc/reset");
		EXPECT_EQ(Query(Running, "Room", {P1, P2, P1}, {"10.0.0.1", nullptr, "10.0.0.2"}).Count, 2u);
		ASSERT_EQ(RtcLog(Running).size(), 1u);
		// P1 stays first although its address comes from the third entry, and P2, whose address
		// was null, has no "clientIp" at all.
		EXPECT_EQ(RtcLog(Running)[0].Body, R"({"participants":[{"puid":")" + UserText(P1) + R"(","clientIp":"10.0.0.2","hardMuted":false},)"
											   R"({"puid":")" + UserText(P2) + R"(","hardMuted":false}]})");
		StopPlatform(Running);
	});
}

// Refusals on a server: each completes on a later tick with its code and line and sends nothing.
TEST(RTCAdminAgainstEmulator, RefusedCallsCompleteOnALaterTickAndSendNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAdminPlatform(true);
		const QNV_ProductUserId P1 = Mapped(Running, "refused-p1");
		int32_t NotAUser = 0;
		// The address of a local variable: a handle that is not null but was never handed out as a
		// product user. It separates the "is not a valid account id" refusal from the "cannot be
		// null" one.
		const QNV_ProductUserId Unregistered = reinterpret_cast<QNV_ProductUserId>(&NotAUser);
		// One capture serves all the rows, which works because no two of them expect the same
		// line. A new row has to keep to that, or an earlier row's line could satisfy it.
		FCapturedLogLines Lines;
		const std::string Prefix = "LogQNVRTCAdmin: Error: Invalid parameter ";
		struct FRow
		{
			const char* Label;
			// Held as a function, so that the call is made inside the loop, under its row's label,
			// and not while the table is being built.
			std::function<std::vector<QNV_EResult>()> Run;
			QNV_EResult Expected;
			std::string Line;
		};
		// A null array with a count of 2 cannot be made through the Query helper, which takes the
		// count from the vector it is given; so the row below makes its call by hand.
		const QNV_RTCAdmin_QueryJoinRoomTokenOptions NullTargets{2, nullptr, "Room", nullptr, 2, nullptr};
		const FRow Rows[] = {
			{"query version 1", [&] { return Query(Running, "Room", {P1}, {}, nullptr, 1).Results; }, QNV_IncompatibleVersion,
				"LogQNVRTCAdmin: Error: Incompatible QNV_RTCAdmin_QueryJoinRoomToken version specified (1), expected range (2 to 2)"},
			{"query without room", [&] { return Query(Running, "", {P1}).Results; }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_QueryJoinRoomTokenOptions.RoomName reason: cannot be null or empty"},
			{"query without targets", [&] { return Query(Running, "Room", {}).Results; }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: must have at least one user id"},
			{"query with a null target array and a count",
				[&] {
					FQuery Done;
					QNV_RTCAdmin_QueryJoinRoomToken(AdminOf(Running), &NullTargets, &Done, &OnQuery);
					TickUntil(Running.Handle, [&] { return !Done.Results.empty(); });
					return Done.Results;
				},
				QNV_InvalidParameters, Prefix + "QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: can't be null"},
			{"query with a null target", [&] { return Query(Running, "Room", {P1, nullptr}).Results; }, QNV_Invalid_ProductUserID,
				"LogQNVRTCAdmin: Warning: QNV_RTCAdmin_QueryJoinRoomToken called with invalid user id"},
			// A dot segment cannot be one segment of the route: refused before anything is sent.
			{"query for room ..", [&] { return Query(Running, "..", {P1}).Results; }, QNV_InvalidParameters,
				"LogQNVRTCAdmin: Warning: Failed to get token(s) to join room. Error=QNV_InvalidParameters"},
			{"kick in room .", [&] { return Kick(Running, ".", P1); }, QNV_InvalidParameters, ""},
			{"kick version 2", [&] { return Kick(Running, "Room", P1, 2); }, QNV_IncompatibleVersion,
				"LogQNVRTCAdmin: Error: Incompatible QNV_RTCAdmin_Kick version specified (2), expected range (1 to 1)"},
			{"kick without room", [&] { return Kick(Running, "", P1); }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_KickOptions.RoomName reason: cannot be null or empty"},
			{"kick without target", [&] { return Kick(Running, "Room", nullptr); }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_KickOptions.TargetUserId reason: cannot be null"},
			{"kick of no product user", [&] { return Kick(Running, "Room", Unregistered); }, QNV_Invalid_ProductUserID,
				Prefix + "QNV_RTCAdmin_KickOptions.TargetUserId reason: is not a valid account id"},
			{"hard mute version 0", [&] { return HardMute(Running, "Room", P1, true, 0); }, QNV_IncompatibleVersion,
				"LogQNVRTCAdmin: Error: Incompatible QNV_RTCAdmin_SetParticipantHardMute version specified (0), expected range (1 to 1)"},
			{"hard mute without room", [&] { return HardMute(Running, nullptr, P1, true); }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_SetParticipantHardMuteOptions.RoomName reason: cannot be null or empty"},
			{"hard mute without target", [&] { return HardMute(Running, "Room", nullptr, true); }, QNV_InvalidParameters,
				Prefix + "QNV_RTCAdmin_SetParticipantHardMuteOptions.TargetUserId reason: cannot be null"},
			{"hard mute of no product user", [&] { return HardMute(Running, "Room", Unregistered, true); }, QNV_Invalid_ProductUserID, ""},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			// Exactly one result is expected: a refusal is final at once, with no retry notice
			// before it. Query and RunSimple check in addition that it did not arrive inside the
			// call.
			EXPECT_EQ(Row.Run(), std::vector<QNV_EResult>({Row.Expected}));
			if (!Row.Line.empty())
			{
				EXPECT_TRUE(Lines.Contains(Row.Line)) << Lines.Text();
			}
		}
		// Looked at after all the rows, so it covers each of them, also the dot-segment rooms.
		EXPECT_TRUE(RtcLog(Running).empty());

		// The null checks of the C face complete inside the call; a null callback does nothing.
		std::vector<QNV_EResult> Inside;
		// Three calls but two results: the first has neither handle nor options, the second no
		// options, and the third has no callback that could report. No tick lies between them and
		// the check, so the results can only have come inside the calls.
		QNV_RTCAdmin_Kick(nullptr, nullptr, &Inside, &OnKick);
		QNV_RTCAdmin_SetParticipantHardMute(AdminOf(Running), nullptr, &Inside, &OnHardMute);
		QNV_RTCAdmin_Kick(AdminOf(Running), nullptr, &Inside, nullptr);
		EXPECT_EQ(Inside, std::vector<QNV_EResult>({QNV_InvalidParameters, QNV_InvalidParameters}));
		const QNV_RTCAdmin_CopyUserTokenByIndexOptions Copy{2, 0, 1};
		// The options are in order here, and only the out pointer is null; the next call has a
		// good out pointer and an outdated version, so each fails for one reason.
		EXPECT_EQ(QNV_RTCAdmin_CopyUserTokenByIndex(AdminOf(Running), &Copy, nullptr), QNV_InvalidParameters);
		QNV_RTCAdmin_UserToken* Out = nullptr;
		const QNV_RTCAdmin_CopyUserTokenByIndexOptions OldCopy{1, 0, 1};
		EXPECT_EQ(QNV_RTCAdmin_CopyUserTokenByIndex(AdminOf(Running), &OldCopy, &Out), QNV_IncompatibleVersion);
		QNV_RTCAdmin_UserToken_Release(nullptr);
		StopPlatform(Running);
	});
}

// Over the rate limit: a query and a kick are refused as throttled; a hard mute is throttled before
// its options are looked at, a kick after.
TEST(RTCAdminAgainstEmulator, CallsOverTheRateLimitAreRefusedAsThrottled)
{
	EXPECT_SCENARIO([] {
		// One message in 600 seconds: the first query uses it up, and the interval is far longer
		// than the test, so nothing is restored in between. Query, hard mute and kick draw on this
		// same allowance.
		FEmulatorPlatform Running = StartAdminPlatform(true, "[RateLimiter.RTCAdminClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId P1 = Mapped(Running, "throttled-p1");
		FCapturedLogLines Lines;
		EXPECT_EQ(Query(Running, "Room", {P1}).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Query(Running, "Room", {P1}).Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_TRUE(Lines.Contains("LogQNVRTCAdmin: Warning: QNV_RTCAdmin_QueryJoinRoomToken called too many times."));
		// The empty room makes the order of the checks visible: had the options been looked at
		// first, this would be QNV_InvalidParameters, as it is for the kick on the next line.
		EXPECT_EQ(HardMute(Running, "", P1, true), std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Kick(Running, "", P1), std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_EQ(Kick(Running, "Room", P1), std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_TRUE(Lines.Contains("LogQNVRTCAdmin: Warning: QNV_RTCAdmin_Kick called too many times."));
		// Only the first query went out; the throttled calls were stopped before any request was
		// made.
		EXPECT_EQ(RtcLog(Running).size(), 1u);
		StopPlatform(Running);
	});
}

// A client asks for its own token only, with its own Connect token, and may neither kick nor mute.
TEST(RTCAdminAgainstEmulator, AClientAsksOnlyItsOwnTokenAndCannotKickOrMute)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAdminPlatform(false);
		// P1 is logged in on this platform, while P2 is only known to the service. The refusals
		// below rest on that difference.
		const QNV_ProductUserId P1 = LogInProductUser(Running, "client-p1").User;
		const QNV_ProductUserId P2 = Mapped(Running, "client-p2");
		FCapturedLogLines Lines;
		// The repeat has to be dropped before the targets are counted, because a client may name
		// only one: {P1, P1} passes, while {P1, P2} further down is refused for its number.
		const FQuery Own = Query(Running, "Room", {P1, P1}, {}, P1);
		EXPECT_EQ(Own.Results, std::vector<QNV_EResult>({QNV_Success})) << "the local user twice is one target";
		EXPECT_EQ(Own.Count, 1u);
		ASSERT_EQ(RtcLog(Running).size(), 1u);
		// A client's request carries the local user's token, where a server's carries the client
		// token.
		EXPECT_EQ(RtcLog(Running)[0].Authorization, "Bearer <user token of " + UserText(P1) + ">");

		const std::string Prefix = "LogQNVRTCAdmin: Error: Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.";
		EXPECT_EQ(Query(Running, "Room", {P2}, {}, P1).Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_TRUE(Lines.Contains(Prefix + "TargetUserIds reason: must match local user id in non-server mode")) << Lines.Text();
		EXPECT_EQ(Query(Running, "Room", {P1, P2}, {}, P1).Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_TRUE(Lines.Contains(Prefix + "TargetUserIds reason: must have one user id in non-server mode"));
		EXPECT_EQ(Query(Running, "Room", {P2}, {}, P2).Results, std::vector<QNV_EResult>({QNV_InvalidUser})) << "not logged in here";
		EXPECT_TRUE(Lines.Contains(Prefix + "LocalUserId reason: is not a valid account id"));
		// Versions 0 and 7 would be refused as incompatible on a server. Getting
		// QNV_MissingPermissions for them as well shows that a client's missing right is decided
		// before the version is read.
		for (const int32_t Version : {1, 0, 7})
		{
			EXPECT_EQ(Kick(Running, "Room", P2, Version), std::vector<QNV_EResult>({QNV_MissingPermissions}));
			EXPECT_EQ(HardMute(Running, "Room", P2, true, Version), std::vector<QNV_EResult>({QNV_MissingPermissions}));
		}
		EXPECT_EQ(RtcLog(Running).size(), 1u);
		StopPlatform(Running);
	});
}

namespace
{
// What one room user heard, one line each, in order.
struct FAdminRoomUser
{
	// Self and Other are the handles by which the callbacks put a word to a participant, so both
	// must be set before the first event arrives.
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Lines;
	// The user's own audio status, each time its audio participant-updated subscriber heard it.
	std::vector<int32_t> OwnAudio;
};

void QNV_CALL OnAdminRoomJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	static_cast<FAdminRoomUser*>(Info->ClientData)->Lines.push_back("join " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnAdminRoomDisconnected(const QNV_RTC_DisconnectedCallbackInfo* Info)
{
	static_cast<FAdminRoomUser*>(Info->ClientData)->Lines.push_back("disconnected " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnAdminRoomStatus(const QNV_RTC_ParticipantStatusChangedCallbackInfo* Info)
{
	FAdminRoomUser& User = *static_cast<FAdminRoomUser*>(Info->ClientData);
	// Participants are told apart by handle, not by text. "unknown" would show up in Lines and
	// fail the comparisons there.
	const char* Who = Info->ParticipantId == User.Self ? "self" : Info->ParticipantId == User.Other ? "other" : "unknown";
	User.Lines.push_back(std::string("status ") + Who + " " + std::to_string(Info->ParticipantStatus));
}

void QNV_CALL OnAdminRoomAudioUpdated(const QNV_RTCAudio_ParticipantUpdatedCallbackInfo* Info)
{
	FAdminRoomUser& User = *static_cast<FAdminRoomUser*>(Info->ClientData);
	// Updates about the other user are dropped here. That is why P1's record can later prove that
	// P1 itself was not muted, even while P2 is.
	if (Info->ParticipantId == User.Self)
	{
		User.OwnAudio.push_back(static_cast<int32_t>(Info->AudioStatus));
	}
}

void JoinWithToken(QNV_HRTC Rtc, FAdminRoomUser& User, const std::string& BaseUrl, const std::string& Token)
{
	// The room is fixed as "R", the same name that the token query and the notifications use. User
	// is the client data of the join and has to outlive the room.
	const QNV_RTC_JoinRoomOptions Options{1, User.Self, "R", BaseUrl.c_str(), Token.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
	QNV_RTC_JoinRoom(Rtc, &Options, &User, &OnAdminRoomJoined);
}

// Ticks every platform of Handles in turn until Done or Seconds passed; whether Done.
bool TickAllUntil(const std::vector<QNV_HPlatform>& Handles, const std::function<bool()>& Done, double Seconds)
{
	// Time is counted in ticks given out and not measured: two platforms add 0.02 a round, so 60
	// seconds are at most 3000 rounds. If Done already holds, nothing is ticked.
	for (double Spent = 0.0; Spent < Seconds && !Done(); Spent += 0.01 * static_cast<double>(Handles.size()))
	{
		for (const QNV_HPlatform Handle : Handles)
		{
			TickUntil(Handle, Done, 0.01);
		}
	}
	// Asked once more, so that a condition met in the very last round still counts.
	return Done();
}

// The texts the media service sent on the connections admitted under User.
std::string MediaFramesTo(const std::string& User)
{
	std::string Out;
	RTCRoomEmulatorSupport::ForEachMediaFrame(User, [&Out](const std::string& From, const std::string& Text) {
		// Only what the service sent counts; texts the user's own side sent on the same connection
		// are left out, so they cannot pass for a mute notice.
		if (From == "service")
		{
			Out += Text + "\n";
		}
	});
	return Out;
}
} // namespace

// A server platform asks the tokens of two users of a client platform, who join room "R" with them
// and see each other; the server hard-mutes one through the media service and kicks it, after
// which its token no longer admits it.
TEST(RTCAdminAgainstEmulator, UsersJoinWithTheServersTokensAndTheServerMutesAndKicks)
{
	EXPECT_SCENARIO([] {
		// Put in place before the client platform is created, so that the rooms joined below use
		// loopback peer connections.
		LibRtc::SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
		FEmulatorPlatform Client = StartAdminPlatform(false);
		EmulatorControl("service/media/reset");
		EmulatorControl("service/media/stun", "{\"answer\":true}");
		FAdminRoomUser P1;
		FAdminRoomUser P2;
		// Each user's Other is the partner's Self. The chained assignments set both sides at once,
		// so the two cannot drift apart.
		P1.Self = P2.Other = LogInProductUser(Client, "room-admin-p1").User;
		P2.Self = P1.Other = LogInProductUser(Client, "room-admin-p2").User;

		// The server: a second platform of the same process, with the server flag.
		const QNV_Platform_Options ServerOptions = PlatformEmulatorSupport::EmulatorPlatformOptions(true);
		FEmulatorPlatform Server;
		Server.Handle = QNV_Platform_Create(&ServerOptions);
		ASSERT_NE(Server.Handle, nullptr);
		Server.Platform = PlatformFromHandle(Server.Handle);
		// Both platforms talk to the same emulator, so the server takes over the client's address;
		// RtcLog(Server) needs it.
		Server.Base = Client.Base;
		// Nearly every wait below ticks both: the server's requests and the client's room
		// connections each move on only when their own platform is ticked.
		const std::vector<QNV_HPlatform> Both{Client.Handle, Server.Handle};

		FQuery Tokens;
		Tokens.Admin = AdminOf(Server);
		Tokens.Asked = {P1.Self, P2.Self};
		// Within this scope the name hides the Query helper. The call is made by hand because the
		// helper ticks only the platform it is given.
		const QNV_RTCAdmin_QueryJoinRoomTokenOptions Query{2, nullptr, "R", Tokens.Asked.data(), 2, nullptr};
		QNV_RTCAdmin_QueryJoinRoomToken(Tokens.Admin, &Query, &Tokens, &OnQuery);
		ASSERT_TRUE(TickAllUntil(Both, [&] { return !Tokens.Results.empty(); }, 60.0));
		ASSERT_EQ(Tokens.Results, std::vector<QNV_EResult>({QNV_Success}));
		ASSERT_EQ(Tokens.ByUser.size(), 2u);
		// The copies read "puid=token"; what follows the first "=" is the token to join with.
		const std::string Token1 = Tokens.ByUser[0].substr(Tokens.ByUser[0].find('=') + 1);
		const std::string Token2 = Tokens.ByUser[1].substr(Tokens.ByUser[1].find('=') + 1);

		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Client.Handle);
		// All three subscriptions are made before the joins, so that no early event of the room
		// can be missed. An id of 0 would mean that the subscription was refused.
		for (FAdminRoomUser* User : {&P1, &P2})
		{
			const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status{1, User->Self, "R"};
			EXPECT_NE(QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status, User, &OnAdminRoomStatus), 0u);
			const QNV_RTC_AddNotifyDisconnectedOptions Disconnected{1, User->Self, "R"};
			EXPECT_NE(QNV_RTC_AddNotifyDisconnected(Rtc, &Disconnected, User, &OnAdminRoomDisconnected), 0u);
			const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions Audio{1, User->Self, "R"};
			EXPECT_NE(QNV_RTCAudio_AddNotifyParticipantUpdated(QNV_RTC_GetAudioInterface(Rtc), &Audio, User, &OnAdminRoomAudioUpdated), 0u);
		}
		JoinWithToken(Rtc, P1, Tokens.BaseUrl, Token1);
		JoinWithToken(Rtc, P2, Tokens.BaseUrl, Token2);
		FCapturedLogLines Lines;
		// Three lines for each user: its own join, its own status and the other's status. Waiting
		// for both sides means that each has seen the other before the mute begins.
		ASSERT_TRUE(TickAllUntil(Both, [&] { return P1.Lines.size() >= 3 && P2.Lines.size() >= 3; }, 60.0)) << Lines.Text();
		const std::vector<std::string> Joined{"join 0", "status self 0", "status other 0"};
		EXPECT_EQ(P1.Lines, Joined);
		EXPECT_EQ(P2.Lines, Joined);
		// Cleared so that after the kick only the new lines remain to be compared.
		P1.Lines.clear();
		P2.Lines.clear();

		// Hard mute and its release reach P2's connection from the media service, and P2's own
		// audio status reads "AudioAdminDisabled" in between, its earlier one after.
		ASSERT_FALSE(P2.OwnAudio.empty()) << "the connected room tells its own record";
		// The own channel is published after the connection: its sending status settles then.
		EXPECT_TRUE(TickAllUntil(Both, [&] { return P2.OwnAudio.back() == QNV_RTCAS_Enabled; }, 30.0)) << Lines.Text();
		// Kept to show that releasing the mute brings the earlier status back, and not merely some
		// status other than the muted one.
		const int32_t Before = P2.OwnAudio.back();
		EXPECT_EQ(HardMute(Server, "R", P2.Self, true, 1, Both), std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_TRUE(TickAllUntil(Both, [&] { return P2.OwnAudio.back() == QNV_RTCAS_AdminDisabled; }, 30.0)) << Lines.Text();
		EXPECT_EQ(HardMute(Server, "R", P2.Self, false, 1, Both), std::vector<QNV_EResult>({QNV_Success}));
		// Waits for any change away from the muted status; the line after it then checks that the
		// change led back to the value from before.
		EXPECT_TRUE(TickAllUntil(Both, [&] { return P2.OwnAudio.back() != QNV_RTCAS_AdminDisabled; }, 30.0)) << Lines.Text();
		EXPECT_EQ(P2.OwnAudio.back(), Before);
		EXPECT_EQ(std::count(P1.OwnAudio.begin(), P1.OwnAudio.end(), QNV_RTCAS_AdminDisabled), 0) << "P1 was not muted";
		const std::string ToP2 = MediaFramesTo(UserText(P2.Self));
		EXPECT_NE(ToP2.find(R"({"type":"remote_mute_audio","is_muted":1})"), std::string::npos) << ToP2;
		EXPECT_NE(ToP2.find(R"({"type":"remote_mute_audio","is_muted":0})"), std::string::npos) << ToP2;
		const std::vector<FRtcRequest> Sent = RtcLog(Server);
		// The token query is entry 0, the mute entry 1 and its release entry 2. The kick below
		// then becomes entry 3.
		ASSERT_EQ(Sent.size(), 3u);
		const std::string Participant = "/rtc/v1/" + Deployment(Server) + "/room/R/participants/" + UserText(P2.Self);
		EXPECT_EQ(Sent[1].Method + " " + Sent[1].Path + " " + Sent[1].Body, "POST " + Participant + R"( {"hardMuted":true})");
		EXPECT_EQ(Sent[1].ContentType, "application/json");
		EXPECT_EQ(Sent[1].Authorization, "Bearer <client token>");

		// The kick: P2 is told 13002, P1 sees it leave, and its token no longer admits it.
		EXPECT_EQ(Kick(Server, "R", P2.Self, 1, Both), std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FRtcRequest> Kicked = RtcLog(Server);
		ASSERT_EQ(Kicked.size(), 4u);
		EXPECT_EQ(Kicked[3].Method + " " + Kicked[3].Path, "DELETE " + Participant);
		EXPECT_EQ(Kicked[3].Body, "");
		// The mark for a header that was not sent: the DELETE has no body and so no content type.
		EXPECT_EQ(Kicked[3].ContentType, "\x01");
		ASSERT_TRUE(TickAllUntil(Both, [&] { return !P2.Lines.empty() && !P1.Lines.empty(); }, 30.0)) << Lines.Text();
		EXPECT_EQ(P2.Lines, std::vector<std::string>({"disconnected " + std::to_string(QNV_RTC_UserKicked)}));
		// P1 stays in the room and hears exactly one thing, that the other has left; a disconnect
		// of its own would be a second line.
		EXPECT_EQ(P1.Lines, std::vector<std::string>({"status other 1"}));
		P2.Lines.clear();
		// The very token that let P2 in before the kick. The refusal arrives as the result of the
		// join.
		JoinWithToken(Rtc, P2, Tokens.BaseUrl, Token2);
		ASSERT_TRUE(TickAllUntil(Both, [&] { return !P2.Lines.empty(); }, 30.0)) << Lines.Text();
		EXPECT_EQ(P2.Lines, std::vector<std::string>({"join " + std::to_string(QNV_RTC_UserBanned)}));
		EXPECT_FALSE(Lines.HasLineContaining(Token1));
		EXPECT_FALSE(Lines.HasLineContaining(Token2));

		// The reference to the platform is dropped before its handle is released, so that it does
		// not keep the platform in use. The client platform, which owns the room users, is stopped
		// last.
		Server.Platform.Reset();
		QNV_Platform_Release(Server.Handle);
		StopPlatform(Client);
	});
}

// The service knows who a room admitted: muting or kicking anyone else (a room never joined, a
// user the room never admitted, a participant already kicked) is refused and reaches the game as
// QNV_InvalidUser. A user named twice in one query is asked for once and has one token.
TEST(RTCAdminAgainstEmulator, OnlyParticipantsTheRoomAdmittedAreMutedOrKicked)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAdminPlatform(true);
		const QNV_ProductUserId P1 = Mapped(Running, "admitted-p1");
		const QNV_ProductUserId P2 = Mapped(Running, "admitted-p2");
		// This query is all that makes P1 a participant of "R", since nobody joins a room in this
		// test. The service counts a user as admitted from the moment its token is issued.
		const FQuery Twice = Query(Running, "R", {P1, P1});
		EXPECT_EQ(Twice.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Twice.Count, 1u);
		ASSERT_EQ(RtcLog(Running).size(), 1u);
		EXPECT_EQ(RtcLog(Running)[0].Body, R"({"participants":[{"puid":")" + UserText(P1) + R"(","hardMuted":false}]})");

		struct FRow
		{
			const char* Label;
			std::function<std::vector<QNV_EResult>()> Call;
			QNV_EResult Expected;
		};
		// The order of the rows matters: they share one service, and the kick that succeeds is
		// what makes the last two rows fail. P1 is admitted to "R" but not to "Other", and P2 to
		// neither.
		const std::vector<FRow> Rows = {
			{"mute in a room never joined", [&] { return HardMute(Running, "Other", P1, true); }, QNV_InvalidUser},
			{"kick from a room never joined", [&] { return Kick(Running, "Other", P1); }, QNV_InvalidUser},
			{"mute of a user the room never admitted", [&] { return HardMute(Running, "R", P2, true); }, QNV_InvalidUser},
			{"kick of a user the room never admitted", [&] { return Kick(Running, "R", P2); }, QNV_InvalidUser},
			{"mute of the admitted user", [&] { return HardMute(Running, "R", P1, true); }, QNV_Success},
			{"kick of the admitted user", [&] { return Kick(Running, "R", P1); }, QNV_Success},
			{"kick of a user kicked already", [&] { return Kick(Running, "R", P1); }, QNV_InvalidUser},
			{"mute of a user kicked already", [&] { return HardMute(Running, "R", P1, false); }, QNV_InvalidUser},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			// A single result is expected in each case, so the service's refusal is taken as final
			// and not retried.
			EXPECT_EQ(Row.Call(), std::vector<QNV_EResult>({Row.Expected}));
		}
		StopPlatform(Running);
	});
}

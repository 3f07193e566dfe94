// Bad input from the game at the Auth interface's exports (qnv_auth.h): null, foreign and
// never-valid handles, null options and out pointers, unknown versions and values outside their
// enumerations. Every refused asynchronous call must reach its caller exactly once, with the
// caller's data, at the time the header gives; without a completion function nothing may reach
// anyone.
#include "CInterfaceBadInputSupport.h"
#include "Lifecycle/LifecycleTestSupport.h"
#include "Platform/PlatformTestSupport.h"

#include "Misc/AccountIdRegistry.h"
#include "ScopedContinuanceTokens.h"
#include "qnv_sdk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace CInterfaceBadInput;

namespace
{
// The completions an asynchronous export delivered: each one's result and client data.
struct FCompletions
{
	// Results and ClientData grow in step, one entry in each per delivery, so the same index in
	// both describes the same completion. A size of zero means nothing arrived, and two means a
	// repeated delivery.
	std::vector<QNV_EResult> Results;
	std::vector<void*> ClientData;
};

// One body serves all the exports, whose info structs differ by type. It compiles for a struct
// that has ResultCode and ClientData members.
template <typename TInfo>
void QNV_CALL RecordCompletion(const TInfo* Info)
{
	// The client data is the only way back to the test, and the cast is unchecked. Whoever passes
	// this function must therefore pass the address of an FCompletions that is still alive when
	// the completion runs.
	FCompletions* Record = static_cast<FCompletions*>(Info->ClientData);
	Record->Results.push_back(Info->ResultCode);
	Record->ClientData.push_back(Info->ClientData);
}

// The calls of one asynchronous Auth export: Bind(Handle, Options) is a call that ExpectRefusal
// makes with its client data, with or without a completion function.
template <typename TOptions, typename TInfo>
auto BindAsync(void(QNV_CALL* Export)(QNV_HAuth, const TOptions*, void*, void(QNV_CALL*)(const TInfo*)))
{
	// The two layers split the arguments: the tests choose handle and options, ExpectRefusal later
	// supplies client data and the completion flag. Options is captured as a pointer and not
	// copied, so the caller's struct must outlive both calls that ExpectRefusal makes.
	return [Export](QNV_HAuth Handle, const TOptions* Options) {
		return [Export, Handle, Options](void* ClientData, bool bWithCompletion) {
			// TInfo is deduced from the export's own completion signature, which picks the
			// matching RecordCompletion instance. The silent call still passes client data and
			// differs only in the null function.
			Export(Handle, Options, ClientData, bWithCompletion ? &RecordCompletion<TInfo> : nullptr);
		};
	};
}

// Where the header puts the one completion of a refused call.
enum class EWhen
{
	// The completion is already recorded when the export returns, before any Tick.
	InsideTheCall,
	// Nothing is recorded when the export returns; the completion arrives during the two Ticks
	// that follow.
	OnALaterTick,
	// The header does not say.
	EitherWay,
};

// A platform of the default components and its Auth interface, made without the library's
// initialisation as the platform's other tests make theirs.
class CInterfaceBadInputAuth : public testing::Test
{
protected:
	// The order matters: the registry must exist first, then the platform, then the interface
	// handle taken from it. A failed ASSERT here makes GoogleTest skip the test body but still run
	// TearDown.
	void SetUp() override
	{
		// The registry is process-wide and TearDown leaves it in place, so a later test in the
		// same program finds it and must not create it again.
		if (!FAccountIdRegistry::Get())
		{
			ASSERT_TRUE(FAccountIdRegistry::Create());
		}
		Platform = PlatformTest::Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		// The handle belongs to the platform and is not released on its own; it must not be used
		// once TearDown has released the platform.
		Auth = static_cast<QNV_HAuth>(Platform->GetAuthInterface());
		ASSERT_NE(Auth, nullptr);
	}
	void TearDown() override
	{
		// Platform is still null when SetUp stopped before creating it.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Runs one refused asynchronous call: once without a completion function (nothing may reach
	// anyone), then with one, which must hear Expected exactly once, with the caller's data, at the
	// time the header gives.
	void ExpectRefusal(const char* What, const std::function<void(void* ClientData, bool bWithCompletion)>& Call, QNV_EResult Expected,
		EWhen When)
	{
		// Each row runs through the same expectations below, so without this name a failure would
		// not tell which call caused it.
		SCOPED_TRACE(What);
		FCompletions Silent;
		Call(&Silent, false);
		// A deferred refusal gets its chance to run here, while Silent is still in scope and
		// before the second call starts.
		Platform->Tick();
		EXPECT_TRUE(Silent.Results.empty());

		FCompletions Record;
		Call(&Record, true);
		// This count, taken between the return and the first Tick, is what tells the two timings
		// apart. A refusal inside the call gives 1 here and 1 at the end; a deferred one gives 0
		// here and 1 at the end.
		const size_t Inside = Record.Results.size();
		Platform->Tick();
		// The extra Tick gives a repeated delivery time to show: one completion inside the call
		// and another on a Tick would make the size 2 and fail the next line.
		Platform->Tick();
		// This has to be an ASSERT because the lines below read element 0. It leaves only this
		// helper, so the calling test goes on with its next row.
		ASSERT_EQ(Record.Results.size(), 1u);
		EXPECT_EQ(Record.Results[0], Expected) << QNV_EResult_ToString(Record.Results[0]);
		EXPECT_EQ(Record.ClientData[0], &Record);
		// EitherWay matches neither branch, so for it only the count, the result and the client
		// data are checked.
		if (When == EWhen::InsideTheCall)
		{
			EXPECT_EQ(Inside, 1u);
		}
		else if (When == EWhen::OnALaterTick)
		{
			EXPECT_EQ(Inside, 0u);
		}
	}

	// The shipped shutdown wait: the log bridge's tests, later in the program, take every line the
	// process writes, and without the wait a failed fetch of these platforms was still logging then.
	PlatformTest::FScopedTestConfig Config;
	// Declared after Config, so the configuration is in place before SetUp creates a platform and
	// is destroyed only after this pointer.
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HAuth Auth = nullptr;
};
} // namespace

// ---- qnv_auth.h ----

TEST_F(CInterfaceBadInputAuth, QueriesAnswerTheirFixedValuesForEveryHandleAndIdTheyCannotUse)
{
	// A well-formed id of the right kind that never logged in. It separates "no such login" from
	// "not an id at all", which some exports answer differently.
	const QNV_ZelkAccountId Unknown = QNV_ZelkAccountId_FromString("bad-input-not-logged-in");
	// The cast changes only the pointer's type, so the export receives a non-null pointer to an id
	// of another kind.
	const QNV_ZelkAccountId OtherKind = reinterpret_cast<QNV_ZelkAccountId>(QNV_ProductUserId_FromString("bad-input-user"));
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(nullptr), 0);
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Auth), 0);
	// With a count of zero, every index is out of range; the values cover both extremes, the
	// negative neighbour, and the first two positions.
	for (const int32_t Index : {INT32_MIN, -1, 0, 1, INT32_MAX})
	{
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(Auth, Index), nullptr) << Index;
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(nullptr, Index), nullptr) << Index;
	}
	// Four unusable ids against two handles give eight combinations, and each runs all the queries
	// below.
	for (const QNV_ZelkAccountId Id : {static_cast<QNV_ZelkAccountId>(nullptr), Unknown, OtherKind, ForeignZelkId()})
	{
		for (const QNV_HAuth Handle : {static_cast<QNV_HAuth>(nullptr), Auth})
		{
			// The id is printed as an address because some of these pointers cannot be turned into
			// text as an id.
			SCOPED_TRACE(std::string(Handle ? "handle" : "null handle") + ", id " + std::to_string(reinterpret_cast<uintptr_t>(Id)));
			EXPECT_EQ(QNV_Auth_GetLoginStatus(Handle, Id), QNV_LS_NotLoggedIn);
			EXPECT_EQ(QNV_Auth_GetMergedAccountsCount(Handle, Id), 0u);
			for (const uint32_t Index : {0u, UINT32_MAX})
			{
				EXPECT_EQ(QNV_Auth_GetMergedAccountByIndex(Handle, Id, Index), nullptr);
			}

			// Out pointers: untouched when the export refuses the handle, null once the component
			// looked and found nothing.
			QNV_ZelkAccountId Selected = Unknown;
			// Selected starts as the non-null Unknown so that a written null can be told from no
			// write. With Auth the call returns QNV_InvalidUser and clears it; with the null
			// handle it returns QNV_InvalidParameters and leaves Unknown in place.
			EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Handle, Id, &Selected), Handle ? QNV_InvalidUser : QNV_InvalidParameters);
			EXPECT_EQ(Selected, Handle ? nullptr : Unknown);
			// Even with Auth and an id that would give QNV_InvalidUser, the missing out pointer
			// decides the result.
			EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Handle, Id, nullptr), QNV_InvalidParameters);

			const QNV_Auth_CopyUserAuthTokenOptions CopyOptions{QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST};
			// The address is only a marker to compare against. It points to no token, so it must
			// never be read through or released.
			QNV_Auth_Token* const TokenSentinel = reinterpret_cast<QNV_Auth_Token*>(&GNotAHandle);
			QNV_Auth_Token* Token = TokenSentinel;
			EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Handle, &CopyOptions, Id, &Token), Handle ? QNV_NotFound : QNV_InvalidParameters);
			EXPECT_EQ(Token, Handle ? nullptr : TokenSentinel);

			const QNV_Auth_CopyIdTokenOptions IdOptions{QNV_AUTH_COPYIDTOKEN_API_LATEST, Id};
			QNV_Auth_IdToken* const IdSentinel = reinterpret_cast<QNV_Auth_IdToken*>(&GNotAHandle);
			QNV_Auth_IdToken* IdToken = IdSentinel;
			// A null handle outranks the id. With Auth, Unknown gives QNV_NotFound, while the
			// null, other-kind and foreign ids give QNV_InvalidUser. The user auth token copy
			// above makes no such distinction and answers QNV_NotFound for all four.
			const QNV_EResult IdExpected = !Handle ? QNV_InvalidParameters : Id == Unknown ? QNV_NotFound : QNV_InvalidUser;
			EXPECT_EQ(QNV_Auth_CopyIdToken(Handle, &IdOptions, &IdToken), IdExpected);
			EXPECT_EQ(IdToken, Handle ? nullptr : IdSentinel);
		}
	}
}

// Here the handle is good and the request itself is bad, so the out pointer must keep its marker.
// That differs from a well-formed request that finds nothing, which sets it to null.
TEST_F(CInterfaceBadInputAuth, CopiesRefuseBadOptionsAndOutPointersWithoutTouchingTheOutPointer)
{
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("bad-input-copy");
	QNV_Auth_Token* const TokenSentinel = reinterpret_cast<QNV_Auth_Token*>(&GNotAHandle);
	QNV_Auth_IdToken* const IdSentinel = reinterpret_cast<QNV_Auth_IdToken*>(&GNotAHandle);
	const struct
	{
		const char* What;
		// When false, the export gets a null options pointer and the row's Version never reaches
		// it.
		bool bOptions;
		int32_t Version;
		bool bOut;
		QNV_EResult Expected;
	} Rows[] = {
		{"null options", false, 1, true, QNV_InvalidParameters},
		{"null out pointer", true, 1, false, QNV_InvalidParameters},
		{"version 0", true, 0, true, QNV_IncompatibleVersion},
		{"version 2", true, 2, true, QNV_IncompatibleVersion},
		{"smallest version", true, INT32_MIN, true, QNV_IncompatibleVersion},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		const QNV_Auth_CopyUserAuthTokenOptions TokenOptions{Row.Version};
		QNV_Auth_Token* Token = TokenSentinel;
		EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, Row.bOptions ? &TokenOptions : nullptr, Account, Row.bOut ? &Token : nullptr), Row.Expected);
		EXPECT_EQ(Token, TokenSentinel);

		const QNV_Auth_CopyIdTokenOptions IdOptions{Row.Version, Account};
		QNV_Auth_IdToken* IdToken = IdSentinel;
		EXPECT_EQ(QNV_Auth_CopyIdToken(Auth, Row.bOptions ? &IdOptions : nullptr, Row.bOut ? &IdToken : nullptr), Row.Expected);
		EXPECT_EQ(IdToken, IdSentinel);
	}
	// Releasing null must do nothing. There is no result to compare, so a failure here would show
	// as a crash.
	QNV_Auth_Token_Release(nullptr);
	QNV_Auth_IdToken_Release(nullptr);
}

TEST_F(CInterfaceBadInputAuth, NotificationsAreRefusedWithIdZeroAndUnknownIdsRemoveNothing)
{
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Latest{QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Version0{0};
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Version2{2};
	// Without captures the lambda converts to a plain function pointer; its only task is to be
	// non-null.
	const auto Notify = [](const QNV_Auth_LoginStatusChangedCallbackInfo*) {};
	// Each of these five calls spoils one argument and keeps the others good, so the returned 0
	// can come only from that argument.
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(nullptr, &Latest, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, nullptr, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Latest, nullptr, nullptr), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Version0, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Version2, nullptr, Notify), 0u);

	// The same arguments with nothing spoiled must register. This shows that the zeros above were
	// refusals, and it supplies a real id for the removals.
	const uint64_t Id = QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Latest, nullptr, Notify);
	ASSERT_NE(Id, 0u);
	// Removal returns nothing, so these calls pass by not crashing. A null handle names no
	// interface to remove from, and Id is still to be removed through Auth below.
	QNV_Auth_RemoveNotifyLoginStatusChanged(nullptr, Id);
	for (const uint64_t Unknown : {uint64_t{0}, Id + 1, UINT64_MAX})
	{
		QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Unknown);
	}
	QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Id);
	// After the first removal Id is itself unknown, so removing it twice must be harmless.
	QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Id);
}

// Login answers inside the call only when the handle or the options pointer is null; faults found
// in the options or credentials arrive on a later Tick. Logout answers each of its refusals inside
// the call.
TEST_F(CInterfaceBadInputAuth, LoginAndLogoutRefusalsReachTheCallerOnceWithItsData)
{
	const auto Login = BindAsync(&QNV_Auth_Login);
	// The parameters put Type before the id and token to make the rows easier to read, while the
	// struct takes it after them. Keep the two orders apart when adding a row.
	const auto Credentials = [](int32_t Version, int32_t Type, const char* Id, const char* Token, int32_t ExternalType = 0) {
		return QNV_Auth_Credentials{Version, Id, Token, Type, nullptr, ExternalType};
	};
	// Versions 0 and 4 are refused as versions, whereas the rows of version 1 and 3 get as far as
	// their content. Those cover types outside the enumeration, a password login lacking name or
	// password, a missing code, a refresh token in a version 1 record, bad external types, and
	// persistent auth given an id or token.
	const QNV_Auth_Credentials Rows[] = {
		Credentials(0, QNV_LCT_ExchangeCode, nullptr, "code"),
		Credentials(4, QNV_LCT_ExchangeCode, nullptr, "code"),
		Credentials(3, -1, "id", "token"),
		Credentials(3, 8, "id", "token"),
		Credentials(3, INT32_MIN, "id", "token"),
		Credentials(3, QNV_LCT_Password, nullptr, "password"),
		Credentials(3, QNV_LCT_Password, "", "password"),
		Credentials(3, QNV_LCT_Password, "name", ""),
		Credentials(3, QNV_LCT_ExchangeCode, nullptr, nullptr),
		Credentials(1, QNV_LCT_RefreshToken, nullptr, "refresh"),
		Credentials(3, QNV_LCT_ExternalAuth, nullptr, "ticket", 4),
		Credentials(3, QNV_LCT_ExternalAuth, nullptr, "ticket", INT32_MIN),
		Credentials(3, QNV_LCT_PersistentAuth, "id", nullptr),
		Credentials(3, QNV_LCT_PersistentAuth, nullptr, "token"),
	};
	// Results pair with Rows by position: the first two are version refusals, the other twelve are
	// QNV_InvalidParameters.
	const QNV_EResult RowResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidParameters, QNV_InvalidParameters,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters};
	// A row added to only one table stops the build; otherwise the loop could read past the end of
	// the results.
	static_assert(sizeof(Rows) / sizeof(Rows[0]) == sizeof(RowResults) / sizeof(RowResults[0]));

	// Good credentials leave the options version as the only fault in the two structs below.
	const QNV_Auth_Credentials Valid = Credentials(3, QNV_LCT_ExchangeCode, nullptr, "code");
	const QNV_Auth_LoginOptions Version0{0, &Valid, 0};
	const QNV_Auth_LoginOptions Version3{3, &Valid, 0};
	const QNV_Auth_LoginOptions NoCredentials{2, nullptr, 0};
	// The options are of version 0 too, yet the expected result is not QNV_IncompatibleVersion:
	// the null handle is judged before the options are.
	ExpectRefusal("login on a null handle", Login(nullptr, &Version0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("login without options", Login(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("login options of version 0", Login(Auth, &Version0), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("login options of version 3", Login(Auth, &Version3), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("login without credentials", Login(Auth, &NoCredentials), QNV_InvalidParameters, EWhen::OnALaterTick);
	for (size_t Index = 0; Index < sizeof(Rows) / sizeof(Rows[0]); ++Index)
	{
		// The options are of the latest version, so the refusal must come from the credentials
		// row.
		const QNV_Auth_LoginOptions Options{QNV_AUTH_LOGIN_API_LATEST, &Rows[Index], 0};
		const std::string What = "credentials row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Login(Auth, &Options), RowResults[Index], EWhen::OnALaterTick);
	}

	const auto Logout = BindAsync(&QNV_Auth_Logout);
	const QNV_Auth_LogoutOptions LogoutUnknown{1, QNV_ZelkAccountId_FromString("bad-input-logout")};
	const QNV_Auth_LogoutOptions LogoutNull{1, nullptr};
	const QNV_Auth_LogoutOptions LogoutForeign{1, ForeignZelkId()};
	const QNV_Auth_LogoutOptions LogoutVersion2{2, LogoutUnknown.LocalUserId};
	ExpectRefusal("logout on a null handle", Logout(nullptr, &LogoutUnknown), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("logout without options", Logout(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	// The account is not logged in either, so this result also shows that the version is judged
	// before the user.
	ExpectRefusal("logout options of version 2", Logout(Auth, &LogoutVersion2), QNV_IncompatibleVersion, EWhen::InsideTheCall);
	ExpectRefusal("logout of an account not logged in", Logout(Auth, &LogoutUnknown), QNV_InvalidUser, EWhen::InsideTheCall);
	ExpectRefusal("logout of the null id", Logout(Auth, &LogoutNull), QNV_InvalidUser, EWhen::InsideTheCall);
	ExpectRefusal("logout of a pointer that is no id", Logout(Auth, &LogoutForeign), QNV_InvalidUser, EWhen::InsideTheCall);
}

TEST_F(CInterfaceBadInputAuth, LinkDeleteAndVerifyRefusalsReachTheCallerOnceWithItsData)
{
	// A handle the component never gave out is never read.
	const QNV_ContinuanceToken Foreign = reinterpret_cast<QNV_ContinuanceToken>(&GNotAHandle);
	// Row 3 names a local user without the flag that calls for one and gets QNV_InvalidParameters.
	// Rows 4 and 5 carry a foreign user id and all flag bits set, yet both report QNV_NotFound,
	// the answer for the unknown continuance token.
	const QNV_Auth_LinkAccountOptions Links[] = {
		{0, QNV_LA_NoFlags, Foreign, nullptr},
		{2, QNV_LA_NoFlags, Foreign, nullptr},
		{1, QNV_LA_NoFlags, nullptr, nullptr},
		{1, QNV_LA_NoFlags, Foreign, QNV_ZelkAccountId_FromString("bad-input-link")},
		{1, QNV_LA_LinkToLoggedInAccount, Foreign, ForeignZelkId()},
		{1, 0xFFFFFFFFu, Foreign, nullptr},
	};
	// Paired with Links by position; a new link row needs its result at the same index.
	const QNV_EResult LinkResults[] = {
		QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidParameters, QNV_InvalidParameters, QNV_NotFound, QNV_NotFound};
	const auto Link = BindAsync(&QNV_Auth_LinkAccount);
	ExpectRefusal("link on a null handle", Link(nullptr, &Links[0]), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("link without options", Link(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	for (size_t Index = 0; Index < sizeof(Links) / sizeof(Links[0]); ++Index)
	{
		const std::string What = "link row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Link(Auth, &Links[Index]), LinkResults[Index], EWhen::EitherWay);
	}

	const auto Delete = BindAsync(&QNV_Auth_DeletePersistentAuth);
	const QNV_Auth_DeletePersistentAuthOptions Delete0{0, nullptr};
	const QNV_Auth_DeletePersistentAuthOptions Delete3{3, nullptr};
	// Version 2 is accepted as a version, so the refusal comes from the token being supplied.
	const QNV_Auth_DeletePersistentAuthOptions DeleteWithToken{2, "refresh-token"};
	ExpectRefusal("delete on a null handle", Delete(nullptr, &Delete0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("delete without options", Delete(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("delete options of version 0", Delete(Auth, &Delete0), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("delete options of version 3", Delete(Auth, &Delete3), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("delete with a refresh token", Delete(Auth, &DeleteWithToken), QNV_InvalidParameters, EWhen::EitherWay);

	const auto Verify = BindAsync(&QNV_Auth_VerifyUserAuth);
	// This is the good base record: each bad token below differs from it in one field, so a
	// refusal can be traced to that field. The empty App is part of the good record; only a null
	// App is refused.
	QNV_Auth_Token Token{};
	Token.ApiVersion = 1;
	Token.App = "";
	Token.ClientId = "client-id";
	Token.AccessToken = "access-token";
	Token.ExpiresIn = 60.0;
	Token.AuthType = QNV_ATT_User;
	// A version-1 token ends before its refresh fields.
	const TTruncatedRecord<QNV_Auth_Token> Version1Token(Token, offsetof(QNV_Auth_Token, RefreshToken));
	// The change is made on a copy, so Token stays good and no row inherits the fault of an
	// earlier one.
	const auto With = [&Token](const std::function<void(QNV_Auth_Token&)>& Change) {
		QNV_Auth_Token Changed = Token;
		Change(Changed);
		return Changed;
	};
	// NaN has its own row beside 0.0 because every ordered comparison with NaN is false: a check
	// written as "not above zero" catches it, while one written as "zero or less" lets it through.
	const QNV_Auth_Token BadTokens[] = {
		With([](QNV_Auth_Token& T) { T.App = nullptr; }),
		With([](QNV_Auth_Token& T) { T.ClientId = nullptr; }),
		With([](QNV_Auth_Token& T) { T.AccessToken = nullptr; }),
		With([](QNV_Auth_Token& T) { T.ExpiresIn = 0.0; }),
		With([](QNV_Auth_Token& T) { T.ExpiresIn = std::nan(""); }),
		With([](QNV_Auth_Token& T) { T.AuthType = QNV_ATT_Client; }),
	};
	// Both version structs carry the good token, so only the options version can be at fault.
	const QNV_Auth_VerifyUserAuthOptions Verify0{0, &Token};
	const QNV_Auth_VerifyUserAuthOptions Verify2{2, &Token};
	const QNV_Auth_VerifyUserAuthOptions VerifyNoToken{1, nullptr};
	const QNV_Auth_VerifyUserAuthOptions VerifyVersion1Token{1, Version1Token.Get()};
	ExpectRefusal("verify on a null handle", Verify(nullptr, &Verify0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify without options", Verify(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify options of version 0", Verify(Auth, &Verify0), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("verify options of version 2", Verify(Auth, &Verify2), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("verify without a token", Verify(Auth, &VerifyNoToken), QNV_InvalidParameters, EWhen::EitherWay);
	for (size_t Index = 0; Index < sizeof(BadTokens) / sizeof(BadTokens[0]); ++Index)
	{
		const QNV_Auth_VerifyUserAuthOptions Options{1, &BadTokens[Index]};
		const std::string What = "token row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Verify(Auth, &Options), QNV_InvalidAuth, EWhen::EitherWay);
	}
	// A game client verifies nothing; the shorter record is read no further than it reaches.
	ExpectRefusal("a version-1 token on a client", Verify(Auth, &VerifyVersion1Token), QNV_NotImplemented, EWhen::EitherWay);
}

// Only a null handle or null options are answered inside the call, for both the query and the
// verification; every table row waits for a Tick.
TEST_F(CInterfaceBadInputAuth, IdTokenRefusalsReachTheCallerOnceOnALaterTick)
{
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("bad-input-id-token");
	const auto Query = BindAsync(&QNV_Auth_QueryIdToken);
	// The second id is the same in every row. The last three vary only the first, and null, not
	// logged in and foreign all end in QNV_InvalidUser.
	const QNV_Auth_QueryIdTokenOptions Queries[] = {
		{0, Account, Account},
		{2, Account, Account},
		{1, nullptr, Account},
		{1, Account, Account},
		{1, ForeignZelkId(), Account},
	};
	const QNV_EResult QueryResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidUser, QNV_InvalidUser};
	ExpectRefusal("query on a null handle", Query(nullptr, &Queries[0]), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("query without options", Query(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	for (size_t Index = 0; Index < sizeof(Queries) / sizeof(Queries[0]); ++Index)
	{
		const std::string What = "query row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Query(Auth, &Queries[Index]), QueryResults[Index], EWhen::OnALaterTick);
	}

	const auto Verify = BindAsync(&QNV_Auth_VerifyIdToken);
	// The rows go from record to content: two bad versions, two bad ids, a null and an empty
	// token, then text that cannot be a token. "..." has only empty parts, and the last row holds
	// bytes that are not valid UTF-8. The bad ids come with "a.b.c", so the id is refused before
	// the text is judged.
	const QNV_Auth_IdToken Tokens[] = {
		{0, Account, "a.b.c"},
		{2, Account, "a.b.c"},
		{1, nullptr, "a.b.c"},
		{1, ForeignZelkId(), "a.b.c"},
		{1, Account, nullptr},
		{1, Account, ""},
		{1, Account, "not a token"},
		{1, Account, "..."},
		{1, Account, "\xFF\xFE.\x80.\xC0"},
	};
	const QNV_EResult TokenResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidUser,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_Auth_InvalidToken, QNV_Auth_InvalidToken, QNV_Auth_InvalidToken};
	// Tokens[6] is "not a token", which alone would give QNV_Auth_InvalidToken. Expecting
	// QNV_IncompatibleVersion shows that the options version is judged first. The index is fixed,
	// so a row inserted before it changes which token is used here.
	const QNV_Auth_VerifyIdTokenOptions Version0{0, &Tokens[6]};
	const QNV_Auth_VerifyIdTokenOptions Version2{2, &Tokens[6]};
	const QNV_Auth_VerifyIdTokenOptions NoToken{1, nullptr};
	ExpectRefusal("verify on a null handle", Verify(nullptr, &Version0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify without options", Verify(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify options of version 0", Verify(Auth, &Version0), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("verify options of version 2", Verify(Auth, &Version2), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("verify without a token", Verify(Auth, &NoToken), QNV_InvalidParameters, EWhen::OnALaterTick);
	for (size_t Index = 0; Index < sizeof(Tokens) / sizeof(Tokens[0]); ++Index)
	{
		// Options live for one pass of the loop, which is enough because ExpectRefusal runs its
		// Ticks before it returns.
		const QNV_Auth_VerifyIdTokenOptions Options{1, &Tokens[Index]};
		const std::string What = "ID token row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Verify(Auth, &Options), TokenResults[Index], EWhen::OnALaterTick);
	}
}

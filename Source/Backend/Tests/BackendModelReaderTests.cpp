// The response models' readers over small JSON fixtures: which documents read and which fail.
#include "Backend/DataStorageOperations.h"
#include "Backend/FriendOperations.h"
#include "Backend/LeaderboardsOperations.h"
#include "Backend/OAuthOperations.h"
#include "Backend/PVQOperations.h"
#include "Backend/QNVAuthOperations.h"
#include "Misc/CalendarTime.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::QNVAuth::Schema;

namespace
{
using ModelFixtures::Reads;

// Holds the members a token answer can't do without, with no braces, so a row can close it as it
// stands or append optional members first. "{" + Token + "}" reads, and "{" + Token alone is the
// row for text that is no JSON. The text must not end in a comma, because the appended parts bring
// their own.
const std::string Token = R"("access_token":"t","token_type":"bearer","expires_at":"2026-12-01T10:00:00.000Z","expires_in":3600,)"
						  R"("organization_id":"o","product_id":"p")";

// Built like Token, but for FOAuthTokenFields. The table's rows show that client_id,
// application_id and expires_at can't be left out of it, so removing one here would make each row
// that expects this text to read fail.
const std::string Grant = R"("access_token":"a","token_type":"bearer","expires_in":7200,"expires_at":"2026-12-01T10:00:00.000Z",)"
						  R"("client_id":"c","application_id":"app")";
// Leaves out "active" on purpose: rows put that member in front, with its own comma, as true, 1 or
// "true", or leave it out to show that it is required.
const std::string Info = R"("token_type":"bearer","expires_in":60,"expires_at":"2026-12-01T10:00:00Z","account_id":"acc","client_id":"c",)"
						 R"("application_id":"app")";
// Leaves out "interval", which the reader requires, so closing this text as it stands gives a
// failing document and appending a numeric interval gives one that reads.
const std::string Device = R"("device_code":"d","user_code":"u","verification_uri":"https://v","verification_uri_complete":"https://v?c=u",)"
						   R"("expires_in":600,"client_id":"c")";

using namespace OAuth::Schema;

// One row of a table test. The model type is chosen by the Reads instantiation the row points to,
// which lets rows for unrelated models share one array. Only success or failure comes back, so the
// values read have to be checked in the tests that keep a model.
struct FCase
{
	const char* Name;
	bool (*Read)(const std::string&);
	// An owning string, because many rows join fixture pieces at run time and a plain pointer into
	// such a temporary would dangle once the array is built.
	std::string Json;
	bool bReads;
};

// Shows the rules for each member: a missing or null required member fails the whole document, an
// optional one may be missing or null, and an optional one of the wrong kind still fails. The same
// member can differ between models: account_id is optional in a grant and required in the token
// info. Names match in any letter case and unknown members are passed over.
TEST(BackendModelReaders, Table)
{
	// Number widths differ by model. A ttl of 8589934592, which is 2 to the 33rd, reads, while a
	// grant's expires_in of 4294967296, which is 2 to the 32nd, fails instead of wrapping to 0.
	// Numbers in quotes fail in both. The flag "active" takes the number 1 but not the text
	// "true".
	const FCase Cases[] = {
		{"token minimal", &Reads<FQnvTokenResponse>, "{" + Token + "}", true},
		{"token with optionals", &Reads<FQnvTokenResponse>,
			"{" + Token + R"(,"nonce":null,"features":["a"],"nso":true,"product_user_id_created":false,"unknown":[1,{}]})", true},
		{"token member names in other case", &Reads<FQnvTokenResponse>,
			R"({"ACCESS_TOKEN":"t","Token_Type":"b","expires_at":"2026-12-01T10:00:00Z","expires_in":1,"organization_id":"o","product_id":"p"})", true},
		{"token without token_type", &Reads<FQnvTokenResponse>,
			R"({"access_token":"t","expires_at":"2026-12-01T10:00:00Z","expires_in":1,"organization_id":"o","product_id":"p"})", false},
		{"token expires_in as string", &Reads<FQnvTokenResponse>,
			R"({"access_token":"t","token_type":"b","expires_at":"2026-12-01T10:00:00Z","expires_in":"1","organization_id":"o","product_id":"p"})",
			false},
		{"token expires_at not a date", &Reads<FQnvTokenResponse>,
			R"({"access_token":"t","token_type":"b","expires_at":"soon","expires_in":1,"organization_id":"o","product_id":"p"})", false},
		{"token optional text as number", &Reads<FQnvTokenResponse>, "{" + Token + R"(,"nonce":5})", false},
		{"token features with a number", &Reads<FQnvTokenResponse>, "{" + Token + R"(,"features":["a",1]})", false},
		{"token as array", &Reads<FQnvTokenResponse>, "[{" + Token + "}]", false},
		{"token empty body", &Reads<FQnvTokenResponse>, "", false},
		{"token not JSON", &Reads<FQnvTokenResponse>, "{" + Token, false},
		{"device id", &Reads<FDeviceIdResponse>, R"({"access_token":"d"})", true},
		{"device id null", &Reads<FDeviceIdResponse>, R"({"access_token":null})", false},
		{"keys empty", &Reads<FJwksResponse>, R"({"keys":[]})", true},
		{"keys absent", &Reads<FJwksResponse>, R"({})", false},
		{"key without use", &Reads<FJwksResponse>, R"({"keys":[{"kty":"RSA","e":"AQAB","kid":"k","n":"x"}]})", true},
		{"key without kid", &Reads<FJwksResponse>, R"({"keys":[{"kty":"RSA","e":"AQAB","kid":"k","n":"x"},{"kty":"RSA","e":"AQAB","n":"x"}]})",
			false},
		{"key not an object", &Reads<FJwksResponse>, R"({"keys":["k"]})", false},
		{"turn without uris", &Reads<FTurnCredentialsResponse>, R"({"username":"u","password":"p","ttl":60})", true},
		{"turn ttl as string", &Reads<FTurnCredentialsResponse>, R"({"username":"u","password":"p","ttl":"60"})", false},
		{"turn ttl beyond 32 bits", &Reads<FTurnCredentialsResponse>, R"({"username":"u","password":"p","ttl":8589934592})", true},
		{"search steam in capitals", &Reads<FSearchResults>, R"({"identityProviderId":"STEAM","ids":{"a":"b"}})", true},
		{"search unknown provider", &Reads<FSearchResults>, R"({"identityProviderId":"myspace","ids":{}})", false},
		{"search ids not strings", &Reads<FSearchResults>, R"({"identityProviderId":"xbl","ids":{"a":1}})", false},
		{"search ids absent", &Reads<FSearchResults>, R"({"identityProviderId":"xbl"})", false},
		{"users", &Reads<FSearchProductUsersResponseV8>,
			R"({"productUsers":{"p1":{"accounts":[{"accountId":"a","identityProviderId":"Psn","displayName":"d","lastLogin":"2026-01-02T03:04:05Z"}]}}})",
			true},
		{"users without lastLogin", &Reads<FSearchProductUsersResponseV8>,
			R"({"productUsers":{"p1":{"accounts":[{"accountId":"a","identityProviderId":"psn"}]}}})", true},
		{"users member without accounts", &Reads<FSearchProductUsersResponseV8>,
			R"({"productUsers":{"p1":{"accounts":[]},"p2":{}}})", false},
		{"users account provider unknown", &Reads<FSearchProductUsersResponseV8>,
			R"({"productUsers":{"p1":{"accounts":[{"accountId":"a","identityProviderId":"x"}]}}})", false},
		{"accounts", &Reads<OAuth::Schema::FAccountsResponse>,
			R"([{"accountId":"a","displayName":"A","linkedAccounts":[{"identityProviderId":"PSN"},{"identityProviderId":"Xbl","accountId":"x"},)"
			R"({"identityProviderId":"nintendo"},{"identityProviderId":"steam"}]},{"accountId":"b","country":null}])",
			true},
		{"accounts empty array", &Reads<OAuth::Schema::FAccountsResponse>, "[]", true},
		{"accounts object root", &Reads<OAuth::Schema::FAccountsResponse>, R"({"accountId":"a"})", false},
		{"accounts unknown provider", &Reads<OAuth::Schema::FAccountsResponse>,
			R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"epic"}]}])", false},
		{"accounts without accountId", &Reads<OAuth::Schema::FAccountsResponse>, R"([{"displayName":"A"}])", false},
		{"accounts linked without provider", &Reads<FAccountsResponse>, R"([{"accountId":"a","linkedAccounts":[{"accountId":"x"}]}])", false},
		{"accounts linked not an array", &Reads<FAccountsResponse>, R"([{"accountId":"a","linkedAccounts":{}}])", false},
		{"accounts linked null", &Reads<FAccountsResponse>, R"([{"accountId":"a","linkedAccounts":null}])", true},
		{"grant minimal", &Reads<FOAuthTokenFields>, "{" + Grant + "}", true},
		{"grant every member", &Reads<FOAuthTokenFields>,
			"{" + Grant + R"(,"refresh_token":"r","id_token":"i","refresh_expires_in":28800,"refresh_expires_at":"2026-12-01T18:00:00Z",)"
			R"("scope":"basic_profile openid","account_id":"acc","selected_account_id":"sel","merged_accounts":["m1","m2"]})", true},
		{"grant without client_id", &Reads<FOAuthTokenFields>,
			R"({"access_token":"a","token_type":"bearer","expires_in":1,"expires_at":"2026-12-01T10:00:00Z","application_id":"app"})", false},
		{"grant without application_id", &Reads<FOAuthTokenFields>,
			R"({"access_token":"a","token_type":"bearer","expires_in":1,"expires_at":"2026-12-01T10:00:00Z","client_id":"c"})", false},
		{"grant expires_in as string", &Reads<FOAuthTokenFields>,
			R"({"access_token":"a","token_type":"bearer","expires_in":"7200","expires_at":"2026-12-01T10:00:00Z","client_id":"c","application_id":"p"})",
			false},
		{"grant expires_in beyond 32 bits", &Reads<FOAuthTokenFields>,
			R"({"access_token":"a","token_type":"b","expires_in":4294967296,"expires_at":"2026-12-01T10:00:00Z","client_id":"c","application_id":"p"})",
			false},
		{"grant without expires_at", &Reads<FOAuthTokenFields>,
			R"({"access_token":"a","token_type":"bearer","expires_in":1,"client_id":"c","application_id":"p"})", false},
		{"grant refresh_expires_at not a date", &Reads<FOAuthTokenFields>, "{" + Grant + R"(,"refresh_expires_at":"later"})", false},
		{"grant refresh_expires_in as string", &Reads<FOAuthTokenFields>, "{" + Grant + R"(,"refresh_expires_in":"1"})", false},
		{"grant merged_accounts with a number", &Reads<FOAuthTokenFields>, "{" + Grant + R"(,"merged_accounts":["m",1]})", false},
		{"grant account_id as number", &Reads<FOAuthTokenFields>, "{" + Grant + R"(,"account_id":7})", false},
		{"grant optionals null", &Reads<FOAuthTokenFields>,
			"{" + Grant + R"(,"refresh_token":null,"refresh_expires_in":null,"refresh_expires_at":null,"merged_accounts":null})", true},
		{"grant as array", &Reads<FOAuthTokenFields>, "[{" + Grant + "}]", false},
		{"token info", &Reads<FOAuthTokenInfo>, R"({"active":true,)" + Info + "}", true},
		{"token info active as number", &Reads<FOAuthTokenInfo>, R"({"active":1,)" + Info + "}", true},
		{"token info active as text", &Reads<FOAuthTokenInfo>, R"({"active":"true",)" + Info + "}", false},
		{"token info without active", &Reads<FOAuthTokenInfo>, "{" + Info + "}", false},
		{"token info without account_id", &Reads<FOAuthTokenInfo>,
			R"({"active":true,"token_type":"b","expires_in":1,"expires_at":"2026-12-01T10:00:00Z","client_id":"c","application_id":"p"})", false},
		{"device authorization", &Reads<FOAuthDeviceAuthorization>, "{" + Device + R"(,"interval":5})", true},
		{"device authorization without interval", &Reads<FOAuthDeviceAuthorization>, "{" + Device + "}", false},
		{"device authorization interval as string", &Reads<FOAuthDeviceAuthorization>, "{" + Device + R"(,"interval":"5"})", false},
		{"linking empty object", &Reads<FOAuthExternalAuthLinking>, "{}", true},
		{"linking continuation", &Reads<FOAuthExternalAuthLinking>, R"({"continuation":"c"})", true},
		{"linking continuation as number", &Reads<FOAuthExternalAuthLinking>, R"({"continuation":5})", false},
		{"linking array root", &Reads<FOAuthExternalAuthLinking>, "[]", false},
		// The OAuth key set leaves a key's missing texts empty for the key fetch to skip that key.
		{"public keys", &Reads<FOAuthPublicKeys>, R"({"keys":[{"kty":"RSA","e":"AQAB","use":"sig","kid":"k","n":"x"}]})", true},
		{"public keys with missing and null texts", &Reads<FOAuthPublicKeys>, R"({"keys":[{"e":"AQAB","kid":null},{}]})", true},
		{"public keys n as number", &Reads<FOAuthPublicKeys>, R"({"keys":[{"kty":"RSA","e":"AQAB","kid":"k","n":5}]})", false},
		{"public keys key not an object", &Reads<FOAuthPublicKeys>, R"({"keys":["k"]})", false},
		{"public keys absent", &Reads<FOAuthPublicKeys>, "{}", false},
	};
	// Rows don't depend on each other, and the check doesn't stop the test, so one run reports
	// every row that disagrees. The streamed name tells which row it was; keep names distinct when
	// adding rows.
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Read(Case.Json), Case.bReads) << Case.Name;
	}
}

// Checks the values behind documents that read, above all which value wins when names in one
// object differ only in letter case.
TEST(BackendModelReaders, ValuesAndRepeatedNames)
{
	// The provider text matches in any letter case. The "ids" object holds "Acc" and then "acc",
	// and a lookup under the third spelling "ACC" must find "second", so the keys are compared
	// ignoring case and the later member replaces the earlier one.
	FSearchResults Search;
	ASSERT_TRUE(Reads(R"({"identityProviderId":"STEAM","ids":{"Acc":"first","acc":"second","other":"o"}})", Search));
	EXPECT_EQ(Search.IdentityProviderId, EIdentityProvider::Steam);
	const FString* Value = Search.Ids.Find(FString(u"ACC"));
	// Find gives a pointer that is null when the key is absent, so this check has to stop the test
	// before the pointer is followed.
	ASSERT_NE(Value, nullptr);
	EXPECT_EQ(Utf8Of(*Value), "second");

	// This local hides the fixture text of the same name for the rest of the test, so the document
	// below is written out in full.
	FQnvTokenResponse Token;
	// Of two members whose names differ only in case, the later one is read.
	ASSERT_TRUE(Reads(R"({"access_token":"old","ACCESS_TOKEN":"new","token_type":"b","expires_at":"2026-12-01T10:00:00.500Z",)"
					  R"("expires_in":true,"organization_id":"o","product_id":"p"})",
		Token));
	EXPECT_EQ(Utf8Of(Token.AccessToken), "new");
	// The document gives expires_in as true, which reads as the number 1. A quoted "1" is refused
	// by the table, so booleans convert to numbers here and texts don't.
	EXPECT_EQ(Token.ExpiresIn, 1);

	OAuth::Schema::FAccountsResponse Accounts;
	ASSERT_TRUE(Reads(R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"Nintendo","displayName":"n"}]}])", Accounts));
	// The count is asserted before any indexing, because the lines below go straight to element 0
	// and would read past an empty list.
	ASSERT_EQ(Accounts.Accounts.Num(), 1);
	ASSERT_TRUE(Accounts.Accounts[0].LinkedAccounts.HasValue());
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[0].IdentityProviderId, OAuth::Schema::EOAuthIdentityProvider::Nintendo);
	// The linked account has a displayName but no accountId. The missing member must leave the
	// optional unset, which is not the same as a set, empty text.
	EXPECT_FALSE(Accounts.Accounts[0].LinkedAccounts.Get()[0].AccountId.HasValue());
}

// Checks how grant numbers, dates and optionals convert, and what a second read does to a model
// that already holds values.
TEST(BackendModelReaders, OAuthValues)
{
	FOAuthTokenFields Grant;
	ASSERT_TRUE(Reads(R"({"access_token":"a","token_type":"bearer","expires_in":true,"expires_at":"2026-12-01T10:00:01.500Z","client_id":"c",)"
					  R"("application_id":"app","refresh_expires_in":2.0000000001,"merged_accounts":[]})",
		Grant));
	EXPECT_EQ(Grant.ExpiresIn, 1);
	EXPECT_FALSE(Grant.RefreshToken.HasValue());
	ASSERT_TRUE(Grant.RefreshExpiresIn.HasValue());
	// The document gives 2.0000000001, so a tiny fraction doesn't fail the read of this
	// whole-number member; it comes out as 2. Larger fractions are not covered here.
	EXPECT_EQ(Grant.RefreshExpiresIn.Get(), 2);
	EXPECT_FALSE(Grant.RefreshExpiresAt.HasValue());
	// An empty array that is present gives a set optional with no elements. Code that only asks
	// for the count would miss the difference from a member that was left out.
	ASSERT_TRUE(Grant.MergedAccounts.HasValue());
	EXPECT_EQ(Grant.MergedAccounts.Get().Num(), 0);
	// The two grants expire at 10:00:01.500 and 10:00:02.500. Their difference is one second, or
	// 10,000,000 ticks, which checks both the scale and the kept milliseconds without depending on
	// where the tick count starts.
	FOAuthTokenFields Later;
	ASSERT_TRUE(Reads(R"({"access_token":"a","token_type":"bearer","expires_in":1,"expires_at":"2026-12-01T10:00:02.500Z","client_id":"c",)"
					  R"("application_id":"app"})",
		Later));
	// Date-times are 100-nanosecond ticks.
	EXPECT_EQ(Later.ExpiresAt - Grant.ExpiresAt, 10000000);

	FOAuthTokenInfo Info;
	ASSERT_TRUE(Reads(R"({"active":1,"token_type":"bearer","expires_in":60,"expires_at":"2026-12-01T10:00:00Z","account_id":"acc",)"
					  R"("client_id":"c","application_id":"app"})",
		Info));
	EXPECT_TRUE(Info.bActive);
	// Reads into the same model that just held true. The flag must come out false, so the number 0
	// is seen to overwrite the old value and not merely to leave a default in place.
	ASSERT_TRUE(Reads(R"({"active":0,"token_type":"bearer","expires_in":60,"expires_at":"2026-12-01T10:00:00Z","account_id":"acc",)"
					  R"("client_id":"c","application_id":"app"})",
		Info));
	EXPECT_FALSE(Info.bActive);

	FAccountsResponse Accounts;
	// Mixed spellings such as "xBL" must map to the same enumerators as the lower-case ones. Both
	// linked accounts are checked by index, so their order in the document is kept as well.
	ASSERT_TRUE(Reads(R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"STEAM"},{"identityProviderId":"xBL"}]}])", Accounts));
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[0].IdentityProviderId, EOAuthIdentityProvider::Steam);
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[1].IdentityProviderId, EOAuthIdentityProvider::Xbl);
	// A failed read leaves no partial list behind.
	FAccountsResponse Failed;
	// The first account is well formed and the fault sits in the second. A reader that stored
	// accounts as it went would leave one behind here, where the expected count is 0.
	EXPECT_FALSE(Reads(R"([{"accountId":"a"},{"accountId":"b","linkedAccounts":[{"identityProviderId":"myspace"}]}])", Failed));
	EXPECT_EQ(Failed.Accounts.Num(), 0);
}

// A token grant read from a tree only the reader holds takes its texts out of the tree; from a
// tree someone else also holds it copies them. Either way the model holds what the copying reader
// reads, and a shared tree keeps its texts.
TEST(BackendModelReaders, GrantTextsTakenFromAnUnsharedTreeMatchTheCopiedOnes)
{
	// Flattens the text members into one string for comparison, the four required ones first and
	// then five optionals in a fixed order. An unset optional becomes "|-" and a set, empty one
	// just "|", so the two stay apart. The bare Grant document gives "a|bearer|c|app|-|-|-|-|-".
	// Numbers, dates and merged_accounts are not part of it.
	const auto Texts = [](const FOAuthTokenFields& Fields)
	{
		std::string All = Utf8Of(Fields.AccessToken) + "|" + Utf8Of(Fields.TokenType) + "|" + Utf8Of(Fields.ClientId) + "|"
			+ Utf8Of(Fields.ApplicationId);
		for (const TMaybe<FString>* Maybe :
			{&Fields.RefreshToken, &Fields.IdToken, &Fields.Scope, &Fields.AccountId, &Fields.SelectedAccountId})
		{
			All += Maybe->HasValue() ? "|" + Utf8Of(Maybe->Get()) : "|-";
		}
		return All;
	};
	// Three cases for moving texts: no optionals at all, optionals with escapes and a null, and
	// member names in other letter cases. The escapes sit in raw strings, so it is the JSON parser
	// that decodes them and the moved text must be the decoded one.
	const std::string Documents[] = {
		"{" + Grant + "}",
		"{" + Grant + R"(,"refresh_token":"r","id_token":"i\u00e9\n","scope":"basic_profile openid","account_id":"acc",)"
			R"("selected_account_id":null,"merged_accounts":["m1"]})",
		R"({"ACCESS_TOKEN":"a","Token_Type":"bearer","expires_in":1,"expires_at":"2026-12-01T10:00:00Z","CLIENT_ID":"c",)"
		R"("application_id":"app","Id_Token":"ii"})",
	};
	for (const std::string& Document : Documents)
	{
		// Kept holds its tree until the end of the loop body. Reading from it as an lvalue gives
		// the copied model that both later reads are compared with.
		FJsonVariant Kept;
		ASSERT_TRUE(ParseJsonUtf8(Document.data(), static_cast<int32>(Document.size()), Kept)) << Document;
		FOAuthTokenFields Copied;
		ASSERT_TRUE(FromJson(Kept, Copied)) << Document;
		// Written before the shared read below, as the record of what the tree holds. Taken any
		// later, it could not show that a read had emptied texts out of the tree.
		const std::string Written = Utf8Of(FJsonVariant::ToJsonString(Kept));

		// This read starts from the bytes and so has a tree of its own, which nothing in the test
		// holds. It is the case where texts may be taken out.
		FOAuthTokenFields Taken;
		ASSERT_TRUE(Reads(Document, Taken)) << Document;
		EXPECT_EQ(Texts(Taken), Texts(Copied)) << Document;

		// Handing over Shared as an rvalue invites the reader to take the texts, but Kept still
		// refers to the same content. The reader must notice the second holder and copy; deciding
		// by the rvalue alone would empty Kept, and the last check of the loop would catch it.
		FJsonVariant Shared = Kept;
		FOAuthTokenFields FromShared;
		ASSERT_TRUE(FromJson(std::move(Shared), FromShared)) << Document;
		EXPECT_EQ(Texts(FromShared), Texts(Copied)) << Document;
		EXPECT_EQ(Utf8Of(FJsonVariant::ToJsonString(Kept)), Written) << Document;
	}
}

// Every value of an accounts answer's model, as one text.
std::string DescribeAccounts(const FAccountsResponse& Model)
{
	// Set texts are put in quotes and unset ones become a bare dash, so an empty text shows as ''
	// and can't be mistaken for a missing one.
	const auto Maybe = [](const TMaybe<FString>& Text) { return Text.HasValue() ? "'" + Utf8Of(Text.Get()) + "'" : std::string("-"); };
	std::string All;
	for (const FAccount& Account : Model.Accounts)
	{
		// The order is account id, display name, preferred language, country. An account with only
		// an id of "a" therefore gives "[a - - -]", the form that the expected strings of the
		// event reader's test spell out, so changing this layout means changing them too.
		All += "[" + Utf8Of(Account.AccountId) + " " + Maybe(Account.DisplayName) + " " + Maybe(Account.PreferredLanguage) + " "
			+ Maybe(Account.Country);
		// An unset list adds nothing, while a set, empty list adds " {}". That keeps
		// "linkedAccounts":null apart from "linkedAccounts":[] when two models are compared.
		if (Account.LinkedAccounts.HasValue())
		{
			All += " {";
			for (const FLinkedAccount& Linked : Account.LinkedAccounts.Get())
			{
				// The provider is written as its number, so the comparison doesn't lean on the
				// function that turns providers into text.
				All += " (" + std::to_string(static_cast<int>(Linked.IdentityProviderId)) + " " + Maybe(Linked.AccountId) + " "
					+ Maybe(Linked.DisplayName) + ")";
			}
			All += "}";
		}
		All += "]";
	}
	return All;
}

// An accounts answer read from its bytes gives the copying reader's model; a tree someone else
// holds as well keeps its texts.
TEST(BackendModelReaders, AccountTextsTakenFromAnUnsharedTreeMatchTheCopiedOnes)
{
	// Covers an empty list, accounts with all, some or null optionals, and repeated names. In the
	// last document "ACCOUNTID" comes first with "old", so the description must show "new".
	const std::string Documents[] = {
		"[]",
		R"([{"accountId":"a","displayName":"Aé","preferredLanguage":"fr","country":"FR","linkedAccounts":[)"
		R"({"identityProviderId":"psn","accountId":"p","displayName":"P"},{"identityProviderId":"STEAM"}]},{"accountId":"b","country":null}])",
		// Of two members whose names differ only in case, the later one is read.
		R"([{"ACCOUNTID":"old","accountId":"new","DisplayName":"n","linkedAccounts":null}])",
	};
	for (const std::string& Document : Documents)
	{
		ModelFixtures::ExpectTakenAsCopied<FAccountsResponse>(Document, &DescribeAccounts);
	}
}

// The accounts answer is read from the parser's events, with no tree: every row must read as the
// tree's reader reads the same text, answer and model alike.
TEST(BackendModelReaders, AccountsReadFromEventsAsFromTheTree)
{
	// A hundred arrays inside one another, the innermost empty. As the value of an unknown member
	// it sits inside the outer list and an account object, so the row using it nests 102 levels
	// deep.
	const std::string Deep = std::string(100, '[') + std::string(100, ']');
	// Rows carry no expected outcome, since the tree's reader supplies it; a new row needs only
	// its text. The duplicates are the hard part for a reader of events. In
	// {"accountId":1,"ACCOUNTID":"b"} the wrong kind arrives first, but a tree lookup sees only
	// the last member, so the fault can't end the read at once. With "a" first and 1 last, the
	// good value must not hide the fault.
	const std::string Documents[] = {
		// Shapes that read.
		"[]",
		R"([{"accountId":"a"}])",
		R"([{"accountId":"a","displayName":null,"preferredLanguage":null,"country":null,"linkedAccounts":[]}])",
		R"( [ {"accountId" : "a\u00e9\n\"q\"" , "displayName":"\ud83d\ude00 x"} ] )",
		R"([{"accountId":"","linkedAccounts":[{"identityProviderId":"Nintendo","accountId":null,"displayName":"n"}]}])",
		// Unknown members of every kind, nested deep enough for the slow reading, are passed over.
		R"([{"extra":{"a":[1,{"b":null}]},"accountId":"a","more":[[],{}],"n":1.5,"t":true,"linkedAccounts":[{"x":{},"identityProviderId":"psn","y":[]}]}])",
		R"([{"accountId":"a","unknown":)" + Deep + "}]",
		// Duplicates, names differing in case: the last member is read, whatever came before it.
		R"([{"accountId":1,"ACCOUNTID":"b"}])",
		R"([{"accountId":"a","ACCOUNTID":1}])",
		R"([{"accountId":"a","displayName":"d","displayName":[]}])",
		R"([{"accountId":"a","linkedAccounts":[],"linkedAccounts":5}])",
		R"([{"accountId":"a","displayName":{},"DISPLAYNAME":"d","country":"c","Country":null}])",
		R"([{"accountId":"a","linkedAccounts":{},"linkedAccounts":[{"identityProviderId":"xbl"}]}])",
		R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"x"}],"LinkedAccounts":null}])",
		R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"psn"}],"linkedAccounts":[{"identityProviderId":"steam","accountId":"s"}]}])",
		R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":[],"identityProviderId":"psn","accountId":5,"accountId":"p"}]}])",
		R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"psn","identityProviderId":"nope"}]}])",
		// Wrong kinds and missing members.
		R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"psn","displayName":["d"]}]}])",
		R"([{"accountId":"a","linkedAccounts":["psn"]}])",
		R"([{"accountId":"a","linkedAccounts":[[]]}])",
		R"([{"accountId":"a","linkedAccounts":[null]}])",
		R"([{"accountId":"a","linkedAccounts":"none"}])",
		R"([{"accountId":"a","linkedAccounts":[{}]}])",
		R"([{"accountId":null}])",
		R"([{"accountId":["a"]}])",
		R"([{"accountId":"a","preferredLanguage":7}])",
		R"([{"accountId":"a","country":false}])",
		R"([{"accountId":"a"},"b"])",
		R"([{"accountId":"a"},[]])",
		R"([{"accountId":"a"},null])",
		R"([{"accountId":"a"},{}])",
		// Other roots.
		R"({"accountId":"a"})",
		R"("a")",
		"null",
		"7",
	};
	for (const std::string& Document : Documents)
	{
		// DescribeAccounts is handed over so that models, and not only the success flags, can be
		// compared. A member added to the accounts model has to be added there as well, or a
		// difference in it would go unnoticed.
		ModelFixtures::ExpectReadAsFromTree<FAccountsResponse>(Document, &DescribeAccounts);
	}

	// What a caller's model holds after the reading, as after the tree's: a failed list empties
	// it, a text that is no JSON or no list leaves it as it was, and accounts read are added.
	const auto Held = [](const std::string& Document) {
		FAccountsResponse Model;
		// Emplace gives the index of the new element, which is used at once to name it. The other
		// members stay unset and show as three dashes.
		Model.Accounts[Model.Accounts.Emplace()].AccountId = FString(u"held");
		// The read has its own statement because the operands of + may be evaluated in either
		// order; put inside the sum, the model could be described before it was filled.
		const bool bRead = Reads(Document, Model);
		return std::to_string(bRead) + DescribeAccounts(Model);
	};
	// The new account follows the held one, so reading into a used model adds to it. A caller who
	// wants only the new answer has to start from an empty model.
	EXPECT_EQ(Held(R"([{"accountId":"a"}])"), "1[held - - -][a - - -]");
	// The root is a list but its second account has a number for its id. The result is a bare "0":
	// the failure drops not only the account read just before but also the one the caller already
	// had.
	EXPECT_EQ(Held(R"([{"accountId":"a"},{"accountId":2}])"), "0");
	EXPECT_EQ(Held(R"({"accountId":"a"})"), "0[held - - -]");
	// None of these texts may touch the model. Two of them break only after account "a" is
	// complete, by a stray x or a trailing comma, so accounts can't be handed to the caller before
	// the whole text has parsed. The bytes C3 28 are invalid UTF-8, as 28 can't continue a
	// sequence begun by C3, and the last text nests one level past the limit. The list's type is
	// spelled out because literals and strings are mixed.
	for (const std::string& Malformed : std::initializer_list<std::string>{"", "[", R"([{"accountId":"a"}] x)", R"([{"accountId":"a",}])", "[\"\xC3\x28\"]",
			 std::string(MaxJsonNestingDepth + 1, '[') + std::string(MaxJsonNestingDepth + 1, ']')})
	{
		EXPECT_EQ(Held(Malformed), "0[held - - -]") << Malformed;
	}
}

// Checks the texts of the OAuth enumerations in both directions, then the functions that take
// plain numbers, then the token form.
TEST(BackendModelReaders, EnumerationTexts)
{
	struct FText
	{
		const TCHAR* Got;
		const char* Expected;
	};
	// Values cast from outside the enumerations (4, 9 and 6) must give an empty text, not a null
	// pointer, since each result is turned into a string below. The spellings follow no single
	// pattern, as "jwt-bearer", "psnToken" and "nintendo_id_token" show, so a text can't be
	// derived from the enumerator's name.
	const FText Texts[] = {
		{IdentityProviderText(EOAuthIdentityProvider::Psn), "psn"},
		{IdentityProviderText(EOAuthIdentityProvider::Steam), "steam"},
		{IdentityProviderText(static_cast<EOAuthIdentityProvider>(4)), ""},
		{GrantTypeText(EOAuthGrantType::ClientCredentials), "client_credentials"},
		{GrantTypeText(EOAuthGrantType::RefreshToken), "refresh_token"},
		{GrantTypeText(EOAuthGrantType::ExchangeCode), "exchange_code"},
		{GrantTypeText(EOAuthGrantType::Password), "password"},
		{GrantTypeText(EOAuthGrantType::ExternalAuth), "external_auth"},
		{GrantTypeText(EOAuthGrantType::JwtBearer), "jwt-bearer"},
		{GrantTypeText(static_cast<EOAuthGrantType>(9)), ""},
		{ExternalAuthTypeText(EOAuthExternalAuthType::SteamEncryptedAppticket), "steam_encrypted_appticket"},
		{ExternalAuthTypeText(EOAuthExternalAuthType::PsnToken), "psnToken"},
		{ExternalAuthTypeText(EOAuthExternalAuthType::NintendoIdToken), "nintendo_id_token"},
		{ExternalAuthTypeText(static_cast<EOAuthExternalAuthType>(6)), ""},
	};
	for (const FText& Text : Texts)
	{
		EXPECT_EQ(Utf8Of(FString(Text.Got)), Text.Expected);
	}
	// Starts as a provider other than the one parsed, so the change to Nintendo proves that the
	// parser wrote its result.
	EOAuthIdentityProvider Provider = EOAuthIdentityProvider::Psn;
	EXPECT_TRUE(ParseIdentityProvider(FString(u"NINTENDO"), Provider));
	EXPECT_EQ(Provider, EOAuthIdentityProvider::Nintendo);
	// Letter case is ignored but spaces are not trimmed: "steam " with a trailing space matches
	// nothing, and neither does an empty text.
	EXPECT_FALSE(ParseIdentityProvider(FString(u"steam "), Provider));
	EXPECT_FALSE(ParseIdentityProvider(FString(), Provider));

	// A plain integer selects a different overload with its own numbering. Here 12 is "steam",
	// while the OAuth enumeration has no text even for 4, so the two numberings must not be mixed
	// by casting.
	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(12))), "steam");
	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(15))), "");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(20))), "psn_id_token");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(21))), "");
	// The form encodes a space as + and a real plus as %2B, so "a b+c" becomes "a+b%2Bc"; an
	// unencoded plus would be decoded as a space. With the hint unset, the token_type_hint field
	// is left out altogether, not sent empty.
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"a b+c"), TMaybe<FString>())), "token=a+b%2Bc");
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"t"), TMaybe<FString>(FString(u"access_token")))), "token=t&token_type_hint=access_token");
}

using namespace Friend::Schema;
using namespace DataStorage::Schema;
using namespace Leaderboards::Schema;
using namespace PVQ::Schema;

// A complete object, braces included, to be placed as an array element. In the failing rows it
// comes before a faulty friend, to show that one bad element fails the list even after a good one.
const std::string Friend1 = R"({"accountId":"f1","nickname":"Nick","created":"2026-01-02T03:04:05.678Z","favorite":true})";
// Has no links and no metadata, so rows that read with it also show that those members are
// optional.
const std::string File1 = R"({"fullPath":"app/p1/save","filePath":"save","fileLocked":false})";
// Used both as an element of "leaderboards" and as the value of "spec", since the two answers
// share the same descriptor shape.
const std::string Descriptor1 = R"({"name":"lb","rankBy":{"stat":"score","aggregation":"MAX"},"start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"})";
// Unlike the other fixtures this one has no braces and ends in a comma, so at least one more
// member must follow it. Rows append "permissions" and "isMinor", the two members whose kinds they
// vary.
const std::string User1 = R"("qnvUserId":"u1","pvqUserId":"p1","dateOfBirth":"2014-05-04T00:00:00.000Z",)";

// The documents of the Friend, DataStorage, Leaderboards and PVQ answers: which read, which fail.
TEST(BackendModelReaders, ServiceTable)
{
	using FBlockList = TArray<FBlockListEntry>;
	// Optional objects are checked all the way down: "settings":{} reads, but a wrong kind or an
	// unknown word inside "privacy" fails the whole summary. Enumeration words match in any letter
	// case. A permission given as null fails, although null is accepted for optional members such
	// as "incoming", because each entry of "permissions" needs a status.
	const FCase Cases[] = {
		{"summary with friends only", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[]})", true},
		{"summary without friends", &Reads<FGetSummaryExtractedResult200>, R"({"incoming":[]})", false},
		{"summary friends not an array", &Reads<FGetSummaryExtractedResult200>, R"({"friends":{}})", false},
		{"summary as array", &Reads<FGetSummaryExtractedResult200>, R"([])", false},
		{"friend without nickname", &Reads<FGetSummaryExtractedResult200>,
			R"({"friends":[{"accountId":"a","created":"2026-01-01T00:00:00Z","favorite":false}]})", true},
		{"friend without favorite", &Reads<FGetSummaryExtractedResult200>,
			"{\"friends\":[" + Friend1 + R"(,{"accountId":"a","created":"2026-01-01T00:00:00Z"}]})", false},
		{"friend created not a date", &Reads<FGetSummaryExtractedResult200>,
			R"({"friends":[{"accountId":"a","created":"yesterday","favorite":false}]})", false},
		{"friend not an object", &Reads<FGetSummaryExtractedResult200>, R"({"friends":["a"]})", false},
		{"incoming and outgoing null", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"incoming":null,"outgoing":null})", true},
		{"incoming without created", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"incoming":[{"accountId":"a"}]})", false},
		{"outgoing not an array", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"outgoing":"a"})", false},
		{"block list entry not an object", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"blockList":[1]})", false},
		{"settings empty object", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"settings":{}})", true},
		{"settings array", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"settings":[]})", false},
		{"privacy not an object", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"settings":{"privacy":"ALL"}})", false},
		{"receive invites lower case", &Reads<FGetSummaryExtractedResult200>,
			R"({"friends":[],"settings":{"privacy":{"receiveInvites":"friend_of_friend"}}})", true},
		{"receive invites unknown", &Reads<FGetSummaryExtractedResult200>,
			R"({"friends":[],"settings":{"privacy":{"receiveInvites":"FRIENDS"}}})", false},
		{"receive invites number", &Reads<FGetSummaryExtractedResult200>, R"({"friends":[],"settings":{"privacy":{"receiveInvites":1}}})",
			false},
		{"block list array", &Reads<FBlockList>, R"([{"accountId":"a"},{"accountId":"b","extra":1}])", true},
		{"block list empty", &Reads<FBlockList>, R"([])", true},
		{"block list as object", &Reads<FBlockList>, R"({"blockList":[]})", false},
		{"block list id number", &Reads<FBlockList>, R"([{"accountId":7}])", false},

		{"links empty", &Reads<FAccessLinksCollection>, R"({"files":[]})", true},
		{"links without files", &Reads<FAccessLinksCollection>, R"({"throttling":null})", false},
		{"file with null link and no metadata", &Reads<FAccessLinksCollection>,
			R"({"files":[{"fullPath":"a/b/c","filePath":"c","getLink":null,"fileLocked":true}]})", true},
		{"file metadata text", &Reads<FAccessLinksCollection>,
			R"({"files":[{"fullPath":"a/b/c","filePath":"c","metadata":"x","fileLocked":true}]})", false},
		{"file without fileLocked after a good one", &Reads<FAccessLinksCollection>,
			"{\"files\":[" + File1 + R"(,{"fullPath":"a/b/c","filePath":"c"}]})", false},
		{"link without expiry", &Reads<FAccessLinksCollection>,
			R"({"files":[{"fullPath":"a","filePath":"a","putLink":{"url":"https://x"},"fileLocked":false}]})", false},
		{"metadata size as text", &Reads<FAccessLinksCollection>,
			R"({"files":[{"fullPath":"a","filePath":"a","metadata":{"hash":"h","lastModified":"2026-01-01T00:00:00Z","size":"1"},"fileLocked":false}]})",
			false},
		{"throttling whole", &Reads<FAccessLinksCollection>,
			"{\"files\":[" + File1
				+ R"(],"throttling":{"folderThrottled":false,"maxFileSizeBytes":1,"maxFolderSizeBytes":2,"maxFileCount":3}})",
			true},
		{"throttling without a count", &Reads<FAccessLinksCollection>,
			R"({"files":[],"throttling":{"folderThrottled":false,"maxFileSizeBytes":1,"maxFolderSizeBytes":2}})", false},
		{"throttling text", &Reads<FAccessLinksCollection>, R"({"files":[],"throttling":"none"})", false},

		{"definitions empty", &Reads<FLeaderboardsResult>, R"({"leaderboards":[]})", true},
		{"definitions absent", &Reads<FLeaderboardsResult>, R"({})", false},
		{"aggregation lower case", &Reads<FLeaderboardsResult>,
			R"({"leaderboards":[{"name":"lb","rankBy":{"stat":"s","aggregation":"sum"},"start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"}]})",
			true},
		{"aggregation unknown", &Reads<FLeaderboardsResult>,
			R"({"leaderboards":[{"name":"lb","rankBy":{"stat":"s","aggregation":"AVG"},"start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"}]})",
			false},
		{"definition without end", &Reads<FLeaderboardsResult>,
			"{\"leaderboards\":[" + Descriptor1 + R"(,{"name":"lb","rankBy":{"stat":"s","aggregation":"MIN"},"start":"2026-01-01T00:00:00Z"}]})", false},
		{"rankBy not an object", &Reads<FLeaderboardsResult>,
			R"({"leaderboards":[{"name":"lb","rankBy":"MAX","start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"}]})", false},
		{"state without players", &Reads<FLeaderboardState>, "{\"spec\":" + Descriptor1 + "}", false},
		{"state with no players", &Reads<FLeaderboardState>, "{\"spec\":" + Descriptor1 + ",\"players\":[]}", true},
		{"state without its descriptor member", &Reads<FLeaderboardState>, R"({"players":[]})", false},
		{"player value integer", &Reads<FLeaderboardState>, "{\"spec\":" + Descriptor1 + R"(,"players":[{"playerId":"p","value":3}]})", true},
		{"player value text", &Reads<FLeaderboardState>, "{\"spec\":" + Descriptor1 + R"(,"players":[{"playerId":"p","value":"3"}]})", false},
		{"player without id", &Reads<FLeaderboardState>, "{\"spec\":" + Descriptor1 + R"(,"players":[{"value":1.5}]})", false},

		{"user", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{"chat":"GRANTED","voice":"pending"},"isMinor":true})", true},
		{"user permissions empty", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{},"isMinor":false})", true},
		{"user permission unknown", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{"chat":"ALLOWED"},"isMinor":true})", false},
		{"user permission number", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{"chat":0},"isMinor":true})", false},
		{"user permission null", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{"chat":null},"isMinor":true})", false},
		{"user permissions array", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":[],"isMinor":true})", false},
		{"user isMinor null", &Reads<FUserInfoResponse>, "{" + User1 + R"("permissions":{},"isMinor":null})", false},
		{"user without pvqUserId", &Reads<FUserInfoResponse>,
			R"({"qnvUserId":"u1","dateOfBirth":"2014-05-04T00:00:00Z","permissions":{},"isMinor":true})", false},
		{"age gate bare", &Reads<FConsentAgeForCountryResponse>, R"({"country":"US","consentAgeForCountry":13})", true},
		{"age gate nulls", &Reads<FConsentAgeForCountryResponse>, R"({"country":"US","consentAgeForCountry":13,"age":null,"isMinor":null})", true},
		{"age gate without consent age", &Reads<FConsentAgeForCountryResponse>, R"({"country":"US","age":12,"isMinor":true})", false},
		{"age gate age text", &Reads<FConsentAgeForCountryResponse>, R"({"country":"US","consentAgeForCountry":13,"age":"12"})", false},
		{"age gate empty body", &Reads<FConsentAgeForCountryResponse>, "", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Read(Case.Json), Case.bReads) << Case.Name;
	}
}

// Checks the values the service models hold after a read, including what stays from an earlier
// read of the same model.
TEST(BackendModelReaders, ServiceValues)
{
	FGetSummaryExtractedResult200 Summary;
	ASSERT_TRUE(Reads(R"({"friends":[)" + Friend1 + R"(,{"accountId":"f2","nickname":null,"created":"2026-01-01T00:00:00Z","favorite":false}],)"
			R"("incoming":[{"accountId":"i1","created":"2026-03-01T00:00:00Z"}],"blockList":[],)"
			R"("settings":{"privacy":{"receiveInvites":"friend_of_friend"}}})",
		Summary));
	ASSERT_EQ(Summary.Friends.Num(), 2);
	EXPECT_EQ(Utf8Of(Summary.Friends[0].Nickname.Get()), "Nick");
	// Dates are stored as ticks, so the expected value goes through FCalendarTime. The .678 of the
	// fixture is the seventh argument, which makes the check fail if milliseconds were dropped.
	EXPECT_EQ(Summary.Friends[0].Created, FCalendarTime(2026, 1, 2, 3, 4, 5, 678).GetTicks());
	EXPECT_TRUE(Summary.Friends[0].Favorite);
	EXPECT_FALSE(Summary.Friends[1].Nickname.HasValue());
	ASSERT_TRUE(Summary.Incoming.HasValue());
	EXPECT_EQ(Utf8Of(Summary.Incoming.Get()[0].AccountId), "i1");
	// "outgoing" is absent and "blockList" is an empty array. The first must stay unset and the
	// second be set with no entries, so a caller can tell "not sent" from "none".
	EXPECT_FALSE(Summary.Outgoing.HasValue());
	ASSERT_TRUE(Summary.BlockList.HasValue());
	EXPECT_EQ(Summary.BlockList.Get().Num(), 0);
	// The && keeps Settings.Get() from running when the settings are unset, and the assertion
	// stops the test before the nested Get calls that follow.
	ASSERT_TRUE(Summary.Settings.HasValue() && Summary.Settings.Get().Privacy.HasValue());
	EXPECT_EQ(Summary.Settings.Get().Privacy.Get().ReceiveInvites.Get(), EFriendReceiveInvites::FriendOfFriend);

	// With "settings":{} the settings themselves are set and only the privacy inside is not, so
	// callers have to test both levels.
	FGetSummaryExtractedResult200 Bare;
	ASSERT_TRUE(Reads(R"({"friends":[],"settings":{}})", Bare));
	EXPECT_FALSE(Bare.Incoming.HasValue() || Bare.Outgoing.HasValue() || Bare.BlockList.HasValue());
	ASSERT_TRUE(Bare.Settings.HasValue());
	EXPECT_FALSE(Bare.Settings.Get().Privacy.HasValue());

	// A document that fails leaves the model as it was.
	FGetSummaryExtractedResult200 Kept = Summary;
	// The failing document has an empty friends list ahead of the bad settings. Had the reader
	// stored members as it met them, Kept would now have 0 friends and not 2. The accounts model
	// behaves differently: a failed list there empties it.
	EXPECT_FALSE(Reads(R"({"friends":[],"settings":[]})", Kept));
	EXPECT_EQ(Kept.Friends.Num(), 2);

	FAccessLinksCollection Links;
	ASSERT_TRUE(Reads(R"({"files":[{"fullPath":"a/b/c","filePath":"c","getLink":{"url":"https://h/x","expiresAt":"2026-01-01T00:01:00.000Z"},)"
					  R"("metadata":{"hash":"h","lastModified":"2026-01-01T00:00:00Z","size":8589934592},"fileLocked":true}]})",
		Links));
	ASSERT_EQ(Links.Files.Num(), 1);
	EXPECT_EQ(Links.Files[0].GetLink.Get().ExpiresAt, FCalendarTime(2026, 1, 1, 0, 1).GetTicks());
	EXPECT_FALSE(Links.Files[0].PutLink.HasValue());
	// The size 8589934592 is 2 to the 33rd; cut to 32 bits it would be 0, so this holds the member
	// to a wider type.
	EXPECT_EQ(Links.Files[0].Metadata.Get().Size, 8589934592LL);
	EXPECT_TRUE(Links.Files[0].FileLocked);
	EXPECT_FALSE(Links.Throttling.HasValue());

	// The JSON member is called "spec" while the model calls it Descriptor, so a search for the
	// one name won't find the other.
	FLeaderboardState State;
	ASSERT_TRUE(Reads(R"({"spec":{"name":"lb","rankBy":{"stat":"s","aggregation":"latest"},"start":"2026-01-01T00:00:00Z",)"
					  R"("end":"2026-02-01T00:00:00Z"},"players":[{"playerId":"p1","value":2.5},{"playerId":"p2","value":true}]})",
		State));
	EXPECT_EQ(State.Descriptor.RankBy.Aggregation, ELeaderboardAggregation::Latest);
	ASSERT_EQ(State.Players.Num(), 2);
	// 2.5 has an exact binary form, so comparing for equality is sound here; a value such as 0.1
	// would depend on how the parser rounds.
	EXPECT_EQ(State.Players[0].Value, 2.5);
	// A boolean reads as a number, as every typed read of the core takes it.
	EXPECT_EQ(State.Players[1].Value, 1.0);

	FUserInfoResponse User;
	ASSERT_TRUE(Reads("{" + User1 + R"("permissions":{"Chat":"granted","voice":"Rejected","LINKS":"PENDING"},"isMinor":true})", User));
	EXPECT_EQ(User.DateOfBirth, FCalendarTime(2014, 5, 4).GetTicks());
	// In member order, the words read ignoring case.
	ASSERT_EQ(User.Permissions.Num(), 3);
	// The keys keep the document's spelling, "Chat" and "LINKS" included; only the status words
	// are matched without regard to case.
	EXPECT_EQ(Utf8Of(User.Permissions[0].Key), "Chat");
	EXPECT_EQ(User.Permissions[0].Status, EPermissionEnum::Granted);
	EXPECT_EQ(Utf8Of(User.Permissions[1].Key), "voice");
	EXPECT_EQ(User.Permissions[1].Status, EPermissionEnum::Rejected);
	EXPECT_EQ(Utf8Of(User.Permissions[2].Key), "LINKS");
	EXPECT_EQ(User.Permissions[2].Status, EPermissionEnum::Pending);
	// Reads a second document into the same model. The result must hold just these four keys, so
	// the permissions are replaced and not added to the three from before. Their order is neither
	// alphabetical nor reversed, so a sorted or hashed container in the reader would show up.
	ASSERT_TRUE(Reads("{" + User1 + R"("permissions":{"zeta":"granted","alpha":"granted","mid":"pending","beta":"rejected"},"isMinor":true})", User));
	std::string Order;
	for (const FPermissionModel& Permission : User.Permissions)
	{
		Order += Utf8Of(Permission.Key) + " ";
	}
	EXPECT_EQ(Order, "zeta alpha mid beta ");

	// The same model is read twice on purpose. The second document has no "age" or "isMinor", and
	// both must end up unset; an age of 12 left over from the first read would be wrongly tied to
	// the second answer.
	FConsentAgeForCountryResponse Gate;
	ASSERT_TRUE(Reads(R"({"country":"DE","consentAgeForCountry":16,"age":12,"isMinor":true})", Gate));
	EXPECT_EQ(Gate.Age.Get(), 12);
	EXPECT_TRUE(Gate.IsMinor.Get());
	ASSERT_TRUE(Reads(R"({"country":"DE","consentAgeForCountry":16})", Gate));
	EXPECT_FALSE(Gate.Age.HasValue() || Gate.IsMinor.HasValue());
}

// Checks the number-to-text functions at a valid value and at one without a text, and the matching
// parsers.
TEST(BackendModelReaders, ServiceEnumerationTexts)
{
	// The value 2 is the last one with a text and 3 already gives an empty one. The aggregation
	// texts end one later, with 3 valid and 4 empty, so each function has to keep to its own
	// range.
	EXPECT_EQ(Utf8Of(FString(FriendReceiveInvitesText(2))), "FRIEND_OF_FRIEND");
	EXPECT_EQ(Utf8Of(FString(FriendReceiveInvitesText(3))), "");
	EXPECT_EQ(Utf8Of(FString(LeaderboardAggregationText(3))), "LATEST");
	EXPECT_EQ(Utf8Of(FString(LeaderboardAggregationText(4))), "");
	EXPECT_EQ(Utf8Of(FString(PermissionText(1))), "REJECTED");
	EXPECT_EQ(Utf8Of(FString(PermissionText(3))), "");
	// Starts as All so that the result None can only come from the parser. The mixed spelling
	// "nOnE" matches, while "NONE " with its trailing space does not.
	EFriendReceiveInvites Receive = EFriendReceiveInvites::All;
	EXPECT_TRUE(ParseFriendReceiveInvites(FString(u"nOnE"), Receive));
	EXPECT_EQ(Receive, EFriendReceiveInvites::None);
	EXPECT_FALSE(ParseFriendReceiveInvites(FString(u"NONE "), Receive));
	ELeaderboardAggregation Aggregation = ELeaderboardAggregation::Min;
	// An empty text is a failure and not a default aggregation, so callers have to look at the
	// returned flag before they use the value.
	EXPECT_FALSE(ParseLeaderboardAggregation(FString(), Aggregation));
	EPermissionEnum Permission = EPermissionEnum::Granted;
	EXPECT_TRUE(ParsePermission(FString(u"pending"), Permission));
	EXPECT_EQ(Permission, EPermissionEnum::Pending);
}
} // namespace

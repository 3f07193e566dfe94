// The response models' readers over small JSON fixtures: which documents read and which fail.
#include "Backend/OAuthOperations.h"
#include "Backend/QNVAuthOperations.h"
#include "ModelReaderTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::QNVAuth::Schema;

namespace
{
using ModelReaderTestSupport::Reads;

const std::string Token = R"("access_token":"t","token_type":"bearer","expires_at":"2026-12-01T10:00:00.000Z","expires_in":3600,)"
						  R"("organization_id":"o","product_id":"p")";

const std::string Grant = R"("access_token":"a","token_type":"bearer","expires_in":7200,"expires_at":"2026-12-01T10:00:00.000Z",)"
						  R"("client_id":"c","application_id":"app")";
const std::string Info = R"("token_type":"bearer","expires_in":60,"expires_at":"2026-12-01T10:00:00Z","account_id":"acc","client_id":"c",)"
						 R"("application_id":"app")";
const std::string Device = R"("device_code":"d","user_code":"u","verification_uri":"https://v","verification_uri_complete":"https://v?c=u",)"
						   R"("expires_in":600,"client_id":"c")";

using namespace OAuth::Schema;

struct FCase
{
	const char* Name;
	bool (*Read)(const std::string&);
	std::string Json;
	bool bReads;
};

TEST(BackendModelReaders, Table)
{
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
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Read(Case.Json), Case.bReads) << Case.Name;
	}
}

TEST(BackendModelReaders, ValuesAndRepeatedNames)
{
	FSearchResults Search;
	ASSERT_TRUE(Reads(R"({"identityProviderId":"STEAM","ids":{"Acc":"first","acc":"second","other":"o"}})", Search));
	EXPECT_EQ(Search.IdentityProviderId, EIdentityProvider::Steam);
	const FString* Value = Search.Ids.Find(FString(u"ACC"));
	ASSERT_NE(Value, nullptr);
	EXPECT_EQ(Utf8Of(*Value), "second");

	FQnvTokenResponse Token;
	// Of two members whose names differ only in case, the later one is read.
	ASSERT_TRUE(Reads(R"({"access_token":"old","ACCESS_TOKEN":"new","token_type":"b","expires_at":"2026-12-01T10:00:00.500Z",)"
					  R"("expires_in":true,"organization_id":"o","product_id":"p"})",
		Token));
	EXPECT_EQ(Utf8Of(Token.AccessToken), "new");
	EXPECT_EQ(Token.ExpiresIn, 1);

	OAuth::Schema::FAccountsResponse Accounts;
	ASSERT_TRUE(Reads(R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"Nintendo","displayName":"n"}]}])", Accounts));
	ASSERT_EQ(Accounts.Accounts.Num(), 1);
	ASSERT_TRUE(Accounts.Accounts[0].LinkedAccounts.HasValue());
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[0].IdentityProviderId, OAuth::Schema::EOAuthIdentityProvider::Nintendo);
	EXPECT_FALSE(Accounts.Accounts[0].LinkedAccounts.Get()[0].AccountId.HasValue());
}

TEST(BackendModelReaders, OAuthValues)
{
	FOAuthTokenFields Grant;
	ASSERT_TRUE(Reads(R"({"access_token":"a","token_type":"bearer","expires_in":true,"expires_at":"2026-12-01T10:00:01.500Z","client_id":"c",)"
					  R"("application_id":"app","refresh_expires_in":2.0000000001,"merged_accounts":[]})",
		Grant));
	EXPECT_EQ(Grant.ExpiresIn, 1);
	EXPECT_FALSE(Grant.RefreshToken.HasValue());
	ASSERT_TRUE(Grant.RefreshExpiresIn.HasValue());
	EXPECT_EQ(Grant.RefreshExpiresIn.Get(), 2);
	EXPECT_FALSE(Grant.RefreshExpiresAt.HasValue());
	ASSERT_TRUE(Grant.MergedAccounts.HasValue());
	EXPECT_EQ(Grant.MergedAccounts.Get().Num(), 0);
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
	ASSERT_TRUE(Reads(R"({"active":0,"token_type":"bearer","expires_in":60,"expires_at":"2026-12-01T10:00:00Z","account_id":"acc",)"
					  R"("client_id":"c","application_id":"app"})",
		Info));
	EXPECT_FALSE(Info.bActive);

	FAccountsResponse Accounts;
	ASSERT_TRUE(Reads(R"([{"accountId":"a","linkedAccounts":[{"identityProviderId":"STEAM"},{"identityProviderId":"xBL"}]}])", Accounts));
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[0].IdentityProviderId, EOAuthIdentityProvider::Steam);
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[1].IdentityProviderId, EOAuthIdentityProvider::Xbl);
	// A failed read leaves no partial list behind.
	FAccountsResponse Failed;
	EXPECT_FALSE(Reads(R"([{"accountId":"a"},{"accountId":"b","linkedAccounts":[{"identityProviderId":"myspace"}]}])", Failed));
	EXPECT_EQ(Failed.Accounts.Num(), 0);
}

TEST(BackendModelReaders, EnumerationTexts)
{
	struct FText
	{
		const TCHAR* Got;
		const char* Expected;
	};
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
	EOAuthIdentityProvider Provider = EOAuthIdentityProvider::Psn;
	EXPECT_TRUE(ParseIdentityProvider(FString(u"NINTENDO"), Provider));
	EXPECT_EQ(Provider, EOAuthIdentityProvider::Nintendo);
	EXPECT_FALSE(ParseIdentityProvider(FString(u"steam "), Provider));
	EXPECT_FALSE(ParseIdentityProvider(FString(), Provider));

	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(12))), "steam");
	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(15))), "");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(20))), "psn_id_token");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(21))), "");
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"a b+c"), TMaybe<FString>())), "token=a+b%2Bc");
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"t"), TMaybe<FString>(FString(u"access_token")))), "token=t&token_type_hint=access_token");
}
} // namespace

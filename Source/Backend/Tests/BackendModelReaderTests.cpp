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
	EXPECT_EQ(Accounts.Accounts[0].LinkedAccounts.Get()[0].IdentityProviderId, OAuth::Schema::EExternalAccountType::Nintendo);
	EXPECT_FALSE(Accounts.Accounts[0].LinkedAccounts.Get()[0].AccountId.HasValue());
}

TEST(BackendModelReaders, EnumerationTexts)
{
	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(12))), "steam");
	EXPECT_EQ(Utf8Of(FString(IdentityProviderText(15))), "");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(20))), "psn_id_token");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(21))), "");
	EXPECT_EQ(Utf8Of(FString(OAuth::Schema::ExternalAccountTypeText(3))), "steam");
	EXPECT_EQ(Utf8Of(FString(OAuth::Schema::ExternalAccountTypeText(4))), "");
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"a b+c"), TMaybe<FString>())), "token=a+b%2Bc");
	EXPECT_EQ(Utf8Of(BuildOAuthTokenForm(FString(u"t"), TMaybe<FString>(FString(u"access_token")))), "token=t&token_type_hint=access_token");
}
} // namespace

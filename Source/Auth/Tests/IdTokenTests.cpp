// ID tokens without a backend: the claims a verification reads, the key-set answer kept by the key
// cache, and QNV_Auth_VerifyIdToken on a platform whose key cache the test fills (its refusals with
// their lines and usage counts, the issuer rule, the expiry against the cache's clock to the tick).
#include "AuthTestSupport.h"
#include "IdTokenTasks.h"
#include "JsonWebTokenTestSupport.h"

#include "CapturedLogLines.h"
#include "Misc/CalendarTime.h"
#include "Platform/ApiUsageMetric.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AuthTest;
using namespace Zelk::Farlink;

namespace
{
// An unsigned token of the payload (the claim reading never looks at the signature).
FJsonWebToken UnsignedToken(const std::string& PayloadJson)
{
	// The text ends in a dot with nothing after it: a token needs three parts, and here the
	// signature part is empty.
	const std::string Text = Base64UrlOf(R"({"alg":"RS256","kid":"k"})") + "." + Base64UrlOf(PayloadJson) + ".";
	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringOf(Text));
	EXPECT_TRUE(Token.HasValue()) << PayloadJson;
	return Token.Get();
}

// Keeps an unset value apart from one set to an empty string, which would look alike if both
// printed as nothing.
std::string Text(const TMaybe<FString>& Value)
{
	return Value.HasValue() ? Utf8Of(Value.Get()) : "<unset>";
}

// The claims that must be present, without the braces so that a test can append its own. The
// compact form without spaces matters, because EachRequiredClaimMustBeAString searches this text
// for name, colon and quote.
constexpr const char* Required = R"("sub":"acc","appid":"app","aud":"client","pfpid":"prod","pfsid":"sand","pfdid":"dep")";

// The account type is matched without regard to letter case, and an unknown or missing type does
// not make the claims invalid.
TEST(IdTokenClaims, ExternalAccountTypesAndOptionalClaims)
{
	struct FCase
	{
		const char* Name;
		std::string Extra;
		// -1 stands for an unset type, since the real values here are positive.
		int32 Type;
		const char* ExternalId;
	};
	// The external id depends on the type: "xbl" without "eaid" still has its type, but an "eaid"
	// beside an unknown, missing or non-string "eat" is not taken over.
	const FCase Cases[] = {
		{"steam in capitals", R"("eat":"STEAM","eaid":"s1","eadn":"Steamer","pltfm":"PC")", 1, "s1"},
		{"psn", R"("eat":"Psn","eaid":"p1")", 2, "p1"},
		{"xbl", R"("eat":"xbl")", 3, "<unset>"},
		{"nintendo", R"("eat":"NINTENDO","eaid":"n1")", 6, "n1"},
		{"unknown type", R"("eat":"epic","eaid":"e1")", -1, "<unset>"},
		{"no eat", R"("eaid":"e1")", -1, "<unset>"},
		{"eat not a string", R"("eat":1,"eaid":"e1")", -1, "<unset>"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FIdTokenClaims Claims = ReadIdTokenClaims(UnsignedToken(std::string("{") + Required + "," + Case.Extra + "}"));
		EXPECT_TRUE(Claims.bClaimsPresent);
		EXPECT_EQ(Claims.ExternalAccountIdType.HasValue() ? Claims.ExternalAccountIdType.Get() : -1, Case.Type);
		EXPECT_EQ(Text(Claims.ExternalAccountId), Case.ExternalId);
	}
	// There is no "eaid" here, and the external display name and platform must be read all the
	// same.
	const FIdTokenClaims Full = ReadIdTokenClaims(UnsignedToken(std::string("{") + Required + R"(,"eat":"steam","eadn":"S","pltfm":"PC","dn":"Name"})"));
	EXPECT_EQ(Text(Full.ExternalAccountDisplayName), "S");
	EXPECT_EQ(Text(Full.ExternalPlatform), "PC");
	EXPECT_EQ(Utf8Of(Full.DisplayName), "Name");
	// The subject stays text: nothing of an unverified token is interned.
	EXPECT_EQ(Utf8Of(Full.Subject), "acc");
	// The five values differ from one another, so joining them in a fixed order also reveals two
	// claims that were swapped.
	EXPECT_EQ(Utf8Of(Full.ApplicationId) + Utf8Of(Full.ClientId) + Utf8Of(Full.ProductId) + Utf8Of(Full.SandboxId) + Utf8Of(Full.DeploymentId),
		"appclientprodsanddep");
	// An absent "dn" gives an empty text, not an unset one, as the display name is a plain string.
	EXPECT_EQ(Utf8Of(ReadIdTokenClaims(UnsignedToken(std::string("{") + Required + "}")).DisplayName), "");
}

// Damages one claim at a time, first its name and then its type, and leaves the other five intact.
// A missing claim and one of the wrong type must give the same answer.
TEST(IdTokenClaims, EachRequiredClaimMustBeAString)
{
	for (const char* Name : {"sub", "appid", "aud", "pfpid", "pfsid", "pfdid"})
	{
		SCOPED_TRACE(Name);
		std::string Payload = std::string("{") + Required + "}";
		// Name, colon and opening quote together, for example "sub":" with its quotes, so that At
		// is the claim's first quote and the value starts right after the match.
		const std::string Member = std::string("\"") + Name + "\":\"";
		const size_t At = Payload.find(Member);
		const size_t End = Payload.find('"', At + Member.size());
		// Puts an x after the name's opening quote: "sub" becomes "xsub", so the payload stays
		// valid JSON but lacks the claim.
		EXPECT_FALSE(ReadIdTokenClaims(UnsignedToken(Payload.substr(0, At) + "\"x" + Payload.substr(At + 1))).bClaimsPresent);
		// Cuts just before the value's opening quote and resumes after its closing one, which
		// turns "acc" into the array ["a"]. JWT allows an array for "aud", yet the reader accepts
		// only a string there too.
		EXPECT_FALSE(ReadIdTokenClaims(UnsignedToken(Payload.substr(0, At + Member.size() - 1) + "[\"a\"]" + Payload.substr(End + 1)))
				.bClaimsPresent);
	}
}

// With bUse false the optional member stays unset instead of holding an empty text, which is a
// different answer from the backend.
QNVAuth::Schema::FJsonWebKey Key(const char16_t* Kty, const char16_t* E, const char16_t* Kid, const char16_t* N, bool bUse)
{
	QNVAuth::Schema::FJsonWebKey Out;
	Out.Kty = FString(Kty);
	Out.E = FString(E);
	Out.Kid = FString(Kid);
	Out.N = FString(N);
	if (bUse)
	{
		Out.Use = FString(u"sig");
	}
	return Out;
}

// Four of the six keys are unusable and must be dropped one by one, without losing the rest of the
// set. The kept keys stay in the order of the answer.
TEST(JsonWebKeySet, KeysWithoutIdOrDataAreSkippedWithTheirWarning)
{
	FCapturedLogLines Log;
	OAuth::Schema::FOAuthPublicKeys Answer;
	Answer.Keys.Add(Key(u"RSA", u"AQAB", u"", u"nn", true));
	Answer.Keys.Add(Key(u"RSA", u"AQAB", u"no-n", u"", true));
	Answer.Keys.Add(Key(u"", u"AQAB", u"no-kty", u"nn", true));
	Answer.Keys.Add(Key(u"RSA", u"", u"no-e", u"nn", true));
	// "nn" is no real modulus: reading the set asks only that the member is not empty.
	Answer.Keys.Add(Key(u"RSA", u"AQAB", u"good", u"nn", true));
	// A key without "use" is accepted, and the member stays unset in the cache.
	Answer.Keys.Add(Key(u"RSA", u"AQAB", u"plain", u"mm", false));
	const FJsonWebKeyCache Set = ReadJsonWebKeySet(Answer, FString(u"Tue, 14 Nov 2023 22:13:20 GMT"));
	ASSERT_EQ(Set.Keys.Num(), 2);
	EXPECT_EQ(Utf8Of(Set.Keys[0].Kid), "good");
	EXPECT_EQ(Text(Set.Keys[0].Use), "sig");
	EXPECT_EQ(Utf8Of(Set.Keys[1].N), "mm");
	EXPECT_EQ(Text(Set.Keys[1].Use), "<unset>");
	// The date of the answer becomes the cache's clock, against which a token's expiry is judged
	// later.
	EXPECT_EQ(Set.ServerTime, FCalendarTime(2023, 11, 14, 22, 13, 20, 0).GetTicks());
	// The whole list is compared, so the two good keys must not log anything. The key without an
	// id has a line of its own because the other line names the key by its id.
	EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
							   "LogQNVAuth: Warning: FAuthFetchPublicKeysTask received a jwk with an empty kid",
							   "LogQNVAuth: Warning: FAuthFetchPublicKeysTask received a jwk with invalid data for kid: no-n",
							   "LogQNVAuth: Warning: FAuthFetchPublicKeysTask received a jwk with invalid data for kid: no-kty",
							   "LogQNVAuth: Warning: FAuthFetchPublicKeysTask received a jwk with invalid data for kid: no-e",
						   }));
}

// Without a usable date the cache still needs a clock, so the device's time steps in, with a
// different warning for a missing date and for an unreadable one. The empty key set shows that the
// time does not depend on there being keys.
TEST(JsonWebKeySet, AMissingOrUnreadableDateGivesTheDevicesTime)
{
	const struct
	{
		TMaybe<FString> Date;
		const char* Warning;
	} Cases[] = {
		{TMaybe<FString>(), "LogQNVAuth: Warning: JWKS endpoint did not return server date, using local system time"},
		{FString(u"yesterday"), "LogQNVAuth: Warning: Failed to parse response UTC time, using local system time"},
	};
	for (const auto& Case : Cases)
	{
		FCapturedLogLines Log;
		// Read before and again after the call: the time chosen inside must lie between the two,
		// which avoids comparing with one exact moment.
		const int64 Before = FCalendarTime::UtcNow().GetTicks();
		const FJsonWebKeyCache Set = ReadJsonWebKeySet(OAuth::Schema::FOAuthPublicKeys(), Case.Date);
		EXPECT_GE(Set.ServerTime, Before);
		EXPECT_LE(Set.ServerTime, FCalendarTime::UtcNow().GetTicks());
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{Case.Warning});
	}
}

struct FVerifyResult
{
	std::vector<QNV_EResult> Results;
	std::string ProductId = "<none>";
};

// A plain function, as the C interface takes no capturing lambda. ClientData is the address of the
// caller's FVerifyResult, which has to exist until the answer has arrived.
void QNV_CALL OnVerify(const QNV_Auth_VerifyIdTokenCallbackInfo* Info)
{
	FVerifyResult& Result = *static_cast<FVerifyResult*>(Info->ClientData);
	Result.Results.push_back(Info->ResultCode);
	Result.ProductId = Info->ProductId ? Info->ProductId : "<null>";
}

// A platform whose key cache holds one test key, and tokens that key signed.
class VerifyIdToken : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Platform.Platform);
		// Asked from the platform instead of being written out, so the tokens follow the
		// configured address. An empty issuer would make the issuer cases meaningless, hence the
		// ASSERT.
		Issuer = Utf8Of(Platform.Platform->GetBaseURL(FString(u"OAuth"), FString()));
		ASSERT_FALSE(Issuer.empty());
		ProductId = Utf8Of(Platform.Platform->GetProductId());
		FJsonWebKeyCache Cache;
		FCachedJsonWebKey Key;
		Key.E = FStringOf(ExponentOf(SigningKey.get()));
		// The default token header says "KEY-1", so the tests that expect success also show that
		// key ids match in either letter case.
		Key.Kid = FString(u"key-1");
		Key.Kty = FString(u"RSA");
		Key.N = FStringOf(ModulusOf(SigningKey.get()));
		Cache.Keys.Add(Key);
		// Fixing the cache's clock makes the expiry independent of the day on which the test runs.
		Cache.ServerTime = ServerTime;
		// With the keys already in place the verification can find its key without a backend.
		Platform.Auth().SetJsonWebKeys(Cache);
	}

	// Claims is pasted in before the closing brace, so it must be empty or begin with a comma, as
	// the text from Times does. The default claims satisfy the checks that are not under test, so
	// a case has to change only what it is about.
	std::string Token(const std::string& Claims, const std::string& Header = R"({"alg":"RS256","typ":"JWT","kid":"KEY-1"})") const
	{
		return SignedToken(SigningKey.get(), Header,
			"{\"iss\":\"" + Issuer + "\",\"sub\":\"subject-1\",\"appid\":\"app\",\"aud\":\"client\",\"pfpid\":\"" + ProductId
				+ "\",\"pfsid\":\"sand\",\"pfdid\":\"dep\"" + Claims + "}");
	}
	// Both times are written as JSON numbers in seconds since the Unix epoch. There is no check of
	// their order, which lets a test build an expiry that is not after the issue time.
	std::string Times(long long IssuedAt, long long Expires) const
	{
		return ",\"iat\":" + std::to_string(IssuedAt) + ",\"exp\":" + std::to_string(Expires);
	}

	// Expects no answer before the function returns, then ticks so that it can arrive. The options
	// and the result are handed over by address, and both stay alive over the two ticks.
	FVerifyResult Verify(const QNV_Auth_VerifyIdTokenOptions& Options)
	{
		FVerifyResult Result;
		QNV_Auth_VerifyIdToken(Platform.Handle(), &Options, &Result, &OnVerify);
		EXPECT_TRUE(Result.Results.empty()) << "answered inside the call";
		Platform.Tick();
		Platform.Tick();
		return Result;
	}
	// Without an account given, the id is the same "subject-1" that Token writes as "sub". IdToken
	// points into Jwt, which lives until this function returns.
	FVerifyResult Verify(const std::string& Jwt, QNV_ZelkAccountId Account = nullptr)
	{
		const QNV_Auth_IdToken IdToken{QNV_AUTH_IDTOKEN_API_LATEST, Account ? Account : AccountId(u"subject-1"), Jwt.c_str()};
		return Verify(QNV_Auth_VerifyIdTokenOptions{QNV_AUTH_VERIFYIDTOKEN_API_LATEST, &IdToken});
	}
	// Returns 0 when there is no metric yet, so a test can read a count before the first call has
	// been counted. The counts grow over the life of the platform, which is new for each test.
	uint64 Usage(EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform.Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Auth) : nullptr;
		return Metric ? Metric->Count(FString(u"AuthClient"), FString(u"QNV_Auth_VerifyIdToken"), Kind) : 0u;
	}

	static constexpr long long Now = 1700000000;
	// One half second past Now.
	const int64 ServerTime = FCalendarTime::UnixEpoch.GetTicks() + Now * FCalendarTime::TicksPerSecond + FCalendarTime::TicksPerSecond / 2;
	// The OAuth service's address, which the issuer must begin with.
	PlatformTest::FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
										   u"[AccountsZelkId]\nBaseUrl=\"https://accounts.invalid/zelk\"\n"
										   u"[DEVERE]\nShutdownTimeoutSec=0.05\n"};
	// Declared after Config, so the test configuration is in place when the platform is created
	// and remains until it has been released.
	FAuthPlatform Platform;
	// Made anew for each test; SetUp puts its public half into the cache and Token signs with the
	// private one.
	FTestKey SigningKey = MakeRsaKey();
	std::string Issuer;
	std::string ProductId;
};

// The cases follow the order of the checks: options version, missing token, token version,
// account, text. These are mistakes of the caller, so they count as invalid usage and not as
// failed verifications.
TEST_F(VerifyIdToken, ParameterRefusalsAreErrorsCountedAsInvalidUsage)
{
	FCapturedLogLines Log;
	const std::string Good = Token(Times(Now - 10, Now + 60));
	const QNV_Auth_IdToken BadVersion{2, AccountId(u"subject-1"), Good.c_str()};
	// A made-up pointer, not one that AccountId returned. The answer must be QNV_InvalidUser, with
	// the text beside it being a good token.
	const QNV_Auth_IdToken Unregistered{1, reinterpret_cast<QNV_ZelkAccountId>(0x1234), Good.c_str()};
	const QNV_Auth_IdToken NoText{1, AccountId(u"subject-1"), nullptr};
	const QNV_Auth_IdToken EmptyText{1, AccountId(u"subject-1"), ""};
	const struct
	{
		QNV_Auth_VerifyIdTokenOptions Options;
		QNV_EResult Expected;
		const char* Line;
	} Cases[] = {
		{{2, &BadVersion}, QNV_IncompatibleVersion,
			"LogQNVAuth: Error: Incompatible QNV_Auth_VerifyIdToken version specified (2), expected range (1 to 1)"},
		{{1, nullptr}, QNV_InvalidParameters,
			"LogQNVAuth: Error: Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: property cannot be null"},
		{{1, &BadVersion}, QNV_IncompatibleVersion,
			"LogQNVAuth: Error: Incompatible QNV_Auth_VerifyIdToken version specified (2), expected range (1 to 1)"},
		{{1, &Unregistered}, QNV_InvalidUser,
			"LogQNVAuth: Error: Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: IdToken property AccountId is invalid"},
		{{1, &NoText}, QNV_InvalidParameters,
			"LogQNVAuth: Error: Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: IdToken property JsonWebToken is invalid"},
		{{1, &EmptyText}, QNV_InvalidParameters,
			"LogQNVAuth: Error: Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: IdToken property JsonWebToken is invalid"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Line);
		const FVerifyResult Result = Verify(Case.Options);
		EXPECT_EQ(Result.Results, std::vector<QNV_EResult>{Case.Expected});
		EXPECT_EQ(Result.ProductId, "<null>");
		EXPECT_TRUE(Log.Contains(Case.Line));
	}
	// One count per case, six in all, and none of them booked as a failure as well.
	EXPECT_EQ(Usage(EApiUsageKind::InvalidUsage), 6u);
	EXPECT_EQ(Usage(EApiUsageKind::Failure), 0u);
}

// Here the call itself is correct and the token is at fault, so the result is
// QNV_Auth_InvalidToken, with a warning in place of an error, counted as a failure. The header
// cases are properly signed, which leaves the header as the only reason to refuse.
TEST_F(VerifyIdToken, TokenRefusalsAreWarnings)
{
	FCapturedLogLines Log;
	// Issued before the cache's clock and expiring after it, so the times cannot be the reason in
	// the header cases.
	const std::string Valid = Times(Now - 10, Now + 60);
	const struct
	{
		const char* Name;
		std::string Jwt;
		const char* Warning;
		EApiUsageKind Kind;
	} Cases[] = {
		{"not a token", "a.b", "VerifyIdToken: Failed because json web token could not be created", EApiUsageKind::Failure},
		{"alg None", Token(Valid, R"({"alg":"None","kid":"key-1"})"), "VerifyIdToken: Failed because algorithm is not found or invalid",
			EApiUsageKind::Failure},
		{"alg empty", Token(Valid, R"({"alg":"","kid":"key-1"})"), "VerifyIdToken: Failed because algorithm is not found or invalid",
			EApiUsageKind::Failure},
		{"no alg", Token(Valid, R"({"kid":"key-1"})"), "VerifyIdToken: Failed because algorithm is not found or invalid", EApiUsageKind::Failure},
		{"no kid", Token(Valid, R"({"alg":"RS256"})"), "VerifyIdToken: Failed because key id is not found", EApiUsageKind::Failure},
		{"PS256", Token(Valid, R"({"alg":"PS256","kid":"key-1"})"), "VerifyIdToken: Failed because algorithm is not found or invalid",
			EApiUsageKind::Failure},
		// Algorithm names are case-sensitive: "rs256" is no name of RS256.
		{"alg rs256", Token(Valid, R"({"alg":"rs256","kid":"key-1"})"), "VerifyIdToken: Failed because algorithm is not found or invalid",
			EApiUsageKind::Failure},
		{"exp not after iat", Token(Times(Now + 60, Now + 60)),
			"VerifyIdToken: Failed because issued at or expiration are not found or invalid", EApiUsageKind::Failure},
		{"no iat", Token(",\"exp\":" + std::to_string(Now + 60)),
			"VerifyIdToken: Failed because issued at or expiration are not found or invalid", EApiUsageKind::Failure},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The cases share one platform and its counts add up, so each case compares with the count
		// just before it. This also catches a refusal that is counted twice.
		const uint64 Before = Usage(Case.Kind);
		EXPECT_EQ(Verify(Case.Jwt).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		EXPECT_TRUE(Log.Contains(std::string("LogQNVAuth: Warning: ") + Case.Warning));
		EXPECT_EQ(Usage(Case.Kind), Before + 1);
	}
	// No line holds a signature.
	const std::string Jwt = Token(Valid);
	EXPECT_FALSE(Log.HasLineContaining(Jwt.substr(Jwt.rfind('.') + 1)));
}

// The issuer is the OAuth base URL or a path under it: a text that merely starts with the base URL
// names another port or host.
TEST_F(VerifyIdToken, TheIssuerIsTheBaseUrlOrAPathUnderItInAnyLetterCase)
{
	std::string Upper = Issuer;
	for (char& Unit : Upper)
	{
		// toupper is undefined for a negative argument, which a plain char may be; the cast to
		// unsigned char prevents that.
		Unit = static_cast<char>(std::toupper(static_cast<unsigned char>(Unit)));
	}
	// After the base URL only the end of the text or a slash may follow. The shortened text does
	// not reach the full base, and the one with another host in front contains it in the wrong
	// place. With "@" what stands before it becomes user information and the host is the part
	// after it. "?/" shows that a slash further on is not enough.
	const struct
	{
		std::string Issuer;
		QNV_EResult Expected;
	} Cases[] = {
		{Issuer, QNV_Success},
		{Issuer + "/oauth/v2", QNV_Success},
		{Upper, QNV_Success},
		{Issuer.substr(0, Issuer.size() - 1), QNV_Auth_InvalidToken},
		{"https://elsewhere.invalid/" + Issuer, QNV_Auth_InvalidToken},
		{Issuer + "0", QNV_Auth_InvalidToken},
		{Issuer + ".elsewhere.invalid", QNV_Auth_InvalidToken},
		{Issuer + "@elsewhere.invalid", QNV_Auth_InvalidToken},
		{Issuer + "?/", QNV_Auth_InvalidToken},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Issuer);
		// Signed here directly because Token writes the platform's own issuer. The key, the
		// subject and the times are good, so the issuer alone decides the result.
		const std::string Jwt = SignedToken(SigningKey.get(), R"({"alg":"RS256","kid":"key-1"})",
			"{\"iss\":\"" + Case.Issuer + "\",\"sub\":\"subject-1\",\"appid\":\"a\",\"aud\":\"c\",\"pfpid\":\"" + ProductId
				+ "\",\"pfsid\":\"s\",\"pfdid\":\"d\"" + Times(Now - 10, Now + 60) + "}");
		EXPECT_EQ(Verify(Jwt).Results, std::vector<QNV_EResult>{Case.Expected});
	}
}

// The key cache's clock is half a second past Now: an expiry at Now is already earlier.
TEST_F(VerifyIdToken, ExpiryIsJudgedAgainstTheKeyCachesClock)
{
	FCapturedLogLines Log;
	// The clock stands at Now + 0.5, so Now + 1 is still half a second ahead.
	EXPECT_EQ(Verify(Token(Times(Now - 10, Now + 1))).Results, std::vector<QNV_EResult>{QNV_Success});
	EXPECT_EQ(Verify(Token(Times(Now - 10, Now))).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
	// Both numbers are printed in whole seconds, so they look equal although the comparison in
	// ticks found the expiry half a second earlier.
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: VerifyIdToken: Token has expired. TimeNow: 1700000000 TimeExpires: 1700000000"));
	// A fractional "exp" is cut to whole seconds; a huge one is a far date, not an overflow.
	EXPECT_EQ(Verify(Token(",\"iat\":1,\"exp\":" + std::to_string(Now) + ".9")).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
	// 1e300 does not fit a 64-bit integer; an unguarded conversion could give a date in the past
	// and refuse the token.
	EXPECT_EQ(Verify(Token(",\"iat\":1,\"exp\":1e300")).Results, std::vector<QNV_EResult>{QNV_Success});
	// The same at the lower end: as written, the expiry is later than the issue time, but both lie
	// far below the integer range. They must not turn into a future date.
	EXPECT_EQ(Verify(Token(",\"iat\":-1e300,\"exp\":-1e299")).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
	// A success is counted as one.
	EXPECT_EQ(Usage(EApiUsageKind::Success), 2u);
}
} // namespace

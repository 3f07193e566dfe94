// Connect ID tokens against the emulator through the C interface: the copy of a login's token, its
// verification with the key set fetched once per unknown key id, each refusal with its Warning and
// usage outcome, the key set's clock and its missing or unusable parts, and a log at its most
// verbose that never holds a token.
#include "ConnectEmulatorSupport.h"

#include <ctime>

using namespace ConnectEmulatorSupport;

namespace
{
constexpr const char* KeySetPath = "/auth/v1/oauth/jwks";

struct FVerified
{
	int32 Finals = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId User = nullptr;
	bool bAccountInfo = false;
	int32 AccountType = -1;
	std::string AccountId, Platform, DeviceType, ClientId, ProductId, SandboxId, DeploymentId;
};

std::string TextOrNull(const char* Text)
{
	return Text ? std::string(Text) : std::string("<null>");
}

FVerified Verify(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Token)
{
	const QNV_Connect_IdToken IdToken{QNV_CONNECT_IDTOKEN_API_LATEST, User, Token.c_str()};
	const QNV_Connect_VerifyIdTokenOptions Options{QNV_CONNECT_VERIFYIDTOKEN_API_LATEST, &IdToken};
	FVerified Seen;
	QNV_Connect_VerifyIdToken(ConnectOf(Running), &Options, &Seen, [](const QNV_Connect_VerifyIdTokenCallbackInfo* Info) {
		FVerified& Out = *static_cast<FVerified*>(Info->ClientData);
		if (Info->ResultCode == QNV_OperationWillRetry)
		{
			return;
		}
		++Out.Finals;
		Out.Result = Info->ResultCode;
		Out.User = Info->ProductUserId;
		Out.bAccountInfo = Info->bIsAccountInfoPresent == QNV_TRUE;
		Out.AccountType = Out.bAccountInfo ? static_cast<int32>(Info->AccountIdType) : -1;
		Out.AccountId = TextOrNull(Info->AccountId);
		Out.Platform = TextOrNull(Info->Platform);
		Out.DeviceType = TextOrNull(Info->DeviceType);
		Out.ClientId = TextOrNull(Info->ClientId);
		Out.ProductId = TextOrNull(Info->ProductId);
		Out.SandboxId = TextOrNull(Info->SandboxId);
		Out.DeploymentId = TextOrNull(Info->DeploymentId);
	});
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Finals > 0; }));
	return Seen;
}

void RegisterDeployment(const FEmulatorPlatform& Running)
{
	QnvAuth(Running, "id-tokens/deployment", R"({"deployment":"deployment-1","product":"product-1","sandbox":"sandbox-1"})");
}

// A token of the emulator's current key for the user, with the mint knobs in Extra (JSON members,
// each followed by a comma).
std::string Mint(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Extra = std::string())
{
	const std::string Reply = QnvAuth(Running, "id-tokens/mint",
		"{" + Extra + "\"user\":\"" + UserText(User) + "\",\"deployment\":\"deployment-1\",\"issuer\":\"" + Running.Base + "\"}");
	const std::string Token = JsonMember(Reply, u"token");
	EXPECT_FALSE(Token.empty()) << Reply;
	return Token;
}

QNV_EResult CopyIdToken(const FEmulatorPlatform& Running, QNV_ProductUserId User, std::string* OutText = nullptr)
{
	QNV_Connect_IdToken* Copy = nullptr;
	const QNV_Connect_CopyIdTokenOptions Options{QNV_CONNECT_COPYIDTOKEN_API_LATEST, User};
	const QNV_EResult Result = QNV_Connect_CopyIdToken(ConnectOf(Running), &Options, &Copy);
	if (Copy)
	{
		EXPECT_EQ(Copy->ProductUserId, User);
		if (OutText)
		{
			*OutText = Copy->JsonWebToken;
		}
	}
	QNV_Connect_IdToken_Release(Copy);
	return Result;
}

uint32 VerifyUsage(const FEmulatorPlatform& Running, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Connect) : nullptr;
	return Metric ? Metric->Count(FString(u"ConnectClient"), FString(u"QNV_Connect_VerifyIdToken"), Kind) : 0;
}

TEST(ConnectIdTokensAgainstEmulator, ALoginsTokenVerifiesWithOneKeyFetchPerUnknownKeyAndNoLineHoldsAToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Log;
		RegisterDeployment(Running);
		const FConnectRecorder Login = LogInProductUser(Running, "openid-player");
		ASSERT_EQ(Login.Result, QNV_Success);
		std::string Token;
		ASSERT_EQ(CopyIdToken(Running, Login.User, &Token), QNV_Success);

		const FVerified First = Verify(Running, Login.User, Token);
		EXPECT_EQ(First.Result, QNV_Success);
		EXPECT_EQ(First.Finals, 1);
		EXPECT_EQ(First.User, Login.User);
		EXPECT_TRUE(First.bAccountInfo);
		EXPECT_EQ(First.AccountType, QNV_EAT_OpenId) << "\"eat\" of the login's account";
		EXPECT_EQ(First.AccountId, "openid-player");
		EXPECT_EQ(First.Platform, "PC");
		EXPECT_EQ(First.DeviceType, "desktop");
		EXPECT_EQ(First.ClientId, "client-id");
		EXPECT_EQ(First.ProductId, "product-1");
		EXPECT_EQ(First.SandboxId, "sandbox-1");
		EXPECT_EQ(First.DeploymentId, "deployment-1");
		const std::vector<FLoggedRequest> Fetches = RequestsTo(Running, KeySetPath);
		ASSERT_EQ(Fetches.size(), 1u);
		EXPECT_EQ(Fetches[0].Method, "GET");
		EXPECT_EQ(Fetches[0].Header("Authorization"), "client-id") << "queued under the client id, its Authorization";
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Log: VerifyIdToken: Key not found in cache, fetching new public keys"));

		EXPECT_EQ(Verify(Running, Login.User, Token).Result, QNV_Success);
		EXPECT_EQ(RequestsTo(Running, KeySetPath).size(), 1u) << "the same kid needs no request";

		QnvAuth(Running, "id-tokens/rotate");
		const std::string Rotated = Mint(Running, Login.User);
		EXPECT_EQ(Verify(Running, Login.User, Rotated).Result, QNV_Success);
		EXPECT_EQ(RequestsTo(Running, KeySetPath).size(), 2u) << "a rotated key, one more";
		EXPECT_EQ(Verify(Running, Login.User, Token).Result, QNV_Connect_InvalidToken) << "the old key left with the new set";
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Warning: VerifyIdToken: Failed because no json web key exists for the given key id"));
		EXPECT_EQ(VerifyUsage(Running, EApiUsageKind::Success), 3u);

		const std::string Access = AccessTokenOf(Running, Login.User);
		ASSERT_FALSE(Access.empty());
		const std::string Text = Log.Text();
		for (const std::string& Secret : {Token, Rotated, Access, Token.substr(Token.rfind('.') + 1)})
		{
			EXPECT_EQ(Text.find(Secret), std::string::npos) << "a log line holds a token";
		}
		StopPlatform(Running);
	});
}

TEST(ConnectIdTokensAgainstEmulator, TheCopyNeedsALoggedInUserWhoseLoginBroughtAToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		const FConnectRecorder Unregistered = LogInProductUser(Running, "openid-no-deployment");
		ASSERT_EQ(Unregistered.Result, QNV_Success);
		RegisterDeployment(Running);
		QnvAuth(Running, "answer", R"({"without_id_token": true})");
		const FConnectRecorder Without = LogInProductUser(Running, "openid-without");
		ASSERT_EQ(Without.Result, QNV_Success);
		QnvAuth(Running, "answer", R"({"without_id_token": false, "user_expires_in": 1})");
		const FConnectRecorder Short = LogInProductUser(Running, "openid-short");
		ASSERT_EQ(Short.Result, QNV_Success);
		Component(Running).Tick(2.0f);
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString("puid-stranger");

		struct FCase
		{
			const char* Name;
			QNV_ProductUserId User;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{"a login for a deployment never registered", Unregistered.User, QNV_Connect_InvalidToken},
			{"a login answered without one", Without.User, QNV_Connect_InvalidToken},
			{"a user whose token ran out", Short.User, QNV_InvalidAuth},
			{"a user who never logged in here", Stranger, QNV_InvalidUser},
			{"no user", nullptr, QNV_InvalidParameters},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			EXPECT_EQ(CopyIdToken(Running, Case.User), Case.Expected);
		}
		QNV_Connect_IdToken_Release(nullptr);
		StopPlatform(Running);
	});
}

TEST(ConnectIdTokensAgainstEmulator, EachRefusalGivesInvalidTokenWithItsWarningAndUsageOutcome)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		HoldPlatformClock(Running);
		RegisterDeployment(Running);
		// The service's clock, well before the device's: expiry is judged against it.
		const long long ServerNow = static_cast<long long>(std::time(nullptr)) - 100000;
		QnvAuth(Running, "id-tokens/key-set", "{\"date\": " + std::to_string(ServerNow) + "}");
		const FConnectRecorder Login = LogInProductUser(Running, "openid-refused");
		ASSERT_EQ(Login.Result, QNV_Success);
		ASSERT_EQ(Verify(Running, Login.User, Mint(Running, Login.User)).Result, QNV_Success) << "the key set is cached from here on";
		const std::string Window = "\"iat\": " + std::to_string(ServerNow - 1000) + ", \"exp\": ";

		struct FCase
		{
			const char* Name;
			std::string Extra;
			QNV_EResult Expected;
			const char* Line;
			EApiUsageKind Kind;
		};
		const FCase Cases[] = {
			{"alg none", "\"alg\": \"none\",", QNV_Connect_InvalidToken, "VerifyIdToken: Failed because algorithm is not found or invalid",
				EApiUsageKind::Failure},
			{"alg NONE", "\"header_alg\": \"NONE\",", QNV_Connect_InvalidToken,
				"VerifyIdToken: Failed because algorithm is not found or invalid", EApiUsageKind::Failure},
			{"HS256 keyed with the public modulus", "\"alg\": \"HS256\",", QNV_Connect_InvalidToken, "VerifyIdToken: Failed to verify signature",
				EApiUsageKind::Failure},
			{"no sub", "\"claims\": {\"sub\": null},", QNV_Connect_InvalidToken, "VerifyIdToken: Failed to extract required token claims",
				EApiUsageKind::Failure},
			{"another product", "\"claims\": {\"pfpid\": \"product-2\"},", QNV_Connect_InvalidToken,
				"VerifyIdToken: Product ID mismatch. Expected: 'product-1' Got: 'product-2'", EApiUsageKind::InvalidUsage},
			{"another product user", "\"claims\": {\"sub\": \"puid-other\"},", QNV_Connect_InvalidToken, "VerifyIdToken: Product User ID mismatch",
				EApiUsageKind::InvalidUsage},
			{"no iat", "\"claims\": {\"iat\": null},", QNV_Connect_InvalidToken,
				"VerifyIdToken: Failed because issued at or expiration are not found or invalid", EApiUsageKind::Failure},
			// Fetched again just before: the service's clock is its "Date" again, and stays there.
			{"a kid the key set lacks", "\"kid\": \"kid-unknown\",", QNV_Connect_InvalidToken,
				"VerifyIdToken: Failed because no json web key exists for the given key id", EApiUsageKind::Failure},
			{"a second after the service's clock", "\"claims\": {" + Window + std::to_string(ServerNow + 1) + "},", QNV_Success, nullptr,
				EApiUsageKind::Success},
			{"a second before the service's clock", "\"claims\": {" + Window + std::to_string(ServerNow - 1) + "},", QNV_Connect_InvalidToken,
				"VerifyIdToken: Token has expired. TimeNow: ", EApiUsageKind::Failure},
			{"an exp past any date", "\"claims\": {\"exp\": 1e300},", QNV_Success, nullptr, EApiUsageKind::Success},
			{"act as a text", "\"claims\": {\"act\": \"steam\"},", QNV_Success, "Failed to deserialize ID Token `act` claim.",
				EApiUsageKind::Success},
			{"pfpid in other letter case", "\"claims\": {\"pfpid\": \"PRODUCT-1\"},", QNV_Success, nullptr, EApiUsageKind::Success},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FCapturedLogLines Log;
			const uint32 Before = VerifyUsage(Running, Case.Kind);
			const FVerified Seen = Verify(Running, Login.User, Mint(Running, Login.User, Case.Extra));
			EXPECT_EQ(Seen.Result, Case.Expected);
			EXPECT_EQ(Seen.Finals, 1);
			if (Case.Line)
			{
				EXPECT_TRUE(Log.HasLineStartingWith(std::string("LogQNVConnect: Warning: ") + Case.Line)) << Log.Text();
			}
			EXPECT_EQ(VerifyUsage(Running, Case.Kind), Before + 1);
		}

		FCapturedLogLines Log;
		const FVerified Foreign = Verify(Running, Login.User, Mint(Running, Login.User, "\"claims\": {\"iss\": \"https://127.0.0.2:1\"},"));
		EXPECT_EQ(Foreign.Result, QNV_Connect_InvalidToken);
		EXPECT_EQ(Foreign.User, nullptr) << "refused before the claims were compared: the code alone";
		EXPECT_EQ(Foreign.ClientId, "<null>");
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Warning: VerifyIdToken: Failed because issuer is not found or invalid"));
		StopPlatform(Running);
	});
}

TEST(ConnectIdTokensAgainstEmulator, AKeySetWithoutDateStillServesAndOneWithoutUsableKeysServesNone)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		RegisterDeployment(Running);
		const FConnectRecorder Login = LogInProductUser(Running, "openid-keys");
		ASSERT_EQ(Login.Result, QNV_Success);
		QnvAuth(Running, "id-tokens/key-set", R"({"without_date": true})");
		{
			FCapturedLogLines Log;
			EXPECT_EQ(Verify(Running, Login.User, Mint(Running, Login.User)).Result, QNV_Success);
			EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: JWKS endpoint did not return server date, using local system time"));
		}
		QnvAuth(Running, "id-tokens/key-set", R"({"without_date": false, "unusable": true})");
		QnvAuth(Running, "id-tokens/rotate");
		FCapturedLogLines Log;
		EXPECT_EQ(Verify(Running, Login.User, Mint(Running, Login.User)).Result, QNV_Connect_InvalidToken);
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVConnect: Warning: FConnectFetchJwkTask received a jwk with invalid data for kid: "));
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Warning: FConnectFetchJwkTask received a jwk with an empty kid"));
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Warning: VerifyIdToken: Failed because no json web key exists for the given key id"));
		StopPlatform(Running);
	});
}
} // namespace

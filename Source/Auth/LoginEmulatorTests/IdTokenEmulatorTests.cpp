// ID tokens through the C interface against the backend emulator: the query of another account's
// token with the local account's Bearer, its copy and release, the cache that spares a request, and
// the verification of tokens the emulator signed or minted with faults (its key fetch, the key
// cache across rotations, every refusal with its Warning, the expiry against the backend's clock,
// a key fetch retried or failed).
// Every scenario runs in a process of its own.
#include "IdTokenEmulatorSupport.h"

using namespace IdTokenEmulatorSupport;

namespace
{
TEST(IdTokensAgainstEmulator, QueryFetchesTheTargetsTokenWithTheLocalBearerAndCopyHandsItOut)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const std::string LocalAccess = CopyToken(Running, World.Local).Access;
		ResetEmulatorLog(Running);

		QNV_EResult Code = QNV_UnexpectedError;
		EXPECT_EQ(CopyIdToken(Running, World.Target, Code), "");
		EXPECT_EQ(Code, QNV_NotFound);
		const FQueryRecord Queried = Query(Running, World.Local, World.Target);
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Queried.Local, World.Local);
		EXPECT_EQ(Queried.Target, World.Target);

		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_EQ(Grants[0].Method, "POST");
		EXPECT_EQ(Grants[0].Body, "grant_type=jwt-bearer&deployment_id=deployment-1&account_id=" + World.TargetText);
		EXPECT_EQ(Grants[0].Header("Authorization"), "Bearer " + LocalAccess);

		const std::string Token = CopyIdToken(Running, World.Target, Code);
		EXPECT_EQ(Code, QNV_Success);
		EXPECT_EQ(ClaimOf(Token, u"sub"), World.TargetText);
		EXPECT_EQ(ClaimOf(Token, u"pfdid"), "deployment-1");
		// The login's openid grant left the local account's own token.
		EXPECT_EQ(ClaimOf(CopyIdToken(Running, World.Local, Code), u"sub"), World.LocalText);

		// A null out pointer is refused first, whatever the id; a registered id never queried has none.
		const QNV_Auth_CopyIdTokenOptions Unregistered{QNV_AUTH_COPYIDTOKEN_API_LATEST, reinterpret_cast<QNV_ZelkAccountId>(0x1234)};
		EXPECT_EQ(QNV_Auth_CopyIdToken(AuthOf(Running), &Unregistered, nullptr), QNV_InvalidParameters);
		EXPECT_EQ(CopyIdToken(Running, reinterpret_cast<QNV_ZelkAccountId>(0x1234), Code), "");
		EXPECT_EQ(Code, QNV_InvalidUser);
		EXPECT_EQ(CopyIdToken(Running, QNV_ZelkAccountId_FromString(("never-queried-" + RunId()).c_str()), Code), "");
		EXPECT_EQ(Code, QNV_NotFound);
		QNV_Auth_IdToken_Release(nullptr);

		// Neither token nor the Bearer reaches a line.
		EXPECT_FALSE(World.Log.HasLineContaining(Token.substr(Token.rfind('.') + 1)));
		EXPECT_FALSE(World.Log.HasLineContaining(LocalAccess));
		EXPECT_FALSE(World.Log.HasLineContaining(World.TargetText));
	});
}

// A session several token lives long, the lives cut to 4 seconds by the account service: the
// emulator refuses an expired Bearer as the backend does, so only a library that refreshes in time
// keeps every query of the session succeeding.
TEST(TokenUpkeepAgainstEmulator, ALongSessionOfShortLivedTokensRefreshesInTimeAndEveryCallSucceeds)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=2\n");
		ServiceCall(Running, "oauth/reset");
		ServiceCall(Running, "oauth/id-tokens/reset");
		ServiceCall(Running, "oauth/id-tokens/deployment", R"({"deployment": "deployment-1", "product": "product-1", "sandbox": "sandbox-1"})");
		AccountService(Running, "grants/answer", R"({"expires_in": 4})");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		LogInAccount(Running, Recorder, "session");
		const QNV_ZelkAccountId Target = QNV_ZelkAccountId_FromString(JsonMember(AccountService(Running, "accounts/add", "{}"), u"id").c_str());
		ASSERT_NE(Target, nullptr);

		// About ten seconds: two and a half token lives.
		std::vector<QNV_EResult> Results;
		for (int Call = 0; Call < 30; ++Call)
		{
			const FQueryRecord Queried = Query(Running, Recorder.Account, Target);
			Results.insert(Results.end(), Queried.Results.begin(), Queried.Results.end());
			TickUntil(Running.Handle, [] { return false; }, 0.3);
		}
		EXPECT_EQ(Results, std::vector<QNV_EResult>(30, QNV_Success));
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));

		size_t Refreshes = 0;
		std::vector<std::string> Bearers;
		for (const FLoggedRequest& Grant : RequestsTo(Running, TokenPath))
		{
			Refreshes += Grant.Body.starts_with("grant_type=refresh_token&") ? 1 : 0;
			const std::string Bearer = Grant.Header("Authorization");
			if (Grant.Body.starts_with("grant_type=jwt-bearer&") && (Bearers.empty() || Bearers.back() != Bearer))
			{
				Bearers.push_back(Bearer);
			}
		}
		// Each life ends in a refresh, and the queries moved on to each new token.
		EXPECT_GE(Refreshes, 2u);
		EXPECT_GE(Bearers.size(), 3u);
		AccountService(Running, "grants/answer", R"({"expires_in": 7200})");
		ServiceCall(Running, "oauth/id-tokens/reset");
		StopPlatform(Running);
	});
}

TEST(IdTokensAgainstEmulator, QueryRefusalsComeOnALaterTick)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		ResetEmulatorLog(Running);
		const QNV_ZelkAccountId Stranger = QNV_ZelkAccountId_FromString(("stranger-" + RunId()).c_str());
		const struct
		{
			QNV_ZelkAccountId Local;
			QNV_ZelkAccountId Target;
			QNV_EResult Expected;
			QNV_ZelkAccountId ExpectedTarget;
		} Cases[] = {
			{Stranger, World.Target, QNV_InvalidUser, nullptr},
			{World.Local, reinterpret_cast<QNV_ZelkAccountId>(0x1234), QNV_InvalidUser, nullptr},
			// A target the backend does not know: its refusal comes back as it is.
			{World.Local, Stranger, QNV_NotFound, Stranger},
		};
		for (const auto& Case : Cases)
		{
			const FQueryRecord Record = Query(Running, Case.Local, Case.Target);
			EXPECT_EQ(Record.Results.back(), Case.Expected);
			EXPECT_EQ(Record.Local, Case.Local);
			EXPECT_EQ(Record.Target, Case.ExpectedTarget);
		}
		FQueryRecord Versioned;
		const QNV_Auth_QueryIdTokenOptions BadVersion{2, World.Local, World.Target};
		QNV_Auth_QueryIdToken(AuthOf(Running), &BadVersion, &Versioned, &OnQuery);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Versioned.bDone; }));
		EXPECT_EQ(Versioned.Results, std::vector<QNV_EResult>{QNV_IncompatibleVersion});
		EXPECT_EQ(Versioned.Local, nullptr);
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Error: Incompatible QNV_Auth_QueryIdToken version specified (2), expected range (1 to 1)"));
		EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 1u);
	});
}

// With "IdTokenCacheMinExpirySeconds" from the product document, a cached token with at least that
// many seconds left answers without a request; one with fewer is fetched again.
TEST(IdTokensAgainstEmulator, FreshCachedTokenAnswersWithoutARequest)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World(std::string(), R"({"AuthClient": {"IdTokenCacheMinExpirySeconds": 100}})");
		const FEmulatorPlatform& Running = World.Running;
		EXPECT_EQ(FAuthClient::GetIdTokenCacheMinExpirySeconds(), 100.0);
		ResetEmulatorLog(Running);
		EXPECT_EQ(Query(Running, World.Local, World.Target).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Query(Running, World.Local, World.Target).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 1u);

		// 50 seconds left is below the setting: every query asks again.
		AccountService(Running, "grants/answer", R"({"expires_in": 50})");
		const QNV_ZelkAccountId Other =
			QNV_ZelkAccountId_FromString(JsonMember(AccountService(Running, "accounts/add", "{}"), u"id").c_str());
		EXPECT_EQ(Query(Running, World.Local, Other).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Query(Running, World.Local, Other).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 3u);
	});
}

TEST(IdTokensAgainstEmulator, VerificationFetchesTheKeysOncePerUnknownKeyId)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		ASSERT_EQ(Query(Running, World.Local, World.Target).Results, std::vector<QNV_EResult>{QNV_Success});
		QNV_EResult Code = QNV_UnexpectedError;
		const std::string TargetToken = CopyIdToken(Running, World.Target, Code);
		const std::string LocalToken = CopyIdToken(Running, World.Local, Code);
		ResetEmulatorLog(Running);

		const FVerifyRecord Target = Verify(Running, World.Target, TargetToken);
		EXPECT_EQ(Target.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Target.ClientId, "client-id");
		EXPECT_FALSE(Target.ApplicationId.empty());
		EXPECT_EQ(Target.ProductId, "product-1");
		EXPECT_EQ(Target.SandboxId, "sandbox-1");
		EXPECT_EQ(Target.DeploymentId, "deployment-1");
		EXPECT_EQ(Target.DisplayName, "Target Player");
		// "eat" "STEAM": letter case does not matter.
		EXPECT_EQ(Target.Present, 1);
		EXPECT_EQ(Target.Type, 1);
		EXPECT_EQ(Target.ExternalId, "76561190");
		EXPECT_EQ(Target.ExternalName, "Steam Name");
		EXPECT_EQ(Target.ExternalPlatform, "PC");
		const std::vector<FLoggedRequest> Fetches = RequestsTo(Running, JwksPath);
		ASSERT_EQ(Fetches.size(), 1u);
		EXPECT_EQ(Fetches[0].Method, "GET");
		EXPECT_EQ(Fetches[0].Header("Authorization"), "client-id");
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Log: VerifyIdToken: Key not found in cache, fetching new public keys"));

		// The same key id: from the cache. An account without an external account has none.
		const FVerifyRecord Local = Verify(Running, World.Local, LocalToken);
		EXPECT_EQ(Local.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Local.Present, 0);
		EXPECT_EQ(Local.Type, 0);
		EXPECT_TRUE(Local.bExternalTextsNull);
		EXPECT_EQ(World.KeyFetches(), 1u);

		// A rotated key costs one fetch, then none.
		ServiceCall(Running, "oauth/id-tokens/rotate");
		const std::string Rotated = World.Mint(World.TargetText);
		EXPECT_EQ(Verify(Running, World.Target, Rotated).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(World.KeyFetches(), 2u);
		EXPECT_EQ(Verify(Running, World.Target, World.Mint(World.TargetText)).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(World.KeyFetches(), 2u);
		// The old key left the key set with the fetch: the first token no longer verifies.
		EXPECT_EQ(Verify(Running, World.Target, TargetToken).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Warning: VerifyIdToken: Failed because no json web key exists for the given key id"));
		EXPECT_FALSE(World.Log.HasLineContaining(TargetToken.substr(TargetToken.rfind('.') + 1)));
	});
}

// Each refusal is 1004 with its Warning line, the claims still handed back. The key set's "Date" is
// fixed, so the backend's clock is known to the second.
TEST(IdTokensAgainstEmulator, RefusalsEachGiveInvalidTokenWithTheirWarning)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const long long Now = static_cast<long long>(std::time(nullptr));
		const std::string Times = [](long long IssuedAt, long long Expires) {
			return "\"claims\": {\"iat\": " + std::to_string(IssuedAt) + ", \"exp\": " + std::to_string(Expires) + "}";
		}(Now - 100, Now + 1);
		ServiceCall(Running, "oauth/id-tokens/key-set", "{\"date\": " + std::to_string(Now) + "}");
		ResetEmulatorLog(Running);

		// One second after the backend's time verifies (and loads the key cache).
		EXPECT_EQ(Verify(Running, World.Target, World.Mint(World.TargetText, Times)).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(World.KeyFetches(), 1u);

		struct FCase
		{
			const char* Name;
			std::string Token;
			QNV_ZelkAccountId Account;
			std::string Warning;
		};
		const std::string Expired = "\"claims\": {\"iat\": " + std::to_string(Now - 100) + ", \"exp\": " + std::to_string(Now - 1) + "}";
		const std::vector<FCase> Cases = {
			{"one second before the backend's time", World.Mint(World.TargetText, Expired), World.Target,
				"VerifyIdToken: Token has expired. TimeNow: " + std::to_string(Now) + " TimeExpires: " + std::to_string(Now - 1)},
			{"alg none", World.Mint(World.TargetText, R"("alg": "none")"), World.Target, "VerifyIdToken: Failed because algorithm is not found or invalid"},
			{"HS256", World.Mint(World.TargetText, R"("alg": "HS256")"), World.Target, "VerifyIdToken: Failed because algorithm is not found or invalid"},
			{"another product", World.Mint(World.TargetText, R"("claims": {"pfpid": "other-product"})"), World.Target,
				"VerifyIdToken: Product ID mismatch. Expected: 'product-1' Got: 'other-product'"},
			{"another account", World.Mint(World.TargetText), World.Local, "VerifyIdToken: Zelk Account ID mismatch"},
			{"another issuer", World.Mint(World.TargetText, R"("claims": {"iss": "https://elsewhere.invalid"})"), World.Target,
				"VerifyIdToken: Failed because issuer is not found or invalid"},
			{"no pfsid", World.Mint(World.TargetText, R"("claims": {"pfsid": null})"), World.Target,
				"VerifyIdToken: Failed to extract required token claims"},
			{"another kid", World.Mint(World.TargetText, R"("kid": "another-kid")"), World.Target,
				"VerifyIdToken: Failed because no json web key exists for the given key id"},
			// A true RS256 signature under a name that is not "RS256": names are case-sensitive.
			{"alg rs256", World.Mint(World.TargetText, R"("header_alg": "rs256")"), World.Target,
				"VerifyIdToken: Failed because algorithm is not found or invalid"},
			// The token's text is echoed capped at 32 units.
			{"a product id of 4 KiB", World.Mint(World.TargetText, "\"claims\": {\"pfpid\": \"" + std::string(4096, 'P') + "\"}"),
				World.Target, "VerifyIdToken: Product ID mismatch. Expected: 'product-1' Got: '" + std::string(32, 'P') + "...'"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const FVerifyRecord Record = Verify(Running, Case.Account, Case.Token);
			EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
			EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Warning: " + Case.Warning));
		}
		// Only the unknown key id fetched again; the early refusals hand back no claims (null texts),
		// the late ones do.
		EXPECT_EQ(World.KeyFetches(), 2u);
		EXPECT_EQ(Verify(Running, World.Target, Cases[0].Token).ProductId, "product-1");
		EXPECT_EQ(Verify(Running, World.Target, Cases[1].Token).ProductId, "<null>");
	});
}

// The backend's clock moves on with the ticks: a token valid at the key fetch fails once it passed.
TEST(IdTokensAgainstEmulator, TicksCarryTheBackendTimePastTheExpiry)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const long long Now = static_cast<long long>(std::time(nullptr));
		ServiceCall(Running, "oauth/id-tokens/key-set", "{\"date\": " + std::to_string(Now) + "}");
		const std::string Token = World.Mint(World.TargetText,
			"\"claims\": {\"iat\": " + std::to_string(Now - 100) + ", \"exp\": " + std::to_string(Now + 2) + "}");
		EXPECT_EQ(Verify(Running, World.Target, Token).Results, std::vector<QNV_EResult>{QNV_Success});
		TickUntil(Running.Handle, [] { return false; }, 3.0);
		EXPECT_EQ(Verify(Running, World.Target, Token).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		EXPECT_TRUE(World.Log.HasLineStartingWith("LogQNVAuth: Warning: VerifyIdToken: Token has expired. TimeNow: "));
	});
}

// A key set whose keys all lack "n" empties the key cache: tokens of every key id then fail, and
// each needs a fetch again, until a good key set arrives.
TEST(IdTokensAgainstEmulator, KeySetWithoutModulusEmptiesTheCache)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const std::string First = World.Mint(World.TargetText);
		ResetEmulatorLog(Running);
		EXPECT_EQ(Verify(Running, World.Target, First).Results, std::vector<QNV_EResult>{QNV_Success});

		ServiceCall(Running, "oauth/id-tokens/rotate");
		ServiceCall(Running, "oauth/id-tokens/key-set", R"({"without_n": true})");
		const std::string Second = World.Mint(World.TargetText);
		EXPECT_EQ(Verify(Running, World.Target, Second).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		EXPECT_TRUE(World.Log.HasLineStartingWith("LogQNVAuth: Warning: FAuthFetchPublicKeysTask received a jwk with invalid data for kid: "));
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Warning: VerifyIdToken: Failed because no json web key exists for the given key id"));
		EXPECT_EQ(World.KeyFetches(), 2u);
		// The first key is gone from the cache too.
		EXPECT_EQ(Verify(Running, World.Target, First).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		EXPECT_EQ(World.KeyFetches(), 3u);

		ServiceCall(Running, "oauth/id-tokens/key-set", R"({"without_n": false})");
		EXPECT_EQ(Verify(Running, World.Target, Second).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(World.KeyFetches(), 4u);
	});
}
// A key fetch that the backend asks to retry reaches the callback as a notice before the final
// outcome; a fetch that fails for good is the verification's outcome, with the token's claims.
TEST(IdTokensAgainstEmulator, KeyFetchRetriesAndFailuresReachTheCallback)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World(RetryOn503("AuthClient"));
		const FEmulatorPlatform& Running = World.Running;
		const std::string Token = World.Mint(World.TargetText);
		Script(Running, "GET", JwksPath, R"([{"status": 503, "body": "busy"}])");
		EXPECT_EQ(Verify(Running, World.Target, Token).Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));

		ServiceCall(Running, "oauth/id-tokens/rotate");
		Script(Running, "GET", JwksPath, R"([{"status": 500, "body": "<html>down</html>"}])");
		const FVerifyRecord Failed = Verify(Running, World.Target, World.Mint(World.TargetText));
		EXPECT_EQ(Failed.Results, std::vector<QNV_EResult>{QNV_UnrecognizedResponse});
		EXPECT_EQ(Failed.DisplayName, "Target Player");
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Error: FAuthFetchPublicKeysTask failed with QNV_UnrecognizedResponse"));
		// The failed fetch left the cache as it was: the first key still verifies without a fetch.
		ResetEmulatorLog(Running);
		EXPECT_EQ(Verify(Running, World.Target, Token).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(World.KeyFetches(), 0u);
	});
}
} // namespace

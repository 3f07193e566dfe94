// ID-token verification through the C interface against forged tokens and a hostile key service:
// tokens whose form, key id, algorithm or signature was tampered with, claims at the edges of what
// the verification checks, and key sets that publish weak or foreign keys, thousands of keys, a new
// key at every fetch, junk or a slow answer. Each outcome comes in exactly one callback, no forged
// token verifies, key fetches stay within the throttle, and no token reaches the log.
// Every scenario runs in a process of its own.
#include "IdTokenEmulatorSupport.h"
#include "JsonWebTokenTestSupport.h"
#include "TrackingAllocator.h"


using namespace IdTokenEmulatorSupport;

namespace
{
// Verifies and then keeps ticking a moment: a second callback would show up in Results.
FVerifyRecord VerifyOnce(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const std::string& Token)
{
	FVerifyRecord Record = Verify(Running, Account, Token);
	TickUntil(Running.Handle, [] { return false; }, 0.2);
	return Record;
}

// The three parts of a compact token.
struct FParts
{
	std::string Header;
	std::string Payload;
	std::string Signature;
};

FParts PartsOf(const std::string& Token)
{
	const size_t First = Token.find('.');
	const size_t Second = Token.find('.', First + 1);
	return {Token.substr(0, First), Token.substr(First + 1, Second - First - 1), Token.substr(Second + 1)};
}

// The decoded JSON text of a base64url part.
std::string JsonOf(const std::string& Part)
{
	TArray<uint8> Bytes;
	EXPECT_TRUE(DecodeBase64Url(FStringOf(Part), Bytes));
	return std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
}

std::string KeyIdOf(const std::string& Token)
{
	const TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringOf(Token));
	FString KeyId;
	return Parsed.HasValue() && Parsed.Get().GetKeyId(KeyId) ? Utf8Of(KeyId) : std::string();
}

std::string RsaJwk(const std::string& Kid, const std::string& Exponent, const std::string& Modulus, const std::string& Type = "RSA")
{
	return R"({"kty": ")" + Type + R"(", "use": "sig", "alg": "RS256", "kid": ")" + Kid + R"(", "n": ")" + Modulus + R"(", "e": ")"
		+ Exponent + R"("})";
}

std::string RsaJwk(const std::string& Kid, EVP_PKEY* Key)
{
	return RsaJwk(Kid, ExponentOf(Key), ModulusOf(Key));
}

// One scripted key-set answer holding Keys (JSON objects joined by commas), dated now.
std::string KeySetAnswer(const std::string& Keys, double Delay = 0.0)
{
	return R"({"status": 200, "headers": {"Date": ")" + HttpDate(std::time(nullptr)) + R"("}, "delay": )" + std::to_string(Delay)
		+ R"(, "json": {"keys": [)" + Keys + "]}}";
}

// The minted token's claims under a header of our own, signed by Key.
std::string ResignedToken(EVP_PKEY* Key, const std::string& HeaderJson, const std::string& Minted)
{
	return SignedToken(Key, HeaderJson, JsonOf(PartsOf(Minted).Payload));
}

std::string HeaderWithKid(const std::string& Kid)
{
	return R"({"alg":"RS256","typ":"JWT","kid":")" + Kid + R"("})";
}

// No part of any of Tokens appears on a line.
void ExpectNoTokenLogged(const FCapturedLogLines& Log, const std::vector<std::string>& Tokens)
{
	for (const std::string& Token : Tokens)
	{
		const FParts Parts = PartsOf(Token);
		for (const std::string& Part : {Parts.Header, Parts.Payload, Parts.Signature})
		{
			if (Part.size() >= 16)
			{
				EXPECT_FALSE(Log.HasLineContaining(Part.substr(Part.size() / 2, 16))) << Part;
			}
		}
	}
}

// Tokens tampered with in their form, key id, algorithm or signature: each is 1004 in one callback,
// and only an unknown key id costs a key fetch. Padding on the signature is the same signature.
TEST(HostileIdTokensAgainstEmulator, TamperedTokensAreRefusedInOneCallback)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const std::string Good = World.Mint(World.TargetText);
		const std::string OtherAccounts = World.Mint(World.LocalText);
		const FParts Parts = PartsOf(Good);
		const std::string Kid = KeyIdOf(Good);
		const auto Header = [](const std::string& Json) { return Base64UrlOf(Json); };
		ResetEmulatorLog(Running);
		ASSERT_EQ(VerifyOnce(Running, World.Target, Good).Results, std::vector<QNV_EResult>{QNV_Success});
		ASSERT_EQ(World.KeyFetches(), 1u);

		struct FCase
		{
			const char* Name;
			std::string Token;
			QNV_EResult Expected;
			size_t Fetches;
		};
		const std::vector<FCase> Cases = {
			{"kid absent", Header(R"({"alg":"RS256","typ":"JWT"})") + "." + Parts.Payload + "." + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"kid a number", Header(R"({"alg":"RS256","kid":7})") + "." + Parts.Payload + "." + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"kid empty", World.Mint(World.TargetText, R"("kid": "")"), QNV_Auth_InvalidToken, 1},
			{"kid unknown", World.Mint(World.TargetText, R"("kid": "unknown-kid")"), QNV_Auth_InvalidToken, 1},
			{"kid of 64 KiB", World.Mint(World.TargetText, "\"kid\": \"" + std::string(65536, 'k') + "\""), QNV_Auth_InvalidToken, 1},
			{"alg absent", Header(R"({"kid":")" + Kid + R"("})") + "." + Parts.Payload + "." + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"alg NONE unsigned", Header(R"({"alg":"NONE","kid":")" + Kid + R"("})") + "." + Parts.Payload + ".", QNV_Auth_InvalidToken, 0},
			{"alg none with the signature kept", Header(R"({"alg":"none","kid":")" + Kid + R"("})") + "." + Parts.Payload + "." + Parts.Signature,
				QNV_Auth_InvalidToken, 0},
			{"alg the key does not have", Header(R"({"alg":"ES256","kid":")" + Kid + R"("})") + "." + Parts.Payload + "." + Parts.Signature,
				QNV_Auth_InvalidToken, 0},
			{"alg PS256 on an RSA key", Header(R"({"alg":"PS256","kid":")" + Kid + R"("})") + "." + Parts.Payload + "." + Parts.Signature,
				QNV_Auth_InvalidToken, 0},
			{"HS256 keyed with the published modulus", World.Mint(World.TargetText, R"("alg": "HS256")"), QNV_Auth_InvalidToken, 0},
			{"no signature", Parts.Header + "." + Parts.Payload + ".", QNV_Auth_InvalidToken, 0},
			{"signature cut short", Parts.Header + "." + Parts.Payload + "." + Parts.Signature.substr(0, Parts.Signature.size() - 4),
				QNV_Auth_InvalidToken, 0},
			{"signature doubled", Parts.Header + "." + Parts.Payload + "." + Parts.Signature + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"signature of another account's token", Parts.Header + "." + Parts.Payload + "." + PartsOf(OtherAccounts).Signature,
				QNV_Auth_InvalidToken, 0},
			{"another account's claims under this signature", Parts.Header + "." + PartsOf(OtherAccounts).Payload + "." + Parts.Signature,
				QNV_Auth_InvalidToken, 0},
			{"signature in the standard alphabet", Parts.Header + "." + Parts.Payload + "." + StandardBase64Of(JsonOf(Parts.Signature)),
				QNV_Auth_InvalidToken, 0},
			{"signature with a character outside base64url", Parts.Header + "." + Parts.Payload + "." + Parts.Signature + "*",
				QNV_Auth_InvalidToken, 0},
			{"signature padded", Good + "=", QNV_Success, 0},
			{"padding inside the signature", Parts.Header + "." + Parts.Payload + "." + Parts.Signature.substr(0, 8) + "=" + Parts.Signature.substr(8),
				QNV_Auth_InvalidToken, 0},
			{"a fourth segment", Good + ".e30", QNV_Auth_InvalidToken, 0},
			{"a trailing dot", Good + ".", QNV_Auth_InvalidToken, 0},
			{"empty header segment", "." + Parts.Payload + "." + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"empty payload segment", Parts.Header + ".." + Parts.Signature, QNV_Auth_InvalidToken, 0},
			{"only dots", "..", QNV_Auth_InvalidToken, 0},
			{"leading space", " " + Good, QNV_Auth_InvalidToken, 0},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const size_t Before = World.KeyFetches();
			EXPECT_EQ(VerifyOnce(Running, World.Target, Case.Token).Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_EQ(World.KeyFetches() - Before, Case.Fetches);
		}
		std::vector<std::string> Tokens{Good, OtherAccounts};
		for (const FCase& Case : Cases)
		{
			Tokens.push_back(Case.Token);
		}
		ExpectNoTokenLogged(World.Log, Tokens);
	});
}

// Forged tokens whose subjects are long and all different: nothing of a token is kept before its
// signature verified, so they cost the process nothing that stays (the account-id registry, which
// never frees, would otherwise keep each subject for the process's life).
TEST(HostileIdTokensAgainstEmulator, ForgedSubjectsLeaveNothingBehind)
{
	EXPECT_SCENARIO([] {
		// Before the library's initialisation, so that every block is counted.
		FTrackingAllocator::Install();
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const std::string Good = World.Mint(World.TargetText);
		const std::string Kid = KeyIdOf(Good);
		// The key set is cached: forgeries under its key id are judged without a fetch.
		ASSERT_EQ(VerifyOnce(Running, World.Target, Good).Results, std::vector<QNV_EResult>{QNV_Success});
		const FTestKey Forger = MakeRsaKey();
		const std::string Claims = JsonOf(PartsOf(Good).Payload);
		const size_t SubjectAt = Claims.find("\"sub\":\"") + 7;
		const size_t SubjectEnd = Claims.find('"', SubjectAt);
		const auto WithSubject = [&](const std::string& Subject) {
			return Claims.substr(0, SubjectAt) + Subject + Claims.substr(SubjectEnd);
		};
		constexpr size_t SubjectLength = 64 * 1024;
		const auto Forge = [&](int Index, bool bCallersId) {
			// Another account's subject (refused as a mismatch), or the caller's own id under a
			// forged signature (refused at the signature).
			const std::string Subject = bCallersId ? World.TargetText : std::string(SubjectLength, static_cast<char>('a' + Index % 26)) + std::to_string(Index);
			return SignedToken(Forger.get(), HeaderWithKid(Kid), WithSubject(Subject));
		};
		ASSERT_EQ(VerifyOnce(Running, World.Target, Forge(0, false)).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		ASSERT_EQ(VerifyOnce(Running, World.Target, Forge(0, true)).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});

		const uint64 Before = FTrackingAllocator::NumLiveBytes();
		for (int Index = 1; Index <= 16; ++Index)
		{
			SCOPED_TRACE(Index);
			EXPECT_EQ(VerifyOnce(Running, World.Target, Forge(Index, Index % 2 == 0)).Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		}
		const uint64 After = FTrackingAllocator::NumLiveBytes();
		// Sixteen subjects kept would hold at least 16 x 128 KiB; a stray block or two of the
		// frame's own is far below one subject.
		EXPECT_LT(After, Before + SubjectLength) << "grew by " << (After - Before) << " bytes";
		EXPECT_TRUE(World.Log.Contains("LogQNVAuth: Warning: VerifyIdToken: Zelk Account ID mismatch")) << World.Log.Text();
	});
}

// The claims at the edges of the checks, with the backend's clock set by the key set's "Date": the
// expiry is checked (a number only, in whole seconds), the issuer must be the
// OAuth base URL the platform uses, the claims the application reads must be texts; "iat" and "nbf"
// in the future, another client ("aud") or deployment are handed back for the application to judge.
TEST(HostileIdTokensAgainstEmulator, ClaimsAtTheirEdges)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		ServiceCall(Running, "oauth/id-tokens/deployment", R"({"deployment": "deployment-2", "product": "product-1", "sandbox": "sandbox-2"})");
		const long long Now = static_cast<long long>(std::time(nullptr));
		ServiceCall(Running, "oauth/id-tokens/key-set", "{\"date\": " + std::to_string(Now) + "}");
		const std::string Past = std::to_string(Now - 100);
		const auto Claims = [](const std::string& Members) { return "\"claims\": {" + Members + "}"; };
		const auto Times = [&](const std::string& Expiry) { return "\"iat\": " + Past + ", \"exp\": " + Expiry; };
		ResetEmulatorLog(Running);

		struct FCase
		{
			const char* Name;
			std::string Extra;
			QNV_EResult Expected;
			std::string ClientId;
			std::string DeploymentId;
		};
		const std::vector<FCase> Cases = {
			{"exp a minute ahead", Claims(Times(std::to_string(Now + 60))), QNV_Success, "client-id", "deployment-1"},
			{"exp in the past", Claims(Times(std::to_string(Now - 1))), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp far in the future", Claims(Times("32503680000")), QNV_Success, "client-id", "deployment-1"},
			{"exp beyond any calendar", Claims(Times("1e300")), QNV_Success, "client-id", "deployment-1"},
			{"exp a fraction", Claims(Times(std::to_string(Now + 60) + ".75")), QNV_Success, "client-id", "deployment-1"},
			{"exp a fraction in the past", Claims(Times(std::to_string(Now - 2) + ".5")), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp a text", Claims(Times("\"" + std::to_string(Now + 3600) + "\"")), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp negative", Claims("\"iat\": -100, \"exp\": -1"), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp huge negative", Claims("\"iat\": -1e300, \"exp\": -1e299"), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp absent", Claims("\"exp\": null"), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp true", Claims(Times("true")), QNV_Auth_InvalidToken, "client-id", "deployment-1"},
			{"exp before iat", Claims("\"iat\": " + std::to_string(Now + 7200) + ", \"exp\": " + std::to_string(Now + 3600)), QNV_Auth_InvalidToken,
				"client-id", "deployment-1"},
			{"iat in the future", Claims("\"iat\": " + std::to_string(Now + 1800) + ", \"exp\": " + std::to_string(Now + 3600)), QNV_Success,
				"client-id", "deployment-1"},
			{"nbf in the future", Claims("\"nbf\": " + std::to_string(Now + 1800)), QNV_Success, "client-id", "deployment-1"},
			{"aud absent", Claims("\"aud\": null"), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"aud a list", Claims(R"("aud": ["client-id"])"), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"aud of another client", Claims(R"("aud": "other-client")"), QNV_Success, "other-client", "deployment-1"},
			{"another deployment", R"("deployment": "deployment-2")", QNV_Success, "client-id", "deployment-2"},
			{"iss absent", Claims("\"iss\": null"), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"iss a number", Claims("\"iss\": 1"), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"iss under the base URL", Claims("\"iss\": \"" + Running.Base + "/zelk/oauth\""), QNV_Success, "client-id", "deployment-1"},
			{"iss on another port that starts alike", Claims("\"iss\": \"" + Running.Base + "0\""), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"iss on a host that starts alike", Claims("\"iss\": \"" + Running.Base + ".elsewhere.invalid\""), QNV_Auth_InvalidToken, "<null>",
				"<null>"},
			{"iss with user information", Claims("\"iss\": \"" + Running.Base + "@elsewhere.invalid\""), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"sub a number", Claims("\"sub\": 5"), QNV_Auth_InvalidToken, "<null>", "<null>"},
			{"pfpid of another product", Claims(R"("pfpid": "product-2")"), QNV_Auth_InvalidToken, "<null>", "<null>"},
		};
		// Minted first: the backend's clock runs on with the ticks from the first verification.
		std::vector<std::string> Tokens;
		for (const FCase& Case : Cases)
		{
			Tokens.push_back(World.Mint(World.TargetText, Case.Extra));
		}
		for (size_t Index = 0; Index < Cases.size(); ++Index)
		{
			const FCase& Case = Cases[Index];
			SCOPED_TRACE(Case.Name);
			const FVerifyRecord Record = VerifyOnce(Running, World.Target, Tokens[Index]);
			EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_EQ(Record.ClientId, Case.ClientId);
			EXPECT_EQ(Record.DeploymentId, Case.DeploymentId);
		}
		// One fetch loaded the key; every later token named it.
		EXPECT_EQ(World.KeyFetches(), 1u);
		ExpectNoTokenLogged(World.Log, Tokens);
	});
}

// A key set is outside input. A token truly signed by a key the set publishes verifies only when the
// key is a sound RSA key: one too small to trust, an exponent that makes any signature pass, a key
// of another type, a key set that changes at every fetch or is not a key set at all never lets a
// token through. Thousands of keys and a slow answer cost bounded time. One callback each.
TEST(HostileIdTokensAgainstEmulator, HostileKeySetsNeverVerifyAForgery)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World;
		const FEmulatorPlatform& Running = World.Running;
		const std::string Minted = World.Mint(World.TargetText);
		const FTestKey Strong = MakeRsaKey();
		const FTestKey Weak512(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(512)));
		const FTestKey Weak1024(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
		const std::string AllOnes2048 = Base64UrlOf(std::string(256, '\xff'));
		const std::string One = Base64UrlOf(std::string(1, '\x01'));
		// Under the exponent 1 the encoded digest is its own signature.
		const auto ForgedUnderOne = [&](const std::string& Kid) {
			const std::string Input = Base64UrlOf(HeaderWithKid(Kid)) + "." + PartsOf(Minted).Payload;
			unsigned char Digest[32];
			unsigned int Size = 0;
			EVP_Digest(Input.data(), Input.size(), Digest, &Size, EVP_sha256(), nullptr);
			std::string Encoded("\x00\x01", 2);
			Encoded += std::string(256 - 3 - 19 - 32, '\xff');
			Encoded += std::string("\x00\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 20);
			Encoded += std::string(reinterpret_cast<const char*>(Digest), 32);
			return Input + "." + Base64UrlOf(Encoded);
		};
		std::string ThousandsOfKeys;
		for (int Index = 0; Index < 3000; ++Index)
		{
			ThousandsOfKeys += RsaJwk("filler-" + std::to_string(Index), Weak1024.get()) + ",";
		}
		ThousandsOfKeys += RsaJwk("many-last", Strong.get());
		std::string HugeModulus(2048 + 1, '\xff');
		ResetEmulatorLog(Running);

		struct FCase
		{
			const char* Name;
			std::string Token;
			std::string Answer;
			QNV_EResult Expected;
		};
		const std::vector<FCase> Cases = {
			// The control row: a sound key of our own that the set publishes.
			{"a sound key of our own", ResignedToken(Strong.get(), HeaderWithKid("strong"), Minted),
				KeySetAnswer(RsaJwk("strong", Strong.get())), QNV_Success},
			{"512-bit key that signed the token", ResignedToken(Weak512.get(), HeaderWithKid("weak-512"), Minted),
				KeySetAnswer(RsaJwk("weak-512", Weak512.get())), QNV_Auth_InvalidToken},
			{"1024-bit key that signed the token", ResignedToken(Weak1024.get(), HeaderWithKid("weak-1024"), Minted),
				KeySetAnswer(RsaJwk("weak-1024", Weak1024.get())), QNV_Auth_InvalidToken},
			{"exponent 1", ForgedUnderOne("exponent-one"), KeySetAnswer(RsaJwk("exponent-one", One, AllOnes2048)), QNV_Auth_InvalidToken},
			{"exponent even", ResignedToken(Strong.get(), HeaderWithKid("even"), Minted),
				KeySetAnswer(RsaJwk("even", Base64UrlOf(std::string("\x01\x00\x00", 3)), ModulusOf(Strong.get()))), QNV_Auth_InvalidToken},
			{"exponent as long as the modulus", ResignedToken(Strong.get(), HeaderWithKid("long-e"), Minted),
				KeySetAnswer(RsaJwk("long-e", Base64UrlOf(std::string(255, '\x7f') + "\x01"), ModulusOf(Strong.get()))), QNV_Auth_InvalidToken},
			{"modulus of 16392 bits", ResignedToken(Strong.get(), HeaderWithKid("huge-n"), Minted),
				KeySetAnswer(RsaJwk("huge-n", ExponentOf(Strong.get()), Base64UrlOf(HugeModulus))), QNV_Auth_InvalidToken},
			{"an EC key under the token's kid", ResignedToken(Strong.get(), HeaderWithKid("curve"), Minted),
				KeySetAnswer(R"({"kty": "EC", "crv": "P-256", "kid": "curve", "x": "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
					"y": "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"})"),
				QNV_Auth_InvalidToken},
			{"the signing key's numbers labelled EC", ResignedToken(Strong.get(), HeaderWithKid("labelled-ec"), Minted),
				KeySetAnswer(RsaJwk("labelled-ec", ExponentOf(Strong.get()), ModulusOf(Strong.get()), "EC")), QNV_Auth_InvalidToken},
			// An RS256 token whose key id the set gives a symmetric key (an HS256 token is refused
			// before any fetch: only "RS256" names an algorithm the verification checks).
			{"a symmetric key", ResignedToken(Strong.get(), HeaderWithKid("secret"), Minted),
				KeySetAnswer(R"({"kty": "oct", "kid": "secret", "k": "c2VjcmV0"})"), QNV_Auth_InvalidToken},
			{"thousands of keys", ResignedToken(Strong.get(), HeaderWithKid("many-last"), Minted), KeySetAnswer(ThousandsOfKeys), QNV_Success},
			{"a new key at this fetch, not the token's", ResignedToken(Strong.get(), HeaderWithKid("changing-1"), Minted),
				KeySetAnswer(RsaJwk("changing-2", Strong.get())), QNV_Auth_InvalidToken},
			{"and at the next", ResignedToken(Strong.get(), HeaderWithKid("changing-2b"), Minted),
				KeySetAnswer(RsaJwk("changing-3", Strong.get())), QNV_Auth_InvalidToken},
			{"no keys", ResignedToken(Strong.get(), HeaderWithKid("none-there"), Minted), KeySetAnswer(""), QNV_Auth_InvalidToken},
			{"keys not a list", ResignedToken(Strong.get(), HeaderWithKid("not-a-list"), Minted),
				R"({"status": 200, "json": {"keys": {"kid": "not-a-list"}}})", QNV_UnrecognizedResponse},
			{"not JSON", ResignedToken(Strong.get(), HeaderWithKid("junk"), Minted), R"({"status": 200, "body": "{\"keys\": ["})",
				QNV_UnrecognizedResponse},
			{"a slow answer", ResignedToken(Strong.get(), HeaderWithKid("slow"), Minted), KeySetAnswer(RsaJwk("slow", Strong.get()), 1.5),
				QNV_Success},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			Script(Running, "GET", JwksPath, "[" + Case.Answer + "]");
			const size_t Before = World.KeyFetches();
			const size_t LockoutsBefore = AnnouncedLockouts(World.Log).size();
			EXPECT_EQ(VerifyOnce(Running, World.Target, Case.Token).Results, std::vector<QNV_EResult>{Case.Expected});
			// Bounded cost: one fetch answered each verification, and no retry wait was scheduled
			// before it answered.
			EXPECT_EQ(World.KeyFetches() - Before, 1u);
			EXPECT_EQ(AnnouncedLockouts(World.Log).size(), LockoutsBefore);
		}
		std::vector<std::string> Tokens{Minted};
		for (const FCase& Case : Cases)
		{
			Tokens.push_back(Case.Token);
		}
		ExpectNoTokenLogged(World.Log, Tokens);
	});
}

// Tokens naming key ids the service never published each ask for the key set, but only within the
// verification's throttle: past it the answer is 429 at once, with no request. A burst of them is
// answered in full, each in exactly one callback.
TEST(HostileIdTokensAgainstEmulator, UnknownKeyIdsFetchOnlyWithinTheThrottle)
{
	EXPECT_SCENARIO([] {
		FIdTokenWorld World("[RateLimiter.AuthClient.Verify]\nMessageCount=5\nTimeIntervalInSeconds=600\nOperation=VerifyIdToken\n");
		const FEmulatorPlatform& Running = World.Running;
		std::vector<std::string> Tokens;
		for (int Index = 0; Index < 20; ++Index)
		{
			Tokens.push_back(World.Mint(World.TargetText, "\"kid\": \"never-published-" + std::to_string(Index) + "\""));
		}
		ResetEmulatorLog(Running);

		std::vector<FVerifyRecord> Records(Tokens.size());
		std::vector<QNV_Auth_IdToken> IdTokens;
		IdTokens.reserve(Tokens.size());
		for (size_t Index = 0; Index < Tokens.size(); ++Index)
		{
			IdTokens.push_back(QNV_Auth_IdToken{QNV_AUTH_IDTOKEN_API_LATEST, World.Target, Tokens[Index].c_str()});
			const QNV_Auth_VerifyIdTokenOptions Options{QNV_AUTH_VERIFYIDTOKEN_API_LATEST, &IdTokens.back()};
			QNV_Auth_VerifyIdToken(AuthOf(Running), &Options, &Records[Index], &OnVerify);
		}
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			for (const FVerifyRecord& Record : Records)
			{
				if (!Record.bDone)
				{
					return false;
				}
			}
			return true;
		}));
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		size_t Throttled = 0;
		for (const FVerifyRecord& Record : Records)
		{
			ASSERT_EQ(Record.Results.size(), 1u);
			EXPECT_TRUE(Record.Results[0] == QNV_Auth_InvalidToken || Record.Results[0] == QNV_TooManyRequests) << Record.Results[0];
			Throttled += Record.Results[0] == QNV_TooManyRequests ? 1 : 0;
		}
		EXPECT_LE(World.KeyFetches(), 5u);
		EXPECT_EQ(World.KeyFetches() + Throttled, Tokens.size());

		// Later ones too: the throttle holds, and still no request.
		EXPECT_EQ(VerifyOnce(Running, World.Target, Tokens[0]).Results, std::vector<QNV_EResult>{QNV_TooManyRequests});
		EXPECT_LE(World.KeyFetches(), 5u);
	});
}
} // namespace

// The checks of a Connect ID token that need its key, against a key set installed by the test and
// a clock moved by chosen ticks: "exp" against the clock to the tick, the clock held while the
// application is suspended and moved by the time away, numbers past any date, and the key, the
// signature and "iat" each refused with its Warning.
#include "ConnectTestSupport.h"

#include "CapturedLogLines.h"
#include "JsonWebToken.h"
#include "JsonWebTokenTestSupport.h"
#include "Misc/CalendarTime.h"

#include <string>

using namespace ConnectTest;

namespace
{
// FKeyedConnect puts one RSA key, key-1, and a chosen clock into a test platform; its Check signs
// a set of claims, parses the token and hands it to the client's verifier. Window writes the
// claims around ServerSeconds. The first test moves the installed clock by a tick and by a
// suspension, so its steps depend on their order. The second leaves the clock alone, so its rows
// do not affect each other.
constexpr int64 ServerSeconds = 1800000000;

struct FKeyedConnect
{
	FConnectPlatform P;
	FTestKey Key = MakeRsaKey();

	FKeyedConnect()
	{
		FJsonWebKeyCache Keys;
		Keys.Keys.Add(FCachedJsonWebKey{FStringOfAscii(ExponentOf(Key.get())), FString(u"key-1"), FString(u"RSA"),
			FStringOfAscii(ModulusOf(Key.get())), TMaybe<FString>()});
		Keys.ServerTime = UnixSecondsToTicks(ServerSeconds);
		// ServerTime travels in the same set as the key, so this one call gives the verifier both
		// its key and its clock.
		P.Connect().SetPublicKeys(Keys);
	}

	// The header names key-1 in every token, while KeyId is what the verifier is asked to look up,
	// so a row can miss the key set without altering its token. A null Signer means the installed
	// key. A token that does not parse fails the test and gives QNV_UnexpectedError.
	QNV_EResult Check(const std::string& Claims, EVP_PKEY* Signer = nullptr, const char* KeyId = "key-1")
	{
		const std::string Text = SignedToken(Signer ? Signer : Key.get(), R"({"alg":"RS256","kid":"key-1"})", Claims);
		const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringOfAscii(Text));
		EXPECT_TRUE(Token.HasValue());
		return Token.HasValue() ? P.Connect().VerifyIdTokenWithCachedKey(Token.Get(), FStringOfAscii(KeyId)) : QNV_UnexpectedError;
	}
};

// Expires is text so that a row can pass a number such as 1e300, which no int64 holds.
std::string Window(int64 IssuedAt, const std::string& Expires)
{
	return "{\"iat\":" + std::to_string(IssuedAt) + ",\"exp\":" + Expires + "}";
}

TEST(ConnectIdTokenKeyCheck, ExpiryIsJudgedAgainstTheKeySetClockWhichTheTicksMove)
{
	FKeyedConnect Keyed;
	FTestConnectClient& Connect = Keyed.P.Connect();
	const int64 IssuedAt = ServerSeconds - 600;
	EXPECT_EQ(Keyed.Check(Window(IssuedAt, std::to_string(ServerSeconds))), QNV_Success) << "exp equal to the clock";
	EXPECT_EQ(Keyed.Check(Window(IssuedAt, std::to_string(ServerSeconds - 1))), QNV_Connect_InvalidToken);

	Connect.Tick(0.5f);
	// A tick of the calendar is 100 nanoseconds, so half a second adds 5000000.
	EXPECT_EQ(Connect.GetPublicKeys().ServerTime, UnixSecondsToTicks(ServerSeconds) + 5000000);
	EXPECT_EQ(Keyed.Check(Window(IssuedAt, std::to_string(ServerSeconds))), QNV_Connect_InvalidToken) << "half a second later";
	EXPECT_EQ(Keyed.Check(Window(IssuedAt, std::to_string(ServerSeconds + 1))), QNV_Success);

	ASSERT_EQ(Keyed.P.Platform->SetApplicationStatus(QNV_AS_BackgroundSuspended), QNV_Success);
	Connect.Tick(100.0f);
	EXPECT_EQ(Connect.GetPublicKeys().ServerTime, UnixSecondsToTicks(ServerSeconds) + 5000000) << "held while suspended";
	// Puts the last foreground time 120 s back without waiting. With the 0.5 s ticked before, the
	// return to the foreground gives 120.5 s; the tolerance of 1 s covers the real time these
	// calls take.
	Keyed.P.Platform->SetLastForegroundTime(FCalendarTime::UtcNow().GetTicks() - 120 * FCalendarTime::TicksPerSecond);
	ASSERT_EQ(Keyed.P.Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
	EXPECT_NEAR(static_cast<double>(Connect.GetPublicKeys().ServerTime - UnixSecondsToTicks(ServerSeconds)) / 1.0e7, 120.5, 1.0)
		<< "moved by the time away";
}

TEST(ConnectIdTokenKeyCheck, EachFailedCheckGivesInvalidTokenWithItsWarning)
{
	FKeyedConnect Keyed;
	const FTestKey Other = MakeRsaKey();
	struct FCase
	{
		const char* Name;
		std::string Claims;
		EVP_PKEY* Signer;
		const char* KeyId;
		QNV_EResult Expected;
		const char* Line;
	};
	const std::string Later = std::to_string(ServerSeconds + 60);
	// The order of iat and exp is judged on the numbers as written: -1e300 lies before
	// -4000000000000000000 and is refused for it, while -1e300 and then -1e299 pass that check and
	// fail only on expiry, where -1e299 is reported as -100000000000.
	const FCase Cases[] = {
		{"a key id the set lacks", Window(ServerSeconds, Later), nullptr, "key-2", QNV_Connect_InvalidToken,
			"VerifyIdToken: Failed because no json web key exists for the given key id"},
		{"the key id in other letter case", Window(ServerSeconds, Later), nullptr, "KEY-1", QNV_Success, nullptr},
		{"signed by another key", Window(ServerSeconds, Later), Other.get(), "key-1", QNV_Connect_InvalidToken,
			"VerifyIdToken: Failed to verify signature"},
		{"no iat", "{\"exp\":" + Later + "}", nullptr, "key-1", QNV_Connect_InvalidToken,
			"VerifyIdToken: Failed because issued at or expiration are not found or invalid"},
		{"exp not after iat", Window(ServerSeconds + 60, Later), nullptr, "key-1", QNV_Connect_InvalidToken,
			"VerifyIdToken: Failed because issued at or expiration are not found or invalid"},
		{"exp far past any date", Window(ServerSeconds, "1e300"), nullptr, "key-1", QNV_Success, nullptr},
		{"exp far before any date", Window(-4000000000000000000, "-1e300"), nullptr, "key-1", QNV_Connect_InvalidToken,
			"VerifyIdToken: Failed because issued at or expiration are not found or invalid"},
		{"both far before the epoch", "{\"iat\":-1e300,\"exp\":-1e299}", nullptr, "key-1", QNV_Connect_InvalidToken,
			"VerifyIdToken: Token has expired. TimeNow: 1800000000 TimeExpires: -100000000000"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(Keyed.Check(Case.Claims, Case.Signer, Case.KeyId), Case.Expected);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVConnect: Warning: ") + Case.Line)) << Log.Text();
		}
	}
}
} // namespace

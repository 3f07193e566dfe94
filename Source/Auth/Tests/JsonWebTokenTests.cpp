/*
 * Checks how a compact token is split, decoded, read through its getters and verified against an
 * RSA key given as base64url exponent and modulus. The creation cases run from a table, each
 * pairing a token text with the one log line its refusal must write. The getter and decoding tests
 * work on unsigned tokens, whereas the verification tests sign real ones with two key pairs that
 * the suite makes once and frees at its end. Log capture starts just before the calls under test,
 * because the expected lines are compared as a complete list and an extra line fails a case as
 * surely as a missing one.
 */
#include "JsonWebToken.h"

#include "CapturedLogLines.h"
#include "JsonWebTokenTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
const std::string InvalidParts = "LogQNV: Warning: FJsonWebToken::Create: Failed because token has invalid parts";
const std::string BadHeader =
	"LogQNV: Warning: FJsonWebToken::Create: Failed because the header part could not be decoded and parsed";
const std::string BadPayload =
	"LogQNV: Warning: FJsonWebToken::Create: Failed because the payload part could not be decoded and parsed";
const std::string BadSignature = "LogQNV: Warning: FJsonWebToken::Create: Failed because the optional signature part is "
								 "provided, but could not be decoded and parsed";
// Only the start of the line: a case appends the refused type in single quotes.
const std::string BadType =
	"LogQNV: Warning: FJsonWebToken::Create: Failed because the type field exists but does not indicate a JWT type: ";
const std::string NoKey = "LogQNV: Warning: FJsonWebToken::Verify: Failed to create rsa key";

const std::string Header = Base64UrlOf(R"({"alg":"RS256","typ":"JWT","kid":"key-1"})");
const std::string Payload = Base64UrlOf(R"({"sub":"abc","iat":1700000000})");

// Text lengthened to a length of the form 4k + 1, which no base64 text has.
std::string WithLengthFourKPlusOne(std::string Text)
{
	// Appends at least one character, even if the length already fits. The 40 characters of
	// Payload become 41, and the 342 of a 2048-bit modulus become 345. A lone last character
	// carries 6 bits, too few for a byte, so such a text must be refused.
	do
	{
		Text += 'A';
	} while (Text.size() % 4 != 1);
	return Text;
}

// One character of the signature part changed (one that holds whole bits of the signature).
std::string WithSignatureChanged(std::string Text)
{
	// This is the tenth character of the part, and all six of its bits belong to signature bytes.
	// The last one would not do: 342 characters hold 2052 bits for a signature of 2048, so its low
	// 4 bits are spare and a change there could decode to the same bytes.
	char& Unit = Text[Text.rfind('.') + 10];
	// Swaps between two letters, so the text differs whatever stood there before.
	Unit = Unit == 'A' ? 'B' : 'A';
	return Text;
}
} // namespace

struct FCreateCase
{
	// Becomes the end of the generated test's name, so it must be unique and made of letters,
	// digits or underscores.
	const char* Name;
	std::string Text;
	// Empty when the token is accepted.
	std::string Refusal;
};

class JsonWebTokenCreate : public testing::TestWithParam<FCreateCase>
{
};

// Every refusal names its reason in exactly one line; an accepted token logs nothing.
TEST_P(JsonWebTokenCreate, AcceptsOrRefusesWithItsOneLine)
{
	const FCreateCase& Case = GetParam();
	FCapturedLogLines Log;
	const TMaybe<FJsonWebToken> Token = CreateFrom(Case.Text);
	if (Case.Refusal.empty())
	{
		EXPECT_TRUE(Token.HasValue());
		EXPECT_TRUE(Log.Lines().empty()) << Log.Text();
	}
	else
	{
		EXPECT_FALSE(Token.HasValue());
		// Comparing the whole list proves both the wording and that nothing else was logged.
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{Case.Refusal});
	}
}

// The value is picked so that its encoding needs both characters on which the alphabets differ:
// ">>>" encodes to "Pj4-" here and "Pj4+" in the standard form, ">>?" to "Pj4_" and "Pj4/".
const std::string Json = Base64UrlOf(R"({"a":">>>>>?"})");
const std::string JsonStandard = StandardBase64Of(R"({"a":">>>>>?"})");

// Header and payload must be non-empty and decode to JSON objects; the signature may be empty, but
// its dot must be there. Trailing "=" is dropped whatever its count: {"a":1} is 7 bytes in 10
// characters, so "==" would be the exact padding, yet a single "=" passes too. Padding or white
// space inside a part is refused. The type is judged only when it is a string, ignoring case, so
// "jwt" and the number 5 both pass while "JWS" and an empty string do not.
INSTANTIATE_TEST_SUITE_P(
	Cases, JsonWebTokenCreate,
	testing::Values(
		FCreateCase{"OneDot", Header + "." + Payload, InvalidParts},
		FCreateCase{"ThreeDots", Header + "." + Payload + ".." , InvalidParts},
		FCreateCase{"NoDots", Header, InvalidParts},
		FCreateCase{"EmptySignaturePart", Header + "." + Payload + ".", ""},
		FCreateCase{"EmptyHeaderPart", "." + Payload + ".", InvalidParts},
		FCreateCase{"EmptyPayloadPart", Header + "..", InvalidParts},
		FCreateCase{"OnlyDots", "..", InvalidParts},
		// The standard alphabet's "+" and "/" are not base64url.
		FCreateCase{"StandardAlphabetHeader", JsonStandard.substr(0, JsonStandard.find('=')) + "." + Payload + ".", BadHeader},
		FCreateCase{"UrlSafeAlphabetHeader", Json + "." + Payload + ".", ""},
		FCreateCase{"StandardAlphabetPayload", Header + "." + JsonStandard + ".", BadPayload},
		FCreateCase{"OnePaddingCharacter", Header + "." + Base64UrlOf(R"({"a":1})") + "=.", ""},
		FCreateCase{"TwoPaddingCharacters", Header + "." + Base64UrlOf(R"({"a":1})") + "==.", ""},
		FCreateCase{"InnerPadding", Header + "." + "e30=e30.", BadPayload},
		FCreateCase{"LengthFourKPlusOne", Header + "." + WithLengthFourKPlusOne(Payload) + ".", BadPayload},
		FCreateCase{"WhiteSpaceInPart", Header + "." + "e3 0.", BadPayload},
		FCreateCase{"NotJson", Base64UrlOf("not json") + "." + Payload + ".", BadHeader},
		FCreateCase{"TextAfterTheRootValue", Header + "." + Base64UrlOf("{} {}") + ".", BadPayload},
		FCreateCase{"ByteOrderMarkSkipped", Header + "." + Base64UrlOf("\xEF\xBB\xBF{}") + ".", ""},
		FCreateCase{"HeaderArray", Base64UrlOf("[]") + "." + Payload + ".", BadHeader},
		FCreateCase{"PayloadString", Header + "." + Base64UrlOf("\"x\"") + ".", BadPayload},
		FCreateCase{"PayloadNull", Header + "." + Base64UrlOf("null") + ".", BadPayload},
		FCreateCase{"PayloadNumber", Header + "." + Base64UrlOf("12") + ".", BadPayload},
		FCreateCase{"SignatureNotBase64Url", Header + "." + Payload + ".ab+c", BadSignature},
		FCreateCase{"SignatureOnlyPadding", Header + "." + Payload + ".==", ""},
		FCreateCase{"TypeLowerCase", Base64UrlOf(R"({"typ":"jwt"})") + "." + Payload + ".", ""},
		FCreateCase{"TypeNameInCapitals", Base64UrlOf(R"({"TYP":"JwS"})") + "." + Payload + ".", BadType + "'JwS'"},
		FCreateCase{"TypeOtherWord", Base64UrlOf(R"({"typ":"JWS"})") + "." + Payload + ".", BadType + "'JWS'"},
		FCreateCase{"TypeEmpty", Base64UrlOf(R"({"typ":""})") + "." + Payload + ".", BadType + "''"},
		FCreateCase{"TypeNumeric", Base64UrlOf(R"({"typ":5})") + "." + Payload + ".", ""},
		// An outsider's text is echoed capped at 32 units.
		FCreateCase{"TypeLong", Base64UrlOf("{\"typ\":\"" + std::string(4096, 'J') + "\"}") + "." + Payload + ".",
			BadType + "'" + std::string(32, 'J') + "...'"}),
	[](const testing::TestParamInfo<FCreateCase>& Info) { return std::string(Info.param.Name); });

TEST(JsonWebToken, PaddingDecodesAsWithoutIt)
{
	const std::string Claims = Base64UrlOf(R"({"sub":"pad"})");
	// Guards the premise of the test: 13 bytes of JSON give 18 characters, which is 2 over a
	// multiple of 4. Standard padding is then "==", and the single "=" tried below is a wrong
	// amount that must decode alike.
	ASSERT_NE(Claims.size() % 4, 0u);
	for (const std::string& Padding : {std::string(), std::string("="), std::string("==")})
	{
		const TMaybe<FJsonWebToken> Token = CreateFrom(Header + "." + Claims + Padding + ".");
		ASSERT_TRUE(Token.HasValue()) << Padding;
		FString Subject;
		ASSERT_TRUE(Token.Get().GetSubject(Subject));
		EXPECT_EQ(Utf8Of(Subject), "pad");
	}
}

TEST(JsonWebToken, TheSignaturePartIsUnsetWhenEmptyAndEmptyWhenOnlyPadding)
{
	const TMaybe<FJsonWebToken> Unsigned = CreateFrom(Header + "." + Payload + ".");
	ASSERT_TRUE(Unsigned.HasValue());
	// Verify treats the two states differently: an unset signature is refused as empty, while one
	// that is present with no bytes reaches the signature check and fails there.
	EXPECT_FALSE(Unsigned.Get().GetSignature().HasValue());

	const TMaybe<FJsonWebToken> PaddingOnly = CreateFrom(Header + "." + Payload + ".=");
	ASSERT_TRUE(PaddingOnly.HasValue());
	ASSERT_TRUE(PaddingOnly.Get().GetSignature().HasValue());
	EXPECT_EQ(PaddingOnly.Get().GetSignature().Get().Num(), 0);
}

TEST(JsonWebToken, CreateReadsOnlyTheCountedUnits)
{
	const FString Text = FStringOf(Header + "." + Payload + ".e30");
	// The view stops before the signature's last unit: "e3" is still base64url but decodes to one
	// byte, where "e30" gives two.
	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringView(*Text, Text.Len() - 1));
	ASSERT_TRUE(Token.HasValue());
	EXPECT_EQ(Token.Get().GetSignature().Get().Num(), 1);
	// The token text that is kept must end where the view ends too, not at the string's
	// terminator.
	EXPECT_EQ(Token.Get().GetEncodedToken().Len(), Text.Len() - 1);
}

TEST(JsonWebToken, StringGettersAcceptStringsOnlyAndLeaveTheOutputOtherwise)
{
	// "KID" and "Sub" are written in unusual case because member names match ignoring it. The
	// numeric algorithm and the audience array are there to be refused by the string getters.
	const TMaybe<FJsonWebToken> Token = CreateFrom(
		Base64UrlOf(R"({"KID":"key-7","alg":5})") + "."
		+ Base64UrlOf(R"({"iss":"https://issuer","Sub":"user","aud":["a","b"],"name":"n","num":3,"flag":true,"none":null})")
		+ ".");
	ASSERT_TRUE(Token.HasValue());
	const FJsonWebToken& Jwt = Token.Get();
	FString Out;
	EXPECT_TRUE(Jwt.GetKeyId(Out));
	EXPECT_EQ(Utf8Of(Out), "key-7");
	EXPECT_TRUE(Jwt.GetIssuer(Out));
	EXPECT_EQ(Utf8Of(Out), "https://issuer");
	EXPECT_TRUE(Jwt.GetSubject(Out));
	EXPECT_EQ(Utf8Of(Out), "user");
	EXPECT_TRUE(Jwt.GetClaim(FString(u"NAME"), Out));
	EXPECT_EQ(Utf8Of(Out), "n");

	// A marker value: the failing calls that follow share this output, and the check after them
	// shows that none of them wrote to it.
	Out = FString(u"kept");
	EXPECT_FALSE(Jwt.GetAlgorithm(Out));
	EXPECT_FALSE(Jwt.GetAudience(Out));
	for (const char16_t* Name : {u"num", u"flag", u"none", u"absent"})
	{
		EXPECT_FALSE(Jwt.GetClaim(FString(Name), Out)) << Utf8Of(FString(Name));
	}
	EXPECT_EQ(Utf8Of(Out), "kept");

	const TMaybe<FJsonWebToken> SingleAudience = CreateFrom(Header + "." + Base64UrlOf(R"({"aud":"client"})") + ".");
	ASSERT_TRUE(SingleAudience.HasValue());
	EXPECT_TRUE(SingleAudience.Get().GetAudience(Out));
	EXPECT_EQ(Utf8Of(Out), "client");
}

TEST(JsonWebToken, NumericGettersReadNumbersAndBooleans)
{
	// "iat" and "exp" hold one number written with and without a fraction, and both must read as
	// the same double.
	const TMaybe<FJsonWebToken> Token = CreateFrom(
		Header + "."
		+ Base64UrlOf(R"({"iat":1700000000,"exp":1700000000.0,"big":18446744073709551615,"neg":-5,"yes":true,"no":false,)"
					  R"("text":"1700000000","list":[1],"obj":{},"none":null})")
		+ ".");
	ASSERT_TRUE(Token.HasValue());
	const FJsonWebToken& Jwt = Token.Get();
	double IssuedAt = 0;
	double Expiration = 0;
	ASSERT_TRUE(Jwt.GetIssuedAt(IssuedAt));
	ASSERT_TRUE(Jwt.GetExpiration(Expiration));
	EXPECT_EQ(IssuedAt, 1700000000.0);
	EXPECT_EQ(IssuedAt, Expiration);

	struct FRead
	{
		const char16_t* Name;
		double Value;
	};
	// Booleans read as 1 and 0. The value of "big" is 2^64 - 1, beyond a signed 64-bit integer; as
	// a double it rounds to 2^64, and so does the literal it is compared with.
	for (const FRead& Read : {FRead{u"big", 18446744073709551615.0}, FRead{u"NEG", -5.0}, FRead{u"yes", 1.0}, FRead{u"no", 0.0}})
	{
		// Set anew for each claim to a value that none of them holds, so a getter that returned
		// true without writing would be caught.
		double Out = 42;
		EXPECT_TRUE(Jwt.GetNumericClaim(FString(Read.Name), Out)) << Utf8Of(FString(Read.Name));
		EXPECT_EQ(Out, Read.Value) << Utf8Of(FString(Read.Name));
	}
	// Digits inside a string are not converted to a number, and null counts as no value rather
	// than zero.
	for (const char16_t* Name : {u"text", u"list", u"obj", u"none", u"absent"})
	{
		double Out = 42;
		EXPECT_FALSE(Jwt.GetNumericClaim(FString(Name), Out)) << Utf8Of(FString(Name));
		EXPECT_EQ(Out, 42);
	}
}

TEST(JsonWebToken, CopiesKeepTheirClaims)
{
	TMaybe<FJsonWebToken> Token = CreateFrom(Header + "." + Payload + ".e30");
	ASSERT_TRUE(Token.HasValue());
	const FJsonWebToken Copy = Token.Get();
	// Destroys the original before the copy is read, so a copy that pointed into it would fail
	// here.
	Token = TMaybe<FJsonWebToken>();
	FString Subject;
	ASSERT_TRUE(Copy.GetSubject(Subject));
	EXPECT_EQ(Utf8Of(Subject), "abc");
	// The signature part "e30" decodes to the two bytes "{}".
	EXPECT_EQ(Copy.GetSignature().Get().Num(), 2);
}

TEST(JsonWebToken, Base64UrlDecodingRules)
{
	struct FDecode
	{
		std::u16string Text;
		bool bDecodes;
		// Compared only when the text decodes; what a failed call leaves in the array is not
		// pinned.
		std::string Bytes;
	};
	// Trailing "=" is removed before the length is judged, so "=" succeeds with no bytes although
	// an empty text fails. "QR" is 010000 010001: the first 8 bits give "A" and the remaining 0001
	// is ignored. "-_-_" is the values 62, 63, 62, 63, whose 24 bits are fb ff bf. U+0141 has the
	// low byte 0x41, so a decoder that cut units to 8 bits would take it for "A" and wrongly
	// accept the last text.
	const FDecode Cases[] = {
		{u"", false, ""},
		{u"=", true, ""},
		{u"====", true, ""},
		{u"QQ", true, "A"},
		{u"QQ==", true, "A"},
		{u"QQ=====", true, "A"},
		// The low bits past the last whole byte need not be zero.
		{u"QR", true, "A"},
		{u"QUI", true, "AB"},
		{u"QUJD", true, "ABC"},
		{u"Q", false, ""},
		{u"QUJDR", false, ""},
		{u"-_-_", true, "\xfb\xff\xbf"},
		{u"+/+/", false, ""},
		{u"QQ=Q", false, ""},
		{u"Q Q", false, ""},
		{u"Q\u0141", false, ""},
	};
	for (const FDecode& Case : Cases)
	{
		TArray<uint8> Bytes;
		// The array starts with three elements so that leftovers would show: "QQ" must leave
		// exactly one byte, and "=" none.
		Bytes.SetNum(3);
		const bool bDecoded = DecodeBase64Url(FStringView(Case.Text.data(), static_cast<int32>(Case.Text.size())), Bytes);
		EXPECT_EQ(bDecoded, Case.bDecodes) << Utf8Of(FString(Case.Text.c_str()));
		if (Case.bDecodes)
		{
			EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num())), Case.Bytes);
		}
	}
}

// Two keys made once for the suite: RSA-2048 generation takes a moment.
class JsonWebTokenVerify : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The statics are raw pointers, so ownership is released from the smart pointer here and
		// the keys are freed by hand in TearDownTestSuite.
		SigningKey = MakeRsaKey().release();
		OtherKey = MakeRsaKey().release();
	}
	static void TearDownTestSuite()
	{
		EVP_PKEY_free(SigningKey);
		EVP_PKEY_free(OtherKey);
	}

	static bool Verify(const std::string& Token, const std::string& Exponent, const std::string& Modulus)
	{
		const TMaybe<FJsonWebToken> Jwt = CreateFrom(Token);
		// A token that cannot be created also returns false, which a caller expecting a refusal
		// would take for success; this check fails the test in that case. It cannot be an ASSERT,
		// which needs a function returning void.
		EXPECT_TRUE(Jwt.HasValue()) << Token;
		return Jwt.HasValue() && Jwt.Get().Verify(FStringOf(Exponent), FStringOf(Modulus));
	}
	static bool VerifyWithSigningKey(const std::string& Token)
	{
		return Verify(Token, ExponentOf(SigningKey), ModulusOf(SigningKey));
	}

	// Static because the suite-level setup runs without a fixture object. Tests share the keys and
	// must neither free nor replace them.
	static inline EVP_PKEY* SigningKey = nullptr;
	static inline EVP_PKEY* OtherKey = nullptr;
	const std::string PayloadJson = R"({"sub":"abc","iat":1700000000,"exp":1700003600})";
};

TEST_F(JsonWebTokenVerify, ASignedTokenVerifiesWithItsKeyOnly)
{
	const std::string Token = SignedToken(SigningKey, R"({"alg":"RS256","typ":"JWT","kid":"key-1"})", PayloadJson);
	FCapturedLogLines Log;
	EXPECT_TRUE(VerifyWithSigningKey(Token));
	EXPECT_TRUE(Log.Lines().empty()) << Log.Text();

	// The same capture is still running. It was empty after the successful check, so the single
	// line expected next comes from this call.
	EXPECT_FALSE(Verify(Token, ExponentOf(OtherKey), ModulusOf(OtherKey)));
	EXPECT_EQ(Log.Lines(), std::vector<std::string>{SignatureMismatch});
}

TEST_F(JsonWebTokenVerify, AnyChangedCharacterBreaksTheSignature)
{
	const std::string HeaderJson = R"({"alg":"RS256","kid":"k1"})";
	const std::string Token = SignedToken(SigningKey, HeaderJson, PayloadJson);
	// Base64url text contains no dots, so the first two found are the separators.
	const size_t FirstDot = Token.find('.');
	const size_t SecondDot = Token.find('.', FirstDot + 1);
	const std::string SignaturePart = Token.substr(SecondDot + 1);
	// Each still reads as a token; only the signature no longer matches.
	const std::string Changed[] = {
		Token.substr(0, FirstDot) + "." + Base64UrlOf(R"({"sub":"abd","iat":1700000000,"exp":1700003600})") + "." + SignaturePart,
		Base64UrlOf(R"({"alg":"RS256","kid":"k2"})") + Token.substr(FirstDot),
		WithSignatureChanged(Token),
	};
	for (const std::string& Text : Changed)
	{
		// Makes sure the change took effect; an unchanged token would verify and blur the reason
		// for the failure.
		ASSERT_NE(Text, Token);
		FCapturedLogLines Log;
		EXPECT_FALSE(VerifyWithSigningKey(Text)) << Text;
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{SignatureMismatch});
	}
}

// Only "RS256" itself: signature algorithm names are case-sensitive, so "rs256" names nothing this
// library checks. A name from outside is echoed capped at 32 units.
TEST_F(JsonWebTokenVerify, OnlyRs256IsChecked)
{
	// Longer than the cap, so the line must show 32 letters followed by "...".
	const std::string LongName(100, 'A');
	struct FAlgorithm
	{
		std::string HeaderJson;
		// What the line shows between its quotes. It is empty when the algorithm is missing or not
		// a string, and a line break is shown as "?", so a header cannot start a log line of its
		// own. The example with the break has 27 units and is therefore not cut.
		std::string Shown;
	};
	const FAlgorithm Cases[] = {
		{R"({"alg":"none"})", "none"},  {R"({"typ":"JWT"})", ""},       {R"({"alg":"HS256"})", "HS256"},
		{R"({"alg":"PS256"})", "PS256"}, {R"({"alg":"ES256"})", "ES256"}, {R"({"alg":256})", ""},
		{R"({"alg":"rs256"})", "rs256"}, {R"({"alg":"Rs256"})", "Rs256"}, {R"({"alg":"RS256 "})", "RS256 "},
		{R"({"alg":"RS2560"})", "RS2560"}, {R"({"alg":"RS25"})", "RS25"},
		{"{\"alg\":\"" + LongName + "\"}", LongName.substr(0, 32) + "..."},
		{R"({"alg":"RS256\nLogQNV: Error: forged"})", "RS256?LogQNV: Error: forged"},
	};
	for (const FAlgorithm& Case : Cases)
	{
		// Signed with the right key all the same: only the header's algorithm refuses it.
		const std::string Token = SignedToken(SigningKey, Case.HeaderJson, PayloadJson);
		FCapturedLogLines Log;
		EXPECT_FALSE(VerifyWithSigningKey(Token)) << Case.HeaderJson;
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{"LogQNV: Warning: FJsonWebToken::Verify: Algorithm is not "
														"currently supported: '"
														+ Case.Shown + "'"})
			<< Case.HeaderJson;
	}
}

TEST_F(JsonWebTokenVerify, RefusalsAndTheirLines)
{
	const std::string Signed = SignedToken(SigningKey, R"({"alg":"RS256"})", PayloadJson);
	// Keeps the second dot: the token then has an empty signature part and can still be created,
	// where cutting the dot as well would make Create refuse it.
	const std::string Unsigned = Signed.substr(0, Signed.rfind('.') + 1);
	const std::string Exponent = ExponentOf(SigningKey);
	const std::string Modulus = ModulusOf(SigningKey);
	struct FRefusal
	{
		const char* Name;
		std::string Token;
		std::string Exponent;
		std::string Modulus;
		std::string Line;
	};
	// The cases separate the stages of the check. Text that does not decode, empty text included,
	// is reported for its own parameter. "==" and "=" decode to no bytes and fail when the key is
	// built. "AA" decodes to one zero byte, enough to build a key, which is then refused for its
	// strength.
	const FRefusal Cases[] = {
		{"EmptyExponent", Signed, "", Modulus, "LogQNV: Warning: FJsonWebToken::Verify: Failed to decode public exponent"},
		{"ExponentNotBase64Url", Signed, "AQ+B", Modulus, "LogQNV: Warning: FJsonWebToken::Verify: Failed to decode public exponent"},
		{"EmptyModulus", Signed, Exponent, "", "LogQNV: Warning: FJsonWebToken::Verify: Failed to decode modulus"},
		{"ModulusOfLengthFourKPlusOne", Signed, Exponent, WithLengthFourKPlusOne(Modulus), "LogQNV: Warning: FJsonWebToken::Verify: Failed to decode modulus"},
		{"NoSignature", Unsigned, Exponent, Modulus, "LogQNV: Warning: FJsonWebToken::Verify: Failed because signature is empty"},
		// Present but of no bytes: it goes on to the check and fails there.
		{"SignatureOfNoBytes", Unsigned + "==", Exponent, Modulus, SignatureMismatch},
		// An exponent or modulus of no bytes would make an incomplete key: none is built.
		{"ExponentOfNoBytes", Signed, "==", Modulus, NoKey},
		{"ModulusOfNoBytes", Signed, Exponent, "=", NoKey},
		{"ExponentOfZero", Signed, "AA", Modulus, "LogQNV: Warning: FJsonWebToken::Verify: Failed because the rsa key is not a safe signing key"},
	};
	for (const FRefusal& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_FALSE(Verify(Case.Token, Case.Exponent, Case.Modulus)) << Case.Name;
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{Case.Line}) << Case.Name;
	}
}

// Tokens are credentials: no refusal of Create or Verify writes any part of one.
TEST_F(JsonWebTokenVerify, NoLineShowsAnyPartOfTheToken)
{
	const std::string Signed = SignedToken(SigningKey, R"({"alg":"RS256","typ":"JWT"})", PayloadJson);
	const std::string Unsigned = Signed.substr(0, Signed.rfind('.') + 1);
	// One capture spans all five refusals: a dot too many, a payload and then a signature that do
	// not decode, a changed signature, and none at all.
	FCapturedLogLines Log;
	(void)CreateFrom(Signed + ".");
	(void)CreateFrom(Signed.substr(0, Signed.find('.')) + ".@@@@." );
	(void)CreateFrom(Unsigned + "@@");
	(void)Verify(WithSignatureChanged(Signed), ExponentOf(SigningKey), ModulusOf(SigningKey));
	(void)Verify(Unsigned, ExponentOf(SigningKey), ModulusOf(SigningKey));
	// Without any line the searches below would pass while proving nothing.
	ASSERT_FALSE(Log.Lines().empty());
	const size_t FirstDot = Signed.find('.');
	const size_t SecondDot = Signed.find('.', FirstDot + 1);
	for (const std::string& Part : {Signed.substr(0, FirstDot), Signed.substr(FirstDot + 1, SecondDot - FirstDot - 1),
									Signed.substr(SecondDot + 1)})
	{
		// Searching for the first 16 characters also finds a part that was echoed cut short, for
		// example at the 32 units used for other outside text.
		EXPECT_FALSE(Log.HasLineContaining(Part.substr(0, 16))) << Log.Text();
	}
}

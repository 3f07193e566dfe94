// The checks of the options a platform is created with: one table of refusals with their exact
// error lines, and what the accepted options leave in the platform's copy.
#include "PlatformTestSupport.h"

#include <functional>

using namespace PlatformTest;

namespace
{
// One row of the refusal table. The change is applied to otherwise valid options, so the error
// lines can be traced to it.
struct FRefusalCase
{
	const char* Name;
	// Edits the options in place. They store plain pointers, so whatever a change points them to
	// has to live until Create returns; the rows use literals and the constants below.
	std::function<void(QNV_Platform_Options&)> Change;
	// Every LogQNV error line of the attempt, in order.
	std::vector<std::string> ErrorLines;
};

// Picks the LogQNV error lines out of a capture, keeps their order and cuts the common prefix, so
// the table can list the bare messages.
std::vector<std::string> ErrorLinesOf(const FCapturedLogLines& Captured)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : Captured.Lines())
	{
		// Matches the prefix at the start of the line only, so boot lines and warnings are passed
		// over.
		if (Line.rfind("LogQNV: Error: ", 0) == 0)
		{
			// 15 is the length of the prefix tested above, with its final blank; the two have to
			// change together.
			Lines.push_back(Line.substr(15));
		}
	}
	return Lines;
}

std::string Repeat(char Character, size_t Count)
{
	// The parentheses matter: braces would pick the constructor that takes a list of characters
	// instead of a count.
	return std::string(Count, Character);
}

// One byte over the limit of 16384. At namespace scope it outlives the options that point to it,
// and the lambdas can use it without a capture.
const std::string Secret16385 = Repeat('s', 16385);
// 0x80 is the first value beyond 7-bit ASCII, so the secret is short enough and fails on its
// content alone.
const std::string SecretWithHighByte = std::string("secret") + static_cast<char>(0x80);
// One character over the limit of 64 for a product id.
const std::string Id65 = Repeat('p', 65);
// One above the accepted range of 1 to 1. The options store its address, so it cannot be a local
// of the lambda that sets it.
const QNV_Platform_RTCOptions RtcVersion2{2};
} // namespace

TEST(PlatformOptions, EachRefusalGivesNullWithItsOwnLines)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// Rows differ in the number of lines. Version, configuration, credential, key, locale, country
	// and null deployment id errors are followed by a summary with the result code; malformed ids,
	// the cache directory and the RTC options give one line without it.
	const std::vector<FRefusalCase> Cases = {
		{"version 13", [](QNV_Platform_Options& O) { O.ApiVersion = 13; },
			{"Incompatible QNV_Platform_Create version specified (13), expected range (1 to 12)",
				"Invalid input platform options. QNV_EResult: QNV_IncompatibleVersion"}},
		{"version 0", [](QNV_Platform_Options& O) { O.ApiVersion = 0; },
			{"Incompatible QNV_Platform_Create version specified (0), expected range (1 to 12)",
				"Invalid input platform options. QNV_EResult: QNV_IncompatibleVersion"}},
		{"empty sandbox, credentials not examined",
			[](QNV_Platform_Options& O) {
				// An empty string is treated like a null one for this field: the expected lines
				// match those of the null product id.
				O.SandboxId = "";
				// A second bad field. No credential line is expected, which shows that the checks
				// stop at the first refusal and that the sandbox is checked before the secret.
				O.ClientSecret = nullptr;
			},
			{"ProductId or SandboxId not configured", "Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"null product id", [](QNV_Platform_Options& O) { O.ProductId = nullptr; },
			{"ProductId or SandboxId not configured", "Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"secret of 16385 bytes", [](QNV_Platform_Options& O) { O.ClientSecret = Secret16385.c_str(); },
			{"ClientId and ClientSecret must be ANSI strings between 1 and 16384 in length",
				"Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"secret holding 0x80", [](QNV_Platform_Options& O) { O.ClientSecret = SecretWithHighByte.c_str(); },
			{"ClientId and ClientSecret must be ANSI strings between 1 and 16384 in length",
				"Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"empty client id", [](QNV_Platform_Options& O) { O.ClientId = ""; },
			{"ClientId and ClientSecret must be ANSI strings between 1 and 16384 in length",
				"Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"empty encryption key", [](QNV_Platform_Options& O) { O.EncryptionKey = ""; },
			{"Encryption key cannot be empty", "Invalid input platform options. QNV_EResult: QNV_InvalidParameters"}},
		{"key with a letter beyond f", [](QNV_Platform_Options& O) { O.EncryptionKey = "0abg"; },
			{"Encryption key can only be hex digits", "Invalid input platform options. QNV_EResult: QNV_InvalidParameters"}},
		{"locale of 10 characters", [](QNV_Platform_Options& O) { O.OverrideLocaleCode = "en-US-abcd"; },
			{"LocaleCode must be less than (9) characters", "Invalid input platform options. QNV_EResult: QNV_LimitExceeded"}},
		{"empty country", [](QNV_Platform_Options& O) { O.OverrideCountryCode = ""; },
			{"CountryCode cannot be empty", "Invalid input platform options. QNV_EResult: QNV_NotConfigured"}},
		{"country of 5 characters", [](QNV_Platform_Options& O) { O.OverrideCountryCode = "ABCDE"; },
			{"CountryCode must be less than (4) characters", "Invalid input platform options. QNV_EResult: QNV_LimitExceeded"}},
		{"null deployment id from version 4", [](QNV_Platform_Options& O) { O.DeploymentId = nullptr; },
			{"DeploymentId cannot be null or empty", "Invalid input platform options. QNV_EResult: QNV_InvalidParameters"}},
		{"product id of one character", [](QNV_Platform_Options& O) { O.ProductId = "p"; },
			{"Invalid product id passed into QNV_Platform_Create."}},
		{"product id of 65 characters", [](QNV_Platform_Options& O) { O.ProductId = Id65.c_str(); },
			{"Invalid product id passed into QNV_Platform_Create."}},
		{"product id holding a blank", [](QNV_Platform_Options& O) { O.ProductId = "pro duct"; },
			{"Invalid product id passed into QNV_Platform_Create."}},
		{"sandbox id of one character", [](QNV_Platform_Options& O) { O.SandboxId = "s"; },
			{"Invalid sandbox id passed into QNV_Platform_Create."}},
		{"deployment id holding an underscore", [](QNV_Platform_Options& O) { O.DeploymentId = "deploy_1"; },
			{"Invalid deployment id passed into QNV_Platform_Create."}},
		{"relative cache directory", [](QNV_Platform_Options& O) { O.CacheDirectory = "caches/qnv"; },
			{"Invalid CacheDirectory supplied in platform options, Path: caches/qnv, Error: Cache directory path is relative, it must be an absolute path"}},
		{"cache directory under ~", [](QNV_Platform_Options& O) { O.CacheDirectory = "~/caches"; },
			{"Invalid CacheDirectory supplied in platform options, Path: ~/caches, Error: Cache directory path is relative, it must be an absolute path"}},
		{"empty cache directory", [](QNV_Platform_Options& O) { O.CacheDirectory = ""; },
			{"Invalid CacheDirectory supplied in platform options, Path: , Error: Cache directory is empty"}},
		{"cache directory with a bad UTF-8 byte", [](QNV_Platform_Options& O) { O.CacheDirectory = "/tmp/\xff"; },
			{"Invalid CacheDirectory supplied in platform options, Path: /tmp/?, Error: Contained invalid UTF-8 code point"}},
		{"RTC options of version 2", [](QNV_Platform_Options& O) { O.RTCOptions = &RtcVersion2; },
			{"Incompatible QNV_Platform_RTCOptions version specified (2), expected range (1 to 1)"}},
	};
	for (const FRefusalCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Fresh options for each row, so a change cannot leak into the next one.
		QNV_Platform_Options Options = ValidPlatformOptions();
		Case.Change(Options);
		FCapturedLogLines Captured;
		EXPECT_FALSE(Create(Options));
		// The full list is compared, so an extra, missing or reordered error line fails the row as
		// well.
		EXPECT_EQ(ErrorLinesOf(Captured), Case.ErrorLines) << Captured.Text();
	}
}

TEST(PlatformOptions, LimitsAreInclusive)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// Declared before the table, because the lambdas capture these strings by reference and the
	// options point into them during Create.
	const std::string Secret16384 = Repeat('s', 16384);
	const std::string Id64 = Repeat('p', 64);
	// Counterparts of the refusals, right at the limits: the locale of 9 characters passes where
	// 10 failed, the country of 4 where 5 failed, the secret of 16384 where 16385 failed. The id
	// \"a-\" has the minimum length and shows that a hyphen is allowed. A null cache directory
	// passes, while an empty one is refused.
	const std::vector<std::pair<const char*, std::function<void(QNV_Platform_Options&)>>> Cases = {
		{"secret of 16384 printable bytes", [&](QNV_Platform_Options& O) { O.ClientSecret = Secret16384.c_str(); }},
		{"locale of 9 characters", [](QNV_Platform_Options& O) { O.OverrideLocaleCode = "en-US-abc"; }},
		{"country of 4 characters", [](QNV_Platform_Options& O) { O.OverrideCountryCode = "ABCD"; }},
		{"product id of 2 characters", [](QNV_Platform_Options& O) { O.ProductId = "a-"; }},
		{"product id of 64 characters", [&](QNV_Platform_Options& O) { O.ProductId = Id64.c_str(); }},
		{"null cache directory", [](QNV_Platform_Options& O) { O.CacheDirectory = nullptr; }},
		{"absolute cache directory", [](QNV_Platform_Options& O) { O.CacheDirectory = "/var/tmp/qnv"; }},
	};
	for (const auto& [Name, Change] : Cases)
	{
		SCOPED_TRACE(Name);
		QNV_Platform_Options Options = ValidPlatformOptions();
		Change(Options);
		TStrongPtr<FZelkGamesPlatform> Platform = Create(Options);
		EXPECT_TRUE(Platform);
		ReleasePlatform(Platform);
	}
}

TEST(PlatformOptions, TheCopyHoldsWhatTheVersionIntroduced)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	struct FFlagsCase
	{
		int32 Version;
		// Flags as the caller sets them, possibly with bits that its version does not know.
		uint64 Given;
		// Flags that the platform reports after dropping unknown bits and adding its own.
		uint64 Stored;
	};
	// Each version keeps the bits it knows: of 0xFF, version 4 keeps none, versions 5 and 8 keep
	// 0xF and version 9 keeps 0x7F, so bit 0x80 is dropped in these rows. In the last row the
	// caller sets nothing and 0x8 is still stored: the platform adds that bit itself.
	for (const FFlagsCase& Case : {FFlagsCase{4, 0xFF, 0}, FFlagsCase{5, 0xFF, 0xF}, FFlagsCase{8, 0xFF, 0xF}, FFlagsCase{9, 0xFF, 0x7F},
			 FFlagsCase{12, 0, 0x8}})
	{
		SCOPED_TRACE(Case.Version);
		QNV_Platform_Options Options = ValidPlatformOptions(Case.Version);
		Options.Flags = Case.Given;
		TStrongPtr<FZelkGamesPlatform> Platform = Create(Options);
		ASSERT_TRUE(Platform);
		EXPECT_EQ(Platform->GetFlags(), Case.Stored);
		ReleasePlatform(Platform);
	}

	// A version-3 caller has no deployment id field: whatever lies there is not read.
	QNV_Platform_Options Version3 = ValidPlatformOptions(3);
	// From version 4 on a null or malformed id refuses the creation. Here it succeeds, so the
	// field is not checked either.
	Version3.DeploymentId = "not an id";
	TStrongPtr<FZelkGamesPlatform> Platform = Create(Version3);
	ASSERT_TRUE(Platform);
	// The copy marks the id as absent instead of storing an empty text; the getter turns that into
	// an empty string.
	EXPECT_FALSE(Platform->GetOptionsCopy()->DeploymentId.HasValue());
	EXPECT_EQ(Utf8Of(Platform->GetDeploymentId()), "");
	ReleasePlatform(Platform);

	// Three digits decode to two bytes, the first digit alone first.
	QNV_Platform_Options WithKey = ValidPlatformOptions();
	// An odd number of digits in mixed case: \"a\" gives 0x0A and \"Bc\" gives 0xBC. Pairing from
	// the front would give 0xAB first.
	WithKey.EncryptionKey = "aBc";
	Platform = Create(WithKey);
	ASSERT_TRUE(Platform);
	EXPECT_EQ(Bytes(Platform->GetEncryptionKey()), (std::vector<uint8_t>{0x0A, 0xBC}));
	ReleasePlatform(Platform);
}

TEST(PlatformOptions, ReservedOptionsCountOnlyInVersion1)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	// The same name is passed in both rows. Version 1 takes it over; version 2 is ignored and the
	// environment stays at Prod.
	for (const auto& [Version, Expected] : {std::pair<int32, const char*>{1, "GameDev"}, {2, "Prod"}})
	{
		SCOPED_TRACE(Version);
		// The options keep a pointer to this struct, so it has to stay in scope until Create has
		// returned.
		const QNV_PlatformReservedOptions Reserved{Version, "GameDev"};
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.ReservedOptions = &Reserved;
		FCapturedLogLines Captured;
		TStrongPtr<FZelkGamesPlatform> Platform = Create(Options);
		ASSERT_TRUE(Platform);
		EXPECT_EQ(Utf8Of(Platform->GetBackendEnvironment()), Expected);
		// An unknown version of the reserved options is not an error, unlike RTC options of an
		// unknown version, which refuse the platform.
		EXPECT_FALSE(Captured.HasLineContaining("LogQNV: Error:")) << Captured.Text();
		ReleasePlatform(Platform);
	}
}

TEST(PlatformOptions, FieldLengthCheckAnswersByCase)
{
	struct FCase
	{
		const char* Text;
		int32 Minimum;
		int32 Maximum;
		QNV_EResult Result;
		// Null where the check succeeds and has to stay silent.
		const char* Line;
	};
	// Null and empty are told apart before the length is compared: an empty text gives
	// QNV_NotConfigured with minimum 1, not the QNV_InvalidParameters of a text that is too short,
	// and passes with minimum 0. Both bounds are inclusive: four characters pass a maximum of 4,
	// five do not.
	const FCase Cases[] = {
		{nullptr, 1, 4, QNV_NotConfigured, "LogQNV: Error: Field cannot be null"},
		{"", 1, 4, QNV_NotConfigured, "LogQNV: Error: Field cannot be empty"},
		{"", 0, 4, QNV_Success, nullptr},
		{"abcd", 1, 4, QNV_Success, nullptr},
		{"abcde", 1, 4, QNV_LimitExceeded, "LogQNV: Error: Field must be less than (4) characters"},
		{"a", 2, 4, QNV_InvalidParameters, "LogQNV: Error: Field must be more than (2) characters"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text ? Case.Text : "(null)");
		FCapturedLogLines Captured;
		// The second argument is the field name that opens the error line, so callers choose how
		// their option is called in the log.
		EXPECT_EQ(ValidateStringParameter(Case.Text, u"Field", Case.Minimum, Case.Maximum), Case.Result);
		if (Case.Line)
		{
			EXPECT_TRUE(Captured.Contains(Case.Line)) << Captured.Text();
		}
		else
		{
			// Success must write no line at all, not merely no error.
			EXPECT_TRUE(Captured.Lines().empty()) << Captured.Text();
		}
	}
}

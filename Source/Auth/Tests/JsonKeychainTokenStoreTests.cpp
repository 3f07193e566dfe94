// The persistent login's store on disk, and the load that a persistent login and the
// persistent-auth deletion share, over stores that answer as told.
#include "AuthTestSupport.h"
#include "CapturedLogLines.h"
#include "JsonKeychainTokenStore.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelk::Farlink;

namespace
{
// The store under a user data directory of the test's own (the sandbox root follows it).
class JsonKeychainTokenStoreOnDisk : public ::testing::Test
{
protected:
	// The account is part of the item's key, so it must be set before the first call. The second
	// store in the round-trip test differs in nothing else and finds nothing.
	void SetUp() override { Store.Account = FString(u"product-1"); }
	// Puts Text as the Auth item's raw document.
	void StoreDocument(const char* Text)
	{
		// The store refuses to save over an existing item, so the previous case's document has to
		// go first. The result is not checked because the first call finds nothing to delete.
		Store.Inner.Delete({EKeychainTokenKind::Auth, FString(), Store.Account});
		// Saving through Inner skips the step that wraps a token in JSON, which is how malformed
		// text can get under the key that Store.Load reads.
		ASSERT_EQ(Store.Inner.Save({EKeychainTokenKind::Auth, FString(), Store.Account}, FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Text)).Get())),
			QNV_Success);
	}

	// Declared before Store, so it is constructed first and destroyed last: the store does not
	// outlive the directory set up for it.
	AuthTest::FScopedDataHome DataHome;
	FJsonKeychainTokenStore Store;
};

TEST_F(JsonKeychainTokenStoreOnDisk, TokenRoundTripsInItsDocument)
{
	FString Token(u"untouched");
	ASSERT_EQ(Store.CheckAvailability(), QNV_Success);
	EXPECT_EQ(Store.Load(EKeychainTokenKind::Auth, Token), QNV_NotFound);
	EXPECT_EQ(Store.Delete(EKeychainTokenKind::Auth), QNV_NotFound);
	// The quotes need escaping in JSON and the last letter takes two bytes in UTF-8, so both
	// conversions are exercised in each direction.
	EXPECT_EQ(Store.Save(EKeychainTokenKind::Auth, FString(u"refresh \"quoted\" \u00e9")), QNV_Success);
	EXPECT_EQ(Store.Save(EKeychainTokenKind::Auth, FString(u"newer")), QNV_DuplicateNotAllowed);
	EXPECT_EQ(Store.Load(EKeychainTokenKind::Auth, Token), QNV_Success);
	EXPECT_EQ(Utf8Of(Token), "refresh \"quoted\" \xc3\xa9");

	FString Document;
	EXPECT_EQ(Store.Inner.Load({EKeychainTokenKind::Auth, FString(), Store.Account}, Document), QNV_Success);
	EXPECT_EQ(Utf8Of(Document), "{\"accessToken\":\"refresh \\\"quoted\\\" \xc3\xa9\"}");

	// Another product and the other kind see nothing of it.
	FJsonKeychainTokenStore Other;
	Other.Account = FString(u"product-2");
	EXPECT_EQ(Other.Load(EKeychainTokenKind::Auth, Token), QNV_NotFound);
	EXPECT_EQ(Store.Load(EKeychainTokenKind::Connect, Token), QNV_NotFound);
	EXPECT_EQ(Store.Delete(EKeychainTokenKind::Auth), QNV_Success);
	EXPECT_EQ(Store.Load(EKeychainTokenKind::Auth, Token), QNV_NotFound);
	// Deleting the item leaves its directory in place.
	EXPECT_TRUE(std::filesystem::is_directory(DataHome.Root + "/qnvsdk/Library/Keychain"));
}

struct FDocumentCase
{
	const char* Document;
	QNV_EResult Expected;
};

TEST_F(JsonKeychainTokenStoreOnDisk, DocumentsOtherThanATokenAreRefused)
{
	// The member name matches in any ASCII case. An empty token gives QNV_InvalidState, apart from
	// QNV_UnexpectedError for text that does not parse, is no object, or has no string under that
	// name.
	const FDocumentCase Cases[] = {
		{"{\"ACCESSTOKEN\":\"any case\"}", QNV_Success},
		{"{\"accessToken\":\"\"}", QNV_InvalidState},
		{"", QNV_UnexpectedError},
		{"not json", QNV_UnexpectedError},
		{"[\"accessToken\"]", QNV_UnexpectedError},
		{"{\"other\":\"x\"}", QNV_UnexpectedError},
		{"{\"accessToken\":7}", QNV_UnexpectedError},
	};
	for (const FDocumentCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Document);
		StoreDocument(Case.Document);
		FString Token(u"untouched");
		EXPECT_EQ(Store.Load(EKeychainTokenKind::Auth, Token), Case.Expected);
		// A refused document must leave the caller's string as it was.
		EXPECT_EQ(Utf8Of(Token), Case.Expected == QNV_Success ? "any case" : "untouched");
	}
}

// A keychain that answers the load as told.
class FScriptedStore final : public FJsonKeychainTokenStore
{
public:
	QNV_EResult CheckAvailability() const override { return QNV_Success; }
	QNV_EResult Load(EKeychainTokenKind Kind, FString& OutToken) const override
	{
		EXPECT_EQ(Kind, EKeychainTokenKind::Auth);
		// The output is written on success alone, so the empty token expected after a failure
		// shows that LoadPersistentAuth put nothing there either.
		if (LoadResult == QNV_Success)
		{
			OutToken = FString(u"stored-refresh-token");
		}
		return LoadResult;
	}
	QNV_EResult LoadResult = QNV_Success;
};

struct FLoadCase
{
	QNV_EResult Loaded;
	QNV_EResult Expected;
	// Null when no particular line is expected.
	const char* Line;
};

TEST(JsonKeychainTokenStore, LoadPersistentAuthReportsWhyItFailed)
{
	// A missing item becomes QNV_InvalidAuth with a warning, while another failure is passed on
	// unchanged and logged as an error with its number.
	const FLoadCase Cases[] = {
		{QNV_Success, QNV_Success, nullptr},
		{QNV_NotFound, QNV_InvalidAuth, "LogQNVAuth: Warning: No existing persistent auth credentials were found for automatic login."},
		{QNV_InvalidState, QNV_InvalidState, "LogQNVAuth: Error: Failed to load persistent auth credentials from the local keychain. Result: 38."},
	};
	for (const FLoadCase& Case : Cases)
	{
		SCOPED_TRACE(static_cast<int32>(Case.Loaded));
		FScriptedStore Store;
		Store.LoadResult = Case.Loaded;
		FCapturedLogLines Log;
		FString Token;
		EXPECT_EQ(LoadPersistentAuth(Store, Token), Case.Expected);
		EXPECT_EQ(Utf8Of(Token), Case.Loaded == QNV_Success ? "stored-refresh-token" : "");
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
		// Checked for the successful load too, the one case where there is a token to leak.
		EXPECT_FALSE(Log.HasLineContaining("stored-refresh-token"));
	}
}
} // namespace

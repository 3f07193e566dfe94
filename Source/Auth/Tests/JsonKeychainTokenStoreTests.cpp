// The persistent login's store on a platform without a usable keychain, and the load that a
// persistent login and the persistent-auth deletion share, over stores that answer as told.
#include "CapturedLogLines.h"
#include "JsonKeychainTokenStore.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

namespace
{
TEST(JsonKeychainTokenStore, NothingIsAvailableOnThisPlatform)
{
	FJsonKeychainTokenStore Store;
	FString Token(u"untouched");
	EXPECT_NE(Store.CheckAvailability(), QNV_Success);
	EXPECT_NE(Store.Save(EKeychainTokenKind::Auth, FString(u"refresh")), QNV_Success);
	EXPECT_NE(Store.Load(EKeychainTokenKind::Auth, Token), QNV_Success);
	EXPECT_EQ(Utf8Of(Token), "untouched");
	EXPECT_NE(Store.Delete(EKeychainTokenKind::Auth), QNV_Success);

	FCapturedLogLines Log;
	EXPECT_EQ(LoadPersistentAuth(Store, Token), Store.CheckAvailability());
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Error: Persistent auth attempted to be used with a platform not supporting the local keychain."));
}

// A keychain that answers the load as told.
class FScriptedStore final : public FJsonKeychainTokenStore
{
public:
	QNV_EResult CheckAvailability() const override { return QNV_Success; }
	QNV_EResult Load(EKeychainTokenKind Kind, FString& OutToken) const override
	{
		EXPECT_EQ(Kind, EKeychainTokenKind::Auth);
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
	const char* Line;
};

TEST(JsonKeychainTokenStore, LoadPersistentAuthReportsWhyItFailed)
{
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
		EXPECT_FALSE(Log.HasLineContaining("stored-refresh-token"));
	}
}
} // namespace

// The scope text of the OAuth requests and the flags of a granted scope text.
#include "AuthScopes.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

namespace
{
// A null Expected stands for no scope text at all, which is distinct from an empty one.
struct FScopeTextCase
{
	int32 Flags;
	bool bOfflineAccess;
	bool bOpenId;
	const char16_t* Expected;
};

TEST(AuthScopes, ScopeTextListsTheWordsInBitOrder)
{
	// Flags 5 is 1 + 4, giving basic_profile and presence; 63 sets all six words. The value -64
	// has every bit set except the lowest six, so no word remains and no text is returned.
	const FScopeTextCase Cases[] = {
		{5, true, true, u"basic_profile presence offline_access openid"},
		{0, true, true, u"offline_access openid"},
		{63, true, true, u"basic_profile friends_list presence friends_management email country offline_access openid"},
		{5 | 64, false, true, u"basic_profile presence openid"},
		{32, false, false, u"country"},
		{0, false, true, u"openid"},
		// Bits above the six are ignored.
		{-64, false, false, nullptr},
		{0, false, false, nullptr},
	};
	for (const FScopeTextCase& Case : Cases)
	{
		const TMaybe<FString> Text = BuildScopeText(Case.Flags, Case.bOfflineAccess, Case.bOpenId);
		SCOPED_TRACE(Case.Flags);
		if (!Case.Expected)
		{
			EXPECT_FALSE(Text.HasValue());
			continue;
		}
		ASSERT_TRUE(Text.HasValue());
		EXPECT_EQ(Utf8Of(Text.Get()), Utf8Of(FString(Case.Expected)));
	}
}

TEST(AuthScopes, GrantedNamesGiveTheirBitsIgnoringCase)
{
	TArray<FString> Scopes;
	Scopes.Add(FString(u"basic_profile"));
	Scopes.Add(FString(u"Presence"));
	Scopes.Add(FString(u"openid"));
	EXPECT_EQ(ScopeFlagsOfNames(Scopes), 5);
	Scopes.Add(FString(u"offline_access"));
	Scopes.Add(FString(u"COUNTRY"));
	Scopes.Add(FString(u"presence_extra"));
	// 1 + 4 + 32 is 37. The name offline_access has no flag, and presence_extra adds nothing
	// because a name has to match as a whole.
	EXPECT_EQ(ScopeFlagsOfNames(Scopes), 37);
	EXPECT_EQ(ScopeFlagsOfNames(TArray<FString>()), 0);
}
} // namespace

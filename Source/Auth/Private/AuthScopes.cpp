/*
 * Converts scope flags to the space-separated text of an OAuth request and scope names back to
 * flags, through one table that serves both directions.
 */
#include "AuthScopes.h"

namespace Zelk::Farlink
{
namespace
{
struct FScopeWord
{
	int32 Bit;
	const TCHAR* Word;
};

constexpr FScopeWord ScopeWords[] = {
	{1, u"basic_profile"},
	{2, u"friends_list"},
	{4, u"presence"},
	{8, u"friends_management"},
	{16, u"email"},
	{32, u"country"},
};

void AppendWord(TMaybe<FString>& Text, const TCHAR* Word)
{
	if (!Text.HasValue())
	{
		Text = FString(Word);
		return;
	}
	Text.Get() += u" ";
	Text.Get() += Word;
}
} // namespace

// Words follow table order: flags 5 with bOfflineAccess alone give "basic_profile presence
// offline_access". With nothing requested the result is unset, not empty.
TMaybe<FString> BuildScopeText(int32 ScopeFlags, bool bOfflineAccess, bool bOpenId)
{
	TMaybe<FString> Text;
	for (const FScopeWord& Scope : ScopeWords)
	{
		if ((ScopeFlags & Scope.Bit) != 0)
		{
			AppendWord(Text, Scope.Word);
		}
	}
	if (bOfflineAccess)
	{
		AppendWord(Text, u"offline_access");
	}
	if (bOpenId)
	{
		AppendWord(Text, u"openid");
	}
	return Text;
}

// Names without a table entry, such as openid, add no flag.
int32 ScopeFlagsOfNames(const TArray<FString>& Scopes)
{
	int32 Flags = 0;
	for (const FString& Name : Scopes)
	{
		for (const FScopeWord& Scope : ScopeWords)
		{
			// FString equality ignores ASCII case.
			if (Name == Scope.Word)
			{
				Flags |= Scope.Bit;
			}
		}
	}
	return Flags;
}
} // namespace Zelk::Farlink

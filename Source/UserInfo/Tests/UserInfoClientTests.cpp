// The user-info component's pieces that need no backend: the order in which display names go to the
// sanitizer and come back, the keys that merge external queries, and the account-type mapping.
#include "UserInfo/UserInfoClient.h"

#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

namespace
{
// A null Name leaves the record's own name unset. A null in LinkedNames still adds a linked
// account, only without a name, so entry positions match the list.
FUserAccountInfo RecordWith(const char16_t* Name, std::initializer_list<const char16_t*> LinkedNames)
{
	FUserAccountInfo Record;
	Record.AccountId = FString(u"account");
	if (Name)
	{
		Record.DisplayName = FString(Name);
	}
	for (const char16_t* Linked : LinkedNames)
	{
		// Emplace returns the new entry's index. The reference is used for one pass only, as the
		// next Emplace may move the array's storage.
		FLinkedAccountInfo& Entry = Record.LinkedAccounts[Record.LinkedAccounts.Emplace()];
		if (Linked)
		{
			Entry.DisplayName = FString(Linked);
		}
	}
	return Record;
}

// Unset becomes a visible marker, so a comparison can tell a name that was never applied from one
// applied as empty text.
std::string SanitizedOf(const TMaybe<FString>& Text)
{
	return Text.HasValue() ? Utf8Of(Text.Get()) : std::string("(unset)");
}

TArray<FString> Texts(std::initializer_list<const char16_t*> Values)
{
	TArray<FString> Out;
	for (const char16_t* Value : Values)
	{
		Out.Add(FString(Value));
	}
	return Out;
}

// Two records in a row: names are gathered and applied in one order, the index running on from the
// first record into the second; unset names take no place in the list.
TEST(UserInfoSanitizedNames, AreGatheredAndAppliedInOneRunningOrder)
{
	// First contributes three names, its own and two of its three linked ones. Second contributes
	// only its linked one, which makes 4 names and puts second-xbl at index 3.
	FUserAccountInfo First = RecordWith(u"first", {u"first-steam", nullptr, u"first-psn"});
	FUserAccountInfo Second = RecordWith(nullptr, {u"second-xbl"});
	TArray<FString> Names;
	FUserInfoClient::GatherDisplayNames(First, Names);
	FUserInfoClient::GatherDisplayNames(Second, Names);
	ASSERT_EQ(Names.Num(), 4);
	EXPECT_EQ(Utf8Of(Names[2]), "first-psn");
	EXPECT_EQ(Utf8Of(Names[3]), "second-xbl");

	struct FCase
	{
		const char* Label;
		TArray<FString> Answer;
		std::vector<std::string> Expected;
	};
	const FCase Cases[] = {
		{"full answer", Texts({u"A", u"B", u"C", u"D"}), {"A", "B", "(unset)", "C", "D"}},
		// A short answer (a sanitizer failure) leaves the rest unset, across the records.
		{"short answer", Texts({u"A", u"B"}), {"A", "B", "(unset)", "(unset)", "(unset)"}},
		{"no answer", TArray<FString>(), {"(unset)", "(unset)", "(unset)", "(unset)", "(unset)"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// Fresh copies for each case, so that sanitized names left by one case cannot satisfy the
		// next.
		FUserAccountInfo A = First;
		FUserAccountInfo B = Second;
		int32 Index = 0;
		// With the full answer, the first call takes A, B and C and leaves Index at 3, so the
		// second call starts at D. With the short answer Index still goes from 0 to 3 to 4, though
		// nothing is left to take after B.
		FUserInfoClient::ApplySanitizedDisplayNames(&A, Case.Answer, &Index);
		FUserInfoClient::ApplySanitizedDisplayNames(&B, Case.Answer, &Index);
		EXPECT_EQ(Index, 4) << "one step per name, answered or not";
		const std::vector<std::string> Seen{SanitizedOf(A.DisplayNameSanitized), SanitizedOf(A.LinkedAccounts[0].DisplayNameSanitized),
			SanitizedOf(A.LinkedAccounts[1].DisplayNameSanitized), SanitizedOf(A.LinkedAccounts[2].DisplayNameSanitized),
			SanitizedOf(B.LinkedAccounts[0].DisplayNameSanitized)};
		EXPECT_EQ(Seen, Case.Expected);
		// B has no name of its own and so takes no entry, even when the answer is long enough; D
		// belongs to its linked account.
		EXPECT_FALSE(B.DisplayNameSanitized.HasValue());
	}

	int32 Index = 0;
	FUserInfoClient::ApplySanitizedDisplayNames(nullptr, Texts({u"A"}), &Index);
	EXPECT_EQ(Index, 0);
	FUserAccountInfo Untouched = First;
	FUserInfoClient::ApplySanitizedDisplayNames(&Untouched, Texts({u"A"}), nullptr);
	EXPECT_FALSE(Untouched.DisplayNameSanitized.HasValue());
}

TEST(UserInfoQueryKeys, ExternalIdsDifferingOnlyInLetterCaseAreOneKey)
{
	// Made-up addresses serve as handles, since the keys compare them by identity.
	QNV_ZelkAccountId Local = reinterpret_cast<QNV_ZelkAccountId>(0x10);
	QNV_ZelkAccountId Other = reinterpret_cast<QNV_ZelkAccountId>(0x20);
	THashMap<FExternalAccountQueryKey, int32, FExternalAccountQueryKeyTraits> Waiters;
	Waiters.Put(FExternalAccountQueryKey{Local, FString(u"St-AbC"), 1}, 1);
	// Finding the entry needs the hash to ignore case as well as the comparison: equal keys with
	// different hashes could land in different buckets.
	ASSERT_NE(Waiters.Find(FExternalAccountQueryKey{Local, FString(u"ST-abc"), 1}), nullptr);
	EXPECT_EQ(Waiters.Find(FExternalAccountQueryKey{Local, FString(u"St-AbC"), 2}), nullptr);
	EXPECT_EQ(Waiters.Find(FExternalAccountQueryKey{Other, FString(u"St-AbC"), 1}), nullptr);
	EXPECT_EQ(Waiters.Find(FExternalAccountQueryKey{Local, FString(u"St-AbD"), 1}), nullptr);
	Waiters.Put(FExternalAccountQueryKey{Local, FString(), 1}, 2);
	EXPECT_EQ(*Waiters.Find(FExternalAccountQueryKey{Local, FString(u""), 1}), 2);
}

TEST(UserInfoAccountTypes, MapToIdentityProvidersBothWays)
{
	struct FCase
	{
		int32 Type;
		int32 Provider;
	};
	for (const FCase& Case : {FCase{1, 3}, FCase{2, 0}, FCase{3, 1}, FCase{6, 2}})
	{
		// Provider 0 is a valid answer (for type 2), so presence is tested apart from the value.
		// The ASSERT ends the test before Get is called on an empty result.
		ASSERT_TRUE(IdentityProviderOfAccountType(Case.Type).HasValue()) << Case.Type;
		EXPECT_EQ(IdentityProviderOfAccountType(Case.Type).Get(), Case.Provider) << Case.Type;
		EXPECT_EQ(AccountTypeOfIdentityProvider(static_cast<uint8>(Case.Provider)).Get(), Case.Type) << Case.Provider;
	}
	for (const int32 Type : {0, 4, 5, 7, 13, -1})
	{
		EXPECT_FALSE(IdentityProviderOfAccountType(Type).HasValue()) << Type;
	}
	EXPECT_FALSE(AccountTypeOfIdentityProvider(4).HasValue());
}
} // namespace

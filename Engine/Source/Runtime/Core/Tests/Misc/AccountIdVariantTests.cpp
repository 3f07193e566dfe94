/*
 * Pins how an identity built from a Zelk or product user handle is normalised, compared, hashed,
 * copied and written as text. The tests intern their ids in the registry first and wrap the
 * handles it returns, because the registry decides whether a handle counts as the kind it is
 * passed as. A handle it does not hold as that kind ends up equal to the default, unknown
 * identity.
 */
#include "Misc/AccountIdVariant.h"

#include "Containers/HashSet.h"
#include "LiveAccountIdRegistry.h"
#include "Templates/Maybe.h"

#include <gtest/gtest.h>

#include <string>

TEST(AccountIdVariant, AHandleTheRegistryDoesNotHoldAsThatKindGivesTheUnknownIdentity)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const QNV_ZelkAccountId Zelk = Registry.InternZelkAccountId(FString(u"Variant-Normalise-Id"));
	// Same characters as the interned id but a separate object, so its address is a handle the
	// registry did not give out. Matching text must not be enough to make it known.
	FString Lookalike(u"Variant-Normalise-Id");

	const FAccountIdVariant Unknowns[] = {
		FAccountIdVariant(),
		FAccountIdVariant(GetEmptyZelkAccountId()),
		FAccountIdVariant(GetEmptyProductUserId()),
		FAccountIdVariant(reinterpret_cast<QNV_ZelkAccountId>(&Lookalike)),
		// A Zelk handle passed off as a product user.
		FAccountIdVariant(reinterpret_cast<QNV_ProductUserId>(Zelk)),
	};
	for (const FAccountIdVariant& Unknown : Unknowns)
	{
		EXPECT_EQ(Unknown.ActiveIndex(), FAccountIdVariant::UnknownIndex);
		EXPECT_FALSE(Unknown.IsValid());
		EXPECT_TRUE(Unknown == FAccountIdVariant());
		// The hash may not depend on the rejected handle: these values all compare equal, and
		// equal keys must hash alike for a set to find them.
		EXPECT_EQ(Unknown.GetHash(), MixHash32(0, 0));
	}

	const FAccountIdVariant Known(Zelk);
	EXPECT_EQ(Known.ActiveIndex(), FAccountIdVariant::ZelkAccountIndex);
	// ASSERT rather than EXPECT, because the next line dereferences this pointer.
	ASSERT_NE(Known.GetIf<FAccountIdVariant::ZelkAccountIndex>(), nullptr);
	EXPECT_EQ(*Known.GetIf<FAccountIdVariant::ZelkAccountIndex>(), Zelk);
	EXPECT_TRUE(Known.IsValid());
}

TEST(AccountIdVariant, IdentitiesAreEqualOnlyForTheSameKindAndHandleAndKeySetsByThat)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const FString Text(u"Variant-Key-Id");
	const FAccountIdVariant Zelk(Registry.InternZelkAccountId(Text));
	// Differs from Text in case alone. The equality below needs interning to give both spellings
	// the same handle.
	const FAccountIdVariant ZelkOtherCase(Registry.InternZelkAccountId(FString(u"VARIANT-KEY-ID")));
	const FAccountIdVariant ProductUser(Registry.InternProductUserId(Text));
	const FAccountIdVariant OtherZelk(Registry.InternZelkAccountId(FString(u"Variant-Key-Other")));

	EXPECT_TRUE(Zelk == ZelkOtherCase);
	EXPECT_EQ(Zelk.GetHash(), ZelkOtherCase.GetHash());
	EXPECT_FALSE(Zelk == ProductUser);
	EXPECT_FALSE(Zelk == OtherZelk);
	EXPECT_FALSE(Zelk == FAccountIdVariant());
	EXPECT_NE(Zelk.GetHash(), ProductUser.GetHash());

	THashSet<FAccountIdVariant> Identities;
	for (const FAccountIdVariant& Identity : {Zelk, ProductUser, ZelkOtherCase, OtherZelk, FAccountIdVariant(), FAccountIdVariant()})
	{
		Identities.Add(Identity);
	}
	// Six adds leave four entries: ZelkOtherCase falls onto Zelk and the second unknown onto the
	// first.
	EXPECT_EQ(Identities.Num(), 4);
	EXPECT_TRUE(Identities.Contains(FAccountIdVariant(Registry.InternProductUserId(FString(u"variant-key-id")))));
}

TEST(AccountIdVariant, CopiesAndOptionalsKeepTheKindAndHandle)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const FAccountIdVariant ProductUser(Registry.InternProductUserId(FString(u"Variant-Copy-Id")));
	// Starts as the other kind with the same text, so the assignment must replace both kind and
	// handle to pass.
	FAccountIdVariant Target(Registry.InternZelkAccountId(FString(u"Variant-Copy-Id")));
	Target = ProductUser;
	EXPECT_TRUE(Target == ProductUser);
	EXPECT_EQ(Target.ActiveIndex(), FAccountIdVariant::ProductUserIndex);

	TMaybe<FAccountIdVariant> Maybe(ProductUser);
	const TMaybe<FAccountIdVariant> Copy(Maybe);
	EXPECT_TRUE(Copy == Maybe);
	// Emptying the source must leave the copy set, and a set optional differs from an unset one.
	Maybe.Unset();
	EXPECT_FALSE(Copy == Maybe);
}

TEST(AccountIdVariant, TextsNameTheKindAndTheIdAndKeyIdentitiesAsKindInBrackets)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	struct FCase
	{
		const char* Name;
		FAccountIdVariant Identity;
		const char16_t* Kind;
		const char16_t* Id;
		const char16_t* Display;
	};
	// The empty Zelk handle must read like the default identity: the texts follow the normalised
	// kind, not the type passed to the constructor.
	const FCase Cases[] = {
		{"unknown", FAccountIdVariant(), u"UNKNOWN", u"", u"[UNKNOWN]"},
		{"empty handle", FAccountIdVariant(GetEmptyZelkAccountId()), u"UNKNOWN", u"", u"[UNKNOWN]"},
		{"Zelk account", FAccountIdVariant(Registry.InternZelkAccountId(FString(u"Variant-Text-Zelk"))), u"ZELK", u"Variant-Text-Zelk",
			u"[ZELK]Variant-Text-Zelk"},
		{"product user", FAccountIdVariant(Registry.InternProductUserId(FString(u"Variant-Text-Puid"))), u"PUID", u"Variant-Text-Puid",
			u"[PUID]Variant-Text-Puid"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_TRUE(Case.Identity.KindToString() == FString(Case.Kind)) << Case.Name;
		EXPECT_TRUE(Case.Identity.IdToString() == FString(Case.Id)) << Case.Name;
		// Exact, case included.
		EXPECT_EQ(std::u16string(*Case.Identity.ToDisplayString()), std::u16string(Case.Display)) << Case.Name;
	}
}

// The account-id conversions against the fake Connect, whose mapping answers each test scripts:
// the refusals with no logged-in product user, answers that are not final, failures and their
// lines (ids abbreviated), the cached lookup, the identity union and the integrated-platform
// conversions that always fail.
#include "AccountUtil.h"

#include "AuthTestSupport.h"
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace PlatformFakes;

namespace
{
// Every value a completion received.
template <typename TUnion>
struct TOutcomes
{
	std::vector<TUnion> Values;
	// The callable points back at this object, so the object must live until the conversion has
	// answered. It appends instead of overwriting, which lets a test notice a second delivery.
	auto Completion()
	{
		return [this](TUnion Value) { Values.push_back(Value); };
	}
	// The single failure delivered, or -1.
	int32 OnlyResult() const
	{
		// Also -1 when nothing arrived, when more than one value arrived, or when the single value
		// is a success. A match with a result code therefore proves exactly one delivery, and that
		// it was a failure.
		return Values.size() == 1 && Values[0].template GetIf<1>() ? static_cast<int32>(*Values[0].template GetIf<1>()) : -1;
	}
};

// Runs the conversions on a platform whose components come from a fake factory. A test logs the
// local user in if it needs to, starts a conversion, then feeds the fake Connect one answer at a
// time and compares what the completion received and what was logged.
class AccountUtilTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The platform is created by a member initialiser, before SetUp runs, so this is the first
		// place where a failed creation can be reported.
		ASSERT_TRUE(Platform);
		LocalUser = ProductUser(u"local-product-user");
	}
	void TearDown() override
	{
		// TearDown runs even when the assertion in SetUp failed, so the pointer can be null here.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	static QNV_ProductUserId ProductUser(const char16_t* Text) { return ProductUserIdFromString(FString(Text)); }
	// The cast holds only because the platform was built with FFakeComponentFactory.
	FFakeConnectClient& Connect() const { return *ComponentAs<FFakeConnectClient>(Platform->GetConnect()); }
	TStrongPtr<IPlatformInterface> Shared() const { return Platform->AsShared(); }
	// Leaves the status argument at its default, which counts as logged in; compare the explicit 1
	// in the test of the refusals.
	void LogInLocalUser() { Connect().SetProductUser(LocalUser, u"local-access", 3600.0); }
	// Queues one answer and ticks so that the waiting lookup receives it; start the conversion
	// first. A lookup from a product user reads ExternalAccountId, one from a Zelk account reads
	// ProductUserId, so a test fills in only the one its direction needs.
	void Answer(QNV_EResult Result, const char16_t* ExternalAccountId = u"", QNV_ProductUserId ProductUserId = nullptr)
	{
		Connect().ScriptedAnswers.push_back(FFakeConnectClient::FMappingAnswer{Result, FString(ExternalAccountId), ProductUserId});
		Platform->Tick();
	}

	QNV_ZelkAccountId Registry = AuthTest::AccountId(u"registry");
	// Declared before Platform, so the test config is in place while the platform is created and
	// is removed after the platform pointer is gone.
	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>());
	QNV_ProductUserId LocalUser = nullptr;
	// Collects lines for the whole test, and Contains searches all of them. A check after a later
	// step can be met by an earlier line unless its text differs.
	FCapturedLogLines Captured;
};

TEST_F(AccountUtilTest, NoLoggedInProductUserFailsAtOnceWithoutALookup)
{
	// A product user set but not logged in (status 1) does not count.
	Connect().SetProductUser(LocalUser, u"local-access", 3600.0, 1);
	const QNV_ProductUserId Target = ProductUser(u"target-product-user");
	const QNV_ZelkAccountId Account = AuthTest::AccountId(u"zelk-account-0001");

	// No tick follows the call, so finding the result straight away shows that the refusal is
	// delivered inside it.
	TOutcomes<FZelkAccountOrResult> ToZelk;
	FAccountUtil::ResolveToZelkAccount(Shared(), Target, ToZelk.Completion());
	EXPECT_EQ(ToZelk.OnlyResult(), QNV_InvalidAuth);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - No Logged In User"));

	TOutcomes<FProductUserOrResult> ToProductUser;
	FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(Shared()), Account, ToProductUser.Completion());
	EXPECT_EQ(ToProductUser.OnlyResult(), QNV_InvalidAuth);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::ResolveToProductUserId - No First Logged In User"));

	// This conversion has no completion to carry a code, so the refusal is a null account and only
	// the log line gives the reason.
	EXPECT_EQ(FAccountUtil::GetAsZelkAccount(Shared(), Target), nullptr);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::GetAsZelkAccount - No First Logged In User"));

	// Both counters stay at zero: the login check comes before a lookup is started and before the
	// cache is read.
	EXPECT_TRUE(Connect().Lookups.empty());
	EXPECT_EQ(Connect().CacheLookups, 0);
}

TEST_F(AccountUtilTest, AnswersThatAreNotFinalAreSkippedInBothDirections)
{
	LogInLocalUser();
	const QNV_ProductUserId Target = ProductUser(u"target-product-user");
	const QNV_ZelkAccountId Account = AuthTest::AccountId(u"zelk-account-0002");
	// The success lines are written at Verbose, so the channel is raised for this test to have
	// them captured.
	PlatformTest::FScopedVerbosity Verbose(LogQNVAuth, EVerbosity::Verbose);

	TOutcomes<FZelkAccountOrResult> ToZelk;
	FAccountUtil::ResolveToZelkAccount(Shared(), Target, ToZelk.Completion());
	// The lookup is started inside the call, before a tick, on behalf of the logged-in user.
	ASSERT_EQ(Connect().Lookups.size(), 1u);
	EXPECT_EQ(Connect().Lookups[0]->LocalUserId, LocalUser);
	// Type 0 is the kind of external account these conversions ask for, here and in the opposite
	// direction below.
	EXPECT_EQ(Connect().Lookups[0]->ExternalAccountType, 0);
	EXPECT_EQ(Utf8Of(Connect().Lookups[0]->Target), "target-product-user");
	// These codes mean that the lookup is still going on. If one were handed over as a failure,
	// the completion would be used up before the success that follows.
	for (const QNV_EResult NotFinal : {QNV_OperationWillRetry, QNV_Auth_PinGrantCode, QNV_Auth_MFARequired})
	{
		Answer(NotFinal);
		EXPECT_TRUE(ToZelk.Values.empty()) << NotFinal;
	}
	Answer(QNV_Success, u"zelk-account-0002");
	ASSERT_EQ(ToZelk.Values.size(), 1u);
	ASSERT_NE(ToZelk.Values[0].GetIf<0>(), nullptr);
	// Comparing handles works because the same account text gives the same id each time.
	EXPECT_EQ(*ToZelk.Values[0].GetIf<0>(), Account);
	// The line carries the abbreviated id: target-product-user is longer than 8 characters, so it
	// shows as tar...ser.
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Verbose: FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - "
								  "ResolveProductUserIdMappingPrivate for account id tar...ser Success"));

	TOutcomes<FProductUserOrResult> ToProductUser;
	FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(Shared()), Account, ToProductUser.Completion());
	// The opposite direction makes a lookup of its own, with the text of the Zelk account as its
	// target.
	ASSERT_EQ(Connect().Lookups.size(), 2u);
	EXPECT_EQ(Utf8Of(Connect().Lookups[1]->Target), "zelk-account-0002");
	EXPECT_EQ(Connect().Lookups[1]->ExternalAccountType, 0);
	Answer(QNV_OperationWillRetry);
	EXPECT_TRUE(ToProductUser.Values.empty());
	Answer(QNV_Success, u"", Target);
	ASSERT_EQ(ToProductUser.Values.size(), 1u);
	ASSERT_NE(ToProductUser.Values[0].GetIf<0>(), nullptr);
	EXPECT_EQ(*ToProductUser.Values[0].GetIf<0>(), Target);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Verbose: FAccountUtil::ResolveToProductUserId - "
								  "ResolveExternalAccountMappingPrivate for account id zel...002 Success"));

	// A lookup that answers again after its final answer reaches no completion a second time.
	Connect().Lookups[0]->ProductUserIdHandler.Invoke(QNV_NotFound, FString());
	// One late answer is a failure and the other a success, so neither kind gets through once a
	// completion has been used. Either would raise a size below to 2.
	Connect().Lookups[1]->ExternalAccountHandler.Invoke(QNV_Success, Target);
	EXPECT_EQ(ToZelk.Values.size(), 1u);
	EXPECT_EQ(ToProductUser.Values.size(), 1u);

	// A success with an empty mapped text is the empty Zelk account id.
	TOutcomes<FZelkAccountOrResult> Unmapped;
	FAccountUtil::ResolveToZelkAccount(Shared(), Target, Unmapped.Completion());
	Answer(QNV_Success, u"");
	ASSERT_EQ(Unmapped.Values.size(), 1u);
	ASSERT_NE(Unmapped.Values[0].GetIf<0>(), nullptr);
	// The first check finds the success alternative, and the account it holds is null. Code that
	// receives a success must therefore still check the id before using it.
	EXPECT_EQ(*Unmapped.Values[0].GetIf<0>(), nullptr);
}

// A failed lookup hands its result on and names the id in its abbreviated form: the first and last
// three characters of 9 or more, the first and last of fewer, nothing of an empty id.
TEST_F(AccountUtilTest, FailedLookupsLogTheAbbreviatedId)
{
	LogInLocalUser();
	struct FCase
	{
		const char16_t* Text;
		const char* LogForm;
	};
	// One id for each rule: 16 characters give 012...def, 5 characters give a...e and an empty id
	// gives only the dots.
	for (const FCase& Case : {FCase{u"0123456789abcdef", "012...def"}, FCase{u"abcde", "a...e"}, FCase{u"", "..."}})
	{
		TOutcomes<FZelkAccountOrResult> ToZelk;
		// An empty product user id is not refused up front: it goes to Connect like the others,
		// and its failure comes from the scripted answer.
		FAccountUtil::ResolveToZelkAccount(Shared(), ProductUser(Case.Text), ToZelk.Completion());
		Answer(QNV_NotFound);
		EXPECT_EQ(ToZelk.OnlyResult(), QNV_NotFound) << Case.LogForm;
		EXPECT_TRUE(Captured.Contains(std::string("LogQNVAuth: Warning: FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - "
												  "ResolveProductUserIdMappingPrivate for account id ")
			+ Case.LogForm + " Fail - Result: QNV_NotFound"))
			<< Captured.Text();

		TOutcomes<FProductUserOrResult> ToProductUser;
		// In this direction the empty case is a null account id, which must also reach the lookup
		// and be logged without trouble.
		const QNV_ZelkAccountId Account = *Case.Text ? AuthTest::AccountId(Case.Text) : nullptr;
		FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(Shared()), Account, ToProductUser.Completion());
		// QNV_InvalidAuth is also the code for having no logged-in user. The log line checked
		// below, which names the lookup, shows that this one came from the answer.
		Answer(QNV_InvalidAuth);
		EXPECT_EQ(ToProductUser.OnlyResult(), QNV_InvalidAuth) << Case.LogForm;
		EXPECT_TRUE(Captured.Contains(std::string("LogQNVAuth: Warning: FAccountUtil::ResolveToProductUserId - "
												  "ResolveExternalAccountMappingPrivate for account id ")
			+ Case.LogForm + " Fail - Result: QNV_InvalidAuth"))
			<< Captured.Text();
	}
	// The full texts never reach a line.
	EXPECT_EQ(Captured.Text().find("0123456789abcdef"), std::string::npos);
	// Searches everything captured in the loop, so it covers both directions and the short id, of
	// which only the first and last letters may show.
	EXPECT_EQ(Captured.Text().find("abcde"), std::string::npos);
}

// The platform's own Connect logs no product user in, so every conversion through it is refused.
TEST(AccountUtil, TheDefaultConnectHasNoLoggedInUser)
{
	// Uses the platform with its own components instead of the fake factory. Nothing is ticked,
	// because the refusals arrive within the calls.
	AuthTest::FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	const TStrongPtr<IPlatformInterface> Shared = Platform.Platform->AsShared();
	const QNV_ProductUserId Target = ProductUserIdFromString(FString(u"default-connect-user"));
	TOutcomes<FZelkAccountOrResult> ToZelk;
	FAccountUtil::ResolveToZelkAccount(Shared, Target, ToZelk.Completion());
	EXPECT_EQ(ToZelk.OnlyResult(), QNV_InvalidAuth);
	TOutcomes<FProductUserOrResult> ToProductUser;
	FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(Shared), AuthTest::AccountId(u"zelk-account-0007"),
		ToProductUser.Completion());
	EXPECT_EQ(ToProductUser.OnlyResult(), QNV_InvalidAuth);
	EXPECT_EQ(FAccountUtil::GetAsZelkAccount(Shared, Target), nullptr);
}

TEST_F(AccountUtilTest, GetAsZelkAccountReadsOnlyTheCache)
{
	LogInLocalUser();
	const QNV_ProductUserId Cached = ProductUser(u"cached-product-user");
	const QNV_ProductUserId Uncached = ProductUser(u"uncached-product-user");
	Connect().SetCachedExternalAccount(Cached, 0, u"zelk-account-0003");
	// Despite its name this user does have a cache entry, but of type 7. The conversion asks for
	// type 0, so it finds no Zelk account and returns null.
	Connect().SetCachedExternalAccount(Uncached, 7, u"other-kind-of-account");

	EXPECT_EQ(FAccountUtil::GetAsZelkAccount(Shared(), Cached), AuthTest::AccountId(u"zelk-account-0003"));
	EXPECT_EQ(FAccountUtil::GetAsZelkAccount(Shared(), Uncached), nullptr);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::GetAsZelkAccount - Zelk Account is Empty"));
	// One cache read for each call and no lookup at all: a mapping that is not cached is not
	// fetched, so a null here does not prove that the account has no mapping.
	EXPECT_EQ(Connect().CacheLookups, 2);
	EXPECT_TRUE(Connect().Lookups.empty());
}

TEST_F(AccountUtilTest, IdentityUnionByAlternative)
{
	const QNV_ZelkAccountId Account = AuthTest::AccountId(u"zelk-account-0004");
	const FIntegratedPlatformAccountId Integrated{FInternedName::FromWide(u"Steam"), 42};

	// An identity that holds no alternative is an invalid user, decided without asking Connect.
	TOutcomes<FZelkAccountOrResult> Empty;
	FAccountUtil::ResolveToZelkAccount(Shared(), FAccountUniqueId(), Empty.Completion());
	EXPECT_EQ(Empty.OnlyResult(), QNV_InvalidUser);

	// A Zelk account is already the answer and is handed back as it is. Nobody is logged in during
	// this test, so this route needs no login.
	TOutcomes<FZelkAccountOrResult> Zelk;
	FAccountUtil::ResolveToZelkAccount(Shared(), FAccountUniqueId(Account), Zelk.Completion());
	ASSERT_EQ(Zelk.Values.size(), 1u);
	ASSERT_NE(Zelk.Values[0].GetIf<0>(), nullptr);
	EXPECT_EQ(*Zelk.Values[0].GetIf<0>(), Account);

	// An integrated-platform account has no route to a Zelk account, so it fails with the same
	// code as an empty identity and differs only in its log line.
	TOutcomes<FZelkAccountOrResult> FromIntegrated;
	FAccountUtil::ResolveToZelkAccount(Shared(), FAccountUniqueId(Integrated), FromIntegrated.Completion());
	EXPECT_EQ(FromIntegrated.OnlyResult(), QNV_InvalidUser);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::ResolveToZelkAccount - FIntegratedPlatformAccountId - Invalid User"));

	// A product user goes through Connect: with nobody logged in it is refused with 4.
	TOutcomes<FZelkAccountOrResult> ProductUserNoLogin;
	FAccountUtil::ResolveToZelkAccount(Shared(), FAccountUniqueId(ProductUser(u"union-product-user")), ProductUserNoLogin.Completion());
	EXPECT_EQ(ProductUserNoLogin.OnlyResult(), QNV_InvalidAuth);

	// This conversion goes through the Zelk account first. That step fails with QNV_InvalidUser,
	// which is logged and handed on, and the completion still hears a single result although two
	// lines are written.
	TOutcomes<FProductUserOrResult> ToProductUser;
	FAccountUtil::ResolveToProductUserId(Shared(), Integrated, ToProductUser.Completion());
	EXPECT_EQ(ToProductUser.OnlyResult(), QNV_InvalidUser);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Log: FAccountUtil::ResolveToProductUserId - ResolveToZelkAccount failed - Result: QNV_InvalidUser"));
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: FAccountUtil::ResolveToProductUserId - Invalid External Account Type"));

	// With the platform gone nothing happens.
	TOutcomes<FProductUserOrResult> Gone;
	// An empty weak reference cannot be pinned, and the completion is then dropped without a
	// result. Code that waits for an answer must allow for none coming.
	FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(), Account, Gone.Completion());
	EXPECT_TRUE(Gone.Values.empty());
	// Holds for the whole test: the product user in the union was refused before a lookup was
	// started.
	EXPECT_TRUE(Connect().Lookups.empty());
}

TEST_F(AccountUtilTest, IntegratedPlatformConversions)
{
	const FInternedName Steam = FInternedName::FromWide(u"Steam");
	const FInternedName Other = FInternedName::FromWide(u"OtherPlatform");
	const FIntegratedPlatformAccountId Integrated{Steam, 42};

	// The account itself, at once, for no target and for its own platform.
	for (const TMaybe<FInternedName>& Target : {TMaybe<FInternedName>(), TMaybe<FInternedName>(Steam)})
	{
		// Both rounds expect the account unchanged, name and number alike, without a tick: having
		// no target and naming the account's own platform mean the same.
		TOutcomes<FIntegratedAccountOrResult> Same;
		FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(Integrated), Target, Same.Completion());
		ASSERT_EQ(Same.Values.size(), 1u);
		ASSERT_NE(Same.Values[0].GetIf<0>(), nullptr);
		EXPECT_TRUE(*Same.Values[0].GetIf<0>() == Integrated);
	}

	// An account of one platform is not converted to another, so a target of OtherPlatform for a
	// Steam account is refused at once.
	TOutcomes<FIntegratedAccountOrResult> OtherTarget;
	FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(Integrated), TMaybe<FInternedName>(Other),
		OtherTarget.Completion());
	EXPECT_EQ(OtherTarget.OnlyResult(), QNV_InvalidUser);

	TOutcomes<FIntegratedAccountOrResult> FromZelk;
	FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(AuthTest::AccountId(u"zelk-account-0005")),
		TMaybe<FInternedName>(), FromZelk.Completion());
	EXPECT_EQ(FromZelk.OnlyResult(), QNV_InvalidUser);
	// With no target given, the line writes None in its place.
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: GetAsIntegratedPlatformAccountId - ExternalAccountType not set. TargetPlatform(None)"));

	// The empty identity is refused even though a target is named.
	TOutcomes<FIntegratedAccountOrResult> Empty;
	FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(), TMaybe<FInternedName>(Other), Empty.Completion());
	EXPECT_EQ(Empty.OnlyResult(), QNV_InvalidUser);

	// A product user is resolved to its Zelk account first, then refused for the target.
	LogInLocalUser();
	TOutcomes<FIntegratedAccountOrResult> FromProductUser;
	FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(ProductUser(u"integrated-product-user")),
		TMaybe<FInternedName>(Other), FromProductUser.Completion());
	// Still empty before the answer, which shows that a product user waits for its lookup while
	// the cases above are settled inside the call.
	EXPECT_TRUE(FromProductUser.Values.empty());
	Answer(QNV_Success, u"zelk-account-0006");
	// The lookup succeeds, yet the outcome is a failure, because the Zelk account it found cannot
	// be turned into an account of the target platform.
	EXPECT_EQ(FromProductUser.OnlyResult(), QNV_InvalidUser);
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: GetAsIntegratedPlatformAccountId - ExternalAccountType not set. TargetPlatform(OtherPlatform)"));

	// ... and a failed lookup hands its own result on.
	TOutcomes<FIntegratedAccountOrResult> LookupFailed;
	FAccountUtil::ResolveToIntegratedPlatformAccount(Shared(), FAccountUniqueId(ProductUser(u"integrated-product-user")),
		TMaybe<FInternedName>(Other), LookupFailed.Completion());
	// QNV_NotFound differs from the QNV_InvalidUser of the refusal above, so the result shows that
	// the lookup's code is passed through and not replaced.
	Answer(QNV_NotFound);
	EXPECT_EQ(LookupFailed.OnlyResult(), QNV_NotFound);

	// Without a platform nothing happens.
	TOutcomes<FIntegratedAccountOrResult> NoPlatform;
	// The same empty identity gives QNV_InvalidUser when there is a platform. Here the completion
	// is not called at all, so the platform is checked before the identity.
	FAccountUtil::ResolveToIntegratedPlatformAccount(TStrongPtr<IPlatformInterface>(), FAccountUniqueId(), TMaybe<FInternedName>(),
		NoPlatform.Completion());
	EXPECT_TRUE(NoPlatform.Values.empty());

	// The log form names the platform and puts dots where the account 42 would stand, so the
	// account itself stays out of the log.
	EXPECT_EQ(Utf8Of(FAccountUtil::IntegratedAccountLogText(Integrated)), "[Steam]...");
	EXPECT_TRUE(GetEmptyIntegratedPlatformAccountId() == FIntegratedPlatformAccountId());
}
} // namespace

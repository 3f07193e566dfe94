/*
 * Checks how account and product user ids are interned into handles, and how handles turn back
 * into text, abbreviations and bytes in a caller's buffer. Tests of the live registry share one
 * instance per process through LiveAccountIdRegistry, so an interned text stays known to later
 * tests in that process and keeps its first spelling; a new test needs texts of its own. Log
 * output is checked by holding an FCapturedLogLines across the calls and comparing its whole text.
 * Tests that need the registry absent or torn down run in fresh processes and hand back their
 * mismatches as lines.
 */
#include "Misc/AccountIdRegistry.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"
#include "LiveAccountIdRegistry.h"
#include "Misc/AccountIdVariant.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The whole line with category, verbosity and newline, since captured output is compared in full
// and an extra or missing line must fail the test.
const std::string EmptyTextWarning = "LogQNV: Warning: Attempted to get QNV_ZelkAccountId from an empty string.\n";

// A string whose buffer holds only the terminator.
FString OnlyTerminator()
{
	FString String(u"x");
	// Taking the x out of the two-unit buffer leaves one element, the null, so the string has no
	// text although its array is not empty.
	String.GetCharArray().RemoveAt(0, 1, false);
	return String;
}
} // namespace

TEST(AccountIdRegistry, InterningFoldsOnlyAsciiLettersAndKeepsTheFirstSpelling)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	struct FCase
	{
		const char16_t* First;
		const char16_t* Second;
		bool bSameHandle;
	};
	// The three pairs of single differing units are each 0x20 apart: C9 and E9, 40 and 60, 5B and
	// 7B. A fold that merely cleared or set that bit would merge them, so these cases pin the fold
	// to the letters A to Z.
	const FCase Cases[] = {
		{u"AbC-Fold-0123456789", u"abc-fOLD-0123456789", true},
		{u"Exact-Twice-Id", u"Exact-Twice-Id", true},
		// Letters outside ASCII keep their case.
		{u"Fold-\u00C9cole", u"Fold-\u00E9cole", false},
		// Units 0x20 apart that are not letters stay different.
		{u"Fold-At-@", u"Fold-At-`", false},
		{u"Fold-Bracket-[", u"Fold-Bracket-{", false},
		{u"Fold-Prefix", u"Fold-Prefix-Longer", false},
	};
	for (const FCase& Case : Cases)
	{
		// First has to be interned before Second, because the spelling that arrives first is the
		// one the handle keeps.
		const QNV_ZelkAccountId First = Registry.InternZelkAccountId(FString(Case.First));
		const QNV_ZelkAccountId Second = Registry.InternZelkAccountId(FString(Case.Second));
		EXPECT_EQ(First == Second, Case.bSameHandle) << testing::PrintToString(std::u16string(Case.Second));
		// For the first case the second handle reads back as AbC-Fold-0123456789, not as the
		// spelling just passed in. Where the handles differ, Second keeps its own text.
		EXPECT_EQ(IdText(ZelkAccountIdToString(Second)), Case.bSameHandle ? Case.First : Case.Second);
		EXPECT_TRUE(IsValidZelkAccountId(First) && IsValidZelkAccountId(Second));
	}
}

TEST(AccountIdRegistry, TheTwoKindsNeverShareAHandleAndEachIsValidOnlyForItsOwnKind)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const FString Text(u"Both-Kinds-Id-0001");
	const QNV_ZelkAccountId Zelk = Registry.InternZelkAccountId(Text);
	const QNV_ProductUserId ProductUser = Registry.InternProductUserId(Text);
	// The two handle types are unrelated pointer types, so both are cast to const void* to compare
	// the bare addresses.
	ASSERT_NE(static_cast<const void*>(Zelk), static_cast<const void*>(ProductUser));
	EXPECT_EQ(Registry.InternProductUserId(FString(u"BOTH-KINDS-ID-0001")), ProductUser);

	EXPECT_TRUE(IsValidZelkAccountId(Zelk));
	EXPECT_TRUE(IsValidProductUserId(ProductUser));
	// The casts pass a live handle under the wrong kind. Knowing the address is not enough for
	// validity: it has to belong to the kind that is asked about, and the text lookups below must
	// answer with an empty string.
	EXPECT_FALSE(IsValidZelkAccountId(reinterpret_cast<QNV_ZelkAccountId>(ProductUser)));
	EXPECT_FALSE(IsValidProductUserId(reinterpret_cast<QNV_ProductUserId>(Zelk)));
	EXPECT_TRUE(ZelkAccountIdToString(reinterpret_cast<QNV_ZelkAccountId>(ProductUser)).IsEmpty());
	EXPECT_TRUE(ProductUserIdToString(reinterpret_cast<QNV_ProductUserId>(Zelk)).IsEmpty());
	EXPECT_EQ(IdText(ProductUserIdToString(ProductUser)), u"Both-Kinds-Id-0001");
}

TEST(AccountIdRegistry, PointersTheRegistryDidNotIssueAreNotValidAndHaveNoText)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const QNV_ProductUserId Issued = Registry.InternProductUserId(FString(u"Issued-Product-User"));
	// A string with the same text at another address is not the handle.
	FString Lookalike(u"Issued-Product-User");
	// The address of a local string stands in for a handle. Its text equals an issued id, so only
	// a check by address, not by content, can tell the two apart.
	const QNV_ProductUserId Foreign = reinterpret_cast<QNV_ProductUserId>(&Lookalike);

	EXPECT_FALSE(IsValidProductUserId(nullptr));
	EXPECT_FALSE(IsValidZelkAccountId(nullptr));
	EXPECT_FALSE(IsValidProductUserId(Foreign));
	EXPECT_FALSE(IsValidProductUserId(GetEmptyProductUserId()));
	EXPECT_FALSE(IsValidZelkAccountId(GetEmptyZelkAccountId()));
	EXPECT_TRUE(ProductUserIdToString(Foreign).IsEmpty());
	EXPECT_TRUE(ProductUserIdToString(nullptr).IsEmpty());

	// This function takes a pointer to a handle, so there are two null cases: a pointer to a null
	// handle, as with the empty id, and no pointer at all.
	EXPECT_TRUE(IsRegisteredProductUserId(&Issued));
	EXPECT_FALSE(IsRegisteredProductUserId(&Foreign));
	EXPECT_FALSE(IsRegisteredProductUserId(&GetEmptyProductUserId()));
	EXPECT_FALSE(IsRegisteredProductUserId(nullptr));

	EXPECT_EQ(GetEmptyZelkAccountId(), nullptr);
	EXPECT_EQ(GetEmptyProductUserId(), nullptr);
	// Taking the address works because the getter returns a reference; both calls must give the
	// same object, so that a pointer to the empty id can be compared and kept.
	EXPECT_EQ(&GetEmptyProductUserId(), &GetEmptyProductUserId());
}

TEST(AccountIdRegistry, FromStringInternsANonEmptyTextAndRefusesAnEmptyOneWithTheWarning)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const FCapturedLogLines CapturedForIds;
	const QNV_ZelkAccountId Zelk = ZelkAccountIdFromString(FString(u"From-String-Id"));
	const QNV_ProductUserId ProductUser = ProductUserIdFromString(FString(u"from-string-ID"));
	EXPECT_EQ(CapturedForIds.Text(), "");
	// A third spelling interned directly must give the handle made by the free function, which
	// shows that both routes reach the same table.
	EXPECT_EQ(Zelk, Registry.InternZelkAccountId(FString(u"FROM-STRING-ID")));
	EXPECT_EQ(ProductUser, Registry.InternProductUserId(FString(u"From-String-Id")));

	// Both kinds warn with the same text, which names the Zelk kind.
	const FString EmptyForms[] = {FString(), FString(u""), OnlyTerminator()};
	for (const FString& Empty : EmptyForms)
	{
		// A new capture for each form keeps the counts apart: two conversions of an empty text,
		// one per kind, give exactly two warnings.
		const FCapturedLogLines Captured;
		EXPECT_EQ(ZelkAccountIdFromString(Empty), nullptr);
		EXPECT_EQ(ProductUserIdFromString(Empty), nullptr);
		EXPECT_EQ(Captured.Text(), EmptyTextWarning + EmptyTextWarning);
	}
}

// Handles live as long as the registry, so a text past the bound is refused whole: an outsider's
// stream of long distinct ids (a forged token's subject, a hostile answer) cannot grow the process.
TEST(AccountIdRegistry, ATextPastTheBoundIsRefusedWithItsLengthAndNothingIsInterned)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const int32 Bound = FAccountIdRegistry::MaxIdTextLength;
	const FString AtBound(std::u16string(static_cast<size_t>(Bound), u'b').c_str());
	// One unit longer than AtBound, the shortest text that must be refused; AtBound itself must be
	// interned without a warning, so the bound is inclusive.
	const FString PastBound = AtBound + FString(u"b");
	const std::string Warning = "LogQNV: Warning: Refused to make an id of a text of " + std::to_string(Bound + 1)
		+ " characters: ids have at most " + std::to_string(Bound) + "\n";
	{
		const FCapturedLogLines Captured;
		const QNV_ZelkAccountId Kept = Registry.InternZelkAccountId(AtBound);
		EXPECT_TRUE(IsValidZelkAccountId(Kept));
		EXPECT_EQ(Captured.Text(), "");
	}
	struct FCase
	{
		const char* Name;
		// A plain function pointer returning const void* lets both handle types share one table.
		// Lambdas convert to it only without captures, which is why they call
		// FAccountIdRegistry::Get() instead of using Registry.
		const void* (*Make)(const FString&);
	};
	const FCase Cases[] = {
		{"intern account", [](const FString& Text) -> const void* { return FAccountIdRegistry::Get()->InternZelkAccountId(Text); }},
		{"intern product user", [](const FString& Text) -> const void* { return FAccountIdRegistry::Get()->InternProductUserId(Text); }},
		{"account from text", [](const FString& Text) -> const void* { return ZelkAccountIdFromString(Text); }},
		{"product user from text", [](const FString& Text) -> const void* { return ProductUserIdFromString(Text); }},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FCapturedLogLines Captured;
		EXPECT_EQ(Case.Make(PastBound), nullptr);
		EXPECT_EQ(Captured.Text(), Warning);
		// The text consists of b's alone, so a run of four in the log would mean that part of the
		// refused text was written out.
		EXPECT_EQ(Captured.Text().find("bbbb"), std::string::npos);
	}
	// A megabyte of text is refused like any other past the bound.
	const FString Huge(std::u16string(size_t(1) << 20, u'h').c_str());
	EXPECT_EQ(ZelkAccountIdFromString(Huge), nullptr);
}

TEST(AccountIdRegistry, InterningTheEmptyTextGivesAValidHandleWithAnEmptyText)
{
	// The interface's own conversion interns whatever text it is given, the empty one included.
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	// Unlike ZelkAccountIdFromString, which returns null for an empty text, direct interning
	// yields a real handle. Both storage forms of the empty string must lead to that same handle.
	const QNV_ZelkAccountId Empty = Registry.InternZelkAccountId(FString());
	EXPECT_NE(Empty, nullptr);
	EXPECT_TRUE(IsValidZelkAccountId(Empty));
	EXPECT_EQ(Registry.InternZelkAccountId(OnlyTerminator()), Empty);
	EXPECT_TRUE(ZelkAccountIdToString(Empty).IsEmpty());
}

TEST(AccountIdRegistry, AbbreviationShowsThreeCharactersAtEachEndFromNineCharactersOnAndOneBelow)
{
	struct FCase
	{
		const char16_t* Text;
		const char16_t* Expected;
	};
	// The cases step over the threshold: eight characters give a...h, nine give abc...ghi. With a
	// single character the first and the last are the same one, so it appears twice.
	const FCase Cases[] = {
		{u"", u"..."},
		{u"x", u"x...x"},
		{u"ab", u"a...b"},
		{u"abcd", u"a...d"},
		{u"abcdefgh", u"a...h"},
		{u"abcdefghi", u"abc...ghi"},
		{u"0123456789abcdef", u"012...def"},
		{u"0123456789abcdef0123456789ABCDEF", u"012...DEF"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(IdText(AbbreviateId(FString(Case.Text))), Case.Expected) << testing::PrintToString(std::u16string(Case.Text));
	}
}

TEST(AccountIdRegistry, HandleAbbreviationsUseTheHandlesTextAndShowDotsAloneForAnInvalidHandle)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const QNV_ZelkAccountId Zelk = Registry.InternZelkAccountId(FString(u"Abbreviated-Zelk-Id"));
	const QNV_ProductUserId ProductUser = Registry.InternProductUserId(FString(u"PuId1234"));
	// The text has 19 characters, so three show at each end and the hyphen counts as one of them.
	// PuId1234 has eight and shows one at each end.
	EXPECT_EQ(IdText(AbbreviateZelkAccountId(Zelk)), u"Abb...-Id");
	EXPECT_EQ(IdText(AbbreviateProductUserId(ProductUser)), u"P...4");
	// An invalid handle has an empty text, and the abbreviation of an empty text is the dots
	// alone, so this output does not tell an invalid handle from a valid one with no text.
	EXPECT_EQ(IdText(AbbreviateZelkAccountId(nullptr)), u"...");
	EXPECT_EQ(IdText(AbbreviateProductUserId(reinterpret_cast<QNV_ProductUserId>(Zelk))), u"...");
}

// The warning names an account id by its ends only, and a secret that passes the same length check
// (continuance tokens will) by "<Redacted>": its line carries the lengths alone.
TEST(AccountIdRegistry, TheTooLongWarningShowsAnIdAbbreviatedAndASecretNotAtAll)
{
	const FString Text(u"TokenOrId-abcdefghijklmnopqrstuvwxyz0123");
	struct FCase
	{
		EOverLongTextForm Form;
		std::string Logged;
	};
	const FCase Cases[] = {
		{EOverLongTextForm::AbbreviatedId, "LogQNV: Warning: In memory string (Tok...123) length 40 > 32\n"},
		{EOverLongTextForm::LengthsOnly, "LogQNV: Warning: In memory string (<Redacted>) length 40 > 32\n"},
	};
	for (const FCase& Case : Cases)
	{
		const FCapturedLogLines Captured;
		WarnInMemoryStringTooLong(FStringView(*Text, Text.Len()), 40, AccountIdTextLimit, Case.Form);
		EXPECT_EQ(Captured.Text(), Case.Logged);
		// The run abcdef starts after the ten characters of TokenOrId- and lies in neither end, so
		// it must be absent in both forms.
		EXPECT_EQ(Captured.Text().find("abcdef"), std::string::npos);
	}
}

TEST(AccountIdRegistry, CopyOutWritesTheNeededLengthAndCopiesOnlyWhenTheTerminatorFits)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const std::u16string Id32 = u"CopyOut32-abcdefghijklmnopqrstuv";
	// Forty characters are over the 32 that trigger the warning but must still be interned and
	// copied. That limit only logs; MaxIdTextLength is the one that refuses.
	const std::u16string Id40 = u"CopyOut40-abcdefghijklmnopqrstuvwxyz0123";
	// 23 units, 34 UTF-8 bytes: the limit counts bytes.
	const std::u16string Utf8Id = u"CopyOutUtf8-\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";
	const std::string Utf8IdBytes = "CopyOutUtf8-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
	struct FCase
	{
		std::u16string Text;
		int32_t GivenLength;
		bool bBuffer;
		QNV_EResult Result;
		// The length written back is the UTF-8 byte count plus one for the terminator, on success
		// and on QNV_LimitExceeded alike. Id32 needs 33, and the accented text needs 34 + 1 = 35.
		// A null buffer therefore serves to ask for the size, even when the given length would be
		// enough.
		int32_t Length;
		std::string Copied; // what the buffer holds afterwards; "untouched" when nothing was written
		std::string Logged;
	};
	const FCase Cases[] = {
		{Id32, 32, true, QNV_LimitExceeded, 33, "untouched", ""},
		{Id32, 33, true, QNV_Success, 33, "CopyOut32-abcdefghijklmnopqrstuv", ""},
		{Id32, 100, false, QNV_LimitExceeded, 33, "untouched", ""},
		{Id32, -1, true, QNV_LimitExceeded, 33, "untouched", ""},
		{Id40, 41, true, QNV_Success, 41, "CopyOut40-abcdefghijklmnopqrstuvwxyz0123",
			"LogQNV: Warning: In memory string (Cop...123) length 40 > 32\n"},
		{Id40, 40, true, QNV_LimitExceeded, 41, "untouched", "LogQNV: Warning: In memory string (Cop...123) length 40 > 32\n"},
		{Utf8Id, 35, true, QNV_Success, 35, Utf8IdBytes,
			"LogQNV: Warning: In memory string (Cop...\xC3\xA9\xC3\xA9\xC3\xA9) length 34 > 32\n"},
		{u"", 1, true, QNV_Success, 1, "", ""},
		{u"", 0, true, QNV_LimitExceeded, 1, "untouched", ""},
	};
	for (const FCase& Case : Cases)
	{
		const QNV_ZelkAccountId Handle = Registry.InternZelkAccountId(FString(Case.Text.c_str(), static_cast<int32>(Case.Text.size())));
		char Buffer[64];
		// Filling the buffer with a known byte makes stray writes visible, and a missing
		// terminator too, since the text read back would then run on into the filler.
		std::memset(Buffer, 'u', sizeof(Buffer));
		int32_t Length = Case.GivenLength;

		// Capturing starts after the interning above, so the compared text holds only what the
		// copy-out logs.
		const FCapturedLogLines Captured;
		EXPECT_EQ(CopyZelkAccountIdToCallerBuffer(Handle, Case.bBuffer ? Buffer : nullptr, &Length), Case.Result)
			<< testing::PrintToString(Case.Text) << " into " << Case.GivenLength;
		EXPECT_EQ(Captured.Text(), Case.Logged);
		EXPECT_EQ(Length, Case.Length);
		if (Case.Copied == "untouched")
		{
			EXPECT_EQ(std::string(Buffer, sizeof(Buffer)), std::string(sizeof(Buffer), 'u'));
		}
		else
		{
			EXPECT_EQ(std::string(Buffer), Case.Copied);
		}
	}
}

TEST(AccountIdRegistry, CopyOutChecksTheHandleBeforeTheLength)
{
	FAccountIdRegistry& Registry = LiveAccountIdRegistry();
	const QNV_ProductUserId ProductUser = Registry.InternProductUserId(FString(u"Copy-Out-Product-User"));
	char Buffer[64] = {};
	int32_t Length = sizeof(Buffer);

	EXPECT_EQ(CopyProductUserIdToCallerBuffer(ProductUser, Buffer, nullptr), QNV_InvalidParameters);
	// Handle and length are both bad here, and QNV_InvalidUser wins over QNV_InvalidParameters,
	// which proves the order of the checks.
	EXPECT_EQ(CopyProductUserIdToCallerBuffer(nullptr, Buffer, nullptr), QNV_InvalidUser);
	EXPECT_EQ(CopyZelkAccountIdToCallerBuffer(reinterpret_cast<QNV_ZelkAccountId>(ProductUser), Buffer, &Length),
		QNV_InvalidUser);
	// A refused handle leaves the caller's length and buffer as they were, unlike
	// QNV_LimitExceeded, which writes the needed length.
	EXPECT_EQ(Length, static_cast<int32_t>(sizeof(Buffer)));
	EXPECT_EQ(Buffer[0], '\0');

	EXPECT_EQ(CopyProductUserIdToCallerBuffer(ProductUser, Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "Copy-Out-Product-User");
	// The 21 characters of the text plus the terminator.
	EXPECT_EQ(Length, 22);
}

// The registry's life is once per process: these run in freshly started copies of the program.

TEST(AccountIdRegistryDeathTest, BeforeCreationNothingIsInternedOrValid)
{
	// Needs a process in which nothing has created the registry yet. Mismatches are returned as
	// lines because a GoogleTest expectation that fails in another process is not recorded in this
	// one.
	ExpectInFreshProcess([] {
		FMismatches Mismatches;
		Mismatches.Expect(FAccountIdRegistry::Get() == nullptr, "Get before creation");
		Mismatches.Expect(ZelkAccountIdFromString(FString(u"Early-Id")) == nullptr, "Zelk id before creation");
		Mismatches.Expect(ProductUserIdFromString(FString(u"Early-Id")) == nullptr, "product user id before creation");
		Mismatches.Expect(!IsValidZelkAccountId(nullptr), "validity before creation");
		Mismatches.Expect(ZelkAccountIdToString(nullptr).IsEmpty(), "text before creation");
		Mismatches.Expect(AbbreviateProductUserId(nullptr) == FString(u"..."), "abbreviation before creation");
		int32_t Length = 10;
		Mismatches.Expect(CopyZelkAccountIdToCallerBuffer(nullptr, nullptr, &Length) == QNV_InvalidUser, "copy-out before creation");
		return Mismatches.Lines;
	});
}

TEST(AccountIdRegistryDeathTest, TheRegistryIsCreatedOnceAndNeverAgainAfterTearDown)
{
	ExpectInFreshProcess([] {
		FMismatches Mismatches;
		Mismatches.Expect(FAccountIdRegistry::Create(), "first creation");
		FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
		Mismatches.Expect(Registry != nullptr, "Get after creation");
		Mismatches.Expect(!FAccountIdRegistry::Create(), "second creation while live");
		Mismatches.Expect(FAccountIdRegistry::Get() == Registry, "the live registry stays");
		FAccountIdRegistry::TearDown();
		Mismatches.Expect(FAccountIdRegistry::Get() == nullptr, "Get after teardown");
		// Teardown is final: creation stays refused although no registry is live any more, so
		// Create returning false does not imply that Get returns one.
		Mismatches.Expect(!FAccountIdRegistry::Create(), "creation after teardown");
		Mismatches.Expect(FAccountIdRegistry::Get() == nullptr, "Get after refused creation");
		// A second teardown, with nothing left to free, must return normally, or the mismatches
		// below would not be handed back.
		FAccountIdRegistry::TearDown();
		return Mismatches.Lines;
	});
}

TEST(AccountIdRegistryDeathTest, TearDownFreesEveryHandleAndLeavesNoneValid)
{
	ExpectInFreshProcess([] {
		FMismatches Mismatches;
		FTrackingAllocator::Install();
		// The baseline is taken after the tracking allocator is installed and before the registry
		// exists, so that the registry's own blocks are part of what must be freed.
		const SIZE_T BlocksBefore = FTrackingAllocator::NumLiveBlocks();
		FAccountIdRegistry::Create();
		FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();

		// Enough ids to grow both kinds' tables several times.
		std::vector<QNV_ZelkAccountId> ZelkIds;
		std::vector<QNV_ProductUserId> ProductUserIds;
		for (int32 Index = 0; Index < 300; ++Index)
		{
			const FString Text = FString::Printf(u"Teardown-Id-%d", Index);
			ZelkIds.push_back(Registry->InternZelkAccountId(Text));
			ProductUserIds.push_back(Registry->InternProductUserId(Text));
		}
		const FAccountIdVariant HeldBefore(ZelkIds[7]);
		Mismatches.Expect(HeldBefore.IsValid(), "a variant of a live handle is valid");

		FAccountIdRegistry::TearDown();
		// Both id vectors still hold their storage at this point, so the equality relies on
		// std::vector memory not being counted among the tracked blocks.
		Mismatches.Expect(FTrackingAllocator::NumLiveBlocks() == BlocksBefore, "every block of the registry freed");
		bool bAnyValid = false;
		for (SIZE_T Index = 0; Index < ZelkIds.size(); ++Index)
		{
			// These handles now point to freed memory, so the validity check has to answer from
			// the pointer value without reading through it.
			bAnyValid = bAnyValid || IsValidZelkAccountId(ZelkIds[Index]) || IsValidProductUserId(ProductUserIds[Index]);
		}
		Mismatches.Expect(!bAnyValid, "no handle valid after teardown");
		// The same variant was valid before teardown, so IsValid must judge the handle at the time
		// of the call and not remember the answer from construction.
		Mismatches.Expect(!HeldBefore.IsValid(), "a variant held across teardown is not valid");
		Mismatches.Expect(FAccountIdVariant(ZelkIds[7]).ActiveIndex() == FAccountIdVariant::UnknownIndex,
			"a variant built after teardown is unknown");
		// This text was interned before teardown, so a null result shows that neither the old
		// entry nor a new one is handed out.
		Mismatches.Expect(ZelkAccountIdFromString(FString(u"Teardown-Id-1")) == nullptr, "conversion after teardown");
		Mismatches.Expect(ProductUserIdToString(ProductUserIds[1]).IsEmpty(), "text after teardown");
		return Mismatches.Lines;
	});
}

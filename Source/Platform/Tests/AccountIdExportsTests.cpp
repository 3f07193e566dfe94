/*
 * Exercises the C functions that turn account id texts into opaque handles and back, for the two
 * kinds of id. The handles live in one process-wide registry, so the fixture makes sure it exists
 * before each test and leaves it standing, which lets handles outlive the test that made them. A
 * text goes in through a FromString export and comes back through the ToString export of the same
 * kind, with the result code, length, buffer and log checked on the way. The last test needs a
 * process without a registry and walks through its creation and teardown in order.
 */
#include "qnv_sdk.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"
#include "Misc/AccountIdRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The registry is made once per process and kept: tests that share the process use texts of
// their own. Tests of the registry's absence run in freshly started copies.
void EnsureRegistry()
{
	// True just for the first fixture test of a process; later ones find the registry already
	// made.
	if (!FAccountIdRegistry::Get())
	{
		// A failed ASSERT leaves this function alone, but googletest skips the test body when
		// SetUp recorded a fatal failure, so no test runs without a registry.
		ASSERT_TRUE(FAccountIdRegistry::Create());
	}
}

class AccountIdExports : public testing::Test
{
protected:
	void SetUp() override { EnsureRegistry(); }
};

// The text a ToString export gives, "<result>" in place of a failure.
std::string ProductUserText(QNV_ProductUserId Id)
{
	// Length goes in as the buffer's capacity and comes out as the text's length with its
	// terminator, so "abcDEF" turns 128 into 7.
	char Buffer[128];
	int32_t Length = sizeof(Buffer);
	return QNV_ProductUserId_ToString(Id, Buffer, &Length) == QNV_Success ? std::string(Buffer) : "<failed>";
}

std::string ZelkAccountText(QNV_ZelkAccountId Id)
{
	char Buffer[128];
	int32_t Length = sizeof(Buffer);
	return QNV_ZelkAccountId_ToString(Id, Buffer, &Length) == QNV_Success ? std::string(Buffer) : "<failed>";
}
} // namespace

TEST_F(AccountIdExports, TextsDifferingOnlyInTheCaseOfAsciiLettersShareAHandleThatKeepsTheFirstSpelling)
{
	// The first call fixes the spelling: "ABCDEF" finds the same handle, and the text read back is
	// still "abcDEF".
	const QNV_ProductUserId First = QNV_ProductUserId_FromString("abcDEF");
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(QNV_ProductUserId_FromString("abcDEF"), First);
	EXPECT_EQ(QNV_ProductUserId_FromString("ABCDEF"), First);
	EXPECT_EQ(ProductUserText(First), "abcDEF");
	EXPECT_EQ(QNV_ProductUserId_IsValid(First), QNV_TRUE);

	// Only ASCII letters fold.
	const QNV_ZelkAccountId Lower = QNV_ZelkAccountId_FromString("fold-\xC3\xA9");
	// The two accented letters end in the bytes A9 and 89, which differ by 0x20 just as "a" and
	// "A" do. A fold applied to raw bytes would merge them.
	const QNV_ZelkAccountId Upper = QNV_ZelkAccountId_FromString("FOLD-\xC3\x89");
	EXPECT_NE(Lower, Upper);
	EXPECT_EQ(ZelkAccountText(Upper), "FOLD-\xC3\x89");
	// The "F" folds and the accented bytes are equal, so the first handle comes back.
	EXPECT_EQ(QNV_ZelkAccountId_FromString("Fold-\xC3\xA9"), Lower);
}

TEST_F(AccountIdExports, TheTwoKindsNeverShareAHandleAndEachIsValidOnlyAsItsOwnKind)
{
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("both-kinds-0123");
	const QNV_ProductUserId User = QNV_ProductUserId_FromString("both-kinds-0123");
	ASSERT_NE(Account, nullptr);
	ASSERT_NE(User, nullptr);
	// The handle types are unrelated pointers, which C++ compares only after a conversion to void
	// pointers.
	EXPECT_NE(static_cast<const void*>(Account), static_cast<const void*>(User));
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(Account), QNV_TRUE);
	EXPECT_EQ(QNV_ProductUserId_IsValid(User), QNV_TRUE);
	// The cast hands over a live handle of the other kind, so a check that merely asks whether the
	// registry knows the pointer would wrongly pass.
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(reinterpret_cast<QNV_ZelkAccountId>(User)), QNV_FALSE);
	EXPECT_EQ(QNV_ProductUserId_IsValid(reinterpret_cast<QNV_ProductUserId>(Account)), QNV_FALSE);
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(nullptr), QNV_FALSE);
	EXPECT_EQ(QNV_ProductUserId_IsValid(nullptr), QNV_FALSE);
	// A stack address is non-null yet was not handed out by the registry.
	int Local = 0;
	EXPECT_EQ(QNV_ProductUserId_IsValid(reinterpret_cast<QNV_ProductUserId>(&Local)), QNV_FALSE);
}

TEST_F(AccountIdExports, NullAndEmptyTextsGiveOneValidHandleWithAnEmptyText)
{
	const QNV_ZelkAccountId Empty = QNV_ZelkAccountId_FromString("");
	ASSERT_NE(Empty, nullptr);
	EXPECT_EQ(QNV_ZelkAccountId_FromString(nullptr), Empty);
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(Empty), QNV_TRUE);

	// One byte is just enough for the terminator. The 'x' proves that it is written, and the
	// length stays 1: no characters plus the terminator.
	char Buffer[1] = {'x'};
	int32_t Length = 1;
	EXPECT_EQ(QNV_ZelkAccountId_ToString(Empty, Buffer, &Length), QNV_Success);
	EXPECT_EQ(Buffer[0], '\0');
	EXPECT_EQ(Length, 1);

	EXPECT_EQ(QNV_ProductUserId_IsValid(QNV_ProductUserId_FromString(nullptr)), QNV_TRUE);
}

TEST_F(AccountIdExports, Utf8TextComesBackAsItWentInAndUndecodableBytesAsQuestionMarks)
{
	// Covers UTF-8 sequences of two, three and four bytes; the last lies outside the Basic
	// Multilingual Plane.
	EXPECT_EQ(ProductUserText(QNV_ProductUserId_FromString("round-trip-\xC3\xBC-\xE2\x82\xAC-\xF0\x9F\x98\x80")),
		"round-trip-\xC3\xBC-\xE2\x82\xAC-\xF0\x9F\x98\x80");
	// The byte FF cannot occur in UTF-8, and one such byte becomes one question mark.
	EXPECT_EQ(ZelkAccountText(QNV_ZelkAccountId_FromString("bad-byte-\xFF")), "bad-byte-?");
}

TEST_F(AccountIdExports, ToStringChecksTheHandleThenTheLengthAndReportsTheLengthItNeeds)
{
	const char* const Id32 = "exports-32-abcdefghijklmnopqrstu";
	const char* const Id40 = "exports-40-abcdefghijklmnopqrstuvwxyz012";
	// The expected lengths in the table are these plus one, so a changed text must fail here
	// first.
	ASSERT_EQ(std::strlen(Id32), 32u);
	ASSERT_EQ(std::strlen(Id40), 40u);
	const QNV_ZelkAccountId Account32 = QNV_ZelkAccountId_FromString(Id32);
	const QNV_ProductUserId User32 = QNV_ProductUserId_FromString(Id32);
	const QNV_ProductUserId User40 = QNV_ProductUserId_FromString(Id40);
	// The log shortens the id to its first and last three characters. The 32-character id sits
	// exactly on the limit and logs nothing.
	const std::string LongIdWarning = "LogQNV: Warning: In memory string (exp...012) length 40 > 32\n";

	enum class EKind
	{
		Zelk,
		ProductUser
	};
	// A row gives the inputs of one call and what it leaves behind. Without a length, a valid
	// handle yields QNV_InvalidParameters but a null one QNV_InvalidUser, which pins the order of
	// the checks. A refused handle leaves the length at 64, while a buffer that is too small gets
	// the needed length: 32 characters need 33 bytes.
	const struct
	{
		const char* Name;
		EKind Kind;
		const void* Handle;
		bool bBuffer;
		bool bLength;
		int32_t GivenLength;
		QNV_EResult Result;
		int32_t Length; // what the length holds afterwards
		std::string Copied; // empty: the buffer is untouched
		std::string Logged;
	} Cases[] = {
		{"32 characters into 32 bytes", EKind::Zelk, Account32, true, true, 32, QNV_LimitExceeded, 33, "", ""},
		{"32 characters into 33 bytes", EKind::Zelk, Account32, true, true, 33, QNV_Success, 33, Id32, ""},
		{"no buffer", EKind::ProductUser, User32, false, true, 100, QNV_LimitExceeded, 33, "", ""},
		{"40 characters into 41 bytes", EKind::ProductUser, User40, true, true, 41, QNV_Success, 41, Id40, LongIdWarning},
		{"40 characters into 40 bytes", EKind::ProductUser, User40, true, true, 40, QNV_LimitExceeded, 41, "", LongIdWarning},
		{"valid handle, no length", EKind::Zelk, Account32, true, false, 0, QNV_InvalidParameters, 0, "", ""},
		{"null handle, no length", EKind::Zelk, nullptr, true, false, 0, QNV_InvalidUser, 0, "", ""},
		{"handle of the other kind", EKind::Zelk, User32, true, true, 64, QNV_InvalidUser, 64, "", ""},
		{"null handle", EKind::ProductUser, nullptr, true, true, 64, QNV_InvalidUser, 64, "", ""},
	};
	for (const auto& Case : Cases)
	{
		char Buffer[64];
		// The fill makes any stray write visible, and a missing terminator too, since the text
		// would then run on into the letters 'u'.
		std::memset(Buffer, 'u', sizeof(Buffer));
		int32_t Length = Case.GivenLength;
		char* const OutBuffer = Case.bBuffer ? Buffer : nullptr;
		int32_t* const OutLength = Case.bLength ? &Length : nullptr;
		// Made anew for each case, right before the call, so that lines of an earlier case are not
		// counted.
		const FCapturedLogLines Captured;
		const QNV_EResult Result =
			Case.Kind == EKind::Zelk
				? QNV_ZelkAccountId_ToString(static_cast<QNV_ZelkAccountId>(const_cast<void*>(Case.Handle)), OutBuffer, OutLength)
				: QNV_ProductUserId_ToString(static_cast<QNV_ProductUserId>(const_cast<void*>(Case.Handle)), OutBuffer, OutLength);
		EXPECT_EQ(Result, Case.Result) << Case.Name;
		EXPECT_EQ(Length, Case.Length) << Case.Name;
		if (Case.Copied.empty())
		{
			// Compares all 64 bytes, so a partial copy before a refusal is caught.
			EXPECT_EQ(std::string(Buffer, sizeof(Buffer)), std::string(sizeof(Buffer), 'u')) << Case.Name;
		}
		else
		{
			EXPECT_EQ(std::string(Buffer), Case.Copied) << Case.Name;
		}
		// The warning names the lengths; the id shows only its ends.
		EXPECT_EQ(Captured.Text(), Case.Logged) << Case.Name;
		EXPECT_EQ(Captured.Text().find(Id40), std::string::npos) << Case.Name;
	}
}


// Uses no fixture, since its SetUp would create the registry that must be absent at the start.
TEST(AccountIdExportsDeathTest, OutsideTheRegistrysLifeNoHandleIsMadeOrValid)
{
	ExpectInFreshProcess(
		[]
		{
			// Failures are gathered as text and handed back as the lambda's result; an empty text
			// means that every expectation held.
			std::string Mismatches;
			const auto Expect = [&Mismatches](bool bHeld, const char* What)
			{
				if (!bHeld)
				{
					Mismatches += std::string(What) + "\n";
				}
			};
			Expect(QNV_ProductUserId_FromString("before") == nullptr, "product user id before the registry");
			Expect(QNV_ZelkAccountId_FromString("before") == nullptr, "Zelk account id before the registry");
			Expect(QNV_ProductUserId_IsValid(nullptr) == QNV_FALSE, "null before the registry");

			FAccountIdRegistry::Create();
			// This text is asked for again after the teardown, where even a text that once had a
			// handle must give null.
			const QNV_ProductUserId User = QNV_ProductUserId_FromString("during");
			const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("during");
			Expect(QNV_ProductUserId_IsValid(User) == QNV_TRUE && QNV_ZelkAccountId_IsValid(Account) == QNV_TRUE,
				"handles while the registry lives");
			FAccountIdRegistry::TearDown();

			Expect(QNV_ProductUserId_FromString("during") == nullptr, "product user id after teardown");
			Expect(QNV_ZelkAccountId_FromString("after") == nullptr, "Zelk account id after teardown");
			Expect(QNV_ProductUserId_IsValid(User) == QNV_FALSE && QNV_ZelkAccountId_IsValid(Account) == QNV_FALSE,
				"no handle valid after teardown");
			char Buffer[16];
			int32_t Length = sizeof(Buffer);
			// The refused call must leave the length at the 16 it was given, which also serves the
			// next call.
			Expect(QNV_ZelkAccountId_ToString(Account, Buffer, &Length) == QNV_InvalidUser && Length == 16,
				"ToString after teardown");
			Expect(QNV_ProductUserId_ToString(User, Buffer, &Length) == QNV_InvalidUser, "ToString after teardown");
			return Mismatches;
		});
}

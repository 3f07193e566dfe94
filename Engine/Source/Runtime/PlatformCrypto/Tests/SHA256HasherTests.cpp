/*
 * Checks the SHA-256 hasher against known digests and through its life cycle of Init, Update and
 * Finalize. A new hasher takes data at once, a successful Finalize closes it, and Init opens it
 * again. The tests drive legal and illegal orders of these calls and compare both the result codes
 * and the exact warning lines. Illegal calls must leave a digest in progress intact, which is
 * proved by finishing it afterwards.
 */
#include "EncryptionContextOpenSSL.h"
#include "SHA256Hasher.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace
{
const uint8* Bytes(std::string_view Text)
{
	return reinterpret_cast<const uint8*>(Text.data());
}

// Closes the hasher, so a second call needs an Init between. A failed Finalize is reported but
// does not stop the test.
std::string DigestHex(FSHA256Hasher& Hasher)
{
	uint8 Digest[FSHA256Hasher::DigestSize] = {};
	EXPECT_EQ(Hasher.Finalize(Digest, sizeof(Digest)), EPlatformCryptoResult::Success);
	return ToHex(Digest, sizeof(Digest));
}

std::unique_ptr<FSHA256Hasher> MakeHasher()
{
	// The context is a temporary that is gone after this statement, so the hasher has to work
	// without it.
	std::unique_ptr<FSHA256Hasher> Hasher = FEncryptionContextOpenSSL().CreateSHA256Hasher();
	EXPECT_NE(Hasher, nullptr);
	return Hasher;
}
} // namespace

TEST(SHA256Hasher, MatchesTheStandardDigestsWhateverThePieces)
{
	struct FCase
	{
		std::string Message;
		std::string_view Digest;
	};
	const FCase Cases[] = {
		{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for (const FCase& Case : Cases)
	{
		// Pieces of 7 straddle the 64-byte blocks of SHA-256, and pieces of 64 match them. The
		// last size exceeds the message, so everything goes into one Update. The empty message
		// gets no Update at all, which tests Finalize alone.
		for (SIZE_T PieceSize : {SIZE_T{1}, SIZE_T{7}, SIZE_T{64}, Case.Message.size() + 1})
		{
			SCOPED_TRACE(testing::Message() << Case.Message.size() << " bytes in pieces of " << PieceSize);
			// Leaves out a million one-byte updates for the longest message.
			if (PieceSize == 1 && Case.Message.size() > 1000)
			{
				continue;
			}
			std::unique_ptr<FSHA256Hasher> Hasher = MakeHasher();
			ASSERT_NE(Hasher, nullptr);
			for (SIZE_T Offset = 0; Offset < Case.Message.size(); Offset += PieceSize)
			{
				// The last piece may be short: 1000000 bytes in pieces of 7 end with a single
				// byte, at offset 999999.
				const SIZE_T Count = std::min(PieceSize, Case.Message.size() - Offset);
				ASSERT_EQ(Hasher->Update(Bytes(Case.Message) + Offset, Count), EPlatformCryptoResult::Success);
			}
			EXPECT_EQ(DigestHex(*Hasher), Case.Digest);
		}
	}
}

TEST(SHA256Hasher, InitAfterFinalizeStartsAFreshDigest)
{
	std::unique_ptr<FSHA256Hasher> Hasher = MakeHasher();
	ASSERT_NE(Hasher, nullptr);
	ASSERT_EQ(Hasher->Update(Bytes("xyz"), 3), EPlatformCryptoResult::Success);
	// Called only to finalize the hasher; the text is not needed.
	DigestHex(*Hasher);

	FCapturedLogLines Warnings;
	ASSERT_EQ(Hasher->Init(), EPlatformCryptoResult::Success);
	ASSERT_EQ(Hasher->Update(Bytes("abc"), 3), EPlatformCryptoResult::Success);
	EXPECT_EQ(DigestHex(*Hasher), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_TRUE(Warnings.Lines().empty());
}

TEST(SHA256Hasher, InitBeforeAnyDataIsHarmlessButDuringADigestFailsAndKeepsIt)
{
	std::unique_ptr<FSHA256Hasher> Hasher = MakeHasher();
	ASSERT_NE(Hasher, nullptr);
	FCapturedLogLines Warnings;
	EXPECT_EQ(Hasher->Init(), EPlatformCryptoResult::Success);
	ASSERT_EQ(Hasher->Update(Bytes("ab"), 2), EPlatformCryptoResult::Success);

	// Init is refused here because "ab" is already in the digest. Adding "c" must then give the
	// digest of "abc", which shows that the refused call discarded nothing.
	EXPECT_EQ(Hasher->Init(), EPlatformCryptoResult::Failure);

	ASSERT_EQ(Hasher->Update(Bytes("c"), 1), EPlatformCryptoResult::Success);
	EXPECT_EQ(DigestHex(*Hasher), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(Warnings.Lines(),
			  std::vector<std::string>{WarningLine("FSHA256Hasher::Init was called while there was still a digest being computed.")});
}

TEST(SHA256Hasher, UseAfterFinalizeWithoutInitFails)
{
	std::unique_ptr<FSHA256Hasher> Hasher = MakeHasher();
	ASSERT_NE(Hasher, nullptr);
	DigestHex(*Hasher);

	FCapturedLogLines Warnings;
	uint8 Digest[FSHA256Hasher::DigestSize] = {};
	EXPECT_EQ(Hasher->Update(Bytes("abc"), 3), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Hasher->Finalize(Digest, sizeof(Digest)), EPlatformCryptoResult::Failure);
	// The whole list is compared, so each refused call must log its own line once, in call order.
	EXPECT_EQ(Warnings.Lines(),
			  (std::vector<std::string>{
				  WarningLine("FSHA256Hasher::Update was called after the hasher was finalized without first calling Init"),
				  WarningLine("FSHA256Hasher::Finalize was called after the hasher was finalized without first calling Init"),
			  }));
}

TEST(SHA256Hasher, TooSmallABufferKeepsTheDigestForALargerOne)
{
	std::unique_ptr<FSHA256Hasher> Hasher = MakeHasher();
	ASSERT_NE(Hasher, nullptr);
	ASSERT_EQ(Hasher->Update(Bytes("abc"), 3), EPlatformCryptoResult::Success);

	FCapturedLogLines Warnings;
	// One byte short of a digest, the closest size that must be refused.
	uint8 Small[FSHA256Hasher::DigestSize - 1] = {};
	EXPECT_EQ(Hasher->Finalize(Small, sizeof(Small)), EPlatformCryptoResult::Failure);
	// The size passed in decides, not the array behind it.
	EXPECT_EQ(Hasher->Finalize(Small, 16), EPlatformCryptoResult::Failure);
	// Succeeds only if the two refused calls left the digest open.
	EXPECT_EQ(DigestHex(*Hasher), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	const std::string TooSmall = WarningLine("FSHA256Hasher::Finalize called with a buffer that is too small");
	EXPECT_EQ(Warnings.Lines(), (std::vector<std::string>{TooSmall, TooSmall}));
}

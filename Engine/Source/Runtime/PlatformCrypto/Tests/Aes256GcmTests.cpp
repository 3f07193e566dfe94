/*
 * Tests AES-256-GCM through the objects that FEncryptionContextOpenSSL makes. Seal and Open each
 * run a whole message, from factory through Update pieces to Finalize, and return what came out;
 * the tests compare that with known vectors, with the original plaintext, or with the failure a
 * damaged input must give. The tests of call order and buffer sizes drive the objects directly
 * instead. Warnings are captured and compared as whole lines, so a change to the wording of a log
 * message in the module breaks tests here.
 */
#include "EncryptionContextOpenSSL.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int32 TagBytes = 16;

// The complete line, prefix included, that a failed tag check must log.
const std::string TagMismatchLine =
	WarningLine("FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize: EVP_DecryptFinal_ex failed. Result=[0]");

// What Seal returns: the joined output of its Update calls, and the tag. Both stay empty when the
// factory gave no encryptor.
struct FSealed
{
	std::vector<uint8> Ciphertext;
	std::vector<uint8> Tag;
};

// Encrypts Plaintext fed in pieces of PieceSize bytes, sizing every output as the caller must.
FSealed Seal(const std::vector<uint8>& Key, const std::vector<uint8>& Vector, const std::vector<uint8>& Plaintext, SIZE_T PieceSize)
{
	FSealed Sealed;
	// The context is a temporary that dies at the end of this statement; the encryptor goes on
	// working without it.
	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = FEncryptionContextOpenSSL().CreateAes256GcmEncryptor(View(Key), View(Vector));
	EXPECT_NE(Encryptor, nullptr);
	// An ASSERT macro returns without a value and so cannot be used in a function that returns
	// FSealed; the check above records the failure and this return avoids the null pointer.
	if (Encryptor == nullptr)
	{
		return Sealed;
	}
	// PieceSize must not be 0, or Offset would stand still and the loop would not end. An empty
	// plaintext skips the loop, so Finalize then runs with no Update before it.
	for (SIZE_T Offset = 0; Offset < Plaintext.size(); Offset += PieceSize)
	{
		// The last piece takes what is left: 64 bytes in pieces of 7 give nine full pieces and one
		// of 1 byte.
		const TArrayView<const uint8> Piece(Plaintext.data() + Offset, static_cast<int32>(std::min(PieceSize, Plaintext.size() - Offset)));
		std::vector<uint8> Output(Encryptor->UpdateOutputSize(Piece));
		// Starts at a value that no successful call reports, so an Update that failed to set it
		// would not pass unnoticed.
		int32 Written = -1;
		EXPECT_EQ(Encryptor->Update(Piece, View(Output), Written), EPlatformCryptoResult::Success);
		Sealed.Ciphertext.insert(Sealed.Ciphertext.end(), Output.begin(), Output.begin() + Written);
	}
	std::vector<uint8> Final(Encryptor->FinalizeOutputSize());
	int32 Written = -1;
	EXPECT_EQ(Encryptor->Finalize(View(Final), Written), EPlatformCryptoResult::Success);
	// GCM works as a stream, so Update has already given out every ciphertext byte and Finalize
	// adds none, although the encryptor asks for a 1-byte buffer.
	EXPECT_EQ(Written, 0);
	Sealed.Tag.resize(TagBytes);
	// Has to follow Finalize: before it the encryptor refuses to give a tag.
	EXPECT_EQ(Encryptor->GenerateAuthTag(View(Sealed.Tag), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Written, TagBytes);
	return Sealed;
}

// What Open returns. Finalize's fields start as a failure with -1 bytes, so a decryptor that was
// not made cannot look like an authenticated message.
struct FOpened
{
	std::vector<uint8> Plaintext;
	// Starts true because Open folds each Update result in with a logical and; it also stays true
	// when there is no ciphertext to feed.
	bool bUpdatesSucceeded = true;
	EPlatformCryptoResult FinalizeResult = EPlatformCryptoResult::Failure;
	int32 FinalizeBytesWritten = -1;
};

// Decrypts Ciphertext fed in pieces; Plaintext holds whatever Update wrote, authentic or not.
FOpened Open(const std::vector<uint8>& Key,
			 const std::vector<uint8>& Vector,
			 const std::vector<uint8>& Tag,
			 const std::vector<uint8>& Ciphertext,
			 SIZE_T PieceSize)
{
	FOpened Opened;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
		FEncryptionContextOpenSSL().CreateAes256GcmDecryptor(View(Key), View(Vector), View(Tag));
	EXPECT_NE(Decryptor, nullptr);
	if (Decryptor == nullptr)
	{
		return Opened;
	}
	for (SIZE_T Offset = 0; Offset < Ciphertext.size(); Offset += PieceSize)
	{
		const TArrayView<const uint8> Piece(Ciphertext.data() + Offset, static_cast<int32>(std::min(PieceSize, Ciphertext.size() - Offset)));
		std::vector<uint8> Output(Decryptor->UpdateOutputSize(Piece));
		int32 Written = -1;
		// One failed piece keeps the flag false for good, yet the later pieces are still fed,
		// since this form of the operator evaluates its right side every time.
		Opened.bUpdatesSucceeded &= Decryptor->Update(Piece, View(Output), Written) == EPlatformCryptoResult::Success;
		// Output is one byte longer than the piece, the headroom the decryptor asks for, so it is
		// cut to Written before joining.
		Opened.Plaintext.insert(Opened.Plaintext.end(), Output.begin(), Output.begin() + Written);
	}
	std::vector<uint8> Final(Decryptor->FinalizeOutputSize());
	// The decryptor reports a final size of 0, so Final is empty here. The result is stored rather
	// than checked, because many callers expect this step to fail.
	Opened.FinalizeResult = Decryptor->Finalize(View(Final), Opened.FinalizeBytesWritten);
	return Opened;
}

// AES-256 with 96-bit vectors and no associated data, from the published GCM test vectors.
struct FGcmVector
{
	const char* Name;
	const char* Key;
	const char* Vector;
	const char* Plaintext;
	const char* Ciphertext;
	const char* Tag;
};

// The hex must be lower case, as the tests compare these strings directly with what ToHex
// produces. An empty string stands for a message of no bytes. New rows belong at the end, because
// FourBlocks below picks its row by position.
const FGcmVector GcmVectors[] = {
	{"zero key, empty message",
	 "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
	 "530f8afbc74536b9a963b4f1c4cb738b"},
	{"zero key, one zero block",
	 "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
	 "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
	{"four blocks",
	 "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
	 "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
	 "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
	 "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
	 "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
	 "b094dac5d93471bdec1a502270e3cc6c"},
	{"validation suite, empty message",
	 "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4", "516c33929df5a3284ff463d7", "", "",
	 "bdc1ac884d332457a1d2664f168c76f0"},
	{"validation suite, one block",
	 "31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22", "0d18e06c7c725ac9e362e1ce",
	 "2db5168e932556f8089a0622981d017d", "fa4362189661d163fcd6a56d8bf0405a", "d636ac1bbedd5cc3ee727dc2ab4a9489"},
};

// The 64-byte message that the tampering tests damage. They index into it, up to byte 40 of the
// ciphertext, so a shorter row would not do.
const FGcmVector& FourBlocks = GcmVectors[2];
} // namespace

// The same message must give the same ciphertext and tag however it is split. The sizes cover
// single bytes, pieces that straddle the 16-byte AES blocks, exact blocks, and the whole message
// at once, since the longest row has 64 bytes. With pieces of 7, the third piece covers bytes 14
// to 20 and so crosses from the first block into the second, which works only if the position in
// the key stream carries over between Update calls.
TEST(Aes256Gcm, EncryptsThePublishedVectorsExactlyWhateverThePieces)
{
	for (const FGcmVector& Case : GcmVectors)
	{
		for (SIZE_T PieceSize : {SIZE_T{1}, SIZE_T{7}, SIZE_T{16}, SIZE_T{1000}})
		{
			SCOPED_TRACE(testing::Message() << Case.Name << ", pieces of " << PieceSize);
			FCapturedLogLines Warnings;
			const FSealed Sealed = Seal(HexBytes(Case.Key), HexBytes(Case.Vector), HexBytes(Case.Plaintext), PieceSize);
			EXPECT_EQ(ToHex(Sealed.Ciphertext), Case.Ciphertext);
			EXPECT_EQ(ToHex(Sealed.Tag), Case.Tag);
			// A message that succeeds must log nothing at all.
			EXPECT_TRUE(Warnings.Lines().empty());
		}
	}
}

// The reverse direction, with the published tag handed to the factory before any ciphertext is
// fed. A correct plaintext alone would not be enough: Finalize must also accept the tag, with no
// bytes of its own and no warning.
TEST(Aes256Gcm, DecryptsThePublishedVectorsExactlyWhateverThePieces)
{
	for (const FGcmVector& Case : GcmVectors)
	{
		for (SIZE_T PieceSize : {SIZE_T{1}, SIZE_T{7}, SIZE_T{16}, SIZE_T{1000}})
		{
			SCOPED_TRACE(testing::Message() << Case.Name << ", pieces of " << PieceSize);
			FCapturedLogLines Warnings;
			const FOpened Opened = Open(HexBytes(Case.Key), HexBytes(Case.Vector), HexBytes(Case.Tag), HexBytes(Case.Ciphertext), PieceSize);
			EXPECT_TRUE(Opened.bUpdatesSucceeded);
			EXPECT_EQ(Opened.FinalizeResult, EPlatformCryptoResult::Success);
			EXPECT_EQ(Opened.FinalizeBytesWritten, 0);
			EXPECT_EQ(ToHex(Opened.Plaintext), Case.Plaintext);
			EXPECT_TRUE(Warnings.Lines().empty());
		}
	}
}

TEST(Aes256Gcm, RoundTripsMessagesOfAnyLength)
{
	// The fixed seed makes each run draw the same keys, vectors, messages and piece sizes, so a
	// failure can be repeated. Adding or reordering draws changes the data that follows.
	std::mt19937 Random(20240611);
	auto RandomBytes = [&Random](SIZE_T Count) {
		std::vector<uint8> Bytes(Count);
		for (uint8& Byte : Bytes)
		{
			// Keeps the low 8 bits of each 32-bit draw.
			Byte = static_cast<uint8>(Random());
		}
		return Bytes;
	};
	// The lengths fall on both sides of the 16-byte block, include the empty message, and end with
	// 16387 bytes, which is 3 past a whole number of blocks.
	for (SIZE_T Length : {SIZE_T{0}, SIZE_T{1}, SIZE_T{15}, SIZE_T{17}, SIZE_T{255}, SIZE_T{16384 + 3}})
	{
		SCOPED_TRACE(testing::Message() << Length << " bytes");
		const std::vector<uint8> Key = RandomBytes(32);
		const std::vector<uint8> Vector = RandomBytes(12);
		const std::vector<uint8> Plaintext = RandomBytes(Length);
		// Gives 1 to 100; the added 1 rules out a piece size of 0, with which Seal would loop
		// forever. Open below draws its own size, so a message is usually split differently on the
		// way back.
		const FSealed Sealed = Seal(Key, Vector, Plaintext, 1 + Random() % 100);
		ASSERT_EQ(Sealed.Ciphertext.size(), Length);
		const FOpened Opened = Open(Key, Vector, Sealed.Tag, Sealed.Ciphertext, 1 + Random() % 100);
		EXPECT_EQ(Opened.FinalizeResult, EPlatformCryptoResult::Success);
		EXPECT_EQ(Opened.Plaintext, Plaintext);
	}
}

// Flips each of the 128 tag bits in turn, which shows that the whole tag is compared and not just
// a part of it.
TEST(Aes256Gcm, EveryFlippedTagBitFailsTheTagCheck)
{
	const std::vector<uint8> Tag = HexBytes(FourBlocks.Tag);
	for (int32 Bit = 0; Bit < TagBytes * 8; ++Bit)
	{
		SCOPED_TRACE(testing::Message() << "tag bit " << Bit);
		std::vector<uint8> BadTag = Tag;
		// Bit 13, for example, is byte 1 with mask 0x20, as 13 / 8 is 1 and 13 % 8 is 5.
		BadTag[Bit / 8] ^= static_cast<uint8>(1 << (Bit % 8));
		FCapturedLogLines Warnings;
		const FOpened Opened = Open(HexBytes(FourBlocks.Key), HexBytes(FourBlocks.Vector), BadTag, HexBytes(FourBlocks.Ciphertext), 64);
		EXPECT_EQ(Opened.FinalizeResult, EPlatformCryptoResult::Failure);
		EXPECT_EQ(Opened.FinalizeBytesWritten, 0);
		// Compared as a full list, so a second warning would fail the test as well as a missing
		// one.
		EXPECT_EQ(Warnings.Lines(), std::vector<std::string>{TagMismatchLine});
	}
}

// Update cannot know the message is forged: it writes bytes and succeeds, and only Finalize tells.
TEST(Aes256Gcm, AlteredMessagesDecryptButNeverFinalize)
{
	struct FCase
	{
		const char* Name;
		// Receives copies made afresh for each case, so the damage of one case does not reach the
		// next. The lambdas in the table capture nothing, which is what lets them convert to this
		// plain function pointer.
		void (*Alter)(std::vector<uint8>& Key, std::vector<uint8>& Vector, std::vector<uint8>& Tag, std::vector<uint8>& Ciphertext);
	};
	// Each row changes a single input of an otherwise valid message: one bit of the tag,
	// ciphertext, vector or key, or the loss of the last ciphertext byte.
	const FCase Cases[] = {
		{"flipped tag bit", [](auto&, auto&, auto& Tag, auto&) { Tag[5] ^= 0x10; }},
		{"flipped ciphertext bit", [](auto&, auto&, auto&, auto& Ciphertext) { Ciphertext[40] ^= 0x01; }},
		{"truncated ciphertext", [](auto&, auto&, auto&, auto& Ciphertext) { Ciphertext.pop_back(); }},
		{"wrong vector", [](auto&, auto& Vector, auto&, auto&) { Vector[11] ^= 0x80; }},
		{"wrong key", [](auto& Key, auto&, auto&, auto&) { Key[0] ^= 0x01; }},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<uint8> Key = HexBytes(FourBlocks.Key);
		std::vector<uint8> Vector = HexBytes(FourBlocks.Vector);
		std::vector<uint8> Tag = HexBytes(FourBlocks.Tag);
		std::vector<uint8> Ciphertext = HexBytes(FourBlocks.Ciphertext);
		Case.Alter(Key, Vector, Tag, Ciphertext);

		FCapturedLogLines Warnings;
		const FOpened Opened = Open(Key, Vector, Tag, Ciphertext, 16);
		EXPECT_TRUE(Opened.bUpdatesSucceeded);
		// Output is as long as the input even when the message is forged: 64 bytes, or 63 for the
		// truncated case. A full-length plaintext therefore says nothing about authenticity.
		EXPECT_EQ(Opened.Plaintext.size(), Ciphertext.size());
		EXPECT_EQ(Opened.FinalizeResult, EPlatformCryptoResult::Failure);
		EXPECT_EQ(Warnings.Lines(), std::vector<std::string>{TagMismatchLine});
	}
}

// Opens a valid message with a wrong tag, then calls Finalize three times, the last time after
// supplying the right tag. Each call must fail.
TEST(Aes256Gcm, AFailedTagCheckCannotBeRetriedIntoASuccess)
{
	const std::vector<uint8> Key = HexBytes(FourBlocks.Key);
	const std::vector<uint8> Vector = HexBytes(FourBlocks.Vector);
	const std::vector<uint8> Tag = HexBytes(FourBlocks.Tag);
	std::vector<uint8> BadTag = Tag;
	BadTag[0] ^= 0x01;
	const std::vector<uint8> Ciphertext = HexBytes(FourBlocks.Ciphertext);

	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
		FEncryptionContextOpenSSL().CreateAes256GcmDecryptor(View(Key), View(Vector), View(BadTag));
	ASSERT_NE(Decryptor, nullptr);
	std::vector<uint8> Plaintext(Decryptor->UpdateOutputSize(View(Ciphertext)));
	int32 Written = 0;
	ASSERT_EQ(Decryptor->Update(View(Ciphertext), View(Plaintext), Written), EPlatformCryptoResult::Success);

	FCapturedLogLines Warnings;
	// An empty view is enough, because the decryptor needs no output room to finish.
	EXPECT_EQ(Decryptor->Finalize({}, Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Decryptor->Finalize({}, Written), EPlatformCryptoResult::Failure);
	// Even handed the true tag afterwards, the object never reports the message authentic.
	Decryptor->SetAuthTag(View(Tag));
	EXPECT_EQ(Decryptor->Finalize({}, Written), EPlatformCryptoResult::Failure);
	const std::vector<std::string> Lines = Warnings.Lines();
	// One mismatch line for each Finalize shows that a failed check does not move the object to
	// Finalized: the retries reach the tag check again instead of being refused for their state.
	// Only matching lines are counted, so anything SetAuthTag may log does not matter.
	EXPECT_EQ(std::count(Lines.begin(), Lines.end(), TagMismatchLine), 3);
}

// Extends the 12-byte vector to 16 bytes and still expects the published ciphertext and tag. GCM
// derives a different starting counter from a vector of another length, so the results would
// differ if the extra four bytes were used.
TEST(Aes256Gcm, OnlyTheFirstTwelveBytesOfALongerVectorCount)
{
	std::vector<uint8> LongVector = HexBytes(FourBlocks.Vector);
	LongVector.insert(LongVector.end(), {0xde, 0xad, 0xbe, 0xef});

	const FSealed Sealed = Seal(HexBytes(FourBlocks.Key), LongVector, HexBytes(FourBlocks.Plaintext), 64);
	EXPECT_EQ(ToHex(Sealed.Ciphertext), FourBlocks.Ciphertext);
	EXPECT_EQ(ToHex(Sealed.Tag), FourBlocks.Tag);
	const FOpened Opened = Open(HexBytes(FourBlocks.Key), LongVector, HexBytes(FourBlocks.Tag), HexBytes(FourBlocks.Ciphertext), 64);
	EXPECT_EQ(Opened.FinalizeResult, EPlatformCryptoResult::Success);
}

// Tries both factories with wrong sizes and checks the null result together with the exact
// warning.
TEST(Aes256Gcm, FactoriesRefuseWrongSizesWithTheirLine)
{
	struct FCase
	{
		int32 KeySize;
		int32 VectorSize;
		int32 TagSize;
		// Depends on the key and vector sizes alone, since the encryptor factory takes no tag.
		bool bEncryptorMade;
		std::string EncryptorLine; // empty: none
		std::string DecryptorLine; // empty: none; the decryptor is never made in this table
	};
	// The row of zeros has every size wrong but expects the key line alone, so the key must be
	// checked first and the refusal must stop there. The last two rows differ in how the tag is
	// refused: 15 bytes fail with no line, while 17 bytes are reported by SetAuthTag.
	const FCase Cases[] = {
		{31, 12, 16, false, "Invalid Key Size, failed to create Encryptor. KeySize=[31] Expected=[32]",
		 "Invalid Key Size, failed to create Decryptor. KeySize=[31] Expected=[32]"},
		{33, 12, 16, false, "Invalid Key Size, failed to create Encryptor. KeySize=[33] Expected=[32]",
		 "Invalid Key Size, failed to create Decryptor. KeySize=[33] Expected=[32]"},
		{0, 0, 0, false, "Invalid Key Size, failed to create Encryptor. KeySize=[0] Expected=[32]",
		 "Invalid Key Size, failed to create Decryptor. KeySize=[0] Expected=[32]"},
		{32, 11, 16, false,
		 "Invalid InitializationVector Size, failed to create Encryptor. InitializationVectorSize=[11] Expected=[12]",
		 "Invalid InitializationVector Size, failed to create Decryptor. InitializationVectorSize=[11] Expected=[12]"},
		{32, 12, 15, true, "", ""},
		{32, 12, 17, true, "",
		 "FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: Invalid AuthTag Size. TagSize=[17] Expected=[16]"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "key " << Case.KeySize << ", vector " << Case.VectorSize << ", tag " << Case.TagSize);
		// The fill values are arbitrary; just the sizes matter here.
		const std::vector<uint8> Key(Case.KeySize, 0x42);
		const std::vector<uint8> Vector(Case.VectorSize, 0x24);
		const std::vector<uint8> Tag(Case.TagSize, 0x11);
		{
			FCapturedLogLines Warnings;
			EXPECT_EQ(FEncryptionContextOpenSSL().CreateAes256GcmEncryptor(View(Key), View(Vector)) != nullptr, Case.bEncryptorMade);
			// An empty text in the table means that no line may appear, not that an empty line is
			// expected.
			const std::vector<std::string> Expected =
				Case.EncryptorLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{WarningLine(Case.EncryptorLine)};
			EXPECT_EQ(Warnings.Lines(), Expected);
		}
		{
			FCapturedLogLines Warnings;
			EXPECT_EQ(FEncryptionContextOpenSSL().CreateAes256GcmDecryptor(View(Key), View(Vector), View(Tag)), nullptr);
			const std::vector<std::string> Expected =
				Case.DecryptorLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{WarningLine(Case.DecryptorLine)};
			EXPECT_EQ(Warnings.Lines(), Expected);
		}
	}
}

// Pins the numbers callers use to size their buffers. The two directions differ: for 100 bytes of
// input the encryptor asks for 100 in Update and 1 in Finalize, the decryptor for 101 and 0. The
// block size is 1 because GCM takes input of any length without padding.
TEST(Aes256Gcm, ReportsTheCipherAndItsSizes)
{
	const std::vector<uint8> Key(32, 1);
	const std::vector<uint8> Vector(12, 2);
	const std::vector<uint8> Tag(16, 3);
	const std::vector<uint8> Input(100, 4);
	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = FEncryptionContextOpenSSL().CreateAes256GcmEncryptor(View(Key), View(Vector));
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
		FEncryptionContextOpenSSL().CreateAes256GcmDecryptor(View(Key), View(Vector), View(Tag));
	ASSERT_NE(Encryptor, nullptr);
	ASSERT_NE(Decryptor, nullptr);

	EXPECT_STREQ(Encryptor->CipherName(), "AES_256_GCM");
	EXPECT_STREQ(Decryptor->CipherName(), "AES_256_GCM");
	EXPECT_EQ(Encryptor->BlockSize(), 1);
	EXPECT_EQ(Decryptor->BlockSize(), 1);
	EXPECT_EQ(Encryptor->IvSize(), 12);
	EXPECT_EQ(Decryptor->IvSize(), 12);
	EXPECT_EQ(Encryptor->TagSize(), 16);
	EXPECT_EQ(Decryptor->TagSize(), 16);
	EXPECT_EQ(Encryptor->UpdateOutputSize(View(Input)), 100);
	EXPECT_EQ(Decryptor->UpdateOutputSize(View(Input)), 101);
	EXPECT_EQ(Encryptor->FinalizeOutputSize(), 1);
	EXPECT_EQ(Decryptor->FinalizeOutputSize(), 0);

	// The size is only computed, never read: a view of the largest count must not overflow.
	static const uint8 Anything = 0;
	const TArrayView<const uint8> Largest(&Anything, std::numeric_limits<int32>::max());
	EXPECT_EQ(Encryptor->UpdateOutputSize(Largest), std::numeric_limits<int32>::max());
	// One more than this count does not fit in int32, so the decryptor's extra byte is dropped and
	// the answer stays at the maximum.
	EXPECT_EQ(Decryptor->UpdateOutputSize(Largest), std::numeric_limits<int32>::max());
}

// Takes one encryptor through its life, making each wrong call at the point where it must be
// refused and then going on with the right one. This also shows that a refused call leaves the
// message usable.
TEST(Aes256Gcm, EncryptorRefusesOutOfOrderCallsAndShortBuffers)
{
	const std::vector<uint8> Key(32, 1);
	const std::vector<uint8> Vector(12, 2);
	const std::vector<uint8> Plaintext(16, 3);
	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = FEncryptionContextOpenSSL().CreateAes256GcmEncryptor(View(Key), View(Vector));
	ASSERT_NE(Encryptor, nullptr);

	FCapturedLogLines Warnings;
	std::vector<uint8> Output(64);
	// Set to 99 before several refused calls, so that reading 0 afterwards proves the call cleared
	// it.
	int32 Written = 99;
	EXPECT_EQ(Encryptor->GenerateAuthTag(View(Output), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	Written = 99;
	// One byte short: 16 bytes of plaintext need 16 bytes of output. The same plaintext is
	// accepted just below with a larger buffer.
	EXPECT_EQ(Encryptor->Update(View(Plaintext), TArrayView<uint8>(Output.data(), 15), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	EXPECT_EQ(Encryptor->Update(View(Plaintext), View(Output), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Written, 16);
	// Too small a final buffer fails silently and leaves the message open.
	EXPECT_EQ(Encryptor->Finalize({}, Written), EPlatformCryptoResult::Failure);
	// One byte of room is required even though nothing is written to it.
	EXPECT_EQ(Encryptor->Finalize(TArrayView<uint8>(Output.data(), 1), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Written, 0);
	Written = 99;
	EXPECT_EQ(Encryptor->GenerateAuthTag(TArrayView<uint8>(Output.data(), 15), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	Written = 99;
	EXPECT_EQ(Encryptor->Update(View(Plaintext), View(Output), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	EXPECT_EQ(Encryptor->Finalize(View(Output), Written), EPlatformCryptoResult::Failure);

	// The tag can be read any number of times once the message is finalised.
	std::vector<uint8> First(16);
	// Longer than a tag, to show that extra room is accepted: 16 bytes are written, and the
	// comparison below covers just those.
	std::vector<uint8> Second(20);
	EXPECT_EQ(Encryptor->GenerateAuthTag(View(First), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Encryptor->GenerateAuthTag(View(Second), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Written, 16);
	EXPECT_TRUE(std::equal(First.begin(), First.end(), Second.begin()));

	const std::string Prefix = "FPlatformCryptoEncryptor_AES_Base_OpenSSL::";
	// The lines stand in the order of the refused calls. Six calls fail but five lines are
	// expected, as the Finalize with an empty buffer logs nothing.
	EXPECT_EQ(Warnings.Lines(),
			  (std::vector<std::string>{
				  WarningLine(Prefix + "GenerateAuthTag: Invalid state. Was Initialized, but should be Finalized"),
				  WarningLine(Prefix + "Update: Invalid buffer size. Was 15 needed 16"),
				  WarningLine(Prefix + "GenerateAuthTag: Invalid AuthTag Size. TagSize=[15] Expected=[16]"),
				  WarningLine(Prefix + "Update: Invalid state. Was Finalized, but should be Initialized"),
				  WarningLine(Prefix + "Finalize: Invalid state. Was Finalized, but should be Initialized"),
			  }));
}

// The decryptor's counterpart, run on a valid message so that Finalize can succeed and the calls
// made after it can be tested.
TEST(Aes256Gcm, DecryptorRefusesOutOfOrderCallsAndShortBuffers)
{
	const std::vector<uint8> Key = HexBytes(FourBlocks.Key);
	const std::vector<uint8> Vector = HexBytes(FourBlocks.Vector);
	const std::vector<uint8> Tag = HexBytes(FourBlocks.Tag);
	const std::vector<uint8> Ciphertext = HexBytes(FourBlocks.Ciphertext);
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
		FEncryptionContextOpenSSL().CreateAes256GcmDecryptor(View(Key), View(Vector), View(Tag));
	ASSERT_NE(Decryptor, nullptr);

	FCapturedLogLines Warnings;
	// 65 bytes for 64 of ciphertext, exactly what Update demands.
	std::vector<uint8> Output(Ciphertext.size() + 1);
	int32 Written = 99;
	// Decryption wants one byte of headroom beyond the ciphertext.
	EXPECT_EQ(Decryptor->Update(View(Ciphertext), TArrayView<uint8>(Output.data(), 64), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	// The refused 15-byte tag must leave the one given to the factory in place; otherwise the
	// Finalize below could not succeed.
	EXPECT_EQ(Decryptor->SetAuthTag(TArrayView<const uint8>(Tag.data(), 15)), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Decryptor->Update(View(Ciphertext), View(Output), Written), EPlatformCryptoResult::Success);
	EXPECT_EQ(Written, 64);
	EXPECT_EQ(Decryptor->Finalize({}, Written), EPlatformCryptoResult::Success);
	// Leaves out the 65th byte, which is headroom and not plaintext.
	EXPECT_EQ(ToHex(Output.data(), 64), FourBlocks.Plaintext);

	Written = 99;
	EXPECT_EQ(Decryptor->Update(View(Ciphertext), View(Output), Written), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Written, 0);
	// Even the correct tag is refused now: a successful Finalize closes the object to Update,
	// SetAuthTag and a second Finalize alike.
	EXPECT_EQ(Decryptor->SetAuthTag(View(Tag)), EPlatformCryptoResult::Failure);
	EXPECT_EQ(Decryptor->Finalize({}, Written), EPlatformCryptoResult::Failure);

	const std::string Prefix = "FPlatformCryptoDecryptor_AES_Base_OpenSSL::";
	// Here each of the five refused calls logs one line, in call order.
	EXPECT_EQ(Warnings.Lines(),
			  (std::vector<std::string>{
				  WarningLine(Prefix + "Update: Invalid buffer size. Was 64 needed 65"),
				  WarningLine(Prefix + "SetAuthTag: Invalid AuthTag Size. TagSize=[15] Expected=[16]"),
				  WarningLine(Prefix + "Update: Invalid state. Was Finalized, but should be Initialized"),
				  WarningLine(Prefix + "SetAuthTag: Invalid state. Was Finalized, but should be Initialized"),
				  WarningLine(Prefix + "Finalize: Invalid state. Was Finalized, but should be Initialized"),
			  }));
}

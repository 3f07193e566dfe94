// The player-data cache container: its header rules, the encrypting and decrypting proxies, and
// what a damaged file does to a read.
#include "CacheFileTestSupport.h"

#include "CapturedLogLines.h"
#include "CloudStorage/CacheArchives.h"
#include "CloudStorage/StorageFileRecords.h"
#include "Containers/HashSet.h"
#include "Serialization/MemoryReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace CacheFileTest;

namespace
{
// Reads Total bytes in requests of at most Piece and returns them joined: 12345 bytes in pieces of
// 5000 become requests of 5000, 5000 and 2345. It stops at the first error without reporting it,
// so a test has to ask the proxy.
std::vector<uint8> ReadInPieces(FDecryptingArchiveProxy& Proxy, int64 Total, int64 Piece)
{
	std::vector<uint8> Out;
	std::vector<uint8> Buffer(static_cast<SIZE_T>(Piece));
	for (int64 Done = 0; Done < Total && !Proxy.IsError();)
	{
		const int64 Count = std::min(Piece, Total - Done);
		Proxy.Serialize(Buffer.data(), Count);
		// Runs before the loop looks at the error flag again, so a piece whose read failed is
		// still appended. The length of the result therefore does not show that all of it was
		// decrypted.
		Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + Count);
		Done += Count;
	}
	return Out;
}
} // namespace

// Versions 2, 1, 0 and -4 pass and 3 does not, so the version is checked as an upper bound rather
// than an exact match. A refusal shows only in the reader's error flag.
TEST(CacheHeaderTest, HeaderRulesAsOneTable)
{
	struct FCase
	{
		const char* Name;
		std::vector<uint8> Bytes;
		bool bAccepted;
	};
	std::vector<uint8> CutInsideVector = HeaderBytes(8075, 2, 0);
	// Ten bytes hold the magic (2), the version (2) and just 6 of the vector's 16 bytes.
	CutInsideVector.resize(10);
	std::vector<uint8> Version2Payload5 = HeaderBytes(8075, 2, 5);
	// The 44 header bytes and the 5 payload bytes that the size field announces.
	Version2Payload5.resize(49, 0xAA);
	// 0x8B1F is 8075 (0x1F8B) with its two bytes exchanged, so a magic in the other byte order is
	// refused too.
	const FCase Cases[] = {
		{"size 0 at the end of the file", HeaderBytes(8075, 2, 0), true},
		{"size 5 at the end of the file", HeaderBytes(8075, 2, 5), false},
		{"size 5 with its bytes", Version2Payload5, true},
		{"version 1", HeaderBytes(8075, 1, 0), true},
		{"version 0", HeaderBytes(8075, 0, 0), true},
		{"negative version", HeaderBytes(8075, -4, 0), true},
		{"version 3", HeaderBytes(8075, 3, 0), false},
		{"magic 0 (writing never completed)", HeaderBytes(0, 0, 0), false},
		{"swapped magic", HeaderBytes(0x8B1F, 2, 0), false},
		{"cut inside the vector", CutInsideVector, false},
		{"negative size", HeaderBytes(8075, 2, -1), false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FFakeFileReaderArchive Reader(Case.Bytes);
		FPlayerDataStorageCacheHeader Header;
		SerializeCacheHeader(Reader, Header);
		EXPECT_EQ(!Reader.IsError(), Case.bAccepted);
	}
}

TEST(CacheHeaderTest, FileStartsWithTheMagicBytesAndKeepsTheLayout)
{
	const std::vector<uint8> Key = MakeKey(1);
	const std::vector<uint8> Container = EncryptToContainer(Key, MakePayload(300));
	// The header's 44 bytes are the magic at 0 (2 bytes), the version at 2 (2), the vector at 4
	// (16), the tag at 20 (16) and the payload size at 36 (8). The ciphertext follows and is as
	// long as the plaintext. Other tests here damage files by these offsets, so a change of layout
	// has to be carried over to them.
	ASSERT_EQ(Container.size(), 44u + 300u);
	EXPECT_EQ(Container[0], 0x8B);
	EXPECT_EQ(Container[1], 0x1F);
	EXPECT_EQ(Container[2], 2);
	EXPECT_EQ(Container[3], 0);
	for (int Index = 16; Index < 20; ++Index)
	{
		EXPECT_EQ(Container[static_cast<SIZE_T>(Index)], 0) << "vector bytes 12-15 are written as zero";
	}
	int64 PayloadSize = 0;
	// Copied rather than read through a pointer, because offset 36 is not a multiple of 8 and so
	// not aligned for an int64.
	std::memcpy(&PayloadSize, &Container[36], 8);
	EXPECT_EQ(PayloadSize, 300);
}

TEST(CacheArchivesTest, PiecesOfAnySizeGiveThePlaintext)
{
	const std::vector<uint8> Key = MakeKey(2);
	const std::vector<uint8> Payload = MakePayload(12345);
	const std::vector<uint8> Container = EncryptToContainer(Key, Payload);
	// 1000 and 5000 do not divide 12345, so those rounds end on a short piece (345 and 2345
	// bytes); the last round is a single request for everything.
	for (int64 Piece : {1, 1000, 5000, 12345})
	{
		SCOPED_TRACE(Piece);
		auto Proxy = OpenContainer(Key, Container);
		ASSERT_TRUE(Proxy);
		EXPECT_EQ(Proxy->TotalSize(), 12345);
		EXPECT_EQ(ReadInPieces(*Proxy, 12345, Piece), Payload);
		EXPECT_TRUE(Proxy->VerifyFinal());
		EXPECT_FALSE(Proxy->IsError());
	}
}

// The file is read in large blocks whatever the size of the pieces asked for: a piece per read
// of the file costs a system call for every kilobyte of a large cached file.
TEST(CacheArchivesTest, FileIsReadInLargeBlocksWhateverThePieces)
{
	const std::vector<uint8> Key = MakeKey(12);
	const std::vector<uint8> Payload = MakePayload(1 << 20);
	for (int64 Piece : {1000, 4096, 65535})
	{
		SCOPED_TRACE(Piece);
		FFakeFileReaderArchive* File = nullptr;
		auto Proxy = OpenContainer(Key, EncryptToContainer(Key, Payload), &File);
		ASSERT_TRUE(Proxy);
		EXPECT_EQ(ReadInPieces(*Proxy, 1 << 20, Piece), Payload);
		EXPECT_TRUE(Proxy->VerifyFinal());
		// The header's buffered read, then one read per 256 KiB block.
		EXPECT_LE(File->Reads.size(), 6u);
	}
}

// Requests of a read-ahead block or more are read and decrypted in the caller's memory; mixed with
// small ones, in any order of sizes, they still give the plaintext in order, its last byte included.
TEST(CacheArchivesTest, LargeRequestsAreDecryptedWhereTheyLandInOrder)
{
	const std::vector<uint8> Key = MakeKey(14);
	// The extra 3333 bytes leave a short block at the end, so the payload is no whole number of
	// blocks.
	const int64 Size = (1 << 20) + 3333;
	const std::vector<uint8> Payload = MakePayload(static_cast<SIZE_T>(Size));
	const int64 Block = FDecryptingArchiveProxy::ReadAheadBytes;
	// The header's buffered read, then one read of the file per block of the payload: 6 reads. Where
	// a request leaves a block's tail, one small read more for it at the most.
	const SIZE_T OneReadPerBlock = 1 + static_cast<SIZE_T>(Size / Block) + 1;
	struct FCase
	{
		const char* Name;
		std::vector<int64> Pieces;
		SIZE_T MostReads;
	};
	// The pieces of each row must add up to Size, or the comparison with the payload fails. With
	// blocks of 262144 bytes the mixed row ends on a request of 194838, less than a block, after
	// larger ones have gone straight to the caller's memory. The reads allowed on top of
	// OneReadPerBlock are for the tails its requests leave.
	const FCase Cases[] = {
		{"the whole payload at once", {Size}, OneReadPerBlock},
		{"blocks, then the rest", {Block, Block, Block, Block, Size - 4 * Block}, OneReadPerBlock},
		{"a block and one byte at a time", {Block + 1, Block + 1, Block + 1, Block + 1, Size - 4 * (Block + 1)}, OneReadPerBlock + 5},
		{"small and large mixed", {1000, Block + 4097, 7, 2 * Block, 65535, Size - 1000 - (Block + 4097) - 7 - 2 * Block - 65535},
			OneReadPerBlock + 6},
		{"all but the last byte, then the last", {Size - 1, 1}, OneReadPerBlock + 2},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FFakeFileReaderArchive* File = nullptr;
		auto Proxy = OpenContainer(Key, EncryptToContainer(Key, Payload), &File);
		ASSERT_TRUE(Proxy);
		std::vector<uint8> Out;
		for (const int64 Piece : Case.Pieces)
		{
			// Filled with a marker, so bytes the proxy reports as read but never wrote do not pass
			// for zeros it delivered.
			std::vector<uint8> Buffer(static_cast<SIZE_T>(Piece), 0xCD);
			Proxy->Serialize(Buffer.data(), Piece);
			ASSERT_FALSE(Proxy->IsError());
			Out.insert(Out.end(), Buffer.begin(), Buffer.end());
		}
		EXPECT_TRUE(Out == Payload);
		EXPECT_TRUE(Proxy->VerifyFinal());
		EXPECT_LE(File->Reads.size(), Case.MostReads);
	}
}

// Ciphertext read ahead but not yet decrypted still counts towards the tag.
TEST(CacheArchivesTest, VerifyingAfterAPartialReadChecksTheUnreadRest)
{
	const std::vector<uint8> Key = MakeKey(13);
	const std::vector<uint8> Good = EncryptToContainer(Key, MakePayload(600000));
	// The three places lie in the 5000 bytes already handed out, in the second 256 KiB block and
	// in the last byte of the file. The verification has to cover all of them, although the caller
	// asked for the start only.
	for (SIZE_T Damaged : {SIZE_T{44 + 10}, SIZE_T{44 + 300000}, Good.size() - 1})
	{
		SCOPED_TRACE(Damaged);
		std::vector<uint8> Container = Good;
		Container[Damaged] ^= 0x01;
		FCapturedLogLines Log;
		auto Proxy = OpenContainer(Key, Container);
		ASSERT_TRUE(Proxy);
		std::vector<uint8> Buffer(5000);
		Proxy->Serialize(Buffer.data(), 5000);
		EXPECT_FALSE(Proxy->VerifyFinal());
	}
	// The undamaged file, read equally far, has to pass; otherwise a verification that refused
	// every partly read file would satisfy the loop above.
	auto Proxy = OpenContainer(Key, Good);
	std::vector<uint8> Buffer(5000);
	Proxy->Serialize(Buffer.data(), 5000);
	EXPECT_TRUE(Proxy->VerifyFinal());
}

TEST(CacheArchivesTest, EmptyPayloadOpensAndVerifies)
{
	const std::vector<uint8> Key = MakeKey(3);
	const std::vector<uint8> Container = EncryptToContainer(Key, {});
	// An empty payload leaves the header alone, yet its tag is still there to be verified.
	ASSERT_EQ(Container.size(), 44u);
	auto Proxy = OpenContainer(Key, Container);
	ASSERT_TRUE(Proxy);
	EXPECT_EQ(Proxy->TotalSize(), 0);
	EXPECT_TRUE(Proxy->VerifyFinal());
}

TEST(CacheArchivesTest, SameContentTwiceGivesDifferentFilesThatBothDecrypt)
{
	const std::vector<uint8> Key = MakeKey(4);
	const std::vector<uint8> Payload = MakePayload(2000);
	const std::vector<uint8> First = EncryptToContainer(Key, Payload);
	const std::vector<uint8> Second = EncryptToContainer(Key, Payload);
	// Key, payload and the other header fields are the same both times, and GCM gives the same
	// output for the same input. The files can differ only because each gets a vector of its own,
	// which GCM needs for every message under one key.
	EXPECT_NE(First, Second);
	for (const auto* Container : {&First, &Second})
	{
		auto Proxy = OpenContainer(Key, *Container);
		ASSERT_TRUE(Proxy);
		EXPECT_EQ(ReadInPieces(*Proxy, 2000, 700), Payload);
		EXPECT_TRUE(Proxy->VerifyFinal());
	}
}

TEST(CacheArchivesTest, VectorBytesTwelveToFifteenAreIgnored)
{
	const std::vector<uint8> Key = MakeKey(5);
	const std::vector<uint8> Payload = MakePayload(999);
	std::vector<uint8> Container = EncryptToContainer(Key, Payload);
	// File offsets 16 to 19 are vector bytes 12 to 15. GCM gets the first 12 bytes only, and the
	// tag does not cover the rest, so the changed file still verifies.
	for (SIZE_T Index = 16; Index < 20; ++Index)
	{
		Container[Index] = 0xEE;
	}
	auto Proxy = OpenContainer(Key, Container);
	ASSERT_TRUE(Proxy);
	EXPECT_EQ(ReadInPieces(*Proxy, 999, 999), Payload);
	EXPECT_TRUE(Proxy->VerifyFinal());
}

TEST(CacheArchivesTest, AnotherKeyFailsTheTag)
{
	const std::vector<uint8> Payload = MakePayload(4000);
	const std::vector<uint8> Container = EncryptToContainer(MakeKey(6), Payload);
	FCapturedLogLines Log;
	auto Proxy = OpenContainer(MakeKey(7), Container);
	// The wrong key goes unnoticed at opening, since no header check depends on the key.
	ASSERT_TRUE(Proxy);
	const std::vector<uint8> Read = ReadInPieces(*Proxy, 4000, 4000);
	// Decrypting with the wrong key yields wrong bytes and no error. Until VerifyFinal has
	// succeeded, a caller cannot tell them from the real content.
	EXPECT_NE(Read, Payload);
	EXPECT_FALSE(Proxy->VerifyFinal());
	// A failed verification also sets the archive's error flag, so code that looks only at IsError
	// afterwards learns of it.
	EXPECT_TRUE(Proxy->IsError());
	EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to decrypt final data"));
}

// Every kind of damage ends the read with the tag failure: at once when a request outlasts the
// ciphertext, otherwise at the verification the read runs before the last piece leaves.
// A payload read in one request small enough to be staged, and one large enough to be decrypted in
// the caller's memory.
TEST(CacheArchivesTest, DamagedFilesFailTheTag)
{
	const std::vector<uint8> Key = MakeKey(8);
	struct FCase
	{
		std::string Name;
		std::vector<uint8> Bytes;
	};
	std::vector<FCase> Cases;
	for (const int64 PayloadSize : {int64{5000}, int64{600001}})
	{
		const std::vector<uint8> Good = EncryptToContainer(Key, MakePayload(static_cast<SIZE_T>(PayloadSize)));
		const std::string Size = " (" + std::to_string(PayloadSize) + " bytes)";
		Cases.push_back({"flipped ciphertext byte" + Size, Good});
		// The middle of the ciphertext: offset 2544 for 5000 bytes, and 300044 for 600001, which
		// is past the first block.
		Cases.back().Bytes[static_cast<SIZE_T>(44 + PayloadSize / 2)] ^= 0x01;
		Cases.push_back({"flipped last byte" + Size, Good});
		Cases.back().Bytes.back() ^= 0x01;
		Cases.push_back({"flipped tag byte" + Size, Good});
		Cases.back().Bytes[20 + 3] ^= 0x80;
		Cases.push_back({"file cut short" + Size, std::vector<uint8>(Good.begin(), Good.end() - 100)});
		Cases.push_back({"file cut by one byte" + Size, std::vector<uint8>(Good.begin(), Good.end() - 1)});
		Cases.push_back({"size beyond the ciphertext" + Size, Good});
		{
			const int64 Larger = PayloadSize + 1000;
			// The header now claims 6000 bytes where 5000 follow. Such a file still has to open;
			// the mismatch comes out in the read.
			std::memcpy(&Cases.back().Bytes[36], &Larger, 8);
		}
		Cases.push_back({"file longer than its payload" + Size, Good});
		// All payload bytes are intact here, yet one byte after them must make the file fail.
		Cases.back().Bytes.push_back(0x42);
	}
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		auto Proxy = OpenContainer(Key, Case.Bytes);
		ASSERT_TRUE(Proxy);
		// The size the header claims, not what the file holds, so for the cut files and the
		// enlarged size the request outlasts the ciphertext.
		const int64 Size = Proxy->TotalSize();
		std::vector<uint8> Buffer(static_cast<SIZE_T>(Size), 0xCD);
		Proxy->Serialize(Buffer.data(), Size);
		// A request that outlasts the ciphertext has already failed by now; the other kinds of
		// damage are left for VerifyFinal to find.
		if (!Proxy->IsError())
		{
			EXPECT_FALSE(Proxy->VerifyFinal());
		}
		EXPECT_TRUE(Proxy->IsError());
		// A file whose ciphertext is whole but shorter than its header says passes the tag and
		// then cannot meet the request.
		EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to decrypt final data")
			|| Log.Contains("LogQNV: Error: Not enough data to decrypt to satisfy request"));
	}
}

TEST(CacheArchivesTest, ExactReadLeavesTheTagToCloseOrVerify)
{
	const std::vector<uint8> Key = MakeKey(9);
	std::vector<uint8> Container = EncryptToContainer(Key, MakePayload(3000));
	// The first byte of the tag; the ciphertext stays intact, so the read itself has nothing to
	// stumble over.
	Container[20] ^= 0x01;
	FCapturedLogLines Log;
	auto Proxy = OpenContainer(Key, Container);
	ASSERT_TRUE(Proxy);
	std::vector<uint8> Buffer(3000);
	Proxy->Serialize(Buffer.data(), 3000);
	EXPECT_FALSE(Proxy->IsError()) << "Update alone meets a request of exactly the payload";
	// Close checks the tag as well and returns the outcome, with a log line different from
	// VerifyFinal's. A caller that ignores both results never learns that the file was damaged.
	EXPECT_FALSE(Proxy->Close());
	EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to finalize encrypted data"));
}

TEST(CacheArchivesTest, RequestBeyondThePayloadIsRefused)
{
	const std::vector<uint8> Key = MakeKey(10);
	auto Proxy = OpenContainer(Key, EncryptToContainer(Key, MakePayload(100)));
	ASSERT_TRUE(Proxy);
	FCapturedLogLines Log;
	std::vector<uint8> Buffer(101);
	// One byte more than the payload is refused as a whole request, not shortened to the 100 bytes
	// there are.
	Proxy->Serialize(Buffer.data(), 101);
	EXPECT_TRUE(Proxy->IsError());
	EXPECT_TRUE(Log.Contains("LogQNV: Error: Not enough data to decrypt to satisfy request"));
}

TEST(CacheArchivesTest, CreateDecryptingArchiveRefusesMissingPartsAndTakesNothing)
{
	FEncryptionContextOpenSSL Crypto;
	const std::vector<uint8> Key = MakeKey(11);
	const uint8 Vector[12] = {};
	const uint8 Tag[16] = {};
	auto MakeDecryptor = [&] {
		return Crypto.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key.data(), 32), TArrayView<const uint8>(Vector, 12),
			TArrayView<const uint8>(Tag, 16));
	};
	std::unique_ptr<FArchive> Reader = std::make_unique<FFakeFileReaderArchive>(std::vector<uint8>{});
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = MakeDecryptor();
	// Both pointers are passed by reference and given up only on success, so after a refusal the
	// caller still owns them. The calls below rely on that by using the same reader and decryptor
	// again.
	EXPECT_FALSE(CreateDecryptingArchive(Reader, Decryptor, -1));
	EXPECT_TRUE(Reader && Decryptor);
	std::unique_ptr<FArchive> NoReader;
	EXPECT_FALSE(CreateDecryptingArchive(NoReader, Decryptor, 0));
	EXPECT_TRUE(Decryptor);
	std::unique_ptr<IPlatformCryptoDecryptor> NoDecryptor;
	EXPECT_FALSE(CreateDecryptingArchive(Reader, NoDecryptor, 0));
	EXPECT_TRUE(Reader);
	// Has to come last: success moves both parts into the new archive and leaves the two pointers
	// null.
	EXPECT_TRUE(CreateDecryptingArchive(Reader, Decryptor, 0));
	EXPECT_FALSE(Reader || Decryptor);
}

TEST(StorageFileKeyTest, NamesDifferingOnlyInCaseAreOneKey)
{
	FTitleStorageFileKey Lower;
	Lower.Filename = FStorageFileName(FString(u"saves/slot1.bin"));
	FTitleStorageFileKey Upper;
	Upper.Filename = FStorageFileName(FString(u"SAVES/Slot1.BIN"));
	EXPECT_TRUE(Lower == Upper);
	// Keys that compare equal must hash alike, or a hash set would look for them in different
	// places and keep both.
	EXPECT_EQ(TKeyTraits<FTitleStorageFileKey>::Hash(Lower), TKeyTraits<FTitleStorageFileKey>::Hash(Upper));
	THashSet<FPlayerDataStorageFileKey> Keys;
	FPlayerDataStorageFileKey A;
	A.Filename = FStorageFileName(FString(u"a.txt"));
	FPlayerDataStorageFileKey B;
	B.Filename = FStorageFileName(FString(u"A.TXT"));
	Keys.Add(A);
	Keys.Add(B);
	// Adding the second spelling finds the first. The cache registry's records, by contrast,
	// compare names exactly.
	EXPECT_EQ(Keys.Num(), 1);
	// Case is ignored only when comparing and hashing; the name keeps the spelling it was given.
	EXPECT_STREQ(A.Filename.GetUtf8(), "a.txt");
	EXPECT_EQ(A.Filename.GetUtf8Length(), 5);
}

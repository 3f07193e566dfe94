// The player-data cache file on a platform with an encryption key and a cache directory: files made
// by the creating and completing steps with the user's key, the opening step's refusals, and damaged
// files read as a read task does (through the reader, the tag checked before the last chunk leaves).
#include "CacheFileReading.h"
#include "CacheFileTestSupport.h"

#include "CapturedLogLines.h"
#include "CloudStorage/AsyncReader.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "Misc/AccountIdRegistry.h"
#include "PassThroughPlatformFile.h"
#include "PlatformTestSupport.h"
#include "ScopedFileManagerBinding.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sched.h>

using namespace Zelk::Farlink;
using namespace PlatformTest;
using namespace CacheFileTest;

namespace
{
constexpr const char* HexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Records, for every sync to the disk of a file opened for writing, what the file held then: its
// size and its first two bytes (the magic, 0 in the placeholder header).
class FSyncRecordingPlatformFile final : public FPassThroughPlatformFile
{
public:
	struct FSync
	{
		int64 Size = 0;
		uint16 Magic = 0;
	};

	using FPassThroughPlatformFile::FPassThroughPlatformFile;

	FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) override
	{
		FFileHandle* Handle = Inner.OpenWrite(Filename, bAppend, bAllowRead);
		return Handle ? new FRecordingHandle(*this, Handle, FString(Filename)) : nullptr;
	}

	std::vector<FSync> Syncs() const
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Recorded;
	}

private:
	class FRecordingHandle final : public FFileHandle
	{
	public:
		FRecordingHandle(FSyncRecordingPlatformFile& InOwner, FFileHandle* InHandle, const FString& InName)
			: Owner(InOwner)
			, Handle(InHandle)
			, Name(InName)
		{
		}
		~FRecordingHandle() override { delete Handle; }
		int64 Tell() override { return Handle->Tell(); }
		bool Seek(int64 NewPosition) override { return Handle->Seek(NewPosition); }
		bool SeekFromEnd(int64 NewPositionRelativeToEnd) override { return Handle->SeekFromEnd(NewPositionRelativeToEnd); }
		bool Read(uint8* Destination, int64 BytesToRead) override { return Handle->Read(Destination, BytesToRead); }
		bool Write(const uint8* Source, int64 BytesToWrite) override { return Handle->Write(Source, BytesToWrite); }
		bool Truncate(int64 NewSize) override { return Handle->Truncate(NewSize); }
		int64 Size() override { return Handle->Size(); }
		bool Flush(bool bFullFlush) override
		{
			FSync Sync;
			std::unique_ptr<FFileHandle> Reader(Owner.Inner.OpenRead(*Name));
			if (Reader)
			{
				Sync.Size = Reader->Size();
				Reader->Read(reinterpret_cast<uint8*>(&Sync.Magic), sizeof(Sync.Magic));
			}
			{
				std::lock_guard<std::mutex> Lock(Owner.Mutex);
				Owner.Recorded.push_back(Sync);
			}
			return Handle->Flush(bFullFlush);
		}

	private:
		FSyncRecordingPlatformFile& Owner;
		FFileHandle* Handle;
		FString Name;
	};

	mutable std::mutex Mutex;
	std::vector<FSync> Recorded;
};

class PlayerDataCacheFileConcurrency : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
		{
			GTEST_SKIP() << "the account-id registry of this process is gone";
		}
		Directory = QNVTestTempDirectory() + "/PlayerDataCacheFile";
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = HexKey;
		Options.CacheDirectory = Directory.c_str();
		FCapturedLogLines Log;
		Platform = Create(Options);
		ASSERT_TRUE(Platform) << Log.Text();
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
		OtherUser = ProductUserIdFromString(u"0002ffffeeeeddddccccbbbbaaaa0000");
	}
	void TearDown() override { ReleasePlatform(Platform); }

	FString PathOf(const std::string& Name) const { return WideOf(Directory + "/" + Name); }

	// A complete file written in pieces through the writer thread, as the write task does.
	void WriteThroughTheTask(QNV_ProductUserId Owner, const std::string& Name, const std::vector<uint8>& Payload)
	{
		FPlayerDataCacheWrite File;
		ASSERT_EQ(CreateEncryptedFile(*Platform, Owner, PathOf(Name), File), QNV_Success);
		for (SIZE_T Done = 0; Done < Payload.size();)
		{
			const SIZE_T Piece = std::min<SIZE_T>(Payload.size() - Done, 1 + (Done * 31) % 9000);
			File.Proxy->Serialize(const_cast<uint8*>(Payload.data() + Done), static_cast<int64>(Piece));
			File.BytesWritten += static_cast<int64>(Piece);
			Done += Piece;
		}
		int64 FileSize = 0;
		ASSERT_EQ(CompleteEncryptedFile(*Platform, PathOf(Name), File, 0, FileSize), QNV_Success);
		EXPECT_EQ(FileSize, static_cast<int64>(44 + Payload.size()));
	}

	FScopedTestConfig Config;
	std::string Directory;
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId OtherUser = nullptr;
};
} // namespace

TEST_F(PlayerDataCacheFileConcurrency, WrittenFilesReadBackWithTheUsersKeyOnly)
{
	const std::vector<uint8> Payload = CacheFileTest::MakePayload(150000);
	WriteThroughTheTask(User, "slot.sav", Payload);
	{
		FPlayerDataCacheRead File;
		ASSERT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("slot.sav"), File), QNV_Success);
		const FReadOutcome Outcome = ReadAsATask(File, 4096);
		EXPECT_TRUE(Outcome.bSucceeded);
		EXPECT_EQ(Outcome.Delivered, Payload);
	}
	{
		FCapturedLogLines Log;
		FPlayerDataCacheRead File;
		ASSERT_EQ(OpenCachedFileForReading(*Platform, OtherUser, PathOf("slot.sav"), File), QNV_Success);
		const FReadOutcome Outcome = ReadAsATask(File, 4096);
		EXPECT_FALSE(Outcome.bSucceeded);
		EXPECT_TRUE(Outcome.bCanaryIntact);
		EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to decrypt final data"));
	}
	// The user's key is the platform key XORed with the id text: the test helper's container with
	// that key reads the same.
	const TArray<uint8> Key = Platform->GetUserEncryptionKey(User);
	const std::vector<uint8> KeyBytes(Key.begin(), Key.end());
	auto Proxy = CacheFileTest::OpenContainer(KeyBytes, ReadFileBytes(*Platform, Directory + "/slot.sav"));
	ASSERT_TRUE(Proxy);
	std::vector<uint8> Plain(Payload.size());
	Proxy->Serialize(Plain.data(), static_cast<int64>(Plain.size()));
	EXPECT_TRUE(Proxy->VerifyFinal());
	EXPECT_EQ(Plain, Payload);
}

// The scratch copy is synced to the disk once, complete with its header: never with the placeholder
// header, so that what a crash leaves behind is either the whole file or one the cache refuses.
TEST_F(PlayerDataCacheFileConcurrency, AWrittenFileIsSyncedOnceAndOnlyWhenComplete)
{
	FSyncRecordingPlatformFile Recording(FPlatformFile::GetPhysical());
	const std::vector<uint8> Payload = CacheFileTest::MakePayload(600000);
	{
		FScopedFileManagerBinding Binding(Recording);
		WriteThroughTheTask(User, "synced.sav", Payload);
	}
	const std::vector<FSyncRecordingPlatformFile::FSync> Syncs = Recording.Syncs();
	ASSERT_EQ(Syncs.size(), 1u);
	EXPECT_EQ(Syncs[0].Size, static_cast<int64>(44 + Payload.size()));
	EXPECT_EQ(Syncs[0].Magic, PlayerDataCacheMagic);
	FPlayerDataCacheRead File;
	ASSERT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("synced.sav"), File), QNV_Success);
	const FReadOutcome Outcome = ReadAsATask(File, 65535);
	EXPECT_TRUE(Outcome.bSucceeded);
	EXPECT_EQ(Outcome.Delivered, Payload);
}

TEST_F(PlayerDataCacheFileConcurrency, OpeningRefusesAsOneTable)
{
	WriteThroughTheTask(User, "good.sav", CacheFileTest::MakePayload(64));
	const std::vector<uint8> Good = ReadFileBytes(*Platform, Directory + "/good.sav");
	ASSERT_EQ(Good.size(), 44u + 64u);
	std::vector<uint8> Version3 = Good;
	Version3[2] = 3;
	std::vector<uint8> Payload5 = CacheFileTest::HeaderBytes(8075, 2, 5);
	struct FCase
	{
		const char* Name;
		const std::vector<uint8>* Bytes;
		QNV_EResult Expected;
		const char* Line;
	};
	const std::vector<uint8> Short(43, 0);
	const std::vector<uint8> Unfinished = CacheFileTest::HeaderBytes(0, 0, 0);
	const std::vector<uint8> Empty = CacheFileTest::HeaderBytes(8075, 2, 0);
	const FCase Cases[] = {
		{"43 bytes", &Short, QNV_PlayerDataStorage_FileCorrupted,
			"LogQNVPlayerDataStorage: Error: Reading file that is too small to be correct (possibly corrupted data)."},
		{"magic 0", &Unfinished, QNV_PlayerDataStorage_FileCorrupted,
			"LogQNVPlayerDataStorage: Error: Reading file with wrong magic number (possibly corrupted data)."},
		{"version 3", &Version3, QNV_PlayerDataStorage_FileHeaderHasNewerVersion, nullptr},
		{"44 bytes saying 5", &Payload5, QNV_UnexpectedError, "LogQNVPlayerDataStorage: Error: Could not read file: input error."},
		{"44 bytes saying 0", &Empty, QNV_Success, nullptr},
		{"missing file", nullptr, QNV_UnexpectedError, "LogQNVPlayerDataStorage: Error: Could not open file for reading."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Name = std::string("case-") + std::to_string(&Case - Cases);
		if (Case.Bytes)
		{
			WriteFileBytes(*Platform, Directory + "/" + Name, *Case.Bytes);
		}
		FCapturedLogLines Log;
		FPlayerDataCacheRead File;
		EXPECT_EQ(OpenCachedFileForReading(*Platform, User, PathOf(Name), File), Case.Expected);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
	}
}

TEST_F(PlayerDataCacheFileConcurrency, EmptyFileOpensAndReadsAsEmpty)
{
	WriteThroughTheTask(User, "empty.sav", {});
	FPlayerDataCacheRead File;
	ASSERT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("empty.sav"), File), QNV_Success);
	EXPECT_EQ(File.Reader->GetAvailableBytes(), 0);
	EXPECT_TRUE(ReadAsATask(File, 4096).bSucceeded);
}

// Damage of every kind ends the read before its last chunk leaves: a length that is not the
// header's promise at the opening, damaged ciphertext or tag with the tag failure or the reader's
// error; nothing is written past what was truly read.
// A payload the reader's ring holds whole, and one of several rings' worth, which its thread reads
// and decrypts a quarter of the ring at a time, in the ring itself: read whole, it arrives complete
// and in order; damaged anywhere, its read ends without the last chunk.
TEST_F(PlayerDataCacheFileConcurrency, DamagedFilesEndTheReadAsCorrupted)
{
	for (const int64 Size : {int64{100000}, int64{2 * FAsyncReader::RingSize + 12345}})
	{
		SCOPED_TRACE(Size);
		const std::vector<uint8> Payload = CacheFileTest::MakePayload(static_cast<SIZE_T>(Size));
		WriteThroughTheTask(User, "base.sav", Payload);
		const std::vector<uint8> Good = ReadFileBytes(*Platform, Directory + "/base.sav");
		ASSERT_EQ(Good.size(), 44u + Payload.size());
		{
			FPlayerDataCacheRead File;
			ASSERT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("base.sav"), File), QNV_Success);
			const FReadOutcome Outcome = ReadAsATask(File, 65535);
			EXPECT_TRUE(Outcome.bSucceeded);
			EXPECT_TRUE(Outcome.Delivered == Payload);
			EXPECT_TRUE(Outcome.bCanaryIntact);
		}
		struct FCase
		{
			const char* Name;
			std::vector<uint8> Bytes;
			bool bRefusedAtOpening;
		};
		const auto WithSize = [&Good](int64 PayloadSize) {
			std::vector<uint8> Bytes = Good;
			std::memcpy(&Bytes[36], &PayloadSize, 8);
			return Bytes;
		};
		const auto Flipped = [&Good](SIZE_T Offset, uint8 Bit) {
			std::vector<uint8> Bytes = Good;
			Bytes[Offset] ^= Bit;
			return Bytes;
		};
		const std::vector<FCase> Cases = {
			{"flipped ciphertext byte", Flipped(static_cast<SIZE_T>(44 + Size * 7 / 9), 0x04), false},
			{"flipped last byte", Flipped(Good.size() - 1, 0x80), false},
			{"flipped tag byte", Flipped(20, 0x01), false},
			{"file cut short", std::vector<uint8>(Good.begin(), Good.end() - 5000), true},
			{"size beyond the ciphertext", WithSize(Size + 40000), true},
			{"size shrunk below the ciphertext", WithSize(1000), true},
			{"size shrunk to nothing", WithSize(0), true},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			WriteFileBytes(*Platform, Directory + "/damaged.sav", Case.Bytes);
			FCapturedLogLines Log;
			FPlayerDataCacheRead File;
			if (Case.bRefusedAtOpening)
			{
				EXPECT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("damaged.sav"), File), QNV_PlayerDataStorage_FileCorrupted);
				EXPECT_TRUE(Log.Contains("LogQNVPlayerDataStorage: Error: Reading file whose size differs from its header (possibly corrupted data)."))
					<< Log.Text();
				continue;
			}
			ASSERT_EQ(OpenCachedFileForReading(*Platform, User, PathOf("damaged.sav"), File), QNV_Success);
			const FReadOutcome Outcome = ReadAsATask(File, Size > FAsyncReader::RingSize ? 65535 : 4096);
			EXPECT_FALSE(Outcome.bSucceeded);
			EXPECT_TRUE(Outcome.bCanaryIntact);
			EXPECT_LT(Outcome.Delivered.size(), static_cast<SIZE_T>(File.Header.PayloadSize));
			EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to decrypt final data") || File.Reader->HasFailed()) << Log.Text();
		}
	}
}

TEST_F(PlayerDataCacheFileConcurrency, WritingWithoutAKeyOrTooLargeIsRefused)
{
	FPlayerDataCacheWrite File;
	// The null user leaves the key as the platform's; a platform without a key refuses below.
	ASSERT_EQ(CreateEncryptedFile(*Platform, User, PathOf("big.sav"), File), QNV_Success);
	const std::vector<uint8> Payload = CacheFileTest::MakePayload(1000);
	File.Proxy->Serialize(const_cast<uint8*>(Payload.data()), 1000);
	File.BytesWritten = 1000;
	int64 FileSize = 0;
	EXPECT_EQ(CompleteEncryptedFile(*Platform, PathOf("big.sav"), File, 1043, FileSize), QNV_PlayerDataStorage_FileSizeTooLarge);
	EXPECT_EQ(FileSize, 1044);

	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.CacheDirectory = Directory.c_str();
	TStrongPtr<FZelkGamesPlatform> NoKey = Create(Options);
	ASSERT_TRUE(NoKey);
	FPlayerDataCacheWrite Refused;
	EXPECT_EQ(CreateEncryptedFile(*NoKey, User, PathOf("nokey.sav"), Refused), QNV_PlayerDataStorage_EncryptionKeyNotSet);
	FPlayerDataCacheRead RefusedRead;
	EXPECT_EQ(OpenCachedFileForReading(*NoKey, User, PathOf("big.sav"), RefusedRead), QNV_PlayerDataStorage_EncryptionKeyNotSet);
	ReleasePlatform(NoKey);
}

// The write task counts each chunk before writing it: a count that would take the stored file past
// what a record's 32-bit size holds is refused, and nothing wraps. Before, a 32-bit count wrapped
// past 4 GiB and the header then promised a short file.
TEST(PlayerDataCacheWriteCount, ACountPastTheLargestStoredFileIsRefusedRatherThanWrapped)
{
	const int64 Room = PlayerDataLargestStoredFile - PlayerDataCacheHeaderSize;
	struct FCase
	{
		int64 Before;
		uint32 Count;
		bool bCounted;
	};
	const FCase Cases[] = {
		{0, 4096, true},
		{Room - 100, 100, true},
		{Room - 100, 101, false},
		{Room, 1, false},
		{Room, 0, true},
		{0, UINT32_MAX, false},
		{static_cast<int64>(UINT32_MAX) - 10, 20, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Before);
		SCOPED_TRACE(Case.Count);
		FPlayerDataCacheWrite File;
		File.BytesWritten = Case.Before;
		EXPECT_EQ(CountWrittenBytes(File, Case.Count), Case.bCounted);
		EXPECT_EQ(File.BytesWritten, Case.bCounted ? Case.Before + Case.Count : Case.Before);
	}
}

// Player data storage through the component, each against the raw work underneath in the same run:
// - QNV_PlayerDataStorage_ReadFile of a 64 MiB cached file whose metadata is known (the cached
//   copy hashed, then decrypted to the game in 65,535-byte chunks), the platform ticked as fast as
//   the loop runs, against EVP MD5 of the stored file and one EVP AES-256-GCM decrypt of its
//   payload with the tag checked;
// - a listing of 1,000 files (in the service's unsorted order, names in mixed letter case) merged
//   into an empty metadata cache, against inserting the same records into a std::map ordered by a
//   caseless comparison.
#include "BenchRatioReporter.h"
#include "BenchSandboxRoot.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int64 PayloadBytes = 64LL * 1024 * 1024;
constexpr uint32_t ChunkBytes = 65535;
constexpr int32 ListingFiles = 1000;

struct FReadDone
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	uint64 Bytes = 0;
};

QNV_PlayerDataStorage_EReadResult QNV_CALL OnData(const QNV_PlayerDataStorage_ReadFileDataCallbackInfo* Info)
{
	static_cast<FReadDone*>(Info->ClientData)->Bytes += Info->DataChunkLengthBytes;
	return QNV_RR_ContinueReading;
}

void QNV_CALL OnRead(const QNV_PlayerDataStorage_ReadFileCallbackInfo* Info)
{
	FReadDone& Done = *static_cast<FReadDone*>(Info->ClientData);
	Done.bDone = true;
	Done.Result = Info->ResultCode;
}

struct FCaselessLess
{
	bool operator()(const std::u16string& A, const std::u16string& B) const
	{
		const auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
		return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [&](char16_t X, char16_t Y) { return Lower(X) < Lower(Y); });
	}
};

class FStorageBench
{
public:
	FStorageBench()
	{
		InitializeConfigCache(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"));
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bRecordAnalytics = false;
		Settings->bBuildP2P = false;
		CacheDirectory = Root.DocumentPath("cache");
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
		Options.CacheDirectory = CacheDirectory.c_str();
		Platform = CreatePlatform(Options, FString(u"Bench"), FString(u"1.0"), 0, std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
		ListingUser = ProductUserIdFromString(u"0002ffffeeeeddddccccbbbbaaaa0000");
		PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect())->SetProductUser(User, u"token-1", 36000.0);
		PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect())->SetProductUser(ListingUser, u"token-2", 36000.0);
		Client = PlatformFakes::ComponentAs<FPlayerDataStorageClient>(Platform->GetPlayerDataStorage());
		if (!Client || EnsureCacheDirectories(*Platform, EStorageClientKind::PlayerDataStorage) != QNV_Success)
		{
			std::abort();
		}
		WriteCachedFile();
		MakeListing();
	}
	~FStorageBench()
	{
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}

	FBenchSandboxRoot Root{"PlayerDataStorageBenchmark"};
	std::string CacheDirectory;
	TStrongPtr<FZelkGamesPlatform> Platform;
	FPlayerDataStorageClient* Client = nullptr;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId ListingUser = nullptr;
	std::vector<uint8> Stored;
	TArray<uint8> Key;
	TArray<FPlayerDataStorageFileMetadata> Listing;

private:
	void WriteCachedFile()
	{
		const FString Path = GetPlayerDataStorageCachePath(*Platform, User, FString(u"big.sav"));
		FPlayerDataCacheWrite File;
		if (CreateEncryptedFile(*Platform, User, Path, File) != QNV_Success)
		{
			std::abort();
		}
		std::vector<uint8> Piece(1 << 20);
		for (int64 Written = 0; Written < PayloadBytes; Written += static_cast<int64>(Piece.size()))
		{
			for (SIZE_T Index = 0; Index < Piece.size(); ++Index)
			{
				Piece[Index] = static_cast<uint8>((Written + static_cast<int64>(Index)) * 31 + Index / 4099);
			}
			File.Proxy->Serialize(Piece.data(), static_cast<int64>(Piece.size()));
		}
		File.BytesWritten = static_cast<uint32>(PayloadBytes);
		int64 Size = 0;
		if (CompleteEncryptedFile(*Platform, Path, File, 0, Size) != QNV_Success)
		{
			std::abort();
		}
		std::unique_ptr<FArchive> Reader = Platform->GetFilesystem().OpenReader(Path);
		Stored.resize(static_cast<SIZE_T>(Size));
		Reader->Serialize(Stored.data(), Size);
		Key = Platform->GetUserEncryptionKey(User);

		FPlayerDataStorageFileMetadata Record = MakeRecord(User, FString(u"big.sav"));
		Record.bIsComplete = true;
		Record.FileSizeBytes = static_cast<int32>(Size);
		Record.MD5Hash = Md5Hex(Stored.data(), Stored.size());
		TArray<FPlayerDataStorageFileMetadata> One;
		One.Add(Record);
		int32 Count = 0;
		Client->MergeQueryAnswer(User, One, FPlayerDataStorageClient::FThrottlingLimits(), false, true, Count);
	}

	void MakeListing()
	{
		std::vector<int32> Order(ListingFiles);
		for (int32 Index = 0; Index < ListingFiles; ++Index)
		{
			Order[Index] = Index;
		}
		std::shuffle(Order.begin(), Order.end(), std::mt19937(7));
		for (const int32 Index : Order)
		{
			char Name[48];
			std::snprintf(Name, sizeof(Name), Index % 2 ? "Saves/Slot-%04d.SAV" : "saves/slot-%04d.sav", Index);
			FString Text;
			Text.AppendAnsiChars(Name, static_cast<int32>(std::strlen(Name)));
			FPlayerDataStorageFileMetadata Record = MakeRecord(ListingUser, Text);
			Record.bIsComplete = true;
			Record.FileSizeBytes = 1044 + Index;
			Record.MD5Hash = FString(u"0123456789ABCDEF0123456789ABCDEF");
			Listing.Add(Record);
		}
	}

	static FPlayerDataStorageFileMetadata MakeRecord(QNV_ProductUserId Owner, const FString& Name)
	{
		FPlayerDataStorageFileMetadata Record;
		Record.Key.LocalUserId = Owner;
		Record.Key.Filename = FStorageFileName(Name);
		Record.ReceivedAt = CachedUtcNowTicks();
		const int64 Later = Record.ReceivedAt + 36000LL * 10000000LL;
		Record.ReadLink = {FString(u"https://links.invalid/read?x-zelk-signature=s"), Later};
		Record.WriteLink = {FString(u"https://links.invalid/write?x-zelk-signature=s"), Later};
		return Record;
	}

	static FString Md5Hex(const uint8* Bytes, SIZE_T Length)
	{
		uint8 Digest[16];
		unsigned int DigestLength = 0;
		EVP_Digest(Bytes, Length, Digest, &DigestLength, EVP_md5(), nullptr);
		FString Text;
		static constexpr char16_t Hex[] = u"0123456789ABCDEF";
		for (const uint8 Byte : Digest)
		{
			Text.AppendChar(Hex[Byte >> 4]);
			Text.AppendChar(Hex[Byte & 0xF]);
		}
		return Text;
	}
};

FStorageBench& Bench()
{
	// Never destroyed: the platform goes with the process, after the benchmarks have run.
	static FStorageBench* const Instance = new FStorageBench();
	return *Instance;
}

void BM_ReadCachedFile(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const QNV_HPlayerDataStorage Handle = static_cast<QNV_HPlayerDataStorage>(Data.Platform->GetPlayerDataStorageInterface());
	for (auto _ : State)
	{
		FReadDone Done;
		const QNV_PlayerDataStorage_ReadFileOptions Options{1, Data.User, "big.sav", ChunkBytes, &OnData, nullptr};
		const QNV_HPlayerDataStorageFileTransferRequest Request = QNV_PlayerDataStorage_ReadFile(Handle, &Options, &Done, &OnRead);
		while (!Done.bDone)
		{
			Data.Platform->Tick();
		}
		QNV_PlayerDataStorageFileTransferRequest_Release(Request);
		if (Done.Result != QNV_Success || Done.Bytes != static_cast<uint64>(PayloadBytes))
		{
			State.SkipWithError("the read failed");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_ReadCachedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadCachedFile_AnchorEvpMd5AndDecrypt(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	std::vector<uint8> Plain(static_cast<SIZE_T>(PayloadBytes));
	for (auto _ : State)
	{
		uint8 Digest[16];
		unsigned int DigestLength = 0;
		EVP_Digest(Data.Stored.data(), Data.Stored.size(), Digest, &DigestLength, EVP_md5(), nullptr);
		benchmark::DoNotOptimize(Digest);
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Out = 0;
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.GetData(), Data.Stored.data() + 4);
		EVP_DecryptUpdate(Context, Plain.data(), &Out, Data.Stored.data() + PlayerDataCacheHeaderSize, static_cast<int>(PayloadBytes));
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8*>(Data.Stored.data() + 20));
		const bool bAuthentic = EVP_DecryptFinal_ex(Context, Plain.data() + Out, &Out) == 1;
		EVP_CIPHER_CTX_free(Context);
		if (!bAuthentic)
		{
			State.SkipWithError("the tag did not hold");
			break;
		}
		benchmark::DoNotOptimize(Plain.data());
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_ReadCachedFile_AnchorEvpMd5AndDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeListing(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	for (auto _ : State)
	{
		int32 Count = 0;
		Data.Client->MergeQueryAnswer(Data.ListingUser, Data.Listing, FPlayerDataStorageClient::FThrottlingLimits(), false, false, Count);
		benchmark::DoNotOptimize(Count);
		State.PauseTiming();
		// A logout forgets the user's cache: the next merge starts empty.
		Data.Client->OnConnectLoginStatusChanged(Data.ListingUser, 2, 0);
		State.ResumeTiming();
	}
	State.SetItemsProcessed(State.iterations() * ListingFiles);
}
BENCHMARK(BM_MergeListing)->Unit(benchmark::kMicrosecond);

void BM_MergeListing_AnchorStdMapCaseless(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	for (auto _ : State)
	{
		std::map<std::u16string, FPlayerDataStorageFileMetadata, FCaselessLess> Cache;
		for (const FPlayerDataStorageFileMetadata& Record : Data.Listing)
		{
			const FString& Name = Record.Key.GetFilename();
			Cache.insert_or_assign(std::u16string(*Name, static_cast<SIZE_T>(Name.Len())), Record);
		}
		benchmark::DoNotOptimize(Cache);
		State.PauseTiming();
		Cache.clear();
		State.ResumeTiming();
	}
	State.SetItemsProcessed(State.iterations() * ListingFiles);
}
BENCHMARK(BM_MergeListing_AnchorStdMapCaseless)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_ReadCachedFile", "BM_ReadCachedFile_AnchorEvpMd5AndDecrypt"},
			{"BM_MergeListing", "BM_MergeListing_AnchorStdMapCaseless"},
		});
}

// Player data storage through the component, each against the raw work underneath in the same run:
// - QNV_PlayerDataStorage_ReadFile of a 64 MiB cached file whose metadata is known (the cached
//   copy hashed, then decrypted to the game in 65,535-byte chunks), the platform ticked as fast as
//   the loop runs, against EVP MD5 of the stored file and one EVP AES-256-GCM decrypt of its
//   payload with the tag checked;
// - 64 MiB written (QNV_PlayerDataStorage_WriteFile: encrypted into the cache, then uploaded on its
//   signed link) and read back without a cached copy (downloaded, then decrypted to the game) against
//   the backend emulator, each against libcurl doing the same PUT or GET of the stored container on a
//   reused connection. These rows need a running emulator serving plain HTTP (started with
//   Tools/BackendEmulator/run_fixture.sh start DIR --http, its state file in
//   QNV_BACKEND_EMULATOR_STATE); without one they are skipped;
// - a listing of 1,000 files (in the service's unsorted order, names in mixed letter case) merged
//   into an empty metadata cache, against inserting the same records into a std::map ordered by a
//   caseless comparison.
#include "BenchEmulatorHttp.h"
#include "BenchRatioReporter.h"
#include "BenchSandboxRoot.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "String/CharConversion.h"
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
// The size must stay a multiple of the 1 MiB pieces that WriteCachedFile writes (64 of them), or
// its loop would write more than this count. It must also fit the int that EVP_DecryptUpdate
// takes.
constexpr int64 PayloadBytes = 64LL * 1024 * 1024;
// A full read is 1,024 chunks of this size and a last one of 1,024 bytes: 1,024 * 65,535 + 1,024 =
// 67,108,864.
constexpr uint32_t ChunkBytes = 65535;
constexpr int32 ListingFiles = 1000;

// The state of one read, handed to the library as ClientData. It lives on the benchmark's stack,
// so the caller has to tick until bDone is set before it goes out of scope.
struct FReadDone
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	uint64 Bytes = 0;
};

// Only adds up the lengths and leaves the data untouched, so the game's side of the read costs
// next to nothing. The total is compared with PayloadBytes afterwards.
QNV_PlayerDataStorage_EReadResult QNV_CALL OnData(const QNV_PlayerDataStorage_ReadFileDataCallbackInfo* Info)
{
	static_cast<FReadDone*>(Info->ClientData)->Bytes += Info->DataChunkLengthBytes;
	return QNV_RR_ContinueReading;
}

// The state of one upload, handed over as ClientData. Bytes is borrowed and must outlive the
// transfer; Offered is the cursor from which the next callback continues.
struct FWriteSource
{
	const uint8* Bytes = nullptr;
	uint64 Size = 0;
	uint64 Offered = 0;
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
};

QNV_PlayerDataStorage_EWriteResult QNV_CALL OnWriteData(const QNV_PlayerDataStorage_WriteFileDataCallbackInfo* Info, void* Buffer, uint32_t* Written)
{
	FWriteSource& Source = *static_cast<FWriteSource*>(Info->ClientData);
	// The last piece may be shorter than the buffer, so the count is capped by what is left.
	const uint64 Count = std::min<uint64>(Info->DataBufferLengthBytes, Source.Size - Source.Offered);
	std::memcpy(Buffer, Source.Bytes + Source.Offered, static_cast<size_t>(Count));
	Source.Offered += Count;
	*Written = static_cast<uint32_t>(Count);
	// Completion is reported by the same call that hands over the last bytes, without a further
	// empty one. If each buffer holds 1 MiB, the 64th call ends a 64 MiB upload.
	return Source.Offered == Source.Size ? QNV_WR_CompleteRequest : QNV_WR_ContinueWriting;
}

void QNV_CALL OnWritten(const QNV_PlayerDataStorage_WriteFileCallbackInfo* Info)
{
	FWriteSource& Source = *static_cast<FWriteSource*>(Info->ClientData);
	Source.Result = Info->ResultCode;
	// A result announcing a retry is not final: bDone stays false, the waiting loop keeps ticking,
	// and a later call overwrites Result.
	Source.bDone = Info->ResultCode != QNV_OperationWillRetry;
}

// Failure ends the wait just as success does; the benchmark tells them apart by Result and the
// byte total.
void QNV_CALL OnRead(const QNV_PlayerDataStorage_ReadFileCallbackInfo* Info)
{
	FReadDone& Done = *static_cast<FReadDone*>(Info->ClientData);
	Done.bDone = true;
	Done.Result = Info->ResultCode;
}

// A strict ordering that folds only the letters A to Z, by adding 32, and compares other
// characters by code unit. "Saves/Slot-0001.SAV" and "saves/slot-0001.sav" are therefore one key
// in the map.
struct FCaselessLess
{
	bool operator()(const std::u16string& A, const std::u16string& B) const
	{
		const auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
		return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [&](char16_t X, char16_t Y) { return Lower(X) < Lower(Y); });
	}
};

// The set-up shared by the benchmarks: a platform on fake components with the real storage client,
// one encrypted file in the cache, a prepared listing and, where an emulator runs, a signed-in
// user and links for libcurl.
class FStorageBench
{
public:
	FStorageBench()
	{
		// The configuration has to be in place before the platform is created. Names under
		// .invalid are reserved and never resolve, so this address leads to no real host.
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
		// The listing has a user of its own because BM_MergeListing logs that user out after each
		// merge; the metadata of big.sav, held for User, must survive for the cached read.
		ListingUser = ProductUserIdFromString(u"0002ffffeeeeddddccccbbbbaaaa0000");
		PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect())->SetProductUser(User, u"token-1", 36000.0);
		PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect())->SetProductUser(ListingUser, u"token-2", 36000.0);
		Client = PlatformFakes::ComponentAs<FPlayerDataStorageClient>(Platform->GetPlayerDataStorage());
		// The directories must exist before WriteCachedFile creates its file in them. Without them
		// or the client there is nothing to measure, so the process stops.
		if (!Client || EnsureCacheDirectories(*Platform, EStorageClientKind::PlayerDataStorage) != QNV_Success)
		{
			std::abort();
		}
		WriteCachedFile();
		MakeListing();
		ConnectToEmulator();
	}
	~FStorageBench()
	{
		// The platform goes before the configuration cache, the reverse of the order in which the
		// constructor made them.
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}

	// Declared first, so it is ready before the constructor asks it for a path and would be
	// destroyed after the members that follow.
	FBenchSandboxRoot Root{"PlayerDataStorageBenchmark"};
	std::string CacheDirectory;
	TStrongPtr<FZelkGamesPlatform> Platform;
	// Borrowed from Platform, which owns the component.
	FPlayerDataStorageClient* Client = nullptr;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId ListingUser = nullptr;
	// The whole encrypted container as it lies on disk, header included; the anchor hashes and
	// decrypts these bytes with Key.
	std::vector<uint8> Stored;
	TArray<uint8> Key;
	TArray<FPlayerDataStorageFileMetadata> Listing;
	// Against the emulator: its user (EmulatedUser, its token minted there), the service's address,
	// and the links libcurl uses; EmulatorBase is empty without an emulator.
	std::string EmulatorBase;
	QNV_ProductUserId EmulatedUser = nullptr;
	std::string EmulatedToken;
	TStrongPtr<FServiceConfig> EmulatedService;
	std::vector<uint8> Plaintext;
	// Both links stay empty unless the emulator answered as expected, and the libcurl rows skip
	// themselves on an empty link. GetLink also needs one successful upload first.
	std::string PutLink;
	std::string GetLink;

private:
	// Signs a user in with a token minted by the emulator, points the client's service at it, then
	// obtains the signed links for the libcurl rows. Without an emulator it returns early and the
	// strings stay empty, which the benchmarks test.
	void ConnectToEmulator()
	{
		EmulatorBase = EmulatorHttpBase();
		if (EmulatorBase.empty())
		{
			return;
		}
		const char* UserText = "0002ccccddddeeeeffff000011112222";
		EmulatedUser = ProductUserIdFromString(u"0002ccccddddeeeeffff000011112222");
		const FWideToUtf8 Deployment(*Platform->GetDeploymentId());
		const std::string DeploymentText(reinterpret_cast<const char*>(Deployment.Get()), static_cast<size_t>(Deployment.Length()));
		// The token is minted for the platform's own deployment, the same one that appears in the
		// folder path of the links below.
		EmulatedToken = JsonMemberText(CallEmulator("POST", EmulatorBase + "/__control/service/tokens/mint",
										   "{\"kind\": \"user\", \"user\": \"" + std::string(UserText) + "\", \"deployment\": \"" + DeploymentText + "\"}"),
			"token");
		const FUtf8ToWide WideToken(EmulatedToken.c_str());
		const FString Token(WideToken.Get(), WideToken.Length());
		PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect())->SetProductUser(EmulatedUser, *Token, 36000.0);
		EmulatedService = MakeStrong<FServiceConfig>();
		const FUtf8ToWide WideBase((EmulatorBase + "/datastorage").c_str());
		EmulatedService->BaseUrl = FString(WideBase.Get(), WideBase.Length());
		Client->SetServiceConfig(FString(u"DataStorage"), EmulatedService);
		Plaintext.resize(static_cast<SIZE_T>(PayloadBytes));
		for (SIZE_T Index = 0; Index < Plaintext.size(); ++Index)
		{
			// A repeatable pattern: the first term repeats every 256 bytes, and the second shifts
			// it by one every 4,093 bytes. Byte 4,093 is thus 28,651 + 1, or 236 modulo 256,
			// instead of 235.
			Plaintext[Index] = static_cast<uint8>(Index * 7 + Index / 4093);
		}
		// The links libcurl uses: one to upload a file of the stored container's size, one to read it.
		const std::string Folder = EmulatorBase + "/datastorage/v2/access/deployment/" + DeploymentText + "/private/" + UserText + "/";
		// The answer is narrowed to the putLink object first, so that the url found is the one
		// inside it and not that of another member.
		PutLink = JsonMemberText(JsonMemberTextObject(CallEmulator("GET", Folder + "curl.sav?putDuration=604800", "", EmulatedToken), "putLink"), "url");
		CurlBody = Plaintext;
		// The 44 bytes bring the body to the container's size, 67,108,908 in all. Only the size
		// matches: the content is the plain pattern followed by zeros.
		CurlBody.resize(CurlBody.size() + 44);
		// No handle is made when the link is empty. This single upload lets PutWithCurl clean up
		// the handle, and it stores the file that the read link then refers to.
		if (!PutLink.empty() && PutWithCurl(MakePutHandle()))
		{
			GetLink = JsonMemberText(JsonMemberTextObject(CallEmulator("GET", Folder + "curl.sav?getDuration=604800", "", EmulatedToken), "getLink"), "url");
		}
	}

public:
	// A handle that PUTs CurlBody on PutLink, its connection kept from one perform to the next.
	CURL* MakePutHandle()
	{
		CURL* Easy = curl_easy_init();
		curl_easy_setopt(Easy, CURLOPT_URL, PutLink.c_str());
		// Setting POSTFIELDS alone would send a POST; this replaces the method while the body is
		// still sent from memory.
		curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, "PUT");
		curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, OctetStream);
		// libcurl keeps this pointer and does not copy the body, so CurlBody must not be resized
		// or changed while the handle is in use. The header list is likewise only referenced.
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, CurlBody.data());
		// The explicit size is required because the body contains zero bytes, at which a length
		// taken from the text would stop.
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(CurlBody.size()));
		curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendToBenchString);
		curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &CurlAnswer);
		return Easy;
	}

	// One PUT on the handle (which it cleans up when bLast); whether it answered 200.
	bool PutWithCurl(CURL* Easy, bool bLast = true)
	{
		// The write callback appends, so a reused handle would otherwise pile up the answers of
		// earlier uploads.
		CurlAnswer.clear();
		long Status = 0;
		// An HTTP error still counts as a completed transfer for libcurl, hence the separate check
		// of the status.
		const bool bOk = curl_easy_perform(Easy) == CURLE_OK && curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status) == CURLE_OK && Status == 200;
		if (bLast)
		{
			curl_easy_cleanup(Easy);
		}
		return bOk;
	}

	// The stored container's size of bytes, for libcurl's uploads.
	std::vector<uint8> CurlBody;
	std::string CurlAnswer;
	// Built as a member initializer, so it exists before the constructor body calls
	// ConnectToEmulator.
	curl_slist* OctetStream = curl_slist_append(nullptr, "Content-Type: application/octet-stream");

private:

	// The JSON object member Name of Json as text (up to its first closing brace; the objects read
	// here hold no nested ones).
	static std::string JsonMemberTextObject(const std::string& Json, const std::string& Name)
	{
		// Matches only this exact spacing, one space after the colon. From {"putLink": {"url":
		// "u"}} it returns "putLink": {"url": "u"}, name included; a missing member gives an empty
		// string.
		const size_t At = Json.find("\"" + Name + "\": {");
		return At == std::string::npos ? std::string() : Json.substr(At, Json.find('}', At) - At + 1);
	}

	// Builds big.sav through the library's own cache writer, reads the finished container back for
	// the anchor, and merges a matching metadata record so that the read finds the file known.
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
		// The pieces went straight to the proxy, so the count is set here, before completion.
		File.BytesWritten = static_cast<uint32>(PayloadBytes);
		int64 Size = 0;
		if (CompleteEncryptedFile(*Platform, Path, File, 0, Size) != QNV_Success)
		{
			std::abort();
		}
		// Read back only after completion, which also supplies Size, so that Stored is the
		// finished file.
		std::unique_ptr<FArchive> Reader = Platform->GetFilesystem().OpenReader(Path);
		Stored.resize(static_cast<SIZE_T>(Size));
		Reader->Serialize(Stored.data(), Size);
		Key = Platform->GetUserEncryptionKey(User);

		FPlayerDataStorageFileMetadata Record = MakeRecord(User, FString(u"big.sav"));
		Record.bIsComplete = true;
		// Size and hash describe the encrypted container, not the 64 MiB of plaintext inside it.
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
		// The fixed seed gives the same order on each run with a given standard library, so runs
		// stay comparable.
		std::shuffle(Order.begin(), Order.end(), std::mt19937(7));
		for (const int32 Index : Order)
		{
			char Name[48];
			// Odd numbers get the mixed-case form: 7 gives "Saves/Slot-0007.SAV", 8 gives
			// "saves/slot-0008.sav". Neighbours differ in case, so only a caseless comparison puts
			// them side by side, and the numbers keep all names distinct.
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
		// Ten million ticks to the second put the expiry 36,000 seconds, ten hours, ahead, so the
		// links do not run out during a run.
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
			// The high half of the byte comes first: 0x3A becomes "3A".
			Text.AppendChar(Hex[Byte >> 4]);
			Text.AppendChar(Hex[Byte & 0xF]);
		}
		return Text;
	}
};

// Built on the first call. Each benchmark calls it ahead of its timed loop, so the costly set-up
// is not measured.
FStorageBench& Bench()
{
	// Never destroyed: the platform goes with the process, after the benchmarks have run.
	static FStorageBench* const Instance = [] {
		FStorageBench* Made = new FStorageBench();
		// Since the destructor does not run, the sandbox directory needs its removal arranged
		// separately.
		Made->Root.RemoveAtExit();
		return Made;
	}();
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
		// The byte total is checked as well, so a read that succeeds but delivers too little
		// cannot pass as a fast one.
		if (Done.Result != QNV_Success || Done.Bytes != static_cast<uint64>(PayloadBytes))
		{
			State.SkipWithError("the read failed");
			// SkipWithError only marks the run as failed; the loop has to be left explicitly.
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_ReadCachedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadCachedFile_AnchorEvpMd5AndDecrypt(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	// Allocated once outside the loop, so that allocating and zeroing 64 MiB is not part of the
	// timing.
	std::vector<uint8> Plain(static_cast<SIZE_T>(PayloadBytes));
	for (auto _ : State)
	{
		uint8 Digest[16];
		unsigned int DigestLength = 0;
		EVP_Digest(Data.Stored.data(), Data.Stored.size(), Digest, &DigestLength, EVP_md5(), nullptr);
		benchmark::DoNotOptimize(Digest);
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Out = 0;
		// OpenSSL takes a 12-byte IV for GCM by default, so it reads bytes 4 to 15 of the
		// container.
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.GetData(), Data.Stored.data() + 4);
		EVP_DecryptUpdate(Context, Plain.data(), &Out, Data.Stored.data() + PlayerDataCacheHeaderSize, static_cast<int>(PayloadBytes));
		// The expected tag, bytes 20 to 35 of the container, must be set before the final call,
		// which returns 1 only if it matches the decrypted data.
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8*>(Data.Stored.data() + 20));
		const bool bAuthentic = EVP_DecryptFinal_ex(Context, Plain.data() + Out, &Out) == 1;
		// Freed before the result is examined, so leaving the loop on a failure leaks nothing.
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

// Uploads Plaintext under Name and ticks the platform until the final result is in. Source is on
// the stack, which is sound only because the function does not return earlier.
bool WriteThroughTheLibrary(FStorageBench& Data, const char* Name)
{
	const QNV_HPlayerDataStorage Handle = static_cast<QNV_HPlayerDataStorage>(Data.Platform->GetPlayerDataStorageInterface());
	FWriteSource Source;
	Source.Bytes = Data.Plaintext.data();
	Source.Size = Data.Plaintext.size();
	const QNV_PlayerDataStorage_WriteFileOptions Options{QNV_PLAYERDATASTORAGE_WRITEFILEOPTIONS_API_LATEST, Data.EmulatedUser, Name, 1 << 20, &OnWriteData, nullptr};
	const QNV_HPlayerDataStorageFileTransferRequest Request = QNV_PlayerDataStorage_WriteFile(Handle, &Options, &Source, &OnWritten);
	while (!Source.bDone)
	{
		Data.Platform->Tick();
	}
	QNV_PlayerDataStorageFileTransferRequest_Release(Request);
	return Source.Result == QNV_Success;
}

void BM_EmulatorUpload(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	if (Data.EmulatorBase.empty())
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	for (auto _ : State)
	{
		if (!WriteThroughTheLibrary(Data, "upload.sav"))
		{
			State.SkipWithError("the write failed");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
// Wall time is used because an upload is largely waiting on the network, which CPU time would
// leave out.
BENCHMARK(BM_EmulatorUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatorUpload_AnchorCurl(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	if (Data.PutLink.empty())
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	CURL* Easy = Data.MakePutHandle();
	for (auto _ : State)
	{
		// Passing false keeps the handle, and with it the connection, for the next iteration; the
		// cleanup after the loop also covers the exit on failure.
		if (!Data.PutWithCurl(Easy, false))
		{
			State.SkipWithError("the anchor's upload failed");
			break;
		}
	}
	curl_easy_cleanup(Easy);
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_EmulatorUpload_AnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatorDownload(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	// The file is uploaded once, before timing starts, and only if an emulator is present.
	if (Data.EmulatorBase.empty() || !WriteThroughTheLibrary(Data, "download.sav"))
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE), or the file could not be stored");
		return;
	}
	const QNV_HPlayerDataStorage Handle = static_cast<QNV_HPlayerDataStorage>(Data.Platform->GetPlayerDataStorageInterface());
	const FString CachePath = GetPlayerDataStorageCachePath(*Data.Platform, Data.EmulatedUser, FString(u"download.sav"));
	for (auto _ : State)
	{
		State.PauseTiming();
		// Deleting the cached copy forces a real download. The first iteration needs it too, since
		// the upload itself went through the cache. It is done with the clock stopped.
		Data.Platform->GetFilesystem().DeleteFile(CachePath);
		State.ResumeTiming();
		FReadDone Done;
		const QNV_PlayerDataStorage_ReadFileOptions Options{1, Data.EmulatedUser, "download.sav", ChunkBytes, &OnData, nullptr};
		const QNV_HPlayerDataStorageFileTransferRequest Request = QNV_PlayerDataStorage_ReadFile(Handle, &Options, &Done, &OnRead);
		while (!Done.bDone)
		{
			Data.Platform->Tick();
		}
		QNV_PlayerDataStorageFileTransferRequest_Release(Request);
		if (Done.Result != QNV_Success || Done.Bytes != static_cast<uint64>(PayloadBytes))
		{
			// Static, so that the text outlives this block.
			static char Error[96];
			std::snprintf(Error, sizeof(Error), "the read ended with %d", static_cast<int>(Done.Result));
			State.SkipWithError(Error);
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_EmulatorDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatorDownload_AnchorCurl(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	if (Data.GetLink.empty())
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	// The expected size is that of CurlBody, which ConnectToEmulator stored under this link.
	DownloadToFileWithCurl(State, Data.GetLink, Data.Root.DocumentPath("curl-download"), PayloadBytes + 44);
}
BENCHMARK(BM_EmulatorDownload_AnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeListing(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	for (auto _ : State)
	{
		// Set anew for each merge, as MergeQueryAnswer gets it to fill in.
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
			// Building the key and copying the record are part of the measured work. As the names
			// are distinct even without regard to case, the map ends with 1,000 entries.
			Cache.insert_or_assign(std::u16string(*Name, static_cast<SIZE_T>(Name.Len())), Record);
		}
		benchmark::DoNotOptimize(Cache);
		State.PauseTiming();
		// Emptied with the clock stopped, as the logout is in BM_MergeListing, so both rows time
		// only the filling.
		Cache.clear();
		State.ResumeTiming();
	}
	State.SetItemsProcessed(State.iterations() * ListingFiles);
}
BENCHMARK(BM_MergeListing_AnchorStdMapCaseless)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
	// Each pair names the measured row and then its anchor; the names must match the registered
	// functions exactly.
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_ReadCachedFile", "BM_ReadCachedFile_AnchorEvpMd5AndDecrypt"},
			{"BM_EmulatorUpload", "BM_EmulatorUpload_AnchorCurl"},
			{"BM_EmulatorDownload", "BM_EmulatorDownload_AnchorCurl"},
			{"BM_MergeListing", "BM_MergeListing_AnchorStdMapCaseless"},
		});
}

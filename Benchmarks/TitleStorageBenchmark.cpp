// A cached title file read through the C interface, against the raw work underneath in the same
// run: QNV_TitleStorage_ReadFile of a 64 MiB title container already in the cache, whose metadata
// the client holds, ticked to its completion (the MD5 of the cached copy 64 KiB a tick, then the
// decrypting reader one 64 KiB chunk a tick to the data callback), against EVP MD5 of the same
// container and one EVP AES-256-GCM decrypt of its ciphertext with the tag checked. The platform is
// built of TestSupport's fakes with the real title storage component, a cache directory and the
// application's key.
//
// And a download into the cache through the C interface against plain libcurl: the same container
// served by a loopback server, read with QNV_TitleStorage_ReadFile while the cache has no copy (the
// hash finds none, the download streams the body into the scratch copy and moves it into the cache,
// and the read is cancelled at its first chunk), against a libcurl easy handle writing the same
// body to a file with fwrite. The loopback server costs next to nothing: that pair is the
// library's own cost of a download.
//
// The same download from the backend emulator's plain-HTTP listener (the container seeded there,
// the link the emulator's title storage hands out), against libcurl on a reused connection to the
// same link. These rows need a running emulator serving plain HTTP: start it with
// Tools/BackendEmulator/run_fixture.sh start DIR --http and set QNV_BACKEND_EMULATOR_STATE to
// DIR/state.json; without one they are skipped.
#include "BenchEmulatorHttp.h"
#include "BenchRatioReporter.h"
#include "BenchSandboxRoot.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "Platform/Filesystem.h"
#include "Platform/ZelkGamesPlatform.h"
#include "String/CharConversion.h"
#include "TestPlatformOptions.h"
#include "TitleStorage/TitleStorageClient.h"
#include "qnv_titlestorage.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace Zelk::Farlink;

namespace
{
constexpr int64 PayloadBytes = 64LL * 1024 * 1024;
constexpr int32 HeaderBytes = 42;
constexpr const char* KeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* Filename = "levels/world.pak";
constexpr const char* EmulatedFilename = "levels/emulated.pak";

struct FReadState
{
	uint64 Bytes = 0;
	bool bDone = false;
	bool bStopAtFirstChunk = false;
	QNV_EResult Result = QNV_UnexpectedError;
};

QNV_TitleStorage_EReadDataResult QNV_CALL OnData(const QNV_TitleStorage_ReadFileDataCallbackInfo* Info)
{
	FReadState& State = *static_cast<FReadState*>(Info->ClientData);
	State.Bytes += Info->DataChunkLengthBytes;
	return State.bStopAtFirstChunk ? QNV_TS_RR_CancelRequest : QNV_TS_RR_ContinueReading;
}

// Answers every GET on every connection (kept alive) with the whole body, a thread per connection
// writing with blocking calls. The program's life; its threads end with the process.
class FBodyServer
{
public:
	explicit FBodyServer(const TArray<uint8>& InBody)
		: Body(InBody)
	{
		Listener = socket(AF_INET, SOCK_STREAM, 0);
		const int One = 1;
		setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener, 16) != 0
			|| getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return;
		}
		Port = ntohs(Address.sin_port);
		std::thread([this] { Accept(); }).detach();
	}

	int GetPort() const { return Port; }

private:
	void Accept()
	{
		for (;;)
		{
			const int Socket = accept(Listener, nullptr, nullptr);
			if (Socket >= 0)
			{
				std::thread([this, Socket] { Serve(Socket); }).detach();
			}
		}
	}

	void Serve(int Socket)
	{
		const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(Body.Num())
			+ "\r\n\r\n";
		std::string Request;
		char Buffer[4096];
		for (;;)
		{
			const ssize_t Read = read(Socket, Buffer, sizeof(Buffer));
			if (Read <= 0)
			{
				break;
			}
			Request.append(Buffer, static_cast<size_t>(Read));
			size_t End;
			while ((End = Request.find("\r\n\r\n")) != std::string::npos)
			{
				Request.erase(0, End + 4);
				if (!WriteAll(Socket, reinterpret_cast<const uint8*>(Head.data()), Head.size())
					|| !WriteAll(Socket, Body.GetData(), static_cast<size_t>(Body.Num())))
				{
					close(Socket);
					return;
				}
			}
		}
		close(Socket);
	}

	static bool WriteAll(int Socket, const uint8* Data, size_t Size)
	{
		while (Size > 0)
		{
			const ssize_t Written = send(Socket, Data, Size, MSG_NOSIGNAL);
			if (Written <= 0)
			{
				return false;
			}
			Data += Written;
			Size -= static_cast<size_t>(Written);
		}
		return true;
	}

	const TArray<uint8>& Body;
	int Listener = -1;
	int Port = 0;
};

// Seeds Container as a title file of the emulator at Base and answers the download link its title
// storage hands out; empty when that fails.
std::string SeedEmulatedTitle(const std::string& Base, const TArray<uint8>& Container)
{
	std::string Encoded(static_cast<size_t>(4 * ((Container.Num() + 2) / 3) + 1), '\0');
	Encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Encoded.data()), Container.GetData(), Container.Num())));
	if (CallEmulator("POST", Base + "/__control/service/titlestorage/seed",
			std::string("{\"deployment\": \"bench\", \"name\": \"") + EmulatedFilename + "\", \"base64\": \"" + Encoded + "\"}")
			.empty())
	{
		return std::string();
	}
	const std::string Token =
		JsonMemberText(CallEmulator("POST", Base + "/__control/service/tokens/mint", "{\"kind\": \"client\", \"deployment\": \"bench\"}"), "token");
	const std::string Match = CallEmulator("POST", Base + "/titlestorage/v2/match/deployment/bench/titlestorage/?getDuration=604800",
		std::string("{\"files\": [\"") + EmulatedFilename + "\"]}", Token);
	return JsonMemberText(Match, "url");
}

void QNV_CALL OnDone(const QNV_TitleStorage_ReadFileCallbackInfo* Info)
{
	FReadState& State = *static_cast<FReadState*>(Info->ClientData);
	State.Result = Info->ResultCode;
	State.bDone = Info->ResultCode != QNV_OperationWillRetry;
}

struct FTitleBench
{
	FTitleBench()
	{
		for (int32 Index = 0; Index < 32; ++Index)
		{
			Key[Index] = static_cast<uint8>(Index);
		}
		for (int32 Index = 0; Index < 12; ++Index)
		{
			Vector[Index] = static_cast<uint8>(Index * 11 + 3);
		}
		// The container as the backend stores it: the fixed header, then the ciphertext.
		Container.SetNumZeroed(static_cast<int32>(HeaderBytes + PayloadBytes));
		TArray<uint8> Plaintext;
		Plaintext.AddUninitialized(static_cast<int32>(PayloadBytes));
		for (int64 Index = 0; Index < PayloadBytes; ++Index)
		{
			Plaintext[static_cast<int32>(Index)] = static_cast<uint8>(Index * 29 + Index / 4093);
		}
		uint8* Header = Container.GetData();
		const int16 Magic = 30876;
		const int16 Version = 1;
		const int16 Size = HeaderBytes;
		std::memcpy(Header, &Magic, 2);
		std::memcpy(Header + 2, &Version, 2);
		std::memcpy(Header + 4, &Size, 2);
		std::memcpy(Header + 6, Vector, 12);
		std::memcpy(Header + 34, &PayloadBytes, 8);
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Key, Vector);
		EVP_EncryptUpdate(Context, Header + HeaderBytes, &Written, Plaintext.GetData(), static_cast<int>(PayloadBytes));
		EVP_EncryptFinal_ex(Context, Header + HeaderBytes + Written, &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Header + 18);
		EVP_CIPHER_CTX_free(Context);
		uint8 Digest[16];
		unsigned int DigestLength = 0;
		EVP_Digest(Container.GetData(), static_cast<size_t>(Container.Num()), Digest, &DigestLength, EVP_md5(), nullptr);
		FString Hash;
		for (const uint8 Byte : Digest)
		{
			Hash += FString::Printf(u"%02x", static_cast<uint32>(Byte));
		}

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
		Options.CacheDirectory = CacheDirectory.c_str();
		Options.EncryptionKey = KeyHex;
		Platform = CreatePlatform(Options, FString(u"Bench"), FString(u"1.0"), 0, std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		// The file tasks run in client mode, behind the client's token.
		static_cast<PlatformFakes::FFakeConnectClient*>(Platform->GetConnect().Get())->SetClientAuthToken(EConnectTokenState::Valid, FString(u"bench"));
		Storage = static_cast<QNV_HTitleStorage>(Platform->GetTitleStorageInterface());
		Client = ComponentBehindHandle<FTitleStorageClient>(Storage);

		const FString Name(u"levels/world.pak");
		std::unique_ptr<FArchive> Writer = Platform->GetFilesystem().OpenWriter(GetTitleStorageCachePath(*Platform, Name));
		Writer->Serialize(Container.GetData(), Container.Num());
		Writer->Close();
		// The registry knows the copy and a recent clearing: the periodic clearing stays away.
		FTitleCacheEntries Used;
		Used.Put(Name, CachedUtcNowTicks());
		std::unique_ptr<FArchive> Registry = Platform->GetFilesystem().OpenWriter(
			GetTitleStorageCacheDirectory(*Platform) + FString(u"/") + FTitleStorageCacheRegistry::RegistryFileName());
		WriteRegistryFile(*Registry, CachedUtcNowTicks(), Used);
		Registry->Close();
		FTitleStorageFileMetadata Record;
		Record.Key.Filename = FStorageFileName(Name);
		Record.FileSizeBytes = Container.Num();
		Record.UnencryptedSizeBytes = static_cast<int32>(PayloadBytes);
		Record.MD5Hash = Hash;
		Server = std::make_unique<FBodyServer>(Container);
		LinkUrl = "http://127.0.0.1:" + std::to_string(Server->GetPort()) + "/links/world";
		const FUtf8ToWide WideLink(LinkUrl.c_str());
		Record.AccessLinkUrl = FString(WideLink.Get(), WideLink.Length());
		Record.AccessLinkExpiresAt = CachedUtcNowTicks() + 36000000000LL;
		Record.ReceivedAt = CachedUtcNowTicks();
		TArray<FTitleStorageFileMetadata> Records;
		Records.Add(Record);
		const std::string EmulatorBase = EmulatorHttpBase();
		EmulatedLinkUrl = EmulatorBase.empty() ? std::string() : SeedEmulatedTitle(EmulatorBase, Container);
		if (!EmulatedLinkUrl.empty())
		{
			Record.Key.Filename = FStorageFileName(FString(u"levels/emulated.pak"));
			const FUtf8ToWide WideEmulatedLink(EmulatedLinkUrl.c_str());
			Record.AccessLinkUrl = FString(WideEmulatedLink.Get(), WideEmulatedLink.Length());
			Records.Add(Record);
		}
		Client->MergeMetadata(Records, false);
	}
	~FTitleBench()
	{
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}

	FBenchSandboxRoot Root{"TitleStorageBenchmark"};
	std::string CacheDirectory;
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HTitleStorage Storage = nullptr;
	FTitleStorageClient* Client = nullptr;
	uint8 Key[32] = {};
	uint8 Vector[12] = {};
	TArray<uint8> Container;
	std::unique_ptr<FBodyServer> Server;
	std::string LinkUrl;
	// The emulator's link to the same container; empty without an emulator.
	std::string EmulatedLinkUrl;
};

FTitleBench& Bench()
{
	// Never destroyed: the platform's threads may outlive main's return. Its files go at exit.
	static FTitleBench* const Instance = [] {
		FTitleBench* Made = new FTitleBench();
		Made->Root.RemoveAtExit();
		return Made;
	}();
	return *Instance;
}

void BM_CachedTitleRead(benchmark::State& State)
{
	FTitleBench& Fixture = Bench();
	const QNV_TitleStorage_ReadFileOptions Options{QNV_TITLESTORAGE_READFILEOPTIONS_API_LATEST, nullptr, Filename, 65536, &OnData, nullptr};
	for (auto _ : State)
	{
		FReadState Read;
		const QNV_HTitleStorageFileTransferRequest Handle = QNV_TitleStorage_ReadFile(Fixture.Storage, &Options, &Read, &OnDone);
		while (!Read.bDone)
		{
			Fixture.Platform->Tick();
		}
		QNV_TitleStorageFileTransferRequest_Release(Handle);
		if (Read.Result != QNV_Success || Read.Bytes != static_cast<uint64>(PayloadBytes))
		{
			static char Error[96];
			std::snprintf(Error, sizeof(Error), "the read ended with %d after %llu bytes", static_cast<int>(Read.Result),
				static_cast<unsigned long long>(Read.Bytes));
			State.SkipWithError(Error);
			break;
		}
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * PayloadBytes);
}
BENCHMARK(BM_CachedTitleRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedTitleRead_AnchorEvpMd5AndDecrypt(benchmark::State& State)
{
	FTitleBench& Fixture = Bench();
	TArray<uint8> Plaintext;
	Plaintext.AddUninitialized(static_cast<int32>(PayloadBytes) + 16);
	for (auto _ : State)
	{
		uint8 Digest[16];
		unsigned int DigestLength = 0;
		EVP_Digest(Fixture.Container.GetData(), static_cast<size_t>(Fixture.Container.Num()), Digest, &DigestLength, EVP_md5(), nullptr);
		benchmark::DoNotOptimize(Digest);
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		uint8 Tag[16];
		std::memcpy(Tag, Fixture.Container.GetData() + 18, 16);
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Fixture.Key, Fixture.Vector);
		EVP_DecryptUpdate(Context, Plaintext.GetData(), &Written, Fixture.Container.GetData() + HeaderBytes, static_cast<int>(PayloadBytes));
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, 16, Tag);
		const int Verified = EVP_DecryptFinal_ex(Context, Plaintext.GetData() + Written, &Written);
		EVP_CIPHER_CTX_free(Context);
		if (Verified != 1)
		{
			State.SkipWithError("the anchor's tag did not verify");
			break;
		}
		benchmark::DoNotOptimize(Plaintext.GetData());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * PayloadBytes);
}
BENCHMARK(BM_CachedTitleRead_AnchorEvpMd5AndDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
// A read of Name while the cache has no copy: the download into the cache, the read cancelled at
// its first chunk.
void DownloadThroughTheLibrary(benchmark::State& State, const char* Name)
{
	FTitleBench& Fixture = Bench();
	const QNV_TitleStorage_ReadFileOptions Options{QNV_TITLESTORAGE_READFILEOPTIONS_API_LATEST, nullptr, Name, 65536, &OnData, nullptr};
	const FUtf8ToWide WideName(Name);
	const FString CachePath = GetTitleStorageCachePath(*Fixture.Platform, FString(WideName.Get(), WideName.Length()));
	for (auto _ : State)
	{
		State.PauseTiming();
		Fixture.Platform->GetFilesystem().DeleteFile(CachePath);
		State.ResumeTiming();
		FReadState Read;
		Read.bStopAtFirstChunk = true;
		const QNV_HTitleStorageFileTransferRequest Handle = QNV_TitleStorage_ReadFile(Fixture.Storage, &Options, &Read, &OnDone);
		while (!Read.bDone)
		{
			Fixture.Platform->Tick();
		}
		QNV_TitleStorageFileTransferRequest_Release(Handle);
		std::unique_ptr<FArchive> Copy = Fixture.Platform->GetFilesystem().OpenReader(CachePath);
		if (Read.Result != QNV_Canceled || !Copy || Copy->TotalSize() != Fixture.Container.Num())
		{
			static char Error[96];
			std::snprintf(Error, sizeof(Error), "the download ended with %d", static_cast<int>(Read.Result));
			State.SkipWithError(Error);
			break;
		}
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Fixture.Container.Num());
}

// The same body fetched from Url by one libcurl handle (its connection reused) into a file.
void DownloadWithCurl(benchmark::State& State, const std::string& Url)
{
	FTitleBench& Fixture = Bench();
	DownloadToFileWithCurl(State, Url, Fixture.Root.DocumentPath("curl-copy"), Fixture.Container.Num());
}

void BM_TitleDownload(benchmark::State& State)
{
	DownloadThroughTheLibrary(State, Filename);
}
BENCHMARK(BM_TitleDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TitleDownload_AnchorCurlToFile(benchmark::State& State)
{
	DownloadWithCurl(State, Bench().LinkUrl);
}
BENCHMARK(BM_TitleDownload_AnchorCurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatorTitleDownload(benchmark::State& State)
{
	if (Bench().EmulatedLinkUrl.empty())
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	DownloadThroughTheLibrary(State, EmulatedFilename);
}
BENCHMARK(BM_EmulatorTitleDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatorTitleDownload_AnchorCurlToFile(benchmark::State& State)
{
	if (Bench().EmulatedLinkUrl.empty())
	{
		State.SkipWithError("no emulator serving plain HTTP (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	DownloadWithCurl(State, Bench().EmulatedLinkUrl);
}
BENCHMARK(BM_EmulatorTitleDownload_AnchorCurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_CachedTitleRead", "BM_CachedTitleRead_AnchorEvpMd5AndDecrypt"},
			{"BM_TitleDownload", "BM_TitleDownload_AnchorCurlToFile"},
			{"BM_EmulatorTitleDownload", "BM_EmulatorTitleDownload_AnchorCurlToFile"},
		});
}

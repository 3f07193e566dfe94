// The storage cache files, each against the raw work underneath in the same run:
// - a 64 MiB payload read back through the decrypting proxy and the reader thread in 4 KiB chunks
//   (the tag checked before the last chunk, as the read task does), against one EVP AES-256-GCM
//   decrypt of the same ciphertext;
// - a cached file of 1 and 64 MiB read the way a game's read takes it: the file opened, its header
//   read and its length checked, then its payload through the decrypting proxy and the reader thread
//   in 65,535-byte chunks (the tag checked before the last), against one EVP decrypt of the same
//   ciphertext from memory;
// - a cache file of 1 and 64 MiB written as the write task writes it: a fresh scratch file with a
//   placeholder header, the payload in 4 KiB pieces through the encrypting proxy and the writer
//   thread behind it, then the cipher finalised, the real header written and the file synced to the
//   disk once. Against one EVP encryption of the same bytes into memory (the cipher alone); against
//   EVP encryption of each piece and fwrite of its output (no sync); and against the disk's floor
//   for the same durable file: one EVP encryption into memory, then the header and ciphertext
//   written with write() and synced with fsync (the library's own cost is the gap to that row);
// - the title-storage cache registry's file of 10,000 records saved (serialised, then replaced
//   durably: fsync, rename, fsync of the directory) and loaded, against raw write and read calls of
//   the same bytes with the same fsync and rename.
#include "BenchRatioReporter.h"
#include "BenchSandboxRoot.h"
#include "CloudStorage/AsyncReader.h"
#include "CloudStorage/CacheArchives.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "EncryptionContextOpenSSL.h"
#include "HAL/PlatformMisc.h"
#include "Linux/RegistryFiles.h"
#include "Platform/Filesystem.h"
#include "Serialization/AsyncWriter.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int64 PayloadBytes = 64LL * 1024 * 1024;
constexpr int64 ChunkBytes = 4096;
// The largest chunk the player-data read task hands a game.
constexpr int64 GameChunkBytes = 65535;
constexpr int32 RegistryRecords = 10000;

struct FStorageBench
{
	FStorageBench()
	{
		Key.resize(32);
		Vector.resize(12);
		for (SIZE_T Index = 0; Index < Key.size(); ++Index)
		{
			Key[Index] = static_cast<uint8>(Index * 7 + 1);
		}
		for (SIZE_T Index = 0; Index < Vector.size(); ++Index)
		{
			Vector[Index] = static_cast<uint8>(Index * 13 + 2);
		}
		Plaintext.AddUninitialized(static_cast<int32>(PayloadBytes));
		for (int64 Index = 0; Index < PayloadBytes; ++Index)
		{
			Plaintext[static_cast<int32>(Index)] = static_cast<uint8>(Index * 31 + Index / 4099);
		}
		Ciphertext.AddUninitialized(static_cast<int32>(PayloadBytes));
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Key.data(), Vector.data());
		EVP_EncryptUpdate(Context, Ciphertext.GetData(), &Written, Plaintext.GetData(), static_cast<int>(PayloadBytes));
		EVP_EncryptFinal_ex(Context, Ciphertext.GetData() + Written, &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Tag);
		EVP_CIPHER_CTX_free(Context);

		std::error_code Ignored;
		std::filesystem::create_directories(Root.DocumentPath(""), Ignored);
		for (int32 Index = 0; Index < RegistryRecords; ++Index)
		{
			char Name[48];
			std::snprintf(Name, sizeof(Name), "levels/chapter-%02d/asset-%05d.pak", Index % 40, Index);
			FString Text;
			Text.AppendAnsiChars(Name, static_cast<int32>(std::strlen(Name)));
			Records.Put(Text, 638000000000000000LL + Index);
		}
		FMemoryWriter Writer(RegistryBytes);
		WriteRegistryFile(Writer, 638000000000000000LL, Records);
	}

	// The cache file of the first Size bytes of Plaintext, written once: its name (relative to the
	// sandbox's documents, as the file archives take it).
	FString CacheFile(int64 Size)
	{
		const FString Name = FString::Printf(u"cache-%lld.sav", static_cast<long long>(Size));
		if (CacheFiles.count(Size) != 0)
		{
			return Name;
		}
		FPlayerDataStorageCacheHeader Header;
		std::memcpy(Header.InitializationVector, Vector.data(), Vector.size());
		Header.PayloadSize = Size;
		TArray<uint8> Encrypted;
		Encrypted.AddUninitialized(static_cast<int32>(Size));
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Key.data(), Vector.data());
		EVP_EncryptUpdate(Context, Encrypted.GetData(), &Written, Plaintext.GetData(), static_cast<int>(Size));
		EVP_EncryptFinal_ex(Context, Encrypted.GetData() + Written, &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Header.AuthTag);
		EVP_CIPHER_CTX_free(Context);
		std::unique_ptr<FArchive> Writer = Files.OpenWriter(Name);
		SerializeCacheHeader(*Writer, Header);
		Writer->Serialize(Encrypted.GetData(), Size);
		Writer->Close();
		CacheFiles[Size] = std::move(Encrypted);
		CacheTags[Size] = std::vector<uint8>(Header.AuthTag, Header.AuthTag + 16);
		return Name;
	}

	FBenchSandboxRoot Root{"CloudStorageBenchmark"};
	FDefaultFilesystem Files;
	std::vector<uint8> Key;
	std::vector<uint8> Vector;
	uint8 Tag[16] = {};
	TArray<uint8> Plaintext;
	TArray<uint8> Ciphertext;
	FTitleCacheEntries Records;
	TArray<uint8> RegistryBytes;
	std::map<int64, TArray<uint8>> CacheFiles;
	std::map<int64, std::vector<uint8>> CacheTags;
};

FStorageBench& Bench()
{
	static FStorageBench Instance;
	return Instance;
}

TArrayView<const uint8> View(const std::vector<uint8>& Bytes)
{
	return TArrayView<const uint8>(Bytes.data(), static_cast<int32>(Bytes.size()));
}

// Takes Size bytes from Proxy through the library's reader thread in pieces of Chunk's size, as a
// game's read task does, checking the tag before the last piece; false (the row skipped) on a
// failure.
bool ReadThroughTheReader(benchmark::State& State, FDecryptingArchiveProxy& Proxy, std::vector<uint8>& Chunk, int64 Size)
{
	FAsyncReader Reader(Proxy, GetDefaultThreadAffinityMask());
	const int64 ChunkSize = static_cast<int64>(Chunk.size());
	for (int64 Done = 0; Done < Size;)
	{
		const int64 Want = std::min(ChunkSize, Size - Done);
		if (Reader.GetAvailableBytes() < Want)
		{
			if (Reader.HasFailed())
			{
				State.SkipWithError("the reader failed");
				return false;
			}
			sched_yield();
			continue;
		}
		if (Done + Want == Size)
		{
			Reader.StopAndWait();
			if (!Proxy.VerifyFinal())
			{
				State.SkipWithError("the tag did not verify");
				return false;
			}
		}
		Reader.Serialize(Chunk.data(), Want);
		benchmark::DoNotOptimize(Chunk.data());
		Done += Want;
	}
	return true;
}

void BM_DecryptingReader(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	FEncryptionContextOpenSSL Crypto;
	std::vector<uint8> Chunk(static_cast<SIZE_T>(ChunkBytes));
	for (auto _ : State)
	{
		std::unique_ptr<FArchive> Inner = std::make_unique<FMemoryReader>(Data.Ciphertext);
		std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
			Crypto.CreateAes256GcmDecryptor(View(Data.Key), View(Data.Vector), TArrayView<const uint8>(Data.Tag, 16));
		std::unique_ptr<FDecryptingArchiveProxy> Proxy = CreateDecryptingArchive(Inner, Decryptor, PayloadBytes);
		if (!ReadThroughTheReader(State, *Proxy, Chunk, PayloadBytes))
		{
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_DecryptingReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptingReader_AnchorEvpDecrypt(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	std::vector<uint8> Output(static_cast<SIZE_T>(PayloadBytes));
	for (auto _ : State)
	{
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.data(), Data.Vector.data());
		EVP_DecryptUpdate(Context, Output.data(), &Written, Data.Ciphertext.GetData(), static_cast<int>(PayloadBytes));
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, 16, Data.Tag);
		if (EVP_DecryptFinal_ex(Context, Output.data() + Written, &Written) != 1)
		{
			State.SkipWithError("the tag did not verify");
		}
		EVP_CIPHER_CTX_free(Context);
		benchmark::DoNotOptimize(Output.data());
	}
	State.SetBytesProcessed(State.iterations() * PayloadBytes);
}
BENCHMARK(BM_DecryptingReader_AnchorEvpDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedFileRead(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	const FString Name = Data.CacheFile(Size);
	FEncryptionContextOpenSSL Crypto;
	std::vector<uint8> Chunk(static_cast<SIZE_T>(GameChunkBytes));
	for (auto _ : State)
	{
		std::unique_ptr<FArchive> File = Data.Files.OpenReader(Name);
		FPlayerDataStorageCacheHeader Header;
		SerializeCacheHeader(*File, Header);
		if (File->IsError() || File->TotalSize() - PlayerDataCacheHeaderSize != Header.PayloadSize)
		{
			State.SkipWithError("the cache file did not open");
			break;
		}
		std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto.CreateAes256GcmDecryptor(View(Data.Key),
			TArrayView<const uint8>(Header.InitializationVector, 12), TArrayView<const uint8>(Header.AuthTag, 16));
		std::unique_ptr<FDecryptingArchiveProxy> Proxy = CreateDecryptingArchive(File, Decryptor, Header.PayloadSize);
		if (!ReadThroughTheReader(State, *Proxy, Chunk, Size))
		{
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_CachedFileRead)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedFileRead_AnchorEvpDecrypt(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	Data.CacheFile(Size);
	const TArray<uint8>& Ciphertext = Data.CacheFiles[Size];
	std::vector<uint8> Tag = Data.CacheTags[Size];
	std::vector<uint8> Output(static_cast<SIZE_T>(Size));
	for (auto _ : State)
	{
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.data(), Data.Vector.data());
		EVP_DecryptUpdate(Context, Output.data(), &Written, Ciphertext.GetData(), static_cast<int>(Size));
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, 16, Tag.data());
		if (EVP_DecryptFinal_ex(Context, Output.data() + Written, &Written) != 1)
		{
			State.SkipWithError("the tag did not verify");
		}
		EVP_CIPHER_CTX_free(Context);
		benchmark::DoNotOptimize(Output.data());
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_CachedFileRead_AnchorEvpDecrypt)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptingWriter(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	FEncryptionContextOpenSSL Crypto;
	const FString Name(u"writer.bin");
	for (auto _ : State)
	{
		// The task writes a fresh scratch file each time, never over an old one.
		State.PauseTiming();
		Data.Files.DeleteFile(Name);
		State.ResumeTiming();
		std::unique_ptr<FArchive> File = Data.Files.OpenWriter(Name);
		std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = Crypto.CreateAes256GcmEncryptor(View(Data.Key), View(Data.Vector));
		if (!File || !Encryptor)
		{
			State.SkipWithError("no file or no cipher");
			break;
		}
		FEncryptingArchiveProxy Proxy(std::move(File), std::move(Encryptor));
		FPlayerDataStorageCacheHeader Header;
		Header.Magic = 0;
		Header.Version = 0;
		SerializeCacheHeader(Proxy.GetFileArchive(), Header);
		bool bFinalized = false;
		{
			FAsyncWriter Writer(Proxy.GetFileArchiveForWriter(), GetDefaultThreadAffinityMask());
			Proxy.SetCiphertextSink(&Writer);
			for (int64 Done = 0; Done < Size; Done += ChunkBytes)
			{
				Proxy.Serialize(Data.Plaintext.GetData() + Done, ChunkBytes);
			}
			bFinalized = Proxy.Finalize();
			Writer.Flush();
		}
		Proxy.SetCiphertextSink(nullptr);
		int32 TagBytes = 0;
		Header = FPlayerDataStorageCacheHeader();
		std::memcpy(Header.InitializationVector, Data.Vector.data(), Data.Vector.size());
		Header.PayloadSize = Size;
		const bool bTagged = bFinalized
			&& Proxy.GetEncryptor().GenerateAuthTag(TArrayView<uint8>(Header.AuthTag, 16), TagBytes) == EPlatformCryptoResult::Success;
		FArchive& FileArchive = Proxy.GetFileArchive();
		FileArchive.Seek(0);
		SerializeCacheHeader(FileArchive, Header);
		FileArchive.Flush();
		if (!bTagged || FileArchive.IsError() || !FileArchive.Close())
		{
			State.SkipWithError("the file did not complete");
		}
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_EncryptingWriter)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptingWriter_AnchorEvpEncrypt(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	std::vector<uint8> Output(static_cast<SIZE_T>(Size) + 16);
	uint8 Tag[16];
	for (auto _ : State)
	{
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.data(), Data.Vector.data());
		EVP_EncryptUpdate(Context, Output.data(), &Written, Data.Plaintext.GetData(), static_cast<int>(Size));
		EVP_EncryptFinal_ex(Context, Output.data() + Written, &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Tag);
		EVP_CIPHER_CTX_free(Context);
		benchmark::DoNotOptimize(Output.data());
		benchmark::DoNotOptimize(Tag);
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_EncryptingWriter_AnchorEvpEncrypt)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptingWriter_AnchorEvpEncryptFwrite(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	const std::string Path = Data.Root.DocumentPath("anchor-writer.bin");
	std::vector<uint8> Output(static_cast<SIZE_T>(ChunkBytes) + 16);
	uint8 Tag[16];
	for (auto _ : State)
	{
		State.PauseTiming();
		std::remove(Path.c_str());
		State.ResumeTiming();
		FILE* File = std::fopen(Path.c_str(), "wb");
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.data(), Data.Vector.data());
		int Written = 0;
		for (int64 Done = 0; Done < Size; Done += ChunkBytes)
		{
			EVP_EncryptUpdate(Context, Output.data(), &Written, Data.Plaintext.GetData() + Done, static_cast<int>(ChunkBytes));
			std::fwrite(Output.data(), 1, static_cast<size_t>(Written), File);
		}
		EVP_EncryptFinal_ex(Context, Output.data(), &Written);
		std::fwrite(Output.data(), 1, static_cast<size_t>(Written), File);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Tag);
		EVP_CIPHER_CTX_free(Context);
		std::fclose(File);
		benchmark::DoNotOptimize(Tag);
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_EncryptingWriter_AnchorEvpEncryptFwrite)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The disk's floor for the same durable file: the cipher into memory, then one write and one sync.
void BM_EncryptingWriter_AnchorEvpEncryptWriteSync(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const int64 Size = State.range(0);
	const std::string Path = Data.Root.DocumentPath("anchor-synced.bin");
	std::vector<uint8> Output(static_cast<SIZE_T>(PlayerDataCacheHeaderSize + Size) + 16);
	for (auto _ : State)
	{
		State.PauseTiming();
		std::remove(Path.c_str());
		State.ResumeTiming();
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		uint8* Payload = Output.data() + PlayerDataCacheHeaderSize;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Data.Key.data(), Data.Vector.data());
		EVP_EncryptUpdate(Context, Payload, &Written, Data.Plaintext.GetData(), static_cast<int>(Size));
		EVP_EncryptFinal_ex(Context, Payload + Written, &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, 16, Output.data() + 20);
		EVP_CIPHER_CTX_free(Context);
		const int Out = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		const size_t Total = static_cast<size_t>(PlayerDataCacheHeaderSize + Size);
		const bool bWritten = Out >= 0 && write(Out, Output.data(), Total) == static_cast<ssize_t>(Total) && fsync(Out) == 0;
		close(Out);
		if (!bWritten)
		{
			State.SkipWithError("raw file calls failed");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_EncryptingWriter_AnchorEvpEncryptWriteSync)->Arg(1 << 20)->Arg(PayloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegistrySaveAndLoad(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const FString Temp(u"registry/__cache_registry_temp");
	const FString Final(u"registry/__cache_registry");
	Data.Files.MakeDirectory(FString(u"registry"));
	for (auto _ : State)
	{
		TArray<uint8> Bytes;
		{
			FMemoryWriter Writer(Bytes);
			WriteRegistryFile(Writer, 638000000000000000LL, Data.Records);
		}
		if (ReplaceFileDurably(Temp, Final, Bytes) != ERegistryReplace::Replaced)
		{
			State.SkipWithError("the save failed");
			break;
		}
		std::unique_ptr<FArchive> Reader = Data.Files.OpenReader(Final);
		int64 LastClear = 0;
		FTitleCacheEntries Loaded;
		if (!Reader || ReadRegistryFile(*Reader, LastClear, Loaded) != ERegistryFileRead::Loaded || Loaded.Num() != RegistryRecords)
		{
			State.SkipWithError("the load failed");
			break;
		}
	}
	State.SetItemsProcessed(State.iterations() * RegistryRecords);
}
BENCHMARK(BM_RegistrySaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegistrySaveAndLoad_AnchorRawWriteRead(benchmark::State& State)
{
	FStorageBench& Data = Bench();
	const std::string Directory = Data.Root.DocumentPath("anchor-registry");
	std::filesystem::create_directories(Directory);
	const std::string Temp = Directory + "/temp";
	const std::string Final = Directory + "/final";
	std::vector<uint8> ReadBack(static_cast<SIZE_T>(Data.RegistryBytes.Num()));
	for (auto _ : State)
	{
		const int Out = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		const bool bWritten = Out >= 0 && write(Out, Data.RegistryBytes.GetData(), ReadBack.size()) == static_cast<ssize_t>(ReadBack.size())
			&& fsync(Out) == 0;
		close(Out);
		const int Dir = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		const bool bRenamed = bWritten && rename(Temp.c_str(), Final.c_str()) == 0 && fsync(Dir) == 0;
		close(Dir);
		const int In = open(Final.c_str(), O_RDONLY | O_CLOEXEC);
		const bool bRead = In >= 0 && read(In, ReadBack.data(), ReadBack.size()) == static_cast<ssize_t>(ReadBack.size());
		close(In);
		if (!bRenamed || !bRead)
		{
			State.SkipWithError("raw file calls failed");
			break;
		}
		benchmark::DoNotOptimize(ReadBack.data());
	}
	State.SetItemsProcessed(State.iterations() * RegistryRecords);
}
BENCHMARK(BM_RegistrySaveAndLoad_AnchorRawWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_DecryptingReader", "BM_DecryptingReader_AnchorEvpDecrypt"},
			{"BM_CachedFileRead/1048576", "BM_CachedFileRead_AnchorEvpDecrypt/1048576"},
			{"BM_CachedFileRead/67108864", "BM_CachedFileRead_AnchorEvpDecrypt/67108864"},
			{"BM_EncryptingWriter/1048576", "BM_EncryptingWriter_AnchorEvpEncrypt/1048576"},
			{"BM_EncryptingWriter/67108864", "BM_EncryptingWriter_AnchorEvpEncrypt/67108864"},
			{"BM_EncryptingWriter/1048576", "BM_EncryptingWriter_AnchorEvpEncryptFwrite/1048576"},
			{"BM_EncryptingWriter/67108864", "BM_EncryptingWriter_AnchorEvpEncryptFwrite/67108864"},
			{"BM_EncryptingWriter/1048576", "BM_EncryptingWriter_AnchorEvpEncryptWriteSync/1048576"},
			{"BM_EncryptingWriter/67108864", "BM_EncryptingWriter_AnchorEvpEncryptWriteSync/67108864"},
			{"BM_RegistrySaveAndLoad", "BM_RegistrySaveAndLoad_AnchorRawWriteRead"},
		});
}

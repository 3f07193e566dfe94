// One persistent-login item through the secure item store (key file read, AES-256-GCM seal, a
// synced temporary file renamed without replacing, read back and opened, then deleted), anchored by
// the same bytes through plain POSIX calls: an exclusive temporary file, fsync, rename, read, unlink.
// The ratio of the two is the cost of the store over the disk work it cannot avoid. The device-ID
// credentials take the same road through the token store of Connect's kind (its JSON document
// around a device token), against the same anchor. All run in a fresh directory under $TMPDIR (or
// /tmp), removed when the program ends.
#include "BenchRatioReporter.h"
#include "BenchSandboxRoot.h"
#include "JsonKeychainTokenStore.h"
#include "Linux/LinuxSecureItemStore.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The size of a stored {"accessToken":"<refresh token>"} document.
const std::string Document = "{\"accessToken\":\"" + std::string(600, 'r') + "\"}";

// The store's own directory beneath the benchmark's sandbox root.
const std::string& StoreDirectory()
{
	static FBenchSandboxRoot Root{"SecureItemStoreBenchmark"};
	static const std::string Directory = FLinuxSecureItemStore::DefaultDirectory();
	return Directory;
}

void BM_SecureItemSaveLoad(benchmark::State& State)
{
	const FLinuxSecureItemStore Store(StoreDirectory());
	const FSecureItemName Name{"com.zelkgames.sdk.auth.access_token", 0x6B637430, "product-1"};
	if (Store.CheckAvailability() != ESecureItemStatus::Success)
	{
		State.SkipWithError("store unavailable");
		return;
	}
	std::string Loaded;
	for (auto _ : State)
	{
		if (Store.Save(Name, Document) != ESecureItemStatus::Success || Store.Load(Name, Loaded) != ESecureItemStatus::Success
			|| Store.Delete(Name) != ESecureItemStatus::Success)
		{
			State.SkipWithError("store failed");
			return;
		}
		benchmark::DoNotOptimize(Loaded.data());
	}
}
BENCHMARK(BM_SecureItemSaveLoad);

// A device-ID account's token as Connect keeps it: the Connect item of the product, saved, read
// back and deleted through the token store.
void BM_DeviceIdCredentialsSaveLoad(benchmark::State& State)
{
	(void)StoreDirectory();
	Zelk::Farlink::FJsonKeychainTokenStore Store;
	Store.Account = FString(u"product-1");
	const FString Token(u"devtok-000001-0123456789abcdefghijklmnopqrstuvwxyz");
	if (Store.CheckAvailability() != QNV_Success)
	{
		State.SkipWithError("store unavailable");
		return;
	}
	FString Loaded;
	for (auto _ : State)
	{
		if (Store.Save(Zelk::Farlink::EKeychainTokenKind::Connect, Token) != QNV_Success
			|| Store.Load(Zelk::Farlink::EKeychainTokenKind::Connect, Loaded) != QNV_Success
			|| Store.Delete(Zelk::Farlink::EKeychainTokenKind::Connect) != QNV_Success)
		{
			State.SkipWithError("store failed");
			return;
		}
		benchmark::DoNotOptimize(Loaded.Len());
	}
}
BENCHMARK(BM_DeviceIdCredentialsSaveLoad);

// Anchor: the same bytes written, synced, renamed into place, read back and removed.
void BM_PosixTempSyncRename(benchmark::State& State)
{
	const FLinuxSecureItemStore Store(StoreDirectory());
	const std::string Directory = StoreDirectory() + "/plain";
	if (Store.CheckAvailability() != ESecureItemStatus::Success || (mkdir(Directory.c_str(), 0700) != 0 && errno != EEXIST))
	{
		State.SkipWithError("directory unavailable");
		return;
	}
	const std::string Temporary = Directory + "/.item.tmp";
	const std::string Final = Directory + "/item";
	std::string Loaded(Document.size(), '\0');
	for (auto _ : State)
	{
		const int Out = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		const bool bWritten = Out >= 0 && write(Out, Document.data(), Document.size()) == static_cast<ssize_t>(Document.size())
			&& fsync(Out) == 0;
		if (Out >= 0)
		{
			close(Out);
		}
		const int In = bWritten && rename(Temporary.c_str(), Final.c_str()) == 0 ? open(Final.c_str(), O_RDONLY | O_CLOEXEC) : -1;
		const bool bRead = In >= 0 && read(In, Loaded.data(), Loaded.size()) == static_cast<ssize_t>(Loaded.size());
		if (In >= 0)
		{
			close(In);
		}
		if (!bRead || unlink(Final.c_str()) != 0)
		{
			State.SkipWithError("posix calls failed");
			return;
		}
		benchmark::DoNotOptimize(Loaded.data());
	}
}
BENCHMARK(BM_PosixTempSyncRename);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_SecureItemSaveLoad", "BM_PosixTempSyncRename"}, {"BM_DeviceIdCredentialsSaveLoad", "BM_PosixTempSyncRename"}});
}

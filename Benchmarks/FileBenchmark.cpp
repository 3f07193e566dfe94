// Sequential transfers of 1 MiB through the platform file layer (path mapping into the sandbox,
// handle creation, the managed read slot, 1 MiB pieces), anchored by open, read or write and close
// on a raw descriptor of the same file. The sandbox root is a fresh directory under $TMPDIR (or
// /tmp), removed when the program ends.
#include "HAL/FileHandle.h"
#include "BenchSandboxRoot.h"
#include "HAL/PlatformFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64 TransferBytes = 1048576;

struct FBenchSandbox
{
	FBenchSandbox()
	{
		File = &FPlatformFile::GetPhysical();
		// The raw anchor touches the very file the platform layer writes.
		FilePath = Root.DocumentPath("bench.bin");
		Bytes.assign(static_cast<size_t>(TransferBytes), 0x5A);
	}
	FBenchSandboxRoot Root{"FileBenchmark"};
	std::string FilePath;
	FPlatformFile* File = nullptr;
	std::vector<uint8> Bytes;
};

FBenchSandbox& Sandbox()
{
	static FBenchSandbox Instance;
	return Instance;
}

void BM_PlatformFileWrite(benchmark::State& State)
{
	FBenchSandbox& Bench = Sandbox();
	for (auto _ : State)
	{
		FFileHandle* Handle = Bench.File->OpenWrite(u"bench.bin");
		if (!Handle || !Handle->Write(Bench.Bytes.data(), TransferBytes))
		{
			State.SkipWithError("write failed");
		}
		delete Handle;
	}
	State.SetBytesProcessed(State.iterations() * TransferBytes);
}
BENCHMARK(BM_PlatformFileWrite);

void BM_PlatformFileWrite_RawDescriptorAnchor(benchmark::State& State)
{
	FBenchSandbox& Bench = Sandbox();
	for (auto _ : State)
	{
		const int Descriptor = open(Bench.FilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (Descriptor < 0 || write(Descriptor, Bench.Bytes.data(), TransferBytes) != TransferBytes)
		{
			State.SkipWithError("write failed");
		}
		close(Descriptor);
	}
	State.SetBytesProcessed(State.iterations() * TransferBytes);
}
BENCHMARK(BM_PlatformFileWrite_RawDescriptorAnchor);

void BM_PlatformFileRead(benchmark::State& State)
{
	FBenchSandbox& Bench = Sandbox();
	FFileHandle* Writer = Bench.File->OpenWrite(u"bench.bin");
	Writer->Write(Bench.Bytes.data(), TransferBytes);
	delete Writer;
	std::vector<uint8> Destination(static_cast<size_t>(TransferBytes));
	for (auto _ : State)
	{
		FFileHandle* Handle = Bench.File->OpenRead(u"bench.bin");
		if (!Handle || !Handle->Read(Destination.data(), TransferBytes))
		{
			State.SkipWithError("read failed");
		}
		delete Handle;
		benchmark::DoNotOptimize(Destination.data());
	}
	State.SetBytesProcessed(State.iterations() * TransferBytes);
}
BENCHMARK(BM_PlatformFileRead);

void BM_PlatformFileRead_RawDescriptorAnchor(benchmark::State& State)
{
	FBenchSandbox& Bench = Sandbox();
	FFileHandle* Writer = Bench.File->OpenWrite(u"bench.bin");
	Writer->Write(Bench.Bytes.data(), TransferBytes);
	delete Writer;
	std::vector<uint8> Destination(static_cast<size_t>(TransferBytes));
	for (auto _ : State)
	{
		const int Descriptor = open(Bench.FilePath.c_str(), O_RDONLY | O_CLOEXEC);
		if (Descriptor < 0 || read(Descriptor, Destination.data(), TransferBytes) != TransferBytes)
		{
			State.SkipWithError("read failed");
		}
		close(Descriptor);
		benchmark::DoNotOptimize(Destination.data());
	}
	State.SetBytesProcessed(State.iterations() * TransferBytes);
}
BENCHMARK(BM_PlatformFileRead_RawDescriptorAnchor);
} // namespace

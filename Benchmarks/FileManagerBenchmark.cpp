// Copying a 4 MiB file through the file manager, with a progress callable (archives over the
// platform file, 32 KiB pieces) and without one (the platform file's own copy), anchored by a copy
// between two raw descriptors in 32 KiB pieces. The sandbox root is a fresh directory under
// $TMPDIR (or /tmp), removed when the program ends.
#include "HAL/FileManager.h"
#include "BenchSandboxRoot.h"
#include "HAL/PlatformFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64 FileBytes = 4 * 1048576;
constexpr size_t PieceBytes = 32768;

struct FBenchSandbox
{
	FBenchSandbox()
	{
		SourcePath = Root.DocumentPath("source.bin");
		TargetPath = Root.DocumentPath("target.bin");
		std::ofstream(SourcePath, std::ios::binary) << std::string(static_cast<size_t>(FileBytes), 'q');
	}
	FBenchSandboxRoot Root{"FileManagerBenchmark"};
	std::string SourcePath;
	std::string TargetPath;
};

FBenchSandbox& Sandbox()
{
	static FBenchSandbox Instance;
	return Instance;
}

void BM_RawDescriptorCopy(benchmark::State& State)
{
	FBenchSandbox& Box = Sandbox();
	std::vector<char> Buffer(PieceBytes);
	for (auto _ : State)
	{
		const int Source = open(Box.SourcePath.c_str(), O_RDONLY);
		const int Target = open(Box.TargetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		ssize_t Count = 0;
		while ((Count = read(Source, Buffer.data(), Buffer.size())) > 0)
		{
			if (write(Target, Buffer.data(), static_cast<size_t>(Count)) != Count)
			{
				State.SkipWithError("write failed");
				break;
			}
		}
		close(Target);
		close(Source);
	}
	State.SetBytesProcessed(State.iterations() * FileBytes);
}
BENCHMARK(BM_RawDescriptorCopy);

void BM_FileManagerCopyWithProgress(benchmark::State& State)
{
	Sandbox();
	FCopyProgress Progress([](float) { return true; });
	for (auto _ : State)
	{
		if (FFileManager::Get().Copy(u"target.bin", u"source.bin", true, false, false, &Progress) != ECopyResult::CopyOk)
		{
			State.SkipWithError("copy failed");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * FileBytes);
}
BENCHMARK(BM_FileManagerCopyWithProgress);

void BM_FileManagerCopyWithoutProgress(benchmark::State& State)
{
	Sandbox();
	for (auto _ : State)
	{
		if (FFileManager::Get().Copy(u"target.bin", u"source.bin") != ECopyResult::CopyOk)
		{
			State.SkipWithError("copy failed");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * FileBytes);
}
BENCHMARK(BM_FileManagerCopyWithoutProgress);
} // namespace

// The shared library as a game loads it, through the C interface alone. Inside the library every
// allocation goes through its global operators to the application's memory functions; these tests
// watch those functions from initialisation until the process has ended, static destructors
// included. A block released that the functions never handed out, or a request that breaks the
// alignment rule, ends the process at once with its own exit code, since at exit no test framework
// is left to report it.
#include "TestPlatformOptions.h"
#include "qnv_sdk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace
{
constexpr int ExitForeignRelease = 3;
constexpr int ExitRuleBroken = 4;

std::mutex GMutex;
// Block to size. Never destroyed: the library's static destructors release blocks after this
// program's statics are gone.
std::unordered_map<void*, uint64_t>* const GBlocks = new std::unordered_map<void*, uint64_t>();
std::atomic<uint64_t> GNumAllocations{0};

[[noreturn]] void Die(const char* Message, int Code)
{
	const ssize_t Ignored = write(STDERR_FILENO, Message, std::strlen(Message));
	(void)Ignored;
	_exit(Code);
}

void CheckRequest(uint64_t Size, uint64_t Alignment)
{
	if (Alignment < 16 || (Alignment & (Alignment - 1)) != 0 || Size % Alignment != 0)
	{
		Die("a request broke the alignment rule\n", ExitRuleBroken);
	}
}

void* Take(uint64_t Size, uint64_t Alignment)
{
	void* Block = nullptr;
	if (posix_memalign(&Block, Alignment, Size ? Size : 1) != 0)
	{
		return nullptr;
	}
	std::lock_guard<std::mutex> Lock(GMutex);
	(*GBlocks)[Block] = Size;
	return Block;
}

// The block's size; a block never handed out ends the process.
uint64_t Forget(void* Block)
{
	std::lock_guard<std::mutex> Lock(GMutex);
	const auto Found = GBlocks->find(Block);
	if (Found == GBlocks->end())
	{
		Die("the library released a block the application never gave out\n", ExitForeignRelease);
	}
	const uint64_t Size = Found->second;
	GBlocks->erase(Found);
	return Size;
}

void* QNV_CALL Allocate(uint64_t Size, uint64_t Alignment)
{
	CheckRequest(Size, Alignment);
	++GNumAllocations;
	return Take(Size, Alignment);
}

void* QNV_CALL Reallocate(void* Block, uint64_t Size, uint64_t Alignment)
{
	CheckRequest(Size, Alignment);
	++GNumAllocations;
	void* Moved = Take(Size, Alignment);
	if (Moved && Block)
	{
		const uint64_t OldSize = Forget(Block);
		std::memcpy(Moved, Block, OldSize < Size ? OldSize : Size);
		std::free(Block);
	}
	return Moved;
}

void QNV_CALL Release(void* Block)
{
	if (Block)
	{
		Forget(Block);
		std::free(Block);
	}
}
} // namespace

TEST(SharedLibrary, AWholeLifeReleasesOnlyBlocksTheApplicationGaveOut)
{
	EXPECT_EXIT(
		{
			QNV_InitOptions Options;
			std::memset(&Options, 0, sizeof(Options));
			Options.ApiVersion = QNV_INITIALIZE_API_LATEST;
			Options.AllocateFunction = &Allocate;
			Options.ReallocateFunction = &Reallocate;
			Options.ReleaseFunction = &Release;
			Options.ProductName = "SharedLibraryTests";
			Options.ProductVersion = "1.0";
			if (QNV_Initialize(&Options) != QNV_Success || GNumAllocations.load() == 0)
			{
				Die("the library did not start through the application's functions\n", 1);
			}
			// A platform lives and goes within the library's life, its blocks through the same functions.
			const QNV_Platform_Options PlatformOptions = ValidPlatformOptions();
			const uint64_t AllocationsBeforePlatform = GNumAllocations.load();
			QNV_HPlatform Platform = QNV_Platform_Create(&PlatformOptions);
			if (Platform == nullptr || GNumAllocations.load() == AllocationsBeforePlatform)
			{
				Die("the platform was not made through the application's functions\n", 1);
			}
			QNV_Platform_Release(Platform);
			if (QNV_Shutdown() != QNV_Success)
			{
				Die("the library did not end\n", 1);
			}
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

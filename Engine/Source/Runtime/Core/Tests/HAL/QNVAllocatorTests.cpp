/*
 * Checks how FQNVAllocator turns engine requests into calls of three functions supplied by the
 * application, and how FAnsiAllocator behaves beside it. The Record functions log each call in
 * GCalls and fail on demand through GFail, so a test sees both the result and what was passed on.
 * The fixture resets both before each of its tests. GAllocator belongs to the whole process and
 * keeps the first functions installed, so the forwarding tests use an allocator object of their
 * own.
 */
#include "HAL/QNVAllocator.h"

#include "HAL/AnsiAllocator.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
enum class ECall
{
	Allocate,
	Reallocate,
	Release,
};

struct FCall
{
	ECall Kind;
	void* Block;
	uint64 Size;
	uint64 Alignment;

	// Comparing all fields lets a test match the whole log at once, including that no further call
	// was made.
	bool operator==(const FCall&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const FCall& Call)
{
	return Out << "{" << static_cast<int>(Call.Kind) << ", " << Call.Block << ", " << Call.Size << ", " << Call.Alignment << "}";
}

// Application functions that record every call and can be told to fail.
std::vector<FCall> GCalls;
bool GFail = false;

void* Obtain(uint64 Size, uint64 Alignment)
{
	void* Block = nullptr;
	// The alignment must be a power of two and a multiple of the pointer size, which the
	// allocator's minimum of 16 ensures. A request for 0 bytes asks for 1, because posix_memalign
	// may return null for 0 and that would look like a failure.
	return posix_memalign(&Block, static_cast<SIZE_T>(Alignment), static_cast<SIZE_T>(Size ? Size : 1)) == 0 ? Block : nullptr;
}

void* RecordAllocate(uint64 Size, uint64 Alignment)
{
	GCalls.push_back({ECall::Allocate, nullptr, Size, Alignment});
	// The call was logged first, so refused requests appear in GCalls too.
	return GFail ? nullptr : Obtain(Size, Alignment);
}

void* RecordReallocate(void* Block, uint64 Size, uint64 Alignment)
{
	GCalls.push_back({ECall::Reallocate, Block, Size, Alignment});
	if (GFail)
	{
		return nullptr;
	}
	// The old contents are not copied, so tests using these functions must not read a block's data
	// after growing it. On failure, above, the old block stays valid, as with the C library's
	// realloc.
	std::free(Block);
	return Obtain(Size, Alignment);
}

void RecordRelease(void* Block)
{
	GCalls.push_back({ECall::Release, Block, 0, 0});
	std::free(Block);
}

class QNVAllocatorCalls : public testing::Test
{
protected:
	FQNVAllocator Allocator{&RecordAllocate, &RecordReallocate, &RecordRelease};

	void SetUp() override
	{
		GCalls.clear();
		GFail = false;
	}
};

std::u16string StatsLine(const IAllocator& Allocator)
{
	TCHAR Line[128];
	const int32 Length = Allocator.FormatAllocatorStats(Line, 128);
	EXPECT_EQ(Length, static_cast<int32>(std::char_traits<char16_t>::length(Line)));
	return Line;
}
} // namespace

TEST_F(QNVAllocatorCalls, AlignmentIsRaisedToAtLeast16AndTheSizeRoundedToAMultipleOfIt)
{
	struct FCase
	{
		SIZE_T Size;
		uint32 Alignment;
		uint64 ExpectedSize;
		uint64 ExpectedAlignment;
	};
	// An alignment below 16 becomes 16 and the size goes up to the next multiple: 40 gives 48, and
	// 100 at 64 gives 128. A size of 0 stays 0 but is still passed on.
	const FCase Cases[] = {
		{40, 0, 48, 16}, {100, 64, 128, 64}, {0, 0, 0, 16}, {16, 16, 16, 16}, {17, 8, 32, 16},
		{1, 1, 16, 16}, {33, 32, 64, 32}, {5000, 4096, 8192, 4096},
	};
	for (const FCase& Case : Cases)
	{
		GCalls.clear();
		void* Block = Allocator.Malloc(Case.Size, Case.Alignment);
		EXPECT_EQ(GCalls, std::vector<FCall>({{ECall::Allocate, nullptr, Case.ExpectedSize, Case.ExpectedAlignment}}));

		GCalls.clear();
		Block = Allocator.Realloc(Block, Case.Size + 1, Case.Alignment);
		// Rounds up with integer division: 101 bytes at 64 give (101 + 63) / 64 = 2 units, hence
		// 128.
		uint64 ExpectedGrown = (Case.Size + 1 + Case.ExpectedAlignment - 1) / Case.ExpectedAlignment * Case.ExpectedAlignment;
		ASSERT_EQ(GCalls.size(), 1u);
		EXPECT_EQ(GCalls[0].Kind, ECall::Reallocate);
		EXPECT_EQ(GCalls[0].Size, ExpectedGrown) << Case.Size + 1;
		EXPECT_EQ(GCalls[0].Alignment, Case.ExpectedAlignment);
		Allocator.Free(Block);
	}

	// A null block goes to the reallocate function too.
	GCalls.clear();
	void* Block = Allocator.Realloc(nullptr, 10, 0);
	EXPECT_EQ(GCalls, std::vector<FCall>({{ECall::Reallocate, nullptr, 16, 16}}));
	Allocator.Free(Block);
}

TEST_F(QNVAllocatorCalls, ReallocToZeroReleasesTheBlockWithoutReallocating)
{
	void* Block = Allocator.Malloc(10, 0);
	GCalls.clear();
	EXPECT_EQ(Allocator.Realloc(Block, 0, 0), nullptr);
	EXPECT_EQ(GCalls, std::vector<FCall>({{ECall::Release, Block, 0, 0}}));

	GCalls.clear();
	// With neither a block nor a size there is nothing to release, so the application hears
	// nothing.
	EXPECT_EQ(Allocator.Realloc(nullptr, 0, 0), nullptr);
	EXPECT_TRUE(GCalls.empty());
}

TEST_F(QNVAllocatorCalls, NullFromTheApplicationIsReportedAsOutOfMemory)
{
	GFail = true;
	// The call runs in a child process, so its entry in GCalls never reaches this one.
	EXPECT_DEATH(Allocator.Malloc(12345, 0), "12345");
	EXPECT_DEATH(Allocator.Realloc(nullptr, 777, 0), "777");

	// The Try forms hand the failure back, and nothing is missing for a size of 0.
	EXPECT_EQ(Allocator.TryMalloc(12345, 0), nullptr);
	EXPECT_EQ(Allocator.TryRealloc(nullptr, 777, 0), nullptr);
	EXPECT_EQ(Allocator.Malloc(0, 0), nullptr);
	// The two Try calls and the Malloc of 0 bytes; the death tests above left no entries here.
	EXPECT_EQ(GCalls.size(), 3u);
}

TEST_F(QNVAllocatorCalls, SizesThatCannotBeRoundedUpAreRefusedWithoutCallingTheApplication)
{
	// Rounding up adds 15 first, which would wrap this value around to 11 and then round it down
	// to 0. Without a check the application would be asked for an empty block.
	const SIZE_T Huge = SIZE_MAX - 3;
	void* Block = Allocator.Malloc(10, 0);
	GCalls.clear();

	EXPECT_EQ(Allocator.TryMalloc(Huge, 0), nullptr);
	EXPECT_EQ(Allocator.TryRealloc(Block, Huge, 64), nullptr);
	EXPECT_TRUE(GCalls.empty());
	// The message has to name the size as requested, not a rounded one.
	EXPECT_DEATH(Allocator.Malloc(Huge, 0), "18446744073709551612");

	// The refused TryRealloc left the block with its caller, who still has to free it.
	Allocator.Free(Block);
}

TEST(QNVAllocator, InstallRefusesSomeButNotAllFunctions)
{
	struct FCase
	{
		FAllocateFunction Allocate;
		FReallocateFunction Reallocate;
		FReleaseFunction Release;
	};
	// All six mixtures of given and missing functions. Three nulls are not among them, because
	// that call is accepted, as the next test shows.
	const FCase Cases[] = {
		{&RecordAllocate, nullptr, nullptr}, {nullptr, &RecordReallocate, nullptr}, {nullptr, nullptr, &RecordRelease},
		{&RecordAllocate, &RecordReallocate, nullptr}, {&RecordAllocate, nullptr, &RecordRelease},
		{nullptr, &RecordReallocate, &RecordRelease},
	};
	IAllocator* const Before = GAllocator;
	for (const FCase& Case : Cases)
	{
		EXPECT_FALSE(FQNVAllocator::Install(Case.Allocate, Case.Reallocate, Case.Release));
		EXPECT_EQ(GAllocator, Before);
	}
}

TEST(QNVAllocator, TheFirstInstalledFunctionsStayForTheLifeOfTheProcess)
{
	FTrackingAllocator::Install();
	IAllocator* const Installed = GAllocator;
	ASSERT_NE(Installed, nullptr);
	EXPECT_EQ(std::u16string(Installed->GetAllocatorName()), u"QNV allocator");

	// Answers true although functions are already in place, but replaces nothing. The block
	// allocated below still belongs to the tracking functions.
	EXPECT_TRUE(FQNVAllocator::Install(nullptr, nullptr, nullptr));
	EXPECT_EQ(GAllocator, Installed);
	void* Block = FHeap::Malloc(8, 0);
	EXPECT_TRUE(FTrackingAllocator::Owns(Block));
	FHeap::Free(Block);
}

TEST(QNVAllocator, DefaultFunctionsUseTheCLibraryAndKeepLargeAlignments)
{
	GCalls.clear();
	// Missing functions select all three defaults.
	for (FQNVAllocator Allocator : {FQNVAllocator(nullptr, nullptr, nullptr), FQNVAllocator(&RecordAllocate, nullptr, nullptr)})
	{
		unsigned char* Block = static_cast<unsigned char*>(Allocator.Malloc(100, 64));
		ASSERT_EQ(reinterpret_cast<UPTRINT>(Block) % 64, 0u);
		for (int32 Index = 0; Index < 100; ++Index)
		{
			Block[Index] = static_cast<unsigned char>(Index);
		}
		// The C library's realloc promises no alignment of 64, so a default has to provide that
		// itself and still carry the contents over.
		Block = static_cast<unsigned char*>(Allocator.Realloc(Block, 5000, 64));
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % 64, 0u);
		// Shrinks with the default alignment; the first 50 bytes must have survived both moves.
		Block = static_cast<unsigned char*>(Allocator.Realloc(Block, 50, 0));
		for (int32 Index = 0; Index < 50; ++Index)
		{
			ASSERT_EQ(Block[Index], Index);
		}
		Allocator.Free(Block);

		void* Other = Allocator.Realloc(nullptr, 10, 0);
		EXPECT_NE(Other, nullptr);
		EXPECT_EQ(Allocator.Realloc(Other, 0, 0), nullptr);
	}
	// The second allocator was given RecordAllocate alone and must not have called it.
	EXPECT_TRUE(GCalls.empty());
}

TEST(AllocatorQueries, StatsLineNamesTheAllocator)
{
	FQNVAllocator QNV(nullptr, nullptr, nullptr);
	FAnsiAllocator Ansi;
	EXPECT_EQ(StatsLine(QNV), u"Allocator Stats for QNV allocator: (not implemented)");
	EXPECT_EQ(StatsLine(Ansi), u"Allocator Stats for ANSI: (not implemented)");

	// A short buffer gets the beginning, terminated; the result is still the full length.
	TCHAR Short[5] = {u'x', u'x', u'x', u'x', u'x'};
	EXPECT_EQ(Ansi.FormatAllocatorStats(Short, 5), 43);
	EXPECT_EQ(std::u16string(Short), u"Allo");
	// A null buffer of size 0 only measures the text.
	EXPECT_EQ(Ansi.FormatAllocatorStats(nullptr, 0), 43);
}

TEST(AllocatorQueries, BlockSizeIsKnownOnlyToTheCLibraryAllocator)
{
	FAnsiAllocator Ansi;
	FQNVAllocator QNV(nullptr, nullptr, nullptr);
	// An arbitrary marker: a query that answers false must leave the caller's variable alone.
	SIZE_T Size = 777;
	EXPECT_FALSE(Ansi.GetAllocationSize(nullptr, Size));
	EXPECT_EQ(Size, 777u);

	void* Block = QNV.Malloc(100, 0);
	EXPECT_FALSE(QNV.GetAllocationSize(Block, Size));
	EXPECT_EQ(Size, 777u);
	QNV.Free(Block);

	Block = Ansi.Malloc(100, 0);
	EXPECT_TRUE(Ansi.GetAllocationSize(Block, Size));
	EXPECT_GE(Size, 100u);
	Ansi.Free(Block);
}

TEST(AnsiAllocator, ReallocOfNullAllocatesAndReallocToZeroFrees)
{
	FAnsiAllocator Ansi;
	char* Block = static_cast<char*>(Ansi.Realloc(nullptr, 40, 0));
	ASSERT_NE(Block, nullptr);
	std::memset(Block, 'a', 40);
	Block = static_cast<char*>(Ansi.Realloc(Block, 4000, 0));
	EXPECT_EQ(std::string(Block, 40), std::string(40, 'a'));
	// This already frees the block, so no Free follows.
	EXPECT_EQ(Ansi.Realloc(Block, 0, 0), nullptr);
}

TEST(AnsiAllocator, AlignmentsAbove16AreKeptAcrossReallocation)
{
	FAnsiAllocator Ansi;
	for (const uint32 Alignment : {32u, 64u, 4096u})
	{
		unsigned char* Block = static_cast<unsigned char*>(Ansi.Malloc(100, Alignment));
		ASSERT_EQ(reinterpret_cast<UPTRINT>(Block) % Alignment, 0u);
		std::memset(Block, 0x5A, 100);
		Block = static_cast<unsigned char*>(Ansi.Realloc(Block, 10000, Alignment));
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % Alignment, 0u);
		EXPECT_EQ(Block[0], 0x5A);
		// The first and the last byte of the old size together indicate that the whole block was
		// carried over.
		EXPECT_EQ(Block[99], 0x5A);
		Ansi.Free(Block);
	}
}

// This process runs with the library's global operators, so the test framework and the C++
// runtime allocate through FHeap too: before main with no allocator installed, and afterwards
// through FTrackingAllocator, which fails the test on any block it did not hand out.
#include "HAL/Heap.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
struct alignas(64) FCacheLine
{
	unsigned char Bytes[64];
};

// Made during static initialisation, before any allocator is installed.
std::vector<std::string>* GStartupStrings = new std::vector<std::string>{std::string(100, 'a'), std::string(200, 'b')};
FCacheLine* GStartupCacheLine = new FCacheLine{};
} // namespace

TEST(GlobalOperators, BlocksFromBeforeInstallationAreDeletedAfterItWithoutReachingTheApplication)
{
	FTrackingAllocator::Install();
	const uint64 ForeignBefore = FTrackingAllocator::NumForeignBlocks();

	// Growing moves the vector's buffer from the C library to the application.
	GStartupStrings->push_back(std::string(300, 'c'));
	EXPECT_TRUE(FTrackingAllocator::Owns(GStartupStrings->data()));
	EXPECT_EQ((*GStartupStrings)[1], std::string(200, 'b'));
	delete GStartupStrings;
	GStartupStrings = nullptr;
	delete GStartupCacheLine;
	GStartupCacheLine = nullptr;

	EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), ForeignBefore);
}

TEST(GlobalOperators, NewAfterInstallationTakesItsBlockFromTheApplication)
{
	FTrackingAllocator::Install();
	auto Value = std::make_unique<int>(5);
	EXPECT_TRUE(FTrackingAllocator::Owns(Value.get()));
	auto Text = std::make_unique<std::string>(1000, 'x');
	EXPECT_TRUE(FTrackingAllocator::Owns(Text->data()));
	EXPECT_EQ(FTrackingAllocator::NumRuleBreaks(), 0u);
}

TEST(GlobalOperators, NewOfZeroBytesGivesDistinctBlocks)
{
	for (const bool bInstalled : {false, true})
	{
		if (bInstalled)
		{
			FTrackingAllocator::Install();
		}
		void* First = ::operator new(0);
		void* Second = ::operator new(0);
		EXPECT_NE(First, nullptr);
		EXPECT_NE(First, Second);
		::operator delete(First);
		::operator delete(Second);
		int* Empty = new int[0];
		EXPECT_NE(Empty, nullptr);
		delete[] Empty;
	}
}

TEST(GlobalOperators, OverAlignedNewIsAlignedBeforeAndAfterInstallation)
{
	EXPECT_EQ(reinterpret_cast<UPTRINT>(GStartupCacheLine) % 64, 0u);
	FTrackingAllocator::Install();
	for (int32 Round = 0; Round < 8; ++Round)
	{
		auto Line = std::make_unique<FCacheLine>();
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Line.get()) % 64, 0u);
		EXPECT_TRUE(FTrackingAllocator::Owns(Line.get()));
		auto* Lines = new (std::nothrow) FCacheLine[3];
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Lines) % 64, 0u);
		delete[] Lines;
	}
}

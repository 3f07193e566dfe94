// Reading and writing player-data cache files as the read task does, for the tests on a platform:
// file bytes through the platform's file access (which places paths in the library's sandbox),
// and a read in chunks with the tag checked before the last chunk leaves, into a canary-filled
// buffer.
#pragma once

#include "CloudStorage/PlayerDataCacheFile.h"
#include "Platform/Filesystem.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

namespace CacheFileTest
{
using namespace Zelk::Farlink;

inline FString WideOf(const std::string& Text)
{
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Text.c_str()));
	return FString(Wide.Get(), Wide.Length());
}

// Through the platform's file access, which places paths in the library's sandbox.
inline std::vector<uint8> ReadFileBytes(IPlatformInterface& Platform, const std::string& Path)
{
	std::unique_ptr<FArchive> Reader = Platform.GetFilesystem().OpenReader(WideOf(Path));
	if (!Reader)
	{
		return {};
	}
	std::vector<uint8> Bytes(static_cast<SIZE_T>(Reader->TotalSize()));
	Reader->Serialize(Bytes.data(), static_cast<int64>(Bytes.size()));
	return Bytes;
}

inline void WriteFileBytes(IPlatformInterface& Platform, const std::string& Path, const std::vector<uint8>& Bytes)
{
	std::unique_ptr<FArchive> Writer = Platform.GetFilesystem().OpenWriter(WideOf(Path));
	ASSERT_TRUE(Writer);
	Writer->Serialize(const_cast<uint8*>(Bytes.data()), static_cast<int64>(Bytes.size()));
	EXPECT_TRUE(Writer->Close());
}

// What a read task does: chunks as they become ready; before the last chunk leaves, the reader is
// stopped and the tag checked. The delivered bytes land in a canary-filled buffer one chunk larger
// than the payload.
struct FReadOutcome
{
	bool bSucceeded = false;
	std::vector<uint8> Delivered;
	bool bCanaryIntact = true;
};

inline FReadOutcome ReadAsATask(FPlayerDataCacheRead& File, int64 Chunk)
{
	FReadOutcome Outcome;
	const int64 Total = File.Header.PayloadSize;
	std::vector<uint8> Buffer(static_cast<SIZE_T>(Total + Chunk), 0xCD);
	int64 Done = 0;
	while (Done < Total)
	{
		const int64 Want = std::min(Chunk, Total - Done);
		if (File.Reader->HasFailed() && File.Reader->GetAvailableBytes() < Want)
		{
			break;
		}
		if (File.Reader->GetAvailableBytes() < Want)
		{
			sched_yield();
			continue;
		}
		if (Done + Want == Total)
		{
			File.Reader->StopAndWait();
			if (!File.Proxy->VerifyFinal())
			{
				break;
			}
		}
		File.Reader->Serialize(Buffer.data() + Done, Want);
		Done += Want;
	}
	if (Total == 0)
	{
		File.Reader->StopAndWait();
		Outcome.bSucceeded = File.Proxy->VerifyFinal();
	}
	else
	{
		Outcome.bSucceeded = Done == Total && !File.Reader->IsError();
	}
	Outcome.Delivered.assign(Buffer.begin(), Buffer.begin() + Done);
	for (SIZE_T Index = static_cast<SIZE_T>(Done); Index < Buffer.size(); ++Index)
	{
		Outcome.bCanaryIntact &= Buffer[Index] == 0xCD;
	}
	return Outcome;
}
} // namespace CacheFileTest

// The player-data cache files of a product user logged in through Connect, on a platform made by
// QNV_Platform_Create with a cache directory and an encryption key, checked against the emulator's
// container codec as the backend would: what the library writes the emulator decodes (tag
// verified) with that user's key, what the emulator encodes for the user reads back, and one made
// for another user fails at the tag with nothing of it handed out.
#include "CacheFileReading.h"
#include "CapturedLogLines.h"
#include "CloudStorage/CacheDirectories.h"
#include "ConnectEmulatorSupport.h"
#include "Misc/Base64.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;
using namespace CacheFileTest;

namespace
{
constexpr const char* AppKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string Base64Of(const std::vector<uint8>& Bytes)
{
	const FString Text = Base64Encode(Bytes.data(), static_cast<int32>(Bytes.size()));
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out += static_cast<char>(Text[Index]);
	}
	return Out;
}

std::vector<uint8> BytesOfBase64(const std::string& Base64)
{
	const FString Text = WideOf(Base64);
	std::vector<uint8> Out(static_cast<SIZE_T>(Base64GetDecodedSize(*Text, Text.Len())));
	EXPECT_TRUE(Base64Decode(*Text, Text.Len(), Out.data(), static_cast<int32>(Out.size()), EBase64Alphabet::Standard));
	return Out;
}

std::vector<uint8> Payload(SIZE_T Size)
{
	std::vector<uint8> Bytes(Size);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Index * 89 + Index / 7) & 0xFF);
	}
	return Bytes;
}

class PlayerContainerEmulator : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CacheRoot = QNVTestTempDirectory() + "/PlayerContainerEmulator";
		GEmulatorCacheDirectory = CacheRoot.c_str();
		Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		const FConnectRecorder Login = LogInProductUser(Running, "storage-" + RunId());
		ASSERT_EQ(Login.Result, QNV_Success);
		User = Login.User;
	}
	void TearDown() override
	{
		StopPlatform(Running);
		GEmulatorCacheDirectory = nullptr;
	}

	std::string PathOf(const std::string& Name) const
	{
		const FString Path = GetPlayerDataStorageCachePath(*Running.Platform, User, WideOf(Name));
		std::string Out;
		for (int32 Index = 0; Index < Path.Len(); ++Index)
		{
			Out += static_cast<char>(Path[Index]);
		}
		return Out;
	}

	std::string Codec(const std::string& Action, const std::string& UserText, const std::vector<uint8>& Bytes)
	{
		return ServiceCall(Running, "containers/" + Action,
			std::string("{\"format\":\"player\",\"key\":\"") + AppKeyHex + "\",\"user\":\"" + UserText + "\",\"base64\":\""
				+ Base64Of(Bytes) + "\"}");
	}

	std::string CacheRoot;
	FEmulatorPlatform Running;
	QNV_ProductUserId User = nullptr;
};
} // namespace

// One platform per process (QNV_Initialize once), so one scenario.
TEST_F(PlayerContainerEmulator, ContainersMatchTheBackendsCodecUnderTheUsersKeyOnly)
{
	// Around the proxy's 1024-byte pieces, and one file of none.
	for (const SIZE_T Size : {SIZE_T(0), SIZE_T(1), SIZE_T(1023), SIZE_T(1024), SIZE_T(1025), SIZE_T(70001)})
	{
		SCOPED_TRACE(Size);
		const std::vector<uint8> Data = Payload(Size);
		const std::string Path = PathOf("slots/written.sav");
		FPlayerDataCacheWrite File;
		ASSERT_EQ(CreateEncryptedFile(*Running.Platform, User, WideOf(Path), File), QNV_Success);
		File.Proxy->Serialize(const_cast<uint8*>(Data.data()), static_cast<int64>(Data.size()));
		File.BytesWritten = static_cast<int64>(Data.size());
		int64 FileSize = 0;
		ASSERT_EQ(CompleteEncryptedFile(*Running.Platform, WideOf(Path), File, 0, FileSize), QNV_Success);
		const std::string Decoded = Codec("decode", UserText(User), ReadFileBytes(*Running.Platform, Path));
		EXPECT_EQ(JsonMember(Decoded, u"base64"), Base64Of(Data)) << Decoded;
		EXPECT_NE(Decoded.find("\"tagVerified\": true"), std::string::npos) << Decoded;

		// The emulator's container for this user, read as a read task does.
		const std::string Encoded = JsonMember(Codec("encode", UserText(User), Data), u"base64");
		WriteFileBytes(*Running.Platform, PathOf("seeded.sav"), BytesOfBase64(Encoded));
		FPlayerDataCacheRead Read;
		ASSERT_EQ(OpenCachedFileForReading(*Running.Platform, User, WideOf(PathOf("seeded.sav")), Read), QNV_Success);
		const FReadOutcome Outcome = ReadAsATask(Read, 4096);
		EXPECT_TRUE(Outcome.bSucceeded);
		EXPECT_EQ(Outcome.Delivered, Data);
	}

	const std::vector<uint8> Data = Payload(9000);
	// The same application key, another product user: the key differs in the id's bytes.
	const std::string Encoded = JsonMember(Codec("encode", "0002ffffeeeeddddccccbbbbaaaa9999", Data), u"base64");
	WriteFileBytes(*Running.Platform, PathOf("other.sav"), BytesOfBase64(Encoded));
	FCapturedLogLines Log;
	FPlayerDataCacheRead Read;
	ASSERT_EQ(OpenCachedFileForReading(*Running.Platform, User, WideOf(PathOf("other.sav")), Read), QNV_Success);
	const FReadOutcome Outcome = ReadAsATask(Read, static_cast<int64>(Data.size()));
	EXPECT_FALSE(Outcome.bSucceeded);
	EXPECT_TRUE(Outcome.Delivered.empty());
	EXPECT_TRUE(Outcome.bCanaryIntact);
	EXPECT_TRUE(Log.Contains("LogQNV: Error: Failed to decrypt final data")) << Log.Text();
}

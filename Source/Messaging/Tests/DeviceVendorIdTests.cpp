// The account connection's device id on Linux: one random UUID per cache directory, kept where only
// its owner may read it.
#include "Linux/DeviceVendorId.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace
{
using namespace Zelk::Farlink;

TEST(DeviceVendorId, OneIdPerCacheDirectoryInAnOwnerOnlyFile)
{
	const char* Tmp = std::getenv("QNV_TEST_TMP");
	const std::filesystem::path Root = std::filesystem::path(Tmp ? Tmp : "/tmp") / "DeviceVendorIdTests";
	// The id persists on disk, so a file left by an interrupted run would be read back instead of
	// created; both directories must start empty.
	std::filesystem::remove_all(Root);
	std::filesystem::create_directories(Root / "a");
	std::filesystem::create_directories(Root / "b");
	const auto Dir = [](const std::filesystem::path& Path) { return FString(reinterpret_cast<const char16_t*>(Path.u16string().c_str())); };

	EXPECT_TRUE(ReadOrCreateDeviceVendorId(FString()).IsEmpty());
	const FString First = ReadOrCreateDeviceVendorId(Dir(Root / "a"));
	// 32 hex digits and 4 hyphens make 36. Stopping here matters, since two empty ids would pass
	// the equality check below.
	ASSERT_EQ(First.Len(), 36);
	EXPECT_EQ(Utf8Of(ReadOrCreateDeviceVendorId(Dir(Root / "a"))), Utf8Of(First));
	EXPECT_NE(Utf8Of(ReadOrCreateDeviceVendorId(Dir(Root / "b"))), Utf8Of(First));
	struct stat Status = {};
	ASSERT_EQ(::stat((Root / "a" / "ZelkConnectDeviceId").c_str(), &Status), 0);
	// The mask drops the file-type bits that st_mode also carries, leaving read and write for the
	// owner alone.
	EXPECT_EQ(Status.st_mode & 0777, 0600u);
	// Root / "missing" was never created above, so the expected answer is an empty id, not an
	// unsaved one.
	EXPECT_TRUE(ReadOrCreateDeviceVendorId(Dir(Root / "missing")).IsEmpty());
	std::filesystem::remove_all(Root);
}
} // namespace

// The Linux secure item store on a private directory of its own: the store's table of outcomes,
// what lands on disk, and the item reader's refusals.
#include "CapturedLogLines.h"
#include "Linux/LinuxSecureItemStore.h"
#include "SecureItemStoreTestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace SecureItemStoreTest;

namespace
{

uint32 ModeOf(const std::string& Path)
{
	struct stat Status;
	return stat(Path.c_str(), &Status) == 0 ? (Status.st_mode & 0777) : 0xFFFFFFFF;
}

// A save that stops between the synced temporary file and its link, as a crash there would.
class FCrashBeforeLinkStore final : public FLinuxSecureItemStore
{
public:
	using FLinuxSecureItemStore::FLinuxSecureItemStore;

protected:
	bool BeforeLink() const override { return false; }
};

class LinuxSecureItemStore : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char* Tmp = std::getenv("QNV_TEST_TMP");
		std::filesystem::create_directories(Tmp ? Tmp : "/tmp");
		std::string Template = std::string(Tmp ? Tmp : "/tmp") + "/secure-items-XXXXXX";
		ASSERT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
		Directory = Root + "/Library/Keychain";
	}
	void TearDown() override
	{
		std::error_code Ignored;
		std::filesystem::remove_all(Root, Ignored);
	}
	std::string ItemPath(const FSecureItemName& Name) const { return Directory + "/" + FLinuxSecureItemStore::ItemFileName(Name); }

	std::string Root;
	std::string Directory;
	const FSecureItemName ProductA{Service, AuthType, "product-a"};
	const FSecureItemName ProductB{Service, AuthType, "product-b"};
};

TEST_F(LinuxSecureItemStore, StoreTable)
{
	FLinuxSecureItemStore Store(Directory);
	std::string Data = "untouched";
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::NotFound);
	EXPECT_EQ(Data, "untouched");
	EXPECT_EQ(Store.Delete(ProductA), ESecureItemStatus::NotFound);

	EXPECT_EQ(Store.Save(ProductA, "first"), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Save(ProductA, "second"), ESecureItemStatus::Duplicate);
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "first");

	// Two products, and two kinds of one product, keep separate items.
	const FSecureItemName OtherKind{"com.zelkgames.sdk.connect.access_token", AuthType + 1, "product-a"};
	EXPECT_EQ(Store.Save(ProductB, "of b"), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Save(OtherKind, "connect"), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "of b");
	EXPECT_EQ(Store.Load(OtherKind, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "connect");

	EXPECT_EQ(Store.Delete(ProductA), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::NotFound);
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Save(ProductA, "third"), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "third");

	// A second store on the same directory reads the same key.
	EXPECT_EQ(FLinuxSecureItemStore(Directory).Load(ProductB, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "of b");
}

TEST_F(LinuxSecureItemStore, ItemsArePrivateAndSealed)
{
	FLinuxSecureItemStore Store(Directory);
	ASSERT_EQ(Store.CheckAvailability(), ESecureItemStatus::Success);
	EXPECT_EQ(ModeOf(Directory), 0700u);
	EXPECT_EQ(ModeOf(Directory + "/key"), 0600u);
	EXPECT_EQ(ReadFile(Directory + "/key").size(), FLinuxSecureItemStore::KeySize);

	const std::string Secret = R"({"accessToken":"refresh-token-value"})";
	ASSERT_EQ(Store.Save(ProductA, Secret), ESecureItemStatus::Success);
	const std::string Path = ItemPath(ProductA);
	EXPECT_EQ(ModeOf(Path), 0600u);
	const std::string Bytes = ReadFile(Path);
	EXPECT_EQ(Bytes.find("refresh-token-value"), std::string::npos);
	EXPECT_EQ(Bytes.find("accessToken"), std::string::npos);
	EXPECT_EQ(Bytes.size(), Secret.size() + FLinuxSecureItemStore::Overhead);
	// The name shows the type and a digest, never the product.
	EXPECT_EQ(Path.find("product-a"), std::string::npos);
	EXPECT_EQ(FLinuxSecureItemStore::ItemFileName(ProductA).rfind(std::to_string(AuthType) + "-", 0), 0u);
	// Only the key and the item: no temporary file is left behind.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Directory), std::filesystem::directory_iterator()), 2);

	// Each save draws a fresh nonce: the same data never seals to the same bytes.
	ASSERT_EQ(Store.Delete(ProductA), ESecureItemStatus::Success);
	ASSERT_EQ(Store.Save(ProductA, Secret), ESecureItemStatus::Success);
	EXPECT_NE(ReadFile(Path), Bytes);
}

TEST_F(LinuxSecureItemStore, CrashBeforeTheLinkKeepsTheOldItem)
{
	FLinuxSecureItemStore Store(Directory);
	ASSERT_EQ(Store.Save(ProductA, "old"), ESecureItemStatus::Success);
	FCrashBeforeLinkStore Crashing(Directory);
	EXPECT_EQ(Crashing.Save(ProductA, "new"), ESecureItemStatus::Duplicate);
	EXPECT_EQ(Crashing.Save(ProductB, "new"), ESecureItemStatus::Failed);
	std::string Data;
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "old");
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::NotFound);
	// The stopped save left only its temporary file, which a later save does not trip over.
	EXPECT_EQ(Store.Save(ProductB, "again"), ESecureItemStatus::Success);
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "again");
}

struct FDamageCase
{
	const char* Name;
	void (*Damage)(std::string& Bytes);
};

TEST_F(LinuxSecureItemStore, DamagedOrForeignItemsAreRefusedWithoutContent)
{
	const FDamageCase Cases[] = {
		{"truncated", [](std::string& Bytes) { Bytes.resize(Bytes.size() - 1); }},
		{"empty", [](std::string& Bytes) { Bytes.clear(); }},
		{"header only", [](std::string& Bytes) { Bytes.resize(17); }},
		{"wrong magic", [](std::string& Bytes) { Bytes[0] ^= 1; }},
		{"wrong version", [](std::string& Bytes) { Bytes[4] = 2; }},
		{"flipped ciphertext bit", [](std::string& Bytes) { Bytes[40] ^= 0x10; }},
		{"flipped tag bit", [](std::string& Bytes) { Bytes.back() ^= 0x01; }},
		{"flipped nonce bit", [](std::string& Bytes) { Bytes[6] ^= 0x80; }},
	};
	FLinuxSecureItemStore Store(Directory);
	const std::string Secret = "secret-document-content";
	ASSERT_EQ(Store.Save(ProductA, Secret), ESecureItemStatus::Success);
	const std::string Good = ReadFile(ItemPath(ProductA));
	for (const FDamageCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::string Bytes = Good;
		Case.Damage(Bytes);
		WriteFile(ItemPath(ProductA), Bytes);
		FCapturedLogLines Log;
		std::string Data = "untouched";
		EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
		EXPECT_EQ(Data, "untouched");
		EXPECT_TRUE(Log.HasLineContaining("Secure item store: load failed")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("secret")) << Log.Text();
	}

	// Another product's item copied over this one, and an item sealed under another key.
	WriteFile(ItemPath(ProductA), Good);
	ASSERT_EQ(Store.Save(ProductB, "of b"), ESecureItemStatus::Success);
	std::filesystem::copy_file(ItemPath(ProductA), ItemPath(ProductB), std::filesystem::copy_options::overwrite_existing);
	std::string Data;
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Failed);
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
	std::string Key = ReadFile(Directory + "/key");
	Key[0] ^= 1;
	WriteFile(Directory + "/key", Key);
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
	// A key file of the wrong size makes the store unavailable rather than replaced.
	WriteFile(Directory + "/key", "short");
	EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Failed);
	EXPECT_EQ(ReadFile(Directory + "/key"), "short");
}

TEST_F(LinuxSecureItemStore, UnusableDirectoryIsUnavailable)
{
	EXPECT_EQ(FLinuxSecureItemStore("relative/dir").CheckAvailability(), ESecureItemStatus::Failed);
	WriteFile(Root + "/file", "x");
	FLinuxSecureItemStore Store(Root + "/file/Keychain");
	EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Failed);
	EXPECT_EQ(Store.Save(ProductA, "data"), ESecureItemStatus::Failed);
	std::string Data;
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
}
} // namespace

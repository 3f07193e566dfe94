// The secure item store when the files around it are hostile: a key, an item or the directory that
// is junk, unreadable, of the wrong kind or a link, and writes the disk refuses. Each row must end
// in a clear failure, never a crash or a hang, and must leave the saved login where it was.
#include "CapturedLogLines.h"
#include "Linux/LinuxSecureItemStore.h"
#include "SecureItemStoreTestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SecureItemStoreTest;

namespace
{
const FSecureItemName ProductA{Service, AuthType, "product-a"};
const FSecureItemName ProductB{Service, AuthType, "product-b"};

// A few MiB of junk: far past any item or key the store would read.
std::string Junk()
{
	return std::string(3 * 1024 * 1024, '\x5A');
}

// Whatever sits at Path goes, link or directory alike, without following links.
void RemoveEntry(const std::string& Path)
{
	std::error_code Ignored;
	chmod(Path.c_str(), 0700);
	std::filesystem::remove_all(Path, Ignored);
}

// False when the process reads a file of mode 000 anyway (root, or a capability that bypasses
// modes): there the rows that rely on modes prove nothing.
bool ModesBind(const std::string& Scratch)
{
	WriteFile(Scratch, "x");
	chmod(Scratch.c_str(), 0);
	const int Descriptor = open(Scratch.c_str(), O_RDONLY | O_CLOEXEC);
	if (Descriptor >= 0)
	{
		close(Descriptor);
	}
	unlink(Scratch.c_str());
	return Descriptor < 0;
}

bool ModeRow(bool bNeedsModes, bool bModesBind, const char* Name)
{
	if (bNeedsModes && !bModesBind)
	{
		std::printf("[  SKIPPED ] row \"%s\": file modes do not bind this process\n", Name);
		return false;
	}
	return true;
}

// The process may write files of at most Limit bytes while this lives; a longer write fails
// with EFBIG, as a full disk refuses one.
class FScopedFileSizeLimit
{
public:
	explicit FScopedFileSizeLimit(rlim_t Limit)
	{
		OldHandler = std::signal(SIGXFSZ, SIG_IGN);
		getrlimit(RLIMIT_FSIZE, &Old);
		struct rlimit Tight = Old;
		Tight.rlim_cur = Limit;
		bSet = setrlimit(RLIMIT_FSIZE, &Tight) == 0;
	}
	~FScopedFileSizeLimit()
	{
		setrlimit(RLIMIT_FSIZE, &Old);
		std::signal(SIGXFSZ, OldHandler);
	}
	bool IsSet() const { return bSet; }

private:
	struct rlimit Old;
	void (*OldHandler)(int) = SIG_DFL;
	bool bSet = false;
};

class LinuxSecureItemStoreFileStates : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char* Tmp = std::getenv("QNV_TEST_TMP");
		std::filesystem::create_directories(Tmp ? Tmp : "/tmp");
		std::string Template = std::string(Tmp ? Tmp : "/tmp") + "/secure-item-states-XXXXXX";
		ASSERT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
		bModesBind = ModesBind(Root + "/mode-probe");
	}
	void TearDown() override
	{
		// Rows leave directories of mode 000 or 555 behind them on a failure.
		std::error_code Ignored;
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root, Ignored))
		{
			if (!Entry.is_symlink())
			{
				chmod(Entry.path().c_str(), 0700);
			}
		}
		std::filesystem::remove_all(Root, Ignored);
	}
	// A fresh directory for one row, holding the store at "<row>/Keychain".
	std::string RowDirectory(const char* Row)
	{
		const std::string Path = Root + "/" + Row;
		std::filesystem::create_directories(Path);
		return Path;
	}
	static std::string ItemPath(const std::string& Directory, const FSecureItemName& Name)
	{
		return Directory + "/" + FLinuxSecureItemStore::ItemFileName(Name);
	}

	std::string Root;
	bool bModesBind = true;
};

struct FKeyStateCase
{
	const char* Name;
	bool bNeedsModes;
	// Puts the hostile state at KeyPath; Outside is a directory beside the store.
	void (*Make)(const std::string& KeyPath, const std::string& Outside, const std::string& GoodKey);
};

// The key is what opens the saved login: a key file of the right kind that the store cannot use (a
// damaged one, or a directory in its place) makes it unavailable, and is never replaced by a fresh
// key, which would orphan every item for good.
TEST_F(LinuxSecureItemStoreFileStates, UnusableKeyFileKeepsTheItems)
{
	const FKeyStateCase Cases[] = {
		{"empty", false, [](const std::string& Path, const std::string&, const std::string&) { WriteFile(Path, ""); }},
		{"truncated", false, [](const std::string& Path, const std::string&, const std::string& Good) { WriteFile(Path, Good.substr(0, 13)); }},
		{"oversized junk", false, [](const std::string& Path, const std::string&, const std::string&) { WriteFile(Path, Junk()); }},
		{"a directory", false, [](const std::string& Path, const std::string&, const std::string&)
			{
				unlink(Path.c_str());
				mkdir(Path.c_str(), 0700);
			}},
	};
	for (const FKeyStateCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (!ModeRow(Case.bNeedsModes, bModesBind, Case.Name))
		{
			continue;
		}
		const std::string Row = RowDirectory(Case.Name);
		const std::string Directory = Row + "/Keychain";
		const std::string Outside = Row + "/outside";
		std::filesystem::create_directories(Outside);
		FLinuxSecureItemStore Store(Directory);
		ASSERT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Success);
		const std::string KeyPath = Directory + "/key";
		const std::string GoodKey = ReadFile(KeyPath);
		const std::string Item = ReadFile(ItemPath(Directory, ProductA));
		Case.Make(KeyPath, Outside, GoodKey);

		FCapturedLogLines Log;
		std::string Data = "untouched";
		EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Failed);
		EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
		EXPECT_EQ(Data, "untouched");
		EXPECT_EQ(Store.Save(ProductB, "other"), ESecureItemStatus::Failed);
		EXPECT_TRUE(Log.HasLineContaining("Secure item store: load failed: no key")) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("Secure item store: save failed")) << Log.Text();
		EXPECT_FALSE(std::filesystem::exists(ItemPath(Directory, ProductB)));

		// The item is as it was: with its key back, the login loads again.
		EXPECT_EQ(ReadFile(ItemPath(Directory, ProductA)), Item);
		RemoveEntry(KeyPath);
		WriteFile(KeyPath, GoodKey);
		chmod(KeyPath.c_str(), 0600);
		EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
		EXPECT_EQ(Data, "saved login");
	}
}

// A key entry that is not a regular file of mode 0600 owned by this user may have been read or
// planted by someone else: items sealed with it could be read or forged. It is refused and replaced
// by a fresh private key (with a warning); what it sealed no longer opens, and nothing outside the
// store is touched.
TEST_F(LinuxSecureItemStoreFileStates, KeyThatIsNotPrivateIsReplacedByAFreshOne)
{
	const FKeyStateCase Cases[] = {
		{"readable by the group and others", false, [](const std::string& Path, const std::string&, const std::string&)
			{ chmod(Path.c_str(), 0644); }},
		{"writable by the group", false, [](const std::string& Path, const std::string&, const std::string&) { chmod(Path.c_str(), 0620); }},
		{"read-only to its owner", false, [](const std::string& Path, const std::string&, const std::string&) { chmod(Path.c_str(), 0400); }},
		{"set-user-id", false, [](const std::string& Path, const std::string&, const std::string&) { chmod(Path.c_str(), 04600); }},
		{"unreadable", false, [](const std::string& Path, const std::string&, const std::string&) { chmod(Path.c_str(), 0); }},
		{"a dangling link", false, [](const std::string& Path, const std::string& Outside, const std::string&)
			{
				unlink(Path.c_str());
				ASSERT_EQ(symlink((Outside + "/missing").c_str(), Path.c_str()), 0);
			}},
		{"a link to the good key outside", false, [](const std::string& Path, const std::string& Outside, const std::string& Good)
			{
				unlink(Path.c_str());
				WriteFile(Outside + "/key", Good);
				chmod((Outside + "/key").c_str(), 0600);
				ASSERT_EQ(symlink((Outside + "/key").c_str(), Path.c_str()), 0);
			}},
		{"a named pipe", false, [](const std::string& Path, const std::string&, const std::string&)
			{
				unlink(Path.c_str());
				ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
			}},
	};
	for (const FKeyStateCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Row = RowDirectory(Case.Name);
		const std::string Directory = Row + "/Keychain";
		const std::string Outside = Row + "/outside";
		std::filesystem::create_directories(Outside);
		FLinuxSecureItemStore Store(Directory);
		ASSERT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Success);
		const std::string KeyPath = Directory + "/key";
		const std::string GoodKey = ReadFile(KeyPath);
		Case.Make(KeyPath, Outside, GoodKey);

		FCapturedLogLines Log;
		EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Success);
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: Secure item store: the key is not a regular file of mode 0600 owned by this user: "
								 "replaced by a new key"))
			<< Log.Text();
		struct stat Status;
		ASSERT_EQ(lstat(KeyPath.c_str(), &Status), 0);
		EXPECT_TRUE(S_ISREG(Status.st_mode));
		EXPECT_EQ(Status.st_mode & 07777, 0600u);
		EXPECT_EQ(Status.st_uid, geteuid());
		const std::string FreshKey = ReadFile(KeyPath);
		EXPECT_EQ(FreshKey.size(), FLinuxSecureItemStore::KeySize);
		EXPECT_NE(FreshKey, GoodKey);

		// The old item was sealed with the refused key; new items use the fresh one.
		std::string Data = "untouched";
		EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
		EXPECT_EQ(Data, "untouched");
		EXPECT_EQ(Store.Save(ProductB, "other"), ESecureItemStatus::Success);
		EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Success);
		EXPECT_EQ(Data, "other");
		// Once is enough: the fresh key is kept.
		EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Success);
		EXPECT_EQ(ReadFile(KeyPath), FreshKey);
		if (std::filesystem::exists(Outside + "/key"))
		{
			EXPECT_EQ(ReadFile(Outside + "/key"), GoodKey);
		}
	}
}

struct FItemStateCase
{
	const char* Name;
	bool bNeedsModes;
	// Puts the hostile state at ItemPath, which holds a good item; Outside is beside the store.
	void (*Make)(const std::string& ItemPath, const std::string& Outside);
	ESecureItemStatus DeleteResult;
};

// An item path holding something else: the load fails with a reason, a save never writes through
// it, a delete removes only the entry itself (never a link's target), and other items are untouched.
TEST_F(LinuxSecureItemStoreFileStates, HostileItemEntryIsRefusedAndContained)
{
	const FItemStateCase Cases[] = {
		{"oversized junk", false, [](const std::string& Path, const std::string&) { WriteFile(Path, Junk()); }, ESecureItemStatus::Success},
		{"unreadable", true, [](const std::string& Path, const std::string&) { chmod(Path.c_str(), 0); }, ESecureItemStatus::Success},
		{"a directory", false, [](const std::string& Path, const std::string&)
			{
				unlink(Path.c_str());
				mkdir(Path.c_str(), 0700);
			},
			ESecureItemStatus::Failed},
		{"a dangling link", false, [](const std::string& Path, const std::string& Outside)
			{
				unlink(Path.c_str());
				ASSERT_EQ(symlink((Outside + "/missing").c_str(), Path.c_str()), 0);
			},
			ESecureItemStatus::Success},
		{"a link to the good item outside", false, [](const std::string& Path, const std::string& Outside)
			{
				ASSERT_EQ(rename(Path.c_str(), (Outside + "/item").c_str()), 0);
				ASSERT_EQ(symlink((Outside + "/item").c_str(), Path.c_str()), 0);
			},
			ESecureItemStatus::Success},
		// A pipe never answers an open for reading until a writer comes: the load must not wait.
		{"a named pipe", false, [](const std::string& Path, const std::string&)
			{
				unlink(Path.c_str());
				ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
			},
			ESecureItemStatus::Success},
	};
	for (const FItemStateCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (!ModeRow(Case.bNeedsModes, bModesBind, Case.Name))
		{
			continue;
		}
		const std::string Row = RowDirectory(Case.Name);
		const std::string Directory = Row + "/Keychain";
		const std::string Outside = Row + "/outside";
		std::filesystem::create_directories(Outside);
		FLinuxSecureItemStore Store(Directory);
		ASSERT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Success);
		ASSERT_EQ(Store.Save(ProductB, "of b"), ESecureItemStatus::Success);
		const std::string Path = ItemPath(Directory, ProductA);
		const std::string Good = ReadFile(Path);
		Case.Make(Path, Outside);

		FCapturedLogLines Log;
		std::string Data = "untouched";
		EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
		EXPECT_EQ(Data, "untouched");
		EXPECT_TRUE(Log.HasLineContaining("Secure item store: load failed: the item cannot be read")) << Log.Text();
		EXPECT_EQ(Store.Save(ProductA, "new login"), ESecureItemStatus::Duplicate);
		EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::Success);
		EXPECT_EQ(Data, "of b");

		EXPECT_EQ(Store.Delete(ProductA), Case.DeleteResult);
		if (Case.DeleteResult == ESecureItemStatus::Success)
		{
			EXPECT_EQ(Store.Save(ProductA, "new login"), ESecureItemStatus::Success);
			EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
			EXPECT_EQ(Data, "new login");
		}
		else
		{
			EXPECT_TRUE(Log.HasLineContaining("Secure item store: delete failed: the item cannot be removed")) << Log.Text();
		}
		// Nothing was written or removed through a link: the file outside keeps the good item.
		if (std::filesystem::exists(Outside + "/item"))
		{
			EXPECT_EQ(ReadFile(Outside + "/item"), Good);
		}
		EXPECT_FALSE(std::filesystem::exists(Outside + "/missing"));
	}
}

struct FDirectoryStateCase
{
	const char* Name;
	bool bNeedsModes;
	// Puts the hostile state at Directory (missing so far); Outside is beside it.
	void (*Make)(const std::string& Directory, const std::string& Outside);
	ESecureItemStatus Availability;
	// The mode the directory ends with when the store took it.
	uint32 ModeAfter;
};

// The store's directory must be a real directory of this user; it makes a missing one, takes back
// an existing one it owns as private, and refuses anything else without writing through it.
TEST_F(LinuxSecureItemStoreFileStates, DirectoryStatesDecideAvailability)
{
	const FDirectoryStateCase Cases[] = {
		{"missing", false, [](const std::string&, const std::string&) {}, ESecureItemStatus::Success, 0700},
		{"a file", false, [](const std::string& Directory, const std::string&) { WriteFile(Directory, "x"); }, ESecureItemStatus::Failed, 0},
		{"a link to a directory outside", false, [](const std::string& Directory, const std::string& Outside)
			{ ASSERT_EQ(symlink(Outside.c_str(), Directory.c_str()), 0); },
			ESecureItemStatus::Failed, 0},
		{"a dangling link", false, [](const std::string& Directory, const std::string& Outside)
			{ ASSERT_EQ(symlink((Outside + "/missing").c_str(), Directory.c_str()), 0); },
			ESecureItemStatus::Failed, 0},
		{"read-only", false, [](const std::string& Directory, const std::string&) { mkdir(Directory.c_str(), 0555); },
			ESecureItemStatus::Success, 0700},
		{"missing under a read-only parent", true, [](const std::string& Directory, const std::string&)
			{ chmod(std::filesystem::path(Directory).parent_path().c_str(), 0555); },
			ESecureItemStatus::Failed, 0},
	};
	for (const FDirectoryStateCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (!ModeRow(Case.bNeedsModes, bModesBind, Case.Name))
		{
			continue;
		}
		const std::string Row = RowDirectory(Case.Name);
		const std::string Outside = Row + "/outside";
		std::filesystem::create_directories(Outside);
		std::filesystem::create_directories(Row + "/Library");
		const std::string Directory = Row + "/Library/Keychain";
		Case.Make(Directory, Outside);

		FLinuxSecureItemStore Store(Directory);
		EXPECT_EQ(Store.CheckAvailability(), Case.Availability);
		std::string Data = "untouched";
		if (Case.Availability == ESecureItemStatus::Success)
		{
			struct stat Status;
			ASSERT_EQ(lstat(Directory.c_str(), &Status), 0);
			EXPECT_EQ(Status.st_mode & 0777, Case.ModeAfter);
			EXPECT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Success);
			EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
			EXPECT_EQ(Data, "saved login");
		}
		else
		{
			EXPECT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Failed);
			EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Failed);
			EXPECT_EQ(Data, "untouched");
		}
		chmod((Row + "/Library").c_str(), 0700);
		// A refused directory got nothing, neither through a link nor at the link's target.
		EXPECT_TRUE(std::filesystem::is_empty(Outside));
		EXPECT_FALSE(std::filesystem::exists(Outside + "/missing"));
	}
}

// A save or a first key that the disk refuses part-way fails, leaves no temporary file, and leaves
// every earlier item loadable; once the disk takes writes again, the same calls succeed.
TEST_F(LinuxSecureItemStoreFileStates, RefusedWriteFailsAndLosesNothing)
{
	const std::string Directory = RowDirectory("refused") + "/Keychain";
	FLinuxSecureItemStore Store(Directory);
	{
		FScopedFileSizeLimit Limit(FLinuxSecureItemStore::KeySize / 2);
		ASSERT_TRUE(Limit.IsSet());
		EXPECT_EQ(Store.CheckAvailability(), ESecureItemStatus::Failed);
	}
	EXPECT_TRUE(std::filesystem::is_empty(Directory));

	ASSERT_EQ(Store.Save(ProductA, "saved login"), ESecureItemStatus::Success);
	{
		FCapturedLogLines Log;
		FScopedFileSizeLimit Limit(FLinuxSecureItemStore::Overhead);
		ASSERT_TRUE(Limit.IsSet());
		EXPECT_EQ(Store.Save(ProductB, "a login longer than the disk takes"), ESecureItemStatus::Failed);
		EXPECT_TRUE(Log.HasLineContaining("Secure item store: save failed: the item cannot be written")) << Log.Text();
	}
	// Only the key and the earlier item: the refused temporary file is gone.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Directory), std::filesystem::directory_iterator()), 2);
	std::string Data;
	EXPECT_EQ(Store.Load(ProductA, Data), ESecureItemStatus::Success);
	EXPECT_EQ(Data, "saved login");
	EXPECT_EQ(Store.Load(ProductB, Data), ESecureItemStatus::NotFound);
	EXPECT_EQ(Store.Save(ProductB, "a login longer than the disk takes"), ESecureItemStatus::Success);
}
} // namespace

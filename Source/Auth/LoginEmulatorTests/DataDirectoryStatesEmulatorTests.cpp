// The library's files on a player's machine in the states a machine can be in: directories that
// are read-only, unsearchable or missing their parent, a file where a directory belongs and the
// other way round, links (to the player's files, dangling, looping), empty, truncated, exposed or
// huge files, a key from another run, a full disk. Each row prepares the data directory, then a
// process of its own runs the library through the C interface: a persistent login, a fresh login
// that asks to be kept, QNV_Auth_DeletePersistentAuth, the platform's release and the shutdown.
// What must hold in every state: the calls answer, a login that cannot use its store says so, no
// secret reaches a file others can read or a place a link points at, the player's own files stay
// as they were, and no log line shows a token.
#include "JsonKeychainTokenStore.h"
#include "LoginEmulatorSupport.h"
#include "PersistentAuthSupport.h"


#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/capability.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <unistd.h>

using namespace LoginEmulatorSupport;
using namespace Zelk::Farlink;

namespace
{
namespace fs = std::filesystem;

// What a previous run kept; no log line and no readable file may show it.
const std::string PreviousToken = "refresh-previous-run-token";
const std::string PlayerNotes = "the player's own notes\n";

std::string ReadBytes(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const std::string& Bytes, mode_t Mode = 0600)
{
	{
		std::ofstream File(Path, std::ios::binary | std::ios::trunc);
		File << Bytes;
	}
	ASSERT_EQ(chmod(Path.c_str(), Mode), 0) << Path;
}

// A file of Size bytes that holds no block.
void WriteSparse(const std::string& Path, off_t Size)
{
	const int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	ASSERT_GE(Descriptor, 0) << Path;
	EXPECT_EQ(ftruncate(Descriptor, Size), 0);
	close(Descriptor);
}

// Everything under a directory, links not followed: the mode and type of each entry and the bytes
// of each small regular file. Directories the test's process cannot read are left out.
struct FEntry
{
	mode_t Mode = 0;
	std::string Bytes;
	bool bBytesRead = false;
	std::string LinkTarget;
};
using FSnapshot = std::map<std::string, FEntry>;

FSnapshot Snapshot(const std::string& Root)
{
	FSnapshot Result;
	std::error_code Error;
	fs::recursive_directory_iterator It(Root, fs::directory_options::skip_permission_denied, Error);
	for (; !Error && It != fs::recursive_directory_iterator(); It.increment(Error))
	{
		const std::string Path = It->path().string();
		struct stat Status;
		if (lstat(Path.c_str(), &Status) != 0)
		{
			continue;
		}
		FEntry Entry;
		Entry.Mode = Status.st_mode;
		if (S_ISREG(Status.st_mode) && Status.st_size <= 1 << 20)
		{
			Entry.Bytes = ReadBytes(Path);
			Entry.bBytesRead = true;
		}
		if (S_ISLNK(Status.st_mode))
		{
			char Target[PATH_MAX];
			const ssize_t Length = readlink(Path.c_str(), Target, sizeof(Target));
			Entry.LinkTarget.assign(Target, Length > 0 ? static_cast<size_t>(Length) : 0);
		}
		Result[Path] = Entry;
	}
	return Result;
}

// Gives every directory under Root back its owner's rights, so that the test can look and clean up.
void RestoreOwnerRights(const std::string& Root)
{
	struct stat Status;
	if (lstat(Root.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode))
	{
		return;
	}
	chmod(Root.c_str(), (Status.st_mode & 07777) | 0700);
	std::error_code Error;
	for (fs::directory_iterator It(Root, Error); !Error && It != fs::directory_iterator(); It.increment(Error))
	{
		RestoreOwnerRights(It->path().string());
	}
}

// The data directory of one row: Root holds it (Home, what XDG_DATA_HOME names) and the player's
// own files (Player), which the library has no business touching. The test's process prepares it;
// the scenario's process inherits it through XDG_DATA_HOME.
struct FDataHome
{
	explicit FDataHome(const std::string& HomeBelowRoot = "data")
	{
		const char* Tmp = std::getenv("QNV_TEST_TMP");
		const std::string Base = std::string(Tmp ? Tmp : "/tmp") + "/login-data-states-";
		const char* Current = std::getenv("XDG_DATA_HOME");
		bInScenario = Current && std::string(Current).rfind(Base, 0) == 0;
		Root = Base + std::to_string(getpid());
		if (bInScenario)
		{
			const std::string Inherited = Current;
			Root = Inherited.substr(0, Inherited.find('/', Base.size()));
			Home = Inherited;
		}
		else
		{
			Clean();
			fs::create_directories(Root + "/player/folder");
			chmod(Root.c_str(), 0700);
			Home = Root + "/" + HomeBelowRoot;
			WriteBytes(Player("notes.txt"), PlayerNotes, 0644);
		}
		setenv("XDG_DATA_HOME", Home.c_str(), 1);
	}
	~FDataHome()
	{
		if (!bInScenario)
		{
			Clean();
		}
		unsetenv("XDG_DATA_HOME");
	}
	void Clean()
	{
		RestoreOwnerRights(Root);
		std::error_code Ignored;
		fs::remove_all(Root, Ignored);
	}

	std::string Player(const std::string& Name = std::string()) const { return Root + "/player" + (Name.empty() ? "" : "/" + Name); }
	std::string Sandbox() const { return Home + "/qnvsdk"; }
	std::string Keychain() const { return Sandbox() + "/Library/Keychain"; }
	std::string Key() const { return Keychain() + "/key"; }
	std::string UserDefaults() const { return Sandbox() + "/UserDefaults"; }

	// The sandbox as a run leaves it, with Token kept by a persistent login.
	void KeepToken(const std::string& Token = PreviousToken) const
	{
		fs::create_directories(Sandbox() + "/Library/Caches");
		FJsonKeychainTokenStore Store;
		Store.Account = FString(u"product-1");
		ASSERT_EQ(Store.Save(EKeychainTokenKind::Auth, FStringOf(Token)), QNV_Success);
	}
	// The kept item's file ("" when there is none).
	std::string Item() const
	{
		std::error_code Error;
		for (fs::directory_iterator It(Keychain(), Error); !Error && It != fs::directory_iterator(); It.increment(Error))
		{
			const std::string Name = It->path().filename().string();
			if (Name != "key" && Name[0] != '.')
			{
				return It->path().string();
			}
		}
		return std::string();
	}

	std::string Root;
	std::string Home;
	bool bInScenario = false;
};

// The capabilities that let a process read, search and write whatever the permission bits say,
// dropped from the calling thread's effective set, which the threads it starts later inherit (a
// process running as root, as CI does, then meets the bits like any owner); whether that worked.
bool DropFileAccessOverride()
{
	__user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct Data[2] = {};
	if (syscall(SYS_capget, &Header, Data) != 0)
	{
		return false;
	}
	for (const int Capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
	{
		Data[Capability / 32].effective &= ~(1u << (Capability % 32));
	}
	return syscall(SYS_capset, &Header, Data) == 0;
}

// Whether a process that dropped the override is refused an unsearchable directory; done in a
// child of its own, so that the test's process keeps its rights for the clean-up.
bool ModesAreEnforced(const std::string& Scratch)
{
	const std::string Probe = Scratch + "/mode-probe";
	mkdir(Probe.c_str(), 0000);
	chmod(Probe.c_str(), 0000);
	const pid_t Child = fork();
	if (Child == 0)
	{
		// Not access(): for a real user id of root it checks with every permitted capability.
		const bool bRefused = DropFileAccessOverride() && open(Probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0 && errno == EACCES;
		_exit(bRefused ? 0 : 1);
	}
	int Status = 0;
	const bool bEnforced = Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
	rmdir(Probe.c_str());
	return bEnforced;
}

// What one row expects of the run.
struct FRunExpectation
{
	// The persistent login's final result; QNV_Success sends the kept token to the emulator.
	QNV_EResult PersistentLogin = QNV_InvalidAuth;
	// Whether the fresh login's token is kept for the next run.
	bool bFreshLoginKept = true;
	// QNV_Auth_DeletePersistentAuth's final result.
	QNV_EResult Delete = QNV_Success;
	// A log line that says what went wrong (a part of it); none when empty.
	std::string Warning;
	// Drop the override of the permission bits first (rows whose state is a mode).
	bool bEnforceModes = false;
};

// The run of one row, in the scenario's process.
void RunLibrary(const FRunExpectation& Expected)
{
	if (Expected.bEnforceModes)
	{
		ASSERT_TRUE(DropFileAccessOverride());
	}
	FCapturedLogLines Log;
	FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
	ASSERT_NE(Running.Handle, nullptr);
	const std::string Account = "5a5a5a5a5a5a5a5a" + RunId();
	FLoginRecorder Recorder;
	if (Expected.PersistentLogin == QNV_Success)
	{
		Script(Running, "POST", TokenPath,
			"[" + GrantAnswer(MintToken(Running, Account), Account, 3600, "", IsoTime(std::time(nullptr) + 3600), "", OfflineScope) + "]");
	}
	ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_PersistentAuth, nullptr, nullptr)));
	EXPECT_EQ(Recorder.LoginResult, Expected.PersistentLogin);
	if (Recorder.LoginResult == QNV_Success)
	{
		EXPECT_EQ(RequestsTo(Running, TokenPath).at(0).Body.find("refresh_token=" + PreviousToken) != std::string::npos, true);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));
	}

	Script(Running, "POST", TokenPath,
		"[" + GrantAnswer(MintToken(Running, Account), Account, 3600, "", IsoTime(std::time(nullptr) + 3600), "", OfflineScope) + "]");
	ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "player@example.invalid", "pw")));
	EXPECT_EQ(Recorder.LoginResult, QNV_Success);
	// The library's own lines; the test's reads of the store below write theirs.
	const std::vector<std::string> LibraryLines = Log.Lines();
	const auto HasLine = [&LibraryLines](const std::string& Part) {
		for (const std::string& Line : LibraryLines)
		{
			if (Line.find(Part) != std::string::npos)
			{
				return true;
			}
		}
		return false;
	};
	if (!Expected.Warning.empty())
	{
		EXPECT_TRUE(HasLine(Expected.Warning)) << "no line holds \"" << Expected.Warning << "\" in:\n" << Log.Text();
	}
	if (!Expected.bFreshLoginKept)
	{
		EXPECT_TRUE(HasLine("Failed to save persistent auth credentials")) << Log.Text();
	}
	std::string Stored;
	const QNV_EResult Loaded = StoredToken(Stored);
	EXPECT_EQ(Loaded == QNV_Success && Stored == "refresh-" + Account, Expected.bFreshLoginKept) << "load " << Loaded;

	std::vector<QNV_EResult> Results;
	const QNV_Auth_DeletePersistentAuthOptions Options{QNV_AUTH_DELETEPERSISTENTAUTH_API_LATEST, nullptr};
	QNV_Auth_DeletePersistentAuth(AuthOf(Running), &Options, &Results, &OnDeleted);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }));
	EXPECT_EQ(Results.back(), Expected.Delete);
	if (Expected.Delete == QNV_Success)
	{
		EXPECT_NE(StoredToken(Stored), QNV_Success);
	}
	StopPlatform(Running);

	for (const std::string& Line : Log.Lines())
	{
		EXPECT_EQ(Line.find("refresh-"), std::string::npos) << Line;
	}
}

// What holds after every run, whatever the state: the player's files are as they were, every file
// or directory the run made or changed is its owner's alone, and no file shows a token.
void ExpectNothingExposedOrLost(const FSnapshot& Before, const FSnapshot& After, const std::string& PlayerRoot)
{
	for (const auto& [Path, Entry] : Before)
	{
		if (Path.rfind(PlayerRoot, 0) != 0)
		{
			continue;
		}
		const auto Found = After.find(Path);
		ASSERT_NE(Found, After.end()) << "the player's " << Path << " is gone";
		EXPECT_EQ(Found->second.Mode, Entry.Mode) << Path;
		EXPECT_EQ(Found->second.Bytes, Entry.Bytes) << Path;
		EXPECT_EQ(Found->second.LinkTarget, Entry.LinkTarget) << Path;
	}
	for (const auto& [Path, Entry] : After)
	{
		const auto Found = Before.find(Path);
		const bool bChanged = Found == Before.end() || Found->second.Bytes != Entry.Bytes || Found->second.Mode != Entry.Mode;
		if (bChanged && !S_ISLNK(Entry.Mode))
		{
			EXPECT_EQ(Entry.Mode & 077, 0u) << Path << " was written readable by others (mode " << std::oct << (Entry.Mode & 0777) << ")";
		}
		EXPECT_EQ(Entry.Bytes.find("refresh-"), std::string::npos) << Path << " shows a token";
	}
}

struct FStateCase
{
	const char* Name;
	// Makes the state in the data directory (the test's process); Home.Root/player holds the
	// player's files.
	std::function<void(const FDataHome&)> Prepare;
	FRunExpectation Expected;
	// What else must hold once the run ended; nothing when empty.
	std::function<void(const FDataHome&)> Check = {};
};

std::ostream& operator<<(std::ostream& Stream, const FStateCase& Case)
{
	return Stream << Case.Name;
}

constexpr QNV_EResult Unusable = QNV_UnexpectedError;

constexpr const char* NoDirectory = "no usable key: the directory cannot be made, or is not a private directory of this user";
constexpr const char* NoKeyFile = "no usable key: the key is not a readable regular file of its own";
constexpr const char* WrongKeySize = "no usable key: the key file has a wrong size";
constexpr const char* KeyNotPrivate = "the key is not a regular file of mode 0600 owned by this user: replaced by a new key";

FRunExpectation StoreUnusable(const char* Warning = NoDirectory, bool bEnforceModes = false)
{
	FRunExpectation Expected;
	Expected.PersistentLogin = Unusable;
	Expected.bFreshLoginKept = false;
	Expected.Delete = Unusable;
	Expected.Warning = Warning;
	Expected.bEnforceModes = bEnforceModes;
	return Expected;
}

// A kept token the run cannot use: the persistent login fails, the fresh login replaces it.
FRunExpectation ItemUnusable(const char* Warning)
{
	FRunExpectation Expected;
	Expected.PersistentLogin = Unusable;
	Expected.Warning = Warning;
	return Expected;
}

FRunExpectation NothingKept()
{
	return FRunExpectation();
}

FRunExpectation PreviousTokenUsed()
{
	FRunExpectation Expected;
	Expected.PersistentLogin = QNV_Success;
	return Expected;
}

FRunExpectation Enforced(FRunExpectation Expected)
{
	Expected.bEnforceModes = true;
	return Expected;
}

void ExpectMode(const std::string& Path, mode_t Mode)
{
	struct stat Status;
	ASSERT_EQ(lstat(Path.c_str(), &Status), 0) << Path;
	EXPECT_EQ(Status.st_mode & 07777, Mode) << Path;
}

void ExpectLinkTo(const std::string& Path, const std::string& Target)
{
	std::error_code Error;
	EXPECT_EQ(fs::read_symlink(Path, Error).string(), Target) << Path;
}

// A key that was not private was replaced: a fresh key, a regular file of mode 0600, stands there.
void ExpectFreshPrivateKey(const FDataHome& Home)
{
	struct stat Status;
	ASSERT_EQ(lstat(Home.Key().c_str(), &Status), 0);
	EXPECT_TRUE(S_ISREG(Status.st_mode));
	EXPECT_EQ(Status.st_mode & 07777, 0600u);
	EXPECT_EQ(Status.st_size, 32);
}

const std::vector<FStateCase>& StateCases()
{
	static const std::vector<FStateCase> Cases = {
		// Directories.
		{"DataHomeMissing", [](const FDataHome&) {}, NothingKept(),
			[](const FDataHome& Home) {
				ExpectMode(Home.Home, 0700);
				ExpectMode(Home.Keychain(), 0700);
			}},
		{"DataHomeParentIsAFile", [](const FDataHome& Home) { WriteBytes(Home.Root + "/file", PlayerNotes, 0600); },
			StoreUnusable(), [](const FDataHome& Home) { EXPECT_EQ(ReadBytes(Home.Root + "/file"), PlayerNotes); }},
		{"DataHomeReadOnly", [](const FDataHome& Home) { fs::create_directory(Home.Home); chmod(Home.Home.c_str(), 0500); },
			StoreUnusable(NoDirectory, true)},
		{"DataHomeNotSearchable", [](const FDataHome& Home) { fs::create_directory(Home.Home); chmod(Home.Home.c_str(), 0000); },
			StoreUnusable(NoDirectory, true)},
		{"SandboxReadOnly",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				chmod(Home.Sandbox().c_str(), 0500);
			},
			StoreUnusable(NoDirectory, true)},
		{"SandboxNotSearchable",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Sandbox().c_str(), 0000);
			},
			StoreUnusable(NoDirectory, true)},
		{"KeychainReadOnly",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Keychain().c_str(), 0500);
			},
			Enforced(PreviousTokenUsed()), [](const FDataHome& Home) { ExpectMode(Home.Keychain(), 0700); }},
		{"KeychainNotSearchable",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Keychain().c_str(), 0000);
			},
			Enforced(PreviousTokenUsed()), [](const FDataHome& Home) { ExpectMode(Home.Keychain(), 0700); }},
		{"KeychainParentIsAFile",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				WriteBytes(Home.Sandbox() + "/Library", "not a directory", 0600);
			},
			StoreUnusable()},

		// A file where a directory belongs, a directory where a file belongs.
		{"KeychainIsAFile",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox() + "/Library");
				WriteBytes(Home.Keychain(), "not a directory", 0600);
			},
			StoreUnusable(), [](const FDataHome& Home) { EXPECT_EQ(ReadBytes(Home.Keychain()), "not a directory"); }},
		{"UserDefaultsIsADirectory",
			[](const FDataHome& Home) {
				fs::create_directories(Home.UserDefaults() + "/inside");
				WriteBytes(Home.UserDefaults() + "/inside/file", PlayerNotes, 0600);
			},
			NothingKept(), [](const FDataHome& Home) { EXPECT_EQ(ReadBytes(Home.UserDefaults() + "/inside/file"), PlayerNotes); }},
		{"ItemIsADirectory",
			[](const FDataHome& Home) {
				Home.KeepToken();
				const std::string Item = Home.Item();
				fs::remove(Item);
				fs::create_directory(Item);
			},
			StoreUnusable("the item cannot be read")},
		{"KeyIsADirectory",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Key());
			},
			StoreUnusable(NoKeyFile)},

		// Links.
		{"ItemLinksToThePlayersFile",
			[](const FDataHome& Home) {
				Home.KeepToken();
				const std::string Item = Home.Item();
				fs::remove(Item);
				fs::create_symlink(Home.Player("notes.txt"), Item);
			},
			ItemUnusable("the item cannot be read")},
		{"ItemLinkDangles",
			[](const FDataHome& Home) {
				Home.KeepToken();
				const std::string Item = Home.Item();
				fs::remove(Item);
				fs::create_symlink(Home.Player("missing"), Item);
			},
			ItemUnusable("the item cannot be read"), [](const FDataHome& Home) { EXPECT_FALSE(fs::exists(Home.Player("missing"))); }},
		{"ItemLinkLoops",
			[](const FDataHome& Home) {
				Home.KeepToken();
				const std::string Item = Home.Item();
				fs::remove(Item);
				fs::create_symlink(Item, Item);
			},
			ItemUnusable("the item cannot be read")},
		// A key entry that is not a private file is replaced (the link goes, not what it points at):
		// what the old key sealed no longer opens, and the fresh login is kept under the new key.
		{"KeyLinksToAFileOthersCanRead",
			[](const FDataHome& Home) {
				Home.KeepToken();
				fs::copy_file(Home.Key(), Home.Player("copied-key"));
				chmod(Home.Player("copied-key").c_str(), 0644);
				fs::remove(Home.Key());
				fs::create_symlink(Home.Player("copied-key"), Home.Key());
			},
			ItemUnusable(KeyNotPrivate), &ExpectFreshPrivateKey},
		{"KeyLinkDangles",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Keychain());
				chmod(Home.Keychain().c_str(), 0700);
				fs::create_symlink(Home.Player("planted-key"), Home.Key());
			},
			[] {
				FRunExpectation Expected = NothingKept();
				Expected.Warning = KeyNotPrivate;
				return Expected;
			}(),
			[](const FDataHome& Home) {
				EXPECT_FALSE(fs::exists(Home.Player("planted-key")));
				ExpectFreshPrivateKey(Home);
			}},
		{"KeychainLinksToThePlayersDirectory",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox() + "/Library");
				chmod(Home.Player("folder").c_str(), 0700);
				fs::create_directory_symlink(Home.Player("folder"), Home.Keychain());
			},
			StoreUnusable(), [](const FDataHome& Home) { EXPECT_TRUE(fs::is_empty(Home.Player("folder"))); }},
		{"KeychainLinkLoops",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox() + "/Library");
				fs::create_symlink(Home.Keychain(), Home.Keychain());
			},
			StoreUnusable()},
		{"UserDefaultsIsANamedPipe",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				ASSERT_EQ(mkfifo(Home.UserDefaults().c_str(), 0600), 0);
			},
			NothingKept(), [](const FDataHome& Home) { EXPECT_TRUE(fs::is_fifo(Home.UserDefaults())); }},
		{"KeyIsANamedPipe",
			[](const FDataHome& Home) {
				Home.KeepToken();
				fs::remove(Home.Key());
				ASSERT_EQ(mkfifo(Home.Key().c_str(), 0600), 0);
			},
			ItemUnusable(KeyNotPrivate), &ExpectFreshPrivateKey},
		{"UserDefaultsLinksToThePlayersFile",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				fs::create_symlink(Home.Player("notes.txt"), Home.UserDefaults());
			},
			NothingKept(), [](const FDataHome& Home) { ExpectLinkTo(Home.UserDefaults(), Home.Player("notes.txt")); }},
		{"UserDefaultsLinkDangles",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				fs::create_symlink(Home.Player("planted-defaults"), Home.UserDefaults());
			},
			NothingKept(), [](const FDataHome& Home) { EXPECT_FALSE(fs::exists(Home.Player("planted-defaults"))); }},

		// Contents and modes.
		{"EmptyItem",
			[](const FDataHome& Home) {
				Home.KeepToken();
				WriteBytes(Home.Item(), "");
			},
			ItemUnusable("truncated")},
		{"TruncatedItem",
			[](const FDataHome& Home) {
				Home.KeepToken();
				const std::string Item = Home.Item();
				WriteBytes(Item, ReadBytes(Item).substr(0, 40));
			},
			ItemUnusable("truncated")},
		{"EmptyKey",
			[](const FDataHome& Home) {
				Home.KeepToken();
				WriteBytes(Home.Key(), "");
			},
			StoreUnusable(WrongKeySize)},
		{"TruncatedKey",
			[](const FDataHome& Home) {
				Home.KeepToken();
				WriteBytes(Home.Key(), ReadBytes(Home.Key()).substr(0, 16));
			},
			StoreUnusable(WrongKeySize)},
		{"EmptyUserDefaults",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				WriteBytes(Home.UserDefaults(), "");
			},
			NothingKept(), [](const FDataHome& Home) { EXPECT_NE(ReadBytes(Home.UserDefaults()).find("MachineId="), std::string::npos); }},
		{"ItemReadableByOthers",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Item().c_str(), 0644);
			},
			PreviousTokenUsed()},
		// Others may have read the key, so they could read or forge what it sealed: replaced.
		{"KeyReadableByOthers",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Key().c_str(), 0644);
			},
			ItemUnusable(KeyNotPrivate), &ExpectFreshPrivateKey},
		{"KeychainReadableByOthers",
			[](const FDataHome& Home) {
				Home.KeepToken();
				chmod(Home.Keychain().c_str(), 0755);
			},
			PreviousTokenUsed(), [](const FDataHome& Home) { ExpectMode(Home.Keychain(), 0700); }},
		{"UserDefaultsReadableByOthers",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				WriteBytes(Home.UserDefaults(), "Norvex Engine/Identifiers/MachineId=00112233445566778899aabbccddeeff\n", 0644);
			},
			NothingKept()},
		{"HugeItem",
			[](const FDataHome& Home) {
				Home.KeepToken();
				WriteSparse(Home.Item(), off_t(1) << 30);
			},
			ItemUnusable("the item cannot be read")},
		{"HugeKey",
			[](const FDataHome& Home) {
				Home.KeepToken();
				WriteSparse(Home.Key(), off_t(1) << 30);
			},
			StoreUnusable(NoKeyFile)},
		{"HugeUserDefaults",
			[](const FDataHome& Home) {
				fs::create_directories(Home.Sandbox());
				WriteSparse(Home.UserDefaults(), off_t(1) << 30);
			},
			NothingKept(), [](const FDataHome& Home) { EXPECT_EQ(fs::file_size(Home.UserDefaults()), uintmax_t(1) << 30); }},

		// The key of one run beside the item of another.
		{"KeyOfAnotherRun",
			[](const FDataHome& Home) {
				Home.KeepToken();
				fs::remove(Home.Key());
				WriteBytes(Home.Key(), std::string(32, '\x5a'));
			},
			ItemUnusable("authentication")},
	};
	return Cases;
}

class LibraryFilesInBadStates : public ::testing::TestWithParam<FStateCase>
{
};

TEST_P(LibraryFilesInBadStates, AnswersKeepsNoSecretInTheOpenAndLeavesThePlayersFiles)
{
	const FStateCase& Case = GetParam();
	const std::string HomeBelowRoot = std::string(Case.Name) == "DataHomeParentIsAFile" ? "file/data" : "data";
	FDataHome Home(HomeBelowRoot);
	if (!Home.bInScenario)
	{
		if (Case.Expected.bEnforceModes && !ModesAreEnforced(Home.Root))
		{
			GTEST_SKIP() << "this process reads and writes whatever the permission bits say";
		}
		Case.Prepare(Home);
		if (HasFatalFailure())
		{
			return;
		}
	}
	const FSnapshot Before = Snapshot(Home.Root);
	EXPECT_SCENARIO([&] { RunLibrary(Case.Expected); });
	RestoreOwnerRights(Home.Root);
	if (Case.Check)
	{
		Case.Check(Home);
	}
	ExpectNothingExposedOrLost(Before, Snapshot(Home.Root), Home.Player());
}

INSTANTIATE_TEST_SUITE_P(Rows, LibraryFilesInBadStates, ::testing::ValuesIn(StateCases()),
	[](const ::testing::TestParamInfo<FStateCase>& Info) { return std::string(Info.param.Name); });

// Fills the file system that holds Path until it refuses another byte.
void FillFileSystem(const std::string& Path)
{
	const int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	ASSERT_GE(Descriptor, 0);
	const std::string Chunk(4096, 'f');
	while (write(Descriptor, Chunk.data(), Chunk.size()) > 0)
	{
	}
	while (write(Descriptor, Chunk.data(), 1) > 0)
	{
	}
	EXPECT_EQ(errno, ENOSPC);
	close(Descriptor);
}

// A data directory on a small file system of its own that is full: the library's writes fail with
// ENOSPC. Mounting needs the right to (root with CAP_SYS_ADMIN); without it the test skips.
struct FFullDisk
{
	explicit FFullDisk(const FDataHome& Home)
		: Mount(Home.Root + "/full")
	{
		if (Home.bInScenario)
		{
			return;
		}
		fs::create_directories(Mount);
		bMounted = mount("tmpfs", Mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
	}
	~FFullDisk()
	{
		if (bMounted)
		{
			umount2(Mount.c_str(), MNT_DETACH);
		}
	}
	std::string Mount;
	bool bMounted = false;
};

TEST(LibraryFilesOnAFullDisk, LoginsStillWorkNothingIsKeptAndNothingIsLost)
{
	FDataHome Home("full/data");
	FFullDisk Disk(Home);
	if (!Home.bInScenario)
	{
		if (!Disk.bMounted)
		{
			GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
		}
		// A sandbox of an earlier run whose key was never made, and settings of the player's that
		// hold no machine id yet, so that the run has to write both.
		fs::create_directories(Home.Sandbox() + "/Library/Caches");
		WriteBytes(Home.UserDefaults(), "Player/Choice=kept\n");
		FillFileSystem(Disk.Mount + "/filler");
	}
	const FSnapshot Before = Snapshot(Home.Root);
	FRunExpectation Expected = StoreUnusable("no usable key: a new key cannot be written");
	Expected.PersistentLogin = Unusable;
	EXPECT_SCENARIO([&] { RunLibrary(Expected); });
	EXPECT_EQ(ReadBytes(Home.UserDefaults()), "Player/Choice=kept\n");
	std::error_code Error;
	for (fs::recursive_directory_iterator It(Home.Sandbox(), Error); !Error && It != fs::recursive_directory_iterator(); It.increment(Error))
	{
		const std::string Name = It->path().filename().string();
		EXPECT_TRUE(Name.find(".tmp-") == std::string::npos && Name.find("UserDefaults.") == std::string::npos)
			<< It->path() << " was left behind";
	}
	ExpectNothingExposedOrLost(Before, Snapshot(Home.Root), Home.Player());
}
} // namespace

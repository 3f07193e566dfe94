/*
 * Checks how FLinuxMachineId picks, stores and remembers a machine id, using a settings store on
 * disk as the evidence. Each test gets its own scratch directory from MachineIdStore, seeds or
 * empties the entry under Key, calls Get, and then compares the returned text with what
 * StoredValue reads back. Returned ids are 32 lower-case hex digits, while a newly made id is
 * stored in capitals, so Upper links the two. The last test goes through GetMachineId instead and
 * steers it to the scratch store with XDG_DATA_HOME.
 */
#include "HAL/Linux/LinuxMachineId.h"
#include "HAL/Linux/LinuxUserDefaults.h"
#include "HAL/PlatformMisc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
// Seeding and StoredValue share this key, so both look at the entry that Get reads and writes.
constexpr const char* Key = "Norvex Engine/Identifiers/MachineId";

// Units of 0x80 and above become '#', which is no hex digit, so a stray character makes the hex
// checks fail instead of being cut down to a plausible one.
std::string Ascii(const FString& String)
{
	std::string Result;
	for (int32 Index = 0; Index < String.Len(); ++Index)
	{
		Result.push_back(String[Index] < 0x80 ? static_cast<char>(String[Index]) : '#');
	}
	return Result;
}

bool IsLowerHex32(const std::string& Text)
{
	return Text.size() == 32 && Text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool IsUpperHex32(const std::string& Text)
{
	return Text.size() == 32 && Text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::string Upper(std::string Text)
{
	for (char& Char : Text)
	{
		// toupper is undefined for negative values other than EOF, hence the cast through unsigned
		// char.
		Char = static_cast<char>(std::toupper(static_cast<unsigned char>(Char)));
	}
	return Text;
}

// A settings store in a fresh scratch directory.
class MachineIdStore : public testing::Test
{
protected:
	void SetUp() override
	{
		// The result is ignored because the parent may be there already; mkdtemp creates just the
		// last path component and needs that parent.
		mkdir(QNVTestTempDirectory().c_str(), 0700);
		std::string Template = QNVTestTempDirectory() + "/MachineIdXXXXXX";
		// mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
		// Root takes the finished name after success.
		ASSERT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
	}

	void TearDown() override { std::system(("rm -rf '" + Root + "'").c_str()); }

	// Goes through a separate FLinuxUserDefaults object instead of the test's own Store. Value
	// stays empty if GetString leaves it alone.
	std::string StoredValue() const
	{
		std::string Value;
		FLinuxUserDefaults(Path()).GetString(Key, Value);
		return Value;
	}

	// SetUp makes Root but not qnvsdk, so a first write has to create that directory.
	std::string Path() const { return Root + "/qnvsdk/UserDefaults"; }

	std::string Root;
};
} // namespace

TEST_F(MachineIdStore, AStoredIdInAnyFormIsReturnedAsLowerCaseDigits)
{
	struct FCase
	{
		const char* Stored;
		const char* Expected;
	};
	const FCase Cases[] = {
		{"01234567-89AB-CDEF-FEDC-BA9876543210", "0123456789abcdeffedcba9876543210"},
		{"0123456789ABCDEFFEDCBA9876543210", "0123456789abcdeffedcba9876543210"},
		{"{01234567-89ab-cdef-fedc-ba9876543210}", "0123456789abcdeffedcba9876543210"},
		{"02FAPL4N1AZS9FHGHWZ46ARYO", "0123456789abcdeffedcba9876543210"},
	};
	for (const FCase& Case : Cases)
	{
		FLinuxUserDefaults Store(Path());
		ASSERT_TRUE(Store.SetString(Key, Case.Stored));
		// A new object for each case: one that already knows an id would answer with the previous
		// case's.
		FLinuxMachineId MachineId;
		EXPECT_EQ(Ascii(MachineId.Get(Store)), Case.Expected) << Case.Stored;
		// A good stored id is left as it was written.
		EXPECT_EQ(StoredValue(), Case.Stored);
	}
}

TEST_F(MachineIdStore, AMissingOrUnusableStoredIdIsReplacedByANewOne)
{
	const char* Unusable[] = {
		"",
		"not an id",
		"0123456789ABCDEFFEDCBA987654321G",
		// Parses, but is the invalid id.
		"00000000000000000000000000000000",
		"00000000-0000-0000-0000-000000000000",
	};
	std::vector<std::string> Ids;
	for (const char* Stored : Unusable)
	{
		FLinuxUserDefaults Store(Path());
		ASSERT_TRUE(Store.SetString(Key, Stored));
		FLinuxMachineId MachineId;
		const std::string Id = Ascii(MachineId.Get(Store));
		EXPECT_TRUE(IsLowerHex32(Id)) << Stored << " gave " << Id;
		EXPECT_NE(Id, "00000000000000000000000000000000");
		// Stored in capitals, the 32-digit form.
		EXPECT_EQ(StoredValue(), Upper(Id)) << Stored;
		Ids.push_back(Id);
	}
	// Two replacements made on the same machine differ, so a new id is not computed from fixed
	// machine data.
	EXPECT_NE(Ids[0], Ids[1]);

	// No file at all.
	std::system(("rm -rf '" + Root + "/qnvsdk'").c_str());
	FLinuxUserDefaults Store(Path());
	FLinuxMachineId MachineId;
	const std::string Id = Ascii(MachineId.Get(Store));
	EXPECT_TRUE(IsLowerHex32(Id));
	EXPECT_TRUE(IsUpperHex32(StoredValue()));
	EXPECT_EQ(StoredValue(), Upper(Id));
}

TEST_F(MachineIdStore, AnIdMadeOnceIsFoundAgainByTheNextProcess)
{
	FLinuxUserDefaults Store(Path());
	// Each temporary starts without a remembered id, so the second can match the first only by way
	// of the store.
	const std::string First = Ascii(FLinuxMachineId().Get(Store));
	const std::string Second = Ascii(FLinuxMachineId().Get(Store));
	EXPECT_TRUE(IsLowerHex32(First));
	EXPECT_EQ(First, Second);
}

TEST_F(MachineIdStore, OnceKnownTheIdIsNotReadAgain)
{
	FLinuxUserDefaults Store(Path());
	FLinuxMachineId MachineId;
	const std::string First = Ascii(MachineId.Get(Store));
	// Changes the store behind the object's back; getting First again shows that the remembered id
	// wins.
	ASSERT_TRUE(Store.SetString(Key, "01234567-89AB-CDEF-FEDC-BA9876543210"));
	EXPECT_EQ(Ascii(MachineId.Get(Store)), First);
}

TEST_F(MachineIdStore, AnUnwritableStoreStillGivesAnIdForThisProcess)
{
	// The store's directory would have to be made below a regular file.
	std::ofstream(Root + "/file") << "x";
	FLinuxUserDefaults Store(Root + "/file/qnvsdk/UserDefaults");
	FLinuxMachineId MachineId;
	const std::string First = Ascii(MachineId.Get(Store));
	EXPECT_TRUE(IsLowerHex32(First));
	// Nothing could be stored, so the repeat has to come from the object's own memory.
	EXPECT_EQ(Ascii(MachineId.Get(Store)), First);
}

class MachineIdConcurrency : public MachineIdStore
{
};

// Concurrent first calls must not make (and store) two different ids.
TEST_F(MachineIdConcurrency, ConcurrentFirstCallsMakeOneId)
{
	FLinuxUserDefaults Store(Path());
	FLinuxMachineId MachineId;
	constexpr int ThreadCount = 8;
	std::vector<std::string> Results(ThreadCount);
	std::vector<std::thread> Threads;
	for (int Index = 0; Index < ThreadCount; ++Index)
	{
		// Index is captured by value because the loop goes on changing it. Each thread writes its
		// own element of the presized vector, so Results needs no lock.
		Threads.emplace_back([&, Index] { Results[Index] = Ascii(MachineId.Get(Store)); });
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_TRUE(IsLowerHex32(Results[0]));
	for (const std::string& Result : Results)
	{
		EXPECT_EQ(Result, Results[0]);
	}
	EXPECT_EQ(StoredValue(), Upper(Results[0]));
}

// The process's own machine id lives in the user's data directory; here a scratch one, so the
// real home is never touched.
TEST_F(MachineIdStore, GetMachineIdUsesTheStoreInTheUserDataDirectory)
{
	const char* Previous = std::getenv("XDG_DATA_HOME");
	// Copied because setenv may invalidate the pointer getenv returned. Previous is still tested
	// for null later, which keeps an unset variable apart from an empty one.
	const std::string Saved = Previous ? Previous : "";
	setenv("XDG_DATA_HOME", Root.c_str(), 1);
	ASSERT_TRUE(FLinuxUserDefaults(Path()).SetString(Key, "01234567-89AB-CDEF-FEDC-BA9876543210"));

	EXPECT_EQ(Ascii(GetMachineId()), "0123456789abcdeffedcba9876543210");
	EXPECT_EQ(Ascii(GetMachineId()), "0123456789abcdeffedcba9876543210");

	if (Previous)
	{
		setenv("XDG_DATA_HOME", Saved.c_str(), 1);
	}
	else
	{
		unsetenv("XDG_DATA_HOME");
	}
}

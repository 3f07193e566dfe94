/*
 * Follows custom versions from the process-wide registry into archives. A registration waits in a
 * queue until the next read folds it in, and references are counted so that a key disappears with
 * its last one. A saving archive then records only the registered keys declared on it, whereas a
 * loading one starts from everything registered. The last test runs registrations and reads from
 * several threads at once.
 */
#include "Misc/InternedName.h"
#include "Serialization/Archive.h"
#include "Serialization/CustomVersion.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/ProxyArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Keys of these tests alone: the registry is shared by the whole process.
FGlobalId TestKey(uint32 Index)
{
	// Index goes into two components, so different indexes give different keys. Each test keeps to
	// indexes of its own, up to 21 for the single-threaded ones and from 1000 for the threaded
	// one, so none sees another's registrations.
	return FGlobalId(0x7E57C0DE, 0xC0570000u + Index, 0x5EED, Index);
}

bool FriendlyNameIs(const FCustomVersion& Version, const TCHAR* Text)
{
	return Version.FriendlyName == FInternedName::FromWide(Text);
}
} // namespace

TEST(CustomVersionRegistry, FoldsQueuedRegistrationsOnFirstRead)
{
	const FGlobalId Key = TestKey(1);
	FCustomVersion Found;
	EXPECT_FALSE(FCustomVersionRegistry::Find(Key, Found));

	FCustomVersionRegistry::Register(Key, 1, u"First", nullptr);
	ASSERT_TRUE(FCustomVersionRegistry::Find(Key, Found));
	EXPECT_EQ(Found.Version, 1);
	EXPECT_EQ(Found.ReferenceCount, 1);
	EXPECT_TRUE(FriendlyNameIs(Found, u"First"));

	// A key queued twice keeps the later registration; folding it onto a registered key only adds a
	// reference, the registered version stays.
	FCustomVersionRegistry::Register(Key, 2, u"Second", nullptr);
	FCustomVersionRegistry::Register(Key, 3, u"Third", nullptr);
	ASSERT_TRUE(FCustomVersionRegistry::Find(Key, Found));
	EXPECT_EQ(Found.Version, 1);
	// Two and not three: the registrations queued between two reads count as one.
	EXPECT_EQ(Found.ReferenceCount, 2);

	// Each reference needs its own Unregister; the entry goes with the second call.
	FCustomVersionRegistry::Unregister(Key);
	ASSERT_TRUE(FCustomVersionRegistry::Find(Key, Found));
	EXPECT_EQ(Found.ReferenceCount, 1);
	FCustomVersionRegistry::Unregister(Key);
	EXPECT_FALSE(FCustomVersionRegistry::Find(Key, Found));
}

TEST(CustomVersionRegistry, UnregisteringAQueuedKeyDropsTheRegistration)
{
	const FGlobalId Key = TestKey(2);
	FCustomVersionRegistry::Register(Key, 4, u"Queued", nullptr);
	// No read may come between these two calls. A Find would fold the key into the registry, and
	// this would then test another path.
	FCustomVersionRegistry::Unregister(Key);
	FCustomVersion Found;
	EXPECT_FALSE(FCustomVersionRegistry::Find(Key, Found));
}

TEST(CustomVersionRegistry, RegistrationObjectLivesWithItsScope)
{
	const FGlobalId Key = TestKey(3);
	FCustomVersion Found;
	{
		// The object registers in its constructor and unregisters in its destructor, so the key is
		// known exactly inside this block.
		FCustomVersionRegistration Registration(Key, 9, u"Scoped");
		ASSERT_TRUE(FCustomVersionRegistry::Find(Key, Found));
		EXPECT_EQ(Found.Version, 9);

		// The list may hold entries from elsewhere in the process, so the test searches for its
		// own and does not compare the size.
		bool bListed = false;
		const FCustomVersionContainer Registered = FCustomVersionRegistry::GetRegistered();
		for (const FCustomVersion& Entry : Registered.GetAll())
		{
			bListed |= Entry.Key == Key && Entry.Version == 9;
		}
		EXPECT_TRUE(bListed);
	}
	EXPECT_FALSE(FCustomVersionRegistry::Find(Key, Found));
}

TEST(CustomVersionRegistry, UnusedKeyHasItsStaticEntry)
{
	EXPECT_TRUE(FCustomVersionRegistry::UnusedKey == FGlobalId(0, 0, 0, 0xF99D40C1u));
	FCustomVersion Found;
	// This entry is present without any registration made by the test.
	ASSERT_TRUE(FCustomVersionRegistry::Find(FCustomVersionRegistry::UnusedKey, Found));
	EXPECT_EQ(Found.Version, 0);
	EXPECT_EQ(Found.ReferenceCount, 1);
	EXPECT_TRUE(FriendlyNameIs(Found, u"Unused custom version"));
}

TEST(ArchiveCustomVersions, SavingArchiveRecordsDeclaredKeys)
{
	const FGlobalId Key = TestKey(10);
	FCustomVersionRegistration Registration(Key, 12, u"Declared");
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	// Being registered is not enough on a saving archive: until the key is declared, its version
	// reads as -1.
	EXPECT_EQ(Writer.GetCustomVersion(Key), -1);
	EXPECT_EQ(Writer.GetCustomVersions().GetAll().Num(), 0);

	Writer.DeclareCustomVersion(Key);
	Writer.DeclareCustomVersion(Key);
	// Neither of these two adds an entry: TestKey(11) is not registered, and the unused key is
	// left out although the registry has it. Only Key remains, once, despite being declared twice.
	Writer.DeclareCustomVersion(TestKey(11));
	Writer.DeclareCustomVersion(FCustomVersionRegistry::UnusedKey);
	EXPECT_EQ(Writer.GetCustomVersion(Key), 12);
	ASSERT_EQ(Writer.GetCustomVersions().GetAll().Num(), 1);
	const FCustomVersion& Entry = Writer.GetCustomVersions().GetAll()[0];
	EXPECT_EQ(Entry.ReferenceCount, 1);
	EXPECT_TRUE(FriendlyNameIs(Entry, u"Declared"));
	EXPECT_EQ(Writer.GetCustomVersion(TestKey(11)), -1);
}

TEST(ArchiveCustomVersions, LoadingArchiveStartsWithEveryRegisteredVersion)
{
	const FGlobalId Key = TestKey(20);
	FCustomVersionRegistration Registration(Key, 33, u"Loaded");
	const TArray<uint8> Bytes;
	// The registration has to exist before the reader is asked, since that is where version 33
	// comes from.
	FMemoryReader Reader(Bytes);
	EXPECT_EQ(Reader.GetCustomVersion(Key), 33);
	// Declaring does nothing on a loading archive.
	Reader.DeclareCustomVersion(TestKey(21));
	EXPECT_EQ(Reader.GetCustomVersion(TestKey(21)), -1);

	// Versions set by hand stay until the archive is reset.
	FCustomVersionContainer Versions;
	Versions.SetVersion(Key, 30, FInternedName());
	Reader.SetCustomVersions(Versions);
	EXPECT_EQ(Reader.GetCustomVersion(Key), 30);
	// Resetting drops the version 30 set by hand, and the next query takes 33 from the registry
	// again.
	Reader.ResetCustomVersions();
	EXPECT_EQ(Reader.GetCustomVersion(Key), 33);

	// A proxy starts with a copy of the inner archive's versions.
	Reader.SetCustomVersions(Versions);
	FProxyArchive Proxy(Reader);
	EXPECT_EQ(Proxy.GetCustomVersion(Key), 30);
}

TEST(CustomVersionRegistryConcurrency, RegistrationsAndReadsFromManyThreads)
{
	constexpr int32 Writers = 4;
	constexpr int32 KeysPerWriter = 50;
	std::atomic<bool> bStop{false};
	std::atomic<int32> Reads{0};
	std::vector<std::thread> Threads;
	// Two readers keep folding the queue while the writers fill it.
	for (int32 Reader = 0; Reader < 2; ++Reader)
	{
		Threads.emplace_back([&] {
			FCustomVersion Found;
			while (!bStop.load())
			{
				// The key may or may not be registered yet, so the result is not checked; the
				// point is the access itself.
				FCustomVersionRegistry::Find(TestKey(1000), Found);
				FCustomVersionRegistry::GetRegistered();
				Reads.fetch_add(1);
			}
		});
	}
	std::vector<std::thread> WriterThreads;
	for (int32 Writer = 0; Writer < Writers; ++Writer)
	{
		WriterThreads.emplace_back([Writer] {
			for (int32 Index = 0; Index < KeysPerWriter; ++Index)
			{
				// Each writer has its own range of 50 keys. Writer 2 with Index 3 registers
				// TestKey(1103) at version 3, which the check below recovers as 103 % 50.
				FCustomVersionRegistry::Register(TestKey(1000 + Writer * KeysPerWriter + Index), Index, u"Threaded", nullptr);
			}
		});
	}
	// The writers are joined before the stop flag is set, so the readers are not told to stop
	// while registrations are still being made.
	for (std::thread& Thread : WriterThreads)
	{
		Thread.join();
	}
	bStop.store(true);
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}

	for (int32 Index = 0; Index < Writers * KeysPerWriter; ++Index)
	{
		FCustomVersion Found;
		ASSERT_TRUE(FCustomVersionRegistry::Find(TestKey(1000 + Index), Found)) << Index;
		EXPECT_EQ(Found.Version, Index % KeysPerWriter);
		EXPECT_EQ(Found.ReferenceCount, 1);
		// Removes the key again, as the registry outlives the test.
		FCustomVersionRegistry::Unregister(TestKey(1000 + Index));
	}
}

/*
 * Exercises the state an archive carries beside its bytes: flags, versions, limits, the property
 * chain and errors. Plain FArchive objects show defaults, resetting and closing, while proxies
 * wrapped around memory readers show what is shared. A proxy takes over the inner archive's state
 * when it is built, so the reader has to be configured first. After that, position and errors stay
 * common to both, whereas a version set on the proxy stays there. The last test covers how a build
 * version is printed.
 */
#include "ArchiveTestBytes.h"
#include "Misc/CoreBuildVersion.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/ProxyArchive.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Properties are opaque to archives: any distinct addresses do.
FProperty* PropertyAt(int32 Index)
{
	// Static storage keeps each address the same between calls, so PropertyAt(19) compares equal
	// every time. Index has to stay within 0 to 63; the highest used here is 40.
	static char Storage[64];
	return reinterpret_cast<FProperty*>(&Storage[Index]);
}
} // namespace

TEST(ArchiveState, NewArchiveHasTheDefaultVersionsAndNoFlags)
{
	FArchive Archive;
	EXPECT_EQ(Archive.GetFlags(), 0u);
	EXPECT_EQ(Archive.GetFileVersion(), 522);
	EXPECT_EQ(Archive.GetVendorVersion(), 0);
	EXPECT_EQ(Archive.GetExtraVersionA(), 17);
	EXPECT_EQ(Archive.GetExtraVersionB(), 0);
	EXPECT_EQ(Archive.GetEngineVersion().Changelist, 21924193u);
	EXPECT_EQ(Archive.GetMaxElementCount(), 0);
	EXPECT_EQ(Archive.Tell(), -1);
	EXPECT_EQ(Archive.TotalSize(), -1);
	// Position and size are both -1 here, and two equal unknowns must not count as having reached
	// the end.
	EXPECT_FALSE(Archive.AtEnd());
	EXPECT_TRUE(Archive.GetArchiveName() == FString(u"FArchive"));
}

TEST(ArchiveState, ResetClearsFlagsVersionsLimitsAndProperties)
{
	FArchive Archive;
	// The versions and the limit set here differ from their defaults, so a field that Reset passes
	// over shows up in the checks below.
	Archive.SetIsLoading(true);
	Archive.SetIsPersistent(true);
	Archive.SetByteSwapping(true);
	Archive.SetFileVersion(1);
	Archive.SetExtraVersionA(2);
	Archive.SetMaxElementCount(5);
	Archive.PushProperty(PropertyAt(0), false);
	Archive.SetError();
	Archive.Reset();
	EXPECT_EQ(Archive.GetFlags(), 0u);
	EXPECT_EQ(Archive.GetFileVersion(), 522);
	EXPECT_EQ(Archive.GetExtraVersionA(), 17);
	EXPECT_EQ(Archive.GetMaxElementCount(), 0);
	EXPECT_EQ(Archive.GetPropertyChain(), nullptr);
	EXPECT_EQ(Archive.GetCurrentProperty(), nullptr);
}

TEST(ArchiveState, CloseAnswersWhetherTheArchiveFailed)
{
	FArchive Archive;
	EXPECT_TRUE(Archive.Close());
	// A critical error also counts as a plain one, so this single call turns both queries true and
	// makes Close answer false.
	Archive.SetCriticalError();
	EXPECT_TRUE(Archive.IsError());
	EXPECT_TRUE(Archive.IsCriticalError());
	EXPECT_FALSE(Archive.Close());
}

TEST(ArchiveState, PropertyChainTracksTheInnermostProperty)
{
	FArchive Archive;
	// A null property is ignored even with the flag set: no chain comes into being.
	Archive.PushProperty(nullptr, true);
	EXPECT_EQ(Archive.GetPropertyChain(), nullptr);

	for (int32 Index = 0; Index < 20; ++Index)
	{
		Archive.PushProperty(PropertyAt(Index), false);
	}
	ASSERT_NE(Archive.GetPropertyChain(), nullptr);
	EXPECT_EQ(Archive.GetPropertyChain()->Num(), 20);
	EXPECT_EQ(Archive.GetCurrentProperty(), PropertyAt(19));
	// The count is kept to show that popping changes it; by how much is left open.
	const uint32 Updates = Archive.GetPropertyChain()->GetUpdateCount();

	// Without the flag a pop leaves the chain alone.
	Archive.PopProperty(PropertyAt(19), false);
	EXPECT_EQ(Archive.GetPropertyChain()->Num(), 20);
	Archive.PopProperty(PropertyAt(19), true);
	EXPECT_EQ(Archive.GetPropertyChain()->Num(), 19);
	EXPECT_EQ(Archive.GetCurrentProperty(), PropertyAt(18));
	EXPECT_NE(Archive.GetPropertyChain()->GetUpdateCount(), Updates);

	FArchive Other;
	// Without a second argument the current property is the chain's innermost one, index 18 here.
	// An explicit property wins even if the chain does not hold it, and a null chain clears both.
	Other.SetPropertyChain(Archive.GetPropertyChain());
	EXPECT_EQ(Other.GetPropertyChain()->Num(), 19);
	EXPECT_EQ(Other.GetPropertyChain()->Get(0), PropertyAt(0));
	EXPECT_EQ(Other.GetCurrentProperty(), PropertyAt(18));
	Other.SetPropertyChain(Archive.GetPropertyChain(), PropertyAt(40));
	EXPECT_EQ(Other.GetCurrentProperty(), PropertyAt(40));
	Other.SetPropertyChain(nullptr);
	EXPECT_EQ(Other.GetPropertyChain(), nullptr);
	EXPECT_EQ(Other.GetCurrentProperty(), nullptr);
}

TEST(ProxyArchive, ForwardsReadsAndStartsWithTheInnerState)
{
	// The first four bytes are 0x11223344 in little-endian order. The fifth stays unread, so a
	// position of 4 cannot be mistaken for the end.
	const TArray<uint8> Bytes = MakeBytes({0x44, 0x33, 0x22, 0x11, 7});
	FMemoryReader Reader(Bytes, true);
	Reader.SetMaxElementCount(9);
	Reader.SetFileVersion(400);
	FProxyArchive Proxy(Reader);
	EXPECT_TRUE(Proxy.IsLoading());
	EXPECT_TRUE(Proxy.IsPersistent());
	EXPECT_EQ(Proxy.GetMaxElementCount(), 9);
	EXPECT_EQ(Proxy.GetFileVersion(), 400);
	EXPECT_TRUE(Proxy.GetArchiveName() == FString(u"FMemoryReader"));
	EXPECT_TRUE(Proxy.IsProxyOf(&Reader));

	uint32 Value = 0;
	Proxy << Value;
	EXPECT_EQ(Value, 0x11223344u);
	EXPECT_EQ(Proxy.Tell(), 4);
	EXPECT_EQ(Reader.Tell(), 4);

	// Setters act on the proxy alone.
	Proxy.SetFileVersion(1);
	EXPECT_EQ(Reader.GetFileVersion(), 400);
}

TEST(ProxyArchive, SetErrorMarksTheInnerArchiveAndEveryProxyAfterIt)
{
	const TArray<uint8> Bytes;
	FMemoryReader Reader(Bytes);
	FProxyArchive First(Reader);
	// The cast selects the constructor that wraps an archive. Passing First as it is would match
	// the copy constructor better.
	FProxyArchive Second(static_cast<FArchive&>(First));
	FProxyArchive Sibling(Reader);

	// The error enters at the outermost proxy and passes through First to Reader. Sibling is not
	// on that path, yet it wraps the same reader and is marked too.
	Second.SetError();
	EXPECT_TRUE(Reader.IsError());
	EXPECT_TRUE(First.IsError());
	EXPECT_TRUE(Second.IsError());
	EXPECT_TRUE(Sibling.IsError());
	EXPECT_FALSE(Reader.IsCriticalError());

	// A failed read through a proxy marks the whole chain as well.
	FMemoryReader Other(Bytes);
	FProxyArchive OtherProxy(Other);
	uint8 Byte = 0;
	OtherProxy << Byte;
	EXPECT_TRUE(Other.IsError());
	EXPECT_TRUE(OtherProxy.IsError());
}

TEST(ProxyArchive, DestroyedProxyLeavesTheChain)
{
	const TArray<uint8> Bytes;
	FMemoryReader Reader(Bytes);
	FProxyArchive Kept(Reader);
	{
		// Later wraps Gone and is declared after it, so it is destroyed first. Gone lives on the
		// heap, where ASan can detect a use after it is freed.
		auto Gone = std::make_unique<FProxyArchive>(Reader);
		FProxyArchive Later(static_cast<FArchive&>(*Gone));
	}
	// Under ASan a proxy still linked after its destruction would be touched here.
	Kept.SetCriticalError();
	EXPECT_TRUE(Reader.IsCriticalError());
	EXPECT_TRUE(Kept.IsCriticalError());
}

TEST(CoreBuildVersion, PrintsTheRequestedComponents)
{
	const FCoreBuildVersion& Version = FCoreBuildVersion::Current();
	EXPECT_EQ(std::u16string(*Version.ToString(1)), u"4.28");
	EXPECT_EQ(std::u16string(*Version.ToString(2)), u"4.28.0");
	EXPECT_EQ(std::u16string(*Version.ToString(3)), u"4.28.0-21924193");
	EXPECT_EQ(std::u16string(*Version.ToString(4)), u"4.28.0-21924193+++DEVERE+Release-1.15.3");

	FCoreBuildVersion TopBit = Version;
	// The top bit is not part of the printed changelist: 0x80000005 prints as 5.
	TopBit.Changelist = 0x80000005u;
	EXPECT_EQ(std::u16string(*TopBit.ToString(3)), u"4.28.0-5");
}

// Socket ids: which names are valid, equality and hash ignoring the case of letters, the log form.
#include "P2P/P2PSocketId.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace Zelk::Farlink;

namespace
{
struct FNameCase
{
	std::string Name;
	bool bValid;
};

// Writes the bytes directly so a test can hold a name that breaks the rules. No terminator is
// added, so short names rely on a new id starting with SocketName zeroed. The cap prevents an
// overrun, but the 33-character case only works while the array is longer than 32 bytes.
FP2PSocketId Raw(const std::string& Name)
{
	FP2PSocketId Id;
	std::memcpy(Id.SocketName, Name.data(), std::min<size_t>(Name.size(), sizeof(Id.SocketName)));
	return Id;
}
} // namespace

TEST(P2PSocketId, NamesOfOneToThirtyTwoAllowedCharactersAreValid)
{
	const FNameCase Cases[] = {
		{"a", true},
		{"Game Socket+-.=_09", true},
		{std::string(32, 'x'), true},
		{"", false},
		{std::string(33, 'x'), false},
		{"with/slash", false},
		{"tab\there", false},
		{"caf\xc3\xa9", false},
		{"colon:", false},
	};
	for (const FNameCase& Case : Cases)
	{
		EXPECT_EQ(Raw(Case.Name).IsValid(), Case.bValid) << Case.Name;
	}
	// Starts from a valid name, so only the version can make the check fail.
	FP2PSocketId WrongVersion = FP2PSocketId::FromName("fine");
	WrongVersion.ApiVersion = 2;
	EXPECT_FALSE(WrongVersion.IsValid());
	EXPECT_FALSE(FP2PSocketId::FromOptionsField(nullptr).IsValid());
}

TEST(P2PSocketId, NamesDifferingInLetterCaseAreOneSocket)
{
	const FP2PSocketId Lower = FP2PSocketId::FromName("game.chat_1");
	const FP2PSocketId Upper = FP2PSocketId::FromName("GAME.CHAT_1");
	EXPECT_TRUE(Lower == Upper);
	EXPECT_EQ(HashSocketNameCaseless(Lower.SocketName), HashSocketNameCaseless(Upper.SocketName));
	EXPECT_FALSE(Lower == FP2PSocketId::FromName("game.chat_2"));
	// Equal-length inputs differing in one byte cannot share a CRC-32, so this inequality does not
	// depend on luck.
	EXPECT_NE(HashSocketNameCaseless(Lower.SocketName), HashSocketNameCaseless("game.chat_2"));
	// Folding touches letters only: "@" and "`" are not "[" or "{" in another case.
	EXPECT_FALSE(FP2PSocketId::FromName("[") == FP2PSocketId::FromName("{"));

	THashMap<FP2PSocketId, int32> Map;
	Map.Put(Lower, 5);
	// Finding the entry needs hash and equality to agree; the assert stops before a null result is
	// dereferenced below.
	ASSERT_NE(Map.Find(Upper), nullptr);
	EXPECT_EQ(*Map.Find(Upper), 5);
}

TEST(P2PSocketId, HashIsTheMsbFirstCrcWalkWithoutInversion)
{
	// One byte: T[byte], the table's entry; "a" folds to "A" (0x41).
	uint32 Entry = 0x41u << 24;
	// The first two steps give 0x41000000 -> 0x82000000 -> 0x00C11DB7; the second shifts out a set
	// bit, so the polynomial is XORed in.
	for (int32 Bit = 0; Bit < 8; ++Bit)
	{
		Entry = (Entry & 0x80000000u) ? (Entry << 1) ^ 0x04C11DB7u : Entry << 1;
	}
	EXPECT_EQ(HashSocketNameCaseless("a"), Entry);
	// With no bytes to process, the zero starting value comes back unchanged.
	EXPECT_EQ(HashSocketNameCaseless(""), 0u);
}

TEST(P2PSocketId, LogFormIsTheNameOrTheInvalidMark)
{
	EXPECT_EQ(Utf8Of(FP2PSocketId::FromName("Lobby").ToLogString()), "Lobby");
	EXPECT_EQ(Utf8Of(Raw("bad/name").ToLogString()), "INVALID SOCKET ID!");
}

/*
 * Checks the MD5 and SHA-1 contexts against published vectors, against OpenSSL and on their own
 * state. The helpers feed a context through Update and Final and return lowercase hex, so digests
 * from different sources compare as text. The later tests cover what lies around the digest:
 * clearing by Final, restarting with Init, the carry in BitCount and the byte order of hashed
 * text.
 */
#include "Hash/Md5.h"
#include "Hash/Sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Takes the array by reference so that N comes from its type; a 16-byte digest gives 32
// characters. The high half of a byte goes first, so 0xA9 becomes "a9".
template <SIZE_T N>
std::string Hex(const uint8 (&Digest)[N])
{
	static const char Digits[] = "0123456789abcdef";
	std::string Text;
	for (const uint8 Byte : Digest)
	{
		Text.push_back(Digits[Byte >> 4]);
		Text.push_back(Digits[Byte & 15]);
	}
	return Text;
}

template <typename TContext>
std::string Digest(const void* Bytes, SIZE_T Length)
{
	// Init is not called, so these tests also rely on a newly constructed context being ready for
	// Update.
	TContext Context;
	Context.Update(Bytes, Length);
	uint8 Out[TContext::DigestSize];
	Context.Final(Out);
	return Hex(Out);
}

// The same bytes fed in pieces of Chunk bytes.
template <typename TContext>
std::string ChunkedDigest(const std::vector<uint8>& Bytes, SIZE_T Chunk)
{
	TContext Context;
	for (SIZE_T Offset = 0; Offset < Bytes.size(); Offset += Chunk)
	{
		// The last piece is cut to what is left: 260 bytes in pieces of 64 give four full ones and
		// one of 4. Empty input makes no Update call at all, only Final.
		Context.Update(Bytes.data() + Offset, std::min(Chunk, Bytes.size() - Offset));
	}
	uint8 Out[TContext::DigestSize];
	Context.Final(Out);
	return Hex(Out);
}

// The buffer has room for the longest digest OpenSSL offers, so only the OutLength bytes it
// reports are turned into text: 16 for MD5 and 20 for SHA-1.
std::string OpenSslDigest(const EVP_MD* Type, const void* Bytes, SIZE_T Length)
{
	unsigned char Out[EVP_MAX_MD_SIZE];
	unsigned int OutLength = 0;
	EXPECT_EQ(EVP_Digest(Bytes, Length, Out, &OutLength, Type, nullptr), 1);
	std::string Text;
	static const char Digits[] = "0123456789abcdef";
	for (unsigned int Index = 0; Index < OutLength; ++Index)
	{
		Text.push_back(Digits[Out[Index] >> 4]);
		Text.push_back(Digits[Out[Index] & 15]);
	}
	return Text;
}

struct FVector
{
	std::string Message;
	const char* Expected;
};
} // namespace

TEST(Md5, MatchesTheRfc1321TestSuite)
{
	// The 62-character message leaves no room in its 64-byte block for the padding and length, and
	// the one of 80 characters fills more than a block.
	const FVector Vectors[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57edf4a22be3c955ac49da2e2107b67a"},
	};
	for (const FVector& Vector : Vectors)
	{
		EXPECT_EQ(Digest<FMd5Context>(Vector.Message.data(), Vector.Message.size()), Vector.Expected) << Vector.Message;
	}
}

TEST(Sha1, MatchesTheFips180Vectors)
{
	// The 56-character message leaves 8 bytes in its block, too few for the padding byte and the
	// 8-byte length, so a second block is needed. The million letters run through many blocks in
	// one Update.
	const FVector Vectors[] = {
		{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
		{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
		{std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
	for (const FVector& Vector : Vectors)
	{
		EXPECT_EQ(Digest<FSha1Context>(Vector.Message.data(), Vector.Message.size()), Vector.Expected)
			<< Vector.Message.substr(0, 64);
	}
}

// Every length around the padding and block edges, fed whole and in pieces that start and end
// blocks in every position, against OpenSSL's digests of the same bytes.
TEST(Digests, AgreeWithOpenSslForEveryLengthAndChunking)
{
	std::vector<uint8> Bytes;
	for (SIZE_T Length = 0; Length <= 260; ++Length)
	{
		const std::string Md5 = OpenSslDigest(EVP_md5(), Bytes.data(), Length);
		const std::string Sha1 = OpenSslDigest(EVP_sha1(), Bytes.data(), Length);
		// A message of 55 bytes is the longest that pads within one block, as 55 + 1 + 8 = 64.
		// Pieces of 64 keep to block edges, 65 drifts by one byte each time, and 1000 passes any
		// of these messages whole.
		for (const SIZE_T Chunk : {SIZE_T(1), SIZE_T(7), SIZE_T(55), SIZE_T(64), SIZE_T(65), SIZE_T(1000)})
		{
			ASSERT_EQ(ChunkedDigest<FMd5Context>(Bytes, Chunk), Md5) << "length " << Length << " chunk " << Chunk;
			ASSERT_EQ(ChunkedDigest<FSha1Context>(Bytes, Chunk), Sha1) << "length " << Length << " chunk " << Chunk;
		}
		// Appended after the checks, so Bytes holds exactly Length bytes at the top of each round.
		Bytes.push_back(static_cast<uint8>(Length * 151 + 3));
	}
}

TEST(Digests, FinalClearsTheContextAndInitStartsOver)
{
	FMd5Context Md5;
	Md5.Update("secret", 6);
	uint8 Md5Out[FMd5Context::DigestSize];
	Md5.Final(Md5Out);
	const uint8* ContextBytes = reinterpret_cast<const uint8*>(&Md5);
	// Looks at the whole object, so no part of the state, the count or the buffered input may
	// survive Final.
	EXPECT_TRUE(std::all_of(ContextBytes, ContextBytes + sizeof(Md5), [](uint8 Byte) { return Byte == 0; }));
	// The cleared context has lost its starting state as well, so it must go through Init before
	// it is used again.
	Md5.Init();
	Md5.Update("abc", 3);
	Md5.Final(Md5Out);
	EXPECT_EQ(Hex(Md5Out), "900150983cd24fb0d6963f7d28e17f72");

	FSha1Context Sha1;
	Sha1.Update("secret", 6);
	uint8 Sha1Out[FSha1Context::DigestSize];
	Sha1.Final(Sha1Out);
	Sha1.Init();
	Sha1.Update("abc", 3);
	Sha1.Final(Sha1Out);
	EXPECT_EQ(Hex(Sha1Out), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digests, BitCountCarriesIntoItsHighWord)
{
	// Contexts set up directly, as the storage code does, just below 2^32 bits.
	FMd5Context Md5;
	Md5.BitCount[0] = 0xFFFFFFF8u;
	Md5.Update("x", 1);
	// One byte adds 8 bits: 0xFFFFFFF8 + 8 is 2^32, which leaves 0 in the low word and carries 1.
	EXPECT_EQ(Md5.BitCount[0], 0u);
	EXPECT_EQ(Md5.BitCount[1], 1u);

	FSha1Context Sha1;
	Sha1.BitCount[0] = 0xFFFFFF00u;
	Sha1.Update(std::string(64, 'x').data(), 64);
	// 64 bytes add 512 bits: 0xFFFFFF00 + 0x200 is 2^32 + 0x100.
	EXPECT_EQ(Sha1.BitCount[0], 0x100u);
	EXPECT_EQ(Sha1.BitCount[1], 1u);
}

TEST(Sha1, HashesTextAsTheBytesOfItsUnits)
{
	const char16_t Text[] = u"abc\u20AC";
	// Each unit gives its low byte first, so U+20AC becomes AC 20. The length passed below counts
	// units, not bytes: 4 units make these 8 bytes, without the terminator.
	const uint8 Bytes[] = {'a', 0, 'b', 0, 'c', 0, 0xAC, 0x20};
	FSha1Context Context;
	Context.UpdateWithString(Text, 4);
	uint8 Out[FSha1Context::DigestSize];
	Context.Final(Out);
	EXPECT_EQ(Hex(Out), OpenSslDigest(EVP_sha1(), Bytes, sizeof(Bytes)));
}

// MD5 and SHA-1 digests and Base64 encoding and decoding of 64-byte and 16 KiB inputs, each
// against OpenSSL (the anchor): EVP_Digest for the digests, EVP_EncodeBlock and EVP_DecodeBlock for
// Base64. Our encoder returns a new string (one allocation per call) and our decoder reads UTF-16
// text, where OpenSSL writes into a caller's buffer and reads 8-bit text.
#include "Hash/Md5.h"
#include "Hash/Sha1.h"
#include "Misc/Base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace
{
// Fills the buffer with a fixed pattern, so both sides of a comparison get the same bytes in each
// run. The cast keeps the low eight bits: index 0 gives 7, index 1 gives 138, and index 2 gives
// 269, which wraps to 13.
std::vector<uint8> MakeInput(int64 Size)
{
	std::vector<uint8> Bytes(static_cast<SIZE_T>(Size));
	for (SIZE_T Index = 0; Index < Bytes.size(); ++Index)
	{
		Bytes[Index] = static_cast<uint8>(Index * 131 + 7);
	}
	return Bytes;
}

// TContext must be default-constructible and offer DigestSize, Update and Final. DigestSize also
// sizes the output array, so it has to be a compile-time constant.
template <typename TContext>
void OurDigest(benchmark::State& State)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	uint8 Digest[TContext::DigestSize];
	for (auto _ : State)
	{
		// A new context per iteration keeps set-up inside the timing, as EVP_Digest also sets up,
		// updates and finishes within its one call.
		TContext Context;
		Context.Update(Input.data(), Input.size());
		Context.Final(Digest);
		benchmark::DoNotOptimize(Digest);
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void OpenSslDigest(benchmark::State& State, const EVP_MD* Type)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	// EVP_MAX_MD_SIZE has room for the digest of whichever Type is passed; Length receives the
	// size actually written.
	unsigned char Digest[EVP_MAX_MD_SIZE];
	unsigned int Length = 0;
	for (auto _ : State)
	{
		EVP_Digest(Input.data(), Input.size(), Digest, &Length, Type, nullptr);
		benchmark::DoNotOptimize(Digest);
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Md5Ours(benchmark::State& State)
{
	OurDigest<FMd5Context>(State);
}

void Md5OpenSsl(benchmark::State& State)
{
	OpenSslDigest(State, EVP_md5());
}

void Sha1Ours(benchmark::State& State)
{
	OurDigest<FSha1Context>(State);
}

void Sha1OpenSsl(benchmark::State& State)
{
	OpenSslDigest(State, EVP_sha1());
}

void Base64EncodeOurs(benchmark::State& State)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	for (auto _ : State)
	{
		FString Text = Base64Encode(Input.data(), static_cast<int32>(Input.size()));
		benchmark::DoNotOptimize(*Text);
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Base64EncodeOpenSsl(benchmark::State& State)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	// Each whole group of three bytes gives four characters; the 8 covers a last partial group and
	// the terminating zero. For 64 bytes this is 21 * 4 + 8 = 92, of which 89 are used.
	std::vector<unsigned char> Text(Input.size() / 3 * 4 + 8);
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(EVP_EncodeBlock(Text.data(), Input.data(), static_cast<int>(Input.size())));
		// DoNotOptimize above keeps only the returned length, so this makes the compiler treat the
		// written text as read too.
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Base64DecodeOurs(benchmark::State& State)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	// The text is encoded once before the loop, so only decoding is timed.
	const FString Text = Base64Encode(Input.data(), static_cast<int32>(Input.size()));
	std::vector<uint8> Out(Input.size());
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(
			Base64Decode(*Text, Text.Len(), Out.data(), static_cast<int32>(Out.size()), EBase64Alphabet::Standard));
		benchmark::ClobberMemory();
	}
	// The rate counts decoded bytes rather than characters, which keeps it comparable with the
	// encoding rows.
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Base64DecodeOpenSsl(benchmark::State& State)
{
	const std::vector<uint8> Input = MakeInput(State.range(0));
	std::vector<unsigned char> Text(Input.size() / 3 * 4 + 8);
	const int Length = EVP_EncodeBlock(Text.data(), Input.data(), static_cast<int>(Input.size()));
	// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
	// bytes. The 88 characters of a 64-byte input therefore give 66 bytes, which the 3 spare ones
	// cover.
	std::vector<unsigned char> Out(Input.size() + 3);
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(EVP_DecodeBlock(Out.data(), Text.data(), Length));
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}
} // namespace

// Both digests work in 64-byte blocks and append padding, so the small input costs two blocks and
// shows the fixed cost per call, while 16384 bytes cost 257 and show bulk speed.
BENCHMARK(Md5Ours)->Arg(64)->Arg(16384);
BENCHMARK(Md5OpenSsl)->Arg(64)->Arg(16384);
BENCHMARK(Sha1Ours)->Arg(64)->Arg(16384);
BENCHMARK(Sha1OpenSsl)->Arg(64)->Arg(16384);
BENCHMARK(Base64EncodeOurs)->Arg(64)->Arg(16384);
BENCHMARK(Base64EncodeOpenSsl)->Arg(64)->Arg(16384);
BENCHMARK(Base64DecodeOurs)->Arg(64)->Arg(16384);
BENCHMARK(Base64DecodeOpenSsl)->Arg(64)->Arg(16384);

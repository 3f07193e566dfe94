// AES-256-GCM encryption and decryption and SHA-256 of 16 KiB messages through the platform crypto
// objects, each against the raw OpenSSL EVP calls doing the same work in the same run (a fresh
// cipher context per message, as the objects make one each). The ratio shows what the objects
// cost on top of the library. The outside anchor is the 16384-byte column that
// `openssl speed -evp aes-256-gcm` prints on the same machine; the raw EVP rows should come close.
#include "EncryptionContextOpenSSL.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int32 MessageSize = 16 * 1024;
// The full 16-byte GCM tag, used both as the size of the buffer and as the length asked of
// OpenSSL, so the two must stay equal.
constexpr int32 TagSize = 16;

// Byte i is (i * 31 + Seed) modulo 256: with Seed 1 the bytes run 1, 32, 63, and index 9 gives
// 280, stored as 24. As 31 is odd, 256 values pass before the pattern repeats. The same arguments
// give the same bytes, so both rows of a pair work on equal input.
std::vector<uint8> PatternBytes(int32 Count, uint8 Seed)
{
	std::vector<uint8> Bytes(Count);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Bytes[Index] = static_cast<uint8>(Index * 31 + Seed);
	}
	return Bytes;
}

// Holds the buffers of one benchmark run, allocated before the timed loop so that their cost stays
// out of it. The views point into the vectors, so resizing a vector would leave an earlier view
// dangling.
struct FFixture
{
	std::vector<uint8> Key = PatternBytes(32, 1);
	std::vector<uint8> Vector = PatternBytes(12, 2);
	std::vector<uint8> Plaintext = PatternBytes(MessageSize, 3);
	// GCM output is as long as its input, so the raw calls fill the first 16384 bytes; the view
	// offers 16385.
	std::vector<uint8> Output = std::vector<uint8>(MessageSize + 1);
	std::vector<uint8> Tag = std::vector<uint8>(TagSize);

	TArrayView<const uint8> KeyView() const { return {Key.data(), static_cast<int32>(Key.size())}; }
	TArrayView<const uint8> VectorView() const { return {Vector.data(), static_cast<int32>(Vector.size())}; }
	TArrayView<const uint8> TagView() const { return {Tag.data(), static_cast<int32>(Tag.size())}; }
	TArrayView<uint8> OutputView() { return {Output.data(), static_cast<int32>(Output.size())}; }

	// A key never meets the same vector twice, not even here.
	void NextVector(uint64 Counter) { std::memcpy(Vector.data(), &Counter, sizeof(Counter)); }
};

// The ciphertext and tag of the fixture's message under its key and its current vector.
std::vector<uint8> SealRaw(FFixture& Fixture)
{
	std::vector<uint8> Ciphertext(MessageSize);
	EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
	int Written = 0;
	// No call sets the vector's length, because 12 bytes is OpenSSL's default for GCM. A key
	// vector of another length would need one before the key and vector go in.
	EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Fixture.Key.data(), Fixture.Vector.data());
	EVP_EncryptUpdate(Context, Ciphertext.data(), &Written, Fixture.Plaintext.data(), MessageSize);
	// The update has already written all 16384 bytes, so this points one past the end. That holds
	// because GCM's final step emits no bytes; it completes the tag, which can't be read earlier.
	EVP_EncryptFinal_ex(Context, Ciphertext.data() + Written, &Written);
	// The tag goes into the fixture, not the return value: the decrypt benchmarks read it from
	// there.
	EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, TagSize, Fixture.Tag.data());
	EVP_CIPHER_CTX_free(Context);
	return Ciphertext;
}

void BM_Aes256GcmEncrypt_PlatformCrypto(benchmark::State& State)
{
	FFixture Fixture;
	FEncryptionContextOpenSSL Context;
	const TArrayView<const uint8> Plaintext(Fixture.Plaintext.data(), MessageSize);
	TArrayView<uint8> TagOut(Fixture.Tag.data(), TagSize);
	uint64 Counter = 0;
	for (auto _ : State)
	{
		// The counter replaces the first 8 of the 12 vector bytes, and the last 4 keep their
		// pattern. It goes up before use, so the first message has 1.
		Fixture.NextVector(++Counter);
		std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = Context.CreateAes256GcmEncryptor(Fixture.KeyView(), Fixture.VectorView());
		int32 Written = 0;
		Encryptor->Update(Plaintext, Fixture.OutputView(), Written);
		Encryptor->Finalize(Fixture.OutputView(), Written);
		Encryptor->GenerateAuthTag(TagOut, Written);
		benchmark::DoNotOptimize(Fixture.Tag.data());
	}
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Aes256GcmEncrypt_PlatformCrypto);

void BM_Aes256GcmEncrypt_RawEvp(benchmark::State& State)
{
	FFixture Fixture;
	uint64 Counter = 0;
	for (auto _ : State)
	{
		Fixture.NextVector(++Counter);
		// Allocating and freeing the context belong to the timed work here.
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_EncryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Fixture.Key.data(), Fixture.Vector.data());
		EVP_EncryptUpdate(Context, Fixture.Output.data(), &Written, Fixture.Plaintext.data(), MessageSize);
		// Passing the start of the buffer overwrites no ciphertext, since the final step writes
		// nothing for GCM; it only sets Written to 0.
		EVP_EncryptFinal_ex(Context, Fixture.Output.data(), &Written);
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, TagSize, Fixture.Tag.data());
		EVP_CIPHER_CTX_free(Context);
		benchmark::DoNotOptimize(Fixture.Tag.data());
	}
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Aes256GcmEncrypt_RawEvp);

void BM_Aes256GcmDecrypt_PlatformCrypto(benchmark::State& State)
{
	FFixture Fixture;
	// Sealed once, outside the timing. The loop must leave the key, vector and tag as they are, or
	// the tag check fails; repeating a vector is a concern for encryption, not for decryption.
	const std::vector<uint8> Ciphertext = SealRaw(Fixture);
	const TArrayView<const uint8> CiphertextView(Ciphertext.data(), MessageSize);
	FEncryptionContextOpenSSL Context;
	for (auto _ : State)
	{
		std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
			Context.CreateAes256GcmDecryptor(Fixture.KeyView(), Fixture.VectorView(), Fixture.TagView());
		int32 Written = 0;
		Decryptor->Update(CiphertextView, Fixture.OutputView(), Written);
		// Update hands out plaintext before the tag is checked, so only this result tells whether
		// the message was genuine. A failure ends the run, so that a failing path isn't reported
		// as a timing.
		if (Decryptor->Finalize(Fixture.OutputView(), Written) != EPlatformCryptoResult::Success)
		{
			State.SkipWithError("the tag check failed");
			break;
		}
		benchmark::DoNotOptimize(Fixture.Output.data());
	}
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Aes256GcmDecrypt_PlatformCrypto);

void BM_Aes256GcmDecrypt_RawEvp(benchmark::State& State)
{
	FFixture Fixture;
	const std::vector<uint8> Ciphertext = SealRaw(Fixture);
	for (auto _ : State)
	{
		EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
		int Written = 0;
		EVP_DecryptInit_ex(Context, EVP_aes_256_gcm(), nullptr, Fixture.Key.data(), Fixture.Vector.data());
		// The expected tag has to be in place before the final call, which compares it with the
		// computed one.
		EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, TagSize, Fixture.Tag.data());
		EVP_DecryptUpdate(Context, Fixture.Output.data(), &Written, Ciphertext.data(), MessageSize);
		// The result is kept so that the context is freed before the branch, and leaving the loop
		// on a failure leaks nothing.
		const int Result = EVP_DecryptFinal_ex(Context, Fixture.Output.data(), &Written);
		EVP_CIPHER_CTX_free(Context);
		if (Result != 1)
		{
			State.SkipWithError("the tag check failed");
			break;
		}
		benchmark::DoNotOptimize(Fixture.Output.data());
	}
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Aes256GcmDecrypt_RawEvp);

void BM_Sha256_PlatformCrypto(benchmark::State& State)
{
	const std::vector<uint8> Message = PatternBytes(MessageSize, 4);
	// The context is a temporary that dies at the end of this statement, while the hasher lives on
	// through the whole loop.
	std::unique_ptr<FSHA256Hasher> Hasher = FEncryptionContextOpenSSL().CreateSHA256Hasher();
	uint8 Digest[FSHA256Hasher::DigestSize];
	for (auto _ : State)
	{
		Hasher->Init();
		Hasher->Update(Message.data(), Message.size());
		Hasher->Finalize(Digest, sizeof(Digest));
		benchmark::DoNotOptimize(Digest);
	}
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Sha256_PlatformCrypto);

void BM_Sha256_RawEvp(benchmark::State& State)
{
	const std::vector<uint8> Message = PatternBytes(MessageSize, 4);
	// Made once and reused, as the other row reuses its hasher, so neither loop times that
	// creation.
	EVP_MD_CTX* Context = EVP_MD_CTX_new();
	uint8 Digest[32];
	unsigned int Written = 0;
	for (auto _ : State)
	{
		// Starts a new digest in the reused context; after a final call it takes no more data
		// until this is done.
		EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
		EVP_DigestUpdate(Context, Message.data(), Message.size());
		EVP_DigestFinal_ex(Context, Digest, &Written);
		benchmark::DoNotOptimize(Digest);
	}
	EVP_MD_CTX_free(Context);
	State.SetBytesProcessed(State.iterations() * MessageSize);
}
BENCHMARK(BM_Sha256_RawEvp);
} // namespace

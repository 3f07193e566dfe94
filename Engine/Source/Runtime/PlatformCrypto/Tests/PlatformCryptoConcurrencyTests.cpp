/*
 * Runs the same AES-256-GCM round trip and SHA-256 digest on four threads that share one
 * encryption context. Each thread builds its own encryptor, decryptor and hasher in every round,
 * so the context is the only crypto object they have in common. The threads record trouble in one
 * atomic counter, which the main thread reads once all of them have ended.
 */
#include "EncryptionContextOpenSSL.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The file reader and writer threads of the caches each run their own objects, made from one shared
// context at the same time: nothing may be shared between them behind the caller's back.
TEST(PlatformCryptoConcurrency, ObjectsOnSeparateThreadsShareNothing)
{
	FEncryptionContextOpenSSL Context;
	std::atomic<int32> Mismatches{0};
	std::vector<std::thread> Threads;
	for (int32 ThreadIndex = 0; ThreadIndex < 4; ++ThreadIndex)
	{
		Threads.emplace_back([&Context, &Mismatches, ThreadIndex] {
			const std::vector<uint8> Key(32, static_cast<uint8>(ThreadIndex));
			const std::vector<uint8> Vector(12, static_cast<uint8>(ThreadIndex + 100));
			// The fill bytes differ by thread, so data leaking from one to another shows up:
			// thread 3 has key bytes 3, vector bytes 103 and plaintext bytes 21.
			const std::vector<uint8> Plaintext(4096, static_cast<uint8>(ThreadIndex * 7));
			for (int32 Round = 0; Round < 50; ++Round)
			{
				std::unique_ptr<IPlatformCryptoEncryptor> Encryptor = Context.CreateAes256GcmEncryptor(View(Key), View(Vector));
				std::vector<uint8> Ciphertext(Plaintext.size() + 1);
				std::vector<uint8> Tag(16);
				int32 Written = 0;
				bool bOk = Encryptor != nullptr
					&& Encryptor->Update(View(Plaintext), View(Ciphertext), Written) == EPlatformCryptoResult::Success
					&& Encryptor->Finalize(View(Ciphertext), Written) == EPlatformCryptoResult::Success
					&& Encryptor->GenerateAuthTag(View(Tag), Written) == EPlatformCryptoResult::Success;
				// GCM ciphertext is as long as its plaintext, so the spare byte of the 4097 is
				// dropped before decryption; otherwise it would be authenticated as data and the
				// tag would not match.
				Ciphertext.resize(Plaintext.size());

				std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Context.CreateAes256GcmDecryptor(View(Key), View(Vector), View(Tag));
				std::vector<uint8> Decrypted(Plaintext.size() + 1);
				bOk = bOk && Decryptor != nullptr
					&& Decryptor->Update(View(Ciphertext), View(Decrypted), Written) == EPlatformCryptoResult::Success
					&& Decryptor->Finalize({}, Written) == EPlatformCryptoResult::Success;
				Decrypted.resize(Plaintext.size());

				std::unique_ptr<FSHA256Hasher> Hasher = Context.CreateSHA256Hasher();
				uint8 Digest[FSHA256Hasher::DigestSize] = {};
				bOk = bOk && Hasher != nullptr && Hasher->Update(reinterpret_cast<const uint8*>("abc"), 3) == EPlatformCryptoResult::Success
					&& Hasher->Finalize(Digest, sizeof(Digest)) == EPlatformCryptoResult::Success;

				if (!bOk || Decrypted != Plaintext
					|| ToHex(Digest, sizeof(Digest)) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
				{
					++Mismatches;
				}
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		// The lambdas hold references to Context and Mismatches, so the threads must end before
		// either goes out of scope.
		Thread.join();
	}
	EXPECT_EQ(Mismatches.load(), 0);
}

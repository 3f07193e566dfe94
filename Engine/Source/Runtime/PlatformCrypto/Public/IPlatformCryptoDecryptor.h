// A one-message authenticated decryptor, made by FEncryptionContextOpenSSL with its key,
// initialisation vector and the expected authentication tag. Feed the ciphertext in pieces with
// Update and end it with Finalize, which checks the tag.
// The bytes Update writes are NOT authenticated: until Finalize returns Success they may be forged
// or corrupted, and after a Failure from Finalize the caller must discard every one of them.
// A failed object stays in its state (a failed tag check never turns into a success); make a new one
// for the next message. One thread at a time; objects share nothing. Update never allocates.
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "PlatformCryptoTypes.h"

class IPlatformCryptoDecryptor
{
public:
	virtual ~IPlatformCryptoDecryptor() = default;

	virtual const ANSICHAR* CipherName() const = 0;
	virtual int32 BlockSize() const = 0;
	virtual int32 IvSize() const = 0;
	virtual int32 TagSize() const = 0;

	// Replaces the tag that Finalize will check; exactly TagSize bytes, before Finalize.
	virtual EPlatformCryptoResult SetAuthTag(TArrayView<const uint8> Tag) = 0;

	// The output room Update needs for Ciphertext (one byte more than the ciphertext).
	virtual int32 UpdateOutputSize(TArrayView<const uint8> Ciphertext) const = 0;
	// Decrypts Ciphertext into OutPlaintext (unauthenticated until Finalize succeeds);
	// OutBytesWritten is 0 on failure.
	virtual EPlatformCryptoResult Update(TArrayView<const uint8> Ciphertext, TArrayView<uint8> OutPlaintext, int32& OutBytesWritten) = 0;

	// The output room Finalize needs.
	virtual int32 FinalizeOutputSize() const = 0;
	// Ends the message and checks the tag: Success only when the whole ciphertext is authentic.
	virtual EPlatformCryptoResult Finalize(TArrayView<uint8> OutPlaintext, int32& OutBytesWritten) = 0;
};

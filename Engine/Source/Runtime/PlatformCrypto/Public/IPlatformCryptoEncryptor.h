// A one-message authenticated encryptor, made by FEncryptionContextOpenSSL with its key and
// initialisation vector. Feed the plaintext in pieces with Update, end it with Finalize, then read
// the authentication tag with GenerateAuthTag (as often as wanted). A failed object stays in its
// state; make a new one for the next message, never reuse a key with the same vector.
// One thread at a time; objects share nothing. Update never allocates: the caller sizes each
// output with UpdateOutputSize / FinalizeOutputSize.
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "PlatformCryptoTypes.h"

class IPlatformCryptoEncryptor
{
public:
	virtual ~IPlatformCryptoEncryptor() = default;

	virtual const ANSICHAR* CipherName() const = 0;
	virtual int32 BlockSize() const = 0;
	virtual int32 IvSize() const = 0;
	virtual int32 TagSize() const = 0;

	// Writes the tag (TagSize bytes) once Finalize succeeded; OutBytesWritten is 0 on failure.
	virtual EPlatformCryptoResult GenerateAuthTag(TArrayView<uint8> OutTag, int32& OutBytesWritten) = 0;

	// The output room Update needs for Plaintext.
	virtual int32 UpdateOutputSize(TArrayView<const uint8> Plaintext) const = 0;
	// Encrypts Plaintext into OutCiphertext; OutBytesWritten is 0 on failure.
	virtual EPlatformCryptoResult Update(TArrayView<const uint8> Plaintext, TArrayView<uint8> OutCiphertext, int32& OutBytesWritten) = 0;

	// The output room Finalize needs.
	virtual int32 FinalizeOutputSize() const = 0;
	// Ends the message; OutBytesWritten is 0 on failure.
	virtual EPlatformCryptoResult Finalize(TArrayView<uint8> OutCiphertext, int32& OutBytesWritten) = 0;
};

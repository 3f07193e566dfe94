// The platform's crypto object: a stateless factory of AES-256-GCM encryptors and decryptors and
// of SHA-256 hashers. Any thread may call it; each object it makes belongs to the caller and is
// used by one thread at a time. Failures give a null object and a warning line (except for a tag
// shorter than 16 bytes, which the decryptor factory refuses silently).
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "IPlatformCryptoDecryptor.h"
#include "IPlatformCryptoEncryptor.h"
#include "SHA256Hasher.h"

#include <memory>

class FEncryptionContextOpenSSL
{
public:
	// Key must be 32 bytes and InitializationVector at least 12 (only its first 12 are used).
	std::unique_ptr<IPlatformCryptoEncryptor> CreateAes256GcmEncryptor(TArrayView<const uint8> Key,
																	   TArrayView<const uint8> InitializationVector);

	// As the encryptor, plus the 16-byte tag that the message's Finalize must match.
	std::unique_ptr<IPlatformCryptoDecryptor> CreateAes256GcmDecryptor(TArrayView<const uint8> Key,
																	   TArrayView<const uint8> InitializationVector,
																	   TArrayView<const uint8> AuthTag);

	// A hasher on which Init has run; null when Init failed.
	std::unique_ptr<FSHA256Hasher> CreateSHA256Hasher();
};

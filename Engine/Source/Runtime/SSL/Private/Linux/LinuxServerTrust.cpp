#include "Linux/LinuxServerTrust.h"

#include "SslLog.h"
#include "String/CharConversion.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

namespace
{
// The DER prefixes of a SubjectPublicKeyInfo for each admitted key kind: followed by the key's own
// encoding (PKCS#1 RSAPublicKey, or the uncompressed EC point) they make the SubjectPublicKeyInfo
// whose digest a pin names.
constexpr uint8 Rsa2048Header[] = {0x30, 0x82, 0x01, 0x22, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
	0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0F, 0x00};
constexpr uint8 Rsa4096Header[] = {0x30, 0x82, 0x02, 0x22, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
	0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x02, 0x0F, 0x00};
constexpr uint8 Ecdsa256Header[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
	0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr uint8 Ecdsa384Header[] = {0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
	0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22, 0x03, 0x62, 0x00};

struct FKeyHeader
{
	const uint8* Bytes = nullptr;
	int32 Count = 0;
};

template <SIZE_T N>
FKeyHeader Header(const uint8 (&Bytes)[N])
{
	return {Bytes, static_cast<int32>(N)};
}

std::string Hex(const uint8* Bytes, SIZE_T Count)
{
	static constexpr char Digits[] = "0123456789abcdef";
	std::string Text;
	Text.reserve(Count * 2);
	for (SIZE_T Index = 0; Index < Count; ++Index)
	{
		Text += Digits[Bytes[Index] >> 4];
		Text += Digits[Bytes[Index] & 15];
	}
	return Text;
}

void LogBytes(ESslLogVerbosity Verbosity, const ANSICHAR* Format, const uint8* Bytes, SIZE_T Count)
{
	if (IsSslLogActive(ESslLogCategory::LogHttp, Verbosity))
	{
		SslLog(ESslLogCategory::LogHttp, Verbosity, Format, static_cast<int>(Count), Hex(Bytes, Count).c_str());
	}
}

// The SubjectPublicKeyInfo header for Key, or none (with the line saying why) for a key kind that
// is not admitted.
FKeyHeader ChooseHeader(EVP_PKEY* Key, int Index, const ANSICHAR* Host)
{
	const int Bits = EVP_PKEY_get_bits(Key);
	switch (EVP_PKEY_get_base_id(Key))
	{
	case EVP_PKEY_RSA:
		if (Bits == 2048)
		{
			SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::VeryVerbose, SslLogText::FoundRsa2048);
			return Header(Rsa2048Header);
		}
		if (Bits == 4096)
		{
			SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::VeryVerbose, SslLogText::FoundRsa4096);
			return Header(Rsa4096Header);
		}
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Log, SslLogText::UnsupportedRsaLength, Bits, Index, Host);
		return {};
	case EVP_PKEY_EC:
		if (Bits == 256)
		{
			SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::VeryVerbose, SslLogText::FoundEcdsa256);
			return Header(Ecdsa256Header);
		}
		if (Bits == 384)
		{
			SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::VeryVerbose, SslLogText::FoundEcdsa384);
			return Header(Ecdsa384Header);
		}
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Log, SslLogText::UnsupportedEcdsaLength, Bits, Index, Host);
		return {};
	default:
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Log, SslLogText::UnsupportedKeyType, Index, Host);
		return {};
	}
}

// Appends the pin digest of the certificate's key to Digests when its kind is admitted.
void AddKeyDigest(X509* Certificate, int Index, const ANSICHAR* Host, TArray<FSslPublicKeyDigest>& Digests)
{
	EVP_PKEY* Key = X509_get0_pubkey(Certificate);
	uint8* KeyBytes = nullptr;
	const int KeyCount = Key != nullptr ? i2d_PublicKey(Key, &KeyBytes) : 0;
	if (KeyCount <= 0)
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Warning, SslLogText::PublicKeyNotExtracted, Index, Host);
		OPENSSL_free(KeyBytes);
		return;
	}

	const FKeyHeader KeyHeader = ChooseHeader(Key, Index, Host);
	if (KeyHeader.Bytes != nullptr)
	{
		TArray<uint8> Info;
		Info.Append(KeyHeader.Bytes, KeyHeader.Count);
		Info.Append(KeyBytes, KeyCount);
		LogBytes(ESslLogVerbosity::VeryVerbose, SslLogText::KeyHeader, KeyHeader.Bytes, static_cast<SIZE_T>(KeyHeader.Count));
		LogBytes(ESslLogVerbosity::VeryVerbose, SslLogText::CurrentKey, KeyBytes, static_cast<SIZE_T>(KeyCount));
		LogBytes(ESslLogVerbosity::VeryVerbose, SslLogText::ReconstructedKey, Info.GetData(), static_cast<SIZE_T>(Info.Num()));

		FSslPublicKeyDigest Digest;
		unsigned int Written = 0;
		if (EVP_Digest(Info.GetData(), static_cast<SIZE_T>(Info.Num()), Digest.Bytes, &Written, EVP_sha256(), nullptr) == 1 &&
			Written == FSslPublicKeyDigest::Size)
		{
			Digests.Add(Digest);
			if (IsSslLogActive(ESslLogCategory::LogHttp, ESslLogVerbosity::Verbose))
			{
				SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Verbose, SslLogText::AddedDigest, Host,
					FSslPublicKeyDigest::Size, Hex(Digest.Bytes, FSslPublicKeyDigest::Size).c_str());
			}
		}
		else
		{
			SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Warning, SslLogText::DigestNotCalculated, Index, Host);
		}
	}
	OPENSSL_free(KeyBytes);
}

// Makes the evaluation check the certificate's names against Host, as the system policy for a
// server does: an IP address against the certificate's IP addresses, a name against its DNS names.
bool SetExpectedHost(X509_STORE_CTX* StoreContext, const ANSICHAR* Host)
{
	X509_VERIFY_PARAM* Param = X509_STORE_CTX_get0_param(StoreContext);
	if (Param == nullptr)
	{
		return false;
	}
	// A name is no IP address; that attempt's errors are not the handshake's.
	ERR_set_mark();
	const bool bAddress = X509_VERIFY_PARAM_set1_ip_asc(Param, Host) == 1;
	ERR_pop_to_mark();
	return bAddress || X509_VERIFY_PARAM_set1_host(Param, Host, 0) == 1;
}
} // namespace

bool FLinuxServerTrust::EvaluateServerTrust(
	const ISslCertificateManager& CertificateManager, X509_STORE_CTX* StoreContext, const FString& Host)
{
	if (StoreContext == nullptr || Host.IsEmpty())
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Error, SslLogText::TrustParametersInvalid);
		if (StoreContext != nullptr)
		{
			X509_STORE_CTX_set_error(StoreContext, X509_V_ERR_APPLICATION_VERIFICATION);
		}
		return false;
	}

	const FWideToUtf8 HostText(*Host);
	if (!SetExpectedHost(StoreContext, HostText.Get()))
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Error, SslLogText::TrustEvaluationError, HostText.Get());
		X509_STORE_CTX_set_error(StoreContext, X509_V_ERR_APPLICATION_VERIFICATION);
		return false;
	}
	const int Verified = X509_verify_cert(StoreContext);
	if (Verified < 0)
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Error, SslLogText::TrustEvaluationError, HostText.Get());
		return false;
	}
	if (Verified == 0)
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Error, SslLogText::TrustEvaluationFailed, HostText.Get());
		return false;
	}

	// Root first, leaf last, each certificate named by its index in the chain.
	STACK_OF(X509)* Chain = X509_STORE_CTX_get0_chain(StoreContext);
	TArray<FSslPublicKeyDigest> Digests;
	// A key that cannot be encoded leaves errors on the thread's OpenSSL error queue, where the
	// handshake that called us would take them for its own.
	ERR_set_mark();
	for (int Index = (Chain != nullptr ? sk_X509_num(Chain) : 0) - 1; Index >= 0; --Index)
	{
		AddKeyDigest(sk_X509_value(Chain, Index), Index, HostText.Get(), Digests);
	}
	ERR_pop_to_mark();

	if (Digests.IsEmpty() || !CertificateManager.MatchPinnedDigests(Digests, Host))
	{
		SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Error, SslLogText::NoPinnedHashMatched, HostText.Get(), Digests.Num());
		X509_STORE_CTX_set_error(StoreContext, X509_V_ERR_CERT_UNTRUSTED);
		return false;
	}
	SslLog(ESslLogCategory::LogHttp, ESslLogVerbosity::Verbose, SslLogText::TrustPassed);
	return true;
}

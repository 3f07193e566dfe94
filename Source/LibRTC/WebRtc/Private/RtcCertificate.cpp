#include "RtcCertificateGenerator.h"

#include "RtcSdp.h"
#include "RtcThread.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <ctime>

namespace LibRtc
{
namespace
{
std::string BioText(BIO* Bio)
{
	char* Data = nullptr;
	const long Length = BIO_get_mem_data(Bio, &Data);
	return Length > 0 ? std::string(Data, static_cast<size_t>(Length)) : std::string();
}
} // namespace

std::string RTCCertificate::GetSha256Fingerprint() const
{
	return Sha256FingerprintOfPem(CertificatePem);
}

std::shared_ptr<RTCCertificate> RTCCertificateGenerator::GenerateCertificate(std::optional<uint64> ExpiresMs)
{
	const uint64 Lifetime = ExpiresMs.value_or(DefaultExpiresMs);
	EVP_PKEY* Key = EVP_EC_gen("P-256");
	X509* Certificate = X509_new();
	BIO* CertificateBio = BIO_new(BIO_s_mem());
	BIO* KeyBio = BIO_new(BIO_s_mem());
	std::shared_ptr<RTCCertificate> Result;
	if (Key && Certificate && CertificateBio && KeyBio)
	{
		// A random positive serial and a random common name, as browsers make theirs: nothing in
		// the certificate identifies the user or the machine.
		uint8 Serial[8];
		RAND_bytes(Serial, sizeof(Serial));
		Serial[0] &= 0x7F;
		BIGNUM* SerialNumber = BN_bin2bn(Serial, sizeof(Serial), nullptr);
		char Name[17];
		static constexpr char Hex[] = "0123456789abcdef";
		for (int32 Index = 0; Index < 8; ++Index)
		{
			Name[2 * Index] = Hex[Serial[Index] >> 4];
			Name[2 * Index + 1] = Hex[Serial[Index] & 15];
		}
		Name[16] = 0;
		X509_NAME* Subject = X509_NAME_new();
		time_t Now = time(nullptr);
		// A day back, so that a peer whose clock is a little behind accepts it.
		const bool bBuilt = SerialNumber && BN_to_ASN1_INTEGER(SerialNumber, X509_get_serialNumber(Certificate)) &&
			X509_set_version(Certificate, 2) && Subject &&
			X509_NAME_add_entry_by_txt(Subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(Name), -1, -1, 0) &&
			X509_set_subject_name(Certificate, Subject) && X509_set_issuer_name(Certificate, Subject) &&
			X509_time_adj_ex(X509_getm_notBefore(Certificate), -1, 0, &Now) &&
			X509_time_adj_ex(X509_getm_notAfter(Certificate), 0, static_cast<long>(Lifetime / 1000), &Now) &&
			X509_set_pubkey(Certificate, Key) && X509_sign(Certificate, Key, EVP_sha256()) > 0 &&
			PEM_write_bio_X509(CertificateBio, Certificate) &&
			PEM_write_bio_PrivateKey(KeyBio, Key, nullptr, nullptr, 0, nullptr, nullptr);
		if (bBuilt)
		{
			Result = std::make_shared<RTCCertificate>(BioText(CertificateBio), BioText(KeyBio),
				static_cast<uint64>(Now) + Lifetime / 1000);
		}
		X509_NAME_free(Subject);
		BN_free(SerialNumber);
	}
	BIO_free(KeyBio);
	BIO_free(CertificateBio);
	X509_free(Certificate);
	EVP_PKEY_free(Key);
	return Result;
}

void RTCCertificateGenerator::GenerateCertificateAsync(std::optional<uint64> ExpiresMs,
	TCallable<void(std::shared_ptr<RTCCertificate>)> Callback)
{
	Thread* Signaling = SignalingThread;
	const bool bPosted = WorkerThread && WorkerThread->PostTask([ExpiresMs, Signaling, Done = std::move(Callback)]() mutable {
		std::shared_ptr<RTCCertificate> Certificate = GenerateCertificate(ExpiresMs);
		if (Signaling)
		{
			Signaling->PostTask([Certificate, Finish = std::move(Done)]() mutable { Finish.Invoke(Certificate); });
		}
	});
	(void)bPosted;
}
} // namespace LibRtc

// The certificates that identify a peer connection in its DTLS handshake: a self-signed ECDSA
// P-256 certificate with its key, made by the generator that the connection's creator hands over.
// The connection's SDP carries the certificate's SHA-256 fingerprint, and the peer's certificate
// must match the fingerprint of the peer's SDP. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <memory>
#include <optional>
#include <string>

namespace LibRtc
{
class RTCCertificate
{
public:
	RTCCertificate(std::string InCertificatePem, std::string InKeyPem, uint64 InExpiresSeconds)
		: CertificatePem(std::move(InCertificatePem))
		, KeyPem(std::move(InKeyPem))
		, ExpiresSeconds(InExpiresSeconds)
	{
	}
	// The certificate alone ("-----BEGIN CERTIFICATE-----...").
	const std::string& certificate_pem() const { return CertificatePem; }
	// Seconds since 1970 at which the certificate stops being valid.
	uint64 Expires() const { return ExpiresSeconds; }
	// "sha-256" and its digest as upper-case hex pairs joined by ":", as SDP writes it.
	std::string GetSha256Fingerprint() const;
	// The certificate and its key, the form the DTLS elements take. Never logged.
	std::string GetPemWithKey() const { return CertificatePem + KeyPem; }

private:
	std::string CertificatePem;
	std::string KeyPem;
	uint64 ExpiresSeconds;
};

class RTCCertificateGeneratorInterface
{
public:
	virtual ~RTCCertificateGeneratorInterface() = default;
	// Makes a certificate valid for ExpiresMs milliseconds (the generator's default when unset)
	// and hands it (null on failure) to Callback on the generator's thread.
	virtual void GenerateCertificateAsync(std::optional<uint64> ExpiresMs,
		TCallable<void(std::shared_ptr<RTCCertificate>)> Callback) = 0;
};

class Thread;

// The standard generator: makes the certificate on WorkerThread and calls back on
// SignalingThread. Both threads must outlive it.
class RTCCertificateGenerator : public RTCCertificateGeneratorInterface
{
public:
	RTCCertificateGenerator(Thread* InSignalingThread, Thread* InWorkerThread)
		: SignalingThread(InSignalingThread)
		, WorkerThread(InWorkerThread)
	{
	}
	void GenerateCertificateAsync(std::optional<uint64> ExpiresMs,
		TCallable<void(std::shared_ptr<RTCCertificate>)> Callback) override;

	// Makes a certificate at once on the calling thread (null on failure).
	static std::shared_ptr<RTCCertificate> GenerateCertificate(std::optional<uint64> ExpiresMs);
	// Thirty days, the lifetime when none is asked for.
	static constexpr uint64 DefaultExpiresMs = 30ull * 24 * 3600 * 1000;

private:
	Thread* SignalingThread;
	Thread* WorkerThread;
};
} // namespace LibRtc

/*
 * Makes one TLS handshake with a local listener and reports how far it got and what verification
 * said. The context trusts the emulator's CA and carries one of two callbacks, which pass the
 * certificate chain to the check under test. Both callbacks find the certificate manager and host
 * in a target on the handshake function's stack. A separate helper computes the pin of a
 * certificate file.
 */
#include "EmulatorTlsClient.h"

#include "Linux/LinuxServerTrust.h"
#include "Misc/Base64.h"
#include "SslCertificateManager.h"
#include "SslManager.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>


#include <cstdio>
#include <cstdlib>

namespace
{
// Borrowed by the callbacks through a raw pointer, so it must outlive the connection.
struct FCheckTarget
{
	const ISslCertificateManager* CertificateManager = nullptr;
	FString Host;
};

// Replaces OpenSSL's whole chain verification, so EvaluateServerTrust has to run X509_verify_cert
// itself.
int ServerTrustCallback(X509_STORE_CTX* StoreContext, void* Argument)
{
	const FCheckTarget& Target = *static_cast<const FCheckTarget*>(Argument);
	return FLinuxServerTrust::EvaluateServerTrust(*Target.CertificateManager, StoreContext, Target.Host) ? 1 : 0;
}

int VerifyChainCallback(int bPreverified, X509_STORE_CTX* StoreContext)
{
	// Keeps OpenSSL's own refusal; returning 1 here would override it.
	if (!bPreverified)
	{
		return 0;
	}
	// This kind of callback gets no argument of its own, so the target is reached from the store
	// context through its SSL object, whose app data must be set before SSL_connect.
	SSL* Connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(StoreContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
	const FCheckTarget& Target = *static_cast<const FCheckTarget*>(SSL_get_app_data(Connection));
	return Target.CertificateManager->VerifyChain(StoreContext, Target.Host) ? 1 : 0;
}

int ConnectLoopback(int Port)
{
	const int Socket = socket(AF_INET, SOCK_STREAM, 0);
	if (Socket < 0)
	{
		return -1;
	}
	// Ten seconds each way, so a silent listener fails the handshake instead of hanging the test.
	timeval Timeout{10, 0};
	setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
	setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof(Timeout));
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(static_cast<uint16_t>(Port));
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0)
	{
		close(Socket);
		return -1;
	}
	return Socket;
}
} // namespace


std::string PinOfCertificateFile(const std::string& PemPath)
{
	std::FILE* File = std::fopen(PemPath.c_str(), "r");
	if (File == nullptr)
	{
		return std::string();
	}
	X509* Certificate = PEM_read_X509(File, nullptr, nullptr, nullptr);
	std::fclose(File);
	if (Certificate == nullptr)
	{
		return std::string();
	}
	uint8* Der = nullptr;
	// With a null Der, OpenSSL allocates the buffer, which OPENSSL_free must release on both
	// outcomes.
	const int Length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(Certificate), &Der);
	uint8 Digest[32];
	unsigned int Written = 0;
	const bool bDigested = Length > 0 && EVP_Digest(Der, static_cast<size_t>(Length), Digest, &Written, EVP_sha256(), nullptr) == 1;
	OPENSSL_free(Der);
	X509_free(Certificate);
	if (!bDigested)
	{
		return std::string();
	}
	const FString Text = Base64Encode(Digest, 32);
	return std::string(*Text, *Text + Text.Len());
}

FHandshakeResult HandshakeWithEmulator(const FBackendEmulatorState& State, int Port, EChainCheck Check,
	const ISslCertificateManager& CertificateManager, const FString& Host)
{
	FHandshakeResult Result;
	FSslManager Manager(CertificateManager);
	Manager.InitializeSsl();
	SSL_CTX* Context = Manager.CreateSslContext({ESslProtocolLevel::Tls1_2, ESslProtocolLevel::Tls1_3, false, true});
	if (Context == nullptr || SSL_CTX_load_verify_locations(Context, State.CaCertificatePath.c_str(), nullptr) != 1)
	{
		Manager.DestroySslContext(Context);
		Manager.ShutdownSsl();
		return Result;
	}

	FCheckTarget Target{&CertificateManager, Host};
	if (Check == EChainCheck::ServerTrust)
	{
		SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, nullptr);
		SSL_CTX_set_cert_verify_callback(Context, &ServerTrustCallback, &Target);
	}
	else
	{
		SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, &VerifyChainCallback);
	}

	const int Socket = ConnectLoopback(Port);
	if (Socket >= 0)
	{
		// Tells of the TCP connection only; it stays true when the handshake is refused.
		Result.bConnected = true;
		SSL* Connection = SSL_new(Context);
		SSL_set_fd(Connection, Socket);
		SSL_set_app_data(Connection, &Target);
		Result.bHandshakeDone = SSL_connect(Connection) == 1;
		// Read before SSL_free. An error the check set on the store context, such as
		// X509_V_ERR_CERT_UNTRUSTED, arrives here.
		Result.VerifyResult = SSL_get_verify_result(Connection);
		// OpenSSL does not allow SSL_shutdown after a handshake that failed fatally.
		if (Result.bHandshakeDone)
		{
			SSL_shutdown(Connection);
		}
		SSL_free(Connection);
		// SSL_set_fd does not hand over ownership of the socket, so SSL_free leaves it open.
		close(Socket);
	}
	Manager.DestroySslContext(Context);
	Manager.ShutdownSsl();
	return Result;
}

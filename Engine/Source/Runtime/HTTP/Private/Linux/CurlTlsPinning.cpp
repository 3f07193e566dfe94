#include "Linux/CurlTlsPinning.h"

#include "Http/UrlUtilities.h"
#include "Linux/LinuxServerTrust.h"
#include "SslModule.h"
#include "String/CharConversion.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace
{
// The host a context's connection is for, kept with the context (freed with it).
void FreeHost(void* /*Parent*/, void* Pointer, CRYPTO_EX_DATA* /*Data*/, int /*Index*/, long /*Arg*/, void* /*Arg2*/)
{
	delete static_cast<FString*>(Pointer);
}

int HostIndex()
{
	static const int Index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeHost);
	return Index;
}

int VerifyServer(X509_STORE_CTX* StoreContext, void* Argument)
{
	const FString* Host = static_cast<const FString*>(Argument);
	FSslModule* Module = GetSslModule();
	ISslCertificateManager* Certificates = Module != nullptr ? Module->GetCertificateManager() : nullptr;
	if (Certificates == nullptr || Host == nullptr)
	{
		// Without the SSL module nothing can be checked, and nothing unchecked is let through.
		X509_STORE_CTX_set_error(StoreContext, X509_V_ERR_APPLICATION_VERIFICATION);
		return 0;
	}
	return FLinuxServerTrust::EvaluateServerTrust(*Certificates, StoreContext, *Host) ? 1 : 0;
}
} // namespace

CURLcode InstallServerTrustCheck(CURL* Easy, void* SslContext, void* /*UserData*/)
{
	SSL_CTX* Context = static_cast<SSL_CTX*>(SslContext);
	const int Index = HostIndex();
	char* Url = nullptr;
	if (Index < 0 || curl_easy_getinfo(Easy, CURLINFO_EFFECTIVE_URL, &Url) != CURLE_OK || Url == nullptr)
	{
		return CURLE_SSL_CERTPROBLEM;
	}
	// The connection being made is to the effective URL's host (the last redirect's target).
	const FUtf8ToWide WideUrl(Url);
	FString* Host = new FString(GetUrlDomain(FString(WideUrl.Get(), WideUrl.Length())));
	if (SSL_CTX_set_ex_data(Context, Index, Host) != 1)
	{
		delete Host;
		return CURLE_SSL_CERTPROBLEM;
	}
	SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION);
	// With peer verification on, a refusal ends the handshake at once.
	SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, nullptr);
	SSL_CTX_set_cert_verify_callback(Context, &VerifyServer, Host);
	return CURLE_OK;
}

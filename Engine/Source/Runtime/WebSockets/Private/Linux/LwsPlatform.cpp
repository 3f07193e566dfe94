/*
 * Service calls go straight to libwebsockets, with the timeout argument choosing between polling
 * and waiting. The peer and local address queries share one helper that goes from connection to
 * descriptor to socket address, and they read the result only after it reports success. Trust
 * anchors come from one source, either the configured CA file or OpenSSL's default paths.
 */
#include "Linux/LwsPlatform.h"

#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "String/CharConversion.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace
{
bool ReadAddress(lws* Wsi, bool bPeer, sockaddr_storage& OutAddress)
{
	if (Wsi == nullptr)
	{
		return false;
	}
	const lws_sockfd_type Descriptor = lws_get_socket_fd(Wsi);
	if (Descriptor < 0)
	{
		return false;
	}
	socklen_t Length = sizeof(OutAddress);
	const int Result = bPeer ? getpeername(Descriptor, reinterpret_cast<sockaddr*>(&OutAddress), &Length)
							 : getsockname(Descriptor, reinterpret_cast<sockaddr*>(&OutAddress), &Length);
	return Result == 0 && (OutAddress.ss_family == AF_INET || OutAddress.ss_family == AF_INET6);
}

TMaybe<uint16> PortOf(const sockaddr_storage& Address)
{
	if (Address.ss_family == AF_INET)
	{
		return TMaybe<uint16>(ntohs(reinterpret_cast<const sockaddr_in&>(Address).sin_port));
	}
	// ReadAddress lets only two families through, so what is not IPv4 here is IPv6. Ports arrive
	// in network byte order: bytes 01 BB become 443.
	return TMaybe<uint16>(ntohs(reinterpret_cast<const sockaddr_in6&>(Address).sin6_port));
}
} // namespace

namespace LwsPlatform
{
int32 ServicePass(lws_context* Context)
{
	return lws_service(Context, -1);
}

int32 WaitAndService(lws_context* Context)
{
	return lws_service(Context, 0);
}

bool HasBufferedWork(lws_context* Context)
{
	// The library is offered a wait of 1 ms and cuts it to 0 when a connection already has work
	// pending.
	return lws_service_adjust_timeout(Context, 1, 0) == 0;
}

void CancelService(lws_context* Context)
{
	lws_cancel_service(Context);
}

bool ApplyTrustAnchors(SSL_CTX* Context)
{
	const FHttpModule* Http = LoadHttpModule();
	const FString CaFile = Http != nullptr ? Http->GetCaCertificateFile() : FString();
	if (CaFile.IsEmpty())
	{
		return SSL_CTX_set_default_verify_paths(Context) == 1;
	}
	const FWideToUtf8 Path(*CaFile);
	// A configured file that fails to load does not fall back to the system's defaults.
	if (SSL_CTX_load_verify_locations(Context, Path.Get(), nullptr) != 1)
	{
		QNV_LOG(LogWebSockets, Warning, u"Could not load the CA file %s", *CaFile);
		return false;
	}
	return true;
}

FString GetPeerAddress(lws* Wsi)
{
	sockaddr_storage Address{};
	if (!ReadAddress(Wsi, true, Address))
	{
		return FString();
	}
	// Room for the longest IPv6 text and its terminator, so IPv4 fits too.
	char Text[INET6_ADDRSTRLEN] = {};
	const void* Raw = Address.ss_family == AF_INET
		? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(Address).sin_addr)
		: static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(Address).sin6_addr);
	if (inet_ntop(Address.ss_family, Raw, Text, sizeof(Text)) == nullptr)
	{
		return FString();
	}
	return FString(FNarrowToWide(Text).Get());
}

TMaybe<uint16> GetPeerPort(lws* Wsi)
{
	sockaddr_storage Address{};
	return ReadAddress(Wsi, true, Address) ? PortOf(Address) : TMaybe<uint16>();
}

TMaybe<uint16> GetLocalPort(lws* Wsi)
{
	sockaddr_storage Address{};
	return ReadAddress(Wsi, false, Address) ? PortOf(Address) : TMaybe<uint16>();
}
} // namespace LwsPlatform

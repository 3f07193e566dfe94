/*
 * Holds the parts of the socket interface that need no platform code: the protocol and socket type
 * names, the resolve result constructors, the convenience overloads and the error names. The
 * overloads turn a missing protocol or a family into a protocol name and then call the subsystem's
 * virtual functions.
 */
#include "SocketSubsystem.h"

#include "IPAddress.h"

#include <cstring>

namespace
{
// The names GetErrorName gives, indexed by ESocketErrors.
constexpr const TCHAR* ErrorNames[] = {
	u"SE_NO_ERROR", u"SE_EINTR", u"SE_EBADF", u"SE_EACCES", u"SE_EFAULT", u"SE_EINVAL", u"SE_EMFILE",
	u"SE_EWOULDBLOCK", u"SE_EINPROGRESS", u"SE_EALREADY", u"SE_ENOTSOCK", u"SE_EDESTADDRREQ", u"SE_EMSGSIZE",
	u"SE_EPROTOTYPE", u"SE_ENOPROTOOPT", u"SE_EPROTONOSUPPORT", u"SE_ESOCKTNOSUPPORT", u"SE_EOPNOTSUPP",
	u"SE_EPFNOSUPPORT", u"SE_EAFNOSUPPORT", u"SE_EADDRINUSE", u"SE_EADDRNOTAVAIL", u"SE_ENETDOWN",
	u"SE_ENETUNREACH", u"SE_ENETRESET", u"SE_ECONNABORTED", u"SE_ECONNRESET", u"SE_ENOBUFS", u"SE_EISCONN",
	u"SE_ENOTCONN", u"SE_ESHUTDOWN", u"SE_ETOOMANYREFS", u"SE_ETIMEDOUT", u"SE_ECONNREFUSED", u"SE_ELOOP",
	u"SE_ENAMETOOLONG", u"SE_EHOSTDOWN", u"SE_EHOSTUNREACH", u"SE_ENOTEMPTY", u"SE_EPROCLIM", u"SE_EUSERS",
	u"SE_EDQUOT", u"SE_ESTALE", u"SE_EREMOTE", u"SE_EDISCON", u"SE_SYSNOTREADY", u"SE_VERNOTSUPPORTED",
	u"SE_NOTINITIALISED", u"SE_HOST_NOT_FOUND", u"SE_TRY_AGAIN", u"SE_NO_RECOVERY", u"SE_NO_DATA",
	u"SE_UDP_ERR_PORT_UNREACH", u"SE_ADDRFAMILY", u"SE_SYSTEM", u"SE_NODEV",
};
// Checks the count only. A new error code needs its name at the same position in the table, or
// later codes get the wrong names.
static_assert(sizeof(ErrorNames) / sizeof(ErrorNames[0]) == SE_GET_LAST_ERROR_CODE, "one name per error");

const FDeferredName IPv4Name("IPv4");
const FDeferredName IPv6Name("IPv6");
const FDeferredName DatagramName("DGram");
const FDeferredName StreamName("Stream");
} // namespace

FInternedName FNetworkProtocolTypes::IPv4()
{
	return IPv4Name.Resolve();
}

FInternedName FNetworkProtocolTypes::IPv6()
{
	return IPv6Name.Resolve();
}

FInternedName DatagramSocketTypeName()
{
	return DatagramName.Resolve();
}

FInternedName StreamSocketTypeName()
{
	return StreamName.Resolve();
}

FResolveInfoCached::FResolveInfoCached(const TStrongPtr<FInternetAddr>& InAddress)
	: Address(InAddress)
{
}

FResolveInfoAsync::FResolveInfoAsync(const ANSICHAR* InHostName)
{
	// A null name becomes an empty one and a longer one is cut. The array's last byte is not
	// written here, so a name that fills the rest relies on HostName starting out zeroed.
	std::strncpy(HostName, InHostName != nullptr ? InHostName : "", sizeof(HostName) - 1);
}

FSocket* ISocketSubsystem::CreateSocket(FInternedName SocketType, const FString& Description, bool bForceUdp)
{
	(void)bForceUdp;
	// The FInternedName argument selects the virtual overload, so this does not call itself.
	return CreateSocket(SocketType, Description, GetDefaultProtocol());
}

FSocket* ISocketSubsystem::CreateSocket(FInternedName SocketType, const FString& Description,
										ESocketProtocolFamily Family)
{
	return CreateSocket(SocketType, Description, ProtocolNameFromFamily(Family));
}

FAddressInfoResult ISocketSubsystem::GetAddressInfo(const TCHAR* HostName, const TCHAR* ServiceName,
													EAddressInfoFlags Flags, ESocketProtocolFamily Family,
													ESocketType SocketType)
{
	return GetAddressInfo(HostName, ServiceName, Flags, ProtocolNameFromFamily(Family), SocketType);
}

const TCHAR* ISocketSubsystem::GetErrorName(ESocketErrors Code)
{
	if (Code == SE_GET_LAST_ERROR_CODE)
	{
		// Reads the calling thread's last error, so the caller must ask before another system call
		// replaces it.
		Code = GetLastSocketError();
	}
	// Tested after the replacement above, so a translated code is checked as well. The highest
	// valid index is SE_GET_LAST_ERROR_CODE - 1.
	if (Code < 0 || Code >= SE_GET_LAST_ERROR_CODE)
	{
		return u"Unknown Error";
	}
	return ErrorNames[Code];
}

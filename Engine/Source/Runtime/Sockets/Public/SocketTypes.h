// The value types shared by socket subsystems, sockets and addresses: the error codes with the
// names GetErrorName gives them, socket kinds, the answers of polls and waits, the hint flags of
// address lookups and their results, and the results of host-name resolution.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <atomic>

class FInternetAddr;

// The system's socket errors in the engine's own numbering; GetErrorName gives each its "SE_" name.
enum ESocketErrors : int32
{
	SE_NO_ERROR = 0,
	SE_EINTR = 1,
	SE_EBADF = 2,
	SE_EACCES = 3,
	SE_EFAULT = 4,
	SE_EINVAL = 5,
	SE_EMFILE = 6,
	SE_EWOULDBLOCK = 7,
	SE_EINPROGRESS = 8,
	SE_EALREADY = 9,
	SE_ENOTSOCK = 10,
	SE_EDESTADDRREQ = 11,
	SE_EMSGSIZE = 12,
	SE_EPROTOTYPE = 13,
	SE_ENOPROTOOPT = 14,
	SE_EPROTONOSUPPORT = 15,
	SE_ESOCKTNOSUPPORT = 16,
	SE_EOPNOTSUPP = 17,
	SE_EPFNOSUPPORT = 18,
	SE_EAFNOSUPPORT = 19,
	SE_EADDRINUSE = 20,
	SE_EADDRNOTAVAIL = 21,
	SE_ENETDOWN = 22,
	SE_ENETUNREACH = 23,
	SE_ENETRESET = 24,
	SE_ECONNABORTED = 25,
	SE_ECONNRESET = 26,
	SE_ENOBUFS = 27,
	SE_EISCONN = 28,
	SE_ENOTCONN = 29,
	SE_ESHUTDOWN = 30,
	SE_ETOOMANYREFS = 31,
	SE_ETIMEDOUT = 32,
	SE_ECONNREFUSED = 33,
	SE_ELOOP = 34,
	SE_ENAMETOOLONG = 35,
	SE_EHOSTDOWN = 36,
	SE_EHOSTUNREACH = 37,
	SE_ENOTEMPTY = 38,
	SE_EPROCLIM = 39,
	SE_EUSERS = 40,
	SE_EDQUOT = 41,
	SE_ESTALE = 42,
	SE_EREMOTE = 43,
	SE_EDISCON = 44,
	SE_SYSNOTREADY = 45,
	SE_VERNOTSUPPORTED = 46,
	SE_NOTINITIALISED = 47,
	SE_HOST_NOT_FOUND = 48,
	SE_TRY_AGAIN = 49,
	SE_NO_RECOVERY = 50,
	SE_NO_DATA = 51,
	SE_UDP_ERR_PORT_UNREACH = 52,
	SE_ADDRFAMILY = 53,
	SE_SYSTEM = 54,
	SE_NODEV = 55,
	// Asks for the calling thread's last system error, translated.
	SE_GET_LAST_ERROR_CODE = 56,
};

enum class ESocketType : int32
{
	Unknown = 0,
	Datagram = 1,
	Streaming = 2,
};

enum class ESocketProtocolFamily : int32
{
	None = 0,
	IPv4 = 1,
	IPv6 = 2,
};

enum class ESocketConnectionState : int32
{
	NotConnected = 0,
	Connected = 1,
	ConnectionError = 2,
};

// The answer of a poll: the state holds, it does not, or the poll itself failed.
enum class ESocketBSDReturn : int32
{
	Yes = 0,
	No = 1,
	EncounteredError = 2,
};

// The state a poll asks for.
enum class ESocketBSDParam : int32
{
	CanRead = 0,
	CanWrite = 1,
	HasError = 2,
};

enum class ESocketWaitConditions : int32
{
	WaitForRead = 0,
	WaitForWrite = 1,
	WaitForReadOrWrite = 2,
};

enum class ESocketShutdownMode : int32
{
	Read = 0,
	Write = 1,
	ReadWrite = 2,
};

// Flags of Recv and RecvFrom. A peek never blocks.
enum class ESocketReceiveFlags : int32
{
	None = 0,
	Peek = 2,
	WaitAll = 0x100,
};

// Hints of an address lookup; NativeHintFlags turns them into the resolver's.
enum class EAddressInfoFlags : int32
{
	Default = 0,
	AllResults = 1,
	NoResolveHost = 2,
	NoResolveService = 4,
	OnlyUsableAddresses = 8,
	BindableAddress = 16,
	CanonicalName = 32,
	FQDomainName = 64,
	AllowV4MappedAddresses = 128,
};

constexpr EAddressInfoFlags operator|(EAddressInfoFlags A, EAddressInfoFlags B)
{
	return static_cast<EAddressInfoFlags>(static_cast<int32>(A) | static_cast<int32>(B));
}

// The protocol names of addresses and sockets, "IPv4" and "IPv6".
namespace FNetworkProtocolTypes
{
FInternedName IPv4();
FInternedName IPv6();
} // namespace FNetworkProtocolTypes

// The socket type name of datagram sockets ("DGram"); every other name makes a stream socket.
FInternedName DatagramSocketTypeName();
// The socket type name of stream sockets ("Stream").
FInternedName StreamSocketTypeName();

// One entry of an address lookup.
struct FAddressInfoResultData
{
	TStrongPtr<FInternetAddr> Address;
	FInternedName AddressProtocolName;
	ESocketType SocketConfiguration = ESocketType::Unknown;
};

// The answer of an address lookup: the query, its error code and the entries (IPv4 only).
struct FAddressInfoResult
{
	FString QueryHostName;
	FString QueryServiceName;
	ESocketErrors ReturnCode = SE_NO_ERROR;
	TArray<FAddressInfoResultData> Results;
};

// The result of a host-name resolution.
class FResolveInfo
{
public:
	virtual ~FResolveInfo() = default;
	virtual bool IsComplete() const = 0;
	virtual int32 GetErrorCode() const = 0;
	// The resolved address; empty while incomplete or after a failure.
	virtual TStrongPtr<FInternetAddr> GetResolvedAddress() const = 0;
};

// A resolution answered from the host-name cache: complete from the start, error 0.
class FResolveInfoCached final : public FResolveInfo
{
public:
	explicit FResolveInfoCached(const TStrongPtr<FInternetAddr>& InAddress);
	bool IsComplete() const override { return true; }
	int32 GetErrorCode() const override { return 0; }
	TStrongPtr<FInternetAddr> GetResolvedAddress() const override { return Address; }

private:
	TStrongPtr<FInternetAddr> Address;
};

// A resolution that does its work on a thread of the subsystem's choosing (here: at once, on the
// caller's); complete when no work is in progress any more.
class FResolveInfoAsync final : public FResolveInfo
{
public:
	// Keeps at most 255 bytes of the name.
	explicit FResolveInfoAsync(const ANSICHAR* InHostName);

	bool IsComplete() const override { return WorkInProgress.load(std::memory_order_acquire) == 0; }
	int32 GetErrorCode() const override { return ErrorCode; }
	TStrongPtr<FInternetAddr> GetResolvedAddress() const override { return Address; }

	// Stops further attempts of work not yet done.
	void Abandon() { bShouldAbandon.store(true, std::memory_order_release); }

private:
	friend class FSocketSubsystemBSD;

	ANSICHAR HostName[256] = {};
	TStrongPtr<FInternetAddr> Address;
	ESocketErrors ErrorCode = SE_NO_ERROR;
	std::atomic<bool> bShouldAbandon{false};
	std::atomic<int32> WorkInProgress{0};
};

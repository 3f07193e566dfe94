/*
 * Implements the socket subsystem on the BSD calls: it creates sockets, turns names and numeric
 * text into FInternetAddrBSD objects, chooses local addresses and translates between engine and
 * native constants. Name lookups all pass through GetAddressInfo, which copies the IPv4 entries
 * out of getaddrinfo's list. ResolveHostNow takes the first entry directly, while ResolveHostAsync
 * adds retries and a name cache guarded by HostNameCacheLock. Numeric text takes the separate path
 * through ParseAddress, which does no lookup. The lookups run on the calling thread, including
 * those of the functions named Async.
 */
#include "BSDSockets/SocketSubsystemBSD.h"

#include "BSDSockets/IPAddressBSD.h"
#include "BSDSockets/SocketsBSD.h"
#include "Logging/LogChannel.h"
#include "Logging/OutputDevice.h"
#include "Misc/CommandLine.h"
#include "SocketsLog.h"
#include "String/CharConversion.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
// Address lookups keep no IPv6 entry: the switch that would admit them is fixed in this build, so
// every result is an IPv4 address.
constexpr bool bDisableIPv6AddressLookups = true;

// The longest "MULTIHOME=" value read, in units.
constexpr int32 MaxMultihomeUnits = 256;

// The text of an optional query part for log lines.
const TCHAR* TextOrNull(const TCHAR* Text)
{
	return Text != nullptr ? Text : u"null";
}
} // namespace

bool FSocketSubsystemBSD::Initialize(FString& /*OutError*/)
{
	return true;
}

void FSocketSubsystemBSD::ShutdownSubsystem()
{
}

// A protocol that is neither IPv4 nor IPv6 is replaced by the default one, and if that is
// unsupported too the result is null. Any socket type other than the datagram name gives a TCP
// stream. The caller gives the socket back through DestroySocket.
FSocket* FSocketSubsystemBSD::CreateSocket(FInternedName SocketType, const FString& Description,
										   FInternedName ProtocolName)
{
	if (ProtocolName != FNetworkProtocolTypes::IPv4() && ProtocolName != FNetworkProtocolTypes::IPv6())
	{
		ProtocolName = GetDefaultProtocol();
		if (ProtocolName != FNetworkProtocolTypes::IPv4() && ProtocolName != FNetworkProtocolTypes::IPv6())
		{
			QNV_LOG(LogSockets, Warning, u"Provided socket protocol type is unsupported! Returning null socket");
			return nullptr;
		}
	}
	const bool bDatagram = SocketType == DatagramSocketTypeName();
	const int Descriptor = socket(NativeFamilyFromProtocolName(ProtocolName), bDatagram ? SOCK_DGRAM : SOCK_STREAM,
								  bDatagram ? IPPROTO_UDP : IPPROTO_TCP);
	FSocketBSD* Socket = nullptr;
	if (Descriptor != -1)
	{
		Socket = InternalBSDSocketFactory(Descriptor, bDatagram ? ESocketType::Datagram : ESocketType::Streaming,
										  Description, ProtocolName);
	}
	if (Socket == nullptr)
	{
		const FString TypeText = SocketType.ToString();
		QNV_LOG(LogSockets, Warning, u"Failed to create socket %s [%s]", *TypeText, *Description);
		// With a valid descriptor but no socket object, nothing else owns the descriptor, so it
		// would leak unless closed here. After a failed socket() call there is nothing to close.
		if (Descriptor != -1)
		{
			close(Descriptor);
		}
	}
	return Socket;
}

// Allocates a new object on each call, so every cache hit in ResolveHostAsync gets a result of its
// own.
FResolveInfo* FSocketSubsystemBSD::MakeCachedResolveResult(const TStrongPtr<FInternetAddr>& Address)
{
	return new FResolveInfoCached(Address);
}

// Null is accepted, since deleting a null pointer does nothing.
void FSocketSubsystemBSD::DestroySocket(FSocket* Socket)
{
	delete Socket;
}

// Either name may be null, but not both. A return code of SE_NO_ERROR does not promise an entry: a
// host that has only IPv6 addresses succeeds with empty Results, so callers must check both.
FAddressInfoResult FSocketSubsystemBSD::GetAddressInfo(const TCHAR* HostName, const TCHAR* ServiceName,
													   EAddressInfoFlags Flags, FInternedName ProtocolTypeName,
													   ESocketType SocketType)
{
	FAddressInfoResult Result;
	Result.QueryHostName = FString(HostName != nullptr ? HostName : u"");
	Result.QueryServiceName = FString(ServiceName != nullptr ? ServiceName : u"");
	if (HostName == nullptr && ServiceName == nullptr)
	{
		QNV_LOG(LogSockets, Warning, u"GetAddressInfo was passed with both a null host and service, returning empty result");
		Result.ReturnCode = SE_EINVAL;
		return Result;
	}

	addrinfo Hints;
	std::memset(&Hints, 0, sizeof(Hints));
	// A protocol name of None becomes AF_UNSPEC, which asks for every family.
	Hints.ai_family = NativeFamilyFromProtocolName(ProtocolTypeName);
	Hints.ai_flags = NativeHintFlags(Flags);
	// For an unknown type the hints stay 0, which asks for all socket types; the same address can
	// then come back several times, once per type.
	if (SocketType == ESocketType::Datagram)
	{
		Hints.ai_socktype = SOCK_DGRAM;
		Hints.ai_protocol = IPPROTO_UDP;
	}
	else if (SocketType == ESocketType::Streaming)
	{
		Hints.ai_socktype = SOCK_STREAM;
		Hints.ai_protocol = IPPROTO_TCP;
	}

	const FWideToUtf8 Host(HostName);
	const FWideToUtf8 Service(ServiceName);
	addrinfo* Entries = nullptr;
	const int Code = getaddrinfo(Host.Get(), Service.Get(), &Hints, &Entries);
	QNV_LOG(LogSockets, Verbose, u"Executed getaddrinfo with HostName: %s ServiceName: %s Return: %d",
			TextOrNull(HostName), TextOrNull(ServiceName), Code);

	Result.ReturnCode = TranslateAddressInfoError(Code);
	if (Result.ReturnCode != SE_NO_ERROR)
	{
		QNV_LOG(LogSockets, Warning, u"GetAddressInfo failed to resolve host with error %s [%d]",
				GetErrorName(Result.ReturnCode), static_cast<int32>(Result.ReturnCode));
	}
	// Tests the native code because getaddrinfo fills Entries only when it returns 0.
	if (Code == 0)
	{
		for (const addrinfo* Entry = Entries; Entry != nullptr; Entry = Entry->ai_next)
		{
			if (Entry->ai_family != AF_INET && (Entry->ai_family != AF_INET6 || bDisableIPv6AddressLookups))
			{
				continue;
			}
			const FInternedName EntryProtocol = ProtocolNameFromNativeFamily(Entry->ai_family);
			TStrongPtr<FInternetAddr> Address = CreateAddress(EntryProtocol);
			sockaddr_storage Storage;
			std::memset(&Storage, 0, sizeof(Storage));
			// An entry has only ai_addrlen readable bytes, 16 for IPv4. Copying the full size of
			// sockaddr_storage would read past its end, and a longer entry is cut to fit.
			const SIZE_T Length = Entry->ai_addrlen < sizeof(Storage) ? Entry->ai_addrlen : sizeof(Storage);
			std::memcpy(&Storage, Entry->ai_addr, Length);
			static_cast<FInternetAddrBSD*>(Address.Get())->SetIpFromStorageLength(Storage, Length);
			if (LogSockets.Allows(EVerbosity::VeryVerbose))
			{
				const FString FamilyText = EntryProtocol.ToString();
				const FString AddressText = Address->ToString(true);
				QNV_LOG(LogSockets, VeryVerbose, u"# Family: %s Address: %s And scope %d", *FamilyText, *AddressText,
						static_cast<int32>(static_cast<FInternetAddrBSD*>(Address.Get())->GetScopeIndex()));
			}
			FAddressInfoResultData Data;
			Data.Address = std::move(Address);
			Data.AddressProtocolName = EntryProtocol;
			Data.SocketConfiguration = SocketTypeFromNative(Entry->ai_socktype);
			Result.Results.Add(std::move(Data));
		}
		// The results hold their own copies of the addresses, so the native list can go before
		// they are returned.
		freeaddrinfo(Entries);
	}
	return Result;
}

// Blocks for the whole lookup and invokes the callback on the calling thread before returning.
// Without a callback the lookup still runs and its result is dropped.
void FSocketSubsystemBSD::GetAddressInfoAsync(FAsyncGetAddressInfoCallback Callback, const TCHAR* HostName,
											  const TCHAR* ServiceName, EAddressInfoFlags Flags,
											  FInternedName ProtocolTypeName, ESocketType SocketType)
{
	FAddressInfoResult Result = GetAddressInfo(HostName, ServiceName, Flags, ProtocolTypeName, SocketType);
	if (Callback.IsSet())
	{
		Callback.Invoke(std::move(Result));
	}
}

// Reads a bare numeric address and returns it with port 0, or null if it is malformed. Any colon
// selects IPv6, so an IPv4 address followed by ":80" is refused; ports and brackets have to be
// removed first, as SetIpFromText does.
TStrongPtr<FInternetAddr> FSocketSubsystemBSD::ParseAddress(const FString& Text)
{
	const bool bIPv6 = Text.FindChar(u':') != -1;
	const FWideToNarrow Narrow(*Text);
	TStrongPtr<FInternetAddr> Address = CreateAddress(bIPv6 ? FNetworkProtocolTypes::IPv6() : FNetworkProtocolTypes::IPv4());
	FInternetAddrBSD& Native = *static_cast<FInternetAddrBSD*>(Address.Get());
	// A text with a zero unit inside is not an address, whatever its first part says.
	const bool bWhole = Narrow.Length() == Text.Len();
	// Left at 0 when the text is not whole, so that case takes the same failure path as malformed
	// text, for which inet_pton returns 0.
	int Converted = 0;
	if (bWhole)
	{
		if (bIPv6)
		{
			in6_addr Bytes;
			Converted = inet_pton(AF_INET6, Narrow.Get(), &Bytes);
			if (Converted == 1)
			{
				Native.SetIpFromIn6Addr(Bytes);
			}
		}
		else
		{
			in_addr Bytes;
			Converted = inet_pton(AF_INET, Narrow.Get(), &Bytes);
			if (Converted == 1)
			{
				Native.SetIpFromInAddr(Bytes);
			}
		}
	}
	if (Converted != 1)
	{
		const ESocketErrors Error = GetLastSocketError();
		QNV_LOG(LogSockets, Warning, u"Could not serialize %s, got error code %s [%d]", *Text, GetErrorName(Error),
				static_cast<int32>(Error));
		return nullptr;
	}
	return Address;
}

// Blocks on a fresh lookup without using the cache. Every failure is reported as SE_HOST_NOT_FOUND
// and leaves OutAddress untouched.
int32 FSocketSubsystemBSD::ResolveHostNow(const ANSICHAR* HostName, FInternetAddr& OutAddress)
{
	const FNarrowToWide Host(HostName);
	const FAddressInfoResult Result =
		GetAddressInfo(Host.Get(), nullptr, EAddressInfoFlags::Default, FInternedName(), ESocketType::Unknown);
	if (Result.Results.IsEmpty())
	{
		return SE_HOST_NOT_FOUND;
	}
	// Only the address bytes are passed on, so an FInternetAddrBSD keeps the port its caller had
	// set.
	OutAddress.SetAddressBytes(Result.Results[0].Address->GetAddressBytes());
	return SE_NO_ERROR;
}

// Answers from the cache if it can; otherwise it does the whole lookup before returning, so the
// info it hands back is already finished, with either an address or an error code.
FResolveInfo* FSocketSubsystemBSD::ResolveHostAsync(const ANSICHAR* HostName)
{
	const FString Key(FNarrowToWide(HostName != nullptr ? HostName : "").Get());
	{
		// The lock covers the cache access but not the lookup below, so a slow resolver does not
		// hold up other callers. Two threads may therefore look up the same new name, and each
		// stores its result. Cached points into the map, so it is used before the lock is
		// released.
		FScopedMutexLock Lock(HostNameCacheLock);
		if (const TStrongPtr<FInternetAddr>* Cached = HostNameCache.Find(Key))
		{
			return MakeCachedResolveResult(*Cached);
		}
	}

	FResolveInfoAsync* Info = new FResolveInfoAsync(HostName != nullptr ? HostName : "");
	Info->WorkInProgress.store(1, std::memory_order_release);
	const FString Host(FNarrowToWide(Info->HostName).Get());
	ESocketErrors Error = SE_NO_ERROR;
	// At most three attempts, with no pause between them. A timeout, an unknown host or missing
	// data ends the loop at once, while other errors, such as SE_TRY_AGAIN, are tried again.
	for (int32 Attempt = 0; Attempt < 3 && !Info->bShouldAbandon.load(std::memory_order_acquire); ++Attempt)
	{
		const FAddressInfoResult Result =
			GetAddressInfo(*Host, nullptr, EAddressInfoFlags::Default, FInternedName(), ESocketType::Unknown);
		Error = Result.ReturnCode;
		// A successful lookup can still have no usable entry. Turning that into an error keeps
		// Results[0] below from reading an empty array.
		if (Error == SE_NO_ERROR && Result.Results.IsEmpty())
		{
			Error = SE_NO_DATA;
		}
		if (Error == SE_NO_ERROR)
		{
			Info->Address = Result.Results[0].Address;
			FScopedMutexLock Lock(HostNameCacheLock);
			// Only successes are cached, so a name that failed is looked up again on the next
			// call.
			HostNameCache.Put(Key, TStrongPtr<FInternetAddr>(Info->Address));
			break;
		}
		if (Error == SE_ETIMEDOUT || Error == SE_HOST_NOT_FOUND || Error == SE_NO_DATA)
		{
			break;
		}
	}
	Info->ErrorCode = Error;
	// Stored last and with release order: a thread that reads 0 here with acquire order also sees
	// the address and error code written before it.
	Info->WorkInProgress.store(0, std::memory_order_release);
	return Info;
}

bool FSocketSubsystemBSD::GetLocalHostName(FString& OutHostName)
{
	ANSICHAR Buffer[256];
	if (gethostname(Buffer, sizeof(Buffer)) != 0)
	{
		return false;
	}
	// A name that was cut to fit may come back without a terminator, so the last byte is set to
	// end the text in any case.
	Buffer[sizeof(Buffer) - 1] = 0;
	OutHostName = FString(FNarrowToWide(Buffer).Get());
	return true;
}

TStrongPtr<FInternetAddr> FSocketSubsystemBSD::CreateAddress()
{
	return CreateAddress(FInternedName());
}

TStrongPtr<FInternetAddr> FSocketSubsystemBSD::CreateAddress(uint32 HostOrderAddress, uint32 Port)
{
	TStrongPtr<FInternetAddr> Address = CreateAddress();
	Address->SetIpUInt32(HostOrderAddress);
	// Set after the address, because SetIpUInt32 clears the port for some values on an IPv6
	// address.
	Address->SetPort(static_cast<int32>(Port));
	return Address;
}

// Has to be called straight after the failing call, since a later library call may overwrite
// errno.
ESocketErrors FSocketSubsystemBSD::GetLastSocketError()
{
	return TranslateErrno(errno);
}

ESocketErrors FSocketSubsystemBSD::TranslateErrno(int32 Code)
{
	// By name, not by number: the numbers differ between systems. The resolver's own codes are
	// translated where the resolver answers (TranslateAddressInfoError): here they would collide
	// with EPERM, ENOENT and ESRCH.
	switch (Code)
	{
	case 0:
		return SE_NO_ERROR;
	// -1 is what socket calls return on failure, so it is taken as a request to read errno. The
	// values errno holds are positive, so this recurses only once.
	case -1:
		return TranslateErrno(errno);
	case EINTR:
		return SE_EINTR;
	case EBADF:
		return SE_EBADF;
	case EACCES:
		return SE_EACCES;
	case EFAULT:
		return SE_EFAULT;
	case ENODEV:
		return SE_NODEV;
	case EINVAL:
		return SE_EINVAL;
	case EMFILE:
		return SE_EMFILE;
	// Writing to a connection the peer has closed and having it reset are reported as the same
	// error.
	case EPIPE:
	case ECONNRESET:
		return SE_ECONNRESET;
	// EWOULDBLOCK equals EAGAIN on some systems, and two case labels with one value do not
	// compile, hence the condition.
	case EAGAIN:
#if EWOULDBLOCK != EAGAIN
	case EWOULDBLOCK:
#endif
		return SE_EWOULDBLOCK;
	case EINPROGRESS:
		return SE_EINPROGRESS;
	case EALREADY:
		return SE_EALREADY;
	case ENOTSOCK:
		return SE_ENOTSOCK;
	case EDESTADDRREQ:
		return SE_EDESTADDRREQ;
	case EMSGSIZE:
		return SE_EMSGSIZE;
	case EPROTOTYPE:
		return SE_EPROTOTYPE;
	case ENOPROTOOPT:
		return SE_ENOPROTOOPT;
	case EPROTONOSUPPORT:
		return SE_EPROTONOSUPPORT;
	case ESOCKTNOSUPPORT:
		return SE_ESOCKTNOSUPPORT;
	case EPFNOSUPPORT:
		return SE_EPFNOSUPPORT;
	case EAFNOSUPPORT:
		return SE_EAFNOSUPPORT;
	case EADDRINUSE:
		return SE_EADDRINUSE;
	case EADDRNOTAVAIL:
		return SE_EADDRNOTAVAIL;
	case ENETDOWN:
		return SE_ENETDOWN;
	case ENETUNREACH:
		return SE_ENETUNREACH;
	case ENETRESET:
		return SE_ENETRESET;
	case ECONNABORTED:
		return SE_ECONNABORTED;
	case ENOBUFS:
		return SE_ENOBUFS;
	case EISCONN:
		return SE_EISCONN;
	case ENOTCONN:
		return SE_ENOTCONN;
	case ESHUTDOWN:
		return SE_ESHUTDOWN;
	case ETOOMANYREFS:
		return SE_ETOOMANYREFS;
	case ETIMEDOUT:
		return SE_ETIMEDOUT;
	case ECONNREFUSED:
		return SE_ECONNREFUSED;
	case ELOOP:
		return SE_ELOOP;
	case ENAMETOOLONG:
		return SE_ENAMETOOLONG;
	case EHOSTDOWN:
		return SE_EHOSTDOWN;
	case EHOSTUNREACH:
		return SE_EHOSTUNREACH;
	case ENOTEMPTY:
		return SE_ENOTEMPTY;
	case EUSERS:
		return SE_EUSERS;
	case EDQUOT:
		return SE_EDQUOT;
	case ESTALE:
		return SE_ESTALE;
	case EREMOTE:
		return SE_EREMOTE;
	// ENOTSUP may share this value, so its label is conditional for the same reason as
	// EWOULDBLOCK.
	case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
	case ENOTSUP:
#endif
		return SE_EOPNOTSUPP;
	// Unknown codes share SE_EINVAL with a real EINVAL; only the log line tells them apart.
	default:
		QNV_LOG(LogSockets, Warning, u"Unhandled socket error! Error Code: %d. Returning SE_EINVAL!", Code);
		return SE_EINVAL;
	}
}

// Takes the return value of getaddrinfo, not errno. The codes inside #ifdef are not defined on
// every system.
ESocketErrors FSocketSubsystemBSD::TranslateAddressInfoError(int Code)
{
	switch (Code)
	{
	case 0:
		return SE_NO_ERROR;
#ifdef EAI_ADDRFAMILY
	case EAI_ADDRFAMILY:
		return SE_ADDRFAMILY;
#endif
	case EAI_AGAIN:
		return SE_TRY_AGAIN;
	case EAI_BADFLAGS:
		return SE_EINVAL;
	case EAI_FAIL:
		return SE_NO_RECOVERY;
	case EAI_FAMILY:
		return SE_EAFNOSUPPORT;
	case EAI_MEMORY:
		return SE_ENOBUFS;
#ifdef EAI_NODATA
	case EAI_NODATA:
		return SE_NO_DATA;
#endif
	case EAI_NONAME:
		return SE_HOST_NOT_FOUND;
	case EAI_SERVICE:
		return SE_EPFNOSUPPORT;
	case EAI_SOCKTYPE:
		return SE_ESOCKTNOSUPPORT;
	// The actual cause is in errno, which is not read here, so the caller learns only that a
	// system call failed.
	case EAI_SYSTEM:
		return SE_SYSTEM;
	default:
		QNV_LOG(LogSockets, Warning, u"Unhandled getaddrinfo() socket error! Code: %d", Code);
		return SE_EINVAL;
	}
}

// Prefers the first listed bind address; if there is none, it returns the any-address with port 0.
TStrongPtr<FInternetAddr> FSocketSubsystemBSD::GetBindAddress(FOutputDevice& /*Out*/)
{
	TArray<TStrongPtr<FInternetAddr>> Addresses = ListBindAddresses();
	if (!Addresses.IsEmpty())
	{
		return Addresses[0];
	}
	TStrongPtr<FInternetAddr> Any = CreateAddress();
	Any->SetAnyAddress();
	return Any;
}

// A MULTIHOME address on the command line wins and clears bOutCanBindAll, since the user has
// picked one address. Otherwise the first local adapter is used, and if none is found the caller
// gets a blank address rather than null.
TStrongPtr<FInternetAddr> FSocketSubsystemBSD::GetLocalHostAddress(FOutputDevice& Out, bool& bOutCanBindAll)
{
	TStrongPtr<FInternetAddr> Override;
	if (GetMultihomeOverride(Override))
	{
		bOutCanBindAll = false;
		return Override;
	}
	bOutCanBindAll = true;
	TArray<TStrongPtr<FInternetAddr>> Adapters;
	if (ListLocalAdapters(Adapters) && !Adapters.IsEmpty())
	{
		// Cloned so that the caller can set a port without changing the adapter's own address
		// object.
		return Adapters[0]->Clone();
	}
	Out.Log(u"Could not fetch the local adapter addresses");
	return CreateAddress();
}

// OutAddress is written only when the result is true. The value must be numeric, as ParseAddress
// does not resolve host names.
bool FSocketSubsystemBSD::GetMultihomeOverride(TStrongPtr<FInternetAddr>& OutAddress)
{
	// Before the library has set the command line there is none to read.
	if (!FProcessCommandLine::IsInitialized())
	{
		return false;
	}
	// The extra unit holds the terminator.
	TCHAR Value[MaxMultihomeUnits + 1];
	// An empty value counts as no override and is passed over silently, whereas a malformed one is
	// logged below.
	if (!FProcessCommandLineArgs::GetValue(u"MULTIHOME=", Value, MaxMultihomeUnits + 1, false) || Value[0] == 0)
	{
		return false;
	}
	TStrongPtr<FInternetAddr> Parsed = ParseAddress(FString(Value));
	if (!Parsed)
	{
		QNV_LOG(LogSockets, Warning, u"Invalid multihome IP address %s", Value);
		return false;
	}
	OutAddress = std::move(Parsed);
	return true;
}

ESocketProtocolFamily FSocketSubsystemBSD::FamilyFromProtocolName(FInternedName ProtocolName) const
{
	if (ProtocolName == FNetworkProtocolTypes::IPv4())
	{
		return ESocketProtocolFamily::IPv4;
	}
	if (ProtocolName == FNetworkProtocolTypes::IPv6())
	{
		return ESocketProtocolFamily::IPv6;
	}
	return ESocketProtocolFamily::None;
}

FInternedName FSocketSubsystemBSD::ProtocolNameFromFamily(ESocketProtocolFamily Family) const
{
	switch (Family)
	{
	case ESocketProtocolFamily::IPv4:
		return FNetworkProtocolTypes::IPv4();
	case ESocketProtocolFamily::IPv6:
		return FNetworkProtocolTypes::IPv6();
	default:
		return FInternedName();
	}
}

int FSocketSubsystemBSD::NativeFamilyFromFamily(ESocketProtocolFamily Family)
{
	switch (Family)
	{
	case ESocketProtocolFamily::IPv4:
		return AF_INET;
	case ESocketProtocolFamily::IPv6:
		return AF_INET6;
	default:
		return AF_UNSPEC;
	}
}

// Other names, None included, give AF_UNSPEC. GetAddressInfo relies on that to ask for any family,
// while CreateSocket rules such names out before it gets here.
int FSocketSubsystemBSD::NativeFamilyFromProtocolName(FInternedName ProtocolName)
{
	if (ProtocolName == FNetworkProtocolTypes::IPv4())
	{
		return AF_INET;
	}
	if (ProtocolName == FNetworkProtocolTypes::IPv6())
	{
		return AF_INET6;
	}
	return AF_UNSPEC;
}

// The inverse of NativeFamilyFromProtocolName; a family other than the two gives None.
FInternedName FSocketSubsystemBSD::ProtocolNameFromNativeFamily(int NativeFamily)
{
	if (NativeFamily == AF_INET)
	{
		return FNetworkProtocolTypes::IPv4();
	}
	if (NativeFamily == AF_INET6)
	{
		return FNetworkProtocolTypes::IPv6();
	}
	return FInternedName();
}

ESocketProtocolFamily FSocketSubsystemBSD::FamilyFromNativeFamily(int NativeFamily)
{
	if (NativeFamily == AF_INET)
	{
		return ESocketProtocolFamily::IPv4;
	}
	if (NativeFamily == AF_INET6)
	{
		return ESocketProtocolFamily::IPv6;
	}
	return ESocketProtocolFamily::None;
}

// Takes either a socket type or a protocol number. The two kinds can share one test because their
// values do not clash: on Linux the types are 1 and 2, the protocols 6 and 17. Anything else, such
// as 0, is Unknown.
ESocketType FSocketSubsystemBSD::SocketTypeFromNative(int Value)
{
	if (Value == SOCK_STREAM || Value == IPPROTO_TCP)
	{
		return ESocketType::Streaming;
	}
	if (Value == SOCK_DGRAM || Value == IPPROTO_UDP)
	{
		return ESocketType::Datagram;
	}
	return ESocketType::Unknown;
}

// Each engine flag is tested on its own and adds its native bit, so combinations carry over:
// NoResolveHost with NoResolveService gives AI_NUMERICHOST | AI_NUMERICSERV, and getaddrinfo then
// accepts only numeric text for both.
int FSocketSubsystemBSD::NativeHintFlags(EAddressInfoFlags Flags)
{
	const int32 Bits = static_cast<int32>(Flags);
	int Native = 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::AllResults)) != 0 ? AI_ALL : 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::NoResolveHost)) != 0 ? AI_NUMERICHOST : 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::NoResolveService)) != 0 ? AI_NUMERICSERV : 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::OnlyUsableAddresses)) != 0 ? AI_ADDRCONFIG : 0;
	// AI_PASSIVE matters only when the host name is null: getaddrinfo then returns the
	// any-address, for binding, instead of loopback.
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::BindableAddress)) != 0 ? AI_PASSIVE : 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::CanonicalName)) != 0 ? AI_CANONNAME : 0;
	// Shares AI_CANONNAME with CanonicalName, so setting both flags is the same as setting one.
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::FQDomainName)) != 0 ? AI_CANONNAME : 0;
	Native |= (Bits & static_cast<int32>(EAddressInfoFlags::AllowV4MappedAddresses)) != 0 ? AI_V4MAPPED : 0;
	return Native;
}

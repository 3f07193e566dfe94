// ISocketSubsystem: the factory and toolbox of sockets and addresses. It creates sockets and
// addresses, resolves host names, parses address text, lists the local adapters and translates
// system errors into ESocketErrors. Subsystems are found by name through Get, which loads the
// module "Sockets"; on this platform the default (and only) one is "Linux". A subsystem lives from
// that module's start to its stop; its sockets and addresses must not outlive it. Any thread may
// call it; its host-name cache has a lock of its own.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "IPAddress.h"
#include "Misc/InternedName.h"
#include "SocketTypes.h"
#include "Sockets.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

class FOutputDevice;

using FAsyncGetAddressInfoCallback = TCallable<void(FAddressInfoResult)>;

class ISocketSubsystem
{
public:
	// The subsystem of that name (None: the default), loading the module "Sockets" on first use and
	// the module "Sockets<Name>" for a name not registered yet; null when there is none.
	static ISocketSubsystem* Get(FInternedName SubsystemName = FInternedName());

	virtual ~ISocketSubsystem() = default;

	// False, with the reason in OutError, when the subsystem cannot be used.
	virtual bool Initialize(FString& OutError) = 0;
	virtual void ShutdownSubsystem() = 0;

	// A new socket of the protocol ("IPv4" or "IPv6"; another name means the default protocol); the
	// type name DatagramSocketTypeName() makes a UDP socket, any other a TCP socket. Null on failure.
	virtual FSocket* CreateSocket(FInternedName SocketType, const FString& Description, FInternedName ProtocolName) = 0;
	// With the default protocol; the datagram flag chooses nothing on this platform (the type name does).
	FSocket* CreateSocket(FInternedName SocketType, const FString& Description, bool bForceUdp = false);
	FSocket* CreateSocket(FInternedName SocketType, const FString& Description, ESocketProtocolFamily Family);
	virtual FResolveInfo* MakeCachedResolveResult(const TStrongPtr<FInternetAddr>& Address) = 0;
	virtual void DestroySocket(FSocket* Socket) = 0;

	// Host or service may be null, not both. Only IPv4 entries are returned.
	virtual FAddressInfoResult GetAddressInfo(const TCHAR* HostName, const TCHAR* ServiceName, EAddressInfoFlags Flags,
											  FInternedName ProtocolTypeName,
											  ESocketType SocketType = ESocketType::Unknown) = 0;
	FAddressInfoResult GetAddressInfo(const TCHAR* HostName, const TCHAR* ServiceName, EAddressInfoFlags Flags,
									  ESocketProtocolFamily Family, ESocketType SocketType = ESocketType::Unknown);
	// Runs the lookup and hands its result to Callback, here at once on the calling thread.
	virtual void GetAddressInfoAsync(FAsyncGetAddressInfoCallback Callback, const TCHAR* HostName,
									 const TCHAR* ServiceName, EAddressInfoFlags Flags, FInternedName ProtocolTypeName,
									 ESocketType SocketType = ESocketType::Unknown) = 0;
	// The numeric address of the text (IPv6 when it holds ":", else IPv4), port 0; null when it is
	// not one.
	virtual TStrongPtr<FInternetAddr> ParseAddress(const FString& Text) = 0;
	// Copies the first address the name resolves to into OutAddress: SE_NO_ERROR, or
	// SE_HOST_NOT_FOUND when there is none.
	virtual int32 ResolveHostNow(const ANSICHAR* HostName, FInternetAddr& OutAddress) = 0;
	// The resolution of the name, answered from the cache when the name was resolved before; the
	// caller deletes it.
	virtual FResolveInfo* ResolveHostAsync(const ANSICHAR* HostName) = 0;
	virtual bool RequiresChatDataBeSeparate() = 0;
	virtual bool RequiresEncryptedPackets() = 0;
	virtual bool GetLocalHostName(FString& OutHostName) = 0;
	virtual TStrongPtr<FInternetAddr> CreateAddress() = 0;
	virtual TStrongPtr<FInternetAddr> CreateAddress(FInternedName ProtocolTypeName) = 0;
	virtual TStrongPtr<FInternetAddr> CreateAddress(uint32 HostOrderAddress, uint32 Port) = 0;
	virtual bool HasNetworkDevice() = 0;
	virtual const TCHAR* GetApiName() const = 0;
	// The calling thread's last system error, translated.
	virtual ESocketErrors GetLastSocketError() = 0;
	virtual ESocketErrors TranslateErrno(int32 Code) = 0;
	// The addresses of the usable network interfaces, best first; false when they cannot be read.
	virtual bool ListLocalAdapters(TArray<TStrongPtr<FInternetAddr>>& OutAddresses) = 0;
	// The first of ListBindAddresses, or the any address.
	virtual TStrongPtr<FInternetAddr> GetBindAddress(FOutputDevice& Out) = 0;
	virtual TArray<TStrongPtr<FInternetAddr>> ListBindAddresses() = 0;
	virtual TStrongPtr<FInternetAddr> GetLocalHostAddress(FOutputDevice& Out, bool& bOutCanBindAll) = 0;
	// The address of "MULTIHOME=" on the command line, when one is given and parses.
	virtual bool GetMultihomeOverride(TStrongPtr<FInternetAddr>& OutAddress) = 0;
	virtual bool IsSocketRecvMultiSupported() const = 0;
	virtual bool IsSocketWaitSupported() const = 0;
	virtual ESocketProtocolFamily FamilyFromProtocolName(FInternedName ProtocolName) const = 0;
	virtual FInternedName ProtocolNameFromFamily(ESocketProtocolFamily Family) const = 0;
	virtual FInternedName GetDefaultProtocol() const = 0;

	// The "SE_" name of the code; SE_GET_LAST_ERROR_CODE names the last system error, a code above
	// it is "Unknown Error".
	const TCHAR* GetErrorName(ESocketErrors Code);
};

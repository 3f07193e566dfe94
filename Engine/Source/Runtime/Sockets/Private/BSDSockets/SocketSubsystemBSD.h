// FSocketSubsystemBSD: the socket subsystem over the system's BSD socket calls and resolver. The
// platform's subsystem derives from it and supplies the socket and address objects, the adapter
// list and the bind addresses. Any thread may call it; the host-name cache has its own recursive
// mutex.
#pragma once

#include "Containers/HashMap.h"
#include "HAL/RecursiveMutex.h"
#include "SocketSubsystem.h"

class FSocketBSD;

class FSocketSubsystemBSD : public ISocketSubsystem
{
public:
	bool Initialize(FString& OutError) override;
	void ShutdownSubsystem() override;

	using ISocketSubsystem::CreateSocket;
	FSocket* CreateSocket(FInternedName SocketType, const FString& Description, FInternedName ProtocolName) override;
	FResolveInfo* MakeCachedResolveResult(const TStrongPtr<FInternetAddr>& Address) override;
	void DestroySocket(FSocket* Socket) override;

	using ISocketSubsystem::GetAddressInfo;
	FAddressInfoResult GetAddressInfo(const TCHAR* HostName, const TCHAR* ServiceName, EAddressInfoFlags Flags,
									  FInternedName ProtocolTypeName, ESocketType SocketType = ESocketType::Unknown) override;
	void GetAddressInfoAsync(FAsyncGetAddressInfoCallback Callback, const TCHAR* HostName, const TCHAR* ServiceName,
							 EAddressInfoFlags Flags, FInternedName ProtocolTypeName,
							 ESocketType SocketType = ESocketType::Unknown) override;
	TStrongPtr<FInternetAddr> ParseAddress(const FString& Text) override;
	int32 ResolveHostNow(const ANSICHAR* HostName, FInternetAddr& OutAddress) override;
	FResolveInfo* ResolveHostAsync(const ANSICHAR* HostName) override;
	bool RequiresChatDataBeSeparate() override { return false; }
	bool RequiresEncryptedPackets() override { return false; }
	bool GetLocalHostName(FString& OutHostName) override;
	TStrongPtr<FInternetAddr> CreateAddress() override;
	TStrongPtr<FInternetAddr> CreateAddress(FInternedName ProtocolTypeName) override = 0;
	TStrongPtr<FInternetAddr> CreateAddress(uint32 HostOrderAddress, uint32 Port) override;
	bool HasNetworkDevice() override { return true; }
	const TCHAR* GetApiName() const override { return u"BSD IPv4/6"; }
	ESocketErrors GetLastSocketError() override;
	ESocketErrors TranslateErrno(int32 Code) override;
	TStrongPtr<FInternetAddr> GetBindAddress(FOutputDevice& Out) override;
	TStrongPtr<FInternetAddr> GetLocalHostAddress(FOutputDevice& Out, bool& bOutCanBindAll) override;
	bool GetMultihomeOverride(TStrongPtr<FInternetAddr>& OutAddress) override;
	bool IsSocketRecvMultiSupported() const override { return false; }
	bool IsSocketWaitSupported() const override { return true; }
	ESocketProtocolFamily FamilyFromProtocolName(FInternedName ProtocolName) const override;
	FInternedName ProtocolNameFromFamily(ESocketProtocolFamily Family) const override;

	// The address families of the system calls (AF_INET, AF_INET6; AF_UNSPEC for anything else).
	static int NativeFamilyFromFamily(ESocketProtocolFamily Family);
	static int NativeFamilyFromProtocolName(FInternedName ProtocolName);
	static FInternedName ProtocolNameFromNativeFamily(int NativeFamily);
	static ESocketProtocolFamily FamilyFromNativeFamily(int NativeFamily);
	// SOCK_STREAM or IPPROTO_TCP give streaming, SOCK_DGRAM or IPPROTO_UDP datagram.
	static ESocketType SocketTypeFromNative(int Value);
	static int NativeHintFlags(EAddressInfoFlags Flags);
	// The resolver's answers (getaddrinfo's EAI_ codes) as socket errors; an unknown code gives
	// SE_EINVAL and a log line.
	static ESocketErrors TranslateAddressInfoError(int Code);

	// The platform's socket object around a new descriptor.
	virtual FSocketBSD* InternalBSDSocketFactory(int Descriptor, ESocketType SocketType, const FString& Description,
												 FInternedName ProtocolName) = 0;

private:
	FRecursiveMutex HostNameCacheLock;
	THashMap<FString, TStrongPtr<FInternetAddr>> HostNameCache;
};

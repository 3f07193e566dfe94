// The translation of system and resolver errors into ESocketErrors, their names, and address
// lookups against the system's resolver (the local host only).
#include "CapturedLogLines.h"
#include "Linux/SocketSubsystemLinux.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <memory>
#include <string>

namespace
{
// Each test gets a new subsystem. The resolver mappings are static functions of
// FSocketSubsystemBSD and are called without it.
class SocketErrors : public testing::Test
{
protected:
	FSocketSubsystemLinux Subsystem;
};

// Each system error must give its engine code, the right name for that code, and no log line. Two
// pairs share a result: EPIPE and ECONNRESET both give SE_ECONNRESET, so a caller cannot tell a
// broken pipe from a reset, and EAGAIN and EWOULDBLOCK, which are one number on Linux, both give
// SE_EWOULDBLOCK.
TEST_F(SocketErrors, SystemErrorsTranslateByName)
{
	struct FCase
	{
		// Used only to label a failing row; the number alone would be hard to place.
		const char* Name;
		int32 Code;
		ESocketErrors Expected;
		const char* ExpectedName;
	};
	const FCase Cases[] = {
		{"0", 0, SE_NO_ERROR, "SE_NO_ERROR"},
		{"EINTR", EINTR, SE_EINTR, "SE_EINTR"},
		{"EBADF", EBADF, SE_EBADF, "SE_EBADF"},
		{"EACCES", EACCES, SE_EACCES, "SE_EACCES"},
		{"EFAULT", EFAULT, SE_EFAULT, "SE_EFAULT"},
		{"ENODEV", ENODEV, SE_NODEV, "SE_NODEV"},
		{"EINVAL", EINVAL, SE_EINVAL, "SE_EINVAL"},
		{"EMFILE", EMFILE, SE_EMFILE, "SE_EMFILE"},
		{"EPIPE", EPIPE, SE_ECONNRESET, "SE_ECONNRESET"},
		{"ECONNRESET", ECONNRESET, SE_ECONNRESET, "SE_ECONNRESET"},
		{"EAGAIN", EAGAIN, SE_EWOULDBLOCK, "SE_EWOULDBLOCK"},
		{"EWOULDBLOCK", EWOULDBLOCK, SE_EWOULDBLOCK, "SE_EWOULDBLOCK"},
		{"EINPROGRESS", EINPROGRESS, SE_EINPROGRESS, "SE_EINPROGRESS"},
		{"EALREADY", EALREADY, SE_EALREADY, "SE_EALREADY"},
		{"ENOTSOCK", ENOTSOCK, SE_ENOTSOCK, "SE_ENOTSOCK"},
		{"EDESTADDRREQ", EDESTADDRREQ, SE_EDESTADDRREQ, "SE_EDESTADDRREQ"},
		{"EMSGSIZE", EMSGSIZE, SE_EMSGSIZE, "SE_EMSGSIZE"},
		{"EPROTOTYPE", EPROTOTYPE, SE_EPROTOTYPE, "SE_EPROTOTYPE"},
		{"ENOPROTOOPT", ENOPROTOOPT, SE_ENOPROTOOPT, "SE_ENOPROTOOPT"},
		{"EPROTONOSUPPORT", EPROTONOSUPPORT, SE_EPROTONOSUPPORT, "SE_EPROTONOSUPPORT"},
		{"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, SE_ESOCKTNOSUPPORT, "SE_ESOCKTNOSUPPORT"},
		{"EOPNOTSUPP", EOPNOTSUPP, SE_EOPNOTSUPP, "SE_EOPNOTSUPP"},
		{"EPFNOSUPPORT", EPFNOSUPPORT, SE_EPFNOSUPPORT, "SE_EPFNOSUPPORT"},
		{"EAFNOSUPPORT", EAFNOSUPPORT, SE_EAFNOSUPPORT, "SE_EAFNOSUPPORT"},
		{"EADDRINUSE", EADDRINUSE, SE_EADDRINUSE, "SE_EADDRINUSE"},
		{"EADDRNOTAVAIL", EADDRNOTAVAIL, SE_EADDRNOTAVAIL, "SE_EADDRNOTAVAIL"},
		{"ENETDOWN", ENETDOWN, SE_ENETDOWN, "SE_ENETDOWN"},
		{"ENETUNREACH", ENETUNREACH, SE_ENETUNREACH, "SE_ENETUNREACH"},
		{"ENETRESET", ENETRESET, SE_ENETRESET, "SE_ENETRESET"},
		{"ECONNABORTED", ECONNABORTED, SE_ECONNABORTED, "SE_ECONNABORTED"},
		{"ENOBUFS", ENOBUFS, SE_ENOBUFS, "SE_ENOBUFS"},
		{"EISCONN", EISCONN, SE_EISCONN, "SE_EISCONN"},
		{"ENOTCONN", ENOTCONN, SE_ENOTCONN, "SE_ENOTCONN"},
		{"ESHUTDOWN", ESHUTDOWN, SE_ESHUTDOWN, "SE_ESHUTDOWN"},
		{"ETOOMANYREFS", ETOOMANYREFS, SE_ETOOMANYREFS, "SE_ETOOMANYREFS"},
		{"ETIMEDOUT", ETIMEDOUT, SE_ETIMEDOUT, "SE_ETIMEDOUT"},
		{"ECONNREFUSED", ECONNREFUSED, SE_ECONNREFUSED, "SE_ECONNREFUSED"},
		{"ELOOP", ELOOP, SE_ELOOP, "SE_ELOOP"},
		{"ENAMETOOLONG", ENAMETOOLONG, SE_ENAMETOOLONG, "SE_ENAMETOOLONG"},
		{"EHOSTDOWN", EHOSTDOWN, SE_EHOSTDOWN, "SE_EHOSTDOWN"},
		{"EHOSTUNREACH", EHOSTUNREACH, SE_EHOSTUNREACH, "SE_EHOSTUNREACH"},
		{"ENOTEMPTY", ENOTEMPTY, SE_ENOTEMPTY, "SE_ENOTEMPTY"},
		{"EUSERS", EUSERS, SE_EUSERS, "SE_EUSERS"},
		{"EDQUOT", EDQUOT, SE_EDQUOT, "SE_EDQUOT"},
		{"ESTALE", ESTALE, SE_ESTALE, "SE_ESTALE"},
		{"EREMOTE", EREMOTE, SE_EREMOTE, "SE_EREMOTE"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Made anew for each row, so a stray line is blamed on the code that caused it.
		FCapturedLogLines Captured;
		const ESocketErrors Translated = Subsystem.TranslateErrno(Case.Code);
		EXPECT_EQ(Translated, Case.Expected);
		EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(Translated))), Case.ExpectedName);
		EXPECT_TRUE(Captured.Lines().empty());
	}
}

// The result alone cannot tell an unknown code from a real EINVAL, since both give SE_EINVAL. Only
// the warning, which carries the original number, separates them, so it is checked along with the
// result.
TEST_F(SocketErrors, CodesWithoutARowGiveEinvalWithALine)
{
	// EPERM, ENOENT and ESRCH carry the resolver's numbers on another system; here they are plain
	// system errors without a row.
	const int32 Codes[] = {EPERM, ENOENT, ESRCH, 12345};
	for (const int32 Code : Codes)
	{
		SCOPED_TRACE(Code);
		FCapturedLogLines Captured;
		EXPECT_EQ(Subsystem.TranslateErrno(Code), SE_EINVAL);
		EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Unhandled socket error! Error Code: " + std::to_string(Code) +
									  ". Returning SE_EINVAL!"));
	}
}

// Both -1 and SE_GET_LAST_ERROR_CODE stand for "read errno now".
TEST_F(SocketErrors, MinusOneAndTheLastErrorCodeReadErrno)
{
	errno = ECONNREFUSED;
	EXPECT_EQ(Subsystem.TranslateErrno(-1), SE_ECONNREFUSED);
	// Set again before each call, because the calls and checks in between may change errno.
	errno = ECONNREFUSED;
	EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(SE_GET_LAST_ERROR_CODE))), "SE_ECONNREFUSED");
	// A second, different value shows that errno is read on each call and not remembered from the
	// one before.
	errno = ETIMEDOUT;
	EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(SE_GET_LAST_ERROR_CODE))), "SE_ETIMEDOUT");
	// 57 is one past the highest enumerator and -3 lies below the lowest. The enum has int32 as
	// its fixed underlying type, so both casts are well defined and the name lookup has to cope
	// with such values.
	EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(static_cast<ESocketErrors>(57)))), "Unknown Error");
	EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(static_cast<ESocketErrors>(-3)))), "Unknown Error");
	// 55 is the last code before the special value 56, so this guards the upper end of the names.
	EXPECT_EQ(Utf8Of(FString(Subsystem.GetErrorName(SE_NODEV))), "SE_NODEV");
}

// getaddrinfo has its own error numbers, apart from errno, and so its own translation. EAI_SYSTEM
// becomes the general SE_SYSTEM; the underlying errno is not translated in its place.
TEST_F(SocketErrors, ResolverCodesTranslateByName)
{
	struct FCase
	{
		const char* Name;
		int Code;
		ESocketErrors Expected;
	};
	const FCase Cases[] = {
		{"0", 0, SE_NO_ERROR},
		{"EAI_ADDRFAMILY", EAI_ADDRFAMILY, SE_ADDRFAMILY},
		{"EAI_AGAIN", EAI_AGAIN, SE_TRY_AGAIN},
		{"EAI_BADFLAGS", EAI_BADFLAGS, SE_EINVAL},
		{"EAI_FAIL", EAI_FAIL, SE_NO_RECOVERY},
		{"EAI_FAMILY", EAI_FAMILY, SE_EAFNOSUPPORT},
		{"EAI_MEMORY", EAI_MEMORY, SE_ENOBUFS},
		{"EAI_NODATA", EAI_NODATA, SE_NO_DATA},
		{"EAI_NONAME", EAI_NONAME, SE_HOST_NOT_FOUND},
		{"EAI_SERVICE", EAI_SERVICE, SE_EPFNOSUPPORT},
		{"EAI_SOCKTYPE", EAI_SOCKTYPE, SE_ESOCKTNOSUPPORT},
		{"EAI_SYSTEM", EAI_SYSTEM, SE_SYSTEM},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Captured;
		EXPECT_EQ(FSocketSubsystemBSD::TranslateAddressInfoError(Case.Code), Case.Expected);
		EXPECT_TRUE(Captured.Lines().empty());
	}
	// Declared after the loop, so it can hold only the line about EAI_OVERFLOW. That code has no
	// row and falls back to SE_EINVAL with a warning, while EAI_BADFLAGS gives the same result
	// silently.
	FCapturedLogLines Captured;
	EXPECT_EQ(FSocketSubsystemBSD::TranslateAddressInfoError(EAI_OVERFLOW), SE_EINVAL);
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Unhandled getaddrinfo() socket error! Code: " +
								  std::to_string(EAI_OVERFLOW)));
}

TEST_F(SocketErrors, HintFlagsAndSocketTypesMapToTheResolvers)
{
	EXPECT_EQ(FSocketSubsystemBSD::NativeHintFlags(EAddressInfoFlags::Default), 0);
	// 153 is 128 + 16 + 8 + 1: AllowV4MappedAddresses, BindableAddress, OnlyUsableAddresses and
	// AllResults, each of which must turn into its own resolver flag.
	EXPECT_EQ(FSocketSubsystemBSD::NativeHintFlags(static_cast<EAddressInfoFlags>(153)),
			  AI_ALL | AI_ADDRCONFIG | AI_PASSIVE | AI_V4MAPPED);
	EXPECT_EQ(FSocketSubsystemBSD::NativeHintFlags(EAddressInfoFlags::NoResolveHost | EAddressInfoFlags::NoResolveService),
			  AI_NUMERICHOST | AI_NUMERICSERV);
	EXPECT_EQ(FSocketSubsystemBSD::NativeHintFlags(EAddressInfoFlags::FQDomainName), AI_CANONNAME);
	EXPECT_EQ(FSocketSubsystemBSD::SocketTypeFromNative(SOCK_STREAM), ESocketType::Streaming);
	// The function accepts protocol numbers as well as socket types. That works because the TCP
	// and UDP protocol numbers differ from those of the socket types.
	EXPECT_EQ(FSocketSubsystemBSD::SocketTypeFromNative(IPPROTO_TCP), ESocketType::Streaming);
	EXPECT_EQ(FSocketSubsystemBSD::SocketTypeFromNative(SOCK_DGRAM), ESocketType::Datagram);
	EXPECT_EQ(FSocketSubsystemBSD::SocketTypeFromNative(IPPROTO_UDP), ESocketType::Datagram);
	EXPECT_EQ(FSocketSubsystemBSD::SocketTypeFromNative(SOCK_RAW), ESocketType::Unknown);
}

TEST_F(SocketErrors, LookupsKeepIPv4EntriesOnly)
{
	const FAddressInfoResult Local =
		Subsystem.GetAddressInfo(u"localhost", nullptr, EAddressInfoFlags::Default, FInternedName());
	EXPECT_EQ(Local.ReturnCode, SE_NO_ERROR);
	// Has to stop the test: with an empty list the loop below would check no entry at all.
	ASSERT_FALSE(Local.Results.IsEmpty());
	bool bHasLoopback = false;
	for (const FAddressInfoResultData& Entry : Local.Results)
	{
		// The protocol is stored twice, in the entry and in its address, and the two must agree.
		EXPECT_EQ(Entry.AddressProtocolName, FNetworkProtocolTypes::IPv4());
		EXPECT_EQ(Entry.Address->GetProtocolName(), FNetworkProtocolTypes::IPv4());
		bHasLoopback = bHasLoopback || Utf8Of(Entry.Address->ToString(false)) == "127.0.0.1";
	}
	EXPECT_TRUE(bHasLoopback);

	// A host that has only an IPv6 address gives no entry at all.
	const FAddressInfoResult V6 =
		Subsystem.GetAddressInfo(u"::1", nullptr, EAddressInfoFlags::NoResolveHost, FInternedName());
	// Dropping the IPv6 entry is not an error. A caller must therefore look at Results too, since
	// SE_NO_ERROR does not promise an entry.
	EXPECT_EQ(V6.ReturnCode, SE_NO_ERROR);
	EXPECT_TRUE(V6.Results.IsEmpty());

	// This overload takes a family and a socket type. Naming the type keeps the resolver from
	// listing the address once per socket type, hence exactly one entry. The numeric service "80"
	// ends up as the address's port.
	const FAddressInfoResult Stream = Subsystem.GetAddressInfo(u"127.0.0.1", u"80", EAddressInfoFlags::NoResolveHost,
															   ESocketProtocolFamily::IPv4, ESocketType::Streaming);
	ASSERT_EQ(Stream.Results.Num(), 1);
	EXPECT_EQ(Stream.Results[0].SocketConfiguration, ESocketType::Streaming);
	EXPECT_EQ(Utf8Of(Stream.Results[0].Address->ToString(true)), "127.0.0.1:80");
}

TEST_F(SocketErrors, LookupFailuresAreResults)
{
	// One capture spans all three failures; each check looks for its own line.
	FCapturedLogLines Captured;
	const FAddressInfoResult Empty = Subsystem.GetAddressInfo(nullptr, nullptr, EAddressInfoFlags::Default, FInternedName());
	EXPECT_EQ(Empty.ReturnCode, SE_EINVAL);
	EXPECT_TRUE(Empty.Results.IsEmpty());
	EXPECT_TRUE(Captured.Contains(
		"LogSockets: Warning: GetAddressInfo was passed with both a null host and service, returning empty result"));

	// A name that is not a number, with numbers demanded: the resolver refuses without a query.
	const FAddressInfoResult Refused =
		Subsystem.GetAddressInfo(u"not-a-number.invalid", nullptr, EAddressInfoFlags::NoResolveHost, FInternedName());
	// NoResolveHost becomes AI_NUMERICHOST, the resolver answers EAI_NONAME, and that translates
	// to SE_HOST_NOT_FOUND, the 48 in the log line.
	EXPECT_EQ(Refused.ReturnCode, SE_HOST_NOT_FOUND);
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: GetAddressInfo failed to resolve host with error SE_HOST_NOT_FOUND [48]"));

	// The warning below reports the last system error, and refusing the text sets none. Without
	// this reset, a leftover errno would appear in the line instead of SE_NO_ERROR [0].
	errno = 0;
	EXPECT_FALSE(Subsystem.ParseAddress(FString(u"300.1.1.1")).IsValid());
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Could not serialize 300.1.1.1, got error code SE_NO_ERROR [0]"));
}

TEST_F(SocketErrors, HostNamesResolveOnceAndThenFromTheCache)
{
	TStrongPtr<FInternetAddr> Address = Subsystem.CreateAddress(FNetworkProtocolTypes::IPv4());
	// The blocking call leaves nothing behind for the asynchronous one: the first request below
	// still does its own work.
	EXPECT_EQ(Subsystem.ResolveHostNow("localhost", *Address), SE_NO_ERROR);
	EXPECT_EQ(Utf8Of(Address->ToString(false)), "127.0.0.1");

	// The caller owns the returned object, so it is held in a unique_ptr.
	std::unique_ptr<FResolveInfo> First(Subsystem.ResolveHostAsync("LOCALHOST"));
	ASSERT_TRUE(First->IsComplete());
	EXPECT_EQ(First->GetErrorCode(), 0);
	ASSERT_TRUE(First->GetResolvedAddress().IsValid());
	EXPECT_EQ(Utf8Of(First->GetResolvedAddress()->ToString(false)), "127.0.0.1");
	// The concrete type tells which path answered: FResolveInfoAsync did a lookup,
	// FResolveInfoCached was served from the cache.
	EXPECT_NE(dynamic_cast<FResolveInfoAsync*>(First.get()), nullptr);

	// The cache ignores the case of the name.
	std::unique_ptr<FResolveInfo> Second(Subsystem.ResolveHostAsync("localhost"));
	EXPECT_NE(dynamic_cast<FResolveInfoCached*>(Second.get()), nullptr);
	// Compares pointers, not values: the cache hands out the very address object of the first
	// answer, so a change made through one result would show in the other.
	EXPECT_EQ(Second->GetResolvedAddress().Get(), First->GetResolvedAddress().Get());
}
} // namespace

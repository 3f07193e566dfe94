// The module "Sockets": finding subsystems by name, loading the module named after an unknown
// subsystem, the default, the shut-down of what other modules registered, this platform's
// broadcast address, and the "MULTIHOME=" override.
#include "CapturedLogLines.h"
#include "Linux/SocketSubsystemLinux.h"
#include "Logging/OutputDevice.h"
#include "Misc/CommandLine.h"
#include "Modules/ModuleManager.h"
#include "SocketSubsystemModule.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A subsystem another module registers: records its shut-down.
class FFakeSubsystem final : public FSocketSubsystemBSD
{
public:
	TStrongPtr<FInternetAddr> CreateAddress(FInternedName ProtocolTypeName) override
	{
		return MakeStrong<FInternetAddrBSD>(this, ProtocolTypeName);
	}
	FSocketBSD* InternalBSDSocketFactory(int, ESocketType, const FString&, FInternedName) override { return nullptr; }
	FInternedName GetDefaultProtocol() const override { return FNetworkProtocolTypes::IPv4(); }
	bool ListLocalAdapters(TArray<TStrongPtr<FInternetAddr>>&) override { return false; }
	TArray<TStrongPtr<FInternetAddr>> ListBindAddresses() override { return {}; }
	void ShutdownSubsystem() override { ++ShutdownCalls; }

	int32 ShutdownCalls = 0;
};

FFakeSubsystem GFakeSubsystem;

FSocketSubsystemModule& SocketsModule()
{
	ISocketSubsystem::Get();
	return *static_cast<FSocketSubsystemModule*>(FModuleManager::Get().LoadModule(FInternedName::FromAnsi("Sockets")));
}

// The module "SocketsFake": its start registers the fake subsystem "Fake" with the sockets module.
class FFakeSocketsModule final : public IEngineModule
{
public:
	void OnStartup() override { SocketsModule().RegisterSubsystem(FInternedName::FromAnsi("Fake"), &GFakeSubsystem); }
};

struct FFakeModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FFakeSocketsModule(); }
};

void RegisterFakeModule()
{
	static FFakeModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FFakeModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("SocketsFake"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

class FLineDevice final : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EVerbosity, FInternedName) override { Lines += Utf8Of(FString(Text)) + "\n"; }
	std::string Lines;
};

// Sets the process command line for the test and empties it afterwards.
class FScopedCommandLine
{
public:
	explicit FScopedCommandLine(const TCHAR* Text) { FProcessCommandLine::Set(Text); }
	~FScopedCommandLine() { FProcessCommandLine::Set(u""); }
};

TEST(SocketsModule, TheEmptyNameAnswersThePlatformSubsystem)
{
	ISocketSubsystem* Default = ISocketSubsystem::Get();
	ASSERT_NE(Default, nullptr);
	EXPECT_EQ(Default, ISocketSubsystem::Get(FInternedName::FromAnsi("Linux")));
	EXPECT_EQ(Default, ISocketSubsystem::Get(FInternedName::FromAnsi("LINUX")));
	EXPECT_EQ(Utf8Of(SocketsModule().GetDefaultSubsystemName().ToString()), "Linux");
	EXPECT_EQ(Utf8Of(FString(Default->GetApiName())), "BSD IPv4/6");
	EXPECT_EQ(Default->GetDefaultProtocol(), FNetworkProtocolTypes::IPv6());
	EXPECT_NE(dynamic_cast<FSocketSubsystemLinux*>(Default), nullptr);
}

TEST(SocketsModule, AnUnknownNameTriesTheModuleNamedAfterIt)
{
	FCapturedLogLines Captured;
	EXPECT_EQ(ISocketSubsystem::Get(FInternedName::FromAnsi("Nowhere")), nullptr);
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Unable to load SocketSubsystem module SocketsNowhere"));
	// A name that already starts with "Sockets" is the module's own name.
	EXPECT_EQ(ISocketSubsystem::Get(FInternedName::FromAnsi("SocketsElsewhere")), nullptr);
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Unable to load SocketSubsystem module SocketsElsewhere"));

	RegisterFakeModule();
	EXPECT_EQ(ISocketSubsystem::Get(FInternedName::FromAnsi("Fake")), &GFakeSubsystem);
	EXPECT_TRUE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("SocketsFake")));

	// Stopping the module shuts down what others registered and unloads their modules.
	const int32 ShutdownsBefore = GFakeSubsystem.ShutdownCalls;
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Sockets"));
	EXPECT_EQ(GFakeSubsystem.ShutdownCalls, ShutdownsBefore + 1);
	EXPECT_FALSE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("SocketsFake")));
	// The next use starts the module again with its platform subsystem.
	EXPECT_NE(ISocketSubsystem::Get(), nullptr);
}

TEST(SocketsModule, AnEarlierRegistrationStaysAndTheDefaultMoves)
{
	FSocketSubsystemModule& Module = SocketsModule();
	const FInternedName Linux = FInternedName::FromAnsi("Linux");
	ISocketSubsystem* Platform = Module.GetSubsystemByName(Linux);
	Module.RegisterSubsystem(Linux, &GFakeSubsystem, false);
	EXPECT_EQ(Module.GetSubsystemByName(Linux), Platform);

	const FInternedName Other = FInternedName::FromAnsi("Other");
	Module.RegisterSubsystem(Other, &GFakeSubsystem, true);
	EXPECT_EQ(Module.GetSubsystemByName(FInternedName()), &GFakeSubsystem);
	Module.UnregisterSubsystem(Other);
	Module.RegisterSubsystem(Linux, Platform, true);
	EXPECT_EQ(Module.GetSubsystemByName(FInternedName()), Platform);
}

TEST(SocketsModule, BroadcastIsAllNodesWithPortZero)
{
	ISocketSubsystem* Subsystem = ISocketSubsystem::Get();
	for (const FInternedName Protocol : {FNetworkProtocolTypes::IPv4(), FNetworkProtocolTypes::IPv6()})
	{
		TStrongPtr<FInternetAddr> Address = Subsystem->CreateAddress(Protocol);
		Address->SetPort(4000);
		Address->SetBroadcastAddress();
		EXPECT_EQ(Utf8Of(Address->ToString(true)), "[ff02::1]:0");
		// Lookups keep no IPv6 bind address here, so there is no scope to take.
		EXPECT_EQ(static_cast<FInternetAddrBSD&>(*Address).GetScopeIndex(), 0u);
	}
}

TEST(SocketsModule, MultihomeOverrideIsTheBindAddress)
{
	ISocketSubsystem* Subsystem = ISocketSubsystem::Get();
	FLineDevice Out;
	{
		FScopedCommandLine CommandLine(u"-nosound MULTIHOME=127.0.0.1 -other");
		const TStrongPtr<FInternetAddr> Bind = Subsystem->GetBindAddress(Out);
		EXPECT_EQ(Utf8Of(Bind->ToString(false)), "127.0.0.1");
		bool bCanBindAll = true;
		const TStrongPtr<FInternetAddr> Local = Subsystem->GetLocalHostAddress(Out, bCanBindAll);
		EXPECT_EQ(Utf8Of(Local->ToString(false)), "127.0.0.1");
		EXPECT_FALSE(bCanBindAll);
	}
	{
		FCapturedLogLines Captured;
		FScopedCommandLine CommandLine(u"MULTIHOME=not.an.address");
		TStrongPtr<FInternetAddr> Override;
		EXPECT_FALSE(Subsystem->GetMultihomeOverride(Override));
		EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Invalid multihome IP address not.an.address"));
	}
	{
		FScopedCommandLine CommandLine(u"MULTIHOME=");
		TStrongPtr<FInternetAddr> Override;
		EXPECT_FALSE(Subsystem->GetMultihomeOverride(Override));
		// Without an override the bind address comes from a passive lookup (IPv4 any), or is the
		// any address of the default protocol where the lookup finds no configured interface.
		const std::string Bind = Utf8Of(Subsystem->GetBindAddress(Out)->ToString(false));
		EXPECT_TRUE(Bind == "0.0.0.0" || Bind == "::") << Bind;
	}
}

TEST(SocketsModule, AdapterNamesChooseTheirKind)
{
	struct FCase
	{
		const char* Name;
		bool bWifi;
		bool bCell;
	};
	const FCase Cases[] = {
		{"en0", true, false},	  {"enp3s0", true, false}, {"eth0", true, false},	 {"wlan0", true, false},
		{"wlp2s0", true, false},  {"wwan0", false, true},  {"rmnet_data0", false, true}, {"lo", false, false},
		{"docker0", false, false}, {"tun0", false, false},  {"e", false, false},		 {"", false, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(IsWifiInterfaceName(Case.Name), Case.bWifi);
		EXPECT_EQ(IsCellInterfaceName(Case.Name), Case.bCell);
	}
}
} // namespace

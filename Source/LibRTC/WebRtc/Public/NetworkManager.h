// Which local addresses ICE gathers on, and which ports. A BasicNetworkManager lists the
// machine's addresses, limited to those a setting names, and watches them: when the list changes,
// every peer connection gathering on it is told to renegotiate. A BasicPortAllocator gives one peer
// connection its manager and its port range. The manager must outlive the connections that use it;
// its calls belong to the signalling thread, except the setters, which hold for connections made
// after them.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtc
{
class BasicNetworkManager
{
public:
	BasicNetworkManager();
	~BasicNetworkManager();

	// Only these addresses (numeric IPv4 or IPv6 texts) are offered to ICE; empty: every address
	// of an interface that is up, loopback excluded.
	void SetAllowedAddresses(std::vector<std::string> Addresses);
	// How often the address list is read again, in milliseconds (default 2000; 0 stops watching).
	void SetPollIntervalMs(uint32 IntervalMs);
	uint32 GetPollIntervalMs() const;

	// The addresses ICE gathers on now: the allowed ones that the machine has, or every one.
	std::vector<std::string> GetAddresses() const;

	// Called (on the signalling thread of the connection that registered) when GetAddresses
	// changes. Returns an id for RemoveListener.
	uint64 AddListener(TCallable<void()> Listener);
	void RemoveListener(uint64 Id);

	// Reads the addresses now and tells the listeners when they changed; the poll does the same.
	void CheckAddresses();

	class FImpl;

private:
	std::shared_ptr<FImpl> Impl;
};

class BasicPortAllocator
{
public:
	explicit BasicPortAllocator(BasicNetworkManager* InNetworkManager)
		: NetworkManager(InNetworkManager)
	{
	}
	// False (the range unchanged) when Min > Max or either is outside 0..65535; 0, 0 means any port.
	bool SetPortRange(int Min, int Max);
	int min_port() const { return MinPort; }
	int max_port() const { return MaxPort; }
	BasicNetworkManager* network_manager() const { return NetworkManager; }

private:
	BasicNetworkManager* NetworkManager;
	int MinPort = 0;
	int MaxPort = 0;
};
} // namespace LibRtc

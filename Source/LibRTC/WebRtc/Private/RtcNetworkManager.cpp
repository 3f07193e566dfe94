/*
 * Keeps a filtered list of the machine's interface addresses and tells listeners when it changes.
 * GetAddresses fills the list on first use and then answers from it, while CheckAddresses reads
 * the interfaces again, stores the result and calls the listeners if it differs. The state they
 * share sits in FImpl under one mutex.
 */
#include "NetworkManager.h"

#include "Linux/LocalAddresses.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace LibRtc
{
// Shared with the connections' listeners so that a late check never reaches a destroyed manager.
class BasicNetworkManager::FImpl
{
public:
	std::mutex Mutex;
	std::vector<std::string> Allowed;
	uint32 PollIntervalMs = 2000;
	std::vector<std::string> Current;
	// False until Current matches the present Allowed list; a new allow list clears it, so the
	// next read refills Current.
	bool bRead = false;
	uint64 NextListenerId = 1;
	std::map<uint64, TCallable<void()>> Listeners;

	// Reads Allowed, so the caller must hold Mutex.
	std::vector<std::string> Filter(const std::vector<std::string>& Addresses) const
	{
		std::vector<std::string> Result;
		for (const std::string& Address : Addresses)
		{
			// With no allow list everything but loopback passes; with one, only exact string
			// matches do, loopback included.
			const bool bAllowed = Allowed.empty() ? !IsLoopbackAddress(Address)
												  : std::find(Allowed.begin(), Allowed.end(), Address) != Allowed.end();
			if (bAllowed)
			{
				Result.push_back(Address);
			}
		}
		return Result;
	}
};

BasicNetworkManager::BasicNetworkManager()
	: Impl(std::make_shared<FImpl>())
{
}

BasicNetworkManager::~BasicNetworkManager() = default;

void BasicNetworkManager::SetAllowedAddresses(std::vector<std::string> Addresses)
{
	std::lock_guard Lock(Impl->Mutex);
	Impl->Allowed = std::move(Addresses);
	Impl->bRead = false;
}

void BasicNetworkManager::SetPollIntervalMs(uint32 IntervalMs)
{
	std::lock_guard Lock(Impl->Mutex);
	Impl->PollIntervalMs = IntervalMs;
}

std::vector<std::string> BasicNetworkManager::GetAddresses() const
{
	std::lock_guard Lock(Impl->Mutex);
	if (!Impl->bRead)
	{
		Impl->Current = Impl->Filter(ListInterfaceAddresses());
		Impl->bRead = true;
	}
	return Impl->Current;
}

uint64 BasicNetworkManager::AddListener(TCallable<void()> Listener)
{
	std::lock_guard Lock(Impl->Mutex);
	const uint64 Id = Impl->NextListenerId++;
	Impl->Listeners.emplace(Id, std::move(Listener));
	return Id;
}

void BasicNetworkManager::RemoveListener(uint64 Id)
{
	std::lock_guard Lock(Impl->Mutex);
	Impl->Listeners.erase(Id);
}

uint32 BasicNetworkManager::GetPollIntervalMs() const
{
	std::lock_guard Lock(Impl->Mutex);
	return Impl->PollIntervalMs;
}

void BasicNetworkManager::CheckAddresses()
{
	const std::vector<std::string> Addresses = ListInterfaceAddresses();
	std::vector<TCallable<void()>> ToCall;
	{
		std::lock_guard Lock(Impl->Mutex);
		std::vector<std::string> Filtered = Impl->Filter(Addresses);
		// Order counts: the same addresses listed in another order are a change.
		if (Impl->bRead && Filtered == Impl->Current)
		{
			return;
		}
		const bool bWasRead = Impl->bRead;
		Impl->Current = std::move(Filtered);
		Impl->bRead = true;
		// A first read has no earlier list to differ from, so it is stored without calling anyone.
		if (!bWasRead)
		{
			return;
		}
		for (auto& [Id, Listener] : Impl->Listeners)
		{
			// Copied, so a listener removed after this point is still called this once.
			ToCall.push_back(Listener);
		}
	}
	// Listeners only post to their connection's thread, so calling them outside the lock keeps a
	// listener that removes itself from deadlocking.
	for (const TCallable<void()>& Listener : ToCall)
	{
		Listener.Invoke();
	}
}
} // namespace LibRtc

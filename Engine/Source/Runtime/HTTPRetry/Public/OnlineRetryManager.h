// FOnlineRetryManager: the platform's one retry manager, which its tick updates. It behaves exactly
// as FHttpRetrySystem::FManager; the platform builds it with a default limit of 5 retries and no
// default timeout. Ticking thread only.
#pragma once

#include "HttpRetrySystem.h"

class FOnlineRetryManager final : public FHttpRetrySystem::FManager
{
public:
	using FHttpRetrySystem::FManager::FManager;
};

// FHttpModule: the engine module named "HTTP". It owns the HTTP manager while it is started.
#pragma once

#include "CoreTypes.h"
#include "Modules/EngineModule.h"

#include <memory>

class FHttpManager;

class FHttpModule final : public IEngineModule
{
public:
	FHttpModule();
	~FHttpModule() override;

	void OnStartup() override;
	void OnShutdown() override;

	// Null before start-up and after shut-down.
	FHttpManager* GetHttpManager() const { return HttpManager.get(); }

private:
	std::unique_ptr<FHttpManager> HttpManager;
};

// The started module; the first call loads the module "HTTP" through the module manager.
FHttpModule& GetHttpModule();

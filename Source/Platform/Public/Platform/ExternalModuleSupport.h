// The platform module: what stands for loadable external modules and a store integration. The
// component factory makes one FGenericExternalModuleSupport during the platform's Init and the
// platform owns it until it is destroyed. This platform loads no external module (the library
// operations write the process layer's fatal "not implemented" lines and answer null) and has no
// store integration, so the platform's store identifier is "UNKNOWN". Ticking thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include <memory>

namespace Zelk::Farlink
{
// A store the game was started from, when it reports itself active.
class IStoreIntegration
{
public:
	virtual ~IStoreIntegration() = default;
	virtual bool IsActive() const = 0;
};

// The object a module support hands out to the components that need one; no caller reads it yet.
class IExternalModuleSupportObject
{
public:
	virtual ~IExternalModuleSupportObject() = default;
	virtual bool IsAvailable() const = 0;
};

class IExternalModuleSupport
{
public:
	virtual ~IExternalModuleSupport() = default;

	// A handle of the named library, or null.
	virtual void* LoadLibrary(const FString& Name) = 0;
	virtual void* AddLibraryReference(const FString& Name) = 0;
	// LoadLibrary that says why it failed: null with "<platform>_GenericFailure" in OutError.
	virtual void* LoadLibraryWithError(const FString& Name, FString& OutError) = 0;
	virtual void FreeLibrary(void* Handle) = 0;
	virtual void* GetLibraryExport(void* Handle, const FString& ExportName) = 0;
	// Null when the platform has no store integration.
	virtual IStoreIntegration* GetStoreIntegration() const = 0;
	virtual std::unique_ptr<IExternalModuleSupportObject> CreateSupportObject() = 0;
};

class FGenericExternalModuleSupport final : public IExternalModuleSupport
{
public:
	void* LoadLibrary(const FString& Name) override;
	void* AddLibraryReference(const FString& Name) override;
	void* LoadLibraryWithError(const FString& Name, FString& OutError) override;
	void FreeLibrary(void* Handle) override;
	void* GetLibraryExport(void* Handle, const FString& ExportName) override;
	IStoreIntegration* GetStoreIntegration() const override { return nullptr; }
	std::unique_ptr<IExternalModuleSupportObject> CreateSupportObject() override;
};
} // namespace Zelk::Farlink

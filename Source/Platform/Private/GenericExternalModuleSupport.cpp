/*
 * Forwards the dynamic-library calls to FPlatformProcess, passing handles through as opaque
 * pointers, and builds the support object that answers whether external modules are available.
 */
#include "Platform/ExternalModuleSupport.h"

#include "HAL/PlatformProcess.h"
#include "Linux/PlatformTexts.h"

namespace Zelk::Farlink
{
namespace
{
// The answer is a constant: it says nothing about whether a particular library will load, which
// shows only in the handle a load call returns.
class FGenericExternalModuleSupportObject final : public IExternalModuleSupportObject
{
public:
	bool IsAvailable() const override { return true; }
};
} // namespace

// The process layer owns the "not implemented" reports of the four library calls, so they read the
// same wherever they come from.
void* FGenericExternalModuleSupport::LoadLibrary(const FString& Name)
{
	return FPlatformProcess::GetDllHandle(*Name);
}

void* FGenericExternalModuleSupport::AddLibraryReference(const FString& Name)
{
	return FPlatformProcess::GetDllHandleReference(*Name);
}

void* FGenericExternalModuleSupport::LoadLibraryWithError(const FString& Name, FString& OutError)
{
	void* const Handle = LoadLibrary(Name);
	// OutError is written only for a null handle, as "Linux_GenericFailure"; after a successful
	// load it keeps whatever the caller had in it.
	if (!Handle)
	{
		OutError = FString::Printf(u"%s_GenericFailure", GetOperatingSystemName());
	}
	return Handle;
}

void FGenericExternalModuleSupport::FreeLibrary(void* Handle)
{
	FPlatformProcess::FreeDllHandle(Handle);
}

void* FGenericExternalModuleSupport::GetLibraryExport(void* Handle, const FString& ExportName)
{
	return FPlatformProcess::GetDllExport(Handle, *ExportName);
}

std::unique_ptr<IExternalModuleSupportObject> FGenericExternalModuleSupport::CreateSupportObject()
{
	return std::make_unique<FGenericExternalModuleSupportObject>();
}
} // namespace Zelk::Farlink

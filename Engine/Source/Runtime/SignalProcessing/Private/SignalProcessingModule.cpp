#include "SignalProcessingModule.h"

#include "Misc/FeatureRegistry.h"
#include "Modules/ModuleManager.h"

namespace
{
struct FSignalProcessingModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FSignalProcessingModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process. Done on the
// first load rather than at static initialisation: the core's own registrations may run after
// this unit's, and the later entry of a name wins.
void RegisterSignalProcessingModuleInitializer()
{
	static FSignalProcessingModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FSignalProcessingModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("SignalProcessing"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

void FSignalProcessingModule::OnStartup()
{
	FFeatureRegistry& Registry = FFeatureRegistry::Get();
	Registry.RegisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &OriginalFFTFactory);
	Registry.RegisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &VectorFFTFactory);
	Registry.RegisterImplementation(GetConvolutionAlgorithmFactoryFeatureName(), &ConvolutionFactory);
}

void FSignalProcessingModule::OnShutdown()
{
	FFeatureRegistry& Registry = FFeatureRegistry::Get();
	Registry.UnregisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &OriginalFFTFactory);
	Registry.UnregisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &VectorFFTFactory);
	Registry.UnregisterImplementation(GetConvolutionAlgorithmFactoryFeatureName(), &ConvolutionFactory);
}

IEngineModule* LoadSignalProcessingModule()
{
	RegisterSignalProcessingModuleInitializer();
	return FModuleManager::Get().LoadModule(FInternedName::FromAnsi("SignalProcessing"));
}

/*
 * Chooses and creates an FFT implementation from the factories registered under one feature name.
 * FindSupportingFFTFactories collects them, filters by name, then by settings, and sorts what is
 * left; CreateFFTAlgorithm tries that list from the front until a factory delivers. The batch
 * methods of IFFTAlgorithm run the single transform once per entry.
 */
#include "DSP/FFTAlgorithm.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/FeatureRegistry.h"

#include <algorithm>

void IFFTAlgorithm::RealToComplexBatch(int32 Count, const float* const* Ins, float** Outs)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		RealToComplex(Ins[Index], Outs[Index]);
	}
}

void IFFTAlgorithm::ComplexToRealBatch(int32 Count, const float* const* Ins, float** Outs)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		ComplexToReal(Ins[Index], Outs[Index]);
	}
}

FInternedName GetFFTAlgorithmFactoryFeatureName()
{
	static const FInternedName Name = FInternedName::FromAnsi("AudioFFTAlgorithmFactory");
	return Name;
}

// Passing this name to the search switches its name filter off.
FInternedName GetAnyFFTAlgorithmFactoryName()
{
	static const FInternedName Name = FInternedName::FromAnsi("AnyAlgorithmFactory");
	return Name;
}

namespace
{
// The place of a factory's name in the preference list, or -1 when it has none there.
int32 PreferenceRank(FInternedName Name)
{
	static const FInternedName Preferred[] = {
		FInternedName::FromAnsi("FVectorFFTFactory"),
		FInternedName::FromAnsi("OriginalFFT_Deprecated"),
	};
	for (int32 Index = 0; Index < static_cast<int32>(std::size(Preferred)); ++Index)
	{
		if (Preferred[Index] == Name)
		{
			return Index;
		}
	}
	return -1;
}

// Hardware acceleration decides first, then the need for aligned arrays, and the name's rank only
// when both agree. Where a flag differs, A's own flag is the answer, since A has the property
// exactly when B lacks it.
bool ComesBefore(const IFFTAlgorithmFactory* A, const IFFTAlgorithmFactory* B)
{
	if (A->UsesHardwareAcceleration() != B->UsesHardwareAcceleration())
	{
		return A->UsesHardwareAcceleration();
	}
	if (A->NeedsAlignedArrays() != B->NeedsAlignedArrays())
	{
		return A->NeedsAlignedArrays();
	}
	const int32 RankA = PreferenceRank(A->GetName());
	const int32 RankB = PreferenceRank(B->GetName());
	return RankA >= 0 && RankB >= 0 && RankA < RankB;
}
} // namespace

TArray<IFFTAlgorithmFactory*> FindSupportingFFTFactories(const FFFTSettings& Settings, FInternedName Name)
{
	TArray<IFFTAlgorithmFactory*> Factories;
	FFeatureRegistry& Registry = FFeatureRegistry::Get();
	const FInternedName Feature = GetFFTAlgorithmFactoryFeatureName();
	// The registry answers the most recent registration first; the list is kept in registration
	// order, so that factories the sort below cannot tell apart stay in the order they came.
	for (int32 Index = Registry.GetImplementationCount(Feature) - 1; Index >= 0; --Index)
	{
		if (void* Implementation = Registry.GetImplementation(Feature, Index))
		{
			// The registry hands out untyped pointers, so the cast holds only if the factory was
			// registered as an IFFTAlgorithmFactory pointer; a pointer to a derived class may have
			// another address.
			Factories.Add(static_cast<IFFTAlgorithmFactory*>(Implementation));
		}
	}
	if (Factories.Num() == 0)
	{
		QNV_LOG(LogSignalProcessing, Warning, u"No registered IFFTAlgorithmFactories exist.");
		return Factories;
	}

	TArray<IFFTAlgorithmFactory*> Kept;
	const bool bAnyName = Name == GetAnyFFTAlgorithmFactoryName();
	for (IFFTAlgorithmFactory* Factory : Factories)
	{
		if (!bAnyName && Factory->GetName() != Name)
		{
			continue;
		}
		Kept.Add(Factory);
	}
	if (!bAnyName && Kept.Num() == 0)
	{
		const FString Text = Name.ToString();
		QNV_LOG(LogSignalProcessing, Warning, u"No IFFTAlgorithmFactories named \"%s\" found.", *Text);
	}

	// The list is reused for the result; Kept still holds the candidates.
	Factories.Reset();
	for (IFFTAlgorithmFactory* Factory : Kept)
	{
		// The settings' flags are permissions: aligned arrays suit factories of both kinds, while
		// unaligned ones rule out those that need alignment. SupportsSettings is asked last, only
		// of factories that passed the flags.
		if ((!Settings.bAllowHardwareAcceleration && Factory->UsesHardwareAcceleration())
			|| (!Settings.bAlignedArrays && Factory->NeedsAlignedArrays()) || !Factory->SupportsSettings(Settings))
		{
			continue;
		}
		Factories.Add(Factory);
	}
	if (Factories.Num() > 1)
	{
		// Stable, so that two factories the order cannot tell apart keep their registration order.
		std::stable_sort(Factories.GetData(), Factories.GetData() + Factories.Num(), ComesBefore);
	}
	return Factories;
}

std::unique_ptr<IFFTAlgorithm> CreateFFTAlgorithm(const FFFTSettings& Settings, FInternedName Name)
{
	for (IFFTAlgorithmFactory* Factory : FindSupportingFFTFactories(Settings, Name))
	{
		// A null result is not final: it is logged and the next factory in order gets its turn.
		if (std::unique_ptr<IFFTAlgorithm> Algorithm = Factory->CreateAlgorithm(Settings))
		{
			return Algorithm;
		}
		const FString Text = Factory->GetName().ToString();
		QNV_LOG(LogSignalProcessing, Warning,
			u"IFFTAlgorithmFactory \"%s\" failed to create IFFTAlgorithm despite supporting FFT Settings.", *Text);
	}
	// Reached with an empty list as well as after every factory in it has failed.
	QNV_LOG(LogSignalProcessing, Warning, u"No IFFTAlgorithmFactories can create IFFTAlgorithm for given settings.");
	return nullptr;
}

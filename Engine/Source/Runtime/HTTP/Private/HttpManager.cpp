#include "HttpManager.h"

#include "Misc/GlobalId.h"

#include <utility>

namespace
{
FString NewGuidCorrelationId()
{
	return FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
}
} // namespace

FHttpManager::FHttpManager()
	: CorrelationIdGenerator(&NewGuidCorrelationId)
{
}

FHttpManager::~FHttpManager() = default;

FString FHttpManager::CreateCorrelationId() const
{
	return CorrelationIdGenerator.Invoke();
}

void FHttpManager::SetCorrelationIdGenerator(TCallable<FString()> Generator)
{
	CorrelationIdGenerator = Generator.IsSet() ? std::move(Generator) : TCallable<FString()>(&NewGuidCorrelationId);
}

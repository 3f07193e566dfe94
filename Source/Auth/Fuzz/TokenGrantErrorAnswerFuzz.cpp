// Reads arbitrary bytes as the body of a refused token grant: the first byte's low bit picks the
// code (even: external account not linked, odd: corrective action), the rest is the body. The
// answer is either the value of that kind with the body's strings, or QNV_UnrecognizedResponse;
// a not-linked value carries a continuation, and the same body read again gives the same answer.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "TokenGrantRequestTasks.h"

#include <cstdint>

using namespace Zelk::Farlink;

namespace
{
bool SameAnswer(const FTokenGrantResult& A, const FTokenGrantResult& B)
{
	if (A.ActiveIndex() != B.ActiveIndex())
	{
		return false;
	}
	if (A.GetIf<1>())
	{
		return *A.GetIf<1>() == *B.GetIf<1>();
	}
	const FTokenGrantValue& First = *A.GetIf<0>();
	const FTokenGrantValue& Second = *B.GetIf<0>();
	if (First.ActiveIndex() != Second.ActiveIndex())
	{
		return false;
	}
	if (const FExternalAuthNotLinked* NotLinked = First.GetIf<2>())
	{
		return NotLinked->ContinuationToken.Len() == Second.GetIf<2>()->ContinuationToken.Len();
	}
	const FCorrectiveActionRequired& Corrective = *First.GetIf<1>();
	return Corrective.ContinuationUrl.Len() == Second.GetIf<1>()->ContinuationUrl.Len()
		&& Corrective.ContinuationToken.HasValue() == Second.GetIf<1>()->ContinuationToken.HasValue();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	if (Size == 0)
	{
		return 0;
	}
	const QNV_EResult Code = (Data[0] & 1) ? QNV_Auth_CorrectiveActionRequired : QNV_Auth_ExternalAuthNotLinked;
	TArray<uint8> Body;
	Body.Reserve(static_cast<int32>(Size - 1));
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Body.Add(Data[Index]);
	}
	const FTokenGrantResult Answer = ReadTokenGrantErrorAnswer(Code, Body);
	if (const QNV_EResult* Failure = Answer.GetIf<1>())
	{
		Require(*Failure == QNV_UnrecognizedResponse);
	}
	else
	{
		const FTokenGrantValue& Value = *Answer.GetIf<0>();
		Require(Value.ActiveIndex() == (Code == QNV_Auth_ExternalAuthNotLinked ? 2 : 1));
	}
	Require(SameAnswer(Answer, ReadTokenGrantErrorAnswer(Code, Body)));
	return 0;
}

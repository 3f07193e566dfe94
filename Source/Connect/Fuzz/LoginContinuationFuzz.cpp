// Reads arbitrary bytes as the body of a refused login grant: the first byte's low five bits give
// the length of the request's nonce, which the next bytes hold (one character per byte), the rest
// is the body. A continuation is read only as a non-empty text the body holds, the same body gives
// the same answer again, and a nonce the answer cannot have carried (one character longer) never
// gets one.
#include "ConnectGrantTasks.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"

#include <algorithm>
#include <cstdint>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	if (Size == 0)
	{
		return 0;
	}
	const size_t NonceLength = std::min<size_t>(Data[0] & 0x1F, Size - 1);
	FString Nonce;
	for (size_t Index = 0; Index < NonceLength; ++Index)
	{
		Nonce.AppendChar(static_cast<TCHAR>(Data[1 + Index]));
	}
	TArray<uint8> Body;
	for (size_t Index = 1 + NonceLength; Index < Size; ++Index)
	{
		Body.Add(Data[Index]);
	}
	const TMaybe<FString> Continuation = ReadLoginContinuation(Body, Nonce);
	if (Continuation.HasValue())
	{
		Require(!Continuation.Get().IsEmpty());
		Require(!Body.IsEmpty());
	}
	const TMaybe<FString> Again = ReadLoginContinuation(Body, Nonce);
	Require(Again.HasValue() == Continuation.HasValue());
	Require(!Again.HasValue() || Again.Get() == Continuation.Get());
	Require(!Continuation.HasValue() || !ReadLoginContinuation(Body, Nonce + u"\x01").HasValue());
	return 0;
}

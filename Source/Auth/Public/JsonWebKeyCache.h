// FJsonWebKeyCache: the public keys an ID-token verification checks signatures against, with the
// backend's clock as the last key-set answer gave it ("Date"), carried forward by its owner's ticks.
// Auth and Connect each own one; both look keys up, read the answer's date and move the clock
// through the functions here, so the two verifications judge keys and expiry alike.
// A plain value; its owner's thread only (the ticking thread).
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// One public key (the RSA exponent and modulus in base64url).
struct FCachedJsonWebKey
{
	FString E;
	FString Kid;
	FString Kty;
	FString N;
	TMaybe<FString> Use;
};

struct FJsonWebKeyCache
{
	TArray<FCachedJsonWebKey> Keys;
	// 100-nanosecond ticks of the engine's UTC calendar.
	int64 ServerTime = 0;

	// The key whose "kid" equals KeyId (ASCII case ignored; two empty ids are equal), or null.
	const FCachedJsonWebKey* FindKey(const FString& KeyId) const;

	// The clock from a key-set answer's "Date" header (an HTTP date). Without one (Warning "JWKS
	// endpoint did not return server date, using local system time") or when it does not parse
	// (Warning "Failed to parse response UTC time, using local system time"), both on LogQNVAuth,
	// the device's UTC time.
	void SetServerTimeFromDate(const TMaybe<FString>& DateHeader);

	// Moves the clock on by Seconds, to the nearest tick.
	void AdvanceClock(double Seconds);

	// The clock in whole Unix seconds (truncated toward the epoch's past).
	int64 GetServerUnixSeconds() const;
};

// A token's "exp" (or any claim of Unix seconds) as whole seconds, truncated toward zero; a number
// beyond any date the calendar holds stays a date far in the future or the past, so that turning
// it into ticks cannot overflow.
int64 ClampedUnixSeconds(double Seconds);
// Ticks of the engine's UTC calendar of whole Unix seconds that ClampedUnixSeconds gave.
int64 UnixSecondsToTicks(int64 Seconds);
} // namespace Zelk::Farlink

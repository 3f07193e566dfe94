// CityHash, version 1.1: fast non-cryptographic 32- and 64-bit hashes of byte strings.
// Stored values depend on these exact results (interned-name hashes, custom-version keys,
// type-layout registrations), so the functions must stay bit-for-bit those of version 1.1 on every
// platform: the input is read with little-endian loads whatever the host byte order, and Data
// needs no alignment. Pure functions; any thread may call them.
#pragma once

#include "CoreTypes.h"

uint32 CityHash32(const void* Data, SIZE_T Length);

// CityHash64 of no bytes is 0x9AE16A3B2F90404F.
uint64 CityHash64(const void* Data, SIZE_T Length);

// The 128-to-64 mix of (CityHash64(Data, Length) - 0x9AE16A3B2F90404F, Seed).
uint64 CityHash64WithSeed(const void* Data, SIZE_T Length, uint64 Seed);

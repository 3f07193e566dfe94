// Four-float vector steps shared by the vector FFT and the convolution: loads and stores on
// 16-byte-aligned arrays, and complex arithmetic on four values held in split form (a vector of
// real parts and one of imaginary parts), which needs no shuffling. SSE2 is the x86-64 baseline, so
// no check at run time is needed.
#pragma once

#include "CoreTypes.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace SignalProcessing
{
using FFloat4 = __m128;

inline FFloat4 Load4(const float* Aligned) { return _mm_load_ps(Aligned); }
inline void Store4(float* Aligned, FFloat4 Value) { _mm_store_ps(Aligned, Value); }
inline FFloat4 Splat4(float Value) { return _mm_set1_ps(Value); }

// Four complex values in split form.
struct FComplex4
{
	FFloat4 Re;
	FFloat4 Im;
};

// Values Offset ... Offset + 3 of a split array whose real parts start at Re and imaginary ones at Im.
inline FComplex4 Load(const float* Re, const float* Im, int32 Offset) { return {Load4(Re + Offset), Load4(Im + Offset)}; }

inline void Store(float* Re, float* Im, int32 Offset, FComplex4 Value)
{
	Store4(Re + Offset, Value.Re);
	Store4(Im + Offset, Value.Im);
}

// Four complex values grouped as their four real parts followed by their four imaginary parts.
inline FComplex4 LoadGrouped(const float* Aligned) { return {Load4(Aligned), Load4(Aligned + 4)}; }

inline void StoreGrouped(float* Aligned, FComplex4 Value)
{
	Store4(Aligned, Value.Re);
	Store4(Aligned + 4, Value.Im);
}

inline FComplex4 operator+(FComplex4 A, FComplex4 B) { return {_mm_add_ps(A.Re, B.Re), _mm_add_ps(A.Im, B.Im)}; }
inline FComplex4 operator-(FComplex4 A, FComplex4 B) { return {_mm_sub_ps(A.Re, B.Re), _mm_sub_ps(A.Im, B.Im)}; }

inline FComplex4 Multiply(FComplex4 A, FFloat4 BRe, FFloat4 BIm)
{
	return {_mm_sub_ps(_mm_mul_ps(A.Re, BRe), _mm_mul_ps(A.Im, BIm)), _mm_add_ps(_mm_mul_ps(A.Re, BIm), _mm_mul_ps(A.Im, BRe))};
}

// Eight interleaved floats (re, im, re, im ...) into split form, and back.
inline FComplex4 Deinterleave(FFloat4 Low, FFloat4 High)
{
	return {_mm_shuffle_ps(Low, High, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(Low, High, _MM_SHUFFLE(3, 1, 3, 1))};
}

inline void StoreInterleaved(float* Aligned, FComplex4 Value)
{
	Store4(Aligned, _mm_unpacklo_ps(Value.Re, Value.Im));
	Store4(Aligned + 4, _mm_unpackhi_ps(Value.Re, Value.Im));
}
} // namespace SignalProcessing

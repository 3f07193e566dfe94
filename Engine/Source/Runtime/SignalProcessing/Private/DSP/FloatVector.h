// Four-float vector steps shared by the vector FFT and the convolution: loads and stores on
// 16-byte-aligned arrays, and complex products of interleaved (re, im, re, im) pairs. SSE2 is the
// x86-64 baseline, so no check at run time is needed.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

namespace SignalProcessing
{
using FFloat4 = __m128;

inline FFloat4 Load4(const float* Aligned) { return _mm_load_ps(Aligned); }
inline void Store4(float* Aligned, FFloat4 Value) { _mm_store_ps(Aligned, Value); }
inline FFloat4 Splat4(float Value) { return _mm_set1_ps(Value); }
inline FFloat4 Set4(float A, float B, float C, float D) { return _mm_setr_ps(A, B, C, D); }

// (re, im) -> (im, re) in both halves.
inline FFloat4 SwapPairs4(FFloat4 Value) { return _mm_shuffle_ps(Value, Value, _MM_SHUFFLE(2, 3, 0, 1)); }

// The product of two complex values per vector with a twiddle held in table form: RealDup is
// (wr0, wr0, wr1, wr1) and SignedImag (-wi0, wi0, -wi1, wi1), which leaves one multiply-add.
inline FFloat4 MultiplyByTableTwiddle(FFloat4 Value, FFloat4 RealDup, FFloat4 SignedImag)
{
	return _mm_add_ps(_mm_mul_ps(Value, RealDup), _mm_mul_ps(SwapPairs4(Value), SignedImag));
}

// The products A[0]*B[0] and A[1]*B[1] of two pairs of complex values.
inline FFloat4 MultiplyComplex4(FFloat4 A, FFloat4 B)
{
	const FFloat4 BReal = _mm_shuffle_ps(B, B, _MM_SHUFFLE(2, 2, 0, 0));
	const FFloat4 BImag = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 3, 1, 1));
	const FFloat4 Signs = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
	return _mm_add_ps(_mm_mul_ps(A, BReal), _mm_mul_ps(_mm_mul_ps(SwapPairs4(A), BImag), Signs));
}
} // namespace SignalProcessing

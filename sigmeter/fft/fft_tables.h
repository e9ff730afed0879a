// Set-up tables of the real FFT. Every builder writes into room its caller reserved and returns the first 32-byte
// boundary at or after the end of what it wrote (where the caller places the next table), unless noted.
#pragma once

#include <cstdint>

// sin(2*pi*k/1024) for k = 0 .. 256: the quarter-wave table of exponent 10 that orders up to 10 read.
extern const double SineTable1024[257];

// S[k] = sin(2*pi*k/2^s) for k = 0 .. 2^s/4 (the upper half from the cosine of the complementary angle).
double* BuildQuarterSineTable(int32_t s, double* table);

// N/4 + 1 words for N = 2^c complex points: 0, then 2*rev_(c-2)(k) for 1 <= k < N/4, then 0. Nothing for c < 2.
int32_t* FftBuildBitRevIndex(int32_t c, int32_t* table);

// Swap table of bits b (N = 2^(b-2)): the pairs (4k, 4r) with k < r = rev_(b-2)(k), a 0, the self-reversed 4k
// stored from word N-1 downward, and a 0 in word N. Nothing for bits < 2.
int32_t* BuildBitRevSwapTable(int32_t bits, int32_t* table);

// Middle list of 2^(order - 2*lowBits) reversed middle indices (shifted by lowBits), then the swap table of
// 2*lowBits bits. Returns nothing.
void BuildBitRevBlockTable(int32_t order, int32_t lowBits, int32_t* table);

// Generic kind's twiddles of 2^m points: for i = 0 .. 2^m/4 the complex doubles W^i, W^2i, W^3i (48 bytes each).
double* BuildRadixTwiddleTable(int32_t m, const double* S, int32_t s, double* out);

// SIMD kinds' twiddles of 2^c points: per radix-4 pass after the first, records of 12 doubles in pair-split form.
// Returns table + 16 * 2^c bytes rounded up to 32 (the room reserved); nothing is written for 2^c <= 8.
double* FftBuildComplexTwiddles(int32_t c, const double* S, int32_t T, double* table);

// Where the last radix-4 pass of 2^c points (c >= 6) starts in the table above, in doubles.
int64_t FftLastPassTwiddleOffset(int32_t c);

// The table above for four-lane passes (the AVX kind's medium orders): each pass's records of positions j, j+1 and
// j+2, j+3 (j = 0, 4, ..) joined into 24 doubles, W^t, W^2t, W^3t with four cosines then four minus sines each.
// The same room and the same offsets of the passes; returns table + 16 * 2^c bytes rounded up to 32.
double* BuildJoinedTwiddles(int32_t c, const double* twiddle, double* table);

// The AVX kind's last pass of 2^c complex points (c >= 6, L = 2^c/4) fused with the real split step, in the order
// its steps read it: per step j = 0, 4, .. < L/2, 80 doubles: the four-lane twiddle records of positions j .. j+3
// and L-j-4 .. L-j-1 (each of W^t, W^2t, W^3t: four cosines, then four minus sines), then for q = 0 .. 3 the four
// split coefficients C, then S, of the bins j + qL rising (q < 2) or 2^c - j - qL falling (q >= 2), 0 for bin 0.
// Copies of the values of `last` (the last pass's records of the table above) and `split` (the SIMD split table
// of 2^(c+1) real points), so the fused pass loads whole registers.
double* BuildLastPassSplitTable(int32_t c, const double* last, const double* split, double* out);
inline constexpr int64_t FftLastPassSplitBytes(int32_t c) { return 80 * ((int64_t{1} << c) / 4); }

// The real split step's table of 2^a real points: generic layout one (C_k, S_k) pair per k = 0 .. N/4 - 1,
// SIMD layout (C_k, C_k+1, S_k, S_k+1) for k = 1, 3, ... < N/4; C_k = 0.5*cos, S_k = 0.5 - 0.5*sin.
double* BuildRecombinationTable(int32_t a, const double* S, int32_t s, double* out, bool simd);

// The second split table: the same layouts with cos and -sin.
double* FftBuildSplitConjTable(int32_t a, const double* S, int32_t s, double* out, bool simd);

// Level tables of the large-order path, for a level of M' = 2^mp points split into 2^A sub-transforms of d points;
// both return table + 16 * M' bytes (the room reserved).
// SIMD kinds: for each column block of nb = 2^(B - A) columns, the stage twiddles in the order its column passes
// read them: per radix-4 stage (E = 4d, 16d, ...) and per row j of the stage's span, per column pair k, the records
// of W_E^(l t) and W_E^(l (t+1)), l = 1, 2, 3, t = w + k + d j (pair-split); when A is odd, a closing radix-2 stage
// over M' points with the records of W_M'^t and W_M'^(t+1).
double* BuildSimdLevelTable(int32_t mp, int32_t A, int32_t B, const double* S, int32_t s, double* table);
// Generic kind: for off = 0, 4, .. d - 4 and each row r, the four factors W_M'^(rev_A(r) (off + t)), t = 0 .. 3.
double* BuildGenericLevelTable(int32_t mp, int32_t A, const double* S, int32_t s, double* table);

// W_2048^e = (cos, -sin) for e = 0 .. 511: the radix-2 join of two 2^10-point transforms.
double* BuildCombinationTable(const double* S, int32_t s, double* out);

// The SIMD kinds' complex transform of 2^6 to 2^16 points and its bit-reversal tiles. Two butterflies per
// two-lane register in the pair-split layout (Re p, Re p+1, Im p, Im p+1 for each even p). SSE2 operations, and
// in the AVX kind four-lane ones for the passes after the first; each kind compiles this into its own source file. Included only by kind_body.h, inside its anonymous namespace.
#pragma once

// sqrt(1/2) of the radix-8 first pass: one unit in the last place below the nearest double.
constexpr double kRadix8R = 0x1.6a09e667f3bccp-1;  // 0.7071067811865475

struct Vec2 {
    __m128d re, im;
};

inline Vec2 VAdd(Vec2 a, Vec2 b) { return {_mm_add_pd(a.re, b.re), _mm_add_pd(a.im, b.im)}; }
inline Vec2 VSub(Vec2 a, Vec2 b) { return {_mm_sub_pd(a.re, b.re), _mm_sub_pd(a.im, b.im)}; }
// (re + i im) * (c + i s) with s = -sin.
inline Vec2 VMul(Vec2 y, __m128d c, __m128d s) {
    return {_mm_sub_pd(_mm_mul_pd(y.re, c), _mm_mul_pd(y.im, s)), _mm_add_pd(_mm_mul_pd(y.im, c), _mm_mul_pd(y.re, s))};
}
// a - i*b and a + i*b.
inline Vec2 VSubI(Vec2 a, Vec2 b) { return {_mm_add_pd(a.re, b.im), _mm_sub_pd(a.im, b.re)}; }
inline Vec2 VAddI(Vec2 a, Vec2 b) { return {_mm_sub_pd(a.re, b.im), _mm_add_pd(a.im, b.re)}; }

inline Vec2 LoadPair(const double* w) { return {_mm_load_pd(w), _mm_load_pd(w + 2)}; }
inline void StorePair(double* w, Vec2 v) {
    _mm_store_pd(w, v.re);
    _mm_store_pd(w + 2, v.im);
}
// Two interleaved complex values (p, p+1) to and from one pair.
inline Vec2 PairFrom(__m128d z0, __m128d z1) { return {_mm_unpacklo_pd(z0, z1), _mm_unpackhi_pd(z0, z1)}; }
inline void StoreInterleaved(double* d, Vec2 v) {
    _mm_storeu_pd(d, _mm_unpacklo_pd(v.re, v.im));
    _mm_storeu_pd(d + 2, _mm_unpackhi_pd(v.re, v.im));
}

// Natural-order DFT of four values x0..x3, ((x0+x2)+(x1+x3), (x0-x2)-i(x1-x3), (x0+x2)-(x1+x3), (x0-x2)+i(x1-x3)),
// given as the two pairs (Y0, Y1) and (Y2, Y3) in pair-split form. With a = x0+x2, b = x0-x2, c = x1+x3,
// d = x1-x3: lanes (a, b) plus or minus lanes (c, -i d).
inline void Dft4Split(__m128d x0, __m128d x1, __m128d x2, __m128d x3, Vec2* y01, Vec2* y23) {
    const __m128d a = _mm_add_pd(x0, x2), b = _mm_sub_pd(x0, x2), c = _mm_add_pd(x1, x3), d = _mm_sub_pd(x1, x3);
    const __m128d P = _mm_unpacklo_pd(a, b), Q = _mm_unpackhi_pd(a, b);
    const __m128d R = _mm_shuffle_pd(c, d, 2);                                      // (c.re, d.im)
    const __m128d S = _mm_xor_pd(_mm_shuffle_pd(c, d, 1), _mm_set_pd(-0.0, 0.0));  // (c.im, -d.re)
    *y01 = {_mm_add_pd(P, R), _mm_add_pd(Q, S)};
    *y23 = {_mm_sub_pd(P, R), _mm_sub_pd(Q, S)};
}

// Positions p, p+1 (lo) and p+2, p+3 (hi) into the work area's block of p. The AVX kind's passes keep four real
// parts then four imaginary parts per block (quad-split), so that its four-lane passes need no regrouping.
inline void StoreHalves(double* block, Vec2 lo, Vec2 hi) {
#ifdef __AVX__
    _mm_store_pd(block, lo.re);
    _mm_store_pd(block + 2, hi.re);
    _mm_store_pd(block + 4, lo.im);
    _mm_store_pd(block + 6, hi.im);
#else
    StorePair(block, lo);
    StorePair(block + 4, hi);
#endif
}

// Four points into positions 4g .. 4g+3 of the work area.
inline void FirstRadix4(__m128d x0, __m128d x1, __m128d x2, __m128d x3, double* w) {
    Vec2 y01, y23;
    Dft4Split(x0, x1, x2, x3, &y01, &y23);
    StoreHalves(w, y01, y23);
}

// Eight points x_0..x_7 into positions 8g .. 8g+7: DFT4 of the even and of the odd ones, then the radix-8
// factors exp(-2 pi i t/8) applied in pair-split form.
inline void FirstRadix8(const __m128d* x, double* w) {
    Vec2 e01, e23, o01, o23;
    Dft4Split(x[0], x[2], x[4], x[6], &e01, &e23);
    Dft4Split(x[1], x[3], x[5], x[7], &o01, &o23);
    const __m128d c01 = _mm_set_pd(kRadix8R, 1.0), s01 = _mm_set_pd(-kRadix8R, 0.0);
    const __m128d c23 = _mm_set_pd(-kRadix8R, 0.0), s23 = _mm_set_pd(-kRadix8R, -1.0);
    o01 = VMul(o01, c01, s01);
    o23 = VMul(o23, c23, s23);
    StoreHalves(w, VAdd(e01, o01), VAdd(e23, o23));
    StoreHalves(w + 8, VSub(e01, o01), VSub(e23, o23));
}

// The twiddles of one record (positions j, j+1): W^j, W^2j, W^3j in pair-split form.
struct Record {
    __m128d c1, s1, c2, s2, c3, s3;
};
inline Record LoadRecord(const double* rec) {
    return {_mm_load_pd(rec),     _mm_load_pd(rec + 2), _mm_load_pd(rec + 4),
            _mm_load_pd(rec + 6), _mm_load_pd(rec + 8), _mm_load_pd(rec + 10)};
}

// The radix-4 butterflies of positions j, j+1 at offsets 0, L, 2L, 3L.
inline void Butterflies(Vec2 a, Vec2 b, Vec2 c, Vec2 d, const Record& r, Vec2* out) {
    Vec2 c1 = VMul(c, r.c1, r.s1);
    Vec2 b1 = VMul(b, r.c2, r.s2);
    Vec2 d1 = VMul(d, r.c3, r.s3);
    Vec2 apb = VAdd(a, b1), amb = VSub(a, b1), cpd = VAdd(c1, d1), cmd = VSub(c1, d1);
    out[0] = VAdd(apb, cpd);
    out[1] = VSubI(amb, cmd);
    out[2] = VSub(apb, cpd);
    out[3] = VAddI(amb, cmd);
}

inline void ButterfliesInPlace(double* p0, int64_t L, const Record& r) {
    double* p1 = p0 + 2 * L;
    double* p2 = p1 + 2 * L;
    double* p3 = p2 + 2 * L;
    Vec2 out[4];
    Butterflies(LoadPair(p0), LoadPair(p1), LoadPair(p2), LoadPair(p3), r, out);
    StorePair(p0, out[0]);
    StorePair(p1, out[1]);
    StorePair(p2, out[2]);
    StorePair(p3, out[3]);
}

// One radix-4 pass of span L over `groups` groups of 4L points of the work area, in place. Short spans walk the
// groups inside each record, so the record stays in registers.
#ifdef __AVX__
// The AVX kind runs the passes after the first four butterflies at a time on quad-split blocks (positions j .. j+3),
// the records of j and j+2 joined into four-lane twiddles. Each lane does the very operations of the two-lane
// code, so the results are the same bits.
struct Vec4 {
    __m256d re, im;
};
inline Vec4 VAdd(Vec4 a, Vec4 b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
inline Vec4 VSub(Vec4 a, Vec4 b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }
inline Vec4 VMul(Vec4 y, __m256d c, __m256d s) {
    return {_mm256_sub_pd(_mm256_mul_pd(y.re, c), _mm256_mul_pd(y.im, s)),
            _mm256_add_pd(_mm256_mul_pd(y.im, c), _mm256_mul_pd(y.re, s))};
}
inline Vec4 VSubI(Vec4 a, Vec4 b) { return {_mm256_add_pd(a.re, b.im), _mm256_sub_pd(a.im, b.re)}; }
inline Vec4 VAddI(Vec4 a, Vec4 b) { return {_mm256_sub_pd(a.re, b.im), _mm256_add_pd(a.im, b.re)}; }

inline Vec4 LoadQuad(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
inline void StoreQuad(double* p, Vec4 v) {
    _mm256_storeu_pd(p, v.re);
    _mm256_storeu_pd(p + 4, v.im);
}
// Positions p .. p+3 interleaved, and pair-split.
inline void StoreRising4(double* dst, int64_t p, Vec4 v) {
    const __m256d lo = _mm256_unpacklo_pd(v.re, v.im), hi = _mm256_unpackhi_pd(v.re, v.im);
    _mm256_storeu_pd(dst + 2 * p, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(dst + 2 * p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}
inline void StorePairSplit4(double* dst, int64_t p, Vec4 v) {
    _mm256_storeu_pd(dst + 2 * p, _mm256_permute2f128_pd(v.re, v.im, 0x20));
    _mm256_storeu_pd(dst + 2 * p + 4, _mm256_permute2f128_pd(v.re, v.im, 0x31));
}

struct Record4 {
    __m256d c1, s1, c2, s2, c3, s3;
};
inline __m256d JoinHalves(const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(lo)), _mm_load_pd(hi), 1);
}
// The records of positions j, j+1 and j+2, j+3.
inline Record4 LoadRecord4(const double* rec) {
    return {JoinHalves(rec, rec + 12),     JoinHalves(rec + 2, rec + 14), JoinHalves(rec + 4, rec + 16),
            JoinHalves(rec + 6, rec + 18), JoinHalves(rec + 8, rec + 20), JoinHalves(rec + 10, rec + 22)};
}

// The same records as the joined twiddle table holds them (the AVX kind's medium orders): W^t, W^2t, W^3t, four
// cosines then four minus sines each, so each is one aligned load.
inline Record4 LoadJoinedRecord4(const double* r) {
    return {_mm256_load_pd(r),      _mm256_load_pd(r + 4),  _mm256_load_pd(r + 8),
            _mm256_load_pd(r + 12), _mm256_load_pd(r + 16), _mm256_load_pd(r + 20)};
}
template <bool Joined>
inline Record4 LoadRecordOf(const double* rec) {
    if constexpr (Joined) return LoadJoinedRecord4(rec);
    return LoadRecord4(rec);
}

// The radix-4 butterflies of the quads x0 .. x3 at offsets 0, L, 2L, 3L of a pass.
inline void Radix4(Vec4 x0, Vec4 x1, Vec4 x2, Vec4 x3, const Record4& r, Vec4* out) {
    const Vec4 c1 = VMul(x2, r.c1, r.s1);
    const Vec4 b1 = VMul(x1, r.c2, r.s2);
    const Vec4 d1 = VMul(x3, r.c3, r.s3);
    const Vec4 apb = VAdd(x0, b1), amb = VSub(x0, b1), cpd = VAdd(c1, d1), cmd = VSub(c1, d1);
    out[0] = VAdd(apb, cpd);
    out[1] = VSubI(amb, cmd);
    out[2] = VSub(apb, cpd);
    out[3] = VAddI(amb, cmd);
}

inline void ButterfliesInPlace4(double* p0, int64_t L, const Record4& r) {
    Vec4 out[4];
    Radix4(LoadQuad(p0), LoadQuad(p0 + 2 * L), LoadQuad(p0 + 4 * L), LoadQuad(p0 + 6 * L), r, out);
    for (int q = 0; q < 4; ++q) StoreQuad(p0 + 2 * q * L, out[q]);
}

// Up to 2048 points (32 KB, a first-level cache) the groups are walked inside each record, which then stays in
// registers; above, group by group, so that the pass streams through memory once. Joined: tw is the joined table.
template <bool Joined = false>
inline void RadixPass(double* w, int64_t L, int64_t groups, const double* tw) {
    if (L <= 8 || 4 * L * groups <= 2048) {
        for (int64_t j = 0; j < L; j += 4) {
            const Record4 r = LoadRecordOf<Joined>(tw + 6 * j);
            for (int64_t g = 0; g < groups; ++g) ButterfliesInPlace4(w + 2 * (g * 4 * L + j), L, r);
        }
        return;
    }
    for (int64_t g = 0; g < groups; ++g) {
        double* base = w + 2 * (g * 4 * L);
        for (int64_t j = 0; j < L; j += 4) ButterfliesInPlace4(base + 2 * j, L, LoadRecordOf<Joined>(tw + 6 * j));
    }
}
#else
template <bool Joined = false>
inline void RadixPass(double* w, int64_t L, int64_t groups, const double* tw) {
    if (L <= 8) {
        for (int64_t j = 0; j < L; j += 2) {
            const Record r = LoadRecord(tw + 6 * j);
#pragma GCC unroll 2
            for (int64_t g = 0; g < groups; ++g) ButterfliesInPlace(w + 2 * (g * 4 * L + j), L, r);
        }
        return;
    }
    for (int64_t g = 0; g < groups; ++g) {
        double* base = w + 2 * (g * 4 * L);
#pragma GCC unroll 2
        for (int64_t j = 0; j < L; j += 2) ButterfliesInPlace(base + 2 * j, L, LoadRecord(tw + 6 * j));
    }
}
#endif

// The last pass (one group, span L = N/4): interleaved values into dst (which may be the work area itself), or
// pair-split values into dst.
inline void FinalPass(const double* w, int64_t L, const double* tw, double* dst, bool interleave) {
#ifdef __AVX__
    for (int64_t j = 0; j < L; j += 4) {
        const double* p0 = w + 2 * j;
        const Record4 r = LoadRecord4(tw + 6 * j);
        const Vec4 a = LoadQuad(p0);
        const Vec4 c1 = VMul(LoadQuad(p0 + 4 * L), r.c1, r.s1);
        const Vec4 b1 = VMul(LoadQuad(p0 + 2 * L), r.c2, r.s2);
        const Vec4 d1 = VMul(LoadQuad(p0 + 6 * L), r.c3, r.s3);
        const Vec4 apb = VAdd(a, b1), amb = VSub(a, b1), cpd = VAdd(c1, d1), cmd = VSub(c1, d1);
        const Vec4 out[4] = {VAdd(apb, cpd), VSubI(amb, cmd), VSub(apb, cpd), VAddI(amb, cmd)};
        for (int q = 0; q < 4; ++q) {
            if (interleave)
                StoreRising4(dst, j + q * L, out[q]);
            else
                StorePairSplit4(dst, j + q * L, out[q]);
        }
    }
    return;
#endif
#pragma GCC unroll 2
    for (int64_t j = 0; j < L; j += 2) {
        const double* p0 = w + 2 * j;
        Vec2 out[4];
        Butterflies(LoadPair(p0), LoadPair(p0 + 2 * L), LoadPair(p0 + 4 * L), LoadPair(p0 + 6 * L),
                    LoadRecord(tw + 6 * j), out);
        if (interleave) {
            for (int q = 0; q < 4; ++q) StoreInterleaved(dst + 2 * (j + q * L), out[q]);
        } else {
            for (int q = 0; q < 4; ++q) {
                _mm_storeu_pd(dst + 2 * (j + q * L), out[q].re);
                _mm_storeu_pd(dst + 2 * (j + q * L) + 2, out[q].im);
            }
        }
    }
}

// ---------------------------------------------------------------- last pass fused with the real split step

#ifdef __AVX__
// The AVX kind does the last pass (one group, span L = M/4) and the split step of the real transform in one sweep:
// the butterflies j .. j+3 (rising from 0) and L-j-4 .. L-j-1 (falling from L) together hold every bin k of their
// positions and its mirror M - k, so each value is recombined while still in registers and stored once,
// interleaved, into dst (M + 1 values; X_0 and X_M real). Every value comes out bit for bit as the last pass, the
// scaling and the separate split step give it; dst may be the work area itself, since each step stores only
// positions that this or an earlier step has read. (In the two-lane kinds the same sweep spills more than the
// separate pass costs.)

// The split step of bins k (lanes of zk) with their mirrors M - k (lanes of zm), the arithmetic of the separate pass.
inline void SplitPair(Vec2 zk, Vec2 zm, __m128d C, __m128d S, Vec2* xk, Vec2* xm) {
    const __m128d delta = _mm_sub_pd(zk.re, zm.re), sigma = _mm_add_pd(zk.im, zm.im);
    const __m128d lambda = _mm_add_pd(_mm_mul_pd(delta, S), _mm_mul_pd(sigma, C));
    const __m128d eta = _mm_sub_pd(_mm_mul_pd(sigma, S), _mm_mul_pd(delta, C));
    *xk = {_mm_add_pd(zm.re, lambda), _mm_sub_pd(eta, zm.im)};
    *xm = {_mm_sub_pd(zk.re, lambda), _mm_sub_pd(eta, zk.im)};
}
// Split coefficients (C, S) of bins (k, k-1), k even and at least 2: one record of the table, whose records hold
// bins (2r+1, 2r+2), lanes exchanged.
inline void SplitCoefFalling(const double* table, int64_t k, __m128d* C, __m128d* S) {
    const double* a = table + 2 * (k - 2);
    *C = _mm_shuffle_pd(_mm_loadu_pd(a), _mm_loadu_pd(a), 1);
    *S = _mm_shuffle_pd(_mm_loadu_pd(a + 2), _mm_loadu_pd(a + 2), 1);
}
// The butterflies j .. j+3 of the last pass, with their joined record at rec.
template <bool Scaled>
inline void LastButterflies4(const double* w, int64_t L, const double* rec, int64_t j, __m256d f, Vec4* out) {
    const double* p0 = w + 2 * j;
    const Record4 r = LoadJoinedRecord4(rec);
    const Vec4 a = LoadQuad(p0);
    const Vec4 c1 = VMul(LoadQuad(p0 + 4 * L), r.c1, r.s1);
    const Vec4 b1 = VMul(LoadQuad(p0 + 2 * L), r.c2, r.s2);
    const Vec4 d1 = VMul(LoadQuad(p0 + 6 * L), r.c3, r.s3);
    const Vec4 apb = VAdd(a, b1), amb = VSub(a, b1), cpd = VAdd(c1, d1), cmd = VSub(c1, d1);
    out[0] = VAdd(apb, cpd);
    out[1] = VSubI(amb, cmd);
    out[2] = VSub(apb, cpd);
    out[3] = VAddI(amb, cmd);
    if constexpr (Scaled)
        for (int q = 0; q < 4; ++q) out[q] = {_mm256_mul_pd(out[q].re, f), _mm256_mul_pd(out[q].im, f)};
}
// Lanes (p0, b3, b2, b1): the positions L-j, L-j-1, L-j-2, L-j-3 from the previous and this step's back.
inline __m256d Mirror4(__m256d p, __m256d b) {
    const __m256d u = _mm256_blend_pd(b, p, 0x1);          // p0 b1 b2 b3
    const __m256d v = _mm256_permute2f128_pd(b, b, 0x01);  // b2 b3 b0 b1
    return _mm256_shuffle_pd(u, v, 0xA);
}
inline Vec4 Mirror4(Vec4 p, Vec4 b) { return {Mirror4(p.re, b.re), Mirror4(p.im, b.im)}; }
inline void SplitPair4(Vec4 zk, Vec4 zm, __m256d C, __m256d S, Vec4* xk, Vec4* xm) {
    const __m256d delta = _mm256_sub_pd(zk.re, zm.re), sigma = _mm256_add_pd(zk.im, zm.im);
    const __m256d lambda = _mm256_add_pd(_mm256_mul_pd(delta, S), _mm256_mul_pd(sigma, C));
    const __m256d eta = _mm256_sub_pd(_mm256_mul_pd(sigma, S), _mm256_mul_pd(delta, C));
    *xk = {_mm256_add_pd(zm.re, lambda), _mm256_sub_pd(eta, zm.im)};
    *xm = {_mm256_sub_pd(zk.re, lambda), _mm256_sub_pd(eta, zk.im)};
}
// Interleaved values at positions p, p-1, p-2, p-3.
inline void StoreFalling4(double* dst, int64_t p, Vec4 v) {
    const __m256d lo = _mm256_unpacklo_pd(v.re, v.im), hi = _mm256_unpackhi_pd(v.re, v.im);
    _mm256_storeu_pd(dst + 2 * (p - 1), _mm256_permute2f128_pd(hi, lo, 0x20));
    _mm256_storeu_pd(dst + 2 * (p - 3), _mm256_permute2f128_pd(hi, lo, 0x31));
}

// coef: the step's split coefficients in the fused pass's table (C, then S, of each q's four bins).
inline void SplitStep4(double* dst, int64_t L, int64_t j, const double* coef, const Vec4* front, const Vec4* prev,
                       const Vec4* back) {
    const int64_t M = 4 * L;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const Vec4 up = front[q], down = Mirror4(prev[3 - q], back[3 - q]);
        const int64_t pu = j + q * L, pd = M - pu;
        const __m256d C = _mm256_load_pd(coef + 8 * q), S = _mm256_load_pd(coef + 8 * q + 4);
        Vec4 xk, xm;
        if (q < 2) {
            SplitPair4(up, down, C, S, &xk, &xm);
            StoreRising4(dst, pu, xk);
            StoreFalling4(dst, pd, xm);
        } else {
            SplitPair4(down, up, C, S, &xk, &xm);
            StoreFalling4(dst, pd, xk);
            StoreRising4(dst, pu, xm);
        }
    }
}

// stream: the pass's table of joined records and split coefficients (80 doubles a step); table: the split table.
template <bool Scaled>
void FinalPassSplit4(const double* w, int64_t L, const double* stream, double* dst, const double* table, double factor) {
    const int64_t M = 4 * L;
    const __m256d f = _mm256_set1_pd(factor);
    // Each step's back is the next step's previous back: two buffers take turns, so nothing is copied.
    Vec4 front[4], backs[2][4], prev[4];
    LastButterflies4<Scaled>(w, L, stream, 0, f, front);
    const double z0re = _mm256_cvtsd_f64(front[0].re), z0im = _mm256_cvtsd_f64(front[0].im);
    const double zhre = _mm256_cvtsd_f64(front[2].re), zhim = _mm256_cvtsd_f64(front[2].im);
    for (int q = 0; q < 3; ++q) prev[q] = front[q + 1];
    prev[3] = front[0];
    LastButterflies4<Scaled>(w, L, stream + 24, L - 4, f, backs[0]);
    SplitStep4(dst, L, 0, stream + 48, front, prev, backs[0]);
    int cur = 0;
    for (int64_t j = 4; j < L / 2; j += 4) {
        stream += 80;
        LastButterflies4<Scaled>(w, L, stream, j, f, front);
        LastButterflies4<Scaled>(w, L, stream + 24, L - j - 4, f, backs[cur ^ 1]);
        SplitStep4(dst, L, j, stream + 48, front, backs[cur], backs[cur ^ 1]);
        cur ^= 1;
    }
    const Vec4* back = backs[cur];
    // The butterfly L/2 (low lanes of the last back) pairs its own outputs.
    for (int q = 0; q < 2; ++q) {
        const int64_t k = L / 2 + q * L;
        __m128d C, S;
        Vec2 xk, xm;
        SplitCoefFalling(table, k, &C, &S);
        const Vec2 zk = {_mm256_castpd256_pd128(back[q].re), _mm256_castpd256_pd128(back[q].im)};
        const Vec2 zm = {_mm256_castpd256_pd128(back[3 - q].re), _mm256_castpd256_pd128(back[3 - q].im)};
        SplitPair(zk, zm, C, S, &xk, &xm);
        _mm_storeu_pd(dst + 2 * k, _mm_unpacklo_pd(xk.re, xk.im));
        _mm_storeu_pd(dst + 2 * (M - k), _mm_unpacklo_pd(xm.re, xm.im));
    }
    dst[0] = z0re + z0im;
    dst[1] = 0.0;
    dst[2 * M] = z0re - z0im;
    dst[2 * M + 1] = 0.0;
    dst[2 * (M / 2)] = zhre;
    dst[2 * (M / 2) + 1] = -zhim;
}

// factor: null, or the scale applied to the transform before the split step (not 0).
inline void FinalPassSplit(const double* w, int64_t L, const double* stream, double* dst, const double* table,
                           const double* factor) {
    if (factor)
        FinalPassSplit4<true>(w, L, stream, dst, table, *factor);
    else
        FinalPassSplit4<false>(w, L, stream, dst, table, 0.0);
}
#endif

// The radix-4 passes of spans *L, 4 * *L, .. up to a span of top / 4 over the `size` points at w, advancing *L and
// *tw past them.
template <bool Joined>
void RadixPasses(double* w, int64_t size, int64_t top, int64_t* L, const double** tw) {
    for (; 4 * *L <= top; *L *= 4) {
        RadixPass<Joined>(w, *L, size / (4 * *L), *tw);
        *tw += 6 * *L;
    }
}

// Passes after the first. With blocking, the passes whose groups fit one block of `chunk` points run block by
// block (each block re-reads the twiddles from their start); firstInBlock runs the first pass of each block.
template <bool Joined, typename FirstPass, typename LastPass>
void RunPasses(double* w, int64_t N, int c, const double* tw, int64_t chunk, FirstPass firstInBlock,
               LastPass lastPass) {
    int64_t L = (c & 1) ? 8 : 4;
    if (chunk > 0 && N > chunk) {
        int64_t Lb = L;
        const double* twb = tw;
        for (int64_t blk = 0; blk < N; blk += chunk) {
            firstInBlock(blk, chunk);
            Lb = L;
            twb = tw;
            RadixPasses<Joined>(w + 2 * blk, chunk, chunk, &Lb, &twb);
        }
        L = Lb;
        tw = twb;
    } else {
        firstInBlock(0, N);
    }
    RadixPasses<Joined>(w, N, N / 2, &L, &tw);
    lastPass(w, L, tw);
}

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Forward DFT of N = 2^c points (2^6 .. 2^15) from src, the bit reversal folded into the first pass; lastPass(w,
// L, tw) runs the last pass from the working area into dst.
#ifdef __AVX__
// The gathering first pass of the AVX kind, two groups per step: each four-lane register holds a value of group g
// in its low half and the same value of group g+1 in its high half, so every operation is the two-lane one.
inline __m256d LoadTwo(const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}
inline void Dft4Split2(__m256d x0, __m256d x1, __m256d x2, __m256d x3, Vec4* y01, Vec4* y23) {
    const __m256d a = _mm256_add_pd(x0, x2), b = _mm256_sub_pd(x0, x2), c = _mm256_add_pd(x1, x3),
                  d = _mm256_sub_pd(x1, x3);
    const __m256d P = _mm256_unpacklo_pd(a, b), Q = _mm256_unpackhi_pd(a, b);
    const __m256d R = _mm256_shuffle_pd(c, d, 0xA);
    const __m256d S = _mm256_xor_pd(_mm256_shuffle_pd(c, d, 0x5), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0));
    *y01 = {_mm256_add_pd(P, R), _mm256_add_pd(Q, S)};
    *y23 = {_mm256_sub_pd(P, R), _mm256_sub_pd(Q, S)};
}
// Positions p, p+1 (lo) and p+2, p+3 (hi) of group g into its quad-split block at wg, those of group g+1 at wg1.
inline void StoreQuadsTwo(double* wg, double* wg1, Vec4 lo, Vec4 hi) {
    StoreQuad(wg, {_mm256_permute2f128_pd(lo.re, hi.re, 0x20), _mm256_permute2f128_pd(lo.im, hi.im, 0x20)});
    StoreQuad(wg1, {_mm256_permute2f128_pd(lo.re, hi.re, 0x31), _mm256_permute2f128_pd(lo.im, hi.im, 0x31)});
}
// Group g's values from x into wg, group g1's from y into wg1.
inline void FirstRadix4Two(const double* x, const double* y, int64_t q, double* wg, double* wg1) {
    Vec4 y01, y23;
    Dft4Split2(LoadTwo(x, y), LoadTwo(x + 2 * q, y + 2 * q), LoadTwo(x + 4 * q, y + 4 * q),
               LoadTwo(x + 6 * q, y + 6 * q), &y01, &y23);
    StoreQuadsTwo(wg, wg1, y01, y23);
}
inline void FirstRadix8Two(const double* x, const double* y, int64_t e, double* wg, double* wg1) {
    __m256d v[8];
    for (int m = 0; m < 8; ++m) v[m] = LoadTwo(x + 2 * m * e, y + 2 * m * e);
    Vec4 e01, e23, o01, o23;
    Dft4Split2(v[0], v[2], v[4], v[6], &e01, &e23);
    Dft4Split2(v[1], v[3], v[5], v[7], &o01, &o23);
    const __m256d c01 = _mm256_set_pd(kRadix8R, 1.0, kRadix8R, 1.0), s01 = _mm256_set_pd(-kRadix8R, 0.0, -kRadix8R, 0.0);
    const __m256d c23 = _mm256_set_pd(-kRadix8R, 0.0, -kRadix8R, 0.0),
                  s23 = _mm256_set_pd(-kRadix8R, -1.0, -kRadix8R, -1.0);
    o01 = VMul(o01, c01, s01);
    o23 = VMul(o23, c23, s23);
    StoreQuadsTwo(wg, wg1, VAdd(e01, o01), VAdd(e23, o23));
    StoreQuadsTwo(wg + 8, wg1 + 8, VSub(e01, o01), VSub(e23, o23));
}
// The gathering first pass over all G groups (`size` doubles each in w, values at stride s, index[step * g] the
// source of group g), the four groups that read the same source lines one after the other: groups t + k G/4
// (k = 0 .. 3) read neighbouring values, so each line is used up while it is still cached. In ascending order the lines of one
// step lie a whole stride apart and each is needed again only G/4 steps later, after the large orders have pushed
// it out of the first-level cache.
template <typename Two>
inline void GatherByLines(const double* src, const int32_t* index, int step, int64_t s, double* w, int64_t size,
                          int64_t G, Two two) {
    const int64_t Q = G / 4;
    for (int64_t t = 0; t < Q; ++t) {
        for (int64_t k = 0; k < 4; k += 2) {
            const int64_t g = t + k * Q, g1 = g + Q;
            two(src + index[step * g], src + index[step * g1], s, w + size * g, w + size * g1);
        }
    }
}
#endif

// From this many points the AVX kind's gathering pass goes by source lines (their stride reaches 4 KB, and one
// step's lines then share a set of the first-level cache).
constexpr int64_t kGatherByLinesFrom = 2048;

template <int64_t Chunk, bool Joined = false, typename LastPass>
void GatherPasses(const double* src, double* dst, int64_t N, const double* tw, const int32_t* index, double* work,
                  LastPass lastPass) {
    const int c = __builtin_ctzll(static_cast<unsigned long long>(N));
    double* w = (src != dst && Aligned16(dst)) ? dst : work;
#ifdef __AVX__
    if (N >= kGatherByLinesFrom) {
        if ((c & 1) == 0)
            GatherByLines(src, index, 1, N / 4, w, 8, N / 4, FirstRadix4Two);
        else
            GatherByLines(src, index, 2, N / 8, w, 16, N / 8, FirstRadix8Two);
        RunPasses<Joined>(w, N, c, tw, Chunk, [](int64_t, int64_t) {}, lastPass);
        return;
    }
    // In ascending order, block by block when blocked: each block's groups just before its other passes.
    auto first = [&](int64_t begin, int64_t count) {
        if ((c & 1) == 0) {
            const int64_t q = N / 4;
            for (int64_t g = begin / 4; g < (begin + count) / 4; g += 2)
                FirstRadix4Two(src + index[g], src + index[g + 1], q, w + 8 * g, w + 8 * g + 8);
        } else {
            const int64_t e = N / 8;
            for (int64_t g = begin / 8; g < (begin + count) / 8; g += 2)
                FirstRadix8Two(src + index[2 * g], src + index[2 * g + 2], e, w + 16 * g, w + 16 * g + 16);
        }
    };
    RunPasses<Joined>(w, N, c, tw, Chunk, first, lastPass);
#else
    if ((c & 1) == 0) {
        const int64_t q = N / 4;
#pragma GCC unroll 2
        for (int64_t g = 0; g < q; ++g) {
            const double* x = src + index[g];  // index[g] / 2 is the base position, in doubles index[g]
            FirstRadix4(_mm_loadu_pd(x), _mm_loadu_pd(x + 2 * q), _mm_loadu_pd(x + 4 * q), _mm_loadu_pd(x + 6 * q),
                        w + 8 * g);
        }
    } else {
        const int64_t e = N / 8;
        for (int64_t g = 0; g < e; ++g) {
            const double* x = src + index[2 * g];
            const __m128d v[8] = {_mm_loadu_pd(x),         _mm_loadu_pd(x + 2 * e),  _mm_loadu_pd(x + 4 * e),
                                  _mm_loadu_pd(x + 6 * e), _mm_loadu_pd(x + 8 * e),  _mm_loadu_pd(x + 10 * e),
                                  _mm_loadu_pd(x + 12 * e), _mm_loadu_pd(x + 14 * e)};
            FirstRadix8(v, w + 16 * g);
        }
    }
    RunPasses<Joined>(w, N, c, tw, Chunk, [](int64_t, int64_t) {}, lastPass);
#endif
}

template <int64_t Chunk>
void FftComplexGather(const double* src, double* dst, int64_t N, const double* tw, const int32_t* index,
                      double* work) {
    GatherPasses<Chunk>(src, dst, N, tw, index, work,
                        [dst](const double* w, int64_t L, const double* t) { FinalPass(w, L, t, dst, true); });
}

// Forward DFT of N = 2^c points (2^6 .. 2^16) given in bit-reversed order, in place; lastPass(w, L, tw) runs the
// last pass from the working area into data.
template <int64_t Chunk, bool Joined = false, typename LastPass>
void InPlacePasses(double* data, int64_t N, const double* tw, double* work, LastPass lastPass) {
    const int c = __builtin_ctzll(static_cast<unsigned long long>(N));
    double* w = Aligned16(data) ? data : work;
    auto first = [&](int64_t begin, int64_t count) {
        if ((c & 1) == 0) {
            for (int64_t p = begin; p < begin + count; p += 4) {
                const double* x = data + 2 * p;
                // Positions hold x0, x2, x1, x3 of the four-point transform.
                FirstRadix4(_mm_loadu_pd(x), _mm_loadu_pd(x + 4), _mm_loadu_pd(x + 2), _mm_loadu_pd(x + 6),
                            w + 2 * p);
            }
        } else {
            for (int64_t p = begin; p < begin + count; p += 8) {
                const double* x = data + 2 * p;
                const __m128d v[8] = {_mm_loadu_pd(x),      _mm_loadu_pd(x + 8),  _mm_loadu_pd(x + 4),
                                      _mm_loadu_pd(x + 12), _mm_loadu_pd(x + 2),  _mm_loadu_pd(x + 10),
                                      _mm_loadu_pd(x + 6),  _mm_loadu_pd(x + 14)};  // x_m at position rev3(m)
                FirstRadix8(v, w + 2 * p);
            }
        }
    };
    RunPasses<Joined>(w, N, c, tw, Chunk, first, lastPass);
}

// Natural order out, interleaved (interleave true) or pair-split.
template <int64_t Chunk>
void FftComplexInPlace(double* data, int64_t N, const double* tw, double* work, bool interleave) {
    InPlacePasses<Chunk>(data, N, tw, work, [data, interleave](const double* w, int64_t L, const double* t) {
        FinalPass(w, L, t, data, interleave);
    });
}

// ---------------------------------------------------------------- bit-reversal tiles (2^15 .. 2^17 points)

constexpr int kRev2[4] = {0, 2, 1, 3};

// In place: element k becomes element rev_c(k). Tiles of 4 x 4 values, one run of four in each quarter.
inline void FftBitRevTiles(double* data, int64_t N, const int32_t* index) {
    if (N == 8) {
        static constexpr int kSwaps[2][2] = {{1, 4}, {3, 6}};
        for (const auto& sw : kSwaps) {
            __m128d t = _mm_loadu_pd(data + 2 * sw[0]);
            _mm_storeu_pd(data + 2 * sw[0], _mm_loadu_pd(data + 2 * sw[1]));
            _mm_storeu_pd(data + 2 * sw[1], t);
        }
        return;
    }
    const int64_t Q = N / 4;
    for (int64_t t = N / 16 - 1; t >= 0; --t) {
        const int64_t s = index[t] / 2, base = 4 * t;
        if (s < base) continue;
        __m128d mine[4][4], other[4][4];
        for (int r = 0; r < 4; ++r)
            for (int j = 0; j < 4; ++j) {
                mine[r][j] = _mm_loadu_pd(data + 2 * (r * Q + base + j));
                other[r][j] = _mm_loadu_pd(data + 2 * (r * Q + s + j));
            }
        for (int r = 0; r < 4; ++r)
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_pd(data + 2 * (kRev2[j] * Q + s + kRev2[r]), mine[r][j]);
                if (s != base) _mm_storeu_pd(data + 2 * (kRev2[j] * Q + base + kRev2[r]), other[r][j]);
            }
    }
}

// Out of place: scatter from the source tiles up to 32768 points, gather into the destination tiles above.
inline void FftBitRevTilesCopy(const double* src, double* dst, int64_t N, const int32_t* index) {
    if (N == 8) {
        static constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int k = 0; k < 8; ++k) _mm_storeu_pd(dst + 2 * k, _mm_loadu_pd(src + 2 * kOrder[k]));
        return;
    }
    const int64_t Q = N / 4;
    const bool scatter = N <= 32768;
    for (int64_t t = N / 16 - 1; t >= 0; --t) {
        const int64_t s = index[t] / 2, base = 4 * t;
        for (int r = 0; r < 4; ++r)
            for (int j = 0; j < 4; ++j) {
                const int64_t near = r * Q + base + j, far = kRev2[j] * Q + s + kRev2[r];
                if (scatter)
                    _mm_storeu_pd(dst + 2 * far, _mm_loadu_pd(src + 2 * near));
                else
                    _mm_storeu_pd(dst + 2 * near, _mm_loadu_pd(src + 2 * far));
            }
    }
}

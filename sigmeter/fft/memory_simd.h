// Vector fill and block copies of the SIMD kinds. Copy member A (SSSE3 kinds and up) reads a 4-aligned source
// with aligned loads shifted into place, member B (SSE3) uses LDDQU loads, member C (SSE2) builds each block from
// 4- or 8-byte loads. Large ranges stream past the caches when they are at least as large as the largest cache
// (fill) or half of it (copy). Included only by kind_body.h, inside its anonymous namespace.
#pragma once

// Zero-fills and copies byte ranges, with 16-byte stores once a range is long enough.
// VectorZeroBytes and VectorCopyBytes first bring the destination to a 16-byte boundary, then
// choose a loop by length, and the copy also by source alignment; short ranges go to ZeroTail and
// SmallCopy. CopyMember is a template argument, so the kind of load and the size thresholds are
// fixed at compile time. FftQueryCacheSize is asked only past a size threshold and decides on
// streaming. Copy ranges must not overlap, since the head block is stored before the rest of the
// source is read.
enum class CopyMember { A, B, C };

template <int Bytes>
inline void Move(unsigned char* d, const unsigned char* s) {
    unsigned char tmp[Bytes];
    std::memcpy(tmp, s, Bytes);
    std::memcpy(d, tmp, Bytes);
}
template <int Bytes>
inline void Zero(unsigned char* d) {
    static constexpr unsigned char kZeros[Bytes] = {};
    std::memcpy(d, kZeros, Bytes);
}

inline void ZeroTail(unsigned char* q, int64_t t) {
    // Valid for t up to 16: two stores of one size cover the tail by overlapping. With t = 11 they
    // write bytes 0 to 7 and 3 to 10.
    if (t >= 8) {
        if (t != 8) Zero<8>(q);
        Zero<8>(q + t - 8);
    } else if (t >= 4) {
        if (t != 4) Zero<4>(q);
        Zero<4>(q + t - 4);
    } else {
        for (int64_t i = 0; i < t && i < 3; ++i) q[i] = 0;
    }
}

inline void VectorZeroBytes(void* dst, int64_t n) {
    if (n <= 0) return;
    auto* p = static_cast<unsigned char*>(dst);
    if (n < 16) return ZeroTail(p, n);
    // The bits of k pick the head stores, smallest first, so each lands on a multiple of its own
    // size: at misalignment 5, k = 11 writes 1, 2 and 8 bytes, at offsets 5, 6 and 8.
    if (const int64_t mis = reinterpret_cast<uintptr_t>(p) & 15) {
        const int64_t k = 16 - mis;
        unsigned char* q = p;
        if (k & 1) Zero<1>(q), q += 1;
        if (k & 2) Zero<2>(q), q += 2;
        if (k & 4) Zero<4>(q), q += 4;
        if (k & 8) Zero<8>(q), q += 8;
        p += k;
        n -= k;
        if (n == 0) return;
    }
    const __m128i z = _mm_setzero_si128();
    bool streamed = false;
    if (n >= 64) {
        int64_t cache;
        // The length test comes first, so shorter fills skip the query; an unknown size (-1) keeps
        // the ordinary stores.
        if (n > 524288 && (cache = FftQueryCacheSize()) != -1 && n >= cache) {
            for (; n >= 16; n -= 16, p += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p), z);
            // Streaming stores are weakly ordered; the fence makes them visible before any later
            // store.
            _mm_sfence();
            streamed = true;
        } else {
            for (; n >= 64; n -= 64, p += 64) {
                _mm_store_si128(reinterpret_cast<__m128i*>(p), z);
                _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), z);
                _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), z);
                _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), z);
            }
            if (n == 0) return;
        }
    }
    if (!streamed)
        for (; n >= 16; n -= 16, p += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), z);
    if (n != 0) ZeroTail(p, n);
}

// ---------------------------------------------------------------- block copy

template <CopyMember K>
inline void SmallCopy(const unsigned char* s, unsigned char* d, int64_t t) {
    // For t below 64 the bits of t name the pieces: 45 bytes go as 32, 8 and 4, then the last byte
    // alone.
    if constexpr (K == CopyMember::A) {
        int64_t o = 0;
        if (t & 32) Move<8>(d + o, s + o), Move<8>(d + o + 8, s + o + 8), Move<8>(d + o + 16, s + o + 16),
            Move<8>(d + o + 24, s + o + 24), o += 32;
        if (t & 16) Move<8>(d + o, s + o), Move<8>(d + o + 8, s + o + 8), o += 16;
        if (t & 8) Move<8>(d + o, s + o), o += 8;
        if (t & 4) Move<4>(d + o, s + o), o += 4;
        for (int64_t i = t - 1; i >= o; --i) d[i] = s[i];
    } else {
        if (t >= 4) {
            // The last four bytes go first, then words on 4-byte boundaries of the destination
            // from the back, then the first four if the destination is unaligned. With d one past
            // a boundary and t = 10 the writes start at 6, 3 and 0, overlapping where needed.
            Move<4>(d + t - 4, s + t - 4);
            const int64_t e = static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) + t) & 3);
            for (int64_t o = t - e - 4; o >= 0; o -= 4) Move<4>(d + o, s + o);
            if (reinterpret_cast<uintptr_t>(d) & 3) Move<4>(d, s);
        } else {
            for (int64_t i = t - 1; i >= 0; --i) d[i] = s[i];
        }
    }
}

inline __m128i LoadU(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i LoadA(const unsigned char* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
inline void StoreA(unsigned char* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }

// Source and destination on 16-byte boundaries. The direction follows the two positions within their pages.
template <CopyMember K>
inline void CopyAligned(const unsigned char* s, unsigned char* d, int64_t n) {
    bool forward;
    if constexpr (K == CopyMember::C) {
        forward = true;
    } else {
        const int64_t dd = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) % 4096) -
                           static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) % 4096);
        // A load can be held up when its low 12 address bits match a store just made. With the
        // source's page offset slightly above the destination's, a backward copy would run into
        // that, so this case goes forward. The second test is the same case across a page end:
        // offsets 16 and 4080 give -4064, in effect 32 ahead.
        forward = (dd >= 1 && dd <= 160) || dd < -3936;
        if (K == CopyMember::B && n < 512) forward = false;
    }
    if constexpr (K == CopyMember::C) {
        for (; n >= 64; n -= 64, s += 64, d += 64) {
            __m128i a = LoadA(s), b = LoadA(s + 16), c = LoadA(s + 32), e = LoadA(s + 48);
            StoreA(d, a), StoreA(d + 16, b), StoreA(d + 32, c), StoreA(d + 48, e);
        }
        for (; n >= 16; n -= 16, s += 16, d += 16) StoreA(d, LoadA(s));
        return SmallCopy<K>(s, d, n);
    }
    if (forward) {
        for (; n >= 64; n -= 64, s += 64, d += 64) {
            __m128i a = LoadA(s), b = LoadA(s + 16), c = LoadA(s + 32), e = LoadA(s + 48);
            StoreA(d, a), StoreA(d + 16, b), StoreA(d + 32, c), StoreA(d + 48, e);
        }
        // n is below 64 here and stays unchanged; its bits select the remaining pieces while s and
        // d advance.
        if (n & 32) StoreA(d, LoadA(s)), StoreA(d + 16, LoadA(s + 16)), s += 32, d += 32;
        if (n & 16) StoreA(d, LoadA(s)), s += 16, d += 16;
        if (n & 8) Move<8>(d, s), s += 8, d += 8;
        if (n & 4) Move<4>(d, s), s += 4, d += 4;
        if (n & 2) Move<2>(d, s), s += 2, d += 2;
        if (n & 1) *d = *s;
        return;
    }
    int64_t e = n;  // the end of what is left to copy
    // The tail is taken off smallest piece first, so e is a multiple of 16 before the aligned
    // loads and of 64 before the loop: n = 100 takes 4, then 32, then one round of 64.
    if (n & 1) e -= 1, d[e] = s[e];
    if (n & 2) e -= 2, Move<2>(d + e, s + e);
    if (n & 4) e -= 4, Move<4>(d + e, s + e);
    if (n & 8) e -= 8, Move<8>(d + e, s + e);
    if (n & 16) e -= 16, StoreA(d + e, LoadA(s + e));
    if (n & 32) {
        e -= 32;
        __m128i hi = LoadA(s + e + 16), lo = LoadA(s + e);
        StoreA(d + e + 16, hi), StoreA(d + e, lo);
    }
    for (; e > 0; e -= 64) {
        __m128i v3 = LoadA(s + e - 16), v2 = LoadA(s + e - 32), v1 = LoadA(s + e - 48), v0 = LoadA(s + e - 64);
        StoreA(d + e - 16, v3), StoreA(d + e - 32, v2), StoreA(d + e - 48, v1), StoreA(d + e - 64, v0);
    }
}

#if ZEL_FFT_KIND >= 3
// Output blocks assembled from two aligned source blocks shifted by Shift bytes.
template <int Shift>
inline void CopyShifted(const unsigned char*& s, unsigned char*& d, int64_t& n) {
    // s must lie Shift bytes past a 16-byte boundary, so that a is aligned. The caller has already
    // copied 16 bytes, which keeps a inside the source.
    const unsigned char* a = s - Shift;
    // 80 rather than 64: b4 reads up to s + 80 - Shift, which must not pass the end of the source.
    for (; n >= 80; n -= 64, s += 64, d += 64, a += 64) {
        __m128i b0 = LoadA(a), b1 = LoadA(a + 16), b2 = LoadA(a + 32), b3 = LoadA(a + 48), b4 = LoadA(a + 64);
        StoreA(d, _mm_alignr_epi8(b1, b0, Shift));
        StoreA(d + 16, _mm_alignr_epi8(b2, b1, Shift));
        StoreA(d + 32, _mm_alignr_epi8(b3, b2, Shift));
        StoreA(d + 48, _mm_alignr_epi8(b4, b3, Shift));
    }
}
#endif

inline __m128i LoadC(const unsigned char* s) {
    if ((reinterpret_cast<uintptr_t>(s) & 7) == 4) {
        uint32_t w[4];
        std::memcpy(w, s, 16);
        return _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]),
                             static_cast<int>(w[0]));
    }
    uint64_t lo, hi;  // two 8-byte loads
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + 8, 8);
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// Destination on a 16-byte boundary, source not.
template <CopyMember K>
inline void CopyMisaligned(const unsigned char* s, unsigned char* d, int64_t n) {
#if ZEL_FFT_KIND >= 3
    if (K == CopyMember::A && (reinterpret_cast<uintptr_t>(s) & 3) == 0 && (reinterpret_cast<uintptr_t>(s) & 15)) {
        StoreA(d, LoadU(s));
        // Advancing by 16 leaves the source's offset from a 16-byte boundary as it was, so the
        // switch sees 4, 8 or 12.
        s += 16, d += 16, n -= 16;
        switch (reinterpret_cast<uintptr_t>(s) & 15) {
        case 4: CopyShifted<4>(s, d, n); break;
        case 8: CopyShifted<8>(s, d, n); break;
        default: CopyShifted<12>(s, d, n); break;
        }
    }
#endif
    // Also takes the 64 to 79 bytes that CopyShifted can leave, so SmallCopy gets fewer than 64.
    for (; n >= 64; n -= 64, s += 64, d += 64) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) {
            if constexpr (K == CopyMember::C)
                v[i] = LoadC(s + 16 * i);
#if ZEL_FFT_KIND >= 2
            else if constexpr (K == CopyMember::B)
                v[i] = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
#endif
            else
                v[i] = LoadU(s + 16 * i);
        }
        for (int i = 0; i < 4; ++i) StoreA(d + 16 * i, v[i]);
    }
    SmallCopy<K>(s, d, n);
}

template <CopyMember K>
constexpr bool IsLarge(int64_t n) {
    return K == CopyMember::A ? n >= 1048576 : K == CopyMember::B ? n >= 524288 : n > 131072;
}

// Destination on a 16-byte boundary, n beyond the member's large threshold.
template <CopyMember K>
inline void CopyLarge(const unsigned char* s, unsigned char* d, int64_t n) {
    const int64_t cache = FftQueryCacheSize();
    const bool srcAligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
    if (cache == -1 || n < cache / 2) return srcAligned ? CopyAligned<K>(s, d, n) : CopyMisaligned<K>(s, d, n);
    constexpr int64_t kTouch = K == CopyMember::C ? 32 : 64;
    volatile unsigned char sink = 0;
    // bytes is a copy while n is captured by reference, so stream(n) below runs its full length
    // and leaves n at the remainder under 16.
    auto stream = [&](int64_t bytes) {
        for (; bytes >= 16; bytes -= 16, n -= 16, s += 16, d += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), LoadU(s));
    };
    for (; n >= 262144;) {
        // Reads one byte per kTouch to bring the piece into the cache ahead of the streaming loop;
        // the volatile sink keeps the compiler from dropping the reads.
        for (int64_t o = 0; o < 262144; o += kTouch) sink = s[o];
        stream(262144);
    }
    if (n == 0) return _mm_sfence();
    // With n = 300005 at entry, one full piece leaves 37861 bytes; 37856 are streamed and
    // SmallCopy writes the last 5.
    for (int64_t o = n - kTouch; o >= 0; o -= kTouch) sink = s[o];
    (void)sink;
    stream(n);
    _mm_sfence();
    SmallCopy<K>(s, d, n);
}

template <CopyMember K>
inline void VectorCopyBytes(const void* src, void* dst, int64_t n) {
    if (n <= 0) return;
    auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    if (n < 64) return SmallCopy<K>(s, d, n);
    if (const int64_t mis = reinterpret_cast<uintptr_t>(d) & 15) {
        // One unaligned head block; the bytes past k are written again later with the same values.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), LoadU(s));
        const int64_t k = 16 - mis;
        s += k, d += k, n -= k;
        if (n < 64) return SmallCopy<K>(s, d, n);
        if constexpr (K == CopyMember::C) {
            if (IsLarge<K>(n)) return CopyLarge<K>(s, d, n);
            return CopyMisaligned<K>(s, d, n);
        } else {
            // s has moved by k too, so its alignment is tested afresh; if it is now aligned,
            // members A and B use CopyAligned whatever the length.
            if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) return CopyAligned<K>(s, d, n);
            if (IsLarge<K>(n)) return CopyLarge<K>(s, d, n);
            return CopyMisaligned<K>(s, d, n);
        }
    }
    if (IsLarge<K>(n)) return CopyLarge<K>(s, d, n);
    if (reinterpret_cast<uintptr_t>(s) & 15) return CopyMisaligned<K>(s, d, n);
    CopyAligned<K>(s, d, n);
}

/*
 * Computes the tables that a forward transform reads: sines, twiddles, bit-reversal indices and
 * split coefficients. Trigonometric values come from one quarter-wave sine table S of exponent s,
 * either SineTable1024 with s = 10 or one made by BuildQuarterSineTable, so that table must be
 * complete before the builders that read it run. The bit-reversal tables use integers alone,
 * stepping a reversed counter with ReverseCarry. Builders write forward from the pointer they get
 * and mostly return a 32-byte boundary where the next table may start. They allocate nothing and
 * check no room, so a changed length here must be matched where the caller sizes its block.
 */
#include "sigmeter/fft/fft_tables.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace {

// A pointer already on a 32-byte boundary stays where it is; address 0x1004 becomes 0x1020.
template <typename T>
T* NextBoundary(T* p) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

// Reads sines and cosines of period E = 2^e out of a quarter-wave table of exponent s.
struct Quadrant {
    // Entry i is sin(2*pi*i / 2^s) for i from 0 to 2^s/4, both ends included.
    const double* S;
    // Needs s >= e, since a coarser table lacks the angles in between.
    int64_t g;  // stride 2^(s-e)
    int64_t q;  // E/4
    // Negated entries: either a sign flip or 0 minus the entry (which keeps -sin(0) at +0.0).
    bool zeroMinus;

    // Only the sign of zero differs: for v = +0.0 the first form gives +0.0 and the second -0.0.
    // The SIMD twiddle builders ask for the first, the generic ones for the second.
    double Neg(double v) const { return zeroMinus ? 0.0 - v : -v; }
    // cos(2*pi*x/E), folded onto the quarter wave by quadrant. x must lie in 0 .. E, as nothing
    // reduces it. With E = 16 and q = 4, x = 6 reads -S[g * 2], which is -sin(45 degrees) =
    // cos(135 degrees).
    double Cos(int64_t x) const {
        if (x <= q) return S[g * (q - x)];
        if (x <= 2 * q) return Neg(S[g * (x - q)]);
        if (x <= 3 * q) return Neg(S[g * (3 * q - x)]);
        return S[g * (x - 3 * q)];
    }
    // -sin(2*pi*x/E) under the same range rule; the minus sign is that of the forward transform,
    // so the negated entries are those of the first half period.
    double MinusSin(int64_t x) const {
        if (x <= q) return Neg(S[g * x]);
        if (x <= 2 * q) return Neg(S[g * (2 * q - x)]);
        if (x <= 3 * q) return S[g * (x - 2 * q)];
        return S[g * (4 * q - x)];
    }
};

// One step of a reversed counter over a range of R values: d = rev(k) becomes rev(k + 1).
int64_t ReverseCarry(int64_t d, int64_t R) {
    // Adds one at the top bit and carries downwards. With R = 8, repeated calls from 0 give 4, 2,
    // 6, 1, 5, 3, 7 and then 0 again. R must be a power of two; for R = 1 the loop is skipped and
    // d comes back unchanged.
    int64_t h = R / 2;
    while (h != 0 && h <= d) {
        d -= h;
        h /= 2;
    }
    return d + h;
}

}  // namespace

// Quarter wave of exponent 10: 1024 / 4 = 256 steps plus the end point, which a cosine of angle 0
// reads.
const double SineTable1024[257] = {
0x0p+0, 0x1.921f0fe670071p-8, 0x1.921d1fcdec784p-7, 0x1.2d936bbe30efdp-6,
0x1.92155f7a3667ep-6, 0x1.f693731d1cf01p-6, 0x1.2d865759455cdp-5, 0x1.5fc00d290cd43p-5,
0x1.91f65f10dd814p-5, 0x1.c428d12c0d7e3p-5, 0x1.f656e79f820ep-5, 0x1.1440134d709b3p-4,
0x1.2d52092ce19f6p-4, 0x1.4661179272096p-4, 0x1.5f6d00a9aa419p-4, 0x1.787586a5d5b21p-4,
0x1.917a6bc29b42cp-4, 0x1.aa7b724495c03p-4, 0x1.c3785c79ec2d5p-4, 0x1.dc70ecbae9fc9p-4,
0x1.f564e56a9730ep-4, 0x1.072a047ba831dp-3, 0x1.139f0cedaf577p-3, 0x1.20116d4ec7bcfp-3,
0x1.2c8106e8e613ap-3, 0x1.38edbb0cd8d14p-3, 0x1.45576b1293e5ap-3, 0x1.51bdf8597c5f2p-3,
0x1.5e214448b3fc6p-3, 0x1.6a81304f64ab2p-3, 0x1.76dd9de50bf31p-3, 0x1.83366e89c64c6p-3,
0x1.8f8b83c69a60bp-3, 0x1.9bdcbf2dc4366p-3, 0x1.a82a025b00451p-3, 0x1.b4732ef3d6722p-3,
0x1.c0b826a7e4f63p-3, 0x1.ccf8cb312b286p-3, 0x1.d934fe5454311p-3, 0x1.e56ca1e101a1bp-3,
0x1.f19f97b215f1bp-3, 0x1.fdcdc1adfedf9p-3, 0x1.04fb80e37fdaep-2, 0x1.0b0d9cfdbdb9p-2,
0x1.111d262b1f677p-2, 0x1.172a0d7765177p-2, 0x1.1d3443f4cdb3ep-2, 0x1.233bbabc3bb71p-2,
0x1.294062ed59f06p-2, 0x1.2f422daec0387p-2, 0x1.35410c2e18152p-2, 0x1.3b3cefa0414b7p-2,
0x1.4135c94176601p-2, 0x1.472b8a5571054p-2, 0x1.4d1e24278e76ap-2, 0x1.530d880af3c24p-2,
0x1.58f9a75ab1fddp-2, 0x1.5ee27379ea693p-2, 0x1.64c7ddd3f27c6p-2, 0x1.6aa9d7dc77e17p-2,
0x1.7088530fa459fp-2, 0x1.766340f2418f6p-2, 0x1.7c3a9311dcce7p-2, 0x1.820e3b04eaac4p-2,
0x1.87de2a6aea963p-2, 0x1.8daa52ec8a4bp-2, 0x1.9372a63bc93d7p-2, 0x1.993716141bdffp-2,
0x1.9ef7943a8ed8ap-2, 0x1.a4b4127dea1e5p-2, 0x1.aa6c82b6d3fcap-2, 0x1.b020d6c7f4009p-2,
0x1.b5d1009e15ccp-2, 0x1.bb7cf2304bd01p-2, 0x1.c1249d8011ee7p-2, 0x1.c6c7f4997000bp-2,
0x1.cc66e9931c45ep-2, 0x1.d2016e8e9db5bp-2, 0x1.d79775b86e389p-2, 0x1.dd28f1481cc58p-2,
0x1.e2b5d3806f63bp-2, 0x1.e83e0eaf85114p-2, 0x1.edc1952ef78d6p-2, 0x1.f3405963fd067p-2,
0x1.f8ba4dbf89abap-2, 0x1.fe2f64be7121p-2, 0x1.01cfc874c3eb7p-1, 0x1.0485626ae221ap-1,
0x1.073879922ffeep-1, 0x1.09e907417c5e1p-1, 0x1.0c9704d5d898fp-1, 0x1.0f426bb2a8e7ep-1,
0x1.11eb3541b4b23p-1, 0x1.14915af336cebp-1, 0x1.1734d63dedb49p-1, 0x1.19d5a09f2b9b8p-1,
0x1.1c73b39ae68c8p-1, 0x1.1f0f08bbc861bp-1, 0x1.21a799933eb59p-1, 0x1.243d5fb98ac1fp-1,
0x1.26d054cdd12dfp-1, 0x1.2960727629ca8p-1, 0x1.2bedb25faf3eap-1, 0x1.2e780e3e8ea17p-1,
0x1.30ff7fce17035p-1, 0x1.338400d0c8e57p-1, 0x1.36058b10659f3p-1, 0x1.3884185dfeb22p-1,
0x1.3affa292050b9p-1, 0x1.3d78238c58344p-1, 0x1.3fed9534556d4p-1, 0x1.425ff178e6bb1p-1,
0x1.44cf325091dd6p-1, 0x1.473b51b987347p-1, 0x1.49a449b9b0939p-1, 0x1.4c0a145ec0004p-1,
0x1.4e6cabbe3e5e9p-1, 0x1.50cc09f59a09bp-1, 0x1.5328292a35596p-1, 0x1.5581038975137p-1,
0x1.57d69348cecap-1, 0x1.5a28d2a5d725p-1, 0x1.5c77bbe65018cp-1, 0x1.5ec3495837074p-1,
0x1.610b7551d2cdfp-1, 0x1.63503a31c1be9p-1, 0x1.6591925f0783dp-1, 0x1.67cf78491af1p-1,
0x1.6a09e667f3bcdp-1, 0x1.6c40d73c18275p-1, 0x1.6e74454eaa8afp-1, 0x1.70a42b3176d7ap-1,
0x1.72d0837efff96p-1, 0x1.74f948da8d28dp-1, 0x1.771e75f037261p-1, 0x1.79400574f55e5p-1,
0x1.7b5df226aafafp-1, 0x1.7d7836cc33db2p-1, 0x1.7f8ece3571771p-1, 0x1.81a1b33b57accp-1,
0x1.83b0e0bff976ep-1, 0x1.85bc51ae958ccp-1, 0x1.87c400fba2ebfp-1, 0x1.89c7e9a4dd4aap-1,
0x1.8bc806b151741p-1, 0x1.8dc45331698ccp-1, 0x1.8fbcca3ef940dp-1, 0x1.91b166fd49da2p-1,
0x1.93a22499263fbp-1, 0x1.958efe48e6dd7p-1, 0x1.9777ef4c7d742p-1, 0x1.995cf2ed80d22p-1,
0x1.9b3e047f38741p-1, 0x1.9d1b1f5ea80d5p-1, 0x1.9ef43ef29af94p-1, 0x1.a0c95eabaf937p-1,
0x1.a29a7a0462782p-1, 0x1.a4678c8119ac8p-1, 0x1.a63091b02fae2p-1, 0x1.a7f58529fe69dp-1,
0x1.a9b66290ea1a3p-1, 0x1.ab7325916c0d4p-1, 0x1.ad2bc9e21d511p-1, 0x1.aee04b43c1474p-1,
0x1.b090a581502p-1, 0x1.b23cd470013b4p-1, 0x1.b3e4d3ef55712p-1, 0x1.b5889fe921405p-1,
0x1.b728345196e3ep-1, 0x1.b8c38d27504e9p-1, 0x1.ba5aa673590d2p-1, 0x1.bbed7c49380eap-1,
0x1.bd7c0ac6f952ap-1, 0x1.bf064e15377ddp-1, 0x1.c08c426725549p-1, 0x1.c20de3fa971bp-1,
0x1.c38b2f180bdb1p-1, 0x1.c5042012b6907p-1, 0x1.c678b3488739bp-1, 0x1.c7e8e52233cf3p-1,
0x1.c954b213411f5p-1, 0x1.cabc169a0b9p-1, 0x1.cc1f0f3fcfc5cp-1, 0x1.cd7d9898b32f6p-1,
0x1.ced7af43cc773p-1, 0x1.d02d4feb2bd92p-1, 0x1.d17e7743e35dcp-1, 0x1.d2cb220e0ef9fp-1,
0x1.d4134d14dc93ap-1, 0x1.d556f52e93eb1p-1, 0x1.d696173c9e68bp-1, 0x1.d7d0b02b8ecf9p-1,
0x1.d906bcf328d46p-1, 0x1.da383a9668988p-1, 0x1.db6526238a09bp-1, 0x1.dc8d7cb41026p-1,
0x1.ddb13b6ccc23cp-1, 0x1.ded05f7de47dap-1, 0x1.dfeae622dbe2bp-1, 0x1.e100cca2980acp-1,
0x1.e212104f686e5p-1, 0x1.e31eae870ce25p-1, 0x1.e426a4b2bc17ep-1, 0x1.e529f04729ffcp-1,
0x1.e6288ec48e112p-1, 0x1.e7227db6a9744p-1, 0x1.e817bab4cd10dp-1, 0x1.e9084361df7f2p-1,
0x1.e9f4156c62ddap-1, 0x1.eadb2e8e7a88ep-1, 0x1.ebbd8c8df0b74p-1, 0x1.ec9b2d3c3bf84p-1,
0x1.ed740e7684963p-1, 0x1.ee482e25a9dbcp-1, 0x1.ef178a3e473c2p-1, 0x1.efe220c0b95ecp-1,
0x1.f0a7efb9230d7p-1, 0x1.f168f53f7205dp-1, 0x1.f2252f7763adap-1, 0x1.f2dc9c9089a9dp-1,
0x1.f38f3ac64e589p-1, 0x1.f43d085ff92ddp-1, 0x1.f4e603b0b2f2dp-1, 0x1.f58a2b1789e84p-1,
0x1.f6297cff75cbp-1, 0x1.f6c3f7df5bbb7p-1, 0x1.f7599a3a12077p-1, 0x1.f7ea629e63d6ep-1,
0x1.f8764fa714ba9p-1, 0x1.f8fd5ffae41dbp-1, 0x1.f97f924c9099bp-1, 0x1.f9fce55adb2c8p-1,
0x1.fa7557f08a517p-1, 0x1.fae8e8e46cfbbp-1, 0x1.fb5797195d741p-1, 0x1.fbc1617e44186p-1,
0x1.fc26470e19fd3p-1, 0x1.fc8646cfeb721p-1, 0x1.fce15fd6da67bp-1, 0x1.fd37914220b84p-1,
0x1.fd88da3d12526p-1, 0x1.fdd539ff1f456p-1, 0x1.fe1cafcbd5b09p-1, 0x1.fe5f3af2e394p-1,
0x1.fe9cdad01883ap-1, 0x1.fed58ecb673c4p-1, 0x1.ff095658e71adp-1, 0x1.ff3830f8d575cp-1,
0x1.ff621e3796d7ep-1, 0x1.ff871dadb81dfp-1, 0x1.ffa72effef75dp-1, 0x1.ffc251df1d3f8p-1,
0x1.ffd886084cd0dp-1, 0x1.ffe9cb44b51a1p-1, 0x1.fff62169b92dbp-1, 0x1.fffd8858e8a92p-1,
0x1p+0, 
};

double* BuildQuarterSineTable(int32_t s, double* table) {
    const int64_t n = int64_t{1} << s;
    const double c = 2.0 * M_PI / static_cast<double>(n);
    for (int64_t k = 0; k <= n / 8; ++k) table[k] = std::sin(static_cast<double>(k) * c);
    // Above 45 degrees the sine is taken as the cosine of the complement, so the library's
    // argument stays within pi/4 and the last entry is cos(0) = 1 exactly. For s = 11 the switch
    // comes after k = 256 and the last k is 512.
    for (int64_t k = n / 8 + 1; k <= n / 4; ++k) table[k] = std::cos(static_cast<double>(n / 4 - k) * c);
    return NextBoundary(table + n / 4 + 1);
}

// Holds 2 * rev(k), reversed over c - 2 bits, and a closing 0: R + 1 entries. For c = 5 that is 0,
// 8, 4, 12, 2, 10, 6, 14, 0. With c < 2 nothing is written and the pointer comes back unrounded.
int32_t* FftBuildBitRevIndex(int32_t c, int32_t* table) {
    if (c < 2) return table;
    const int64_t R = int64_t{1} << (c - 2);
    table[0] = 0;
    int64_t d = 0;
    for (int64_t k = 1; k < R; ++k) {
        d = ReverseCarry(d, R);
        table[k] = static_cast<int32_t>(2 * d);
    }
    table[R] = 0;
    return NextBoundary(table + R + 1);
}

// Splits the reversal of bits - 2 bits into two zero-terminated lists, all values times 4: pairs
// to exchange, growing from the front, and indices that map to themselves, growing down from entry
// N - 1. For bits = 5 the table reads 4, 16, 12, 24, 0, 28, 20, 8, 0. Index 0 is left out because
// it would look like a terminator.
int32_t* BuildBitRevSwapTable(int32_t bits, int32_t* table) {
    if (bits < 2) return table;
    const int64_t N = int64_t{1} << (bits - 2);
    int32_t* pairs = table;
    int32_t* self = table + N - 1;
    int64_t d = 0;
    for (int64_t k = 1; k < N; ++k) {
        d = ReverseCarry(d, N);
        // Takes each pair once; listing it again at k > d would undo the swap.
        if (k < d) {
            *pairs++ = static_cast<int32_t>(4 * k);
            *pairs++ = static_cast<int32_t>(4 * d);
        } else if (k == d) {
            *self-- = static_cast<int32_t>(4 * k);
        }
    }
    *pairs = 0;
    // The lists hold N - 1 entries together, which leaves one slot between them for the pairs'
    // terminator; this entry ends the second list.
    table[N] = 0;
    return NextBoundary(table + N + 1);
}

// Two tables in a row: M reversed indices shifted up by lowBits, then at table + M a swap table
// for 2 * lowBits bits. Order 12 with lowBits 5 gives M = 4 and the entries 0, 64, 32, 96. The
// order must be at least 2 * lowBits, or the shift count is negative.
void BuildBitRevBlockTable(int32_t order, int32_t lowBits, int32_t* table) {
    const int64_t M = int64_t{1} << (order - 2 * lowBits);
    int64_t d = 0;
    for (int64_t k = 1; k < M; ++k) {
        d = ReverseCarry(d, M);
        table[k] = static_cast<int32_t>(d << lowBits);
    }
    table[0] = 0;
    BuildBitRevSwapTable(2 * lowBits, table + M);
}

// Stores (cos, -sin) of i, 2i and 3i for each i. The end i = n/4 is included, so there are 6 *
// (n/4 + 1) doubles, and 3i reaches 3n/4, still within the range Quadrant takes.
double* BuildRadixTwiddleTable(int32_t m, const double* S, int32_t s, double* out) {
    const int64_t n = int64_t{1} << m;
    const Quadrant Q{S, int64_t{1} << (s - m), n / 4, false};
    double* p = out;
    for (int64_t i = 0; i <= n / 4; ++i) {
        for (int64_t x : {i, 2 * i, 3 * i}) {
            *p++ = Q.Cos(x);
            *p++ = Q.MinusSin(x);
        }
    }
    return NextBoundary(p);
}

// Writes one run per span 2^d, smallest first, in records of 12 doubles that serve positions j and
// j + 1: for the multiples 1, 2 and 3, two cosines and then two negated sines. A run has 6 * 2^d /
// 4 doubles.
double* FftBuildComplexTwiddles(int32_t c, const double* S, int32_t T, double* table) {
    const int64_t N = int64_t{1} << c;
    if (N <= 8) return table;
    double* p = table;
    // Starting at 4 or 5 by the parity of c makes the step of 2 land on d = c: c = 6 gives the
    // spans 16 and 64, c = 7 gives 32 and 128.
    for (int32_t d = 4 + (c & 1); d <= c; d += 2) {
        const int64_t L = (int64_t{1} << d) / 4;
        const Quadrant Q{S, int64_t{1} << (T - d), L, true};
        for (int64_t j = 0; j < L; j += 2) {
            const int64_t xs[3][2] = {{j, j + 1}, {2 * j, 2 * j + 2}, {3 * j, 3 * j + 3}};
            for (const auto& x : xs) {
                *p++ = Q.Cos(x[0]);
                *p++ = Q.Cos(x[1]);
                *p++ = Q.MinusSin(x[0]);
                *p++ = Q.MinusSin(x[1]);
            }
        }
    }
    // Steps over a fixed 16 * N bytes, not over what was written: for c = 6 the runs take 24 + 96
    // = 120 of the 128 doubles.
    return NextBoundary(reinterpret_cast<double*>(reinterpret_cast<char*>(table) + 16 * N));
}

// Counts the doubles before the widest run, so its loop must match that of
// FftBuildComplexTwiddles. For c = 8 it gives 24 + 96 = 120.
int64_t FftLastPassTwiddleOffset(int32_t c) {
    int64_t offset = 0;
    for (int32_t d = 4 + (c & 1); d < c; d += 2) offset += 6 * ((int64_t{1} << d) / 4);
    return offset;
}

namespace {
// The records of positions j, j+1 (at rec) and j+2, j+3 (at rec + 12), joined into 24 doubles at out.
double* JoinRecords(const double* rec, double* out) {
    // Pairs become groups of four: the cosines of j to j + 3, their negated sines, then the same
    // for the multiples 2 and 3.
    for (int i = 0; i < 6; ++i) {
        *out++ = rec[2 * i];
        *out++ = rec[2 * i + 1];
        *out++ = rec[12 + 2 * i];
        *out++ = rec[13 + 2 * i];
    }
    return out;
}
}  // namespace

double* BuildJoinedTwiddles(int32_t c, const double* twiddle, double* table) {
    const int64_t N = int64_t{1} << c;
    if (N <= 8) return table;
    // Each run is a multiple of 24 doubles because its span is at least 16, so no joined block
    // straddles two runs and each run keeps its offset in the copy.
    const int64_t used = FftLastPassTwiddleOffset(c) + 6 * (N / 4);
    for (int64_t at = 0; at < used; at += 24) JoinRecords(twiddle + at, table + at);
    return NextBoundary(reinterpret_cast<double*>(reinterpret_cast<char*>(table) + 16 * N));
}

// Each step of j writes 80 doubles: two joined twiddle blocks (48) and both split coefficients of
// 16 bins (32). The argument last is the widest run of the unjoined twiddles, and split must be in
// the SIMD layout for order c + 1.
double* BuildLastPassSplitTable(int32_t c, const double* last, const double* split, double* out) {
    const int64_t L = (int64_t{1} << c) / 4;
    // Split coefficient of bin k: records r of the SIMD table hold bins 2r+1 and 2r+2; bin 0 is finished apart.
    auto coef = [split](int64_t k, int part) { return k == 0 ? 0.0 : split[4 * ((k - 1) / 2) + 2 * part + (k - 1) % 2]; };
    double* p = out;
    for (int64_t j = 0; j < L / 2; j += 4) {
        // Positions are taken from both ends towards the middle. With c = 6 and L = 16, j = 0
        // takes 0-3 and 12-15, and j = 4 takes 4-7 and 8-11.
        for (const int64_t at : {j, L - j - 4}) p = JoinRecords(last + 6 * at, p);
        for (int q = 0; q < 4; ++q) {
            // Bins rising from j + qL (q < 2), or falling from M - j - qL (q >= 2).
            const int64_t pu = j + q * L, pd = 4 * L - pu;
            // For c = 6 and j = 0 the four groups hold the bins 0 to 3, 16 to 19, 32 down to 29
            // and 16 down to 13.
            for (int part = 0; part < 2; ++part)
                for (int lane = 0; lane < 4; ++lane) *p++ = q < 2 ? coef(pu + lane, part) : coef(pd - lane, part);
        }
    }
    return NextBoundary(p);
}

namespace {

// Both split tables: pairs of (first, second) per bin (generic) or two bins per record (SIMD).
template <typename First, typename Second>
double* BuildSplitLayout(int32_t a, double* out, bool simd, First first, Second second) {
    const int64_t quarter = (int64_t{1} << a) / 4;
    double* p = out;
    if (!simd) {
        for (int64_t j = 0; j < quarter; ++j) {
            *p++ = first(j);
            *p++ = second(j);
        }
    } else {
        // Covers bins 1 to quarter, where the generic layout covers 0 to quarter - 1. Both take 2
        // * quarter doubles, so the caller can size them alike.
        for (int64_t j = 1; j < quarter; j += 2) {
            *p++ = first(j);
            *p++ = first(j + 1);
            *p++ = second(j);
            *p++ = second(j + 1);
        }
    }
    return NextBoundary(p);
}

}  // namespace

// With w = 2*pi*j / 2^a, a bin gets 0.5 * cos(w) and 0.5 - 0.5 * sin(w). For a = 6 and s = 10, g
// is 16 and j = 8 reads S[128] for both: about 0.3536 and 0.1464.
double* BuildRecombinationTable(int32_t a, const double* S, int32_t s, double* out, bool simd) {
    const int64_t g = int64_t{1} << (s - a);
    const int64_t quarter = (int64_t{1} << a) / 4;
    return BuildSplitLayout(
        a, out, simd, [&](int64_t j) { return 0.5 * S[g * (quarter - j)]; },
        [&](int64_t j) { return 0.5 - 0.5 * S[g * j]; });
}

// Gives cos(w) and -sin(w) unhalved, in the recombination table's layout, so one index serves a
// bin in both tables.
double* FftBuildSplitConjTable(int32_t a, const double* S, int32_t s, double* out, bool simd) {
    const int64_t g = int64_t{1} << (s - a);
    const int64_t quarter = (int64_t{1} << a) / 4;
    return BuildSplitLayout(
        a, out, simd, [&](int64_t j) { return S[g * (quarter - j)]; }, [&](int64_t j) { return -S[g * j]; });
}

// Orders the factors by block of nb columns, then stage, then row, so a block's factors lie
// together. A must not exceed B, or the shift for nb is negative.
double* BuildSimdLevelTable(int32_t mp, int32_t A, int32_t B, const double* S, int32_t s, double* table) {
    const int64_t M = int64_t{1} << mp, d = M >> A, nb = int64_t{1} << (B - A);
    double* p = table;
    auto record = [&p](const Quadrant& Q, int64_t x0, int64_t x1) {
        *p++ = Q.Cos(x0);
        *p++ = Q.Cos(x1);
        *p++ = Q.MinusSin(x0);
        *p++ = Q.MinusSin(x1);
    };
    for (int64_t w = 0; w < d; w += nb) {
        int64_t rows = 1;  // 4^q rows of the stage's span
        for (int32_t i = mp - A + 2; i <= mp; i += 2, rows *= 4) {
            const Quadrant Q{S, int64_t{1} << (s - i), (int64_t{1} << i) / 4, true};
            for (int64_t j = 0; j < rows; ++j)
                for (int64_t k = 0; k < nb; k += 2) {
                    const int64_t t = w + k + d * j;
                    for (int64_t l = 1; l <= 3; ++l) record(Q, l * t, l * (t + 1));
                }
        }
        // An odd A leaves one stage over the full span, with one factor per column instead of
        // three. With A = 3 the loop above runs once and this stage has 4 rows.
        if (A & 1) {
            const Quadrant Q{S, int64_t{1} << (s - mp), M / 4, true};
            for (int64_t j = 0; j < rows; ++j)
                for (int64_t k = 0; k < nb; k += 2) record(Q, w + k + d * j, w + k + d * j + 1);
        }
    }
    // The stages fill 2 * (M - d) doubles, a little less than the 2 * M stepped over here.
    return NextBoundary(reinterpret_cast<double*>(reinterpret_cast<char*>(table) + 16 * M));
}

// Stores the factor of exponent rev_A(r) * column, four columns at a time through all n rows. With
// A = 2 the rows use 0, 2, 1, 3, so r = 1 at column 5 has exponent 10. The largest exponent, (n -
// 1) * (d - 1), is below M, so it needs no reduction.
double* BuildGenericLevelTable(int32_t mp, int32_t A, const double* S, int32_t s, double* table) {
    const int64_t M = int64_t{1} << mp, d = M >> A, n = int64_t{1} << A;
    const Quadrant Q{S, int64_t{1} << (s - mp), M / 4, false};
    double* p = table;
    for (int64_t off = 0; off < d; off += 4) {
        int64_t rev = 0;  // rev_A(r)
        for (int64_t r = 0; r < n; ++r, rev = ReverseCarry(rev, n))
            for (int64_t t = 0; t < 4; ++t) {
                *p++ = Q.Cos(rev * (off + t));
                *p++ = Q.MinusSin(rev * (off + t));
            }
    }
    return NextBoundary(p);
}

// The first quarter of a period of 2^11 points. s must be at least 11, or the shift count is
// negative, so SineTable1024 is too coarse here.
double* BuildCombinationTable(const double* S, int32_t s, double* out) {
    const Quadrant Q{S, int64_t{1} << (s - 11), 512, false};
    double* p = out;
    for (int64_t e = 0; e < 512; ++e) {
        *p++ = Q.Cos(e);
        *p++ = Q.MinusSin(e);
    }
    return NextBoundary(p);
}

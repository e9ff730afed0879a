// Prints a digest of every output bit of the real FFT: each kind this processor runs, orders 0 to 16, every set-up
// flag (scaled and unscaled), in place and out of place, aligned and 8 bytes off, with and without a work buffer,
// for a few fixed inputs. Two dumps taken before and after a change to the kernels must be identical
// (`fft_dump > before.txt`, change, `fft_dump > after.txt`, `cmp before.txt after.txt`).
#include "sigmeter/fft/fft_kind.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// FNV-1a over the bytes.
uint64_t Digest(const double* p, int64_t count) {
    uint64_t h = 0xcbf29ce484222325ULL;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    for (int64_t i = 0; i < 8 * count; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
    return h;
}

// Input 0: uniform in [-1, 1); 1: a sum of tones with a large offset; 2: an impulse train with wide range.
std::vector<double> Input(int which, int64_t n) {
    std::vector<double> x(n);
    std::mt19937_64 rng(1234 + which);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int64_t i = 0; i < n; ++i) {
        if (which == 0)
            x[i] = dist(rng);
        else if (which == 1)
            x[i] = 1000.0 + std::sin(0.37 * i) + 0.25 * std::cos(2.1 * i + 0.5) + 1e-3 * dist(rng);
        else
            x[i] = (i % 7 == 0 ? 1e6 : 0.0) + std::ldexp(dist(rng), static_cast<int>(i % 40) - 20);
    }
    return x;
}

}  // namespace

int main() {
    for (int kind = 0; kind < kFftVariantCount; ++kind) {
        if (!FftKindRunsHere(kind)) continue;
        const FftKindOps& ops = FftKind(kind);
        for (int order = 0; order <= 16; ++order) {
            const int64_t n = int64_t{1} << order;
            for (int flag : {1, 2, 4, 8}) {
                FftSpec* spec = nullptr;
                if (ops.initSpec(&spec, order, flag, 0) != kFftOk) {
                    std::printf("kind %d order %d flag %d: no set-up\n", kind, order, flag);
                    continue;
                }
                std::vector<unsigned char> work(spec->workSize + 64);
                for (int which = 0; which < 3; ++which) {
                    const auto x = Input(which, n);
                    for (int offset : {0, 1}) {
                        // 32-byte aligned storage; offset 1 puts the arrays 8 bytes off.
                        double* src = static_cast<double*>(FftMalloc((n + 8) * 8));
                        double* dst = static_cast<double*>(FftMalloc((n + 8) * 8));
                        for (int place = 0; place < 2; ++place) {
                            for (int withWork = 0; withWork < 2; ++withWork) {
                                double* s = src + offset;
                                double* d = place ? s : dst + offset;
                                std::memcpy(s, x.data(), 8 * n);
                                if (!place) std::memset(d, 0, 8 * (n + 2));
                                const int32_t st = ops.forward(s, d, spec, withWork ? work.data() + 8 : nullptr);
                                std::printf("kind %d order %2d flag %d input %d offset %d %s %s: %d %016" PRIx64 "\n",
                                            kind, order, flag, which, offset, place ? "in " : "out",
                                            withWork ? "work" : "none", st, Digest(d, n + 2));
                            }
                        }
                        FftFree(src);
                        FftFree(dst);
                    }
                }
                ops.freeSpec(spec);
            }
        }
    }
    return 0;
}

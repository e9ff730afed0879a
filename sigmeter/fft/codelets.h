// Straight-line kernels of the smallest sizes: the real kernels of 1 to 32 points and the complex kernels of 1 to
// 32 points. Written once over a complex value type Cx (one two-lane register in the SIMD kinds, two doubles in the
// generic kind) and compiled into every processor kind's own source file, so the code stays inside that kind.
// Included only by kind_body.h, inside its anonymous namespace.
#pragma once

// Constants as exact doubles.
constexpr double kR = 0.7071067811865476;       // sqrt(1/2)
constexpr double kC8 = 0.9238795325112867;      // cos(pi/8)
constexpr double kS8 = 0.3826834323650898;      // sin(pi/8), also cos(3pi/8)
constexpr double kC16 = 0.9807852804032304;     // cos(pi/16)
constexpr double kS16 = 0.19509032201612825;    // sin(pi/16)
constexpr double kC16x7 = 0.19509032201612833;  // cos(7pi/16)
constexpr double kC16x3 = 0.8314696123025452;   // cos(3pi/16)
constexpr double kS16x3 = 0.5555702330196022;   // sin(3pi/16)
constexpr double kC16x5 = 0.5555702330196023;   // cos(5pi/16)

// ---------------------------------------------------------------- real kernels of 2^k points, packed spectrum out

// The real transform of N values whose first stage is already done; out receives the packed spectrum.
template <int N>
struct RealDft {
    // y = x_j + x_(j+N/2) and t = x_j - x_(j+N/2) (already scaled when the kernel scales).
    static void FromStage(const double* y, const double* t, double* out);
    static void Run(const double* x, double* out, bool scaled, double scale) {
        double y[N / 2], t[N / 2];
        for (int j = 0; j < N / 2; ++j) {
            y[j] = x[j] + x[j + N / 2];
            t[j] = x[j] - x[j + N / 2];
            if (scaled) {
                y[j] = y[j] * scale;
                t[j] = t[j] * scale;
            }
        }
        FromStage(y, t, out);
    }
};

template <>
struct RealDft<1> {
    static void Run(const double* x, double* out, bool scaled, double scale) {
        out[0] = scaled ? x[0] * scale : x[0];
    }
};

template <>
struct RealDft<2> {
    static void Run(const double* x, double* out, bool scaled, double scale) {
        double s = x[0] + x[1], d = x[0] - x[1];
        if (scaled) {
            s = s * scale;
            d = d * scale;
        }
        out[0] = s;
        out[1] = d;
    }
};

template <>
struct RealDft<4> {
    static void Run(const double* x, double* out, bool scaled, double scale) {
        double a = x[0] + x[2], b = x[1] + x[3], c = x[0] - x[2], d = x[3] - x[1];
        if (scaled) {
            a = a * scale;
            b = b * scale;
            c = c * scale;
            d = d * scale;
        }
        out[0] = a + b;
        out[1] = a - b;
        out[2] = c;
        out[3] = d;
    }
};

struct Pair {
    double re, im;
};
inline Pair PAdd(Pair a, Pair b) { return {a.re + b.re, a.im + b.im}; }
inline Pair PSub(Pair a, Pair b) { return {a.re - b.re, a.im - b.im}; }
inline Pair PNegI(Pair a) { return {a.im, -a.re}; }  // -i * a
inline Pair PPosI(Pair a) { return {-a.im, a.re}; }  // +i * a
// W = C - i*S applied to y.
inline Pair PTwiddle(Pair y, double C, double S) { return {y.re * C + y.im * S, y.im * C - y.re * S}; }

// Complex DFT of 2, 4 or 8 points inside the real kernels.
template <int M>
void SubDft(const Pair* x, Pair* X);
template <>
inline void SubDft<2>(const Pair* x, Pair* X) {
    X[0] = PAdd(x[0], x[1]);
    X[1] = PSub(x[0], x[1]);
}
template <>
inline void SubDft<4>(const Pair* x, Pair* X) {
    Pair a = PAdd(x[0], x[2]), b = PAdd(x[1], x[3]), c = PSub(x[0], x[2]), e = PNegI(PSub(x[1], x[3]));
    X[0] = PAdd(a, b);
    X[2] = PSub(a, b);
    X[1] = PAdd(c, e);
    X[3] = PSub(c, e);
}
template <>
inline void SubDft<8>(const Pair* x, Pair* X) {
    Pair y[4], t[4], Y[4];
    for (int j = 0; j < 4; ++j) {
        y[j] = PAdd(x[j], x[j + 4]);
        t[j] = PSub(x[j], x[j + 4]);
    }
    SubDft<4>(y, Y);
    for (int k = 0; k < 4; ++k) X[2 * k] = Y[k];
    Pair u = PAdd(t[0], PNegI(t[2])), v = PAdd(t[1], PNegI(t[3]));
    Pair u2 = PAdd(t[0], PPosI(t[2])), v2 = PAdd(t[1], PPosI(t[3]));
    double P = kR * v.re, Q = kR * v.im;
    Pair w1{P + Q, Q - P};  // W8 * v
    double A = -kR * v2.re, B = kR * v2.im;
    Pair w3{A + B, A - B};  // W8^3 * v'
    X[1] = PAdd(u, w1);
    X[5] = PSub(u, w1);
    X[3] = PAdd(u2, w3);
    X[7] = PSub(u2, w3);
}

// cos and sin of 2*pi*j/N for the odd-part twiddles of the 16- and 32-point real kernels.
constexpr Pair RealTwiddle(int N, int j) {
    if (N == 16) return j == 1 ? Pair{kC8, kS8} : Pair{kS8, kC8};
    switch (j) {
    case 1: return {kC16, kS16};
    case 2: return {kC8, kS8};
    case 3: return {kC16x3, kS16x3};
    case 5: return {kC16x5, kC16x3};
    case 6: return {kS8, kC8};
    default: return {kC16x7, kC16};
    }
}

template <int N>
void RealDft<N>::FromStage(const double* y, const double* t, double* out) {
    // Even outputs: the real transform of size N/2 of y.
    double even[N / 2];
    RealDft<N / 2>::Run(y, even, false, 0.0);
    out[0] = even[0];
    out[1] = even[1];
    for (int k = 1; k < N / 4; ++k) {
        out[4 * k] = even[2 * k];
        out[4 * k + 1] = even[2 * k + 1];
    }
    // Odd outputs: z_j = W_N^j (t_j - i t_(j+N/4)), then the complex DFT of size N/4.
    Pair z[N / 4], Z[N / 4];
    for (int j = 0; j < N / 4; ++j) {
        Pair v{t[j], -t[j + N / 4]};
        if (j == 0) {
            z[j] = v;
        } else if (j == N / 8) {
            z[j] = {(v.re + v.im) * kR, (v.im - v.re) * kR};
        } else {
            Pair w = RealTwiddle(N, j);
            z[j] = PTwiddle(v, w.re, w.im);
        }
    }
    SubDft<N / 4>(z, Z);
    for (int k = 0; k < N / 4; ++k) {
        int idx = 4 * k + 1;
        if (idx < N / 2) {
            out[2 * idx] = Z[k].re;
            out[2 * idx + 1] = Z[k].im;
        } else {
            out[2 * (N - idx)] = Z[k].re;
            out[2 * (N - idx) + 1] = -Z[k].im;
        }
    }
}

template <int N>
void RealKernel(const double* src, double* dst) {
    double x[N], out[N];
    for (int i = 0; i < N; ++i) x[i] = src[i];
    RealDft<N>::Run(x, out, false, 0.0);
    for (int i = 0; i < N; ++i) dst[i] = out[i];
}

template <int N>
void RealKernelScaled(const double* src, double* dst, double scale) {
    double x[N], out[N];
    for (int i = 0; i < N; ++i) x[i] = src[i];
    RealDft<N>::Run(x, out, true, scale);
    for (int i = 0; i < N; ++i) dst[i] = out[i];
}

// ---------------------------------------------------------------- complex kernels over the kind's value type

// Column butterfly of four values (a, b, c, d): natural-order DFT of four points.
template <typename Cx>
inline void Butterfly4(Cx a, Cx b, Cx c, Cx d, Cx* y) {
    Cx s = Add(a, c), e = Sub(a, c), s2 = Add(b, d), e2 = Sub(b, d);
    y[0] = Add(s, s2);
    y[2] = Sub(s, s2);
    y[1] = AddNegI(e, e2);
    y[3] = AddPosI(e, e2);
}

template <typename Cx, int N, bool Aligned>
struct Io {
    static void Load(const double* src, Cx* x) {
        for (int i = 0; i < N; ++i) x[i] = Cx::template Load<Aligned>(src + 2 * i);
    }
    static void Store(double* dst, const Cx* X) {
        for (int i = 0; i < N; ++i) Cx::template Store<Aligned>(dst + 2 * i, X[i]);
    }
};

template <typename Cx, int N, bool Aligned>
void ComplexSmall(const double* src, double* dst, bool scaled, double scale) {
    Cx x[N], X[N];
    Io<Cx, N, Aligned>::Load(src, x);
    if constexpr (N == 1) {
        X[0] = x[0];
    } else if constexpr (N == 2) {
        X[0] = Add(x[0], x[1]);
        X[1] = Sub(x[0], x[1]);
    } else if constexpr (N == 4) {
        Cx a = Add(x[0], x[2]), b = Add(x[1], x[3]), c = Sub(x[0], x[2]), e = MulNegI(Sub(x[1], x[3]));
        X[0] = Add(a, b);
        X[2] = Sub(a, b);
        X[1] = Add(c, e);
        X[3] = Sub(c, e);
    } else if constexpr (N == 8) {
        Cx y[4], t[4], Y[4];
        for (int j = 0; j < 4; ++j) {
            y[j] = Add(x[j], x[j + 4]);
            t[j] = Sub(x[j], x[j + 4]);
        }
        Butterfly4(y[0], y[1], y[2], y[3], Y);
        for (int k = 0; k < 4; ++k) X[2 * k] = Y[k];
        Cx u = AddNegI(t[0], t[2]), v = AddNegI(t[1], t[3]);
        Cx u2 = AddPosI(t[0], t[2]), v2 = AddPosI(t[1], t[3]);
        Cx w1 = W8Row(v), w3 = W8x3Row(v2);
        X[1] = Add(u, w1);
        X[5] = Sub(u, w1);
        X[3] = Add(u2, w3);
        X[7] = Sub(u2, w3);
    } else {
        static_assert(N == 16);
        // Four columns of four, twiddles W16^(n*r), four rows of four.
        Cx t[4][4];
        for (int n = 0; n < 4; ++n) Butterfly4(x[n], x[n + 4], x[n + 8], x[n + 12], t[n]);
        t[1][1] = Twiddle(t[1][1], kC8, kS8);
        t[1][2] = Twiddle(t[1][2], kR, kR);
        t[1][3] = Twiddle(t[1][3], kS8, kC8);
        t[2][1] = Twiddle(t[2][1], kR, kR);
        t[2][2] = MulNegI(t[2][2]);
        t[2][3] = Twiddle(t[2][3], -kR, kR);
        t[3][1] = Twiddle(t[3][1], kS8, kC8);
        t[3][2] = Twiddle(t[3][2], -kR, kR);
        t[3][3] = Twiddle(t[3][3], -kC8, -kS8);
        for (int r = 0; r < 4; ++r) {
            Cx y[4];
            Butterfly4(t[0][r], t[1][r], t[2][r], t[3][r], y);
            for (int k = 0; k < 4; ++k) X[r + 4 * k] = y[k];
        }
    }
    if (scaled)
        for (int i = 0; i < N; ++i) X[i] = Scale(X[i], scale);
    Io<Cx, N, Aligned>::Store(dst, X);
}

// The 32-point kernel: eight columns of four, twiddles W32^(n*r), four rows of eight. Generic selects the
// generic kind's forms (sqrt(1/2) twiddles by one product of a sum, its own constants of m = 9, 15, 21, and the
// scaling right after the first butterfly level).
template <typename Cx, bool Generic, bool Aligned>
void Complex32(const double* src, double* dst, bool scaled, double scale) {
    Cx x[32], X[32];
    Io<Cx, 32, Aligned>::Load(src, x);
    Cx t[8][4];
    for (int n = 0; n < 8; ++n) {
        Cx a = x[n], b = x[n + 8], c = x[n + 16], d = x[n + 24];
        Cx s = Add(a, c), e = Sub(a, c), s2 = Add(b, d), e2 = Sub(b, d);
        if (Generic && scaled) {
            s = Scale(s, scale);
            e = Scale(e, scale);
            s2 = Scale(s2, scale);
            e2 = Scale(e2, scale);
        }
        t[n][0] = Add(s, s2);
        t[n][2] = Sub(s, s2);
        t[n][1] = AddNegI(e, e2);
        t[n][3] = AddPosI(e, e2);
    }
    auto w8 = [](Cx y) { return Generic ? W8Fold(y) : Twiddle(y, kR, kR); };
    auto w8x3 = [](Cx y) { return Generic ? W8x3Fold(y) : Twiddle(y, -kR, kR); };
    t[1][1] = Twiddle(t[1][1], kC16, kS16);
    t[1][2] = Twiddle(t[1][2], kC8, kS8);
    t[1][3] = Twiddle(t[1][3], kC16x3, kS16x3);
    t[2][1] = Twiddle(t[2][1], kC8, kS8);
    t[2][2] = w8(t[2][2]);
    t[2][3] = Twiddle(t[2][3], kS8, kC8);
    t[3][1] = Twiddle(t[3][1], kC16x3, kS16x3);
    t[3][2] = Twiddle(t[3][2], kS8, kC8);
    t[3][3] = Twiddle(t[3][3], Generic ? -kS16 : -kC16x7, kC16);
    t[4][1] = w8(t[4][1]);
    t[4][2] = MulNegI(t[4][2]);
    t[4][3] = w8x3(t[4][3]);
    t[5][1] = Twiddle(t[5][1], kC16x5, kC16x3);
    t[5][2] = Twiddle(t[5][2], -kS8, kC8);
    t[5][3] = Twiddle(t[5][3], -kC16, Generic ? kC16x7 : kS16);
    t[6][1] = Twiddle(t[6][1], kS8, kC8);
    t[6][2] = w8x3(t[6][2]);
    t[6][3] = Twiddle(t[6][3], -kC8, -kS8);
    t[7][1] = Twiddle(t[7][1], kC16x7, kC16);
    t[7][2] = Twiddle(t[7][2], -kC8, kS8);
    t[7][3] = Twiddle(t[7][3], Generic ? -kS16x3 : -kC16x5, -kC16x3);
    for (int r = 0; r < 4; ++r) {
        Cx p = Add(t[0][r], t[4][r]), q = Sub(t[0][r], t[4][r]), u = Add(t[2][r], t[6][r]),
           v = Sub(t[2][r], t[6][r]);
        Cx E0 = Add(p, u), E2 = Sub(p, u), E1 = AddNegI(q, v), E3 = AddPosI(q, v);
        p = Add(t[1][r], t[5][r]);
        q = Sub(t[1][r], t[5][r]);
        u = Add(t[3][r], t[7][r]);
        v = Sub(t[3][r], t[7][r]);
        Cx O0 = Add(p, u), O2 = Sub(p, u), O1 = AddNegI(q, v), O3 = AddPosI(q, v);
        X[r] = Add(E0, O0);
        X[r + 16] = Sub(E0, O0);
        X[r + 8] = AddNegI(E2, O2);
        X[r + 24] = AddPosI(E2, O2);
        Cx w1 = W8Row(O1), w3 = W8x3Row(O3);
        X[r + 4] = Add(E1, w1);
        X[r + 20] = Sub(E1, w1);
        X[r + 12] = Add(E3, w3);
        X[r + 28] = Sub(E3, w3);
    }
    if (!Generic && scaled)
        for (int i = 0; i < 32; ++i) X[i] = Scale(X[i], scale);
    Io<Cx, 32, Aligned>::Store(dst, X);
}

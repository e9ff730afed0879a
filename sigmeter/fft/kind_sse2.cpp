// Members of processor kind 1; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 1
#define ZEL_FFT_KIND_OPS kFftKindSse2
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsSse2
#include "sigmeter/fft/kind_body.h"

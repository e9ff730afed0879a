// Members of processor kind 4; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 4
#define ZEL_FFT_KIND_OPS kFftKindSse41
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsSse41
#include "sigmeter/fft/kind_body.h"

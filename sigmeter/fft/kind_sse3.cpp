// Members of processor kind 2; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 2
#define ZEL_FFT_KIND_OPS kFftKindSse3
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsSse3
#include "sigmeter/fft/kind_body.h"

// Members of processor kind 3; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 3
#define ZEL_FFT_KIND_OPS kFftKindSsse3
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsSsse3
#include "sigmeter/fft/kind_body.h"

// Members of processor kind 0; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 0
#define ZEL_FFT_KIND_OPS kFftKindGeneric
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsGeneric
#include "sigmeter/fft/kind_body.h"

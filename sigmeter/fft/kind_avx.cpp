// Members of processor kind 5; this file alone is built with that kind's instruction-set flags.
#define ZEL_FFT_KIND 5
#define ZEL_FFT_KIND_OPS kFftKindAvx
#define ZEL_FFT_SMALL_BLOCK kSmallKernelsAvx
#include "sigmeter/fft/kind_body.h"

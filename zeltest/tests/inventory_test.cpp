#include "zeltest/tests/zeltest_fixture.h"

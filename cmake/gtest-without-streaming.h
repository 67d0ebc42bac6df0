// Forced into GoogleTest's own sources: its port header defines this once,
// behind an include guard, so the value set here is the one they see.
#include <gtest/internal/gtest-port.h>
#undef GTEST_CAN_STREAM_RESULTS_
#define GTEST_CAN_STREAM_RESULTS_ 0

// The reply-line test on typical replies, in nanoseconds per call. It links
// the reply syntax alone: no I/O is measured.
#include <benchmark/benchmark.h>

#include <string_view>

#include "syntax.hpp"

namespace {

void BM_ReplyLine(benchmark::State& state, std::string_view reply, std::string_view prefix) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(modem::replyLineStartsWith(reply, prefix));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reply {
    const char* name;
    std::string_view bytes;
    std::string_view prefix;
  };
  const Reply replies[] = {
      {"reply_line/echo_ok", "AT\r\r\nOK\r\n", "OK"},
      {"reply_line/no_echo_ok", "\r\nOK\r\n", "OK"},
      {"reply_line/error", "AT\r\r\nERROR\r\n", "OK"},
      {"reply_line/model", "AT+CGMM\r\r\nSIMCOM_SIM7600E-H\r\n\r\nOK\r\n", "SIMCOM_SIM7600E-H"},
  };
  for (const Reply& reply : replies) {
    benchmark::RegisterBenchmark(reply.name, BM_ReplyLine, reply.bytes, reply.prefix);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Translation throughput in both directions on realistic label data (a few text fields and a
// Data Matrix code per label), and how the time grows with the input from 1 KB to 10 MB.
//
//   cmake --preset bench -B build-bench-translator
//   cmake --build build-bench-translator -j2 --target translator_bench
//   build-bench-translator/translator_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "translator/translator.h"

namespace {

std::string zplLabel(int n) {
  const std::string id = std::to_string(100000 + n);
  return "^XA\n^CI28\n^PW464\n^LL320\n~SD15\n"
         "^FO20,20^A0N,32,32^FDМолоко 3,2% 930 мл №" +
         id +
         "^FS\n"
         "^FO20,60^A0N,24,24^FDАртикул " +
         id +
         " / партия 2026-12^FS\n"
         "^FO20,95^A0N,24,24^FDЦена 89,90 руб.^FS\n"
         "^FO20,130^A0N,20,20^FDГоден до 31.12.2026^FS\n"
         "^FO300,20^BXN,5,200^FD0104601234567890215" +
         id +
         "\x1d"
         "93AbCd^FS\n"
         "^PQ1\n^XZ\n";
}

std::string tsplLabel(int n) {
  const std::string id = std::to_string(100000 + n);
  return "SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nDIRECTION 1\nDENSITY 8\nSPEED 4\n"
         "CODEPAGE UTF-8\nCLS\n"
         "TEXT 20,20,\"3\",0,1,1,\"Молоко 3,2% 930 мл №" +
         id +
         "\"\n"
         "TEXT 20,60,\"2\",0,1,1,\"Артикул " +
         id +
         " / партия 2026-12\"\n"
         "TEXT 20,95,\"2\",0,1,1,\"Цена 89,90 руб.\"\n"
         "TEXT 20,130,\"1\",0,1,1,\"Годен до 31.12.2026\"\n"
         "DMATRIX 300,20,60,60,\"0104601234567890215" +
         id +
         "\x1d"
         "93AbCd\"\n"
         "PRINT 1,1\n";
}

// Whole labels until the data holds at least minBytes; sets labels to their number.
template <typename MakeLabel>
std::string labels(std::int64_t minBytes, MakeLabel makeLabel, std::int64_t& count) {
  std::string data;
  count = 0;
  while (static_cast<std::int64_t>(data.size()) < minBytes)
    data += makeLabel(static_cast<int>(count++));
  return data;
}

void report(benchmark::State& state, const std::string& input, std::int64_t labelCount) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.SetItemsProcessed(state.iterations() * labelCount);
  state.SetComplexityN(static_cast<std::int64_t>(input.size()));
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
}

void BM_ZplToTspl(benchmark::State& state) {
  std::int64_t count = 0;
  const std::string zpl = labels(state.range(0), zplLabel, count);
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateZPLtoTSPL(zpl, 58, 40, 203));
  report(state, zpl, count);
}

void BM_TsplToZpl(benchmark::State& state) {
  std::int64_t count = 0;
  const std::string tspl = labels(state.range(0), tsplLabel, count);
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateTSPLtoZPL(tspl));
  report(state, tspl, count);
}

// 10,000 labels (about 3.5 MB of either language).
void BM_ZplToTspl_10000Labels(benchmark::State& state) {
  std::string zpl;
  for (int n = 0; n < 10000; ++n) zpl += zplLabel(n);
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateZPLtoTSPL(zpl, 58, 40, 203));
  report(state, zpl, 10000);
}

void BM_TsplToZpl_10000Labels(benchmark::State& state) {
  std::string tspl;
  for (int n = 0; n < 10000; ++n) tspl += tsplLabel(n);
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateTSPLtoZPL(tspl));
  report(state, tspl, 10000);
}

// Hostile shapes: one ZPL label whose single line holds many field starts and no field end, and
// one TSPL TEXT line full of quoted words whose content is its last one. Neither may grow faster
// than the input.
void BM_ZplToTspl_OneLongLine(benchmark::State& state) {
  std::string zpl = "^XA^FO1,2^A0N,1,1^BXN,5,200";
  while (static_cast<std::int64_t>(zpl.size()) < state.range(0)) zpl += "^FDx~SD^FO";
  zpl += "^XZ";
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateZPLtoTSPL(zpl, 58, 40, 203));
  report(state, zpl, 1);
}

void BM_TsplToZpl_OneLongLine(benchmark::State& state) {
  std::string tspl = "TEXT 1,2,";
  while (static_cast<std::int64_t>(tspl.size()) < state.range(0)) tspl += "\"a\" ";
  tspl += "\"end\"";
  for (auto _ : state) benchmark::DoNotOptimize(translator::TranslateTSPLtoZPL(tspl));
  report(state, tspl, 1);
}

constexpr std::int64_t kKB = 1 << 10;
constexpr std::int64_t kMB = 1 << 20;

void scaling(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)
      ->Range(kKB, 10 * kMB)
      ->Complexity(benchmark::oN)
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ZplToTspl_10000Labels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsplToZpl_10000Labels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZplToTspl)->Apply(scaling);
BENCHMARK(BM_TsplToZpl)->Apply(scaling);
BENCHMARK(BM_ZplToTspl_OneLongLine)->Apply(scaling);
BENCHMARK(BM_TsplToZpl_OneLongLine)->Apply(scaling);

}  // namespace

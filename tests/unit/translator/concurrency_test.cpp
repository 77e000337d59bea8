// Translations running on several threads at once (as concurrent print requests do) give the
// same bytes as on one thread. Under the sanitizer builds this also checks for data races in the
// shared, compiled patterns.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "translator/translator.h"

namespace {

TEST(TranslatorThreads, ConcurrentCallsAgree) {
  std::string zpl;
  std::string tspl;
  for (int n = 0; n < 200; ++n) {
    const std::string id = std::to_string(n);
    zpl += "^XA\n^FO1," + id + "^A0N,20,20^FDt" + id + "^FS\n^FO5,5^BXN,4,200^FDm" + id +
           "^FS\n~SD" + id + "\n^XZ\n";
    tspl += "DENSITY " + id + "\nTEXT 1," + id + ",\"0\",0,1,1,\"t" + id +
            "\"\nDMATRIX 5,5,40,40,\"m" + id + "\"\nPRINT 1,1\n";
  }
  constexpr int kThreads = 8;
  std::vector<std::string> toTspl(kThreads);
  std::vector<std::string> toZpl(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      toTspl[t] = translator::TranslateZPLtoTSPL(zpl, 58, 40, 203);
      toZpl[t] = translator::TranslateTSPLtoZPL(tspl);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string expectedTspl = translator::TranslateZPLtoTSPL(zpl, 58, 40, 203);
  const std::string expectedZpl = translator::TranslateTSPLtoZPL(tspl);
  ASSERT_NE(expectedTspl.find("TEXT 1,199,\"0\",0,1,1,\"t199\""), std::string::npos);
  ASSERT_NE(expectedZpl.find("^FO5,5^BXN,40,200^FDm199^FS"), std::string::npos);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(toTspl[t], expectedTspl) << "thread " << t;
    EXPECT_EQ(toZpl[t], expectedZpl) << "thread " << t;
  }
}

}  // namespace

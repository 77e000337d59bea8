#include "server/label_size.h"

#include <gtest/gtest.h>

namespace server {
namespace {

struct Case {
  const char* zpl;
  std::int64_t dpi;
  std::int64_t width, height;
};

TEST(LabelSize, TakenFromTheJobElseDefault) {
  const Case cases[] = {
      {"^XA^FDx^FS^XZ", 203, 58, 40},                  // nothing stated
      {"^XA^PW464^LL320^XZ", 203, 58, 40},             // 464 dots at 203 dpi = 58.06 mm
      {"^XA^PW812\n^LL1218\n^XZ", 203, 102, 152},      // 4 x 6 inch
      {"^XA^PW600^LL300^XZ", 300, 51, 25},             // 50.8 mm, 25.4 mm
      {"^XA^LL800^XZ", 203, 58, 100},                  // only the length
      {"^XA^PW400^XZ^XA^PW800^XZ", 203, 50, 40},       // the first width counts
      {"^XA^PW^LL0^XZ", 203, 58, 40},                  // no digits, zero
      {"^XA^PW99999999999999999999^XZ", 203, 58, 40},  // absurd
      {"^XA^PW1^XZ", 600, 1, 40},                      // never rounds to nothing
      {"^XA^PW464^LL320^XZ", 0, 58, 40},               // unusable resolution
      {"^XA^PW464^LL320^XZ", -203, 58, 40},
  };
  for (const Case& c : cases) {
    const LabelSize s = labelSizeMM(c.zpl, c.dpi);
    EXPECT_EQ(s.widthMM, c.width) << c.zpl << " at " << c.dpi;
    EXPECT_EQ(s.heightMM, c.height) << c.zpl << " at " << c.dpi;
  }
}

}  // namespace
}  // namespace server

// ZPL to TSPL: input label data -> the exact TSPL bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "translator/translator.h"

namespace {

using namespace std::string_literals;
using translator::TranslateZPLtoTSPL;

// One TSPL label of 58 x 40 mm holding the given lines.
std::string label(const std::string& body) {
  // Builds the header and footer the translator is expected to wrap around every label body; the
  // 58 mm by 40 mm SIZE line only matches because TranslatesExactly passes 58 and 40, so changing
  // one means changing the other.
  return "SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nCODEPAGE UTF-8\nCLS\n" + body + "PRINT 1,1\n";
}

// A named translation case; the name becomes the generated test name and is all that PrintTo shows
// on failure.
struct Case {
  const char* name;
  std::string zpl;
  std::string tspl;
};

// Found by googletest through argument-dependent lookup because it sits in the same namespace as
// Case; without it a failing case would be printed as a raw byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ZplToTspl : public testing::TestWithParam<Case> {};

TEST_P(ZplToTspl, TranslatesExactly) {
  // The same size and 203 dpi for every case, so each expected string differs from label("") only
  // in its body.
  EXPECT_EQ(TranslateZPLtoTSPL(GetParam().zpl, 58, 40, 203), GetParam().tspl);
}

// The expected strings show the rules the translator keeps. Output appears only for a label closed
// by ^XZ. Only the first field on a line is read, and its origin, font or matrix and data must all
// be on that one line. Origin digits and data bytes are copied as written, with quotes left
// unescaped. Every ~SD inside a label becomes a DENSITY line in order. The DMATRIX size is the
// module digits with a 0 appended, so 5 gives 50 and 05 gives 050. Strings holding \x00 use the s
// suffix so the bytes after it stay in the std::string.
const Case kCases[] = {
    {"WorkedExample",
     "~SD15\n^XA\n^FO50,40^A0N,30,30^FDabc^FS\n^FO50,100\n^A0N,30,30^FD123^FS\n"
     "^FO200,40^BXN,5,200^FDabc^FS\n~SD20\n^XZ\n",
     "SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nCODEPAGE UTF-8\nCLS\n"
     "TEXT 50,40,\"0\",0,1,1,\"abc\"\nTEXT 50,100,\"0\",0,1,1,\"123\"\n"
     "DMATRIX 200,40,50,50,\"abc\"\nDENSITY 20\nPRINT 1,1\n"},

    // Label bounds.
    {"NoLabel", "^FO1,2^A0N,1,1^FDa^FS\n~SD5\n", ""},
    {"Empty", "", ""},
    {"OpenLabelWithoutEnd", "^XA\n^FO1,2^A0N,1,1^FDa^FS\n", ""},
    {"EmptyLabel", "^XA^XZ", label("")},
    {"TwoLabels", "^XA\n^FO1,2^A0N,1,1^FDa^FS\n^XZ\n^XA\n^FO3,4^A0N,1,1^FDb^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n") + label("TEXT 3,4,\"0\",0,1,1,\"b\"\n")},
    {"SecondStartInsideLabelIsIgnored", "^XA\n^XA\n^FO1,2^A0N,1,1^FDa^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},
    {"TextBetweenLabelsIsDropped", "^XA^XZ\n^FO1,2^A0N,1,1^FDlost^FS\n~SD9\n^XA^XZ",
     label("") + label("")},
    {"WholeLabelOnOneLine", "^XA^FO1,2^A0N,1,1^FDa^FS^XZ", label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},

    // Field origins.
    {"FieldBeforeAnyOrigin", "^XA\n^A0N,1,1^FDa^FS\n^BXN,3,200^FDb^FS\n^XZ",
     label("TEXT ,,\"0\",0,1,1,\"a\"\nDMATRIX ,,30,30,\"b\"\n")},
    {"OriginNotCarriedIntoNextLabel", "^XA\n^FO7,8\n^XZ^XA\n^A0N,1,1^FDa^FS\n^XZ",
     label("") + label("TEXT ,,\"0\",0,1,1,\"a\"\n")},
    {"LaterOriginReplacesEarlier", "^XA\n^FO1,2\n^FO3,4\n^A0N,1,1^FDa^FS\n^XZ",
     label("TEXT 3,4,\"0\",0,1,1,\"a\"\n")},
    {"OriginDigitsKeptAsWritten", "^XA\n^FO 007 , 08^A0N,1,1^FDa^FS\n^XZ",
     label("TEXT 007,08,\"0\",0,1,1,\"a\"\n")},
    {"VerticalTabIsNotPatternWhiteSpace",
     "^XA\n^FO3,4\n^FO\v1,2^A0N,1,1^FDa^FS\n^FO5\v,6\n^FO7,\f\r\t 8\n^A0N^FDb^FS\n^XZ",
     label("TEXT 3,4,\"0\",0,1,1,\"a\"\nTEXT 7,8,\"0\",0,1,1,\"b\"\n")},
    {"OriginWithoutDigitsIsPassedOver", "^XA\n^FO,5^FO1,2^A0N,1,1^FDa^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},
    {"OtherPositionCommandsAreIgnored", "^XA\n^FO1,2\n^FT9,9^A0N,1,1^FDa^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},

    // Fields.
    {"SeveralFieldsOnOneLineKeepOnlyTheFirst",
     "^XA\n^FO1,2^A0N,30,30^FDa^FS^FO3,4^A0N,30,30^FDb^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},
    {"MatrixAndTextOnOneLine", "^XA\n^FO5,6^BXN,4,200^A0N,1,1^FDq^FS\n^XZ",
     label("DMATRIX 5,6,40,40,\"q\"\nTEXT 5,6,\"0\",0,1,1,\"q\"\n")},
    {"FieldDataAcrossLines", "^XA\n^FO1,2^A0N,1,1^FDa\nb^FS\n^FO1,2^BXN,5,200^FDa\n^FS\n^XZ",
     label("")},
    {"FieldWithoutEnd", "^XA\n^FO1,2^A0N,1,1^FDa\n^XZ", label("")},
    {"FontOnAnotherLine", "^XA\n^FO1,2^A0N,1,1\n^FDa^FS\n^XZ", label("")},
    {"MatrixOnAnotherLine", "^XA\n^FO1,2^BXN,5,200\n^FDa^FS\n^XZ", label("")},
    {"BlankAfterMatrixComma", "^XA\n^FO1,2^BXN, 5,200^FDa^FS\n^XZ", label("")},
    {"MatrixInOtherOrientation", "^XA\n^FO1,2^BXR,5,200^FDa^FS\n^XZ", label("")},
    {"MatrixSizeLeadingZeroKept", "^XA\n^FO1,2^BXN,05,200^FDa^FS\n^XZ",
     label("DMATRIX 1,2,050,050,\"a\"\n")},
    {"OtherFontIsIgnored", "^XA\n^FO1,2^ADN,1,1^FDa^FS\n^FO1,2^A0R,1,1^FDb^FS\n^XZ", label("")},
    {"QuotesInData", "^XA\n^FO1,2^A0N,1,1^FDsay \"hi\"^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"say \"hi\"\"\n")},
    {"EmptyData", "^XA\n^FO1,2^A0N,1,1^FD^FS\n^XZ", label("TEXT 1,2,\"0\",0,1,1,\"\"\n")},
    {"DataCopiedByteForByte", "^XA\n^FO1,2^A0N,1,1^FD\xd0\x9f\xff\xfe\x00\xc3^FS\n^XZ"s,
     label("TEXT 1,2,\"0\",0,1,1,\"\xd0\x9f\xff\xfe\x00\xc3\"\n"s)},
    {"DensityInsideDataIsReadToo", "^XA\n^FO1,2^A0N,1,1^FD~SD7^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"~SD7\"\nDENSITY 7\n")},

    // Density.
    {"SeveralDensities", "^XA\n~SD10\n^FO1,2^A0N,1,1^FDa^FS~SD20\n~SD030\n^XZ",
     label("DENSITY 10\nTEXT 1,2,\"0\",0,1,1,\"a\"\nDENSITY 20\nDENSITY 030\n")},
    {"DensityWithoutDigits", "^XA\n~SD\n~SD x\n^XZ", label("")},
    {"DensityAfterOneWithoutDigits", "^XA\n~SD~SD5\n^XZ", label("DENSITY 5\n")},
    {"SpeedIsNotRead", "^XA\n^PR4\n^XZ", label("")},

    // Line ends.
    {"CarriageReturnLineFeed", "^XA\r\n^FO1,2\r\n^A0N,1,1^FDa^FS\r\n~SD5\r\n^XZ\r\n",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\nDENSITY 5\n")},
    {"CarriageReturnsOnlyMakeOneLine", "^XA\r^FO1,2^A0N,1,1^FDa^FS\r^FO3,4^A0N,1,1^FDb^FS\r^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\"\n")},
    {"CarriageReturnInsideDataIsCopied", "^XA\n^FO1,2^A0N,1,1^FDa\rb^FS\n^XZ",
     label("TEXT 1,2,\"0\",0,1,1,\"a\rb\"\n")},

    {"LowerCaseIsNotRecognised", "^XA\n^fo1,2^a0n,1,1^fda^fs\n^FO1,2^bxn,5,200^FDa^FS\n~sd5\n^XZ",
     label("")},
};

// googletest needs each generated name to be unique and made only of letters, digits and
// underscores, so case names must stay in that form.
INSTANTIATE_TEST_SUITE_P(Cases, ZplToTspl, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The SIZE line prints width and height as plain signed decimals with no range check, so zero,
// negatives and the int64 extremes all pass through.
TEST(ZplToTsplSize, WrittenInDecimalWithoutChecks) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Only the first output line depends on the size, so each case lists just that line.
  const struct {
    std::int64_t width, height;
    const char* line;
  } cases[] = {
      {0, -5, "SIZE 0 mm, -5 mm\n"},
      {-100, 7, "SIZE -100 mm, 7 mm\n"},
      {kMin, kMax, "SIZE -9223372036854775808 mm, 9223372036854775807 mm\n"},
  };
  // An empty label (^XA^XZ) yields only the fixed header, with the given SIZE, followed by PRINT
  // 1,1.
  for (const auto& c : cases) {
    EXPECT_EQ(TranslateZPLtoTSPL("^XA^XZ", c.width, c.height, 300),
              std::string(c.line) + "GAP 2 mm, 0 mm\nCODEPAGE UTF-8\nCLS\nPRINT 1,1\n");
  }
}

// One label with both a text field and a matrix, so every kind of output line is covered.
TEST(ZplToTsplSize, ResolutionChangesNothing) {
  const std::string zpl = "^XA\n^FO50,40^A0N,30,30^FDabc^FS\n^FO9,9^BXN,5,200^FDx^FS\n^XZ";
  const std::string at203 = TranslateZPLtoTSPL(zpl, 58, 40, 203);
  // Zero, negative and higher resolutions must all match the 203 dpi output byte for byte.
  for (std::int64_t dpi : {0, -1, 300, 600}) EXPECT_EQ(TranslateZPLtoTSPL(zpl, 58, 40, dpi), at203);
}

}  // namespace

// TSPL to ZPL: input program -> the exact ZPL bytes.

#include <gtest/gtest.h>

#include <string>

#include "translator/translator.h"

namespace {

using namespace std::string_literals;
using translator::TranslateTSPLtoZPL;

// One ZPL label holding the given lines.
std::string label(const std::string& body) { return "^XA\n^CI28\n" + body + "^XZ\n"; }

// The input is cut at each "PRINT ". A piece that is empty after trimming gives no label, and any
// other piece gives one label even if it holds no known command. So "...PRINT 1,1\n" ends with
// this empty label, because "1,1" is left after the cut.
const std::string kEmptyLabel = label("");

struct Case {
  const char* name;
  std::string tspl;
  std::string zpl;
};

// Lets gtest print only the case name for a failing parameter, not the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TsplToZpl : public testing::TestWithParam<Case> {};

TEST_P(TsplToZpl, TranslatesExactly) {
  EXPECT_EQ(TranslateTSPLtoZPL(GetParam().tspl), GetParam().zpl);
}

// TEXT keeps x, y and the content inside the last pair of quotes. Font and multipliers are dropped
// for a fixed ^A0N,20,20. DMATRIX needs a height but uses its box width as the module size. In
// PrintInsideQuotesCuts, the cut leaves TEXT 1,2,"0",0,1,1," so the last quote pair holds ,0,1,1,
// and the rest, this", becomes an empty label.
const Case kCases[] = {
    {"WorkedExample",
     "SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nDENSITY 8\nSPEED 4\nCLS\nTEXT 50,40,\"3\",0,1,1,\"abc\"\n"
     "DMATRIX 200,40,60,60,\"123\"\nPRINT 1,1\n",
     "^XA\n^CI28\n~SD8\n^PR4\n^FO50,40^A0N,20,20^FDabc^FS\n^FO200,40^BXN,60,200^FD123^FS\n^XZ\n"
     "^XA\n^CI28\n^XZ\n"},

    // Cutting at "PRINT ".
    {"Empty", "", ""},
    {"OnlyWhiteSpace", " \t\r\n\v\f\xc2\xa0\xe2\x80\x83\xe3\x80\x80\xc2\x85", ""},
    {"NoPrintIsOneLabel", "DENSITY 8\nTEXT 1,2,\"0\",0,1,1,\"a\"",
     label("~SD8\n^FO1,2^A0N,20,20^FDa^FS\n")},
    {"NPrintsGiveNPlusOneLabels",
     "TEXT 1,2,\"0\",0,1,1,\"a\"\nPRINT 1,1\nTEXT 3,4,\"0\",0,1,1,\"b\"\nPRINT 2\n",
     label("^FO1,2^A0N,20,20^FDa^FS\n") + label("^FO3,4^A0N,20,20^FDb^FS\n") + kEmptyLabel},
    {"TrailingPrintWithWhiteSpaceOnly", "DENSITY 8\nPRINT \t\r\n\xe2\x80\x83\xe3\x80\x80\n",
     label("~SD8\n")},
    {"PrintWithoutBlankDoesNotCut", "DENSITY 8\nPRINT\nPRINT\t1\nSPEED 3", label("~SD8\n^PR3\n")},
    {"PrintInsideQuotesCuts", "TEXT 1,2,\"0\",0,1,1,\"PRINT this\"",
     label("^FO1,2^A0N,20,20^FD,0,1,1,^FS\n") + kEmptyLabel},
    {"LeadingPrint", "PRINT 1\nDENSITY 3", label("~SD3\n")},

    // DENSITY and SPEED.
    {"DensityWordAlone", "DENSITY\nSPEED\nDENSITY \n", kEmptyLabel},
    {"DensityWithTwoBlanks", "DENSITY  8", label("~SD 8\n")},
    {"ValuesCopiedAsWritten", "DENSITY 99\nSPEED 2.5\nDENSITY -1 x\nSPEED fast",
     label("~SD99\n^PR2.5\n~SD-1 x\n^PRfast\n")},
    {"LowerCaseAndTabsAreNotRead",
     "density 8\nDENSITY\t8\nspeed 4\ntext 1,2,\"0\",0,1,1,\"a\"\nTEXT\t1,2,\"0\",0,1,1,\"a\"\n"
     "dmatrix 1,2,3,4,\"a\"\nSIZE 58 mm, 40 mm\nCLS",
     kEmptyLabel},

    // TEXT.
    {"TextIgnoresFontAndMultipliers",
     "SETFONT 5\nDIRECTION 1\nTEXT 007,08,\"ROMAN.TTF\",90,3,4,\"x y\"",
     label("^FO007,08^A0N,20,20^FDx y^FS\n")},
    {"TextWithBlanksAroundCommas", "TEXT  1 , 2 ,\"a\"", label("^FO1,2^A0N,20,20^FDa^FS\n")},
    {"TextWithTextAfterClosingQuote", "TEXT 1,2,\"0\",0,1,1,\"a\" extra", kEmptyLabel},
    {"TextContentWithQuotesKeepsTheLastPair", "TEXT 1,2,\"0\",0,1,1,\"say \"hi\" now\"",
     label("^FO1,2^A0N,20,20^FD now^FS\n")},
    {"TextWithoutDigits", "TEXT x,2,\"0\",0,1,1,\"a\"\nTEXT 1,2\"a\"", kEmptyLabel},
    {"TextCommandFoundFurtherInTheLine", "TEXT a,TEXT 1,2,\"x\"",
     label("^FO1,2^A0N,20,20^FDx^FS\n")},
    // The patterns' white space is blank, tab, line feed, form feed and carriage return: a
    // vertical tab inside a command is not passed over (only trimming takes it off the ends).
    {"VerticalTabIsNotPatternWhiteSpace",
     "TEXT 1\v,2,\"a\"\nDMATRIX 1,2,3,4,\v\"b\"\nTEXT 1,\f2,\"c\"\nDMATRIX 1 ,\r2,3\t,4,\"d\"",
     label("^FO1,2^A0N,20,20^FDc^FS\n^FO1,2^BXN,3,200^FDd^FS\n")},
    {"TextEmptyContent", "TEXT 1,2,\"0\",0,1,1,\"\"", label("^FO1,2^A0N,20,20^FD^FS\n")},

    // DMATRIX.
    {"DmatrixKeepsBoxWidthAsModuleSize", "DMATRIX 10,20,060,80,\"abc\"",
     label("^FO10,20^BXN,060,200^FDabc^FS\n")},
    {"DmatrixWithBlanksAndTrailingText", "DMATRIX 1 , 2 , 3 , 4 , \"a b\" x,y",
     label("^FO1,2^BXN,3,200^FDa b^FS\n")},
    {"DmatrixWithExtraParameters", "DMATRIX 1,2,60,60,x6,\"abc\"", kEmptyLabel},
    {"DmatrixWithoutHeight", "DMATRIX 1,2,60,\"abc\"", kEmptyLabel},

    // Content and line ends.
    {"CaretsAndTildesInContent", "TEXT 1,2,\"0\",0,1,1,\"^XZ~JR^FS\"\nDMATRIX 1,2,3,4,\"~SD9^XA\"",
     label("^FO1,2^A0N,20,20^FD^XZ~JR^FS^FS\n^FO1,2^BXN,3,200^FD~SD9^XA^FS\n")},
    {"ContentCopiedByteForByte", "TEXT 1,2,\"0\",0,1,1,\"\xd0\x9f\xff\x00\xc3\"\n"s,
     label("^FO1,2^A0N,20,20^FD\xd0\x9f\xff\x00\xc3^FS\n"s)},
    {"CarriageReturnLineFeed", "DENSITY 8\r\nTEXT 1,2,\"0\",0,1,1,\"a\"\r\nPRINT 1,1\r\n",
     label("~SD8\n^FO1,2^A0N,20,20^FDa^FS\n") + kEmptyLabel},
    {"CarriageReturnsOnlyMakeOneLine", "DENSITY 8\rSPEED 4\rTEXT 1,2,\"0\",0,1,1,\"a\"",
     label("~SD8\rSPEED 4\rTEXT 1,2,\"0\",0,1,1,\"a\"\n")},
    {"UnicodeWhiteSpaceIsTrimmed",
     "\xe3\x80\x80"
     "DENSITY 8\xc2\xa0\n\xe2\x80\xa8TEXT 1,2,\"0\",0,1,1,\"a\"\xe2\x80\x8a",
     label("~SD8\n^FO1,2^A0N,20,20^FDa^FS\n")},
    {"InvalidUtf8IsNotWhiteSpace", "DENSITY 8\xc2\nSPEED 4\xa0\nTEXT 1,2,\"0\",0,1,1,\"a\"\x85",
     label("~SD8\xc2\n^PR4\xa0\n")},
    {"NonSpaceLookalikesAreKept", "DENSITY 8\xe2\x80\x8b\nSPEED 4\xef\xbb\xbf",
     label("~SD8\xe2\x80\x8b\n^PR4\xef\xbb\xbf\n")},
};

// The test names come from the case names, so each case name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TsplToZpl, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Each Unicode White_Space character is trimmed from both ends of a line; characters that only
// look blank are kept.
TEST(TsplToZplTrim, UnicodeWhiteSpaceOnBothEnds) {
  const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                          "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                          "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                          "\u2029", "\u202F", "\u205F", "\u3000"};
  // Each blank is placed around both lines. The expected output shows it taken off both ends, with
  // the line order and the line break kept.
  for (const char* space : spaces) {
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    const std::string blank = space;
    EXPECT_EQ(TranslateTSPLtoZPL(blank + "SPEED 3" + blank + "\n" + blank + "DENSITY 8" + blank),
              "^XA\n^CI28\n^PR3\n~SD8\n^XZ\n");
  }
  // These characters are copied into the output value right after ~SD8, because trimming does not
  // treat them as white space.
  const char* lookalikes[] = {"\u200B", "\u180E", "\u2060", "\uFEFF", "\u00AD"};
  for (const char* kept : lookalikes) {
    SCOPED_TRACE(testing::PrintToString(std::string(kept)));
    EXPECT_EQ(TranslateTSPLtoZPL("DENSITY 8" + std::string(kept)),
              "^XA\n^CI28\n~SD8" + std::string(kept) + "\n^XZ\n");
  }
}

}  // namespace

// The vantelorix-translate tool: the bytes of the translation on standard output, exit codes and
// usage errors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "translator/translator.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// exitCode stays -1 when std::system fails or the tool does not exit normally, for example when a
// signal ends it.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads in binary mode, so NUL and CR bytes come back unchanged. A file that cannot be opened
// reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TranslateCli : public testing::Test {
 protected:
  // Needs VX_BUILD_DIR to find the built tool. Each test gets its own temporary directory for the
  // input, output and error files.
  void SetUp() override {
    const char* buildDir = std::getenv("VX_BUILD_DIR");
    ASSERT_NE(buildDir, nullptr) << "VX_BUILD_DIR is not set";
    tool_ = fs::path(buildDir) / "vantelorix-translate";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    // mkdtemp replaces the XXXXXX in place, which is why the path is copied into a mutable string
    // before the call.
    std::string dir = (fs::temp_directory_path() / "vx-translate-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  // dir_ stays empty if SetUp stopped before mkdtemp succeeded. In that case nothing is removed.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the tool with the given arguments (shell words) and standard input.
  Outcome run(const std::string& args, const std::string& input) {
    {
      // The inner scope closes the stream, so the input is flushed to disk before the tool reads
      // it.
      std::ofstream in(dir_ / "in", std::ios::binary);
      in << input;
    }
    // Paths are single-quoted, while args is left bare so the shell splits it into words. All
    // three streams go through files, so binary output is captured exactly.
    const std::string command = "'" + tool_.string() + "' " + args + " <'" +
                                (dir_ / "in").string() + "' >'" + (dir_ / "out").string() +
                                "' 2>'" + (dir_ / "err").string() + "'";
    // std::system returns a wait status. WIFEXITED and WEXITSTATUS take the exit code out of it.
    const int status = std::system(command.c_str());
    Outcome result;
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readFile(dir_ / "out");
    result.err = readFile(dir_ / "err");
    return result;
  }

  fs::path tool_;
  fs::path dir_;
};

TEST_F(TranslateCli, WritesExactlyTheTranslation) {
  // NUL, CR LF and bytes that are not UTF-8 must survive both pipes.
  const std::string zpl =
      "~SD15\r\n^XA\r\n^FO50,40^A0N,30,30^FDa\x00\xff\xfe\r^FS\r\n^FO9,9^BXN,5,200^FD\"q\"^FS\n"
      "^XZ^XA^XZ"s;
  // A negative height and dpi 300 are passed through. The expected bytes come from calling the
  // library in the same process, so the tool must add or change nothing.
  const Outcome toTspl = run("--to tspl --width-mm 58 --height-mm -40 --dpi 300", zpl);
  EXPECT_EQ(toTspl.exitCode, 0);
  EXPECT_EQ(toTspl.out, translator::TranslateZPLtoTSPL(zpl, 58, -40, 300));
  EXPECT_EQ(toTspl.err, "");

  const std::string tspl =
      "DENSITY 8\r\nTEXT 1,2,\"0\",0,1,1,\"a\x00\xff\"\r\nPRINT 1,1\r\nSPEED 3\r\nPRINT 1\n"s;
  // The --to=zpl form is accepted, and ZPL output needs no size options.
  const Outcome toZpl = run("--to=zpl", tspl);
  EXPECT_EQ(toZpl.exitCode, 0);
  EXPECT_EQ(toZpl.out, translator::TranslateTSPLtoZPL(tspl));
  EXPECT_EQ(toZpl.err, "");
}

TEST_F(TranslateCli, EmptyTranslationIsEmptyOutput) {
  const Outcome result = run("--to tspl --width-mm=58 --height-mm=40", "no label here\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
}

TEST_F(TranslateCli, DpiIsOptional) {
  const std::string zpl = "^XA\n^FO1,2^A0N,1,1^FDa^FS\n^XZ";
  // With no --dpi, the output matches a library call with 203.
  const Outcome result = run("--width-mm 50 --height-mm 30 --to tspl", zpl);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, translator::TranslateZPLtoTSPL(zpl, 50, 30, 203));
}

TEST_F(TranslateCli, UsageErrorsExitTwoWithOneLine) {
  const char* cases[] = {
      "",
      "--to",
      "--to pdf",
      "--to tspl",
      "--to tspl --width-mm 58",
      "--to tspl --width-mm 58 --height-mm 4x",
      "--to tspl --width-mm 58 --height-mm 99999999999999999999",
      "--to tspl --width-mm 58 --height-mm 40 --dpi",
      "--to zpl --width-mm 58",
      "--to zpl extra",
      "--from zpl",
  };
  // Each case must exit with 2, write nothing to standard output and write exactly one line to
  // standard error. The first newline being the last byte proves there is one line and that it
  // ends in a newline. Width options with --to zpl count as a usage error.
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Outcome result = run(args, "^XA^XZ");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST_F(TranslateCli, HelpGoesToStandardOutput) {
  // Help exits 0, goes to standard output and leaves standard error empty.
  const Outcome result = run("--help", "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("--to tspl"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

}  // namespace

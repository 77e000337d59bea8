// vantelorix-translate: converts a label file between ZPL and TSPL with the agent's own
// translation, reading standard input and writing standard output.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "translator/translator.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Printed to standard output by --help or -h; it is not shown on usage errors, which print a
// single line to standard error instead.
constexpr std::string_view kUsage =
    "usage: vantelorix-translate --to tspl --width-mm W --height-mm H [--dpi D] < in.zpl > "
    "out.tspl\n"
    "       vantelorix-translate --to zpl < in.tspl > out.zpl\n"
    "\n"
    "Translates label data read from standard input the way the agent does before printing and\n"
    "writes the result to standard output. W and H are the label width and height in millimetres\n"
    "(whole numbers) for the TSPL SIZE line; D is the printer resolution, which changes nothing "
    "in\n"
    "the output (default 203). Options may also be written as --name=value.\n";

// Filled by parseArguments; to points into argv and is empty until --to is given, and each number
// stays empty until its option is seen, so parseArguments can tell a missing option from a given
// one.
struct Options {
  std::string_view to;
  std::optional<std::int64_t> widthMM;
  std::optional<std::int64_t> heightMM;
  std::optional<std::int64_t> dpi;
};

// %.*s is needed because a string_view need not end in a NUL; the returned 2 becomes the exit
// status for bad usage.
int usageError(std::string_view message) {
  std::fprintf(stderr, "vantelorix-translate: %.*s (try --help)\n",
               static_cast<int>(message.size()), message.data());
  return 2;
}

// from_chars accepts a leading minus but no plus sign or blanks, and the whole text must be
// consumed, so "12mm" stops at 'm' and fails; empty text or a value beyond int64 also gives
// nothing.
std::optional<std::int64_t> parseWhole(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns an error message, or nothing when the arguments are good.
std::optional<std::string> parseArguments(int argc, char** argv, Options& options) {
  // Options may repeat, and the last value given wins.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    // Only a "--" argument is split, at the first '=', so "--to=a=b" has the value "a=b" and
    // "--to=" has an empty value that the --to check rejects.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Left null only for --to, because any other name has already returned as unknown.
    std::optional<std::int64_t>* number = nullptr;
    if (arg == "--width-mm") {
      number = &options.widthMM;
    } else if (arg == "--height-mm") {
      number = &options.heightMM;
    } else if (arg == "--dpi") {
      number = &options.dpi;
    } else if (arg != "--to") {
      return "unknown argument '" + std::string(arg) + "'";
    }
    if (!hasValue) {
      // The value is always the next argument, so a negative size like "-5" is a value.
      if (i + 1 >= argc) return std::string(arg) + " needs a value";
      value = argv[++i];
    }
    if (number == nullptr) {
      if (value != "tspl" && value != "zpl") return "--to must be tspl or zpl";
      options.to = value;
      continue;
    }
    *number = parseWhole(value);
    if (!*number)
      return std::string(arg) + " needs a whole number, not '" + std::string(value) + "'";
  }
  // Cross-checks run only after every argument is read, so options may come in any order.
  if (options.to.empty()) return std::string("--to tspl or --to zpl is required");
  if (options.to == "tspl" && (!options.widthMM || !options.heightMM)) {
    return std::string("--to tspl needs --width-mm and --height-mm");
  }
  if (options.to == "zpl" && (options.widthMM || options.heightMM || options.dpi)) {
    return std::string("--width-mm, --height-mm and --dpi apply only to --to tspl");
  }
  return std::nullopt;
}

// A short fread count means end of file or an error, and ferror tells them apart; the bytes of the
// last short read are appended in either case.
bool readAll(std::FILE* in, std::string& data) {
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    data.append(buffer, n);
    if (n < sizeof buffer) return !std::ferror(in);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --help is looked for before any parsing, so it wins anywhere in the command line, even
  // alongside bad arguments.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
  }
  Options options;
  if (const auto error = parseArguments(argc, argv, options)) return usageError(*error);

#ifdef _WIN32
  // Label data goes through byte for byte: no line-end conversion on either side.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  // The whole input is read before translating, since the translators take the complete text.
  std::string input;
  if (!readAll(stdin, input)) {
    std::fprintf(stderr, "vantelorix-translate: reading standard input: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // 203 dpi is the common label printer resolution; the translation does not depend on it.
  const std::string output = options.to == "tspl" ? translator::TranslateZPLtoTSPL(
                                                        input, *options.widthMM, *options.heightMM,
                                                        options.dpi.value_or(203))
                                                  : translator::TranslateTSPLtoZPL(input);
  // The fflush check catches write failures that buffering would otherwise hide until exit; both
  // read and write failures exit with 1, apart from the 2 used for usage errors.
  if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vantelorix-translate: writing standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

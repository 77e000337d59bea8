#include "translator/patterns.h"

#include <cstdlib>

namespace translator {
namespace {

RE2::Options latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

}  // namespace

Pattern::Pattern(std::string_view pattern) : RE2(piece(pattern), latin1()) {
  // The patterns are fixed in the source: one that does not compile is a programming error.
  if (!ok()) std::abort();
}

}  // namespace translator

// A second translation unit that includes the C++ API: the test binary links only if every
// definition in the header is inline.
#include <string>

#include "uhflink.hpp"

std::string hexOfTagFromSecondUnit(std::string_view text) {
  return uhf::Tag::parse(text).hex();
}

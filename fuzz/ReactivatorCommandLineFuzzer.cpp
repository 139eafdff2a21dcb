// The launcher's command-line split on arbitrary UTF-16 input: it must stay inside the
// text, hand on a true suffix of it that never starts with a separator, and agree with the
// split the stand-in library makes.

#include "reactivator/CommandLineSplit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Sorvane;
  WideString line(size / 2, WideChar{});
  if (!line.empty()) std::memcpy(line.data(), data, line.size() * 2);
  const WideStringView view(line);
  const WideStringView text = view.substr(0, view.find(WideChar{0}));

  const WideStringView arguments = Reactivator::ArgumentsAfterProgramName(view);
  const bool isSuffix = arguments.size() <= text.size() &&
                        arguments.data() + arguments.size() == text.data() + text.size();
  if (!isSuffix) std::abort();
  if (!arguments.empty() && arguments.front() <= WideChar{' '}) std::abort();

  const auto split = Reactivator::SplitProgramName(view);
  if (split.arguments != arguments) std::abort();
  if (split.program.find(WideChar{'"'}) != WideString::npos) std::abort();
  if (split.program.size() + arguments.size() > text.size()) std::abort();
  return 0;
}
